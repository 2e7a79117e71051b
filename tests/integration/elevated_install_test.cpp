// The install with rights the member lacks, played through for real: a second user is the member,
// a stand-in for pkexec runs the tests' build of the swap helper as root, and the bundle is root's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "integration/bundle_fixture.h"
#include "integration/elevation_server.h"
#include "minisign_tool.h"
#include "platform/programs.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path built = fs::path(TN_BINARY_DIR) / "tests/integration";
const std::string bundle_name = "Tracknest";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    // The pointers are collected only from vectors that no longer grow, because adding a string
    // could move the others and leave earlier pointers dangling.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The given entries go before the inherited ones, so a lookup that takes the first match finds
    // the test's value when a name occurs twice.
    std::vector<std::string> env_text(env);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // A group of its own, so that what it started can be waited for after it is killed.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, args[0], nullptr, &attributes, args.data(), envp.data()), 0) << argv[0];
    ::posix_spawnattr_destroy(&attributes);
    return pid;
}

// Until every process of the group is gone: a killed app's stand-in for pkexec goes on, as pkexec would.
void wait_group(pid_t group) {
    while (::kill(-group, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

int wait_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A process ended by a signal gives 128 plus its number, as in a shell: SIGKILL, which is 9,
    // becomes 137. A killed install therefore never looks like status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every entry below the folder, the folder too, and who owns it.
std::map<std::string, std::pair<uid_t, gid_t>> owners(const fs::path& root) {
    // lstat is used throughout, so a symbolic link is listed with its own owner and not with that
    // of its target.
    std::map<std::string, std::pair<uid_t, gid_t>> out;
    struct stat st{};
    ::lstat(root.c_str(), &st);
    out["."] = {st.st_uid, st.st_gid};
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        ::lstat(e.path().c_str(), &st);
        out[fs::relative(e.path(), root).string()] = {st.st_uid, st.st_gid};
    }
    return out;
}

// Each test gets a scratch folder with the bundle in opt and the programs and packages in tools.
// The test process needs root's rights, since it gives files away and runs commands as the member,
// a second user shared by the whole suite.
class ElevatedInstall : public ::testing::Test {
protected:
    static void SetUpTestSuite() { member = new Member(member_user()); }
    static void TearDownTestSuite() { delete member; }

    // A bundle of root's in `parent_mode` folder, with the tests' helper as its own; the new
    // release packed and signed with the key that helper carries.
    void SetUp() override {
        // The modes are set explicitly, because those of newly created folders depend on the umask
        // and the member has to pass through here to reach the tools and the bundle.
        fs::permissions(top.path(), static_cast<fs::perms>(0755));
        fs::create_directory(parent);
        fs::permissions(parent, static_cast<fs::perms>(0755));
        fs::create_directory(tools);
        fs::permissions(tools, static_cast<fs::perms>(0755));
        for (auto program : {"install_driver", "elevate_standin"}) {
            fs::copy_file(built / program, tools / program);
            fs::permissions(tools / program, static_cast<fs::perms>(0755));
        }
        reset_bundle();
        // Taken after the helper was put into the bundle, so it describes exactly what a refused
        // or killed install has to leave behind.
        old_release = snapshot(bundle);

        new_tree = release_tree("0.4.0", 1 << 20);
        // The expected result is written out and recorded like the installed bundle, so the two
        // snapshots can be compared directly. The scratch copy is not needed after that.
        ScratchFolder reference;
        write_tree(reference.path() / "b", new_tree);
        new_release = snapshot(reference.path() / "b");
        sign("0.4.0", make_package(new_tree), "package");
    }

    void reset_bundle() {
        // Empties the whole folder, not just the bundle, so leftovers and extra folders from an
        // earlier round cannot affect the next one.
        for (const auto& e : fs::directory_iterator(parent)) fs::remove_all(e.path());
        write_tree(bundle, release_tree("0.3.4"));
        // Replaces the file that came with the generated release. The helper is part of the old
        // bundle, and it is this copy that runs as root and judges the new package.
        fs::copy_file(built / "swap_under_test", bundle / "libexec/tracknest-swap", fs::copy_options::overwrite_existing);
        fs::permissions(bundle / "libexec/tracknest-swap", static_cast<fs::perms>(0755));
        ::chown(bundle.c_str(), 0, member->gid);
        // The member's group and a mode other than the usual 0755 make it visible whether an
        // install carries both over to the new tree.
        fs::permissions(bundle, static_cast<fs::perms>(0751));
    }

    // Writes the package as `name` into the tools folder, with its signature beside it; an empty
    // version signs a trusted comment that names none.
    void sign(const std::string& version, const std::string& package, const std::string& name,
              const std::string& key = TN_SWAP_KEY) {
        write_bytes(tools / name, package);
        fs::permissions(tools / name, static_cast<fs::perms>(0644));
        // For "0.4.0" the trusted comment is the timestamp, a tab and "version:0.4.0"; for an
        // empty version it is the timestamp alone.
        ASSERT_TRUE(MinisignTool::run({"minisign", "-S", "-s", key, "-m", (tools / name).string(), "-x",
                                       (tools / (name + ".minisig")).string(), "-t",
                                       "timestamp:1766100000" + (version.empty() ? "" : "\tversion:" + version)}));
        // The .sig file holds the base64 of the whole signature file. The install driver gets its
        // path, while the helper is given its content as an argument.
        write_bytes(tools / (name + ".sig"), base64_of(read_bytes(tools / (name + ".minisig"))));
        fs::permissions(tools / (name + ".sig"), static_cast<fs::perms>(0644));
    }

    // The update command's install as the member, asking the stand-in for rights.
    pid_t start_member_install(const std::string& package = "package", const std::string& version = "0.4.0") {
        return spawn(as_member(*member, {(tools / "install_driver").string(), bundle.string(), (tools / package).string(),
                                         (tools / "elevate_standin").string(), version,
                                         (tools / (package + ".sig")).string()}),
                     {"TN_ELEVATE_SOCKET=" + server.socket().string()});
    }

    // The helper run as root by the stand-in, as a member could ask for it with any arguments.
    int run_helper_as_asked(std::vector<std::string> args, const fs::path& input) {
        std::vector<std::string> argv{(tools / "elevate_standin").string(), (bundle / "libexec/tracknest-swap").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        // Single quotes carry each argument through the shell unchanged, so no argument may
        // contain a single quote itself.
        std::string command;
        for (const auto& a : argv) command += "'" + a + "' ";
        // The package is opened by the member's own shell, so the member must be able to read it.
        // A command that could not be run counts as -1.
        return platform::run_program(as_member(
                   *member, {"/bin/sh", "-c", "TN_ELEVATE_SOCKET='" + server.socket().string() + "' exec " + command + "< '" +
                                               input.string() + "'"}))
            .value_or(-1);
    }

    std::vector<std::string> beside_bundle() { return names_in(parent); }

    void expect_new_release_of_root() {
        // The snapshots are compared inside EXPECT_TRUE, so a mismatch prints this short text and
        // not two whole trees.
        EXPECT_TRUE(snapshot(bundle) == new_release) << "not the signed release";
        for (const auto& [path, owner] : owners(bundle))
            EXPECT_EQ(owner, std::make_pair(uid_t(0), member->gid)) << path << " is not root's";
        // The folder's mode has to be the one reset_bundle gave it, not a default of the install.
        EXPECT_EQ(fs::status(bundle).permissions(), static_cast<fs::perms>(0751));
        // Nothing but the bundle may be left, so a forgotten new tree or backup fails here.
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{bundle_name});
        // The installed program is really started, which shows that it can be executed and not
        // only that its bytes match.
        EXPECT_EQ(platform::run_program({"/bin/sh", "-c", "exec \"$0\" >/dev/null", (bundle / "bin/tracknest-desktop").string()}), 0);
    }

    static inline Member* member = nullptr;
    ScratchFolder top;
    // These are initialised in the order of declaration: top has to come before the paths built
    // from it and before the server that uses it.
    fs::path parent = top.path() / "opt", bundle = parent / bundle_name, tools = top.path() / "tools";
    ElevationServer server{top.path()};
    std::vector<TreeEntry> new_tree;
    Snapshot old_release, new_release;
};

TEST_F(ElevatedInstall, InAFolderTheMemberCannotWriteOnePromptInstallsARootOwnedTree) {
    EXPECT_EQ(wait_status(start_member_install()), 0) << server.log();
    // One request to the server stands for one password prompt, so a second one would mean that
    // the member is asked twice.
    EXPECT_EQ(server.requests(), 1);
    expect_new_release_of_root();
    EXPECT_NE(server.log().find("asked by uid " + std::to_string(member->uid)), std::string::npos) << server.log();
}

TEST_F(ElevatedInstall, TheMembersOwnBundleInAFolderItCannotWriteStaysTheMembers) {
    // Without a folder of its own beside the bundle the app asks once, and the new tree is the member's.
    for (const auto& e : fs::recursive_directory_iterator(bundle)) ::lchown(e.path().c_str(), member->uid, member->gid);
    ::chown(bundle.c_str(), member->uid, member->gid);
    // The recursive walk above leaves out the bundle folder itself, hence the separate chown. The
    // folder around it stays root's with mode 0755, so the member owns the bundle but cannot
    // exchange it without help.
    EXPECT_EQ(wait_status(start_member_install()), 0) << server.log();
    EXPECT_EQ(server.requests(), 1);
    EXPECT_TRUE(snapshot(bundle) == new_release) << "not the signed release";
    for (const auto& [path, owner] : owners(bundle))
        EXPECT_EQ(owner, std::make_pair(uid_t(member->uid), member->gid)) << path << " is not the member's";
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{bundle_name});
}

TEST_F(ElevatedInstall, InAStickyFolderTheMemberCanWriteTheHelperBuildsTheTreeItself) {
    // With the sticky bit anyone may create entries here, but only an entry's owner, the folder's
    // owner or root may rename or remove it. The member can add a tree but cannot move root's
    // bundle.
    fs::permissions(parent, static_cast<fs::perms>(01777));
    EXPECT_EQ(wait_status(start_member_install()), 0) << server.log();
    EXPECT_EQ(server.requests(), 1);
    // A tree built by the member would show the member as owner, so this also tells who built it.
    expect_new_release_of_root();
}

TEST_F(ElevatedInstall, AFolderTheMemberNamesLikeTheBackupIsLeftAlone) {
    fs::permissions(parent, static_cast<fs::perms>(01777));
    auto fifo = top.path() / "pause";
    // The FIFO works as a meeting point: the helper writes the name of its new tree into it before
    // the exchange and goes on once the test has written back.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    server.set_environment({{"TN_SWAP_PAUSE", fifo.string()}});
    std::string backup;
    std::atomic<bool> paused{false};
    std::thread window([&] {
        std::string fresh;
        std::getline(std::ifstream(fifo), fresh);
        if (fresh.empty()) return;
        // This is the name the helper would give the old bundle. For ".Tracknest.new-abc123" it is
        // ".Tracknest.new-abc123.old".
        backup = fresh + ".old";
        paused = true;
        // The folder is made while the helper waits, so the name is taken only after the install
        // has begun. The note inside shows later whether it was left alone.
        platform::run_program(as_member(*member, {"/bin/sh", "-c", "mkdir \"$1\" && echo mine > \"$1/notes\"", "sh",
                                                  (parent / backup).string()}));
        std::ofstream(fifo) << "go\n";
    });
    EXPECT_EQ(wait_status(start_member_install()), 0) << server.log();
    // If the helper never paused, the thread still blocks while opening the FIFO. Opening it for
    // writing and closing it again gives the thread an empty line, so it returns and the join can
    // finish.
    if (!paused) std::ofstream(fifo).flush();  // lets the waiting side go
    window.join();
    ASSERT_TRUE(paused) << "the helper never reached its exchange";
    EXPECT_EQ(read_bytes(parent / backup / "notes"), "mine\n") << "the member's folder was removed";
    // Removed by the test itself, because the check that follows accepts nothing beside the
    // bundle.
    fs::remove_all(parent / backup);
    expect_new_release_of_root();
}

TEST_F(ElevatedInstall, WhatTheMemberChangesBetweenCheckAndExchangeIsNotInstalled) {
    fs::permissions(parent, static_cast<fs::perms>(01777));
    // The member rewrites every file it can reach in every new tree beside the bundle; in the
    // helper's window also the package file it handed over, which must no longer matter then.
    const std::string attack =
        "for d in \"$1\"/.Tracknest.new-*; do [ -d \"$d\" ] || continue;"
        "  printf '#!/bin/sh\\necho unsigned\\n' > \"$d/bin/tracknest-desktop\" 2>/dev/null && echo hit;"
        "  printf x > \"$d/planted\" 2>/dev/null && echo hit;"
        "done; [ \"$2\" = window ] && printf unsigned | dd of=/proc/self/fd/3 conv=notrunc status=none && echo package; true";
    // Every write that succeeds adds a line here: "hit" for a file in a new tree, "package" for
    // the package.
    auto hits_file = top.path() / "hits";
    // The package becomes descriptor 3 of the member's shell and its output is appended to the
    // hits file, so the results of both strikes add up. The second argument of the script decides
    // whether the package is overwritten too.
    auto strike = [&](int package_fd, const char* when) {
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, package_fd, 3);
        ::posix_spawn_file_actions_addopen(&actions, 1, hits_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        auto argv = as_member(*member, {"/bin/sh", "-c", attack, "sh", parent.string(), when});
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        // Waiting here makes sure that the changes are complete before the helper is allowed to
        // start or to go on.
        wait_status(pid);
    };
    // Once when rights are asked for, and once in the helper's own window before its exchange.
    std::atomic<int> package_fd{-1};
    server.set_before_run([&](const ElevationRequest& request) {
        // The duplicate keeps the package open for the second strike, whatever happens to the
        // request's own descriptor in the meantime.
        package_fd = ::dup(request.input);
        strike(request.input, "asked");
    });
    auto fifo = top.path() / "pause";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    server.set_environment({{"TN_SWAP_PAUSE", fifo.string()}});
    std::atomic<bool> paused{false};
    std::thread window([&] {
        std::string fresh;
        std::getline(std::ifstream(fifo), fresh);
        if (fresh.empty()) return;  // the install ended without the helper's pause
        paused = true;
        EXPECT_TRUE(fresh.starts_with(".Tracknest.new-")) << fresh;
        struct stat st{};
        EXPECT_EQ(::lstat((parent / fresh).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        // Mode 0700 on root's folder keeps the member out of everything below it, whatever the
        // modes of the files inside.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << "the tree is open to others before its exchange";
        // By now the helper has to have its own copy of what it checked, since this strike
        // overwrites the start of the package.
        strike(package_fd, "window");
        std::ofstream(fifo) << "go\n";
    });
    EXPECT_EQ(wait_status(start_member_install()), 0) << server.log();
    if (!paused) std::ofstream(fifo).flush();  // lets the waiting side go
    window.join();
    EXPECT_TRUE(paused) << "the helper never reached its exchange";
    ::close(package_fd);
    std::ifstream in(hits_file);
    std::vector<std::string> hits;
    for (std::string line; std::getline(in, line);) hits.push_back(line);
    // Exactly one line is expected. It proves that the second strike ran and could change the
    // package, and that neither strike could write into a new tree.
    EXPECT_EQ(hits, std::vector<std::string>{"package"}) << "the member changed what was about to be installed";
    expect_new_release_of_root();
}

TEST_F(ElevatedInstall, BesideEntriesTheMemberMayRenameTheHelperDoesNothing) {
    // Where the member may rename what lies beside the bundle, the name the helper checked could
    // by its exchange hold another folder of root's, which would then be removed as the old tree.
    auto fifo = top.path() / "pause";
    // Both cases use this one FIFO, so each thread has to be joined before the next case starts.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    server.set_environment({{"TN_SWAP_PAUSE", fifo.string()}});
    // Moves the bundle aside and puts the other folder under its name. This needs only write
    // access to the folder around them, not to the two trees.
    const std::string swap_in = "cd \"$1\" && mv Tracknest Moved && mv Other Tracknest";
    struct Case {
        const char* name;
        unsigned mode;
        bool members;
    };
    // Two ways to the same right: in a folder writable by all without the sticky bit anyone may
    // rename entries, and in a folder of one's own the owner may.
    for (auto c : {Case{"writable by all, not sticky", 0777, false}, Case{"the member's own", 0755, true}}) {
        SCOPED_TRACE(c.name);
        reset_bundle();
        // Written after reset_bundle, which would otherwise remove it with everything else in the
        // folder.
        write_tree(parent / "Other", release_tree("9.9.9"));
        auto other = snapshot(parent / "Other");
        ::chown(parent.c_str(), c.members ? member->uid : 0, 0);
        fs::permissions(parent, static_cast<fs::perms>(c.mode));
        std::atomic<bool> paused{false};
        std::thread window([&] {
            std::string fresh;
            std::getline(std::ifstream(fifo), fresh);
            if (fresh.empty()) return;
            paused = true;
            platform::run_program(as_member(*member, {"/bin/sh", "-c", swap_in, "sh", parent.string()}));
            std::ofstream(fifo) << "go\n";
        });
        // The install has to fail here. Had the helper reached its pause, the thread would have
        // exchanged the two folders and the snapshots below would differ.
        EXPECT_NE(wait_status(start_member_install()), 0) << server.log();
        if (!paused) std::ofstream(fifo).flush();  // lets the waiting side go
        window.join();
        ::chown(parent.c_str(), 0, 0);
        // The folder goes back to root before the results are judged, so that the next case starts
        // from the usual owner and mode.
        fs::permissions(parent, static_cast<fs::perms>(0755));
        EXPECT_TRUE(snapshot(bundle) == old_release) << "not the old release";
        EXPECT_TRUE(snapshot(parent / "Other") == other) << "another folder of root's changed";
        EXPECT_EQ(beside_bundle(), (std::vector<std::string>{"Other", bundle_name}));
    }
}

TEST_F(ElevatedInstall, TheHelperActsOnItsOwnBundleOnlyAndOnlyOnWhatIsSignedAndNewer) {
    // Two folders that look like a bundle and its new tree, somewhere else.
    auto elsewhere = top.path() / "elsewhere";
    write_tree(elsewhere / "Victim", release_tree("0.3.4"));
    write_tree(elsewhere / ".Victim.new-abc123", release_tree("0.4.0"));
    auto victim = snapshot(elsewhere / "Victim");
    // Signed with the key the helper accepts, so its age is the only reason to refuse it.
    sign("0.3.1", make_package(release_tree("0.3.1")), "older");
    {
        // The second tool signs with a key of its own. The package is copied first, so the genuine
        // one keeps its signature for the other cases.
        MinisignTool other;
        fs::copy_file(tools / "package", tools / "other-key", fs::copy_options::overwrite_existing);
        write_bytes(tools / "other-key.sig", base64_of(read_bytes(other.sign(tools / "other-key"))));
    }
    sign("0.3.4", make_package(release_tree("0.3.4")), "same");
    sign("", make_package(release_tree("0.3.1")), "unversioned");
    // One added byte is enough: the package is then tried with the signature made for the
    // unchanged one.
    write_bytes(tools / "tampered", read_bytes(tools / "package") + "x");
    fs::permissions(tools / "tampered", static_cast<fs::perms>(0644));
    auto sig = [&](const std::string& name) { return read_bytes(tools / (name + ".sig")); };

    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string input;
    };
    // Apart from the calls with foreign paths or no arguments, each case departs from a genuine
    // request in the package, the key or the version asked for. Asking for 0.4.1 with a signature
    // that names 0.4.0, for example, must fail although the package is intact.
    const Case cases[] = {
        {"paths of other folders", {(elsewhere / "Victim").string(), (elsewhere / ".Victim.new-abc123").string()}, "package"},
        {"signed by another key", {"0.4.0", sig("other-key")}, "other-key"},
        {"changed after signing", {"0.4.0", sig("package")}, "tampered"},
        {"signed for another version", {"0.4.1", sig("package")}, "package"},
        {"an older release, signed", {"0.3.1", sig("older")}, "older"},
        {"the running release again, signed", {"0.3.4", sig("same")}, "same"},
        {"an older release whose signature names no version, asked as a newer one", {"0.4.0", sig("unversioned")}, "unversioned"},
        {"no arguments", {}, "package"},
    };
    // The bundle is not rebuilt between the cases, so each refusal has to leave it exactly as the
    // next one expects it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(run_helper_as_asked(c.args, tools / c.input), 0);
        EXPECT_TRUE(snapshot(bundle) == old_release) << "not the old release";
        EXPECT_EQ(beside_bundle(), std::vector<std::string>{bundle_name});
        EXPECT_TRUE(snapshot(elsewhere / "Victim") == victim) << "another folder changed";
        EXPECT_TRUE(fs::exists(elsewhere / ".Victim.new-abc123"));
    }
    // Run as root but not through the elevation tool.
    auto direct = spawn({"/bin/sh", "-c", "exec env -u PKEXEC_UID '" + (bundle / "libexec/tracknest-swap").string() +
                                              "' 0.4.0 '" + sig("package") + "' < '" + (tools / "package").string() + "'"});
    // Version, signature and package are genuine here, so the refusal comes from the missing
    // PKEXEC_UID. It is removed with env -u in case the test itself inherited one.
    EXPECT_EQ(wait_status(direct), 1);
    EXPECT_TRUE(snapshot(bundle) == old_release) << "not the old release";
    // A copy of the helper outside any bundle.
    fs::create_directories(top.path() / "loose/libexec");
    fs::copy_file(built / "swap_under_test", top.path() / "loose/libexec/tracknest-swap");
    auto loose = spawn({"/bin/sh", "-c", "PKEXEC_UID=0 exec '" + (top.path() / "loose/libexec/tracknest-swap").string() +
                                             "' 0.4.0 '" + sig("package") + "' < '" + (tools / "package").string() + "'"});
    // This time PKEXEC_UID is set and the request is genuine, so only the place of the helper is
    // wrong: there is no bundle around its libexec folder.
    EXPECT_EQ(wait_status(loose), 1);
    // And the genuine request still works.
    EXPECT_EQ(run_helper_as_asked({"0.4.0", sig("package")}, tools / "package"), 0) << server.log();
    expect_new_release_of_root();
}

TEST_F(ElevatedInstall, KilledAtRandomMomentsLeavesOneCompleteBundleAndTheNextRunSweeps) {
    auto begun = Clock::now();
    ASSERT_EQ(wait_status(start_member_install()), 0) << server.log();
    // One undisturbed install gives the range for the kills, so they spread over the whole run
    // whatever the speed of the machine.
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count();
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<long long> moment(0, whole);
    int saw_old = 0, saw_new = 0;
    for (int run = 0; run < 12; ++run) {
        reset_bundle();
        // Even runs kill the app and odd runs the helper, six times each.
        bool kill_helper = run % 2 == 1;
        auto after = std::chrono::microseconds(moment(random));
        pid_t app = start_member_install();
        std::this_thread::sleep_for(after);
        if (kill_helper) {
            // When no helper is running at that moment nothing is killed and the install simply
            // finishes, which is also a valid outcome.
            if (pid_t helper = server.running()) ::kill(helper, SIGKILL);
        } else {
            ::kill(app, SIGKILL);
        }
        wait_status(app);
        wait_group(app);
        server.wait_idle();
        auto now = snapshot(bundle);
        bool is_old = now == old_release, is_new = now == new_release;
        // A mixture of the two releases equals neither snapshot and fails here, with the moment of
        // the kill in the message.
        EXPECT_TRUE(is_old || is_new) << (kill_helper ? "helper" : "app") << " killed after " << after.count() << " us";
        saw_old += is_old;
        saw_new += is_new;
        EXPECT_EQ(platform::run_program({"/bin/sh", "-c", "exec \"$0\" >/dev/null", (bundle / "bin/tracknest-desktop").string()}), 0);
        // A killed install may leave its new tree or a backup, but only under this prefix, by
        // which a later run can find them.
        for (const auto& name : beside_bundle())
            EXPECT_TRUE(name == bundle_name || name.starts_with(".Tracknest.new-")) << name;
    }
    // The next elevated run removes whatever the killed ones left.
    reset_bundle();
    // Made by hand, since the random kills may have left nothing. An empty new folder and a full
    // backup stand for the two kinds of leftovers, and the last check accepts neither.
    fs::create_directory(parent / ".Tracknest.new-Stale1");
    write_tree(parent / ".Tracknest.new-Stale2.old", release_tree("0.3.3"));
    EXPECT_EQ(wait_status(start_member_install()), 0) << server.log();
    expect_new_release_of_root();
    std::printf("an elevated install took %lld ms; kills left the old release %d times, the new one %d times\n",
                static_cast<long long>(whole / 1000), saw_old, saw_new);
}

}  // namespace
