// The download folder: its start-up load, the folder file, and "folder", "choose_folder" and
// "open_folder".
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "platform/folder_dialog.h"
#include "platform/opener.h"
#include "state/data.h"

// The folder kept in the folder file when that holds one JSON string naming an absolute path of
// an existing directory; else the fallback, which is taken as it is. Never writes anything.
std::optional<std::filesystem::path> load_download_folder(const std::filesystem::path& folder_file,
                                                          std::optional<std::filesystem::path> fallback);

// Makes the folder with its parents when it is the default one and missing, as on a fresh home.
// A folder the member chose is never made again: one that has gone keeps its failure.
void make_default_folder(const Data& data, const std::filesystem::path& folder);

// The folder file's content: one compact JSON string, escaping only what JSON requires; empty
// when the path is not valid UTF-8.
std::optional<std::string> folder_file_json(const std::filesystem::path& folder);

// Replaces the folder file as a whole, creating its folder first; the old file survives any
// failure.
Result<void> persist_folder(const std::filesystem::path& folder_file, const std::filesystem::path& folder);

// The path as text for the page: byte for byte where it is UTF-8, U+FFFD for anything else.
std::string display_text(const std::filesystem::path& path);

// The current folder as text, or null.
nlohmann::json folder(Data& data);

// The newly chosen folder as text, or null when the member cancels the dialog.
Result<nlohmann::json> choose_folder(Data& data, platform::FolderDialog& dialog);

// Main thread only: shows the current folder in the file manager. `done` runs once: at once
// when there is no folder to open, else from the main loop once the opener has answered.
void open_folder(Data& data, platform::Opener& opener, std::function<void(Result<nlohmann::json>)> done);
