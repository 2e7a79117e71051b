/*
 * Puts the folder operations on top of Linux system calls and translates their errno values into
 * `MoveError`. Both moves go through `rename_with` and differ only in the flag they pass.
 */
#include "platform/folder_moves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/tree_writer.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Callers may try another way on Unsupported, so only errors about the operation itself belong
// there. A move across file systems (EXDEV) or onto a taken name (EEXIST) ends as Failed.
MoveError classify(int error) {
    switch (error) {
    case EINVAL:  // the file system does not know the flag
    case ENOSYS:
    case EOPNOTSUPP:
        return MoveError::Unsupported;
    case EACCES:
    case EPERM:
        return MoveError::NoRights;
    default:
        return MoveError::Failed;
    }
}

std::expected<void, MoveError> rename_with(const fs::path& from, const fs::path& to, unsigned flags) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) != 0)
        return std::unexpected(classify(errno));
    return {};
}

class SystemMoves final : public FolderMoves {
public:
    std::expected<void, MoveError> exchange(const fs::path& a, const fs::path& b) override {
        // Both entries must exist; a missing one is an error, not a plain move.
        return rename_with(a, b, RENAME_EXCHANGE);
    }
    std::expected<void, MoveError> move(const fs::path& from, const fs::path& to) override {
        return rename_with(from, to, RENAME_NOREPLACE);
    }
};

}  // namespace

std::unique_ptr<FolderMoves> make_folder_moves() { return std::make_unique<SystemMoves>(); }

std::expected<fs::path, MoveError> make_temp_folder(const fs::path& parent, std::string_view prefix) {
    std::string name = (parent / prefix).string() + "XXXXXX";
    // mkdtemp overwrites the six X in `name` itself, so the string then holds the real path.
    if (::mkdtemp(name.data()) == nullptr) return std::unexpected(classify(errno));
    return fs::path(name);
}

std::expected<void, MoveError> touch(const fs::path& path) {
    if (::utimensat(AT_FDCWD, path.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(classify(errno));
    return {};
}

bool remove_tree(const fs::path& path) noexcept {
    std::error_code error;
    fs::remove_all(path, error);
    // A path that was missing from the start counts as removed. The status is that of the name
    // itself, so a dangling link still counts as left.
    return !error && !fs::exists(fs::symlink_status(path, error));
}

}  // namespace platform
