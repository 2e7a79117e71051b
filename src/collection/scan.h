// Scan: compares the download folder with the index and records what changed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "collection/index.h"

// The file names the index lists: audio by extension, outside hidden files and folders.
bool is_audio_name(const std::filesystem::path& name);

// A content fingerprint: BLAKE2b of the size and the first and last 64 KiB, in hex. Tells a
// renamed file from a new one without reading whole files.
Result<std::string> hash_prefix(const std::filesystem::path& file, std::int64_t size);

// What differs between the folder and `known`. Files whose size and mtime match are not opened.
Result<ScanChanges> scan_changes(const std::filesystem::path& folder, const std::vector<KnownFile>& known);

// Scans and applies the changes in one transaction; today is the date added of new files.
Result<ScanChanges> scan(const std::filesystem::path& folder, Index& index, std::string_view today);

// The local date as yyyy-mm-dd.
std::string today_text();
