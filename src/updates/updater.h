// The update commands: whether updates are on, checking the release feed, and installing a
// signed release.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "state/data.h"
#include "updates/restart.h"

struct UpdaterConfig {
    std::string feed_template;    // the feed address with {{target}} and {{arch}}
    std::string pubkey;           // base64 of a minisign public key file
    std::string running_version;
    std::string extra_trust_pem;  // a development service's certificate; empty in a release
    std::optional<std::filesystem::path> executable;  // the running one
};

// From the built-in configuration and the running executable.
UpdaterConfig builtin_updater_config();

// True exactly when the running executable lies in an updatable bundle.
bool updater_enabled(const UpdaterConfig& config);

// The newer release's version text, or null.
Result<nlohmann::json> check_update(const Data& data, const UpdaterConfig& config);

// The release notes of the newer release when its version is still `version`, as plain text
// (empty when the feed gives none), or null when the feed offers something else now.
Result<nlohmann::json> update_notes(const Data& data, const UpdaterConfig& config, std::string_view version);

// Takes both download slots for its whole run, reads the feed again, and installs the release
// only when its version is byte for byte the confirmed one and its package is signed. On
// success it asks for the restart and never returns.
Result<nlohmann::json> install_update(Data& data, const UpdaterConfig& config, std::string_view version,
                                      Restart& restart);

// install_update's steps from preparing the updater to the verified package in memory.
Result<std::string> fetch_verified_package(const Data& data, const UpdaterConfig& config, std::string_view version);
