// Replacing a small file as a whole: readers see the old file or the new one, never a mix.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

namespace platform {

enum class ReplaceError { NoFolder, TempFile, Write, Sync, Rename };

// Writes the bytes to a new owner-only (0600) temporary file ".tmp" + 6 random characters in
// the file's folder, created exclusively, forces them to stable storage and renames it over
// the file in one step; the folder must exist. On any failure the temporary file is removed
// and the old file is left as it was.
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace platform
