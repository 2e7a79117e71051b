// Moving whole folders: the atomic exchange of two folders, a no-replace move, and the small
// folder chores around them.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

namespace platform {

enum class MoveError {
    Unsupported,  // the file system offers no such operation; another way may still work
    NoRights,     // the system refuses for lack of rights
    Failed,
};

class FolderMoves {
public:
    virtual ~FolderMoves() = default;

    // Swaps two entries of the same file system in one step: each ends up under the other's name.
    virtual std::expected<void, MoveError> exchange(const std::filesystem::path& a, const std::filesystem::path& b) = 0;
    // Renames `from` to `to`, never replacing an existing `to`.
    virtual std::expected<void, MoveError> move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// The system's own moves; on Linux renameat2.
std::unique_ptr<FolderMoves> make_folder_moves();

// Creates a new, empty, owner-only folder in `parent` whose name is `prefix` and six random
// characters.
std::expected<std::filesystem::path, MoveError> make_temp_folder(const std::filesystem::path& parent,
                                                                  std::string_view prefix);

// Sets the folder's modification time to now.
std::expected<void, MoveError> touch(const std::filesystem::path& path);

// Removes a tree without following any symbolic link inside it; false when something is left.
bool remove_tree(const std::filesystem::path& path) noexcept;

}  // namespace platform
