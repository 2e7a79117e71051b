/*
 * One atomic flag joins the two halves: request() sets it and closes the window, and
 * run_if_requested() reads it afterwards to decide whether to start again.
 */
#include "updates/restart.h"

#include <chrono>
#include <thread>

#include "platform/programs.h"

Restart::Restart(std::filesystem::path executable, std::vector<std::string> argv, std::function<void()> close_window)
    : m_executable(std::move(executable)), m_argv(std::move(argv)), m_close_window(std::move(close_window)) {}

void Restart::request() {
    // exchange returns the earlier value, so of several callers only the first closes the window.
    if (m_requested.exchange(true)) return;
    m_close_window();
}

void Restart::request_and_wait() {
    request();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

std::error_code Restart::run_if_requested() const {
    if (!requested()) return {};
    if (m_executable.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    return platform::start_again(m_executable, m_argv);
}
