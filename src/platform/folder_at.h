// Folder steps relative to an open folder descriptor that never follow a symbolic link: for code
// that runs with rights the member lacks and must not be led elsewhere by a path it was handed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/folder_moves.h"
#include "platform/unique_fd.h"

namespace platform {

struct EntryInfo {
    enum class Type { Folder, Regular, Link, Other } type = Type::Other;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    unsigned mode = 0;  // permission bits only
    std::uint64_t device = 0, inode = 0;
};

// Opens an absolute folder path from the root, no part of it a symbolic link.
std::expected<UniqueFd, std::error_code> open_folder_nofollow(const std::filesystem::path& absolute);
// Opens one folder entry of `parent`; a link there is refused.
std::expected<UniqueFd, std::error_code> open_child_folder(const UniqueFd& parent, std::string_view name);

std::expected<EntryInfo, std::error_code> entry_info(const UniqueFd& parent, std::string_view name);
std::expected<EntryInfo, std::error_code> info_of(const UniqueFd& open);

// The names in the folder, without "." and "..".
std::expected<std::vector<std::string>, std::error_code> names_in(const UniqueFd& folder);

// A new folder in `parent` named `prefix` and six random characters, with `mode`; its name.
std::expected<std::string, MoveError> make_temp_folder_at(const UniqueFd& parent, std::string_view prefix,
                                                          unsigned mode = 0700);

// Removes an entry of `parent` and, for a folder, all below it, never following a link.
bool remove_tree_at(const UniqueFd& parent, std::string_view name) noexcept;

// Gives every entry below the folder, and the folder, this owner and group; links themselves.
std::expected<void, std::error_code> own_tree(const UniqueFd& folder, std::uint32_t owner, std::uint32_t group);
std::expected<void, std::error_code> set_mode(const UniqueFd& open, unsigned mode);
std::expected<void, std::error_code> sync_open(const UniqueFd& open);
std::expected<void, std::error_code> touch_at(const UniqueFd& parent, std::string_view name);

// An exclusive advisory lock on the open entry, taken without waiting; false when another holds it.
bool try_lock(const UniqueFd& open);

// Moves of entries of one folder, named relative to it.
std::unique_ptr<FolderMoves> folder_moves_in(const UniqueFd& parent);

// The running process's effective user.
std::uint32_t effective_user();

}  // namespace platform
