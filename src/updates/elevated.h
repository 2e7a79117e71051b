// What the swap helper does with rights the member lacks: it trusts only the package bytes it
// reads itself, checks them with its own key, and acts on nothing but its own bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/unique_fd.h"

// The helper's exit statuses, which the app reads.
enum SwapStatus { Swapped = 0, Refused = 1, NoRights = 2, Failed = 3, KeptBackup = 4 };

struct SwapRequest {
    std::string_view pubkey;           // the helper's own, built in
    std::string_view running_version;  // the helper's own release
    std::string_view version;          // the release the member confirmed
    std::string_view signature;        // base64 of the package's minisign signature file
    const char* caller = nullptr;      // the elevation tool's PKEXEC_UID; null when not run through it
    const platform::UniqueFd& package; // the package bytes, read as a stream
    std::uint64_t cap;                 // the most package bytes read
    // Test builds only: runs once the new tree is checked, just before the exchange.
    std::function<void(std::string_view fresh_name)> before_exchange;
};

// Replaces the bundle that holds the running helper (libexec/ below the bundle's root) by the
// package's tree: unpacked into a folder the helper makes (owner-only until done), checked, given
// the old bundle's owner, group and mode, then exchanged. Also removes its own folders that an
// earlier cut-off run left. A SwapStatus.
int run_swap(const SwapRequest& request);
