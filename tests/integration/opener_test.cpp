// The opener with the real xdg-open, no desktop environment and $BROWSER set to a recording
// stand-in, so that whatever xdg-open hands on ends up where the test can read it.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/linux/toolkit_language.h"
#include "platform/opener.h"

using namespace std::chrono_literals;
using platform::OpenOutcome;

namespace platform {
void PrintTo(OpenOutcome outcome, std::ostream* out) { *out << (outcome == OpenOutcome::Opened ? "Opened" : "Failed"); }
}  // namespace platform

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string recorder = TN_SOURCE_DIR "/tests/integration/record-browser.sh";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Counts the main loop's turns while the opener waits, to show that it never blocks the loop.
class Ticker {
public:
    // The timer fires every 20 ms, but only while somebody turns the main loop, so a blocked loop
    // shows up as missing ticks.
    Ticker() : m_source(g_timeout_add(20, &Ticker::tick, this)) {}
    // The source holds a pointer to this object, so it has to go before the object does.
    ~Ticker() { g_source_remove(m_source); }
    int ticks() const { return m_ticks; }

private:
    static gboolean tick(gpointer self) {
        ++static_cast<Ticker*>(self)->m_ticks;
        return G_SOURCE_CONTINUE;
    }
    guint m_source;
    int m_ticks = 0;
};

class Opener : public testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/tn-opener-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        setenv("HOME", dir.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            setenv(name, (dir / name).c_str(), 1);
        // Nothing may point xdg-open at a desktop environment's own opener or a real browser.
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
              "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DISPLAY", "WAYLAND_DISPLAY"})
            unsetenv(name);
        // A dead address instead of an unset variable: without one, D-Bus clients look for the
        // session bus in its default place.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
        setenv("BROWSER", recorder.c_str(), 1);
        setenv("TN_BROWSER_RECORD", (dir / "record").c_str(), 1);
        // An earlier test in the same process may have left these set.
        unsetenv("TN_BROWSER_STAY");
        unsetenv("TN_BROWSER_LANGUAGE");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs a main loop, as the app's main thread does, until `done` holds or the limit passes.
    template <typename Done>
    static void run_until(Done done, std::chrono::seconds limit = 10s) {
        // A GLib callback gets a single pointer and its lambda cannot capture, so everything it
        // needs is gathered here. The struct lives on the stack, so the source must be removed
        // before the function returns.
        struct Watch {
            GMainLoop* loop;
            Done* done;
            Clock::time_point end;
        } watch{g_main_loop_new(nullptr, FALSE), &done, Clock::now() + limit};
        const guint check = g_timeout_add(
            10,
            [](gpointer data) -> gboolean {
                auto* watch = static_cast<Watch*>(data);
                // The loop ends the same way on success and at the limit, and nothing is returned,
                // so the caller must check the condition itself.
                if ((*watch->done)() || Clock::now() >= watch->end) g_main_loop_quit(watch->loop);
                // Keeps the timer alive until the g_source_remove after the loop, which needs the
                // source to exist still.
                return G_SOURCE_CONTINUE;
            },
            &watch);
        g_main_loop_run(watch.loop);
        g_source_remove(check);
        g_main_loop_unref(watch.loop);
    }

    // Returns an empty optional when no answer came within the limit. That equals neither Opened
    // nor Failed, so the caller's comparison fails.
    static std::optional<OpenOutcome> open_on_main(platform::Opener& opener, const std::string& target) {
        std::optional<OpenOutcome> outcome;
        opener.open(target, [&](OpenOutcome o) {
            EXPECT_FALSE(outcome.has_value()) << "answered twice";
            outcome = o;
        });
        EXPECT_FALSE(outcome.has_value()) << "answered from inside the call, not from the main loop";
        run_until([&] { return outcome.has_value(); });
        return outcome;
    }

    // The arguments of every stand-in browser run so far, in order.
    std::vector<std::string> recorded() const {
        std::ifstream in(dir / "record", std::ios::binary);
        std::vector<std::string> arguments;
        // Arguments are split at NUL bytes, the one character an argument cannot contain, so
        // spaces and line breaks survive. A file that does not exist yet gives an empty list.
        for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
        return arguments;
    }
    // The same once a browser has written anything: an answer at the grace may come before a
    // browser slowed by a busy machine has started.
    std::vector<std::string> recorded_when_written() const {
        run_until([&] { return !recorded().empty(); }, 5s);
        return recorded();
    }

    fs::path dir;
};

TEST_F(Opener, HandsLinksAndFoldersOnAsOneArgument) {
    fs::create_directories(dir / "Mis descargas" / "it's");
    // A long grace: an answer within seconds comes from xdg-open's exit, not from the grace.
    auto opener = platform::make_opener({.grace = 30s});
    // The links hold characters a shell would act on, and the folders hold a space and an
    // apostrophe. A step that split or evaluated the text would change what is recorded.
    for (const std::string& target : std::initializer_list<std::string>{
             "https://tracknest.app/device?code=AB12&next=%2Fcuenta#top",
             "https://tracknest.app/a;b$(touch pwned)`id`|c d",
             (dir / "Mis descargas").string(),
             (dir / "Mis descargas" / "it's").string(),
         }) {
        SCOPED_TRACE(target);
        // The record collects the arguments of all runs, so it is cleared to leave this target's
        // alone.
        fs::remove(dir / "record");
        const auto start = Clock::now();
        EXPECT_EQ(open_on_main(*opener, target), OpenOutcome::Opened);
        EXPECT_LT(seconds_since(start), 5.0);
        // One element means one browser run with one argument, equal to the target byte for byte.
        EXPECT_EQ(recorded(), std::vector{target});
    }
}

TEST_F(Opener, FailsWhenNothingCanOpenTheTarget) {
    auto opener = platform::make_opener({.grace = 30s});
    struct Case {
        const char* what;
        const char* variable;
        std::string value;
    };
    // The first case lets xdg-open start and its browser fail. The second points PATH at a folder
    // that was not created, so xdg-open itself is not found.
    for (const auto& [what, variable, value] : std::initializer_list<Case>{
             {"the browser exits with an error", "BROWSER", "false"},
             {"xdg-open is not installed", "PATH", (dir / "empty").string()},
         }) {
        SCOPED_TRACE(what);
        // Kept so that each case breaks one thing only. SetUp does not set PATH, so without
        // restoring it later tests would run with the broken one.
        const std::string saved = std::getenv(variable);
        setenv(variable, value.c_str(), 1);
        const auto start = Clock::now();
        EXPECT_EQ(open_on_main(*opener, "https://tracknest.app/"), OpenOutcome::Failed);
        // Far below the 30 s grace, so a failure must be reported when it happens and not after
        // the wait.
        EXPECT_LT(seconds_since(start), 5.0);
        setenv(variable, saved.c_str(), 1);
    }
}

TEST_F(Opener, ABrowserStillRunningAfterTheGraceCountsAsOpened) {
    // The browser stays for 1 s, longer than the 400 ms grace, so the grace runs out first.
    setenv("TN_BROWSER_STAY", "1", 1);
    auto opener = platform::make_opener({.grace = 400ms});
    Ticker ticker;
    const auto start = Clock::now();
    EXPECT_EQ(open_on_main(*opener, "https://tracknest.app/"), OpenOutcome::Opened);
    const double took = seconds_since(start);
    // The answer may come no earlier than 0.4 s, the grace, and must come before 0.9 s, which is
    // still ahead of the browser's end at 1 s.
    EXPECT_GE(took, 0.4);
    EXPECT_LT(took, 0.9) << "answered at the grace, not when the browser closed";
    // 400 ms leave room for about 20 ticks of 20 ms, so asking for 5 allows for a slow machine.
    EXPECT_GE(ticker.ticks(), 5) << "the main loop kept running meanwhile";
    EXPECT_EQ(recorded_when_written(), std::vector<std::string>{"https://tracknest.app/"});
}

TEST_F(Opener, WorkerThreadsWaitWhileTheMainLoopRuns) {
    auto opener = platform::make_opener({.grace = 400ms});
    struct Case {
        const char* browser;
        const char* stay;
        OpenOutcome expected;
    };
    for (const auto& [browser, stay, expected] : std::initializer_list<Case>{
             {recorder.c_str(), "0", OpenOutcome::Opened},
             {recorder.c_str(), "1", OpenOutcome::Opened},
             {"false", "0", OpenOutcome::Failed},
         }) {
        SCOPED_TRACE(std::string(browser) + ", staying " + stay + " s");
        setenv("BROWSER", browser, 1);
        setenv("TN_BROWSER_STAY", stay, 1);
        fs::remove(dir / "record");
        Ticker ticker;
        std::optional<OpenOutcome> outcome;
        // Atomic because the main thread polls it while the worker runs. It is set after outcome,
        // which is read only after the join.
        std::atomic<bool> finished = false;
        std::jthread worker([&] {
            outcome = opener->open_and_wait("https://tracknest.app/device");
            finished = true;
        });
        // Joining straight away would stop the main loop for the whole wait, so the loop turns
        // until the worker is done.
        run_until([&] { return finished.load(); });
        worker.join();
        EXPECT_EQ(outcome, expected);
        if (expected == OpenOutcome::Opened) {
            EXPECT_EQ(recorded_when_written(), std::vector<std::string>{"https://tracknest.app/device"});
        }
        // Only a browser that stays keeps the wait long enough to count ticks. The other cases can
        // end before the fifth.
        if (std::string(stay) == "1") {
            EXPECT_GE(ticker.ticks(), 5) << "the main loop kept running meanwhile";
        }
    }
}

TEST_F(Opener, TheBrowserKeepsTheMembersLanguagesWhileTheToolkitSpeaksSpanish) {
    auto opener = platform::make_opener({.grace = 30s});
    const fs::path seen = dir / "language";
    setenv("TN_BROWSER_LANGUAGE", seen.c_str(), 1);
    struct Case {
        const char* members;  // null: none set
        std::string ours, browsers;
    };
    // Spanish is put in front of the member's list, even if that gives "es:es", and the browser
    // gets the list as it was before. The "-" is what the record holds when the browser sees no
    // LANGUAGE.
    for (const auto& [members, ours, browsers] : std::initializer_list<Case>{
             {"fr:en", "es:fr:en", "fr:en"},
             {nullptr, "es", "-"},
             {"es_MX", "es:es_MX", "es_MX"},
             {"es", "es:es", "es"},
         }) {
        SCOPED_TRACE(members ? members : "none");
        if (members) setenv("LANGUAGE", members, 1);
        else unsetenv("LANGUAGE");
        // Must follow the change of LANGUAGE above, as it builds on the value found there. The
        // opener was made before the loop, so the browser's value cannot be fixed when the opener
        // is created.
        platform::prefer_spanish_messages();
        EXPECT_EQ(std::string(std::getenv("LANGUAGE")), ours);
        fs::remove(seen);
        EXPECT_EQ(open_on_main(*opener, "https://tracknest.app/"), OpenOutcome::Opened);
        std::ifstream in(seen);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), browsers);
    }
    // SetUp does not touch LANGUAGE, so the last case's value would stay for later tests.
    unsetenv("LANGUAGE");
}

TEST_F(Opener, WaitingFromTheMainLoopsOwnThreadFailsInsteadOfHanging) {
    auto opener = platform::make_opener({.grace = 400ms});
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    struct Call {
        platform::Opener* opener;
        GMainLoop* loop;
        std::optional<OpenOutcome> outcome;
    } call{opener.get(), loop, std::nullopt};
    // The idle callback runs inside the loop, on its own thread. A real wait here would keep the
    // loop from turning, so an answer that depends on it could never arrive.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            call->outcome = call->opener->open_and_wait("https://tracknest.app/");
            g_main_loop_quit(call->loop);
            // Runs once: the source is dropped after the call, and the quit above ends the loop.
            return G_SOURCE_REMOVE;
        },
        &call);
    const auto start = Clock::now();
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    EXPECT_EQ(call.outcome, OpenOutcome::Failed);
    EXPECT_LT(seconds_since(start), 1.0);
    EXPECT_TRUE(recorded().empty()) << "nothing was started";
}

}  // namespace
