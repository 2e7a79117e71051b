/*
 * Finds the running program through the kernel's /proc/self/exe link, either as a path or as
 * device and inode numbers.
 */
#include "platform/executable.h"

#include <sys/stat.h>

namespace platform {

std::optional<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute()) return std::nullopt;
    return path;
}

// stat follows the link to the running image itself, so this still identifies it after its path
// was renamed or replaced.
std::optional<FileIdentity> running_executable_identity() {
    struct stat st{};
    if (::stat("/proc/self/exe", &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace platform
