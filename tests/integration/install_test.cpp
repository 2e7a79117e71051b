// Installing a package over a bundle the member owns on the real file system: success, every
// refusal, an exchange that fails halfway, the hand-over to the elevation program, the sweep of
// what cut-off runs left, and a full disk.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <csignal>
#include <deque>
#include <fstream>
#include <optional>

#include "integration/bundle_fixture.h"
#include "platform/programs.h"
#include "updates/install.h"
#include "updates/sweep.h"
#include "updates/unpack.h"

namespace fs = std::filesystem;
using platform::MoveError;
using Kind = TreeEntry::Kind;

namespace {

// Every install refused in these tests has to answer with this one value, whatever went wrong, so
// the precise reason must be checked elsewhere.
const Failure install_failed{0, "No se pudo verificar o instalar la actualización."};

// The system's moves, with the answers of some calls replaced, in call order.
class ScriptedMoves final : public platform::FolderMoves {
public:
    // Each entry answers one call: an error is returned without touching the disk, and nullopt
    // lets the real move happen. Once the plan is used up, or if it was empty, calls go to the
    // system.
    explicit ScriptedMoves(std::deque<std::optional<MoveError>> plan = {}) : m_plan(std::move(plan)) {}
    std::expected<void, MoveError> exchange(const fs::path& a, const fs::path& b) override {
        if (auto injected = next()) return std::unexpected(*injected);
        return m_real->exchange(a, b);
    }
    // Draws on the same queue as exchange. With the plan Unsupported, nullopt, Failed, an exchange
    // is refused, the move after it really happens and the next move fails.
    std::expected<void, MoveError> move(const fs::path& from, const fs::path& to) override {
        if (auto injected = next()) return std::unexpected(*injected);
        return m_real->move(from, to);
    }

private:
    std::optional<MoveError> next() {
        // An empty plan gives the same answer as a scripted nullopt, so the callers need no
        // separate case for it.
        if (m_plan.empty()) return std::nullopt;
        // Copied out first, because pop_front destroys the element.
        auto step = m_plan.front();
        m_plan.pop_front();
        return step;
    }
    std::deque<std::optional<MoveError>> m_plan;
    std::unique_ptr<platform::FolderMoves> m_real = platform::make_folder_moves();
};

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        write_tree(bundle, release_tree("0.3.4"));
        old_release = snapshot(bundle);
        // The new release is written to a folder of its own and recorded as it should look once
        // installed. The folder can go at the end of SetUp because the snapshot stays behind.
        ScratchFolder reference;
        write_tree(reference.path() / "b", release_tree("0.4.0"));
        new_release = snapshot(reference.path() / "b");
    }

    // The default elevation path does not exist, so a test that unexpectedly lacks rights fails
    // instead of starting a real program.
    Result<void> install(const std::string& package, platform::FolderMoves& moves,
                         fs::path elevate = "/nonexistent/elevate") {
        auto file = package_file(package);
        InstallTools tools{moves, std::move(elevate), "bin/tracknest-desktop"};
        // The signature is a recognisable text that the hand-over test looks for among the
        // helper's arguments.
        return install_package({file, "the signature", "0.4.0"}, bundle, tools);
    }

    // The bundle is the old release and nothing else was left beside it.
    void expect_untouched() {
        EXPECT_EQ(snapshot(bundle), old_release);
        // names_in also lists names that begin with a dot, so a forgotten .Tracknest.new- folder
        // would fail this check.
        EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"Tracknest"});
    }
    void expect_new_release() {
        EXPECT_EQ(snapshot(bundle), new_release);
        EXPECT_EQ(names_in(root.path()), std::vector<std::string>{"Tracknest"});
        // Besides having the right content, the installed program must really start and exit with
        // 0.
        EXPECT_EQ(platform::run_program({(bundle / "bin/tracknest-desktop").string()}), 0);
    }

    // Must stay declared before bundle, whose initialiser uses its path; members are initialised
    // in the order of declaration.
    ScratchFolder root;
    fs::path bundle = root.path() / "Tracknest";
    Snapshot old_release, new_release;
    // Has no plan, so every call through it is carried out by the system.
    ScriptedMoves system_moves;
};

TEST_F(Install, ReplacesTheBundleWithThePackageTree) {
    // A mode and an age that a newly made folder would not have by chance: after the install the
    // mode must still be 0750, while the time must no longer be yesterday's.
    fs::permissions(bundle, static_cast<fs::perms>(0750));
    fs::last_write_time(bundle, fs::file_time_type::clock::now() - std::chrono::hours(24));
    // The second of slack allows for file timestamps that are coarser than the clock read here.
    auto before = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(install(make_package(release_tree("0.4.0")), system_moves));
    expect_new_release();
    EXPECT_EQ(fs::status(bundle).permissions(), static_cast<fs::perms>(0750));
    EXPECT_GE(fs::last_write_time(bundle), before);
}

TEST_F(Install, RefusesUnsafeOrIncompletePackagesAndLeavesTheBundleAsItWas) {
    // Adds the entries to an otherwise complete release, so the refusal can only be due to them.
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
    struct Case {
        // An empty reason marks a package that is well formed but lacks a required file. For those
        // only the answer of the installation is checked.
        std::string name, package, reason;
    };
    // The climbing link starts in lib: share leads to lib/share, and the three ".." then go to
    // lib, to the bundle and to the folder above it. A check of the first part alone would miss
    // that.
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
        {"no swap helper", without("libexec/tracknest-swap"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unpacks the package once by itself, because install_package answers each refusal alike
        // and would hide which rule applied.
        if (!c.reason.empty()) {
            ScratchFolder scratch;
            auto writer = platform::TreeWriter::open(scratch.path());
            ASSERT_TRUE(writer);
            EXPECT_EQ(unpack_package_file(package_file(c.package), *writer), std::unexpected(c.reason));
        }
        EXPECT_EQ(install(c.package, system_moves), std::unexpected(install_failed));
        // The cases share one bundle, so each of them must leave it intact for the next.
        expect_untouched();
    }
    EXPECT_FALSE(fs::exists("/tmp/tn-escaped"));
}

TEST_F(Install, WithoutAnAtomicExchangeMovesThroughABackupAndUndoesAHalfwayFailure) {
    // The exchange is unsupported, the bundle moves to its backup, and the new tree's move fails.
    ScriptedMoves halfway({MoveError::Unsupported, std::nullopt, MoveError::Failed});
    // The plan is used up after its third answer, so the move that puts the backup back is a real
    // one, and the old release is in its place again.
    EXPECT_EQ(install(make_package(release_tree("0.4.0")), halfway), std::unexpected(install_failed));
    expect_untouched();

    // Only the exchange is refused here; both moves that replace it are real and the installation
    // succeeds.
    ScriptedMoves fallback({MoveError::Unsupported});
    ASSERT_TRUE(install(make_package(release_tree("0.4.0")), fallback));
    expect_new_release();
}

TEST_F(Install, KeepsTheBackupWhenTheOldBundleCannotBePutBack) {
    // The fourth answer makes the move back fail as well, so the old release stays under its
    // backup name.
    ScriptedMoves stuck({MoveError::Unsupported, std::nullopt, MoveError::Failed, MoveError::Failed});
    EXPECT_EQ(install(make_package(release_tree("0.4.0")), stuck), std::unexpected(install_failed));
    auto left = names_in(root.path());
    // A single entry means that the new tree was cleaned up, while the backup, the only copy of
    // the old release, was not.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with(".Tracknest.new-") && left[0].ends_with(".old")) << left[0];
    EXPECT_EQ(snapshot(root.path() / left[0]), old_release);
}

// An elevation program that records what it was given and what lay beside the bundle then.
fs::path recording_elevation(const fs::path& folder, int status) {
    auto script = folder / "elevate";
    // The script writes its arguments one per line, lists the bundle's folder including hidden
    // names, and saves its standard input. It expects a link named root in its folder, which the
    // callers create first.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (folder / "argv").string() << "'\n"
                          << "ls -A '" << (folder / "root").string() << "' > '" << (folder / "beside").string() << "'\n"
                          << "cat > '" << (folder / "stdin").string() << "'\nexit " << status << "\n";
    fs::permissions(script, static_cast<fs::perms>(0755));
    return script;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Install, WithoutRightsHandsThePackageItselfToTheHelperAndNoTreeOfItsOwn) {
    ScratchFolder tools;
    fs::create_directory_symlink(root.path(), tools.path() / "root");
    auto package = make_package(release_tree("0.4.0"));
    for (int status : {0, 1}) {  // 1: the member dismissed the password prompt
        SCOPED_TRACE(status);
        // The first call is answered with NoRights, which is what leads to the elevation program.
        ScriptedMoves refused({MoveError::NoRights});
        auto result = install(package, refused, recording_elevation(tools.path(), status));
        // Both branches are spelled out as Result<void> because the conditional needs one common
        // type.
        EXPECT_EQ(result, status == 0 ? Result<void>() : Result<void>(std::unexpected(install_failed)));
        EXPECT_EQ(read_text(tools.path() / "argv"),
                  (bundle / "libexec/tracknest-swap").string() + "\n0.4.0\nthe signature\n");
        EXPECT_EQ(read_text(tools.path() / "stdin"), package);
        // The member's own unpacked tree is gone before the helper runs.
        EXPECT_EQ(read_text(tools.path() / "beside"), "Tracknest\n");
        // Holds for status 0 too: the script only records and replaces nothing, so a changed
        // bundle would mean that the installer had altered it itself.
        expect_untouched();
    }
    // A bundle without its helper has nothing to hand the package to.
    fs::remove(tools.path() / "argv");
    fs::remove(bundle / "libexec/tracknest-swap");
    // The bundle now lacks its helper on purpose, so the state that must be preserved is recorded
    // anew.
    old_release = snapshot(bundle);
    ScriptedMoves refused({MoveError::NoRights});
    EXPECT_EQ(install(package, refused, recording_elevation(tools.path(), 0)), std::unexpected(install_failed));
    // The earlier record was deleted above, so a file here would mean that the script had run
    // again.
    EXPECT_FALSE(fs::exists(tools.path() / "argv"));
    expect_untouched();
}

TEST_F(Install, TheElevationProgramIsNeverLookedUpOnThePath) {
    ScratchFolder tools;
    fs::create_directory_symlink(root.path(), tools.path() / "root");
    // Under this name, in the folder put first on PATH, the script is what a search for the bare
    // name "pkexec" would find. Its argv file would then give it away.
    fs::rename(recording_elevation(tools.path(), 0), tools.path() / "pkexec");
    // A copy of the value is needed, both to extend it and to restore it for the tests that
    // follow. getenv returns null for an unset variable, which a string cannot be built from.
    auto path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    ::setenv("PATH", (tools.path().string() + ":" + path).c_str(), 1);
    ScriptedMoves refused({MoveError::NoRights});
    EXPECT_EQ(install(make_package(release_tree("0.4.0")), refused, "pkexec"), std::unexpected(install_failed));
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_FALSE(fs::exists(tools.path() / "argv")) << "a pkexec found on PATH ran";
    expect_untouched();
}

TEST_F(Install, ABundleReachedThroughALinkIsNotInstalled) {
    fs::create_directory_symlink(root.path(), root.path().parent_path() / (root.path().filename().string() + "-link"));
    // Here the link is the parent folder while Tracknest itself is a real one, so looking only at
    // the last part of the path would not notice it.
    auto linked = root.path().parent_path() / (root.path().filename().string() + "-link") / "Tracknest";
    auto file = package_file(make_package(release_tree("0.4.0")));
    InstallTools tools{system_moves, "/nonexistent/elevate", "bin/tracknest-desktop"};
    EXPECT_EQ(install_package({file, "", "0.4.0"}, linked, tools), std::unexpected(install_failed));
    // Removes the link and not the folder it points to, which is still needed for the check below.
    fs::remove(linked.parent_path());
    expect_untouched();
}

TEST_F(Install, AcceptsMembersWrittenWithADotSlash) {
    ASSERT_TRUE(install(make_package(release_tree("0.4.0"), "./tracknest-desktop"), system_moves));
    expect_new_release();
}

TEST_F(Install, StaleFoldersOfThisBundleAndUserGoAndNothingElse) {
    auto in_root = [&](std::string_view name) { return root.path() / name; };
    // Names that differ from the pattern in one respect each: another bundle's name, an ending of
    // eight characters instead of six, or no .new- part at all.
    for (auto name : {".Tracknest.new-abc123", ".Tracknest.new-abc123.old", ".Tracknest.new-held01",
                      ".Other.new-abc123", ".Tracknest.new-toolong7", "Tracknest-notes"})
        write_tree(in_root(name), release_tree("0.3.9"));
    // The name fits the pattern, but it is a link. Neither it nor the folder behind it may be
    // removed.
    fs::create_directory_symlink(in_root("Tracknest-notes"), in_root(".Tracknest.new-link01"));
    // Another user's: not this user's to remove.
    write_tree(in_root(".Tracknest.new-other1"), release_tree("0.3.9"));
    // Giving a folder to another user needs root rights, so without them the test stops here.
    ASSERT_EQ(::chown(in_root(".Tracknest.new-other1").c_str(), 4242, 4242), 0);
    // Another install is still working in this one.
    platform::UniqueFd held(::open(in_root(".Tracknest.new-held01").c_str(), O_RDONLY | O_DIRECTORY));
    // A flock belongs to the opened file, not to the process, so the sweep meets this lock even
    // though it runs in the same process.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    sweep_stale_folders(bundle);
    EXPECT_EQ(names_in(root.path()),
              (std::vector<std::string>{".Other.new-abc123", ".Tracknest.new-held01", ".Tracknest.new-link01",
                                        ".Tracknest.new-other1", ".Tracknest.new-toolong7", "Tracknest",
                                        "Tracknest-notes"}));
    // Both folders were written from the same release tree, so equal sizes show that nothing was
    // deleted through the link.
    EXPECT_EQ(snapshot(in_root("Tracknest-notes")).size(), snapshot(in_root(".Other.new-abc123")).size());

    // Every install sweeps too.
    write_tree(in_root(".Tracknest.new-xyz789"), release_tree("0.3.9"));
    ASSERT_TRUE(install(make_package(release_tree("0.4.0")), system_moves));
    EXPECT_FALSE(fs::exists(in_root(".Tracknest.new-xyz789")));
    // The lock is still held at this point, so the sweep made by an installation has to respect it
    // as well.
    EXPECT_TRUE(fs::exists(in_root(".Tracknest.new-held01")));
}

TEST_F(Install, AFullDiskWhileUnpackingLeavesTheBundleAsItWas) {
    auto package = make_package(release_tree("0.4.0", 1 << 20));
    // The limit set below cannot be raised again by an ordinary process, so it is confined to a
    // child and the parent's later checks can still write.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file-size limit stands in for the full disk: every write past it fails.
        std::signal(SIGXFSZ, SIG_IGN);
        // 65,536 bytes, far below the 1 MiB asked of release_tree. With the signal ignored, a
        // write beyond the limit returns an error instead of ending the process.
        rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ScriptedMoves moves;
        // The outcome travels back as the exit status. Leaving through _exit skips the
        // destructors, so the child does not clean up the scratch folder that the parent still
        // examines.
        auto result = install(package, moves);
        ::_exit(result == std::unexpected(install_failed) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_untouched();
}

}  // namespace
