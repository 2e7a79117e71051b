// Files: the file-system steps of a safe save: exclusive creation, a checked reopen, full sync and
// the move that never replaces anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {

// Creates the file, owner read and write only, failing with file_exists when the name is taken.
std::expected<UniqueFd, std::error_code> create_exclusive(const std::filesystem::path& file);

// Opens the path again for reading and writing, and only if it still names the file `original`
// has open (same device and inode).
std::expected<UniqueFd, std::error_code> reopen_same(const std::filesystem::path& file, const UniqueFd& original);

// Removes the path only while it still names the file `original` has open.
void remove_if_same(const std::filesystem::path& file, const UniqueFd& original);

// Writes all bytes, going on after short writes and interruptions.
std::expected<void, std::error_code> write_all(const UniqueFd& file, std::string_view bytes);

// Data and metadata on stable storage.
std::expected<void, std::error_code> full_sync(const UniqueFd& file);

// Makes the folder's entries (a new name in it) survive a crash.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder);

enum class Move { Done, Taken, Failed };

// Moves `from` to `to` only if nothing is named `to`; the test and the move are one step of the
// file system. Where it refuses that kind of rename, a hard link followed by removing `from`.
Move move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The hard-link form alone, for file systems without the rename flag.
Move move_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

// Which file an open descriptor or a name is: the device and inode pair.
struct FileId {
    unsigned long long device = 0, inode = 0;
    bool operator==(const FileId&) const = default;
};
std::expected<FileId, std::error_code> file_id(const UniqueFd& file);
// Without following a symbolic link at the end.
std::expected<FileId, std::error_code> file_id(const std::filesystem::path& file);
// Opens an existing file for reading and writing, and only if it is still the file `expected`
// names; no_such_file_or_directory when another file took the name.
std::expected<UniqueFd, std::error_code> open_same(const std::filesystem::path& file, const FileId& expected);
std::expected<std::uint64_t, std::error_code> file_size(const UniqueFd& file);
// Cuts the file to `size` bytes and puts the write position there.
std::expected<void, std::error_code> truncate_at(const UniqueFd& file, std::uint64_t size);

// Letters and digits from the system's random source.
std::string random_alnum(std::size_t count);

}  // namespace platform
