// ChildProcess: a helper program of our own, talked to over one socket, at idle priority.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/unique_fd.h"

namespace platform {

enum class LineError { TimedOut, Closed, TooLong };

class ChildProcess {
public:
    // Starts `program` without a shell, its standard input and output one socket to us and its
    // error output /dev/null, with no other descriptor of ours, at idle priority, its address
    // space capped at `memory_bytes`, and killed when we die. Fails when the program cannot be
    // executed.
    static std::expected<ChildProcess, std::error_code> start(const std::filesystem::path& program,
                                                              std::uint64_t memory_bytes);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    // Kills the child and reaps it: it holds nothing that needs an orderly end.
    ~ChildProcess();

    pid_t pid() const { return m_pid; }
    // False once the child has ended, whatever ended it; it is reaped then.
    bool running();
    // Writes all of `bytes`; false when the child is gone.
    bool send(std::string_view bytes);
    // The next line the child writes, without its newline; it must come before `deadline` and
    // be at most `max_length` bytes.
    std::expected<std::string, LineError> read_line(std::chrono::steady_clock::time_point deadline,
                                                    std::size_t max_length);

private:
    ChildProcess(pid_t pid, UniqueFd socket) : m_pid(pid), m_socket(std::move(socket)) {}

    pid_t m_pid = -1;
    UniqueFd m_socket;
    std::string m_pending;  // bytes read past the last line
};

}  // namespace platform
