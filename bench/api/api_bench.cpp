// 200 sequential calls of the app's session command against one curl process fetching the same
// requests over one reused connection, both against the same devservice, side by side.
//
//   tn-bench-api [--quick] [--calls N] [--rounds R] [--verbose]
//
// Prints "api  <n> calls  ours <ms> ms  curl <ms> ms  ratio <r>" (medians over the rounds); the
// budget is a ratio of at most 1.2.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common.h"
#include "account/session.h"
#include "integration/devservice.h"
#include "integration/service_data.h"
#include "service/http_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same requests as the session command sends: POST, JSON body, bearer token, no user agent.
// "next" clears every option, so each request repeats them all.
void write_curl_config(const fs::path& file, const std::string& url, const std::string& token,
                       const fs::path& cacert, int calls) {
    std::ofstream out(file);
    for (int i = 0; i < calls; ++i) {
        if (i > 0) out << "next\n";
        out << "url = \"" << url << "\"\n"
            << "cacert = \"" << cacert.string() << "\"\n"
            << "header = \"Content-Type: application/json\"\n"
            << "header = \"Authorization: Bearer " << token << "\"\n"
            << "user-agent = \"\"\n"
            << "data = \"{}\"\n"
            << "output = \"/dev/null\"\n"
            << "fail\n";
    }
}

// Wall time of one curl process, or a negative value when it failed.
double run_curl(const fs::path& config) {
    std::vector<std::string> args{"curl", "--silent", "--show-error", "--config", config.string()};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double took = ms_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// Wall time of the calls through clients built for the round, as the app builds them at start,
// or a negative value when a call failed.
double run_ours(DevService& service, const std::string& token, int calls) {
    auto start = Clock::now();
    auto data = service_data(service.origin(), service.cert_pem(), {.token = token});
    if (!data) {
        std::cerr << "the clients could not be made\n";  // service_data told why
        return -1;
    }
    for (int i = 0; i < calls; ++i) {
        auto answer = session(*data);
        if (!answer || answer->value("access_allowed", false) != true) {
            std::cerr << "session call " << i << " failed: "
                      << (answer ? answer->dump() : answer.error().message) << "\n";
            return -1;
        }
    }
    double took = ms_since(start);
    if (data->api_client->connections_opened() != 1)
        std::cerr << "warning: " << data->api_client->connections_opened() << " connections opened\n";
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options =
        bench::parse_options(argc, argv, {"tn-bench-api", "--calls", "N", 5}, {.amount = 200, .rounds = 5});
    const int calls = static_cast<int>(options.amount);
    const char* system_bundle = "/etc/ssl/certs/ca-certificates.crt";
    if (auto ready = http_global_init(); !ready) {
        std::cerr << ready.error() << "\n";
        return 1;
    }
    try {
        DevService service;

        char pattern[] = "/tmp/tn-bench-api-XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        const fs::path dir = pattern;
        // Our client trusts the system store and the devservice's certificate. curl can only
        // replace its store, so its main run gets the system bundle with that certificate
        // appended: the same trust, loaded the same way. A second run trusting the certificate
        // alone shows what loading the system store costs.
        {
            std::ofstream bundle(dir / "same-trust.pem");
            bundle << std::ifstream(system_bundle).rdbuf() << "\n" << service.cert_pem();
            std::ofstream(dir / "dev-only.pem") << service.cert_pem();
        }
        const std::string url = service_base_url(service.origin()) + "session";

        std::vector<double> ours, curl, curl_dev_only;
        for (int round = 0; round < options.rounds; ++round) {
            // A fresh server state each round keeps its request log from growing across rounds.
            service.control("reset");
            const std::string token = service.issue_token("ana");
            write_curl_config(dir / "same.config", url, token, dir / "same-trust.pem", calls);
            write_curl_config(dir / "dev.config", url, token, dir / "dev-only.pem", calls);
            // Alternate which side goes first, so neither always meets a warmer server.
            double a = 0, b = 0, c = 0;
            if (round % 2 == 0) {
                a = run_ours(service, token, calls);
                b = run_curl(dir / "same.config");
                c = run_curl(dir / "dev.config");
            } else {
                c = run_curl(dir / "dev.config");
                b = run_curl(dir / "same.config");
                a = run_ours(service, token, calls);
            }
            if (a < 0 || b < 0 || c < 0) {
                std::cerr << (a < 0 ? "our calls failed\n" : "curl failed\n");
                fs::remove_all(dir);
                return 1;
            }
            if (options.verbose)
                std::cerr << "round " << round + 1 << ": ours " << a << " ms, curl " << b
                          << " ms, curl with the certificate alone " << c << " ms\n";
            ours.push_back(a);
            curl.push_back(b);
            curl_dev_only.push_back(c);
        }
        fs::remove_all(dir);

        double a = bench::median(ours), b = bench::median(curl), c = bench::median(curl_dev_only);
        std::printf("api  %d calls  ours %.1f ms  curl %.1f ms  ratio %.2f (budget 1.2)\n"
                    "     curl trusting the devservice certificate alone %.1f ms  ratio %.2f\n",
                    calls, a, b, a / b, c, a / c);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
