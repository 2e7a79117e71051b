// The root side of the tests' stand-in for pkexec: runs what elevate_standin asks as root, with
// PKEXEC_UID set to the caller's user, and a second user made at test time to play the member.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ElevationRequest {
    uid_t caller;
    std::vector<std::string> argv;
    int input;  // the caller's standard input, open for the run
};

class ElevationServer {
public:
    // Listens on a socket in `folder`, which every user may reach.
    explicit ElevationServer(const std::filesystem::path& folder);
    ~ElevationServer();
    ElevationServer(const ElevationServer&) = delete;
    ElevationServer& operator=(const ElevationServer&) = delete;

    const std::filesystem::path& socket() const { return m_socket; }
    // Runs as root before each program, while the caller waits.
    void set_before_run(std::function<void(const ElevationRequest&)> hook);
    // More environment for the programs run.
    void set_environment(std::map<std::string, std::string> env);
    int requests() const { return m_requests.load(); }
    // The program running now, or 0.
    pid_t running() const { return m_running.load(); }
    // Until no request is being handled.
    void wait_idle() const;
    // What the programs wrote to standard error.
    std::string log() const;

private:
    void serve();
    void handle(int connection);
    std::filesystem::path m_socket, m_log;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<int> m_requests{0};
    std::atomic<pid_t> m_running{0};
    std::atomic<bool> m_busy{false};
    mutable std::mutex m_mutex;
    std::function<void(const ElevationRequest&)> m_before_run;
    std::map<std::string, std::string> m_env;
    std::thread m_thread;
};

// The member: a system user made at test time when missing.
struct Member {
    uid_t uid;
    gid_t gid;
};
Member member_user();

// The command line that runs `argv` as the member, environment kept.
std::vector<std::string> as_member(const Member& member, std::vector<std::string> argv);
