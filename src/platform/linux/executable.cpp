/*
 * Finds the program's own path through the link Linux keeps under /proc/self.
 */
#include "platform/executable.h"

namespace platform {

std::optional<std::filesystem::path> running_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace platform
