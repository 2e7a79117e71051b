// The session token's entry in a real Secret Service. Each suite needs the bus and keyring that
// its CTest entry's wrapper script sets up; run them through ctest.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account/credential.h"
#include "platform/credential_store.h"

using namespace std::chrono_literals;
using platform::CredentialError;
using platform::CredentialLimits;
using platform::Removal;

namespace platform {
// gtest finds these overloads through argument-dependent lookup, so they must sit in the namespace
// of the enums they print. Moved into the unnamed namespace below, they would no longer be picked
// up, and a failed expectation would not show the enumerator's name.
void PrintTo(CredentialError error, std::ostream* out) {
    switch (error) {
        case CredentialError::Unavailable:
            *out << "Unavailable";
            break;
        case CredentialError::TimedOut:
            *out << "TimedOut";
            break;
        case CredentialError::Failed:
            *out << "Failed";
            break;
    }
}
void PrintTo(Removal removal, std::ostream* out) { *out << (removal == Removal::Deleted ? "Deleted" : "NoSuchItem"); }
}  // namespace platform

namespace {

using Read = std::expected<std::optional<std::string>, CredentialError>;

// Far more than an unlocked keyring needs to answer.
constexpr auto read_limit = 10s;
using Clock = std::chrono::steady_clock;

// The values here stand for session tokens, so a failure says how they differ, never what they are.
testing::AssertionResult holds(const Read& read, const std::optional<std::string>& expected) {
    if (!read) return testing::AssertionFailure() << "the read failed: " << testing::PrintToString(read.error());
    // Comparing the optionals settles two cases at once: equal values, and no item where none was
    // expected. Past this line the two surely differ, so each later line only has to tell how.
    if (*read == expected) return testing::AssertionSuccess();
    if (!*read) return testing::AssertionFailure() << "no item";
    if (!expected) return testing::AssertionFailure() << "an item of " << (*read)->size() << " bytes";
    return testing::AssertionFailure() << "another value, of " << (*read)->size() << " bytes";
}

// The result has 68 characters: the 4 of the prefix and 64 copies of the digit. Tests tell their
// writes apart by the digit, so a leftover from an earlier write cannot pass for the new value.
std::string token(char digit) { return "tn1_" + std::string(64, digit); }

// Standard output of a shell command line; the test's own fixed commands only.
std::string output_of(const std::string& command) {
    // The deleter is pclose, which also waits for the shell to end. unique_ptr does not call it on
    // null, so a failed popen gives an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string text;
    char buffer[512];
    // Appends exactly the n bytes read, because fread does not terminate the buffer. The loop ends
    // at the first read of 0 bytes, be it the end of the output or an error.
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) text.append(buffer, n);
    return text;
}

// Drops the success type, so that read, set and remove, whose results differ in type, fit into one
// table of cases.
template <typename T>
std::optional<CredentialError> error_of(const std::expected<T, CredentialError>& result) {
    if (result) return std::nullopt;
    return result.error();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Fails instead of testing whatever keyring happens to be around.
void require_keyring(std::string_view kind) {
    const char* actual = std::getenv("TN_KEYRING");
    // The variable's value is looked up inside `kind`, so one call can accept several keyrings:
    // "absent nowhere" passes for either word. A failed ASSERT returns from this helper only, so a
    // caller that must not go on has to check HasFatalFailure() itself.
    ASSERT_TRUE(actual && kind.find(actual) != std::string_view::npos)
        << "needs the keyring that its ctest entry's wrapper starts (" << kind << ")";
}

class Unlocked : public testing::Test {
protected:
    // Leaves each test with an open entry and no stored item. gtest skips the test body after a
    // fatal failure in here, so the tests may dereference `entry` without checking it.
    void SetUp() override {
        require_keyring("unlocked");
        if (HasFatalFailure()) return;
        auto opened = credential(*store);
        ASSERT_TRUE(opened.has_value()) << testing::PrintToString(opened.error());
        entry = std::move(*opened);
        // Both values of Removal count as success: an item left by an earlier test is deleted, and
        // finding none is just as good.
        ASSERT_TRUE(entry->remove().has_value());
    }

    // Declared before `entry`, hence destroyed after it: an entry never outlives the store that
    // opened it.
    std::unique_ptr<platform::CredentialStore> store = platform::make_credential_store();
    std::unique_ptr<platform::CredentialEntry> entry;
};

TEST_F(Unlocked, SetsReadsOverwritesAndDeletes) {
    EXPECT_TRUE(holds(entry->read(read_limit), std::nullopt));

    ASSERT_TRUE(entry->set(token('a')).has_value());
    EXPECT_TRUE(holds(entry->read(read_limit), token('a')));

    ASSERT_TRUE(entry->set(token('b')).has_value());
    // Reads through a second entry, so the value cannot come from anything the first entry object
    // remembers.
    auto reopened = credential(*store);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_TRUE(holds((*reopened)->read(read_limit), token('b'))) << "a later open sees the overwritten value";

    // One deletion leaves nothing behind, so the overwrite replaced the item instead of adding one.
    EXPECT_EQ(entry->remove(), Removal::Deleted);
    EXPECT_EQ(entry->remove(), Removal::NoSuchItem);
    EXPECT_TRUE(holds(entry->read(read_limit), std::nullopt));
}

// The entry is the one item of its service and account, whichever program wrote it last.
TEST_F(Unlocked, SharesTheItemWithOtherSecretServiceClients) {
    // The leading blank lets this be appended to any of the commands. Searching, looking up and
    // storing all use the same attributes, so they address the same item.
    const std::string attributes = " service app.tracknest.desktop account session";
    const auto items = [&] {
        const std::string listing = output_of("secret-tool search --all" + attributes + " 2>&1");
        std::size_t count = 0;
        // Counts the items by their label lines, resuming one character after each match. The
        // pair's second value tells whether one of them carries the app's own label.
        for (auto at = listing.find("label = "); at != std::string::npos; at = listing.find("label = ", at + 1))
            ++count;
        return std::pair{count, listing.find("label = Tracknest Desktop\n") != std::string::npos};
    };

    ASSERT_TRUE(entry->set(token('c')).has_value());
    // Compared inside EXPECT_TRUE rather than with EXPECT_EQ, which would print both tokens on a
    // failure.
    EXPECT_TRUE(output_of("secret-tool lookup" + attributes) == token('c')) << "secret-tool finds it";
    EXPECT_EQ(items(), std::pair(std::size_t{1}, true)) << "one item, labelled for the member";

    // printf adds no newline; a trailing one would become part of the stored value and the read
    // below would not match. The label differs from the app's, so afterwards only the count of
    // items is checked.
    ASSERT_EQ(std::system(("printf %s " + token('d') + " | secret-tool store --label=other" + attributes).c_str()), 0);
    EXPECT_TRUE(holds(entry->read(read_limit), token('d')));
    EXPECT_EQ(items().first, 1u) << "the other program replaced the item instead of adding one";

    EXPECT_EQ(entry->remove(), Removal::Deleted);
    EXPECT_EQ(items().first, 0u);
}

// How long a read may wait is the read's own limit, whenever the entry was opened.
TEST_F(Unlocked, ReadsLongAfterOpeningAndAgain) {
    auto quick = platform::make_credential_store(CredentialLimits{.open = 1s});
    auto opened = credential(*quick);
    ASSERT_TRUE(opened.has_value());
    ASSERT_TRUE(entry->set(token('f')).has_value());
    // Outlasts the 1 s opening limit by 200 ms. If a read were still bound by the deadline of the
    // opening, both reads below would fail.
    std::this_thread::sleep_for(1'200ms);
    EXPECT_TRUE(holds((*opened)->read(read_limit), token('f')));
    EXPECT_TRUE(holds((*opened)->read(read_limit), token('f'))) << "a second read";
}

TEST_F(Unlocked, LoadTokenKeepsOnlyTheValidFormAndNeverRewrites) {
    EXPECT_EQ(load_token(*store), std::nullopt) << "no item";

    struct Case {
        const char* what;
        std::string stored;
        bool loaded;
    };
    // Each refused value departs from the valid form in one way. The one ending in "g" keeps the
    // full 68 characters, so only a check of the digits can catch it, and the one with a leading
    // blank would load if the value were trimmed first.
    for (const auto& [what, stored, loaded] : std::initializer_list<Case>{
             {"lower-case digits", token('0'), true},
             {"mixed-case digits", "tn1_0123456789abcdefABCDEF0123456789abcdef0123456789abcdef0123456789", true},
             {"63 digits", "tn1_" + std::string(63, 'a'), false},
             {"65 digits", "tn1_" + std::string(65, 'a'), false},
             {"prefix in capitals", "TN1_" + std::string(64, 'a'), false},
             {"a non-hexadecimal digit", "tn1_" + std::string(63, 'a') + "g", false},
             {"a leading blank", " " + token('a'), false},
             {"empty", "", false},
         }) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(entry->set(stored).has_value());
        const auto loaded_token = load_token(*store);
        EXPECT_TRUE(loaded ? loaded_token == stored : !loaded_token.has_value());
        // Reading the entry again shows that load_token neither deleted a refused value nor
        // normalised an accepted one, such as the one with mixed-case digits.
        EXPECT_TRUE(holds(entry->read(read_limit), stored)) << "the stored value stays as it was";
    }
}

TEST(NoSecretService, UnavailableAtOnce) {
    require_keyring("absent nowhere");
    if (HasFatalFailure()) return;
    // Limits far above the bound: the answer must come from the bus, not from a timer.
    auto store = platform::make_credential_store(CredentialLimits{.open = 60s});
    const auto start = Clock::now();
    auto opened = credential(*store);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), CredentialError::Unavailable);
    EXPECT_EQ(load_token(*store, 60s), std::nullopt);
    // One bound covers both the opening and the load. Had either waited out its 60 s limit, the
    // total would be far above 20 s.
    EXPECT_LT(seconds_since(start), 20.0);
}

TEST(StalledSecretService, OpenGivesUpAtItsLimit) {
    require_keyring("stalled");
    if (HasFatalFailure()) return;
    auto store = platform::make_credential_store(CredentialLimits{.open = 1s, .write = 1s});
    const auto start = Clock::now();
    auto opened = credential(*store);
    const double took = seconds_since(start);
    ASSERT_FALSE(opened.has_value());
    // Running out of time while opening is reported as Unavailable, not TimedOut. The error is
    // therefore the same as with no service at all, and only the measured time tells the two
    // apart.
    EXPECT_EQ(opened.error(), CredentialError::Unavailable);
    // Allows 50 ms below the 1 s limit for timer and clock differences, while still ruling out an
    // immediate failure.
    EXPECT_GE(took, 0.95);
    EXPECT_LT(took, 10.0) << "it should give up, not wait on a provider that never answers";
}

// Asks the bus which connection owns the Secret Service name. A bus does not hand out the same
// unique name twice, so equal answers before and after a test mean the same daemon connection.
std::string secret_service_owner() {
    return output_of(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetNameOwner org.freedesktop.secrets 2>&1");
}

class Locked : public testing::Test {
protected:
    void SetUp() override {
        require_keyring("locked");
        // Filled even when the keyring check has failed: gtest still runs TearDown then, and its
        // comparison needs a real value.
        owner = secret_service_owner();
    }
    // Giving up must leave the keyring running: dismissing its unlock prompt makes
    // gnome-keyring 42 abort, and the bus then starts a new one.
    void TearDown() override { EXPECT_EQ(secret_service_owner(), owner) << "the keyring daemon was replaced"; }

    std::string owner;
};

TEST_F(Locked, StartupLoadGivesUpWithoutDelayingTheWindow) {
    auto store = platform::make_credential_store();
    const auto start = Clock::now();
    EXPECT_EQ(load_token(*store), std::nullopt) << "the token is there, but behind the unlock prompt";
    const double took = seconds_since(start);
    // load_token returns nullopt for a missing item as well, so the result alone proves little.
    // The time spent is what shows that the load got as far as the prompt.
    EXPECT_GE(took, 2.9) << "it should have waited on the prompt, not failed at once";
    EXPECT_LT(took, 15.0) << "it should give up, not wait for the member";
}

TEST_F(Locked, EveryCallGivesUpAtItsLimit) {
    auto store = platform::make_credential_store(CredentialLimits{.open = 3s, .write = 1'000ms});
    auto opened = credential(*store);
    ASSERT_TRUE(opened.has_value()) << "opening needs no unlock";
    auto& entry = **opened;

    struct Case {
        const char* call;
        std::function<std::optional<CredentialError>()> run;  // none when the call succeeded
        double limit;
    };
    // The three calls share one entry and run in turn, so this also checks that a call that gave
    // up leaves the entry usable for the next. read takes its limit as an argument, while set and
    // remove are held to the store's write limit.
    for (const auto& [call, run, limit] : std::initializer_list<Case>{
             {"read", [&] { return error_of(entry.read(700ms)); }, 0.7},
             {"set", [&] { return error_of(entry.set(token('e'))); }, 1.0},
             {"remove", [&] { return error_of(entry.remove()); }, 1.0},
         }) {
        SCOPED_TRACE(call);
        const auto start = Clock::now();
        EXPECT_EQ(run(), std::optional(CredentialError::TimedOut));
        const double took = seconds_since(start);
        // With the read's limit of 0.7 s, for example, the call must take at least 0.65 s.
        EXPECT_GE(took, limit - 0.05);
        EXPECT_LT(took, limit + 10.0) << "it should give up, not wait for the member";
    }
}

}  // namespace
