#include "platform/programs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/toolkit_language.h"

namespace platform {
namespace {

// The started program's exit status, or 128 plus the signal that ended it.
std::expected<int, std::error_code> wait_for(int spawn_error, pid_t pid) {
    if (spawn_error != 0) return std::unexpected(std::error_code(spawn_error, std::system_category()));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

std::expected<int, std::error_code> run_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(std::error_code(EINVAL, std::system_category()));
    auto args = entry_pointers(argv);
    const auto environment = child_environment();
    auto entries = entry_pointers(environment);
    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), entries.data());
    return wait_for(error, pid);
}

std::expected<int, std::error_code> run_program_with_input(const std::vector<std::string>& argv, const UniqueFd& input) {
    if (argv.empty() || !argv[0].starts_with('/')) return std::unexpected(std::error_code(EINVAL, std::system_category()));
    auto args = entry_pointers(argv);
    const auto environment = child_environment();
    auto entries = entry_pointers(environment);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input.get(), 0);
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), entries.data());
    ::posix_spawn_file_actions_destroy(&actions);
    return wait_for(error, pid);
}

std::error_code start_again(const std::filesystem::path& executable, const std::vector<std::string>& argv) {
    // Descriptors the toolkit left open must not outlive this image: a web process would keep
    // waiting on a socket that nobody reads any more.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    auto args = entry_pointers(argv);
    const auto environment = child_environment();
    auto entries = entry_pointers(environment);
    ::execve(executable.c_str(), args.data(), entries.data());
    return {errno, std::system_category()};
}

}  // namespace platform
