// Running other programs, and starting the running one again.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// Runs the program (looked up on PATH when the name has no slash) without a shell and waits for
// it; its exit status, or 128 plus the signal that ended it.
std::expected<int, std::error_code> run_program(const std::vector<std::string>& argv);

// Runs the program at the absolute path argv[0], never looked up, with `input` as its standard
// input, and waits for it as above.
std::expected<int, std::error_code> run_program_with_input(const std::vector<std::string>& argv, const UniqueFd& input);

// Replaces the running process with the executable at `executable`, given `argv` as it is. Only
// returns when that fails.
std::error_code start_again(const std::filesystem::path& executable, const std::vector<std::string>& argv);

}  // namespace platform
