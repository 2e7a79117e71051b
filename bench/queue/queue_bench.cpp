// Many files through the download queue against `curl --parallel --parallel-max 2` over the same
// links, and two large files through `download` at once against two curl processes, side by
// side; curl's files are then synced, as ours are.
//
//   tn-bench-queue [--quick] [--size BYTES] [--rounds R] [--verbose]
//
// Prints "queue batch <N>x<MiB> MiB  ours <ms> ms  curl <ms> ms  wall ratio <r>" and
// "two at once <MiB> MiB  ours <ms> ms  curl <ms> ms  wall ratio <r>  cpu ratio <r>" (medians);
// budgets 1.10, and 1.05 and 1.10. --size sets the large files; --quick makes everything small.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "common.h"
#include "downloads/download.h"
#include "downloads/queue.h"
#include "integration/devservice.h"
#include "integration/download_fixture.h"
#include "integration/service_data.h"
#include "library/file_url.h"
#include "service/http_client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using bench::cpu_of;
double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// wall_ms stays negative unless a run succeeds; main rejects the round when it finds one.
struct Run {
    double wall_ms = -1;
    double cpu_ms = 0;
};


// Waits for every program, adding their CPU time; false when one failed.
bool wait_all(const std::vector<pid_t>& pids, Run& run) {
    bool ok = true;
    for (pid_t pid : pids) {
        // A program that did not start has no process to reap, and wait4 with -1 would take any
        // child instead. The loop goes on so that the others are still reaped.
        if (pid < 0) {
            ok = false;
            continue;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.cpu_ms += cpu_of(usage) * 1000;
        // The wait comes before this test, so an earlier failure does not leave later children
        // unreaped or their CPU time uncounted.
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// The options common to both ways of running curl. --fail turns an HTTP error into a nonzero exit
// status, which wait_all reports as failure.
std::vector<std::string> curl_base(const fs::path& trust) {
    return {"curl", "--silent", "--show-error", "--fail", "--cacert", trust.string()};
}

// Fetches the links and syncs the files under one clock. With `parallel` a single curl process
// gets all the links and runs at most two transfers at once; without it each link gets its own
// process, and their CPU times are added.
Run curl_files(const std::vector<std::pair<std::string, fs::path>>& links, const fs::path& trust, bool parallel) {
    Run run;
    const auto start = Clock::now();
    std::vector<pid_t> pids;
    if (parallel) {
        auto args = curl_base(trust);
        args.insert(args.end(), {"--parallel", "--parallel-max", "2"});
        // curl matches outputs to URLs in order, so each link brings its own -o.
        for (const auto& [url, file] : links) args.insert(args.end(), {"-o", file.string(), url});
        // curl's parallel mode draws its meter even when silent: what it says goes nowhere, its
        // exit status tells whether it failed.
        pids.push_back(spawn_quiet(args, STDERR_FILENO));
    } else {
        // Every process is started before the first wait, so the transfers overlap.
        for (const auto& [url, file] : links) {
            auto args = curl_base(trust);
            args.insert(args.end(), {"-o", file.string(), url});
            pids.push_back(spawn_quiet(args, STDERR_FILENO));
        }
    }
    if (!wait_all(pids, run)) return {};
    // One sync process takes all the files, and its wall and CPU time count towards curl's side.
    std::vector<std::string> sync{"sync"};
    for (const auto& [url, file] : links) sync.push_back(file.string());
    if (!wait_all({spawn_quiet(sync, STDERR_FILENO)}, run)) return {};
    run.wall_ms = ms_since(start);
    return run;
}

// Measures a callable that returns whether it succeeded. RUSAGE_SELF covers all threads of the
// process, so the CPU time includes threads the body starts as well as the calling one.
template <typename Body>
Run ours(Body body) {
    Run run;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    const bool ok = body();
    run.wall_ms = ms_since(start);
    getrusage(RUSAGE_SELF, &after);
    run.cpu_ms = (cpu_of(after) - cpu_of(before)) * 1000;
    // A failed body has a real duration too; it is replaced by the mark main looks for.
    if (!ok) run.wall_ms = -1;
    return run;
}

// Adds the whole batch to a new queue and polls until every job is done. The queue is destroyed on
// return, before `ours` reads the clock, so its shutdown is part of the measured time.
bool queue_batch(Data& data, platform::Events& events, int files) {
    Queue queue(data, events, data.queue_file);
    queue.start();
    auto list = nlohmann::json::array();
    // The ids match those main registers with the service, and the B in the names is what
    // saved_bytes counts by: i = 3 gives id "7003" and name "B3.mp3".
    for (int i = 0; i < files; ++i) list.push_back({{"id", std::to_string(7000 + i)}, {"name", "B" + std::to_string(i) + ".mp3"}});
    if (!queue.add(list)) return false;
    for (;;) {
        bool done = true;
        // A copy, so the loop below does not refer into the temporary that list() may return.
        const auto jobs = queue.list()["jobs"];
        for (const auto& job : jobs) {
            // A failed job would never become "done", so without this exit the polling would not
            // end.
            if (job["state"] == "failed") {
                std::cerr << "queue job failed: " << job["error"] << "\n";
                return false;
            }
            done = done && job["state"] == "done";
        }
        if (done) return true;
        // The end of the batch can be noticed about 5 ms late, which is small against the time of
        // the batch; polling without a pause would burn CPU beside the downloads.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs one download on a second thread and the other on this one. std::launch::async forces the
// thread: the default policy may defer the call until get(), and the two would then run one after
// the other.
bool two_at_once(Data& data, platform::Events& events) {
    auto first = std::async(std::launch::async, [&] { return download(data, events, {"901", "Big1.mp4", "a"}); });
    auto second = download(data, events, {"902", "Big2.mp4", "b"});
    // Waits for the first download even when the second has failed, so both have ended before the
    // results are read and the folder is emptied.
    auto one = first.get();
    // If both failed, only the first one's error is printed.
    if (!one || !second) std::cerr << "download failed: " << (one ? second.error() : one.error()).message << "\n";
    return one && second;
}

// The bytes of the folder's files whose names start with `prefix`: a run that saved less did not count.
std::uint64_t saved_bytes(const fs::path& folder, std::string_view prefix) {
    std::uint64_t total = 0;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(prefix)) total += entry.file_size();
    return total;
}

// Removes the entries but keeps the folder, which data and curl's output paths go on using.
void empty(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
}

}  // namespace

int main(int argc, char** argv) {
    const bench::Options options = bench::parse_options(
        argc, argv, {"tn-bench-queue", "--size", "BYTES", 4ull << 20}, {.amount = 1ull << 30, .rounds = 3});
    // Judged by the size and not by the flag: --quick sets 4 MiB, and any --size below 64 MiB
    // shrinks the batch in the same way.
    const bool quick = options.amount < (64ull << 20);
    const int batch_files = quick ? 10 : 50;
    // The batch comes to 10 x 1 MiB = 10 MiB when quick and to 50 x 8 MiB = 400 MiB otherwise.
    const std::uint64_t batch_size = quick ? (1ull << 20) : (8ull << 20);
    if (auto ready = http_global_init(); !ready) {
        std::cerr << ready.error() << "\n";
        return 1;
    }
    try {
        DevService service;
        char pattern[] = "/var/tmp/tn-bench-queue-XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        const fs::path dir = pattern;
        const fs::path trust = dir / "trust.pem";
        {
            // Holds the system's certificates and the devservice's own. The block closes the
            // stream so that the curl processes find the whole file.
            std::ofstream bundle(trust);
            bundle << std::ifstream("/etc/ssl/certs/ca-certificates.crt").rdbuf() << "\n" << service.cert_pem();
        }
        const fs::path folder = dir / "folder";
        fs::create_directory(folder);
        // Registers ids from 7000 up, one for each job queue_batch adds and each link curl gets.
        for (int i = 0; i < batch_files; ++i)
            service.control("file", {{"file_id", std::to_string(7000 + i)}, {"name", "B.mp3"}, {"extension", "mp3"},
                                     {"size_bytes", batch_size}});
        for (const std::string id : {"901", "902"})
            service.control("file", {{"file_id", id}, {"name", "Big.mp4"}, {"extension", "mp4"}, {"size_bytes", options.amount}});

        // The queue file lies outside the download folder, so emptying the folder and adding up
        // its bytes leave it alone.
        auto data = service_data(service.origin(), service.cert_pem(),
                                 {.queue_file = dir / "state" / "download-queue.json",
                                  .folder = folder,
                                  .token = service.issue_token("ana")});
        if (!data) return 1;
        RecordingEvents events;

        std::vector<double> batch_ours, batch_curl, two_ours, two_curl, two_ours_cpu, two_curl_cpu;
        for (int round = 0; round < options.rounds; ++round) {
            // curl's links are asked for anew each round, before either side's clock starts.
            std::vector<std::pair<std::string, fs::path>> batch_links, big_links;
            for (int i = 0; i < batch_files; ++i) {
                auto link = file_url(*data, std::to_string(7000 + i));
                if (!link) return 1;
                // The "curl" prefix keeps these files apart from ours in the same folder, so
                // saved_bytes can count each side by itself.
                batch_links.emplace_back(link->href(), folder / ("curl" + std::to_string(i)));
            }
            for (const std::string id : {"901", "902"}) {
                auto link = file_url(*data, id);
                if (!link) return 1;
                big_links.emplace_back(link->href(), folder / ("curl" + id));
            }
            Run bq, bc, tq, tc;
            // Even rounds start with our side and odd rounds with curl, in both comparisons, so
            // that neither gains from always running second.
            const bool ours_first = round % 2 == 0;
            if (ours_first) bq = ours([&] { return queue_batch(*data, events, batch_files); });
            bc = curl_files(batch_links, trust, true);
            if (!ours_first) bq = ours([&] { return queue_batch(*data, events, batch_files); });
            const std::uint64_t batch_total = batch_size * static_cast<std::uint64_t>(batch_files);
            // Compares the bytes on disk with the batch, 419430400 for 50 files of 8 MiB, since a
            // run that wrote less would look faster. It must come before the large downloads:
            // "Big1.mp4" also starts with B and would be counted.
            if (saved_bytes(folder, "B") != batch_total || saved_bytes(folder, "curl") != batch_total) {
                std::cerr << "the batch saved " << saved_bytes(folder, "B") << " bytes, curl " << saved_bytes(folder, "curl")
                          << ", of " << batch_total << "\n";
                return 1;
            }
            empty(folder);
            // The queue of this round is already destroyed; removing its file lets the next
            // round's queue start without these jobs.
            fs::remove(data->queue_file);
            if (ours_first) tq = ours([&] { return two_at_once(*data, events); });
            // Two separate curl processes, to match our two simultaneous downloads; the batch
            // above used one process for everything.
            tc = curl_files(big_links, trust, false);
            if (!ours_first) tq = ours([&] { return two_at_once(*data, events); });
            empty(folder);
            // One failed run discards the whole round, so the lists below stay equally long and
            // hold no negative times.
            if (bq.wall_ms < 0 || bc.wall_ms < 0 || tq.wall_ms < 0 || tc.wall_ms < 0) {
                std::cerr << "a run failed\n";
                fs::remove_all(dir);
                return 1;
            }
            if (options.verbose)
                std::cerr << "round " << round + 1 << ": batch ours " << bq.wall_ms << " ms, curl " << bc.wall_ms
                          << " ms; two at once ours " << tq.wall_ms << " ms (cpu " << tq.cpu_ms << "), curl "
                          << tc.wall_ms << " ms (cpu " << tc.cpu_ms << ")\n";
            batch_ours.push_back(bq.wall_ms);
            batch_curl.push_back(bc.wall_ms);
            two_ours.push_back(tq.wall_ms);
            two_curl.push_back(tc.wall_ms);
            two_ours_cpu.push_back(tq.cpu_ms);
            two_curl_cpu.push_back(tc.cpu_ms);
        }
        fs::remove_all(dir);
        // The ratio divides the medians of the two sides, so a single slow round has little effect
        // when there are several.
        std::printf("queue batch %dx%.0f MiB  ours %.0f ms  curl %.0f ms  wall ratio %.3f (budget 1.10)\n", batch_files,
                    static_cast<double>(batch_size) / (1 << 20), bench::median(batch_ours), bench::median(batch_curl),
                    bench::median(batch_ours) / bench::median(batch_curl));
        // The MiB printed is the size of one file; each side moves two of them. CPU is compared
        // here but not for the batch.
        std::printf("two at once %.0f MiB  ours %.0f ms  curl %.0f ms  wall ratio %.3f (budget 1.05)  "
                    "cpu ratio %.3f (budget 1.10)\n",
                    static_cast<double>(options.amount) / (1 << 20), bench::median(two_ours), bench::median(two_curl),
                    bench::median(two_ours) / bench::median(two_curl),
                    bench::median(two_ours_cpu) / bench::median(two_curl_cpu));
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
