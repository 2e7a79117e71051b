// The restart a finished installation asks for: the window closes through its normal path, and
// once its loop has ended the same executable starts again with the same arguments.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

class Restart {
public:
    // `executable` is where the program was started from, taken before any installation moved it.
    Restart(std::filesystem::path executable, std::vector<std::string> argv, std::function<void()> close_window);

    // Any thread: marks the restart and closes the window.
    void request();
    // For a command that must never answer: requests the restart and waits for the process to be
    // replaced.
    [[noreturn]] void request_and_wait();

    bool requested() const { return m_requested.load(); }
    // After the window's loop: replaces the process when a restart was requested; returns only
    // when none was, or when starting again failed.
    std::error_code run_if_requested() const;

private:
    std::filesystem::path m_executable;
    std::vector<std::string> m_argv;
    std::function<void()> m_close_window;
    std::atomic<bool> m_requested{false};
};
