// api, auth_api and ensure_generation against the devservice: the request sent, the answer
// mapped to a value or a Failure, and the session generation's stale-answer checks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integration/devservice.h"
#include "integration/service_data.h"
#include "print_failure.h"
#include "account/session.h"
#include "service/api.h"
#include "support/eventually.h"


namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// The conflict for work begun under an earlier session generation. Below, both auth_api and
// ensure_generation answer with it once a refusal or a session without access has moved the
// generation on.
const Failure changed_access = fail(409, "La sesión o el acceso ha cambiado.");
// The conflict for a token that was swapped or removed while a call was under way, with the
// generation itself unmoved.
const Failure changed_session = fail(409, "La sesión ha cambiado.");
// The failure for an answer whose body cannot be used as JSON. It carries the HTTP status, so a
// 200 with a broken body is still reported as status 200.
Failure unexpected_answer_of(std::uint16_t status) {
    return fail(status, "Respuesta inesperada del servidor.");
}

// A port that was free a moment ago, with nothing listening on it.
std::uint16_t closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port was left at zero by the initialiser, so bind lets the kernel pick a free one, and
    // getsockname then reads back which one it chose.
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

class Api : public DevServiceSuite {
protected:
    // The origin is a parameter so that a test can point the client at a port where nothing
    // listens, while the certificate stays that of the devservice. The check is an EXPECT because
    // an ASSERT cannot be used in a function that returns a value.
    static std::shared_ptr<Data> data_for(std::string_view origin, Settings settings = {}) {
        auto data = service_data(origin, service->cert_pem(), {.settings = settings});
        EXPECT_TRUE(data);
        return data;
    }
    static std::shared_ptr<Data> data(Settings settings = {}) {
        return data_for(service->origin(), settings);
    }
    // Signed in as that account, as a pairing would leave it.
    static std::shared_ptr<Data> signed_in(std::string_view account, Settings settings = {}) {
        // The token comes from the devservice, so its requests are accepted. Starting the session
        // leaves the generation at 0, which is the starting point the tests below count from.
        auto d = data(settings);
        d->session.start_with(service->issue_token(account));
        return d;
    }
    // Scripts the devservice's next answers: "path" names the endpoint and the other keys shape
    // the answer, such as its status, body, delay or cut-off point.
    static void scenario(const json& body) { service->control("scenario", body); }
    // Waits until the devservice has received a request for that REST path.
    static void wait_for_request(std::string_view path) {
        // Tests with two overlapping calls use this to be sure that the first has left the client
        // before they change the session. The five seconds are an upper bound, and the wait ends
        // as soon as the request is logged.
        std::string full = "/wp-json/tracknest-desktop/v1/" + std::string(path);
        EXPECT_TRUE(tn::test::eventually([&] { return service->requests_to(full) > 0; }, 5s)) << "no request for " << path;
    }

};

// The expected body has its keys in alphabetical order although the call lists "q" first, because
// nlohmann::json keeps object keys sorted.
TEST_F(Api, SendsAPostOfSortedJsonWithTheBearerOnlyWhenGiven) {
    auto d = data();
    const std::string token = service->issue_token("ana");
    ASSERT_TRUE(api(*d, "search", {{"q", "house"}, {"offset", 0}, {"media", "audio"}}, token));
    // Without a token the devservice itself refuses with 401. The request must still arrive, since
    // the second log entry is what shows that the header was left out.
    auto without_token = api(*d, "session", {}, std::nullopt);
    ASSERT_FALSE(without_token);
    EXPECT_EQ(without_token.error().status, 401);

    auto log = service->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/wp-json/tracknest-desktop/v1/search");
    EXPECT_EQ(log[0]["body"], R"({"media":"audio","offset":0,"q":"house"})");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
    EXPECT_EQ(log[1]["body"], "{}");  // `{}` in C++ is null, sent as the empty object
    EXPECT_FALSE(log[1]["headers"].contains("authorization"));
    for (const auto& entry : log) EXPECT_FALSE(entry["headers"].contains("user-agent")) << entry;
}

TEST_F(Api, MapsEveryAnswerToAValueOrAFailure) {
    struct Case { json shape; Result<json> expected; };
    // A body that is not exactly one JSON document gives the unexpected-answer failure, even with
    // a success status. A readable body with a failing status gives its "message", which may be
    // empty. Where "message" is missing or not a string, the general refusal text takes its place.
    // In the last case the connection drops after five bytes, so the 400 is kept but its message
    // is lost.
    const std::initializer_list<Case> cases{
        {{{"body", R"({"hits":[],"hasMore":false})"}}, json{{"hits", json::array()}, {"hasMore", false}}},
        {{{"body", "[1,2]"}, {"status", 201}}, json{1, 2}},
        {{{"body", ""}, {"status", 204}}, std::unexpected(unexpected_answer_of(204))},
        {{{"body", ""}}, std::unexpected(unexpected_answer_of(200))},
        {{{"body", "<html>no</html>"}}, std::unexpected(unexpected_answer_of(200))},
        {{{"body", R"({"a":1} {"b":2})"}}, std::unexpected(unexpected_answer_of(200))},
        {{{"body", "<html>busy</html>"}, {"status", 503}}, std::unexpected(unexpected_answer_of(503))},
        {{{"body", R"({"message":"Movido."})"}, {"redirect", "/elsewhere"}},
         std::unexpected(fail(302, "Movido."))},
        {{{"body", R"({"message":5})"}, {"status", 500}}, std::unexpected(fail(500, "Solicitud rechazada."))},
        {{{"body", R"(["message"])"}, {"status", 418}}, std::unexpected(fail(418, "Solicitud rechazada."))},
        {{{"body", R"({"message":""})"}, {"status", 404}}, std::unexpected(fail(404, ""))},
        {{{"body", R"({"message":"Demasiadas."})"}, {"status", 429}}, std::unexpected(fail(429, "Demasiadas."))},
        {{{"body", R"({"message":"Corta."})"}, {"status", 400}, {"drop_after", 5}},
         std::unexpected(unexpected_answer_of(400))},
    };
    auto d = data();
    for (const auto& [shape, expected] : cases) {
        // Resetting also empties the request log, so the count of one at the end of the loop
        // belongs to this case alone.
        service->control("reset");
        json with_path = shape;
        with_path["path"] = "search";
        scenario(with_path);
        EXPECT_EQ(api(*d, "search", json::object(), std::nullopt), expected) << shape;
        EXPECT_EQ(service->log().size(), 1u) << "a redirect is never followed";
    }
}

// A hostile or broken service must not crash the program or fill its memory: such answers are
// refused as unreadable, with their status, while a real answer's nesting and size pass.
TEST_F(Api, RefusesAnswersNestedTooDeepOrTooLarge) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // A well-formed JSON string of 9 MiB plus two quotes, so its size is the one reason to refuse
    // it.
    const std::string huge = '"' + std::string(9 * 1024 * 1024, 'a') + '"';
    struct Case { std::string_view what; json shape; bool refused; };
    // The pair at 64 and 65 pins the exact depth limit. A hundred brackets inside a string must
    // pass, as they are text and the real depth there is one. The large body comes both with a
    // length header and chunked, because in the chunked form the size shows only while the body is
    // being read.
    for (const auto& [what, shape, refused] : std::initializer_list<Case>{
             {"120 KB of nested arrays", {{"body", nested(60'000)}}, true},
             {"nested 65 deep", {{"body", nested(65)}}, true},
             {"nested 64 deep", {{"body", nested(64)}}, false},
             {"brackets inside a text", {{"body", json{{"access_allowed", true}, {"x", nested(100)}}.dump()}}, false},
             {"9 MiB with its length", {{"body", huge}}, true},
             {"9 MiB chunked", {{"body", huge}, {"no_length", "chunked"}}, true},
         }) {
        service->control("reset");
        auto d = signed_in("ana");
        json with_path = shape;
        with_path["path"] = "session";
        scenario(with_path);
        auto answer = auth_api(*d, "session", json::object());
        if (refused) {
            EXPECT_EQ(answer, std::unexpected(unexpected_answer_of(200))) << what;
        } else {
            ASSERT_TRUE(answer) << what;
            // Comparing dumps works because the accepted bodies are written compactly and with
            // sorted keys, just as dump() writes them.
            EXPECT_EQ(answer->dump(), shape["body"].get<std::string>()) << what;
        }
    }
}

TEST_F(Api, GetsNoAnswerAsTheConnectionFailure) {
    EXPECT_EQ(api(*data_for("https://localhost:" + std::to_string(closed_port())), "session",
                  json::object(), std::nullopt),
              std::unexpected(net()));

    // The client gives up after 300 ms while the answer would take 2000 ms. Finishing below 1500
    // ms therefore shows that the client's limit ended the call, with room for a slow machine.
    auto quick = data(Settings{.api_total = 300ms});
    scenario({{"path", "session"}, {"delay_ms", 2000}});
    auto started = Clock::now();
    EXPECT_EQ(api(*quick, "session", json::object(), std::nullopt), std::unexpected(net()));
    EXPECT_LT(Clock::now() - started, 1500ms);

    // Here the status line and five bytes of the body arrive before the service stalls. The same
    // time limit now gives a failure with status 200 instead of the connection failure.
    scenario({{"path", "session"}, {"body", R"({"access_allowed":true})"}, {"stall_after", 5}});
    EXPECT_EQ(api(*quick, "session", json::object(), std::nullopt),
              std::unexpected(unexpected_answer_of(200)))
        << "a limit passing after the status line keeps the status";
}

TEST_F(Api, AuthApiWithoutATokenSendsNothing) {
    auto d = data();
    // This 401 is made by the client. Unlike a 401 from the service it leaves the generation at 0,
    // because no session was refused.
    EXPECT_EQ(auth_api(*d, "session", json::object()), std::unexpected(fail(401, "Inicia sesión.")));
    EXPECT_TRUE(service->log().empty());
    EXPECT_EQ(d->session.generation(), 0u);
}

TEST_F(Api, RefusedSessionAdvancesTheGenerationAndKeepsTheToken) {
    // `advance` is how far the generation must move: by one for 401 and 403, which refuse the
    // session, and not at all for 500 and 429, which say nothing about it.
    struct Case { std::string_view how; std::uint16_t status; std::uint64_t advance; };
    for (auto [how, status, advance] : std::initializer_list<Case>{
             {"revoked", 401, 1}, {"blocked", 403, 1}, {"broken", 500, 0}, {"busy", 429, 0}}) {
        service->control("reset");
        auto d = signed_in("ana");
        const std::string token = *d->session.token();
        // The revoked case needs no scenario, since the devservice refuses a token it does not
        // know by itself. The other cases keep a valid token and script the refusal.
        if (how == "revoked") d->session.start_with(std::string("tn1_") + std::string(64, '0'));  // unknown
        else scenario({{"path", "search"}, {"status", status}, {"body", R"({"message":"No."})"}});
        // Read after a possible replacement, so that the later comparison is with the token the
        // request really carried.
        const std::string sent = *d->session.token();

        auto result = auth_api(*d, "search", {{"q", "x"}, {"media", ""}, {"offset", 0}});
        ASSERT_FALSE(result) << how;
        EXPECT_EQ(result.error().status, status) << how;
        EXPECT_EQ(d->session.generation(), advance) << how;
        EXPECT_EQ(d->session.token(), sent) << how;
        // Generation 0 stands for a value remembered before the call. It remains acceptable only
        // if the refusal did not advance the generation.
        EXPECT_EQ(bool(ensure_generation(*d, 0)), advance == 0) << how;
        if (advance) {
            EXPECT_EQ(ensure_generation(*d, 0), std::unexpected(changed_access)) << how;
        }
    }
}

TEST_F(Api, ACallStartedBeforeTheAdvanceAnswersConflict) {
    auto d = signed_in("ana");
    // The delay holds the search open for 800 ms, long enough for the session call to be refused
    // in the meantime.
    scenario({{"path", "search"}, {"delay_ms", 800}, {"times", 1}});
    scenario({{"path", "session"}, {"status", 403}, {"body", R"({"message":"Bloqueada."})"}});

    auto slow = std::async(std::launch::async,
                           [&] { return auth_api(*d, "search", {{"q", ""}, {"media", ""}, {"offset", 0}}); });
    // Without this wait the session call could finish first. The search would then start under
    // generation 1 and succeed, and the conflict would not be exercised.
    wait_for_request("search");
    EXPECT_EQ(auth_api(*d, "session", json::object()), std::unexpected(fail(403, "Bloqueada.")));
    EXPECT_EQ(slow.get(), std::unexpected(changed_access)) << "its hits must not reach the page";
    // One advance in total: the 403 caused it, and the stale search does not add another.
    EXPECT_EQ(d->session.generation(), 1u);
}

TEST_F(Api, ATokenReplacedOrRemovedDuringACallAnswersConflict) {
    for (bool removed : {false, true}) {
        service->control("reset");
        auto d = signed_in("ana");
        scenario({{"path", "session"}, {"delay_ms", 500}});
        auto call = std::async(std::launch::async, [&] { return auth_api(*d, "session", json::object()); });
        // The request must already carry the old token when the session changes, or the call would
        // simply use the new one.
        wait_for_request("session");
        std::string other = service->issue_token("beto");
        {
            if (removed) d->session.start_with(std::nullopt);
            else d->session.start_with(other);
        }
        // The service answered the call successfully, but for a token that is no longer the
        // current one, so the answer is dropped. The generation stays at 0 and the newly set token
        // is left as it is.
        EXPECT_EQ(call.get(), std::unexpected(changed_session)) << removed;
        EXPECT_EQ(d->session.generation(), 0u) << removed;
        EXPECT_EQ(d->session.token(), removed ? std::nullopt : std::optional(other)) << removed;
    }
}

TEST_F(Api, ASessionWithoutAccessIsReturnedWhileTheGenerationAdvances) {
    {
        auto d = signed_in("caro");
        // Plain api() does not touch the session, so it supplies the expected answer without
        // moving the generation. The generation of 1 checked below therefore comes from session()
        // alone.
        auto direct = api(*d, "session", json::object(), *d->session.token());
        ASSERT_TRUE(direct);
        ASSERT_EQ((*direct)["access_allowed"], false);
        EXPECT_EQ(session(*d), direct);
        EXPECT_EQ(d->session.generation(), 1u);
        EXPECT_TRUE(d->session.token());
    }
    {
        auto d = signed_in("ana");
        auto answer = session(*d);
        ASSERT_TRUE(answer);
        EXPECT_EQ((*answer)["access_allowed"], true);
        EXPECT_EQ(d->session.generation(), 0u);
    }
    // Only the JSON value true grants access, and only a "session" answer is read for it.
    struct Case { std::string_view path; std::string body; std::uint64_t advance; };
    // A missing field, the text "true", the number 1 and an array each count as no access and
    // advance the generation, yet the caller still receives the answer unchanged.
    for (const auto& [path, body, advance] : std::initializer_list<Case>{
             {"session", R"({"user":{"name":"Ana"}})", 1},
             {"session", R"({"access_allowed":"true"})", 1},
             {"session", R"({"access_allowed":1})", 1},
             {"session", "[true]", 1},
             {"session", R"({"access_allowed":true})", 0},
             {"search", R"({"hits":[],"hasMore":false})", 0},
         }) {
        service->control("reset");
        auto d = signed_in("ana");
        scenario({{"path", path}, {"body", body}});
        // The session command reads its answer for access; any other call leaves a success alone.
        auto answer = path == "session" ? session(*d) : auth_api(*d, path, json::object());
        ASSERT_TRUE(answer) << body;
        EXPECT_EQ(*answer, json::parse(body)) << body;
        EXPECT_EQ(d->session.generation(), advance) << path << " " << body;
    }
}

TEST_F(Api, ConcurrentCallsDoNotWaitForEachOther) {
    auto d = signed_in("ana");
    // Eight calls made one after another would take about 8 seconds. Ending in under 2 seconds
    // shows that they overlap, and the lower bound of 1 second shows that the delay was really
    // applied.
    scenario({{"path", "search"}, {"delay_ms", 1000}});
    auto started = Clock::now();
    std::vector<std::future<Result<json>>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [&] {
            return auth_api(*d, "search", {{"q", ""}, {"media", ""}, {"offset", 0}});
        }));
    for (auto& call : calls) EXPECT_TRUE(call.get());
    auto took = Clock::now() - started;
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 2000ms);
}

}  // namespace
