// Pairing, session and logout against the devservice, a real Secret Service and the real
// xdg-open; run by with-keyring.sh (an unlocked keyring) or with no Secret Service at all.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "account/credential.h"
#include "account/pairing.h"
#include "account/session.h"
#include "integration/devservice.h"
#include "integration/service_data.h"
#include "platform/credential_store.h"
#include "platform/opener.h"
#include "support/eventually.h"

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Ends in a slash, so a script name can be appended to it directly.
const std::string scripts = TN_SOURCE_DIR "/tests/integration/";
// Exactly 64 hex digits, so "tn1_" + hex64 has the form of a valid token. The tests break the form
// from here: substr(1) leaves 63 digits, and adding "0" gives 65.
const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// An unset TN_KEYRING and any value but "unlocked" both mean no keyring. The null check comes
// first because a string_view must not be built from a null pointer.
bool keyring_available() {
    const char* kind = std::getenv("TN_KEYRING");
    return kind && std::string_view(kind) == "unlocked";
}

// The opener and the approval page both answer through the main loop, so the commands run on
// worker threads, as in the app, while the test's thread turns the loop.
template <typename F>
auto on_worker(F&& run) {
    // The packaged task carries the command's return value, or an exception it throws, over to the
    // test's thread through the future.
    std::packaged_task<decltype(run())()> task(std::forward<F>(run));
    auto result = task.get_future();
    std::thread worker([&] {
        task();
        // The waiting thread blocks inside the main loop, which a ready future does not interrupt.
        // The wake-up must follow task(), so that the loop's next check finds the result; one sent
        // just before the loop goes to sleep still makes that iteration return.
        g_main_context_wakeup(nullptr);
    });
    while (result.wait_for(0s) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
    // The future is ready before the worker has finished its wake-up call, so the thread may still
    // be running here. Joining before get() also covers a rethrown exception: destroying a
    // joinable thread ends the process.
    worker.join();
    return result.get();
}

// Runs several commands at once on worker threads; returns their results in the order given.
// `after_first` runs once the first has started, to hold the others back until it is under way.
std::vector<Result<json>> together(std::vector<std::function<Result<json>()>> runs,
                                   const std::function<void()>& after_first = {}) {
    std::vector<std::future<Result<json>>> futures;
    for (auto& run : runs) {
        // Each command gets a thread of its own at once. The futures of std::async wait for their
        // threads when destroyed, so what the commands capture by reference outlives them even on
        // an early exit.
        futures.push_back(std::async(std::launch::async, run));
        // Runs on the calling thread between the first launch and the second, so the later
        // commands do not exist until it returns.
        if (futures.size() == 1 && after_first) after_first();
    }
    std::vector<Result<json>> results;
    // Collects in launch order, not in order of completion. Nothing wakes the main loop when one
    // of these commands ends, so the loop is turned without blocking and the future is looked at
    // again every 10 ms.
    for (auto& f : futures) {
        while (f.wait_for(10ms) != std::future_status::ready) g_main_context_iteration(nullptr, FALSE);
        results.push_back(f.get());
    }
    return results;
}

// Reads arguments that each end in a NUL: "a\0b\0" gives two entries and no empty third. A file
// that does not exist gives an empty list, which the tests read as "no browser was started".
std::vector<std::string> recorded(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

// A store that opens but refuses every write and deletion, as a keyring that says no would.
class RefusingStore final : public platform::CredentialStore {
    struct Entry final : platform::CredentialEntry {
        std::expected<std::optional<std::string>, platform::CredentialError> read(std::chrono::milliseconds) override {
            // Reading succeeds and finds nothing, so the failures come from writing and deleting
            // alone.
            return std::nullopt;
        }
        std::expected<void, platform::CredentialError> set(std::string_view) override {
            return std::unexpected(platform::CredentialError::Failed);
        }
        std::expected<platform::Removal, platform::CredentialError> remove() override {
            return std::unexpected(platform::CredentialError::Failed);
        }
    };

public:
    std::expected<std::unique_ptr<platform::CredentialEntry>, platform::CredentialError> open(std::string_view,
                                                                                              std::string_view) override {
        // Opening succeeds whatever the names, which gets callers past this step and on to the
        // refusals. The entries hold no state, so a new one each time makes no difference.
        return std::make_unique<Entry>();
    }
};

// Gives each test its own folder, session data and store over the devservice. The browser scripts
// are steered through environment variables, which the processes started from here inherit; SetUp
// sets them again each time, so a test that changes BROWSER does not affect the next.
class Account : public DevServiceSuite {
protected:
    void SetUp() override {
        DevServiceSuite::SetUp();
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tn-account-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The temporary stream closes at the end of the statement, so the certificate is
        // completely written before any browser script can read it.
        std::ofstream(dir / "ca.pem") << service->cert_pem();
        // xdg-open uses these variables to recognise a desktop and hand over to its own opener.
        // With both gone it can fall back to the command in BROWSER, which the tests control.
        unsetenv("XDG_CURRENT_DESKTOP");
        unsetenv("DESKTOP_SESSION");
        setenv("TN_BROWSER_RECORD", (dir / "browser").c_str(), 1);
        setenv("TN_BROWSER_CA", (dir / "ca.pem").c_str(), 1);
        setenv("TN_BROWSER_GO", (dir / "go").c_str(), 1);
        setenv("TN_BROWSER_ACCOUNT", "ana", 1);
        browser(scripts + "record-browser.sh");
        data = data_for(service->origin());
        // The keyring outlives a single test, so an item left by an earlier one is removed here.
        // The result is ignored, since there may be nothing to remove.
        if (keyring_available()) (*credential(*store))->remove();
    }
    void TearDown() override { fs::remove_all(dir); }

    static void browser(const std::string& command) { setenv("BROWSER", command.c_str(), 1); }

    // Each call makes separate data with its own session on the same store and service. Tests use
    // a second one to play a restarted program or another signed-in copy.
    static std::shared_ptr<Data> data_for(std::string_view origin) {
        auto d = service_data(origin, service->cert_pem());
        EXPECT_TRUE(d);
        return d;
    }

    // The scenario stays in force for later requests to the path, so one call can serve several
    // pair_start runs in a test.
    void answer_pair_start(const json& body) {
        service->control("scenario", {{"path", "pair/start"}, {"status", 200}, {"body", body.dump()}});
    }
    json start_answer(json changes = json::object()) {
        json body = {{"verification_url", service->origin() + "/tn-desktop/approve?key=k1"},
                     {"request_id", "r1"},
                     {"pair_secret", "s1"},
                     {"expires_in", 600},
                     {"poll_interval", 5},
                     {"verification_code", "ABCD-1234"}};
        // A JSON merge patch deletes a member whose new value is null. A change of {"request_id",
        // nullptr} therefore tests an absent member, not one that is present and null.
        body.merge_patch(changes);
        return body;
    }
    void answer_exchange(const json& body) {
        service->control("scenario", {{"path", "pair/exchange"}, {"status", 200}, {"body", body.dump()}});
    }
    bool pairing_pending() {
        return data->session.pair().has_value();
    }
    // Answers nullopt alike for a store that does not open, a read that fails and an item that is
    // not there. A test that expects nullopt to mean "deleted" must know that the keyring works.
    std::optional<std::string> stored_token() {
        auto entry = credential(*store);
        if (!entry) return std::nullopt;
        return (*entry)->read(10s).value_or(std::nullopt);
    }
    // Until the service has seen that many requests to the path: the command is in its network wait.
    void wait_for_requests(std::string_view path, std::size_t n) {
        // The result of the wait is dropped because the assertion below asks again and can name
        // the path. That assertion leaves this helper only; the calling test goes on.
        tn::test::eventually([&] { return service->requests_to(path) >= n; }, 5s);
        ASSERT_GE(service->requests_to(path), n) << path;
    }

    fs::path dir;
    std::unique_ptr<platform::CredentialStore> store = platform::make_credential_store({.open = 3s, .write = 10s});
    std::unique_ptr<platform::Opener> opener = platform::make_opener({.grace = 2s});
    std::shared_ptr<Data> data;
};

// Goes through pairing, restart and logout in one run, because each stage needs the real token of
// the stage before. The browser script holds the approval back until the file "go" exists, which
// lets the test see the pending state first.
TEST_F(Account, AWholePairingAsAMemberWouldDoIt) {
    if (!keyring_available()) GTEST_SKIP() << "needs the unlocked keyring of with-keyring.sh";
    browser(scripts + "approve-browser.sh");

    auto started = on_worker([&] { return pair_start(*data, *opener); });
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ((*started)["expires_in"], 600);
    EXPECT_EQ((*started)["poll_interval"], 5);
    EXPECT_TRUE((*started)["verification_code"].is_string());
    auto opened = recorded(dir / "browser");
    // A single recorded argument shows that the browser was started once, with the link and
    // nothing else.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(service->origin() + "/")) << opened[0];

    // Polling twice shows that a pending answer leaves the request usable for the next poll.
    for (int i = 0; i < 2; ++i) {
        auto polled = on_worker([&] { return pair_poll(*data, *store); });
        ASSERT_TRUE(polled) << polled.error().message;
        EXPECT_EQ(*polled, json({{"state", "pending"}}));
    }
    std::ofstream(dir / "go").close();  // the member approves in the browser
    auto approved_page = [&] {
        std::ifstream in(dir / "go.answer");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The page is read afresh at each attempt, since the script may not have created the answer or
    // finished writing it.
    ASSERT_TRUE(tn::test::eventually([&] { return approved_page().find("id=\"approved\"") != std::string::npos; },
                                     10s, 20ms))
        << "the approval page never answered: " << approved_page();

    // Taken after the pending polls and just before the authorizing one, so the +1 below belongs
    // to that one step.
    auto generation = data->session.generation();
    auto authorized = on_worker([&] { return pair_poll(*data, *store); });
    ASSERT_TRUE(authorized) << authorized.error().message;
    EXPECT_EQ(*authorized, json({{"remembered", true}, {"state", "authorized"}}));
    EXPECT_EQ(data->session.generation(), generation + 1);
    EXPECT_FALSE(pairing_pending());
    ASSERT_TRUE(data->session.token() && is_valid_token(*data->session.token()));
    EXPECT_EQ(stored_token(), data->session.token());
    // Covers the pending exchanges as well as the authorizing one: each sends the two identifiers
    // and nothing more, and no authorization header, as there is no session yet.
    for (const auto& entry : service->log()) {
        if (!entry.at("path").get<std::string>().ends_with("pair/exchange")) continue;
        const json& sent = entry.at("json");
        EXPECT_EQ(sent.size(), 2u) << sent.dump();
        EXPECT_TRUE(sent.at("pair_secret").is_string() && sent.at("request_id").is_string()) << sent.dump();
        EXPECT_FALSE(entry.at("headers").contains("authorization"));
    }

    auto who = session(*data);
    ASSERT_TRUE(who) << who.error().message;
    auto ana = data_for(service->origin());
    // A token issued directly for the same member gives a reference to compare with, so the test
    // need not know what the service reports as the user.
    ana->session.start_with(service->issue_token("ana"));
    EXPECT_EQ((*who)["user"], (*session(*ana))["user"]) << "the account chosen in the browser";

    // The next start of the program finds the same session in the store.
    auto restarted = data_for(service->origin());
    restarted->session.start_with(load_token(*store));
    ASSERT_EQ(restarted->session.token(), data->session.token());
    EXPECT_TRUE(session(*restarted));

    auto old_token = *data->session.token();
    // Logging out through the restarted copy revokes the token at the service and empties the
    // store, but the first copy keeps its token in memory. The two 401s below thus differ: the
    // first copy's comes from the service, and even that does not clear its token.
    EXPECT_EQ(logout(*restarted, *store), json({{"cleared", true}, {"revoked", true}}));
    EXPECT_FALSE(restarted->session.token());
    EXPECT_EQ(stored_token(), std::nullopt);
    EXPECT_EQ(session(*restarted).error(), fail(401, "Inicia sesión."));
    EXPECT_EQ(session(*data).error().status, 401) << "the service no longer takes the revoked token";
    EXPECT_EQ(old_token, *data->session.token());
}

TEST_F(Account, LifeAndPollIntervalOfARequest) {
    struct Case { json expires_in, poll_interval; std::uint64_t life, poll; };
    // A life is kept from 0 up to 600 and cut there, so 601 and 86400 both give 600. An interval
    // below 5 becomes 5, while 6 and 3600 stay. Negative numbers, fractions, strings and absent
    // members fall back to 600 and 5; 1e1 does too, because JSON reads it as a floating-point
    // number.
    for (const auto& c : std::initializer_list<Case>{
             {599, 0, 599, 5},   {600, 5, 600, 5},     {601, 6, 600, 6},     {86400, 3600, 600, 3600},
             {-1, 7.5, 600, 5},  {30.5, -3, 600, 5},   {"60", "9", 600, 5},  {nullptr, nullptr, 600, 5},
             {0, 1e1, 0, 5},
         }) {
        json body = start_answer();
        // A null in the table stands for a member left out of the answer.
        if (c.expires_in.is_null()) body.erase("expires_in"); else body["expires_in"] = c.expires_in;
        if (c.poll_interval.is_null()) body.erase("poll_interval"); else body["poll_interval"] = c.poll_interval;
        answer_pair_start(body);
        auto started = on_worker([&] { return pair_start(*data, *opener); });
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_EQ((*started)["expires_in"], c.life) << body.dump();
        EXPECT_EQ((*started)["poll_interval"], c.poll) << body.dump();
    }
    // A life of 0 is over before the first poll, and asks the service nothing.
    auto before = service->requests_to("pair/exchange");
    // Polls the request left by the last row of the table, whose life is 0. A row added after it
    // would change what is tested here.
    EXPECT_EQ(on_worker([&] { return pair_poll(*data, *store); }).error(), fail(410, "Solicitud caducada."));
    EXPECT_EQ(service->requests_to("pair/exchange"), before);
    EXPECT_TRUE(pairing_pending()) << "an expired request stays until replaced";
}

TEST_F(Account, VerificationLinksMustBeHttpsOnTheServiceOrigin) {
    const std::string origin = service->origin();  // https://localhost:<port>
    const std::string port = std::to_string(service->port());
    struct Case { std::string link; std::optional<Failure> failure; std::string opened; };
    // The first two rows break the link rules, the next three are proper https links with another
    // host or port; leaving the port out means 443, not the service's. The last row shows that the
    // opened text is the normalised one: scheme and host in lower case, the path's case kept.
    for (const auto& c : std::vector<Case>{
             {"http://localhost:" + port + "/a", fail(0, "Enlace no seguro."), ""},
             {"https://user@localhost:" + port + "/a", fail(0, "Enlace no seguro."), ""},
             {"https://approve.localhost:" + port + "/a", fail(0, "Dominio de autorización inesperado."), ""},
             {"https://localhost:8443/a", fail(0, "Dominio de autorización inesperado."), ""},
             {"https://localhost/a", fail(0, "Dominio de autorización inesperado."), ""},
             {"not a link", fail(0, "Enlace inválido."), ""},
             // Full-width letters map to "localhost"; the NUL must not cut the rest away.
             {"https://ｌｏｃａｌｈｏｓｔ%00.evil.example:" + port + "/a", fail(0, "Enlace inválido."), ""},
             {"HTTPS://LOCALHOST:" + port + "/Approve?x=1", std::nullopt, origin + "/Approve?x=1"},
         }) {
        // Without this, the record of an earlier link could pass for an opening of this one.
        fs::remove(dir / "browser");
        answer_pair_start(start_answer({{"verification_url", c.link}}));
        auto started = on_worker([&] { return pair_start(*data, *opener); });
        auto opened = recorded(dir / "browser");
        if (c.failure) {
            ASSERT_FALSE(started) << c.link;
            EXPECT_EQ(started.error(), *c.failure) << c.link;
            EXPECT_TRUE(opened.empty()) << c.link;
        } else {
            ASSERT_TRUE(started) << c.link << ": " << started.error().message;
            EXPECT_EQ(opened, std::vector<std::string>{c.opened});
        }
    }
    // An absent link and one of the wrong type fail the same way as text that is no URL.
    for (const json& url : {json(nullptr), json(42)}) {
        json body = start_answer({{"verification_url", url}});
        if (url.is_null()) body.erase("verification_url");
        answer_pair_start(body);
        EXPECT_EQ(on_worker([&] { return pair_start(*data, *opener); }).error(), fail(0, "Enlace inválido."));
    }
}

TEST_F(Account, AStartAnswerWithoutItsIdentifiersStoresNothing) {
    // One identifier is absent and the other is a number; either is enough to refuse the whole
    // answer.
    for (const json& changes : {json{{"request_id", nullptr}}, json{{"pair_secret", 7}}}) {
        answer_pair_start(start_answer(changes));
        EXPECT_EQ(on_worker([&] { return pair_start(*data, *opener); }).error(), net()) << changes.dump();
        EXPECT_FALSE(pairing_pending());
    }
    // An empty identifier is still a string and is accepted: the type counts here, not the
    // content. The verification code may be missing altogether.
    json body = start_answer({{"request_id", ""}});
    body.erase("verification_code");
    answer_pair_start(body);
    auto started = on_worker([&] { return pair_start(*data, *opener); });
    ASSERT_TRUE(started);
    // Holds for a null member and for an absent one, since operator[] on a non-const object adds a
    // missing key as null.
    EXPECT_TRUE((*started)["verification_code"].is_null());
    EXPECT_TRUE(pairing_pending());
}

TEST_F(Account, ExchangeAnswersAndTheTokenForm) {
    answer_pair_start(start_answer());
    ASSERT_TRUE(on_worker([&] { return pair_start(*data, *opener); }));
    struct Case { json answer; std::optional<Failure> failure; };
    // The first row shows that "pending" wins even over a well-formed token. The others have no
    // token, 63 digits, 65 digits, an upper-case prefix, 64 characters of which the last is no hex
    // digit, and an answer that is not an object.
    for (const auto& c : std::initializer_list<Case>{
             {{{"state", "pending"}, {"access_token", "tn1_" + hex64}}, std::nullopt},
             {{{"state", "approved"}}, fail(0, "Token inválido.")},
             {{{"access_token", "tn1_" + hex64.substr(1)}}, fail(0, "Token inválido.")},
             {{{"access_token", "tn1_" + hex64 + "0"}}, fail(0, "Token inválido.")},
             {{{"access_token", "TN1_" + hex64}}, fail(0, "Token inválido.")},
             {{{"access_token", "tn1_" + hex64.substr(1) + "x"}}, fail(0, "Token inválido.")},
             {json::array(), fail(0, "Token inválido.")},
         }) {
        answer_exchange(c.answer);
        auto polled = on_worker([&] { return pair_poll(*data, *store); });
        if (c.failure) EXPECT_EQ(polled.error(), *c.failure) << c.answer.dump();
        else EXPECT_EQ(*polled, json({{"state", "pending"}})) << c.answer.dump();
        // A refused answer does not use up the request, which is why one pair_start serves all the
        // rows.
        EXPECT_TRUE(pairing_pending()) << c.answer.dump();
        EXPECT_FALSE(data->session.token()) << c.answer.dump();
    }
    // The service's own message is passed on and the request stays. The 410 at the end of the test
    // is another case: the request is gone by then, and the text is the program's own.
    service->control("scenario", {{"path", "pair/exchange"}, {"status", 410}, {"body", R"({"message":"Caducó."})"}});
    EXPECT_EQ(on_worker([&] { return pair_poll(*data, *store); }).error(), fail(410, "Caducó."));
    EXPECT_TRUE(pairing_pending());

    // Upper-case digits and no "state" at all: an authorization.
    const std::string token = "tn1_" + std::string(32, 'A') + std::string(32, 'f');
    answer_exchange({{"access_token", token}});
    auto authorized = on_worker([&] { return pair_poll(*data, *store); });
    ASSERT_TRUE(authorized) << authorized.error().message;
    // Pairing succeeds without a keyring too; the answer then says that the session will not be
    // remembered.
    EXPECT_EQ((*authorized)["remembered"], keyring_available());
    // The digits keep their case, so the token goes back to the service exactly as it was issued.
    EXPECT_EQ(data->session.token(), token);
    EXPECT_FALSE(pairing_pending());
    EXPECT_EQ(on_worker([&] { return pair_poll(*data, *store); }).error(), fail(410, "Solicitud finalizada."));
}

TEST_F(Account, CancelAndABrowserThatFailsLeaveNoPairing) {
    // Cancelling with nothing pending is no error; it answers null as a real cancel does.
    EXPECT_EQ(*on_worker([&] { return pair_cancel(*data); }), nullptr);
    answer_pair_start(start_answer());
    ASSERT_TRUE(on_worker([&] { return pair_start(*data, *opener); }));
    EXPECT_EQ(*on_worker([&] { return pair_cancel(*data); }), nullptr);
    EXPECT_EQ(on_worker([&] { return pair_poll(*data, *store); }).error(), fail(410, "Solicitud finalizada."));

    ASSERT_TRUE(on_worker([&] { return pair_start(*data, *opener); }));  // pending before the failure
    // The command "false" exits with a failure at once. The failed start must leave neither its
    // own request nor the earlier one pending.
    browser("false");
    EXPECT_EQ(on_worker([&] { return pair_start(*data, *opener); }).error(), fail(0, "No se pudo abrir el navegador."));
    EXPECT_FALSE(pairing_pending());
    EXPECT_EQ(on_worker([&] { return pair_poll(*data, *store); }).error(), fail(410, "Solicitud finalizada."));
}

TEST_F(Account, LogoutWhateverTheServiceSays) {
    const bool cleared = keyring_available();
    struct Case { std::string name; std::function<void()> arrange; bool revoked; };
    // Revoked is true when the service confirms it with a boolean, or answers 401, which means the
    // token is no longer good. The string "true", a missing member and a 500 confirm nothing.
    // Whatever the row, the local session ends and the store is cleared.
    for (const auto& c : std::vector<Case>{
             {"revoked", [] {}, true},
             {"401", [] { service->control("scenario", {{"path", "logout"}, {"status", 401}, {"body", "{}"}}); }, true},
             {"text", [] { service->control("scenario", {{"path", "logout"}, {"status", 200}, {"body", R"({"revoked":"true"})"}}); }, false},
             {"empty", [] { service->control("scenario", {{"path", "logout"}, {"status", 200}, {"body", "{}"}}); }, false},
             {"500", [] { service->control("scenario", {{"path", "logout"}, {"status", 500}, {"body", "{}"}}); }, false},
         }) {
        // Empties the request count, so that the single logout request expected below belongs to
        // this row.
        service->control("reset");
        c.arrange();
        data->session.start_with(service->issue_token("ana"));
        // Gives logout a real item to delete; otherwise "cleared" would only show that a missing
        // one is accepted.
        if (cleared) (*credential(*store))->set(*data->session.token());
        auto generation = data->session.generation();
        EXPECT_EQ(logout(*data, *store), json({{"cleared", cleared}, {"revoked", c.revoked}})) << c.name;
        EXPECT_FALSE(data->session.token()) << c.name;
        EXPECT_EQ(data->session.generation(), generation + 1) << c.name;
        EXPECT_EQ(service->requests_to("logout"), 1u) << c.name;
    }

    // Nothing to revoke: no request at all; a second logout finds no item, which still clears.
    service->control("reset");
    EXPECT_EQ(logout(*data, *store), json({{"cleared", cleared}, {"revoked", true}}));
    EXPECT_EQ(service->requests_to("logout"), 0u);

    // The service out of reach: the session still ends here.
    auto unreachable = data_for("https://localhost:9");
    // The token needs only the right form, since no service will see it; without one, logout would
    // have nothing to revoke and would answer true.
    unreachable->session.start_with("tn1_" + hex64);
    EXPECT_EQ(logout(*unreachable, *store), json({{"cleared", cleared}, {"revoked", false}}));
    EXPECT_EQ(session(*unreachable).error(), fail(401, "Inicia sesión."));
}

TEST_F(Account, AStoreThatRefusesLosesNothingButTheMemory) {
    RefusingStore refusing;
    answer_pair_start(start_answer());
    ASSERT_TRUE(on_worker([&] { return pair_start(*data, *opener); }));
    answer_exchange({{"access_token", "tn1_" + hex64}});
    // The refused write does not undo the authorization: the token is kept in memory, and only
    // "remembered" reports the failure.
    auto authorized = on_worker([&] { return pair_poll(*data, refusing); });
    ASSERT_TRUE(authorized) << authorized.error().message;
    EXPECT_EQ(*authorized, json({{"remembered", false}, {"state", "authorized"}}));
    EXPECT_EQ(data->session.token(), "tn1_" + hex64) << "the session works until the program ends";

    EXPECT_EQ(logout(*data, refusing), json({{"cleared", false}, {"revoked", true}}));
    EXPECT_FALSE(data->session.token()) << "the local session ends even when the store refuses";
}

TEST_F(Account, StartUpLoadKeepsOnlyAValidToken) {
    if (!keyring_available()) {
        // A store that cannot be used reads as having no token, so the program starts signed out
        // and not with an error.
        EXPECT_EQ(load_token(*store), std::nullopt);
        return;
    }
    // One digit short, the prefix in the wrong case, and no token at all; each write replaces the
    // value before it.
    for (const std::string& stored : {"tn1_" + hex64.substr(1), "TN1_" + hex64, std::string("garbage")}) {
        ASSERT_TRUE((*credential(*store))->set(stored));
        EXPECT_EQ(load_token(*store), std::nullopt) << stored;
        EXPECT_EQ(stored_token(), stored) << "the stored value is left alone";
    }
    // The next logout removes it without looking at it.
    EXPECT_EQ(logout(*data, *store), json({{"cleared", true}, {"revoked", true}}));
    EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(Account, PairingCommandsTakeTheirTurns) {
    answer_pair_start(start_answer());
    ASSERT_TRUE(on_worker([&] { return pair_start(*data, *opener); }));

    // Two polls at once: the second exchange starts only after the first one returned.
    service->control("scenario", {{"path", "pair/exchange"}, {"status", 200}, {"delay_ms", 600},
                                  {"body", R"({"state":"pending"})"}});
    auto begun = Clock::now();
    auto polls = together({[&] { return pair_poll(*data, *store); }, [&] { return pair_poll(*data, *store); }});
    // Each exchange is held for 600 ms, so two in turn need at least 1200 ms, while two that
    // overlapped could end after about 600.
    EXPECT_GE(Clock::now() - begun, 1200ms);
    for (const auto& p : polls) EXPECT_EQ(*p, json({{"state", "pending"}}));

    // A logout issued during a poll that authorizes takes effect after it.
    service->control("scenario", {{"path", "pair/exchange"}, {"status", 200}, {"delay_ms", 600},
                                  {"body", json({{"state", "authorized"}, {"access_token", "tn1_" + hex64}}).dump()}});
    // The polls above have already been counted, so the wait below has to look for one request
    // more than this.
    const auto exchanges = service->requests_to("pair/exchange");
    auto results = together({[&] { return pair_poll(*data, *store); },
                             [&]() -> Result<json> { return logout(*data, *store); }},
                            [&] { wait_for_requests("pair/exchange", exchanges + 1); });
    ASSERT_TRUE(results[0]) << results[0].error().message;
    EXPECT_EQ((*results[0])["state"], "authorized");
    EXPECT_EQ((*results[1])["revoked"], true) << "the devservice refuses a token it never issued: 401";
    // Had logout run before the poll finished, the poll would have stored its token afterwards and
    // left a live session. No token here and none in the keyring show that logout came last.
    EXPECT_FALSE(data->session.token());
    EXPECT_FALSE(pairing_pending());
    if (keyring_available()) {
        EXPECT_EQ(stored_token(), std::nullopt);
    }
}

TEST_F(Account, ASessionCallStartedBeforeLogoutAnswers409) {
    data->session.start_with(service->issue_token("ana"));
    service->control("scenario", {{"path", "session"}, {"delay_ms", 600}});
    // Logout is held back until the session request is at the service, then runs within its 600 ms
    // delay. Unlike a poll, a session call does not make logout wait: it comes back to a session
    // that has since ended, and answers 409 instead of the user.
    auto results = together({[&] { return session(*data); },
                             [&]() -> Result<json> { return logout(*data, *store); }},
                            [&] { wait_for_requests("session", 1); });
    EXPECT_EQ(results[0].error(), fail(409, "La sesión o el acceso ha cambiado."));
    EXPECT_EQ(*results[1], json({{"cleared", keyring_available()}, {"revoked", true}}));
}

}  // namespace
