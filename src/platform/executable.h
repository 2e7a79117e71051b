// Where the running program's executable lies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// The absolute path of the running executable; empty when the system cannot tell.
std::optional<std::filesystem::path> running_executable();

struct FileIdentity {
    std::uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The file the running process was started from, wherever it has moved since.
std::optional<FileIdentity> running_executable_identity();

}  // namespace platform
