#include "platform/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

std::expected<void, std::error_code> UniqueFd::close() {
    const int fd = std::exchange(m_fd, -1);
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

}  // namespace platform
