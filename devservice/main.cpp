// tracknest-devservice: a local HTTPS stand-in for the Tracknest service, its site and file host.
//
//   tracknest-devservice --port N --cert F --key F [--data DIR] [--media DIR] [--http-port M]
//
// Listens on 127.0.0.1 only. Port 0 picks a free port; the first line on stdout is
// "listening on <port>" (then "http listening on <port>" with --http-port), so a test can
// learn them. SIGTERM or SIGINT stop it.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <sys/socket.h>

#include <httplib.h>

#include "server.h"
#include "state.h"

namespace {

struct Options {
    int port = -1;
    std::string cert;
    std::string key;
    std::filesystem::path data;
    std::filesystem::path media;
    std::optional<int> http_port;
};

[[noreturn]] void usage(std::string_view problem) {
    std::cerr << "tracknest-devservice: " << problem << "\n"
              << "usage: tracknest-devservice --port N --cert FILE --key FILE [--data DIR] [--media DIR] [--http-port M]\n";
    std::exit(2);
}

int port_number(std::string_view text) {
    int value = 0;
    if (text.empty() || text.size() > 5) usage("bad port");
    for (char c : text) {
        if (c < '0' || c > '9') usage("bad port");
        value = value * 10 + (c - '0');
    }
    if (value > 65535) usage("bad port");
    return value;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (i + 1 >= argc) usage(std::string(flag) + " needs a value");
        const std::string_view value = argv[++i];
        if (flag == "--port") options.port = port_number(value);
        else if (flag == "--http-port") options.http_port = port_number(value);
        else if (flag == "--cert") options.cert = value;
        else if (flag == "--key") options.key = value;
        else if (flag == "--data") options.data = value;
        else if (flag == "--media") options.media = value;
        else usage("unknown option " + std::string(flag));
    }
    if (options.port < 0 || options.cert.empty() || options.key.empty()) usage("--port, --cert and --key are required");
    return options;
}

void configure(httplib::Server& server) {
    // Stalled answers and the webview's parallel connections each hold a worker thread.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // A client reuses one connection for as many requests as it likes, as the real service allows.
    server.set_keep_alive_max_count(100000);
    // Small answers on a reused connection would otherwise wait for a delayed acknowledgement.
    server.set_tcp_nodelay(true);
}

// The library listens with a backlog of 5: a burst of parallel connections beyond that, as a
// client's parallel calls make, has its handshake dropped and retried a second later. Listening
// again on the bound socket widens the backlog.
int bind(httplib::Server& server, int port) {
    int listening = -1;
    server.set_socket_options([&listening](int sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    server.set_socket_options(httplib::default_socket_options);
    if (bound <= 0 || listening < 0 || ::listen(listening, SOMAXCONN) != 0) return -1;
    return bound;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked here, before any thread starts, so that only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    State state;
    state.data_dir = options.data;
    state.media_dir = options.media;
    if (!state.data_dir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(state.data_dir, error);
        if (error) usage("cannot create " + state.data_dir.string() + ": " + error.message());
    }
    reset(state);

    httplib::SSLServer https(options.cert.c_str(), options.key.c_str());
    if (!https.is_valid()) usage("cannot load the certificate or key");
    configure(https);
    add_routes(https, state, "https");
    const int port = bind(https, options.port);
    if (port <= 0) usage("cannot listen on port " + std::to_string(options.port));
    std::cout << "listening on " << port << std::endl;

    std::unique_ptr<httplib::Server> http;
    if (options.http_port) {
        http = std::make_unique<httplib::Server>();
        configure(*http);
        add_routes(*http, state, "http");
        const int http_port = bind(*http, *options.http_port);
        if (http_port <= 0) usage("cannot listen on port " + std::to_string(*options.http_port));
        std::cout << "http listening on " << http_port << std::endl;
    }

    std::jthread https_thread([&] { https.listen_after_bind(); });
    std::jthread http_thread;
    if (http) http_thread = std::jthread([&] { http->listen_after_bind(); });

    int received = 0;
    sigwait(&stop_signals, &received);

    {
        std::scoped_lock lock(state.mutex);
        state.stopping = true;
    }
    state.wake.notify_all();
    https.stop();
    if (http) http->stop();
    return 0;
}
