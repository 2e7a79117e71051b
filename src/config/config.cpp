#include "config/config.h"

#include <array>

#include "config/build_settings.h"

namespace config {

std::string_view version() { return build_settings::version; }
std::string_view service_origin() { return build_settings::service_origin; }
std::string_view dev_cert() { return build_settings::dev_cert; }

Updater updater() {
    return {std::string(service_origin()) + "/desktop-updates/{{target}}-{{arch}}.json",
            build_settings::update_pubkey};
}

std::string security_policy() {
    // The bridge speaks through the webview's message channel, which needs no URL; the page
    // connects only to its own origin, for the member's local files, which the media element
    // cannot load from a custom scheme and so plays from a blob.
    static constexpr std::array<std::string_view, 10> directives{
        "default-src 'self'", "script-src 'self'",  "style-src 'self'", "img-src 'self' data:",
        "media-src https: blob:",  "connect-src 'self'", "object-src 'none'", "frame-src 'none'",
        "base-uri 'none'",    "form-action 'none'",
    };
    std::string policy;
    for (auto directive : directives) {
        if (!policy.empty()) policy += "; ";
        policy += directive;
    }
    return policy;
}

}  // namespace config
