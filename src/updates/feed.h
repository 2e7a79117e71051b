// The release feed: its address, its JSON form, and what it offers this build.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "updates/semver.h"

// Words of this build in the feed address and the platform keys.
inline constexpr std::string_view feed_target = "linux";
inline constexpr std::string_view feed_arch = "x86_64";
inline constexpr std::string_view installer_word = "app";
// Looked up in this order; the first present with both a url and a signature is used.
inline constexpr std::array<std::string_view, 2> platform_keys{"linux-x86_64-app", "linux-x86_64"};

// The template's {{target}}, {{arch}}, {{current_version}} and {{bundle_type}} replaced.
std::string feed_address(std::string_view address_template, std::string_view running_version);

struct PlatformEntry {
    std::string url;
    std::string signature;  // base64 of a minisign signature file
};

// A newer release with this build's entry.
struct Offer {
    std::string version;  // normalised: no leading "v"
    PlatformEntry entry;
    std::string notes;    // as the feed gives them, empty when it gives none
};

// What one feed answer says: an offer, nothing newer (empty), or a feed that can't be used
// (unexpected).
std::expected<std::optional<Offer>, std::monostate> judge_feed(std::uint16_t status, std::string_view body,
                                                              const Semver& running);
