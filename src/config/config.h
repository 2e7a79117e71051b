// The built-in application configuration: identity, the one window, the updater and the page policy.
#pragma once

#include <cstdint>

#include <string>
#include <string_view>

namespace config {

inline constexpr std::string_view product_name = "Tracknest Desktop";
inline constexpr std::string_view identifier = "app.tracknest.desktop";
std::string_view version();

// The service's HTTPS origin, without a trailing slash.
std::string_view service_origin();
// PEM text of a development service's certificate to trust besides the system store; empty in
// a release build.
std::string_view dev_cert();
inline bool is_development_build() { return !dev_cert().empty(); }

struct Window {
    std::string_view label = "main";
    std::string_view title = "Tracknest Desktop";
    std::string_view page = "index.html";
    int width = 1000;
    int height = 620;
    int min_width = 680;
    int min_height = 440;
    bool resizable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool visible = true;
};
inline constexpr Window window{};

struct Updater {
    std::string feed_template;  // holds {{target}} and {{arch}}
    std::string_view pubkey;    // base64 of a minisign public key file, 148 or 152 characters
    std::string_view install_mode = "passive";
    // Runs the swap helper with rights the member lacks; an absolute path, never looked up.
    std::string_view elevate_program = "/usr/bin/pkexec";
    // The most bytes of an update package read from the release server.
    std::uint64_t package_cap = 256ull << 20;
};
Updater updater();

// The content-security policy the page is served with.
std::string security_policy();

}  // namespace config
