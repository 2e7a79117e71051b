/*
 * Works on folders through open descriptors, so that names are resolved relative to a folder
 * already held and not again from the root. open_folder_nofollow gives the first descriptor,
 * open_child_folder goes down from there, and the other functions inspect, create, move, remove or
 * hand over entries. The recursive helpers open each subfolder with the same no-follow flags, so a
 * folder swapped for a link makes the step fail instead of leading elsewhere.
 */
#include "platform/folder_at.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Unsupported tells the caller that another method may still work, so only errors that mean a
// missing operation belong there.
MoveError classify(int error) {
    switch (error) {
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP: return MoveError::Unsupported;
    case EACCES:
    case EPERM: return MoveError::NoRights;
    default: return MoveError::Failed;
    }
}

EntryInfo info_from(const struct stat& st) {
    EntryInfo info;
    if (S_ISDIR(st.st_mode)) info.type = EntryInfo::Type::Folder;
    else if (S_ISREG(st.st_mode)) info.type = EntryInfo::Type::Regular;
    else if (S_ISLNK(st.st_mode)) info.type = EntryInfo::Type::Link;
    info.owner = st.st_uid;
    info.group = st.st_gid;
    // Drops the file type bits but keeps set-user-ID, set-group-ID and sticky: 040755 becomes
    // 0755.
    info.mode = st.st_mode & 07777;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return info;
}

// Accepts a single path component only. With a slash or ".." a name could reach outside the folder
// whose descriptor is used.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Empties the folder; links are removed as links.
bool empty_folder(int folder) noexcept {
    // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and
    // `folder` stays usable for the removals. The two share one read position, so `folder` must be
    // freshly opened for the listing to be complete.
    int listed = ::dup(folder);
    if (listed < 0) return false;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return false;
    }
    bool clean = true;
    // All names are collected before anything is removed, so the listing does not run over a
    // changing folder, and the stream is closed before going deeper.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) continue;
        // Linux answers EISDIR when a folder is unlinked as a file, and POSIX names EPERM. EPERM
        // can also be a plain refusal; opening a file as a folder then fails and the entry counts
        // as left over. A failure does not stop the loop, so as much as possible is removed.
        if (errno != EISDIR && errno != EPERM) {
            clean = false;
            continue;
        }
        UniqueFd child(::openat(folder, name.c_str(), folder_flags));
        if (!child || !empty_folder(child.get()) || ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) clean = false;
    }
    return clean;
}

// The folder itself last: until then a new owner can't reach in and put a hard link to some
// other file where an entry is about to be given away.
std::expected<void, std::error_code> own_entries(int folder, std::uint32_t owner, std::uint32_t group) {
    // names_in needs a UniqueFd, which closes what it holds; the duplicate keeps the caller's
    // descriptor open.
    UniqueFd listed(::dup(folder));
    if (!listed) return std::unexpected(last_error());
    auto names = names_in(listed);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
        if (::fchownat(folder, name.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
        UniqueFd child(::openat(folder, name.c_str(), folder_flags));
        if (!child) {
            // Not a folder: the entry itself has already been given its owner above, and there is
            // nothing below it.
            if (errno == ENOTDIR || errno == ELOOP) continue;
            return std::unexpected(last_error());
        }
        if (auto owned = own_entries(child.get(), owner, group); !owned) return owned;
    }
    if (::fchown(folder, owner, group) != 0) return std::unexpected(last_error());
    return {};
}

// Both names are resolved in the same parent and must be plain. The descriptor is borrowed, not
// owned, so the parent has to stay open as long as this object is used.
class MovesIn final : public FolderMoves {
public:
    explicit MovesIn(int parent) : m_parent(parent) {}
    std::expected<void, MoveError> exchange(const fs::path& a, const fs::path& b) override {
        return rename(a, b, RENAME_EXCHANGE);
    }
    std::expected<void, MoveError> move(const fs::path& from, const fs::path& to) override {
        return rename(from, to, RENAME_NOREPLACE);
    }

private:
    std::expected<void, MoveError> rename(const fs::path& from, const fs::path& to, unsigned flags) {
        if (!plain_name(from.native()) || !plain_name(to.native())) return std::unexpected(MoveError::Failed);
        if (::renameat2(m_parent, from.c_str(), m_parent, to.c_str(), flags) != 0) return std::unexpected(classify(errno));
        return {};
    }
    int m_parent;
};

}  // namespace

std::expected<UniqueFd, std::error_code> open_folder_nofollow(const fs::path& absolute) {
    if (!absolute.is_absolute()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    open_how how{};
    how.flags = folder_flags;
    // O_NOFOLLOW alone guards just the last component; these flags make the kernel refuse a link
    // anywhere in the path.
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, absolute.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    // Only a missing system call leads to the slower walk. A refused link is a final answer.
    if (errno != ENOSYS) return std::unexpected(last_error());
    // Older kernels: one step at a time, each refusing a link.
    UniqueFd folder(::open("/", folder_flags));
    if (!folder) return std::unexpected(last_error());
    // For /srv/data/x this opens "/", then srv, data and x, each relative to the one before. A
    // trailing slash yields an empty part, which is skipped.
    for (const auto& part : absolute.relative_path()) {
        if (part.empty() || part == ".") continue;
        auto next = open_child_folder(folder, part.native());
        if (!next) return std::unexpected(next.error());
        folder = std::move(*next);
    }
    return folder;
}

std::expected<UniqueFd, std::error_code> open_child_folder(const UniqueFd& parent, std::string_view name) {
    // ".." is let through besides plain names because the stepwise walk above may meet it in a
    // path.
    if (!plain_name(name) && name != "..") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    UniqueFd fd(::openat(parent.get(), std::string(name).c_str(), folder_flags));
    if (!fd) return std::unexpected(last_error());
    return fd;
}

std::expected<EntryInfo, std::error_code> entry_info(const UniqueFd& parent, std::string_view name) {
    struct stat st{};
    if (::fstatat(parent.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(last_error());
    return info_from(st);
}

std::expected<EntryInfo, std::error_code> info_of(const UniqueFd& open) {
    struct stat st{};
    if (::fstat(open.get(), &st) != 0) return std::unexpected(last_error());
    return info_from(st);
}

std::expected<std::vector<std::string>, std::error_code> names_in(const UniqueFd& folder) {
    // Opening "." anew gives the listing its own read position, so the same folder can be listed
    // repeatedly, each time from the start.
    UniqueFd listed(::openat(folder.get(), ".", folder_flags));
    if (!listed) return std::unexpected(last_error());
    DIR* dir = ::fdopendir(listed.get());
    if (dir == nullptr) return std::unexpected(last_error());
    // The stream owns the descriptor from here and closedir closes it; without the release it
    // would be closed twice. Before this point a failure leaves the closing to `listed`.
    listed.release();
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Only a name already taken leads to another try, 16 at most; other errors end the attempt at
// once. mkdirat never reuses an existing entry, so the folder returned is new.
std::expected<std::string, MoveError> make_temp_folder_at(const UniqueFd& parent, std::string_view prefix,
                                                          unsigned mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = std::string(prefix) + random_alnum(6);
        // The mode is set again below: the creation mode passes through the umask.
        if (::mkdirat(parent.get(), name.c_str(), 0700) == 0) {
            if (::fchmodat(parent.get(), name.c_str(), mode, 0) != 0) {
                ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
                return std::unexpected(classify(errno));
            }
            return name;
        }
        if (errno != EEXIST) return std::unexpected(classify(errno));
    }
    return std::unexpected(MoveError::Failed);
}

// Unlinking comes first and settles files and links in one step; only what resists is opened as a
// folder, emptied and removed. An entry that is already gone counts as success, but false can
// leave a partly emptied tree behind.
bool remove_tree_at(const UniqueFd& parent, std::string_view name) noexcept {
    if (!plain_name(name)) return false;
    std::string entry(name);
    if (::unlinkat(parent.get(), entry.c_str(), 0) == 0 || errno == ENOENT) return true;
    UniqueFd folder(::openat(parent.get(), entry.c_str(), folder_flags));
    if (!folder) return false;
    bool emptied = empty_folder(folder.get());
    return emptied && (::unlinkat(parent.get(), entry.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// Stops at the first error, leaving the entries handled until then with their new owner.
std::expected<void, std::error_code> own_tree(const UniqueFd& folder, std::uint32_t owner, std::uint32_t group) {
    return own_entries(folder.get(), owner, group);
}

std::expected<void, std::error_code> set_mode(const UniqueFd& open, unsigned mode) {
    if (::fchmod(open.get(), mode) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> sync_open(const UniqueFd& open) {
    if (::fsync(open.get()) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> touch_at(const UniqueFd& parent, std::string_view name) {
    // The null times argument sets both access and modification time to now, on a link itself and
    // not on its target.
    if (::utimensat(parent.get(), std::string(name).c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(last_error());
    return {};
}

// The lock belongs to the open file description: it lasts until every duplicate of the descriptor
// is closed, and a separate open of the same entry conflicts even within one process. Any other
// failure of flock gives false as well.
bool try_lock(const UniqueFd& open) { return ::flock(open.get(), LOCK_EX | LOCK_NB) == 0; }

std::unique_ptr<FolderMoves> folder_moves_in(const UniqueFd& parent) { return std::make_unique<MovesIn>(parent.get()); }

std::uint32_t effective_user() { return ::geteuid(); }

}  // namespace platform
