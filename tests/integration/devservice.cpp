/*
 * Runs the tracknest-devservice program as a child process for a test and talks to it over HTTPS.
 * Construction starts the child with a shared certificate and a data folder of its own, reads the
 * chosen ports from its output, and then asks for its log until it answers. After that, the
 * control calls post commands or fetch records as JSON. Failed starts and the destructor both end
 * in stop(), which ends the child before deleting its data. What a test cannot go on from is
 * thrown, while an error status from a posted command is recorded as a test failure.
 */
#include "devservice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/time_left.h"

namespace {

[[noreturn]] void fatal(const std::string& what) {
    // Thrown, not asserted: the test that built the service cannot go on, and gtest reports
    // an exception as that test's failure wherever the object was constructed.
    throw std::runtime_error("DevService: " + what);
}

std::filesystem::path make_temp_dir(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X's in the string itself, so the pattern is the
    // real path from here on.
    if (!mkdtemp(pattern.data())) fatal("cannot create a temporary folder");
    return pattern;
}

// A file that cannot be opened gives an empty string, so the text can go straight into an error
// message.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts a program without a shell; stdout goes to stdout_fd and stderr to stderr_file when given.
// The child is killed when the thread that started it ends, so a test that crashes leaves no
// service behind; the parent is checked again after arming the signal, in case it died first.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd, int close_fd, const std::filesystem::path* stderr_file) {
    // Everything the child needs is built before the fork: after it, only plain system calls.
    std::vector<char*> argv;
    // execvp wants non-const pointers but does not change the text. They point into args, which
    // the child has as its own copy after the fork.
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    int failed[2];
    // This pipe tells the parent whether exec worked. Success closes the child's end through
    // O_CLOEXEC and the parent reads nothing; failure sends errno through it first.
    if (pipe2(failed, O_CLOEXEC) != 0) fatal("cannot make a pipe");
    const pid_t pid = fork();
    if (pid < 0) fatal(std::string("cannot fork: ") + std::strerror(errno));
    if (pid == 0) {
        close(failed[0]);
        // The exits before execvp write nothing to the pipe, so spawn still returns the id; the
        // caller learns of them from the exit status or from output that ends early.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        // The copy made by dup2 does not inherit O_CLOEXEC, so stdout stays open in the new
        // program while the original descriptor closes.
        if (stdout_fd >= 0 && dup2(stdout_fd, STDOUT_FILENO) < 0) _exit(127);
        if (close_fd >= 0) close(close_fd);
        if (stderr_file) {
            int fd = open(stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
        }
        execvp(argv[0], argv.data());
        // Saved at once, since the write below may change errno.
        const int error = errno;
        (void)!write(failed[1], &error, sizeof error);
        _exit(127);
    }
    // The parent must drop its own writing end, or the read below would wait for ever after a
    // successful exec.
    close(failed[1]);
    int error = 0;
    const bool exec_failed = read(failed[0], &error, sizeof error) == sizeof error;
    close(failed[0]);
    if (exec_failed) {
        // The child has failed and is about to exit; waiting here keeps it from staying behind as
        // a zombie.
        waitpid(pid, nullptr, 0);
        fatal("cannot start " + args[0] + ": " + std::strerror(error));
    }
    return pid;
}

// One self-signed certificate for the whole test process: generating a key per test would
// only cost time.
struct Certificate {
    // Members are initialised in the order they are declared, and the two paths below are built
    // from this one, so it must stay first.
    std::filesystem::path dir;
    std::filesystem::path cert;
    std::filesystem::path key;
    std::string pem;

    Certificate() : dir(make_temp_dir("tn-devservice-cert-")), cert(dir / "cert.pem"), key(dir / "key.pem") {
        const auto log = dir / "openssl.log";
        const pid_t pid = spawn({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                 "-nodes", "-keyout", key.string(), "-out", cert.string(), "-days", "7", "-subj",
                                 "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                                -1, -1, &log);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fatal("openssl could not make a certificate: " + read_file(log));
        pem = read_file(cert);
    }
    ~Certificate() {
        std::error_code ignored;
        // The form with an error code does not throw, which a destructor must not do.
        std::filesystem::remove_all(dir, ignored);
    }
};

const Certificate& certificate() {
    // Made on first use and shared from then on. If the constructor throws, the next call tries
    // again.
    static const Certificate shared;
    return shared;
}

// Control requests go to 127.0.0.1, which the certificate names too, so that no look-up of
// "localhost" can pick an address the service does not listen on.
void trust_service(httplib::SSLClient& client) {
    // A self-signed certificate is its own authority, so trusting this one file is enough for
    // verification to pass.
    client.set_ca_cert_path(certificate().cert.c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
}

// Reads the first lines the service prints, within a time limit.
std::vector<std::string> first_lines(int fd, std::size_t count, std::chrono::milliseconds limit) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Counts line ends over everything received so far, because one read may bring half a line or
    // two lines together.
    while (static_cast<std::size_t>(std::ranges::count(line, '\n')) < count) {
        const auto left = time_left(deadline);
        // Must be checked before poll, which takes a negative time as no limit at all.
        if (left.count() <= 0) break;
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero means that the writing end is closed, as when the service has exited.
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::string> lines;
    std::istringstream in(line);
    for (std::string one; lines.size() < count && std::getline(in, one);) lines.push_back(one);
    // Fills up with empty strings so callers can index without checking: asked for two lines and
    // given just "listening on 40123", it returns that line and "".
    lines.resize(count);
    return lines;
}

}  // namespace

DevService::DevService(bool plain_http) {
    const Certificate& cert = certificate();
    m_data = make_temp_dir("tn-devservice-data-");
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) fatal("cannot make a pipe");
    // Port 0 lets the system pick a free one, so several services can run side by side; the real
    // number is read from the output.
    std::vector<std::string> args{TN_DEVSERVICE_BINARY, "--port", "0", "--cert", cert.cert.string(), "--key",
                                  cert.key.string(), "--data", m_data.string()};
    if (plain_http) args.insert(args.end(), {"--http-port", "0"});
    m_pid = spawn(args, out[1], out[0], nullptr);
    // Without this the parent would hold the pipe open itself, and a service that died early would
    // be noticed only when the time limit ran out.
    close(out[1]);
    const auto lines = first_lines(out[0], plain_http ? 2 : 1, std::chrono::seconds(10));
    const std::string& line = lines[0];
    // Nothing more is read from it; the service prints nothing after its ports.
    close(out[0]);

    constexpr std::string_view prefix = "listening on ";
    if (!line.starts_with(prefix)) {
        // The destructor does not run for an object whose constructor throws, so the child and the
        // data folder have to be cleared away here.
        stop();
        fatal("tracknest-devservice did not start (it printed \"" + line + "\")");
    }
    // What follows the prefix is the number: "listening on 40123" gives 40123.
    m_port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
    if (plain_http) {
        constexpr std::string_view http_prefix = "http listening on ";
        if (!lines[1].starts_with(http_prefix)) {
            stop();
            fatal("tracknest-devservice did not open its http listener (it printed \"" + lines[1] + "\")");
        }
        m_http_port = static_cast<std::uint16_t>(std::stoi(lines[1].substr(http_prefix.size())));
    }

    // A printed port does not yet prove that requests are answered. Up to 50 tries are made with a
    // new client and a pause of 100 ms after each failure, about five seconds of pauses in all.
    for (int attempt = 0; attempt < 50; ++attempt) {
        httplib::SSLClient client("127.0.0.1", m_port);
        trust_service(client);
        if (auto answer = client.Get("/__control/log"); answer && answer->status == 200) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    stop();
    fatal("tracknest-devservice does not answer on port " + std::to_string(m_port));
}

DevService::~DevService() { stop(); }

// Can be called again without effect, since the id is reset to -1 and the folder path cleared. The
// process is ended first, so it is not still writing while its folder is deleted.
void DevService::stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // WNOHANG makes waitpid return 0 while the child runs; once it has ended, the same call
        // reaps it and ends the loop.
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "tracknest-devservice did not stop on SIGTERM";
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_pid = -1;
    }
    if (!m_data.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_data, ignored);
        m_data.clear();
    }
}

std::uint16_t DevService::port() const { return m_port; }
pid_t DevService::pid() const { return m_pid; }

std::uint16_t DevService::http_port() const { return m_http_port; }

std::string DevService::origin() const { return "https://localhost:" + std::to_string(m_port); }

const std::string& DevService::cert_pem() const { return certificate().pem; }

// No answer, or one that is not JSON, throws. A status outside 200 to 299 is recorded as a
// failure, but the body is still returned and the test goes on.
nlohmann::json DevService::control(std::string_view what, const nlohmann::json& body) {
    httplib::SSLClient client("127.0.0.1", m_port);
    trust_service(client);
    const std::string path = "/__control/" + std::string(what);
    auto answer = client.Post(path, body.dump(), "application/json");
    if (!answer) fatal("POST " + path + ": " + httplib::to_string(answer.error()));
    // The last argument turns parse exceptions off, so a bad body comes back as a discarded value
    // and the error can quote it.
    auto value = nlohmann::json::parse(answer->body, nullptr, false);
    if (value.is_discarded()) fatal("POST " + path + " answered " + answer->body);
    if (answer->status < 200 || answer->status > 299)
        ADD_FAILURE() << "POST " << path << " " << body.dump() << " answered " << answer->status << ' ' << answer->body;
    return value;
}

nlohmann::json DevService::get_control(const std::string& what) {
    httplib::SSLClient client("127.0.0.1", m_port);
    trust_service(client);
    const std::string path = "/__control/" + what;
    auto answer = client.Get(path.c_str());
    if (!answer) fatal("GET " + path + ": " + httplib::to_string(answer.error()));
    auto value = nlohmann::json::parse(answer->body, nullptr, false);
    if (value.is_discarded()) fatal("GET " + path + " answered " + answer->body);
    return value;
}

nlohmann::json DevService::log() { return get_control("log"); }
nlohmann::json DevService::served() { return get_control("served"); }

// Fetches the log anew on each call and compares the end of the path, so "/token" counts both
// "/token" and "/api/token".
std::size_t DevService::requests_to(std::string_view path_end) {
    std::size_t count = 0;
    for (const auto& entry : log()) count += entry.at("path").get<std::string>().ends_with(path_end);
    return count;
}

std::string DevService::issue_token(std::string_view account) {
    auto answer = control("token", {{"account", account}});
    // Throws instead of returning an empty token, which would make a later request fail far from
    // the cause.
    if (!answer.contains("token") || !answer["token"].is_string()) fatal("no token for " + std::string(account));
    return answer["token"].get<std::string>();
}
