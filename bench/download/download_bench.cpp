// One large file over loopback TLS from the devservice through `download`, against `curl -o` of
// the same link into a new file in the same folder followed by `sync` of that file, side by side.
//
//   tn-bench-download [--quick] [--size BYTES] [--rounds R] [--verbose]
//
// Prints "download <MiB> MiB  ours <ms> ms  curl+sync <ms> ms  wall ratio <r>  cpu ratio <r>
// rss growth <MiB> MiB" (medians over the rounds, the largest growth); budgets 1.05, 1.10, 16.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common.h"
#include "downloads/download.h"
#include "integration/devservice.h"
#include "integration/download_fixture.h"
#include "integration/service_data.h"
#include "library/file_url.h"
#include "service/http_client.h"

// POSIX leaves this declaration to the program; posix_spawnp needs it to hand our environment,
// PATH included, to the children.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using bench::cpu_of;

// A negative wall_ms marks a failed run: the failure paths return a default Run, and main tests
// for it before using any figure.
struct Run {
    double wall_ms = -1;
    double cpu_ms = 0;
    double rss_growth = 0;  // bytes
};

// A program's wall and CPU time; false when it failed.
bool run_program(std::vector<std::string> args, Run& run) {
    // The pointers borrow the strings in args, which is taken by value so that they are writable
    // and live until the child has been spawned. The null entry ends the list, as exec expects.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Returns an error number rather than -1, so anything but 0 means that no child exists to wait
    // for.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    rusage usage{};
    // wait4 gives the usage of this one child, where RUSAGE_CHILDREN would add up every child
    // reaped so far.
    wait4(pid, &status, 0, &usage);
    // Added rather than assigned, so curl and the sync after it sum into one Run.
    run.cpu_ms += cpu_of(usage) * 1000;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One clock runs over both programs, their start-up included, so the time ends when the file has
// been synced and not merely handed to the page cache.
Run run_curl(const std::string& url, const fs::path& bundle, const fs::path& file) {
    Run run;
    const auto start = Clock::now();
    // With --fail an HTTP error gives a nonzero exit status, so an error page is not timed as a
    // download.
    if (!run_program({"curl", "--silent", "--show-error", "--fail", "--cacert", bundle.string(), "-o", file.string(), url},
                     run) ||
        !run_program({"sync", file.string()}, run))
        return {};
    run.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return run;
}

// Reads one size from the process status, given there in kB, and returns bytes: stoull skips the
// blanks after the field name and stops at the unit, so "VmRSS:  5120 kB" gives 5120 * 1024 =
// 5242880. A missing field gives 0.
std::uint64_t status_bytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
    return 0;
}

Run run_ours(Data& data, RecordingEvents& events) {
    Run run;
    // Writing 5 resets the kernel's peak (VmHWM) to the present size. The temporary stream closes
    // at the end of the statement, so the write has gone out before VmRSS is read.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
    const auto rss_before = status_bytes("VmRSS:");
    rusage before{}, after{};
    // RUSAGE_SELF counts all threads of the process, so work that download hands to other threads
    // is included.
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    auto saved = download(data, events, {"900", "Big.mp4", "bench"});
    const auto end = Clock::now();
    getrusage(RUSAGE_SELF, &after);
    if (!saved) {
        std::cerr << "download failed: " << saved.error().message << "\n";
        return {};
    }
    run.wall_ms = std::chrono::duration<double, std::milli>(end - start).count();
    run.cpu_ms = (cpu_of(after) - cpu_of(before)) * 1000;
    // The peak during the download less the size before it: 40 MiB at the start and a peak of 52
    // MiB give a growth of 12 MiB.
    run.rss_growth = static_cast<double>(status_bytes("VmHWM:") - rss_before);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::parse_options(
        argc, argv, {"tn-bench-download", "--size", "BYTES", 4ull << 20}, {.amount = 1ull << 30, .rounds = 3});
    if (auto ready = http_global_init(); !ready) {
        std::cerr << ready.error() << "\n";
        return 1;
    }
    try {
        DevService service;
        char pattern[] = "/var/tmp/tn-bench-download-XXXXXX";
        // mkdtemp writes the chosen name over the X's, so pattern has to be a writable array.
        if (!mkdtemp(pattern)) return 1;
        const fs::path dir = pattern;
        // The same trust on both sides: the system store and the devservice's certificate.
        {
            // The block closes the stream, so the bundle is complete on disk before curl reads it.
            std::ofstream bundle(dir / "trust.pem");
            bundle << std::ifstream("/etc/ssl/certs/ca-certificates.crt").rdbuf() << "\n" << service.cert_pem();
        }
        const fs::path folder = dir / "folder";
        fs::create_directory(folder);
        // Registers the file under the id that run_ours downloads and file_url asks for below.
        service.control("file", {{"file_id", "900"}, {"name", "Big.mp4"}, {"extension", "mp4"}, {"size_bytes", options.amount}});

        auto data = service_data(service.origin(), service.cert_pem(), {.folder = folder, .token = service.issue_token("ana")});
        if (!data) return 1;
        RecordingEvents events;

        std::vector<double> ours_wall, curl_wall, ours_cpu, curl_cpu;
        double growth = 0;
        for (int round = 0; round < options.rounds; ++round) {
            // Our side asks the service for a link itself; curl gets one asked for just before.
            const auto link = file_url(*data, "900");
            if (!link) return 1;
            Run ours, curl;
            // Even rounds run ours first and odd rounds curl first, so neither side always gets
            // the colder or the warmer server and disk.
            auto run_both = [&](bool ours_first) {
                if (ours_first) ours = run_ours(*data, events);
                curl = run_curl(link->href(), dir / "trust.pem", folder / "curl.mp4");
                if (!ours_first) ours = run_ours(*data, events);
            };
            run_both(round % 2 == 0);
            // Checked before anything is stored, so the medians hold only rounds in which both
            // sides succeeded.
            if (ours.wall_ms < 0 || curl.wall_ms < 0) {
                std::cerr << (ours.wall_ms < 0 ? "our download failed\n" : "curl failed\n");
                fs::remove_all(dir);
                return 1;
            }
            if (options.verbose)
                std::cerr << "round " << round + 1 << ": ours " << ours.wall_ms << " ms (cpu " << ours.cpu_ms
                          << " ms), curl+sync " << curl.wall_ms << " ms (cpu " << curl.cpu_ms << " ms), growth "
                          << ours.rss_growth / (1 << 20) << " MiB\n";
            ours_wall.push_back(ours.wall_ms);
            curl_wall.push_back(curl.wall_ms);
            ours_cpu.push_back(ours.cpu_ms);
            curl_cpu.push_back(curl.cpu_ms);
            // The largest growth is kept instead of a median, so one round with a high peak is not
            // hidden by the others.
            growth = std::max(growth, ours.rss_growth);
            // Both sides must write new files in the next round too; the folder itself stays
            // because data points to it.
            for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
        }
        fs::remove_all(dir);
        // Each ratio divides the two medians; it is not the median of the ratios of single rounds.
        std::printf("download %.0f MiB  ours %.0f ms  curl+sync %.0f ms  wall ratio %.3f (budget 1.05)  "
                    "cpu ratio %.3f (budget 1.10)  rss growth %.1f MiB (budget 16)\n",
                    static_cast<double>(options.amount) / (1 << 20), bench::median(ours_wall),
                    bench::median(curl_wall), bench::median(ours_wall) / bench::median(curl_wall),
                    bench::median(ours_cpu) / bench::median(curl_cpu), growth / (1 << 20));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
