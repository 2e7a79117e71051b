// Killing the queue's process at any moment loses no job, leaves no broken file under a name,
// and a restart finishes every file whole without strays.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "integration/devservice.h"
#include "integration/download_fixture.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

// Downloads twenty files through a separate runner process that is killed eleven times at random
// moments, then lets a last run finish. The runner starts once in "add" mode and afterwards in
// "resume" mode, with the same folder and queue file, so each run has only what the killed one
// left on disk. After each kill the folder may hold whole files and partial ones under their own
// names, and from the second kill on the job list must still name all twenty. The last run must
// exit with 0 and leave exactly the expected files.
TEST(QueueCrash, EveryJobSurvivesKillsAndFinishesWhole) {
    DevService service;
    constexpr int files = 20;
    constexpr std::uint64_t size = 120'000;
    auto id_of = [](int i) { return std::to_string(930000 + i); };
    auto set_up_host = [&] {
        for (int i = 0; i < files; ++i) {
            service.control("file", {{"file_id", id_of(i)}, {"name", "x"}, {"extension", "mp3"}, {"size_bytes", size}});
            service.control("scenario", {{"path", "files/" + id_of(i)}, {"rate", 1'000'000}});
        }
    };
    set_up_host();
    // The process id keeps test processes running side by side apart, and the removal below clears
    // what an earlier one with the same id left.
    const auto root = std::filesystem::temp_directory_path() / ("tn-queue-crash-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    const auto folder = root / "folder";
    std::filesystem::create_directories(folder);
    const auto cert = root / "cert.pem";
    // The temporary stream closes at the end of this statement, so the certificate is complete
    // before a runner reads it.
    std::ofstream(cert) << service.cert_pem();
    const auto queue_file = root / "state" / "download-queue.json";
    const auto listed = root / "state" / "download-queue.json.listed";
    std::map<std::string, std::string> expected;
    for (int i = 0; i < files; ++i) expected["F" + std::to_string(i) + ".mp3"] = served_bytes(id_of(i), size);
    const std::string token = service.issue_token("ana");
    auto args = [&](const std::string& mode) {
        return std::vector<std::string>{TN_QUEUE_RUNNER, service.origin(), cert.string(), token,
                                        folder.string(), queue_file.string(), mode};
    };

    // Only whole files carry a real name, whatever the moment of the kill.
    auto check_folder = [&](const std::string& when) {
        for (const auto& [name, bytes] : folder_files(folder)) {
            // A kill may leave partial files, so they are passed over here. The final comparison
            // allows none.
            if (name.starts_with(".tracknest-q") && name.ends_with(".part")) continue;
            ASSERT_TRUE(expected.contains(name)) << when << ": unexpected " << name;
            EXPECT_TRUE(bytes == expected.at(name)) << when << ": " << name << " holds " << bytes.size() << " bytes";
        }
    };

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment_ms(0, 600);
    auto first = args("add");
    // Each job is an id and a file name, such as "930000:F0.mp3" for the first.
    for (int i = 0; i < files; ++i) first.push_back(id_of(i) + ":F" + std::to_string(i) + ".mp3");
    pid_t pid = spawn_quiet(first);
    ASSERT_GT(pid, 0);
    // Waits 100 to 700 ms, as the first run has no listing to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + moment_ms(random)));
    kill(pid, SIGKILL);
    // Once the process is reaped it can write nothing more, so the folder stands still while it is
    // checked.
    waitpid(pid, nullptr, 0);
    check_folder("after the first kill");

    for (int round = 1; round <= 10; ++round) {
        const std::string when = "round " + std::to_string(round);
        // Removed before the start, so a list found later was written by this round's runner.
        std::filesystem::remove(listed);
        pid = spawn_quiet(args("resume"));
        ASSERT_GT(pid, 0);
        tn::test::eventually([&] { return std::filesystem::exists(listed); }, 10s, 5ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(std::filesystem::exists(listed)) << when;
        std::ifstream in(listed);
        // A list cut short by the kill would make the parse throw and fail the test.
        const auto jobs = nlohmann::json::parse(in);
        ASSERT_EQ(jobs.size(), std::size_t(files)) << when << ": every job is listed";
        for (const auto& job : jobs)
            EXPECT_TRUE(job["state"] == "paused" || job["state"] == "done") << when << ": none resumes unasked: " << job;
        check_folder(when);
    }

    pid = spawn_quiet(args("resume"));
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "every job saved";
    // Compares names and contents together, so a missing, extra or damaged file fails.
    EXPECT_EQ(folder_files(folder), expected) << "every file whole, no partial file, no second copy";
    std::filesystem::remove_all(root);
}

}  // namespace
