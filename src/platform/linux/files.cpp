/*
 * File primitives on top of Linux calls: exclusive creation, identity checks, complete writes,
 * syncing, moves that never overwrite, and random names. Identity is the pair of device and inode,
 * which lets a caller hold a descriptor or FileId and later find out whether a path still names
 * that same file. Errors are taken from errno right after the failing call, before another call
 * can change it.
 */
#include "platform/files.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::expected<UniqueFd, std::error_code> create_exclusive(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(last_error());
    // A strict umask may have taken the owner's own bits away; the reopen needs them.
    if (::fchmod(fd.get(), 0600) != 0) {
        // Saved before unlink, which may overwrite errno.
        auto error = last_error();
        ::unlink(file.c_str());
        return std::unexpected(error);
    }
    return fd;
}

// Yields a second, independent open of the file, with its own read and write position. If the path
// now names another file, the result is the same error as for a missing one.
std::expected<UniqueFd, std::error_code> reopen_same(const std::filesystem::path& file, const UniqueFd& original) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(last_error());
    struct stat first {}, second {};
    if (::fstat(original.get(), &first) != 0 || ::fstat(fd.get(), &second) != 0) return std::unexpected(last_error());
    if (!same_file(first, second))
        return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return fd;
}

// lstat looks at the name itself, so a symbolic link that points to the original does not count as
// the original and is left alone.
void remove_if_same(const std::filesystem::path& file, const UniqueFd& original) {
    struct stat ours {}, named {};
    if (original && ::fstat(original.get(), &ours) == 0 && ::lstat(file.c_str(), &named) == 0 && same_file(ours, named))
        ::unlink(file.c_str());
}

// write may take only part of the data: if 4096 of 10000 bytes go out, the loop continues with the
// remaining 5904. A signal before any byte was written just repeats the call. After an error, part
// of the bytes may already be in the file.
std::expected<void, std::error_code> write_all(const UniqueFd& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::error_code> full_sync(const UniqueFd& file) {
    if (::fsync(file.get()) != 0) return std::unexpected(last_error());
    return {};
}

// An fsync of the folder makes its entries durable, such as a name just created or renamed;
// syncing the file alone does not promise that.
std::expected<void, std::error_code> sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_error());
    return full_sync(fd);
}

// link fails with EEXIST when `to` exists, which gives the no-replace guarantee without a separate
// check that another process could slip past. For a moment the file has both names.
Move move_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Move::Taken : Move::Failed;
    if (::unlink(from.c_str()) != 0) {
        // One file under two names is no clean save: take the new name back.
        ::unlink(to.c_str());
        return Move::Failed;
    }
    return Move::Done;
}

Move move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Move::Done;
    if (errno == EEXIST) return Move::Taken;
    // These errors mean that the kernel or the file system lacks the no-replace rename, so hard
    // links are tried instead. Other errors would not be cured by a second way.
    if (errno == EINVAL || errno == ENOSYS) return move_by_link(from, to);
    return Move::Failed;
}

std::expected<FileId, std::error_code> file_id(const UniqueFd& file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
    return FileId{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
}

// Does not follow a link: for a symbolic link this is the identity of the link, not of its target.
std::expected<FileId, std::error_code> file_id(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::unexpected(last_error());
    return FileId{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
}

// Like reopen_same, but for callers that kept only the FileId. The check is made on the opened
// descriptor, so a later change of the path cannot affect its result.
std::expected<UniqueFd, std::error_code> open_same(const std::filesystem::path& file, const FileId& expected) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(last_error());
    auto id = file_id(fd);
    if (!id) return std::unexpected(id.error());
    if (*id != expected) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
    return fd;
}

std::expected<std::uint64_t, std::error_code> file_size(const UniqueFd& file) {
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, std::error_code> truncate_at(const UniqueFd& file, std::uint64_t size) {
    if (::ftruncate(file.get(), static_cast<off_t>(size)) != 0) return std::unexpected(last_error());
    // ftruncate leaves the position where it was. After cutting a file from 100 to 40 bytes, a
    // write at the old position would leave a gap of zeros from 40 to 100.
    if (::lseek(file.get(), static_cast<off_t>(size), SEEK_SET) < 0) return std::unexpected(last_error());
    return {};
}

// If getrandom fails for any reason but a signal, the loop ends and the result is shorter than
// `count`.
std::string random_alnum(std::size_t count) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        unsigned char bytes[32];
        const ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        // 248 is the largest multiple of 62 below 256: dropping the rest keeps the letters even.
        for (ssize_t i = 0; i < got && out.size() < count; ++i)
            if (bytes[i] < 248) out += alphabet[bytes[i] % alphabet.size()];
    }
    return out;
}

}  // namespace platform
