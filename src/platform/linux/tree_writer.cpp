#include "platform/tree_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace fs = std::filesystem;

namespace platform {
namespace {

// Reads errno, so it has to run before any other call that may change it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Files are synced as they are finished; what is left are the folders' entries, all the way down.
std::expected<void, std::error_code> sync_folders(int folder) {
    if (::fsync(folder) != 0) return std::unexpected(last_error());
    // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and the
    // caller's own stays open. The two share one read position, hence the rewind below: without it
    // a second sync of the same root would start at the end of the listing.
    int listed = ::dup(folder);
    if (listed < 0) return std::unexpected(last_error());
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listed));
    if (!dir) {
        ::close(listed);
        return std::unexpected(last_error());
    }
    ::rewinddir(dir.get());
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        UniqueFd child(::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
            if (errno == ENOTDIR || errno == ELOOP) continue;  // a file or a link
            return std::unexpected(last_error());
        }
        // Two descriptors per level, the child and its duplicate, stay open until the levels below
        // are done.
        if (auto synced = sync_folders(child.get()); !synced) return synced;
    }
    return {};
}

}  // namespace

std::expected<void, std::error_code> TreeFile::write(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // The kernel may take less than it was offered: when 4096 of 10000 bytes go out, the next
        // round offers the remaining 5904.
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::error_code> TreeFile::finish(std::chrono::system_clock::time_point modified) {
    auto since = modified.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // A time 12.5 s after the epoch becomes 12 seconds and 500000000 nanoseconds.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())}};
    // The time is set before fsync so that the same sync covers it; UTIME_OMIT leaves the access
    // time alone.
    if (::futimens(m_fd.get(), times) != 0 || ::fsync(m_fd.get()) != 0) return std::unexpected(last_error());
    // close reports the late write errors of some file systems.
    if (::close(m_fd.release()) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<TreeWriter, std::error_code> TreeWriter::open(const fs::path& root) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    return TreeWriter(std::move(fd));
}

std::expected<UniqueFd, std::error_code> TreeWriter::open_parent(const fs::path& relative, bool create) const {
    UniqueFd folder(::dup(m_root.get()));
    if (!folder) return std::unexpected(last_error());
    auto parent = relative.parent_path();
    for (const auto& part : parent) {
        if (part.empty()) continue;
        if (create && ::mkdirat(folder.get(), part.c_str(), 0755) == 0) {
            if (::fchmodat(folder.get(), part.c_str(), 0755, 0) != 0) return std::unexpected(last_error());
        } else if (create && errno != EEXIST) {
            return std::unexpected(last_error());
        }
        UniqueFd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(last_error());
        folder = std::move(next);
    }
    return folder;
}

std::expected<void, std::error_code> TreeWriter::make_folder(const fs::path& relative, unsigned mode) {
    auto parent = open_parent(relative, true);
    if (!parent) return std::unexpected(parent.error());
    auto name = relative.filename();
    // The owner keeps the right to write inside, or the folder's own entries could not follow.
    // The mode is set again: the creation mode passes through the umask, which the caller chose.
    if (::mkdirat(parent->get(), name.c_str(), (mode & 0777) | 0700) == 0) {
        if (::fchmodat(parent->get(), name.c_str(), (mode & 0777) | 0700, 0) != 0) return std::unexpected(last_error());
        return {};
    }
    if (errno != EEXIST) return std::unexpected(last_error());
    struct stat st{};
    if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EEXIST, std::system_category()));
    return {};
}

std::expected<TreeFile, std::error_code> TreeWriter::make_file(const fs::path& relative, unsigned mode) {
    auto parent = open_parent(relative, true);
    if (!parent) return std::unexpected(parent.error());
    UniqueFd fd(::openat(parent->get(), relative.filename().c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!fd) return std::unexpected(last_error());
    // The mode asked for is cut by the umask at creation; the package's own bits hold.
    if (::fchmod(fd.get(), mode & 0777) != 0) return std::unexpected(last_error());
    return TreeFile(std::move(fd));
}

std::expected<void, std::error_code> TreeWriter::make_symlink(const fs::path& relative, const std::string& target) {
    auto parent = open_parent(relative, true);
    if (!parent) return std::unexpected(parent.error());
    if (::symlinkat(target.c_str(), parent->get(), relative.filename().c_str()) != 0)
        return std::unexpected(last_error());
    return {};
}

// Creates no folders while looking; a missing folder on the way, or any other error, reads as
// false.
bool TreeWriter::has_regular_file(const fs::path& relative) const {
    auto parent = open_parent(relative, false);
    if (!parent) return false;
    struct stat st{};
    return ::fstatat(parent->get(), relative.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool TreeWriter::has_program(const fs::path& relative) const {
    auto parent = open_parent(relative, false);
    if (!parent) return false;
    struct stat st{};
    return ::fstatat(parent->get(), relative.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & S_IXUSR) != 0;
}

std::expected<void, std::error_code> TreeWriter::sync() { return sync_folders(m_root.get()); }

}  // namespace platform
