// Where the app's files live on this system.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The per-user configuration directory named after the application identifier; empty when the
// system cannot tell.
std::optional<std::filesystem::path> config_dir();

// The user's downloads folder, else $HOME/Downloads; empty when neither is known.
std::optional<std::filesystem::path> downloads_dir();

// Where the webview keeps local storage and its cache.
std::optional<std::filesystem::path> data_dir();
std::optional<std::filesystem::path> cache_dir();

// Where the app keeps state that is neither configuration nor cache: the download queue, the
// failure log.
std::optional<std::filesystem::path> state_dir();

}  // namespace platform
