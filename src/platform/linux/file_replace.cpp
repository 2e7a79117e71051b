#include "platform/file_replace.h"

#include "platform/files.h"
#include "platform/unique_fd.h"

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

}  // namespace

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& file, std::string_view bytes) {
    const std::filesystem::path folder = file.parent_path();
    if (folder.empty()) return std::unexpected(ReplaceError::NoFolder);

    // mkostemp creates the file exclusively and owner-only, whatever the creation mask.
    std::string pattern = (folder / ".tmpXXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(ReplaceError::TempFile);
    TempFile temp(pattern, fd);

    if (!write_all(temp.fd(), bytes)) return std::unexpected(ReplaceError::Write);
    if (!full_sync(temp.fd())) return std::unexpected(ReplaceError::Sync);
    if (!temp.fd().close()) return std::unexpected(ReplaceError::Write);
    if (std::rename(temp.path().c_str(), file.c_str()) != 0) return std::unexpected(ReplaceError::Rename);
    temp.commit();

    // The rename lives in the folder's own entries: sync them too, so that a crash cannot bring
    // back the old file. The new file is in place already, so a failure here changes nothing.
    (void)sync_folder(folder);
    return {};
}

}  // namespace platform
