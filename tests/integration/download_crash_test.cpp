// Killing the program at any moment of two downloads never leaves a broken file under a name.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include "integration/devservice.h"
#include "integration/download_fixture.h"


namespace {

using namespace std::chrono_literals;

// Each of the twenty rounds starts a separate process with two paced downloads, kills it after a
// random wait and inspects the folder. SIGKILL cannot be caught, so no cleanup runs and the folder
// shows what was on disk at that moment.
TEST(DownloadCrash, EveryNamedFileIsWholeOrAbsentAfterAKillAtAnyMoment) {
    DevService service;
    constexpr std::uint64_t size = 600'000;
    for (const std::string id : {"801", "802"})
        service.control("file", {{"file_id", id}, {"name", id + ".mp3"}, {"extension", "mp3"}, {"size_bytes", size}});
    const auto root = std::filesystem::temp_directory_path() / ("tn-crash-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    const auto cert = root / "cert.pem";
    std::ofstream(cert) << service.cert_pem();
    // Both names are taken before each round, so a finished download has to appear as 1_A.mp3 or
    // 1_B.mp3 while these texts stay as they are.
    const std::map<std::string, std::string> before{{"A.mp3", "the member's A"}, {"B.mp3", "the member's B"}};
    const std::map<std::string, std::string> served{{"A.mp3", served_bytes("801", size)},
                                                    {"B.mp3", served_bytes("802", size)}};

    std::mt19937 random(std::random_device{}());
    // The transfers take about half a second; the kills spread over them and the saves after.
    std::uniform_int_distribution<int> moment_ms(0, 700);
    // Only reported at the end, not asserted: with random waits a round may well be killed before
    // anything is saved.
    int saved = 0;
    for (int round = 0; round < 20; ++round) {
        // At these rates 600,000 bytes take 0.5 s and 0.4 s, so the two saves fall at different
        // moments and a kill can land between them.
        service.control("scenario", {{"path", "files/801"}, {"rate", 1'200'000}});
        service.control("scenario", {{"path", "files/802"}, {"rate", 1'500'000}});
        const auto folder = root / std::to_string(round);
        std::filesystem::create_directory(folder);
        for (const auto& [name, text] : before) std::ofstream(folder / name) << text;

        const std::string token = service.issue_token("ana");
        std::vector<std::string> args{TN_DOWNLOAD_RUNNER, service.origin(), cert.string(), token, folder.string(),
                                      "801:A.mp3", "802:B.mp3"};
        const pid_t pid = spawn_quiet(args);
        ASSERT_GT(pid, 0);
        const int wait = moment_ms(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        kill(pid, SIGKILL);
        int status = 0;
        // The folder is read only once the process is gone, so nothing can still be writing to it.
        waitpid(pid, &status, 0);

        for (const auto& [name, bytes] : folder_files(folder)) {
            // A kill in mid-transfer may leave a part file, which is allowed because it does not
            // bear a download's name.
            if (is_part_name(name)) continue;
            if (before.contains(name)) {
                EXPECT_EQ(bytes, before.at(name)) << "round " << round << " after " << wait << " ms: " << name;
            } else if (name == "1_A.mp3" || name == "1_B.mp3") {
                // Dropping the two characters "1_" gives the key: "1_A.mp3" becomes "A.mp3".
                // Comparing inside EXPECT_TRUE keeps 600,000 bytes out of a failure message.
                EXPECT_TRUE(bytes == served.at(name.substr(2))) << "round " << round << " after " << wait << " ms: "
                                                               << name << " holds " << bytes.size() << " bytes";
                ++saved;
            } else {
                ADD_FAILURE() << "round " << round << ": unexpected " << name;
            }
        }
        service.control("reset");
        for (const std::string id : {"801", "802"})
            service.control("file", {{"file_id", id}, {"name", id}, {"extension", "mp3"}, {"size_bytes", size}});
    }
    std::filesystem::remove_all(root);
    std::printf("%d files saved whole before their kill\n", saved);
}

}  // namespace
