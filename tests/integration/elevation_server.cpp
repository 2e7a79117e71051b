/*
 * Runs programs on behalf of processes that connect to a Unix socket, and gives back their exit
 * status. The constructor opens the socket and a stop pipe, then starts one thread in serve, which
 * takes connections one by one and passes them to handle. A request is a length with the caller's
 * standard input attached as a descriptor, then the arguments. Tests set the hook and environment
 * under m_mutex and watch progress through atomics. member_user and as_member supply the
 * unprivileged side: an account, and a command line that switches to it.
 */
#include "integration/elevation_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

ElevationServer::ElevationServer(const fs::path& folder) : m_socket(folder / "elevate.sock"), m_log(folder / "elevated.log") {
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_socket.c_str(), sizeof address.sun_path - 1);
    // The address was zeroed and strncpy stops one byte short of its end, so the path stays
    // terminated.
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 8) != 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
        throw std::runtime_error("elevation server: cannot listen");
    // Connecting to a Unix socket needs write permission on its file, which the umask may have
    // withheld from other users.
    fs::permissions(m_socket, fs::perms::all);
    // The log must exist before the first run: handle opens it for appending without O_CREAT.
    std::ofstream(m_log).flush();
    // Started last, since serve uses the listener and the pipe at once.
    m_thread = std::thread([this] { serve(); });
}

ElevationServer::~ElevationServer() {
    (void)!::write(m_stop[1], "x", 1);
    // serve sees the byte at its next poll, so a request in progress is finished first. The
    // descriptors may be closed only after the join.
    m_thread.join();
    ::close(m_listener);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
}

void ElevationServer::set_before_run(std::function<void(const ElevationRequest&)> hook) {
    std::lock_guard lock(m_mutex);
    m_before_run = std::move(hook);
}

void ElevationServer::set_environment(std::map<std::string, std::string> env) {
    std::lock_guard lock(m_mutex);
    m_env = std::move(env);
}

// The caller gets its status before m_busy drops, so a test that already has its answer can still
// wait here for the thread to finish.
void ElevationServer::wait_idle() const {
    while (m_busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::string ElevationServer::log() const {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ElevationServer::serve() {
    for (;;) {
        pollfd waits[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) continue;
        // Stopping comes before accepting: connections still queued are left unanswered.
        if (waits[1].revents) return;
        int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        m_busy = true;
        handle(connection);
        ::close(connection);
        m_busy = false;
    }
}

void ElevationServer::handle(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel reports the peer's user, so PKEXEC_UID does not depend on anything the caller
    // writes.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return;
    std::uint32_t length = 0;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec head{&length, sizeof length};
    msghdr message{};
    message.msg_iov = &head;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The descriptor travels with the four length bytes. It arrives close-on-exec, so the program
    // gets it only as descriptor 0, through the dup2 below.
    if (::recvmsg(connection, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC) != sizeof length) return;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    if (rights == nullptr || rights->cmsg_type != SCM_RIGHTS) return;
    int input = -1;
    std::memcpy(&input, CMSG_DATA(rights), sizeof input);
    std::string body(length, '\0');
    if (::recv(connection, body.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) {
        ::close(input);
        return;
    }
    ElevationRequest request{peer.uid, {}, input};
    // Each argument ends in a NUL: "ls\0-l\0" gives "ls" (end 2, next start 3) and "-l" (end 5,
    // next start 6, the size).
    for (std::size_t at = 0; at < body.size();) {
        auto end = body.find('\0', at);
        request.argv.push_back(body.substr(at, end - at));
        at = end + 1;
    }
    ++m_requests;

    std::function<void(const ElevationRequest&)> before_run;
    std::vector<std::string> env_text{"PKEXEC_UID=" + std::to_string(peer.uid), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    {
        // Copied under the lock but called outside it, so the hook may call the setters itself. An
        // environment it sets counts from the next request, as env_text is already built.
        std::lock_guard lock(m_mutex);
        before_run = m_before_run;
        for (const auto& [name, value] : m_env) env_text.push_back(name + "=" + value);
    }
    if (before_run) before_run(request);

    // pkexec leaves the caller's umask in place, so the member chooses it: the strictest one.
    std::vector<std::string> wrapped{"/bin/sh", "-c", "umask 077; exec \"$0\" \"$@\""};
    // With {"ls", "-l"} the shell sees "ls" as $0 and "-l" as $@, so exec runs the arguments
    // without parsing them again.
    wrapped.insert(wrapped.end(), request.argv.begin(), request.argv.end());
    // These point into wrapped and env_text, which must not change until the spawn is done.
    std::vector<char*> args, env;
    for (auto& a : wrapped) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, input, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, m_log.c_str(), O_WRONLY | O_APPEND, 0);
    pid_t pid = 0;
    // Sent when the spawn itself fails; it is also the shell's status for a command not found.
    int status = 127;
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0) {
        m_running = pid;
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        m_running = 0;
        // A program killed by signal 9 is reported as 137, as a shell would.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    (void)!::send(connection, &status, sizeof status, MSG_NOSIGNAL);
}

Member member_user() {
    constexpr const char* name = "tn-member";
    // Two test processes may both find it missing; the one that loses the race finds it made.
    for (int attempt = 0; attempt < 5 && ::getpwnam(name) == nullptr; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pid_t pid = 0;
        const char* argv[] = {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name, nullptr};
        if (::posix_spawnp(&pid, "useradd", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    }
    // The lookup decides, not the exit status of useradd, which also fails when another process
    // made the user first.
    passwd* entry = ::getpwnam(name);
    if (entry == nullptr) throw std::runtime_error("cannot make the test user tn-member");
    return {entry->pw_uid, entry->pw_gid};
}

std::vector<std::string> as_member(const Member& member, std::vector<std::string> argv) {
    // Root's supplementary groups are dropped too, and "--" keeps setpriv from taking options out
    // of argv.
    std::vector<std::string> out{"/usr/bin/setpriv", "--reuid=" + std::to_string(member.uid),
                                 "--regid=" + std::to_string(member.gid), "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}
