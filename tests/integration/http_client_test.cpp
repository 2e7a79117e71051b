// The two HTTP clients against the devservice over TLS: schemes, trust, redirects, time limits,
// streaming and connection reuse.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "integration/devservice.h"
#include "print_failure.h"
#include "service/http_client.h"


namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A TCP port that accepts connections and never answers: shows whether a client tried it.
class Listener {
public:
    Listener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0 from the zero initialisation, so bind lets the kernel pick a free one,
        // and getsockname below writes that choice back into the same struct.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The chain stops at the first call that fails, and its order matters: the port can be
        // read back only once bind has chosen it.
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ADD_FAILURE() << "no listening socket";
        // The kernel keeps the port in network byte order, while the tests print it into URLs as a
        // plain number.
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_fd); }
    // A copy would close the same descriptor a second time in its destructor.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return m_port; }
    // The kernel completes a TCP handshake for a listening socket without accept being called, and
    // the waiting connection makes the socket readable. The zero timeout only looks at the present
    // state, so ask after the client's call has returned.
    bool was_contacted() const {
        pollfd waiting{m_fd, POLLIN, 0};
        return poll(&waiting, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// What a streamed GET delivered, in the order it came.
struct Received {
    std::vector<HttpHead> heads;
    std::string body;
    bool chunk_before_head = false;
    Result<void> result;
};

// Runs one streamed GET to its end and gathers what the handlers saw. Both handlers refer to the
// local result, so they may run only while stream has not returned.
Received fetch(HttpClient& client, const std::string& url) {
    Received got;
    got.result = client.stream(
        url,
        [&](const HttpHead& head) -> Result<void> {
            got.heads.push_back(head);
            return {};
        },
        [&](std::string_view chunk) -> Result<void> {
            // Only notes the wrong order and goes on accepting data, so that a test still sees the
            // rest of the transfer.
            if (got.heads.empty()) got.chunk_before_head = true;
            got.body.append(chunk);
            return {};
        });
    return got;
}

class HttpClients : public DevServiceSuite {
protected:
    // Each call builds a new client that trusts the devservice's certificate. A test about reuse
    // must therefore keep one client in a variable instead of calling this again.
    static std::shared_ptr<HttpClient> api_client(Settings settings = {}) {
        auto client = make_api_client(settings, service->origin(), service->cert_pem());
        EXPECT_TRUE(client) << client.error();
        return client ? *client : nullptr;
    }
    static std::shared_ptr<HttpClient> media_client(Settings settings = {}) {
        auto client = make_media_client(settings, service->cert_pem());
        EXPECT_TRUE(client) << client.error();
        return client ? *client : nullptr;
    }
    // The path is appended as it stands, without a slash in between: callers pass "session",
    // whereas media URLs are built from the bare origin plus "/file".
    static std::string rest(std::string_view path) {
        return service_base_url(service->origin()) + std::string(path);
    }
    static void scenario(const nlohmann::json& body) { service->control("scenario", body); }

};

TEST_F(HttpClients, BothRefuseAnyOtherSchemeBeforeConnecting) {
    Listener listener;
    std::string plain = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";

    auto posted = api_client()->post_json(plain, "{}", std::nullopt);
    ASSERT_FALSE(posted);
    // The same net() also has to equal the failures with curl 60 and curl 28 in the tests below,
    // so equality does not cover the cause; that is why the cause has a check of its own.
    EXPECT_EQ(posted.error(), net());
    // The failure log gets what libcurl said; the page only the sentence.
    EXPECT_TRUE(posted.error().cause.starts_with("curl 1 (Unsupported protocol)")) << posted.error().cause;
    auto streamed = fetch(*media_client(), plain);
    EXPECT_EQ(streamed.result, std::unexpected(net()));
    EXPECT_TRUE(streamed.heads.empty());
    // Checked after both clients have made their call, so one look covers the two of them.
    EXPECT_FALSE(listener.was_contacted());
}

TEST_F(HttpClients, TrustTheExtraCertificateBesidesTheSystemStore) {
    // Even a 401 proves the point: a status can only arrive once the TLS handshake has accepted
    // the certificate.
    auto trusting = api_client()->post_json(rest("session"), "{}", std::nullopt);
    ASSERT_TRUE(trusting);
    EXPECT_EQ(trusting->head.status, 401);  // an answer came, whatever its status

    // With no extra certificate, building the client still succeeds; the refusal appears only in
    // the call, as libcurl's error 60 for a peer certificate it cannot verify.
    auto system_only = make_api_client(Settings{}, service->origin(), "");
    ASSERT_TRUE(system_only) << system_only.error();
    auto refused = (*system_only)->post_json(rest("session"), "{}", std::nullopt);
    EXPECT_EQ(refused, std::unexpected(net()));
    EXPECT_TRUE(refused.error().cause.starts_with("curl 60 (")) << refused.error().cause;

    // Bad certificate text must be noticed when the client is made, not at its first request. One
    // text has a begin marker with no usable content, the other no marker at all.
    auto broken = make_api_client(Settings{}, service->origin(), "-----BEGIN CERTIFICATE-----\nxx\n");
    EXPECT_FALSE(broken);
    auto also_broken = make_media_client(Settings{}, "not a certificate");
    EXPECT_FALSE(also_broken);
}

TEST_F(HttpClients, ApiClientReturnsARedirectAsItIs) {
    // The target lies on the same devservice, so a client that followed the redirect would show up
    // in the request count for /elsewhere.
    scenario({{"path", "session"},
              {"redirect", service->origin() + "/elsewhere"},
              {"body", R"({"message":"Movido."})"},
              {"status", 301}});
    auto answer = api_client()->post_json(rest("session"), "{}", std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->head.status, 301);
    EXPECT_EQ(answer->body, R"({"message":"Movido."})");
    EXPECT_EQ(service->requests_to("/elsewhere"), 0u);
}

TEST_F(HttpClients, ApiClientKeepsTheStatusWhenTheBodyBreaksOff) {
    // A body of nullopt means that the status arrived but the text did not arrive whole. The text
    // used here has 11 characters, so a break or stall after 4 leaves only the start of it.
    struct Case { nlohmann::json scenario; std::optional<std::string> body; };
    for (const auto& [shape, body] : std::initializer_list<Case>{
             {{{"body", R"({"ok":true})"}}, R"({"ok":true})"},
             {{{"body", R"({"ok":true})"}, {"drop_after", 4}}, std::nullopt},
             {{{"body", R"({"ok":true})"}, {"drop_after", 4}, {"no_length", "chunked"}}, std::nullopt},
             {{{"body", R"({"ok":true})"}, {"stall_after", 4}}, std::nullopt},  // the limit passes
         }) {
        service->control("reset");
        // The case is const, and the copy also leaves the original shape to be printed if a check
        // fails.
        auto with_path = shape;
        with_path["path"] = "search";
        // 202 differs from the 200 that an answer has without a given status, so the check shows
        // that the real status was kept.
        with_path["status"] = 202;
        scenario(with_path);
        // The stalling case ends only through this limit; the other three end by themselves, well
        // before it if all is normal.
        auto answer = api_client(Settings{.api_total = 500ms})->post_json(rest("search"), "{}", std::nullopt);
        ASSERT_TRUE(answer) << shape;
        EXPECT_EQ(answer->head.status, 202) << shape;
        EXPECT_EQ(answer->body, body) << shape;
    }
}

TEST_F(HttpClients, ApiClientLimitsTheWholeExchange) {
    auto client = api_client(Settings{.api_total = 300ms});
    // The answer is due after 3000 ms, ten times the limit. The upper bound of 1500 ms below is
    // half of that, so staying under it shows that the client did not wait for the answer.
    scenario({{"path", "session"}, {"delay_ms", 3000}});
    auto started = Clock::now();
    auto answer = client->post_json(rest("session"), "{}", std::nullopt);
    auto took = Clock::now() - started;
    EXPECT_EQ(answer, std::unexpected(net()));
    EXPECT_TRUE(answer.error().cause.starts_with("curl 28 (Timeout was reached)")) << answer.error().cause;
    // libcurl times the limit with its own millisecond clock, which may end the exchange up to
    // a millisecond before ours shows 300 ms; what matters is that the limit was waited out.
    EXPECT_GE(took, 300ms - 10ms);
    EXPECT_LT(took, 1500ms);
}

TEST_F(HttpClients, ReuseConnectionsAcrossCallsAndThreads) {
    auto client = api_client();
    // These five calls and the one from the thread make six, all of which have to share a single
    // connection.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->post_json(rest("session"), "{}", std::nullopt));
    std::thread other([&] { EXPECT_TRUE(client->post_json(rest("session"), "{}", std::nullopt)); });
    // Joining before the count matters: it makes sure that the sixth call has ended, and that no
    // two calls overlap and need a second connection.
    other.join();
    EXPECT_EQ(client->connections_opened(), 1u);

    auto media = media_client();
    scenario({{"path", "file"}, {"body", "abc"}});
    // The same media client is passed each time; a fresh one would start with no connection to
    // reuse.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fetch(*media, service->origin() + "/file").result);
    EXPECT_EQ(media->connections_opened(), 1u);
}

// hops: how many redirects lead to the file; each is a devservice path "hop<n>".
void chain_redirects(DevService& service, int hops, const std::string& last_target) {
    for (int i = 0; i < hops; ++i) {
        // With 2 hops and "/file" as the last target, hop0 leads to /hop1 and hop1 leads to /file.
        // With 1 hop, hop0 leads straight to /file.
        std::string next = i + 1 < hops ? "/hop" + std::to_string(i + 1) : last_target;
        service.control("scenario", {{"path", "hop" + std::to_string(i)}, {"redirect", next}});
    }
}

TEST_F(HttpClients, MediaClientFollowsAtMostEightHttpsRedirects) {
    const std::string file(70'000, 'x');
    struct Case { int hops; bool delivered; };
    // 8 and 9 are the two sides of the limit. With 9 hops the eighth redirect reaches hop8, whose
    // own redirect to /file would be the ninth and must not be followed.
    for (auto [hops, delivered] : std::initializer_list<Case>{{1, true}, {8, true}, {9, false}}) {
        service->control("reset");
        scenario({{"path", "file"}, {"body", file}});
        // Has to come after the reset above, so that each round runs on the chain it has just set
        // up.
        chain_redirects(*service, hops, "/file");
        auto got = fetch(*media_client(), service->origin() + "/hop0");
        EXPECT_EQ(bool(got.result), delivered) << hops;
        if (delivered) {
            ASSERT_EQ(got.heads.size(), 1u) << hops;  // never the head of a redirect
            EXPECT_EQ(got.heads[0].status, 200);
            EXPECT_EQ(got.heads[0].content_length, file.size());
            EXPECT_EQ(got.body, file);
            EXPECT_FALSE(got.chunk_before_head);
        } else {
            EXPECT_EQ(got.result, std::unexpected(net()));
            EXPECT_TRUE(got.heads.empty());
            // The chain must end before its target is asked for, not merely have the target's
            // answer thrown away.
            EXPECT_EQ(service->requests_to("/file"), 0u);
        }
    }
}

TEST_F(HttpClients, MediaClientRefusesARedirectToHttp) {
    Listener listener;
    // The first request goes over HTTPS and is allowed, so only the redirect can be what gets
    // refused. The listener's real port makes a wrongly followed one visible.
    scenario({{"path", "hop0"},
              {"redirect", "http://127.0.0.1:" + std::to_string(listener.port()) + "/file"}});
    auto got = fetch(*media_client(), service->origin() + "/hop0");
    EXPECT_EQ(got.result, std::unexpected(net()));
    EXPECT_TRUE(got.heads.empty());
    EXPECT_FALSE(listener.was_contacted());
}

TEST_F(HttpClients, MediaClientHandsOverTheHeadOfEveryFinalAnswer) {
    // A length of 0 and no length are different results: the empty body announces 0, while the
    // chunked one announces nothing and gives nullopt although 5 bytes follow.
    struct Case { nlohmann::json shape; std::uint16_t status; std::optional<std::uint64_t> length; std::string body; };
    for (const auto& c : std::initializer_list<Case>{
             {{{"body", ""}}, 200, 0, ""},
             {{{"body", "12345"}, {"no_length", "chunked"}}, 200, std::nullopt, "12345"},
             {{{"body", "gone"}, {"status", 404}}, 404, 4, "gone"},
         }) {
        service->control("reset");
        auto shape = c.shape;
        shape["path"] = "file";
        scenario(shape);
        auto got = fetch(*media_client(), service->origin() + "/file");
        // This includes the 404: for stream an answer with an error status is still a complete
        // delivery, and judging the status is left to the head handler.
        EXPECT_TRUE(got.result) << c.shape;
        ASSERT_EQ(got.heads.size(), 1u) << c.shape;
        EXPECT_EQ(got.heads[0].status, c.status) << c.shape;
        EXPECT_EQ(got.heads[0].content_length, c.length) << c.shape;
        EXPECT_EQ(got.body, c.body) << c.shape;
    }
}

TEST_F(HttpClients, MediaClientStopsWhenAHandlerFails) {
    scenario({{"path", "file"}, {"body", std::string(300'000, 'y')}, {"status", 404}});
    int chunks = 0;
    auto result = media_client()->stream(
        service->origin() + "/file",
        [](const HttpHead& head) -> Result<void> {
            // Turns the 404 into a failure before any of the body has been handed over, which is
            // what the count of 0 chunks below confirms.
            if (head.status != 200) return std::unexpected(fail(0, "Box no pudo entregar el archivo completo."));
            return {};
        },
        [&](std::string_view) -> Result<void> {
            ++chunks;
            return {};
        });
    // The handler's own failure has to come back, not the net() that stands for a broken
    // connection.
    EXPECT_EQ(result, std::unexpected(fail(0, "Box no pudo entregar el archivo completo.")));
    EXPECT_EQ(chunks, 0);

    // No status this time, and the head handler accepts whatever comes, so it is the chunk handler
    // that ends the transfer.
    scenario({{"path", "file"}, {"body", std::string(300'000, 'y')}});
    std::size_t received = 0;
    result = media_client()->stream(
        service->origin() + "/file", [](const HttpHead&) -> Result<void> { return {}; },
        [&](std::string_view chunk) -> Result<void> {
            // Counted before failing, so the chunk that was refused is included.
            received += chunk.size();
            return std::unexpected(fail(409, "La sesión o el acceso ha cambiado."));
        });
    EXPECT_EQ(result, std::unexpected(fail(409, "La sesión o el acceso ha cambiado.")));
    EXPECT_GT(received, 0u);
    // Fewer bytes than the whole body shows that it is handed over piece by piece and that the
    // failure stops the rest.
    EXPECT_LT(received, 300'000u);
}

// A handler that throws (out of memory, say) must not take the worker thread down with it: the
// call answers like one that got no answer, and the client stays usable.
TEST_F(HttpClients, AHandlerThatThrowsEndsTheCallAsNoAnswer) {
    scenario({{"path", "file"}, {"body", std::string(100'000, 'q')}});
    // One client serves both throwing rounds and the fetch at the end, so anything that an
    // exception left broken in it would show there.
    auto client = media_client();
    for (bool in_head : {true, false}) {
        auto result = client->stream(
            service->origin() + "/file",
            [&](const HttpHead&) -> Result<void> {
                // In the first round the head handler throws; in the second it accepts the head
                // and the chunk handler throws instead, so both callbacks are covered.
                if (in_head) throw std::bad_alloc();
                return {};
            },
            [](std::string_view) -> Result<void> { throw std::bad_alloc(); });
        EXPECT_EQ(result, std::unexpected(net())) << in_head;
    }
    auto got = fetch(*client, service->origin() + "/file");
    EXPECT_TRUE(got.result);
    EXPECT_EQ(got.body.size(), 100'000u);
}

TEST_F(HttpClients, MediaClientDetectsABodyThatBreaksOff) {
    for (const char* length : {"announced", "chunked"}) {
        service->control("reset");
        nlohmann::json shape = {{"path", "file"}, {"body", std::string(200'000, 'z')}, {"drop_after", 100'000}};
        // The two forms reveal a break differently: with an announced length fewer bytes come than
        // promised, while a chunked body lacks its closing chunk. The comparison goes through
        // string_view because comparing the pointers would compare addresses.
        if (std::string_view(length) == "chunked") shape["no_length"] = "chunked";
        scenario(shape);
        auto got = fetch(*media_client(), service->origin() + "/file");
        EXPECT_EQ(got.result, std::unexpected(net())) << length;
        EXPECT_EQ(got.heads.size(), 1u) << length;
        // Only an upper bound, since bytes sent just before the break may be lost on the way. The
        // head, by contrast, has to have been delivered.
        EXPECT_LE(got.body.size(), 100'000u) << length;
    }
}

TEST_F(HttpClients, MediaClientGivesUpOnASilentServer) {
    auto client = media_client(Settings{.media_read_idle = 300ms});
    // heads is the number of heads expected, 1 or 0, and also selects the wording of the cause:
    // the HTTP status is mentioned only if one had arrived.
    struct Case { nlohmann::json shape; std::size_t heads; };
    for (const auto& [shape, heads] : std::initializer_list<Case>{
             {{{"stall_after", 1000}, {"body", std::string(5000, 's')}}, 1},  // stalls mid-body
             {{{"delay_ms", 5000}, {"body", "late"}}, 0},                      // no status line
         }) {
        service->control("reset");
        auto with_path = shape;
        with_path["path"] = "file";
        scenario(with_path);
        auto started = Clock::now();
        auto got = fetch(*client, service->origin() + "/file");
        auto took = Clock::now() - started;
        EXPECT_EQ(got.result, std::unexpected(net())) << shape;
        EXPECT_EQ(got.result.error().cause,
                  heads ? "no data for 300 ms while reading (after HTTP 200)" : "no data for 300 ms while reading");
        EXPECT_EQ(got.heads.size(), heads) << shape;
        // Both cases wait out one idle period: after the first 1000 of 5000 bytes, or from the
        // start when nothing comes for 5 seconds.
        EXPECT_GE(took, 300ms) << shape;
        EXPECT_LT(took, 800ms) << shape;  // the limit's own precision, not a whole second
    }
}

}  // namespace
