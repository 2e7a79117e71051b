// Installing a package over a bundle on the real file system: success, every refusal, an
// exchange that fails halfway, the elevated path through the swap helper, and a full disk.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <deque>
#include <optional>

#include "integration/bundle_fixture.h"
#include "platform/programs.h"
#include "updates/install.h"
#include "updates/unpack.h"

namespace fs = std::filesystem;
using platform::MoveError;
using Kind = TreeEntry::Kind;

namespace {

// Every refused installation here ends in this same value, whatever the cause, so the tests
// compare status and text together.
const Failure install_failed{0, "No se pudo verificar o instalar la actualización."};
const fs::path helper = fs::path(TN_BINARY_DIR) / "tracknest-swap";

std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

// The system's moves, with the answers of some calls replaced, in call order.
class ScriptedMoves final : public platform::FolderMoves {
public:
    // An error in the plan is returned without touching the disk, nullopt lets that call through
    // to the real moves, and once the plan is used up every call is real.
    explicit ScriptedMoves(std::deque<std::optional<MoveError>> plan = {}) : m_plan(std::move(plan)) {}
    std::expected<void, MoveError> exchange(const fs::path& a, const fs::path& b) override {
        if (auto injected = next()) return std::unexpected(*injected);
        return m_real->exchange(a, b);
    }
    std::expected<void, MoveError> move(const fs::path& from, const fs::path& to) override {
        if (auto injected = next()) return std::unexpected(*injected);
        return m_real->move(from, to);
    }

private:
    // Takes one step per call. exchange and move draw from the same queue, so a plan's positions
    // count calls of both kinds together.
    std::optional<MoveError> next() {
        if (m_plan.empty()) return std::nullopt;
        auto step = m_plan.front();
        m_plan.pop_front();
        return step;
    }
    std::deque<std::optional<MoveError>> m_plan;
    std::unique_ptr<platform::FolderMoves> m_real = platform::make_folder_moves();
};

// Each test starts from a fresh bundle of the old release and compares whole-tree snapshots, so a
// missing, extra or altered entry shows up without being named in the test.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        write_tree(bundle, release_tree("0.3.4"));
        old_release = snapshot(bundle);
        // The expected new release is written straight to another folder and not installed, so the
        // reference does not depend on the code under test.
        ScratchFolder reference;
        write_tree(reference.path() / "b", release_tree("0.4.0"));
        new_release = snapshot(reference.path() / "b");
    }

    Result<void> install(const std::string& package, platform::FolderMoves& moves,
                         std::vector<std::string> elevate = {"pkexec"}, fs::path swap_helper = {}) {
        // The last value is the executable's path relative to the bundle. The elevation command
        // and the helper matter in the tests whose moves answer NoRights.
        InstallTools tools{moves, std::move(elevate), std::move(swap_helper), "bin/tracknest-desktop"};
        return install_package(bytes_of(package), bundle, tools);
    }

    // The bundle is the old release and nothing else was left beside it.
    void expect_untouched() {
        EXPECT_EQ(snapshot(bundle), old_release);
        EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"Tracknest"});
    }
    void expect_new_release() {
        // Three checks together: the content is the new release, no staging tree or backup is left
        // beside it, and its executable runs and exits with 0.
        EXPECT_EQ(snapshot(bundle), new_release);
        EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"Tracknest"});
        EXPECT_EQ(platform::run_program({(bundle / "bin/tracknest-desktop").string()}), 0);
    }

    // The order of these members matters: bundle is initialised from root, so root must be
    // declared first.
    ScratchFolder root;
    fs::path bundle = root.path() / "Tracknest";
    Snapshot old_release, new_release;
    ScriptedMoves system_moves;
};

TEST_F(Install, ReplacesTheBundleWithThePackageTree) {
    // Installing puts another folder in the bundle's place. An unusual mode and a day-old time
    // show which of the two is carried over: the mode must survive, the time must be fresh.
    fs::permissions(bundle, static_cast<fs::perms>(0750));
    fs::last_write_time(bundle, fs::file_time_type::clock::now() - std::chrono::hours(24));
    // One second of slack, as file timestamps can be coarser than the clock read here.
    auto before = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(install(make_package(release_tree("0.4.0")), system_moves));
    expect_new_release();
    EXPECT_EQ(fs::status(bundle).permissions(), static_cast<fs::perms>(0750));
    EXPECT_GE(fs::last_write_time(bundle), before);
}

TEST_F(Install, RefusesUnsafeOrIncompletePackagesAndLeavesTheBundleAsItWas) {
    // The extra entries go after the whole release, so they are unpacked into a tree that already
    // has its folders and links.
    auto with = [](std::vector<TreeEntry> extra) {
        auto tree = release_tree("0.4.0");
        tree.insert(tree.end(), extra.begin(), extra.end());
        return make_package(tree);
    };
    auto without = [](std::string_view path) {
        auto tree = release_tree("0.4.0");
        std::erase_if(tree, [&](const TreeEntry& e) { return e.path == path; });
        return make_package(tree);
    };
    // reason is the text expected from unpacking alone. An empty one marks a package that unpacks
    // without complaint and is refused only by the installation.
    struct Case {
        std::string name, package, reason;
    };
    std::vector<Case> cases = {
        {"parent reference", with({{"../escaped", Kind::File, "x"}}), "parent reference"},
        {"absolute path", make_package({{"/tmp/tn-escaped", Kind::File, "x"}}, ""), "absolute path"},
        {"link out of the bundle", with({{"lib/out", Kind::Link, "../../../etc"}}), "link leads outside"},
        {"absolute link", with({{"lib/passwd", Kind::Link, "/etc/passwd"}}), "link leads outside"},
        {"link climbing after a name", with({{"lib/loop", Kind::Link, "share/../../.."}}), "link leads outside"},
        {"device file", with({{"bin/null", Kind::CharDevice, ""}}), "not a file, folder or link"},
        {"fifo", with({{"bin/pipe", Kind::Fifo, ""}}), "not a file, folder or link"},
        {"hard link", with({{"bin/again", Kind::HardLink, "bin/tracknest-desktop"}}), "hard link"},
        {"file written through a link", with({{"bin/share/planted", Kind::File, "x"}}), "cannot create file"},
        {"second top folder", make_package({{"x/.tracknest-bundle", Kind::File, ""}, {"y/z", Kind::File, ""}}, ""),
         "second top folder"},
        {"not a package", "this is not a gzip tar", "not a gzip tar package"},
        {"no marker", without(".tracknest-bundle"), ""},
        {"no executable", without("bin/tracknest-desktop"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // install reports the same failure for every case, so the package is first unpacked by
        // itself to show that it is refused for the intended reason and not by accident.
        if (!c.reason.empty()) {
            ScratchFolder scratch;
            auto writer = platform::TreeWriter::open(scratch.path());
            ASSERT_TRUE(writer);
            EXPECT_EQ(unpack_package(bytes_of(c.package), *writer), std::unexpected(c.reason));
        }
        // All cases share one bundle. That works because each must leave it as it was, and
        // expect_untouched confirms this before the next begins.
        EXPECT_EQ(install(c.package, system_moves), std::unexpected(install_failed));
        expect_untouched();
    }
    // This target lies outside the scratch folders, so the snapshots and folder listings above
    // would not notice it.
    EXPECT_FALSE(fs::exists("/tmp/tn-escaped"));
}

TEST_F(Install, WithoutAnAtomicExchangeMovesThroughABackupAndUndoesAHalfwayFailure) {
    // The exchange is unsupported, the bundle moves to its backup, and the new tree's move fails.
    ScriptedMoves halfway({MoveError::Unsupported, std::nullopt, MoveError::Failed});
    // The plan covers three calls. The fourth, which moves the backup to the bundle's place again,
    // finds it empty and really runs, so the old release is back.
    EXPECT_EQ(install(make_package(release_tree("0.4.0")), halfway), std::unexpected(install_failed));
    expect_untouched();

    // Only the exchange is refused here. Both moves that follow are real, so the installation
    // succeeds by way of the backup, which must be gone afterwards.
    ScriptedMoves fallback({MoveError::Unsupported});
    ASSERT_TRUE(install(make_package(release_tree("0.4.0")), fallback));
    expect_new_release();
}

TEST_F(Install, KeepsTheBackupWhenTheOldBundleCannotBePutBack) {
    // As in the halfway failure above, but the fourth answer makes the restoring move fail too.
    ScriptedMoves stuck({MoveError::Unsupported, std::nullopt, MoveError::Failed, MoveError::Failed});
    EXPECT_EQ(install(make_package(release_tree("0.4.0")), stuck), std::unexpected(install_failed));
    // The backup is now the only copy of the old release, so it must be kept while the new tree is
    // cleared away. One name is left, the staging name with .old added.
    auto left = names_in(root.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".Tracknest.new-") && left[0].ends_with(".old")) << left[0];
    EXPECT_EQ(snapshot(root.path() / left[0]), old_release);
}

TEST_F(Install, WithoutRightsRunsTheSwapHelper) {
    // No password prompt here: the helper runs directly, with the rights the test has.
    ScriptedMoves refused({MoveError::NoRights});
    // The empty elevation list puts nothing in front of the helper. It swaps the folders in its
    // own process, so the scripted moves have no say in what it does.
    ASSERT_TRUE(install(make_package(release_tree("0.4.0")), refused, {}, helper));
    expect_new_release();
}

TEST_F(Install, WithoutRightsFailsCleanlyWhenTheHelperIsMissingOrRefused) {
    // Two ways to fail: a helper that does not exist, and an elevation command that exits with 1
    // without ever starting the helper it was given.
    for (auto [elevate, swap_helper] : std::vector<std::pair<std::vector<std::string>, fs::path>>{
             {{}, root.path() / "no-such-helper"},
             {{"false"}, helper},  // the member dismissed the password prompt
         }) {
        ScriptedMoves refused({MoveError::NoRights});
        EXPECT_EQ(install(make_package(release_tree("0.4.0")), refused, elevate, swap_helper),
                  std::unexpected(install_failed));
        expect_untouched();
    }
    // The helper of the bundle itself, where this bundle has none.
    ScriptedMoves refused({MoveError::NoRights});
    EXPECT_EQ(install(make_package(release_tree("0.4.0")), refused, {}), std::unexpected(install_failed));
    expect_untouched();
}

// The helper may run with raised rights, so it has to check its arguments by itself. Each call
// below breaks a rule about their count, form or names and must exit with 1.
TEST_F(Install, SwapHelperActsOnlyOnABundleAndTheTreeBesideIt) {
    auto fresh = root.path() / ".Tracknest.new-abc123";
    write_tree(fresh, release_tree("0.4.0"));
    auto outsider = root.path() / "elsewhere";
    write_tree(outsider, release_tree("0.4.0"));
    // A link to a real bundle, so that the names can fit the pattern while the first path is not
    // itself a folder.
    fs::create_directory_symlink(bundle, root.path() / "link");
    auto b = bundle.string(), f = fresh.string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {},
             {b},
             {b, outsider.string()},                             // not named as the installer names it
             {b, (root.path() / "sub/../.Tracknest.new-abc123").string()},  // not a normal path
             {(root.path() / "link").string(), (root.path() / ".link.new-abc123").string()},
             {"Tracknest", ".Tracknest.new-abc123"},              // relative
             {outsider.string(), f},                              // not side by side by name
         }) {
        std::vector<std::string> argv{helper.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(platform::run_program(argv), 1) << testing::PrintToString(args);
    }
    EXPECT_EQ(snapshot(bundle), old_release);

    // The paths b and f have the accepted form, so the missing marker is what this refusal rests
    // on. It comes last because it alters the fresh tree.
    fs::remove(fresh / ".tracknest-bundle");
    EXPECT_EQ(platform::run_program({helper.string(), b, f}), 1) << "a tree without the marker";
    EXPECT_EQ(snapshot(bundle), old_release);
}

TEST_F(Install, AFullDiskWhileUnpackingLeavesTheBundleAsItWas) {
    // Built before the fork, while no limit applies. Its 1 MiB of data is well past the 64 KiB a
    // file may reach in the child.
    auto package = make_package(release_tree("0.4.0", 1 << 20));
    // A lowered limit would hold for the rest of the process, so a child takes it on and the
    // parent keeps its own to look at the bundle afterwards.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file-size limit stands in for the full disk: every write past it fails.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ScriptedMoves moves;
        // The child reports through its exit code and leaves with _exit, which skips destructors
        // and the test framework's shutdown. The scratch folder therefore stays for the parent to
        // inspect.
        auto result = install(package, moves);
        ::_exit(result == std::unexpected(install_failed) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit code 0 means the child got exactly the expected failure. A crash, or an installation
    // that succeeded, does not pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_untouched();
}

}  // namespace
