// An installation killed with SIGKILL at random moments leaves the bundle byte for byte either
// the old release or the new one, and it starts; the next start removes what the run left.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "integration/bundle_fixture.h"
#include "platform/programs.h"
#include "updates/sweep.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The driver runs as a process of its own, so SIGKILL ends the installation and not the test.
const std::string driver = std::string(TN_BINARY_DIR) + "/tests/integration/install_driver";

pid_t start_driver(const fs::path& bundle, const fs::path& package) {
    std::string b = bundle.string(), p = package.string();
    // posix_spawn wants char* entries closed by a null pointer. The local strings need to live
    // only until the call returns, since the child then has its own copy.
    char* argv[] = {const_cast<char*>(driver.c_str()), b.data(), p.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself and leaves errno alone, so 0 is the only
    // success.
    EXPECT_EQ(::posix_spawn(&pid, driver.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Back to the old release alone, whatever a killed run left behind.
void reset(const fs::path& root, const fs::path& bundle, const std::vector<TreeEntry>& old_tree) {
    // Removes the bundle along with any staging tree or backup beside it. The package stays
    // because it is written once and every run reads it.
    for (const auto& e : fs::directory_iterator(root))
        if (e.path().filename() != "package.tar.gz") fs::remove_all(e.path());
    write_tree(bundle, old_tree);
}

TEST(InstallCrash, KilledAtAnyMomentLeavesTheOldOrTheNewRelease) {
    ScratchFolder root;
    auto bundle = root.path() / "Tracknest";
    auto package = root.path() / "package.tar.gz";
    // Enough data that unpacking and syncing take a while, so the kills land all along the way.
    auto new_tree = release_tree("0.4.0", 4 << 20);
    std::ofstream(package, std::ios::binary) << make_package(new_tree);
    auto old_tree = release_tree("0.3.4");

    reset(root.path(), bundle, old_tree);
    auto old_release = snapshot(bundle);
    auto begun = Clock::now();
    int status = wait_for(start_driver(bundle, package));
    auto whole = Clock::now() - begun;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto new_release = snapshot(bundle);
    ASSERT_NE(new_release, old_release);

    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<long long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(whole).count());
    int saw_old = 0, saw_new = 0;
    for (int run = 0; run < 20; ++run) {
        reset(root.path(), bundle, old_tree);
        auto after = std::chrono::microseconds(moment(random));
        pid_t pid = start_driver(bundle, package);
        std::this_thread::sleep_for(after);
        ::kill(pid, SIGKILL);
        wait_for(pid);

        auto now = snapshot(bundle);
        bool is_old = now == old_release, is_new = now == new_release;
        EXPECT_TRUE(is_old || is_new) << "killed after " << after.count() << " us";
        saw_old += is_old;
        saw_new += is_new;
        EXPECT_EQ(platform::run_program({(bundle / "bin/tracknest-desktop").string()}), 0);
        sweep_stale_folders(bundle);  // as the next start does
        EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{"Tracknest", "package.tar.gz"}))
            << "killed after " << after.count() << " us";
    }
    std::printf("a whole installation took %lld ms; kills left the old release %d times, the new one %d times\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()), saw_old,
                saw_new);
}

}  // namespace
