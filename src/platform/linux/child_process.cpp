#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Reports the failed step's errno to the parent and ends the child.
[[noreturn]] void give_up(int report) {
    int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

// Only async-signal-safe calls between fork and exec: the parent may have other threads, and
// any lock they held is frozen in the copy.
[[noreturn]] void become_child(const char* program, pid_t parent, int socket, int devnull, int report,
                               std::uint64_t memory_bytes) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(report);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
    const rlimit memory{memory_bytes, memory_bytes};
    const rlimit no_core{0, 0};
    if (::setrlimit(RLIMIT_AS, &memory) != 0 || ::setrlimit(RLIMIT_CORE, &no_core) != 0) give_up(report);
    // Idle priority keeps the window and the downloads first; nice 19 as well, for the
    // kernels that schedule SCHED_IDLE threads of a group by its weight.
    (void)::setpriority(PRIO_PROCESS, 0, 19);
    const sched_param param{};
    (void)::sched_setscheduler(0, SCHED_IDLE, &param);
    if (::dup2(socket, STDIN_FILENO) < 0 || ::dup2(socket, STDOUT_FILENO) < 0 || ::dup2(devnull, STDERR_FILENO) < 0)
        give_up(report);
    // The report pipe is close-on-exec: a successful exec closes it with nothing written.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) give_up(report);
    char* argv[] = {const_cast<char*>(program), nullptr};
    ::execve(program, argv, environ);
    give_up(report);
}

}  // namespace

std::expected<ChildProcess, std::error_code> ChildProcess::start(const std::filesystem::path& program,
                                                                 std::uint64_t memory_bytes) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(last_error());
    UniqueFd ours(pair[0]), theirs(pair[1]);
    UniqueFd devnull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    int report_pipe[2];
    if (!devnull || ::pipe2(report_pipe, O_CLOEXEC) != 0) return std::unexpected(last_error());
    UniqueFd report_read(report_pipe[0]), report_write(report_pipe[1]);

    const std::string path = program.string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(last_error());
    if (pid == 0) become_child(path.c_str(), parent, theirs.get(), devnull.get(), report_write.get(), memory_bytes);

    (void)report_write.close();
    int error = 0;
    ssize_t got;
    while ((got = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ChildProcess child(pid, std::move(ours));
    if (got > 0) return std::unexpected(std::error_code(error ? error : ENOEXEC, std::system_category()));
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_socket(std::move(other.m_socket)), m_pending(std::move(other.m_pending)) {}

ChildProcess::~ChildProcess() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool ChildProcess::running() {
    if (m_pid <= 0) return false;
    if (::waitpid(m_pid, nullptr, WNOHANG) == 0) return true;
    m_pid = -1;
    return false;
}

bool ChildProcess::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a child that died must end in a false here, not in SIGPIPE for us.
        ssize_t sent = ::send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

std::expected<std::string, LineError> ChildProcess::read_line(std::chrono::steady_clock::time_point deadline,
                                                              std::size_t max_length) {
    using namespace std::chrono;
    for (;;) {
        if (auto end = m_pending.find('\n'); end != std::string::npos) {
            if (end > max_length) return std::unexpected(LineError::TooLong);
            std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            return line;
        }
        if (m_pending.size() > max_length) return std::unexpected(LineError::TooLong);
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return std::unexpected(LineError::TimedOut);
        pollfd watch{m_socket.get(), POLLIN, 0};
        int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno != EINTR) return std::unexpected(LineError::Closed);
        if (ready <= 0) continue;
        char buffer[16384];
        ssize_t got = ::read(m_socket.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::unexpected(LineError::Closed);
        m_pending.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace platform
