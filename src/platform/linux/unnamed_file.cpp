#include "platform/unnamed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<UniqueFd, std::error_code> unnamed_in(int folder) {
    UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(last_error());
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = ".unnamed-" + random_alnum(12);
        UniqueFd named(::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!named) {
            if (errno == EEXIST) continue;
            return std::unexpected(last_error());
        }
        ::unlinkat(folder, name.c_str(), 0);
        return named;
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace

std::expected<UniqueFd, std::error_code> make_unnamed_file(const std::filesystem::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(last_error());
    return unnamed_in(dir.get());
}

std::expected<UniqueFd, std::error_code> make_unnamed_file_in(const UniqueFd& folder) { return unnamed_in(folder.get()); }

std::expected<std::size_t, std::error_code> read_at(const UniqueFd& file, std::span<std::byte> into,
                                                    std::uint64_t offset) {
    for (;;) {
        ssize_t n = ::pread(file.get(), into.data(), into.size(), static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<std::size_t, std::error_code> read_some(const UniqueFd& stream, std::span<std::byte> into) {
    for (;;) {
        ssize_t n = ::read(stream.get(), into.data(), into.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(last_error());
    }
}

std::expected<void, std::error_code> append(const UniqueFd& file, std::span<const std::byte> bytes) {
    auto end = size_of(file);
    if (!end) return std::unexpected(end.error());
    std::uint64_t at = *end;
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(file.get(), bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        at += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<std::uint64_t, std::error_code> size_of(const UniqueFd& file) {
    struct stat st{};
    if (::fstat(file.get(), &st) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace platform
