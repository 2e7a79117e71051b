#include "platform/file_replace.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace platform {
namespace {

// Removed on destruction unless it was renamed into place.
class TempFile {
public:
    TempFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~TempFile() {
        if (!m_committed) ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    UniqueFd& fd() { return m_fd; }
    const std::string& path() const { return m_path; }
    void commit() { m_committed = true; }

private:
    std::string m_path;
    UniqueFd m_fd;
    bool m_committed = false;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path folder = file.parent_path();
    if (folder.empty()) return std::unexpected(ReplaceError::NoFolder);

    // mkostemp creates the file exclusively and owner-only, whatever the creation mask.
    std::string pattern = (folder / ".tmpXXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(ReplaceError::TempFile);
    TempFile temp(pattern, fd);

    if (!write_all(temp.fd().get(), bytes)) return std::unexpected(ReplaceError::Write);
    if (::fsync(temp.fd().get()) != 0) return std::unexpected(ReplaceError::Sync);
    if (!temp.fd().close()) return std::unexpected(ReplaceError::Write);
    if (std::rename(temp.path().c_str(), file.c_str()) != 0) return std::unexpected(ReplaceError::Rename);
    temp.commit();

    // The rename lives in the folder's own entries: sync them too, so that a crash cannot bring
    // back the old file. The new file is in place already, so a failure here changes nothing.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.get() >= 0) ::fsync(dir.get());
    return {};
}

}  // namespace platform
