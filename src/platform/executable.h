// Where the running program's executable lies.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// The absolute path of the running executable; empty when the system cannot tell.
std::optional<std::filesystem::path> running_executable();

}  // namespace platform
