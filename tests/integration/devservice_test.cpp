// tracknest-devservice keeps the contract that the other integration tests rely on.
#include "integration/devservice.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

// An empty text passes, because there is no character to reject, so the callers check the length
// themselves.
bool all_of_set(std::string_view text, std::string_view set) {
    return std::ranges::all_of(text, [&](char c) { return set.find(c) != std::string_view::npos; });
}
// A token the devservice issues: "tn1_" and 64 lower-case hexadecimal digits.
bool is_token(std::string_view t) {
    // The size is compared first, 4 characters of prefix and 64 digits making 68, so substr(4)
    // runs only on a text long enough for it.
    return t.size() == 68 && t.starts_with("tn1_") && all_of_set(t.substr(4), "0123456789abcdef");
}
// File ids are compared as text throughout these tests: up to 25 digits are allowed, and a 64-bit
// integer holds at most 20.
bool is_file_id(std::string_view id) {
    return !id.empty() && id.size() <= 25 && all_of_set(id, "0123456789");
}

using nlohmann::json;

// It ends in a slash, so paths are given to Client without a leading one: "pair/start" becomes
// "/wp-json/tracknest-desktop/v1/pair/start".
constexpr std::string_view rest = "/wp-json/tracknest-desktop/v1/";

// An OpenSSL trust store holding only the given certificate; the client takes it over.
X509_STORE* store_of(const std::string& pem) {
    X509_STORE* store = X509_STORE_new();
    // The BIO reads the string's own memory and makes no copy, so pem has to stay alive until
    // BIO_free below.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    // Only the first certificate in the text is read; the three null arguments mean no object to
    // reuse and no passphrase callback.
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    // The store takes its own reference to the certificate, so the X509_free that follows gives up
    // only the one held here.
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    BIO_free(bio);
    return store;
}

// A client as the app is one: it trusts only the service's own certificate and names the
// service "localhost".
struct Client {
    explicit Client(const DevService& service) : http("localhost", service.port()) {
        http.set_ca_cert_store(store_of(service.cert_pem()));
        http.enable_server_certificate_verification(true);
        // Five seconds bound each wait for data, not the whole transfer, so a slowly paced body
        // does not run into the limit as long as bytes keep coming.
        http.set_read_timeout(5);
    }

    // An empty token sends no Authorization header at all, which is how the tests make a request
    // without a token. dump() writes the keys sorted and without spaces, and the log test compares
    // that text byte for byte.
    httplib::Result post(std::string_view path, const json& body, const std::string& token = "") {
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return http.Post((std::string(rest) + std::string(path)).c_str(), headers, body.dump(), "application/json");
    }

    // Status and parsed body of a REST call; status 0 when no answer came.
    std::pair<int, json> call(std::string_view path, const json& body, const std::string& token = "") {
        auto answer = post(path, body, token);
        // The result is false only when the exchange itself failed; an HTTP refusal such as 401 is
        // still an answer and goes on to the next line.
        if (!answer) return {0, nullptr};
        // With exceptions off, a body that is not JSON gives a discarded value instead of a throw,
        // so the caller can still check the status.
        return {answer->status, json::parse(answer->body, nullptr, false)};
    }

    // Open to the tests, which use it directly for pages outside the REST prefix, for other
    // content types and to change the timeout.
    httplib::SSLClient http;
};

// The part of a link after its origin.
std::string target_of(const std::string& url, const DevService& service) {
    // This is an EXPECT because ASSERT cannot be used in a function that returns a value. The test
    // goes on after a mismatch, and substr then throws if the url is shorter than the origin,
    // which also fails the test.
    EXPECT_TRUE(url.starts_with(service.origin() + "/")) << url;
    return url.substr(service.origin().size());
}

// Three accounts cover the cases: ana has access and media filters, beto has no media filters,
// caro has no access. Tokens come straight from the control interface, so nothing here depends on
// pairing.
TEST(DevService, HonoursATokenOnlyFromIssueToRevocation) {
    DevService service;
    Client client(service);
    const json empty = json::object();

    const std::string ana = service.issue_token("ana");
    EXPECT_TRUE(is_token(ana)) << ana;
    auto [status, session] = client.call("session", empty, ana);
    EXPECT_EQ(status, 200);
    // The parsed body is not const, so a missing key reads as null and fails the comparison
    // instead of being undefined behaviour.
    EXPECT_EQ(session["user"]["name"], "Ana Morales");
    EXPECT_EQ(session["access_allowed"], true);
    EXPECT_EQ(session["media_filters"], true);
    EXPECT_TRUE(session["memberships"].is_array() && !session["memberships"].empty());
    EXPECT_TRUE(session["session_expires_at"].is_string());

    // A token of the right form that nobody issued, and no token at all.
    for (const std::string& token : {"tn1_" + std::string(64, 'a'), std::string()}) {
        auto [refused, body] = client.call("session", empty, token);
        EXPECT_EQ(refused, 401) << token;
        EXPECT_TRUE(body["message"].is_string()) << body;
    }

    // Logout revokes that token only; a revoked token is refused everywhere, logout included.
    const std::string beto = service.issue_token("beto");
    // The whole body is compared, so an additional key in the logout answer would fail too.
    EXPECT_EQ(client.call("logout", empty, ana), std::pair(200, json{{"revoked", true}}));
    EXPECT_EQ(client.call("session", empty, ana).first, 401);
    EXPECT_EQ(client.call("search", {{"media", "all"}, {"offset", 0}, {"q", ""}}, ana).first, 401);
    EXPECT_EQ(client.call("logout", empty, ana).first, 401);
    // A missing key would read as null, which does not equal false, so this also shows that beto's
    // token outlived ana's logout.
    EXPECT_EQ(client.call("session", empty, beto).second["media_filters"], false);

    // An account without access has a session but no library.
    const std::string caro = service.issue_token("caro");
    EXPECT_EQ(client.call("session", empty, caro).second["access_allowed"], false);
    auto [blocked, why] = client.call("search", {{"media", "all"}, {"offset", 0}, {"q", "a"}}, caro);
    EXPECT_EQ(blocked, 403);
    EXPECT_TRUE(why["message"].is_string());

    // Nobody logged beto out, so the 401 below can come only from the reset. Tokens do not survive
    // one: a suite that resets before each test has to issue them afterwards.
    service.control("reset");
    EXPECT_EQ(client.call("session", empty, beto).first, 401);
}

TEST(DevService, RefusesRequestsThatAreNotJson) {
    DevService service;
    Client client(service);
    const std::string token = service.issue_token("ana");
    // The token is valid, so a refusal below is about the type or the body and not about who asks.
    httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    const std::string session = std::string(rest) + "session";

    // Client::post fixes the content type and sends only well-formed JSON, so these cases go
    // through the HTTP client directly. Each has a single fault: good JSON under a wrong type,
    // then cut-off JSON under the right one.
    struct Case { std::string body, type; };
    for (const auto& [body, type] : std::initializer_list<Case>{
             {"{}", "text/plain"},
             {"{\"q\":", "application/json"},
         }) {
        auto answer = client.http.Post(session.c_str(), bearer, body, type.c_str());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400) << type << ' ' << body;
        EXPECT_TRUE(json::parse(answer->body, nullptr, false)["message"].is_string()) << answer->body;
    }
    // A parameter after the media type must not count as another type, so the service cannot
    // compare the whole header value with "application/json".
    auto accepted = client.http.Post(session.c_str(), bearer, "{}", "application/json; charset=utf-8");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
}

TEST(DevService, PairingGivesOneTokenForTheAccountApprovedOnThePage) {
    DevService service;
    Client client(service);

    // No token is passed: pairing is how a client without one gets its first.
    auto [status, start] = client.call("pair/start", {{"device", "Tracknest Desktop (linux)"}});
    ASSERT_EQ(status, 200) << start;
    // The same body is sent each time the exchange is tried with the right secret, so the change
    // from pending to authorized to refused comes from the service's state alone.
    const json exchange{{"pair_secret", start["pair_secret"]}, {"request_id", start["request_id"]}};
    EXPECT_EQ(start["expires_in"], 600);
    EXPECT_EQ(start["poll_interval"], 5);
    EXPECT_EQ(client.call("pair/exchange", exchange), std::pair(200, json{{"state", "pending"}}));

    // The page on the service's own origin shows the code and a form to pick the account.
    const std::string page = target_of(start["verification_url"], service);
    EXPECT_EQ(page.find(start["request_id"].get<std::string>()), std::string::npos)
        << "the request's identifier stays out of the link";
    // Takes everything after "key=" to the end of the link, so it relies on key being the last
    // query parameter.
    const std::string key = page.substr(page.find("key=") + 4);
    auto shown = client.http.Get(page.c_str());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->body.find(start["verification_code"].get<std::string>()), std::string::npos);
    EXPECT_NE(shown->body.find("name=\"account\" value=\"beto\""), std::string::npos);

    json wrong = exchange;
    // A digit put in front makes the secret differ whatever it was, while the request id stays
    // right. The refusal must not use up the request, since the exchange further down still has to
    // succeed.
    wrong["pair_secret"] = "0" + wrong["pair_secret"].get<std::string>();
    EXPECT_EQ(client.call("pair/exchange", wrong).first, 403);

    // Sent as a form, the way the page's own form would be, and without a token: the key alone
    // says which request is approved.
    auto approved = client.http.Post("/tn-desktop/approve",
                                     httplib::Params{{"key", key}, {"account", "beto"}});
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->status, 200);

    auto [authorized, token] = client.call("pair/exchange", exchange);
    EXPECT_EQ(authorized, 200);
    EXPECT_EQ(token["state"], "authorized");
    // A missing key gives an empty string here, which is_token refuses, so the failure shows up as
    // a check with the body printed.
    const std::string access = token.value("access_token", "");
    EXPECT_TRUE(is_token(access)) << token;
    // The token belongs to the account picked on the page; the device that started the pairing
    // never named one.
    EXPECT_EQ(client.call("session", json::object(), access).second["user"]["name"], "Beto Ramírez");

    // The request is used up: neither the exchange nor the page work again.
    auto [again, message] = client.call("pair/exchange", exchange);
    // Either status passes; what is fixed is that a second exchange is refused with a message.
    EXPECT_TRUE(again == 410 || again == 400) << again;
    EXPECT_TRUE(message["message"].is_string());
    auto used = client.http.Get(page.c_str());
    ASSERT_TRUE(used);
    EXPECT_EQ(used->status, 410);
}

TEST(DevService, ControlApprovesTheLatestRequestAndExpiresRequests) {
    DevService service;
    Client client(service);
    // The order of the two starts matters: both send the same device text, and the approval below
    // must land on the later one.
    auto first = client.call("pair/start", {{"device", "d"}}).second;
    auto second = client.call("pair/start", {{"device", "d"}}).second;
    auto exchange_of = [](const json& start) {
        return json{{"pair_secret", start["pair_secret"]}, {"request_id", start["request_id"]}};
    };

    // No request is named, so the service chooses. Comparing the returned id shows which one it
    // took, and the next check shows that the earlier request was left pending.
    EXPECT_EQ(service.control("approve", {{"account", "ana"}})["request_id"], second["request_id"]);
    EXPECT_EQ(client.call("pair/exchange", exchange_of(first)).second, json({{"state", "pending"}}));
    EXPECT_EQ(client.call("pair/exchange", exchange_of(second)).second["state"], "authorized");

    service.control("expire", {{"request_id", first["request_id"]}});
    auto [expired, message] = client.call("pair/exchange", exchange_of(first));
    EXPECT_EQ(expired, 410);
    EXPECT_TRUE(message["message"].is_string());
    // Expiry closes the page as well as the exchange. An expired request answers 410 and a key the
    // service does not know 404, so the two can be told apart.
    auto page = client.http.Get(target_of(first["verification_url"], service).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 410);
    EXPECT_EQ(client.http.Get("/tn-desktop/approve?key=unknown")->status, 404);
}

TEST(DevService, SearchFiltersByTextAndMediaAndPagesByOffset) {
    DevService service;
    Client client(service);
    const std::string ana = service.issue_token("ana");

    // Every page of one query, in order, as the page fetches them.
    auto all_pages = [&](const std::string& token, const std::string& media, const std::string& q) {
        std::vector<json> hits;
        for (bool more = true; more;) {
            // The offset counts hits, not pages: after a full first page of 20 it is 20, then 40.
            auto [status, page] = client.call("search", {{"media", media}, {"offset", hits.size()}, {"q", q}}, token);
            EXPECT_EQ(status, 200) << page;
            // An empty page ends the loop even if hasMore stays true; without this the same offset
            // would be asked for without end. The lambda returns a value, so a failed status is an
            // EXPECT followed by a break.
            if (status != 200 || page["hits"].empty()) break;
            for (const auto& hit : page["hits"]) hits.push_back(hit);
            // Comparing with true, not converting, lets a missing hasMore end the loop instead of
            // throwing.
            more = page["hasMore"] == true;
        }
        return hits;
    };
    auto is_video = [](const json& hit) { return hit["extension"] == "mp4" || hit["extension"] == "mov"; };

    const auto everything = all_pages(ana, "all", "");
    ASSERT_GT(everything.size(), 20u) << "the catalog should need more than one page";
    std::set<std::string> ids;
    for (const auto& hit : everything) {
        EXPECT_TRUE(is_file_id(hit["file_id"].get<std::string>())) << hit;
        EXPECT_TRUE(hit["name"].is_string() && hit["extension"].is_string() && hit["size_bytes"].is_number_unsigned());
        ids.insert(hit["file_id"]);
    }
    // The set drops duplicates, so equal sizes mean that no id came twice across the pages.
    EXPECT_EQ(ids.size(), everything.size()) << "pages overlap";
    auto first = client.call("search", {{"media", "all"}, {"offset", 0}, {"q", ""}}, ana).second;
    EXPECT_EQ(first["hits"].size(), 20u);
    EXPECT_EQ(first["hasMore"], true);

    const auto audio = all_pages(ana, "audio", "");
    const auto video = all_pages(ana, "video", "");
    // With the two checks below this proves a clean split: nothing is in both lists and nothing is
    // in neither.
    EXPECT_EQ(audio.size() + video.size(), everything.size());
    EXPECT_TRUE(std::ranges::none_of(audio, is_video));
    EXPECT_TRUE(std::ranges::all_of(video, is_video));
    // all_of holds for an empty list, so the check above would say nothing if the video filter
    // returned no hits.
    EXPECT_FALSE(video.empty());

    // Case does not matter, accented capitals included.
    const auto titi = all_pages(ana, "all", "TITÍ ME");
    // Without hits the loop below would pass unseen, hence the ASSERT. Í and í are two-byte UTF-8
    // sequences, so lowering only ASCII letters would not match the name.
    ASSERT_FALSE(titi.empty());
    for (const auto& hit : titi) EXPECT_NE(hit["name"].get<std::string>().find("Tití Me"), std::string::npos) << hit;
    // Text and media narrow the result together: the same words find exactly one entry among the
    // videos.
    EXPECT_EQ(all_pages(ana, "video", "tití me").size(), 1u);
    EXPECT_TRUE(all_pages(ana, "all", "no such track anywhere").empty());

    // An account without media filters gets everything whatever it asks for.
    EXPECT_EQ(all_pages(service.issue_token("beto"), "video", "").size(), everything.size());
}

TEST(DevService, ThePoolIsWorthSearchingAndEveryEntryHasALink) {
    DevService service;
    Client client(service);
    const std::string ana = service.issue_token("ana");
    std::vector<json> hits;
    for (bool more = true; more;) {
        // The same paging as in the search test, but written in the test body, where ASSERT can
        // stop everything at the first bad page.
        auto [status, page] = client.call("search", {{"media", "all"}, {"offset", hits.size()}, {"q", ""}}, ana);
        ASSERT_EQ(status, 200) << page;
        for (const auto& hit : page["hits"]) hits.push_back(hit);
        more = page["hasMore"] == true && !page["hits"].empty();
    }
    EXPECT_GT(hits.size(), 300u);

    std::set<std::string> extensions;
    // Starting at the opposite extremes lets the first hit set both values.
    std::uint64_t smallest = UINT64_MAX, largest = 0;
    bool non_latin = false, refused_by_file_systems = false;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const json& hit = hits[i];
        const std::string name = hit["name"];
        extensions.insert(hit["extension"].get<std::string>());
        smallest = std::min(smallest, hit["size_bytes"].get<std::uint64_t>());
        largest = std::max(largest, hit["size_bytes"].get<std::uint64_t>());
        // Lead bytes of Cyrillic (0xD0, 0xD1) and of the three-byte forms (CJK, Hangul, Devanagari).
        non_latin |= std::ranges::any_of(name, [](char c) { return (c & 0xF0) == 0xE0 || (c & 0xFE) == 0xD0; });
        // A slash separates folders, and Windows refuses the others in file names, so the pool
        // holds names that cannot be used for a file as they are.
        refused_by_file_systems |= name.find_first_of("/\\:?*|<>\"\t") != std::string::npos;

        // A spread of entries, the last included: one handshake a call makes all of them slow.
        if (i % 8 != 0 && i + 1 != hits.size()) continue;
        // With 301 hits this would be reached for 0, 8 and so on to 296, and for the last at 300:
        // 39 calls instead of 301.
        auto [status, link] = client.call("file-url", {{"file_id", hit["file_id"]}}, ana);
        EXPECT_EQ(status, 200) << hit << link;
        // The 7 is the length of "/files/", so an id of six digits compares 13 characters.
        // Whatever follows the id, such as a query, is left open.
        EXPECT_EQ(target_of(link.value("url", ""), service).substr(0, 7 + hit["file_id"].get<std::string>().size()),
                  "/files/" + hit["file_id"].get<std::string>());
    }
    EXPECT_TRUE(non_latin);
    EXPECT_TRUE(refused_by_file_systems);
    EXPECT_LT(smallest, 100'000u);
    EXPECT_GT(largest, 1'000'000'000u);
    for (const char* extension : {"mp3", "wav", "flac", "mp4", "mov"}) EXPECT_TRUE(extensions.contains(extension)) << extension;
}

TEST(DevService, ServesTheSitePageTheDesktopOpens) {
    DevService service;
    Client client(service);
    // The same path is fetched with and without the query, so the account element found here and
    // missing below must come from the parameter.
    auto page = client.http.Get("/?tn_desktop_account=1");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(page->get_header_value("Content-Type").starts_with("text/html"));
    EXPECT_NE(page->body.find("id=\"account\""), std::string::npos) << page->body;
    auto home = client.http.Get("/");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    EXPECT_EQ(home->body.find("id=\"account\""), std::string::npos);
}

TEST(DevService, FileLinksLeadToABodyOfTheAnnouncedSize) {
    DevService service;
    Client client(service);
    const std::string ana = service.issue_token("ana");
    // auto copies the array out of the temporary answer; a reference would dangle after this
    // statement.
    auto hits = client.call("search", {{"media", "audio"}, {"offset", 0}, {"q", "Acapella"}}, ana).second["hits"];
    ASSERT_FALSE(hits.empty());
    const json hit = hits[0];

    auto [status, link] = client.call("file-url", {{"file_id", hit["file_id"]}}, ana);
    ASSERT_EQ(status, 200) << link;
    const std::string target = target_of(link["url"], service);
    // No token goes with this request: the link alone opens the file.
    auto file = client.http.Get(target.c_str());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->status, 200);
    // The size from the search, the header and the bytes received must all agree, so a client may
    // rely on the listed size before it downloads.
    EXPECT_EQ(file->get_header_value("Content-Length"), std::to_string(hit["size_bytes"].get<std::uint64_t>()));
    EXPECT_EQ(file->body.size(), hit["size_bytes"].get<std::uint64_t>());
    // Resuming joins parts of separate answers, which works only if the same file gives the same
    // bytes each time.
    EXPECT_EQ(client.http.Get(target.c_str())->body, file->body) << "the body changes between fetches";

    // The id has a valid form but belongs to no file, so this is a 404; the next call uses a real
    // id and lacks only the token.
    EXPECT_EQ(client.call("file-url", {{"file_id", "999999999"}}, ana).first, 404);
    EXPECT_EQ(client.call("file-url", {{"file_id", hit["file_id"]}}).first, 401);
}

TEST(DevService, LogsWhatReachedTheServiceButNotTheControlCalls) {
    DevService service;
    Client client(service);
    const std::string token = service.issue_token("ana");
    client.call("search", {{"media", "all"}, {"offset", 0}, {"q", "Ñ"}}, token);
    // The answer is not looked at; the request only has to show up in the log, with its query and
    // Range header.
    client.http.Get("/files/100001?sig=abc", {{"Range", "bytes=0-9"}});

    const json log = service.log();
    // The count is exact: issuing the token and asking for the log went to the service too, but
    // must leave no entry.
    ASSERT_EQ(log.size(), 2u) << log;
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], std::string(rest) + "search");
    // Header names are in lower case in the log, however the client wrote them.
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
    // This is the raw text as sent, with sorted keys and the Ñ as UTF-8 instead of an escape.
    EXPECT_EQ(log[0]["body"], R"({"media":"all","offset":0,"q":"Ñ"})");
    EXPECT_EQ(log[1]["method"], "GET");
    EXPECT_EQ(log[1]["path"], "/files/100001");
    // The log splits the target at the question mark, which is in neither part.
    EXPECT_EQ(log[1]["query"], "sig=abc");
    EXPECT_EQ(log[1]["headers"]["range"], "bytes=0-9");
}

// What a GET of one link delivered before it ended, and how it ended.
struct Fetch {
    httplib::Error error = httplib::Error::Success;
    // Stays 0 until the response head has arrived, so 0 means that no answer began.
    int status = 0;
    httplib::Headers headers;
    std::string body;
};

// On a failed transfer the client's result holds no response, so status, headers and bytes are
// copied out by the two callbacks while they arrive. That is what lets a test look at an answer
// that was cut.
Fetch fetch(Client& client, const std::string& target) {
    Fetch got;
    auto result = client.http.Get(
        target.c_str(),
        [&](const httplib::Response& response) {
            got.status = response.status;
            got.headers = response.headers;
            return true;
        },
        [&](const char* data, std::size_t length) {
            got.body.append(data, length);
            // Returning false would cancel the transfer and be reported as an error of its own.
            return true;
        });
    got.error = result.error();
    return got;
}

// The file host answers ranges itself, honours If-Range against both validators, and its
// switches and byte count are what the resume tests stand on.
TEST(DevServiceFileHost, RangesValidatorsSwitchesAndServedBytes) {
    DevService service;
    // The file is declared with exactly 1000 bytes, so the last one has the index 999 and the
    // expected ranges follow by simple arithmetic.
    service.control("file", {{"file_id", "700001"}, {"name", "R.mp3"}, {"extension", "mp3"}, {"size_bytes", 1000}});
    Client client(service);
    const std::string target = "/files/700001";
    const Fetch whole = fetch(client, target);
    ASSERT_EQ(whole.status, 200);
    ASSERT_EQ(whole.body.size(), 1000u);
    const std::string etag = whole.headers.find("ETag")->second;
    const std::string modified = whole.headers.find("Last-Modified")->second;
    EXPECT_FALSE(etag.empty());
    EXPECT_FALSE(modified.empty());

    // The fields from and length say which part of the whole body the answer must equal.
    struct Case {
        std::string range, if_range;
        int status;
        std::string content_range;
        std::size_t from, length;
    };
    // "bytes=400-" leaves 600 bytes, and "bytes=-5" means the last five, 995 to 999. A validator
    // that does not match gives the whole file with 200. A start at 1000 is one past the end, so
    // it gets 416 and no body. Several ranges at once are answered with the whole file.
    const Case cases[] = {
        {"bytes=400-", "", 206, "bytes 400-999/1000", 400, 600},
        {"bytes=10-19", etag, 206, "bytes 10-19/1000", 10, 10},
        {"bytes=990-", modified, 206, "bytes 990-999/1000", 990, 10},
        {"bytes=-5", "", 206, "bytes 995-999/1000", 995, 5},
        {"bytes=500-", "\"other\"", 200, "", 0, 1000},
        {"bytes=1000-", "", 416, "bytes */1000", 0, 0},
        {"bytes=0-1,5-9", "", 200, "", 0, 1000},
    };
    for (const Case& c : cases) {
        httplib::Headers headers{{"Range", c.range}};
        if (!c.if_range.empty()) headers.emplace("If-Range", c.if_range);
        auto answer = client.http.Get(target.c_str(), headers);
        ASSERT_TRUE(answer) << c.range;
        EXPECT_EQ(answer->status, c.status) << c.range << " " << c.if_range;
        // A missing header reads as an empty string, so an empty expectation means that no
        // Content-Range was sent.
        EXPECT_EQ(answer->get_header_value("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(answer->body, whole.body.substr(c.from, c.length)) << c.range;
    }
    // The first fetch counts 1000 and the cases 600, 10, 10, 5, 1000, 0 and 1000, in all 4625 less
    // the 1000 before them; the refused range adds nothing.
    EXPECT_EQ(service.served()["700001"], 1000 + 600 + 10 + 10 + 5 + 1000 + 1000);

    // A change keeps the length and changes the bytes and both validators.
    service.control("file_host", {{"file_id", "700001"}, {"change", true}});
    // The old validator no longer matches, so the whole new file comes back instead of a tail that
    // would be joined to old bytes.
    auto changed = client.http.Get(target.c_str(), {{"Range", "bytes=400-"}, {"If-Range", etag}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_EQ(changed->body.size(), 1000u);
    EXPECT_NE(changed->body, whole.body);
    EXPECT_NE(changed->get_header_value("ETag"), etag);
    // This header counts whole seconds, so a change must move the time by at least one even when
    // it follows the first fetch at once.
    EXPECT_NE(changed->get_header_value("Last-Modified"), modified);

    service.control("file_host", {{"file_id", "700001"}, {"ignore_range", true}});
    // No If-Range is sent, so the switch alone explains why the range is not honoured.
    EXPECT_EQ(client.http.Get(target.c_str(), {{"Range", "bytes=400-"}})->status, 200);
    // Switches stay on per file until changed, so ignore_range has to be cleared or the shift
    // would not show. A shift of 100 starts the answer at 400 - 100 = 300, which leaves 700 bytes,
    // and Content-Range names the range really sent.
    service.control("file_host", {{"file_id", "700001"}, {"ignore_range", false}, {"range_shift", 100}});
    auto shifted = client.http.Get(target.c_str(), {{"Range", "bytes=400-"}});
    EXPECT_EQ(shifted->status, 206);
    EXPECT_EQ(shifted->get_header_value("Content-Range"), "bytes 300-999/1000");
    EXPECT_EQ(shifted->body.size(), 700u);
    // The shift is cleared here, and from now on two fetches in a row must differ in their ETag.
    service.control("file_host", {{"file_id", "700001"}, {"range_shift", 0}, {"change_each_request", true}});
    const auto first = client.http.Get(target.c_str())->get_header_value("ETag");
    EXPECT_NE(client.http.Get(target.c_str())->get_header_value("ETag"), first);

    // A drop that holds cuts every answer after that many body bytes, ranged ones too.
    service.control("reset");
    // Declared again after the reset with the same values. Its bytes must be those from before the
    // change, since the cuts are compared with the first body.
    service.control("file", {{"file_id", "700001"}, {"name", "R.mp3"}, {"extension", "mp3"}, {"size_bytes", 1000}});
    // Without "times" the scenario holds until the next reset, so both rounds below are cut.
    service.control("scenario", {{"path", "files/700001"}, {"drop_after", 300}});
    for (int i = 0; i < 2; ++i) {
        const Fetch cut = fetch(client, target);
        EXPECT_EQ(cut.body, whole.body.substr(0, 300));
        // The client must report an error, because a cut that looked like success would pass for a
        // complete file.
        EXPECT_NE(cut.error, httplib::Error::Success);
    }
    auto ranged = client.http.Get(target.c_str(), {{"Range", "bytes=600-"}},
                                  [](const char*, std::size_t) { return true; });
    // The count started again at the reset: two cuts and the ranged answer, which had 400 bytes to
    // give, sent 300 each.
    EXPECT_EQ(service.served()["700001"], 900);
}

// A scenario shapes only the answers of its own path, and only as many as it says.
TEST(DevServiceScenario, ReplacesStatusBodyAndHeadersForTimesAnswers) {
    DevService service;
    Client client(service);
    const std::string token = service.issue_token("ana");
    // REST paths are named without their prefix, while file paths start with "files/".
    service.control("scenario", {{"path", "session"},
                                 {"status", 503},
                                 {"body", R"({"message":"En mantenimiento."})"},
                                 {"headers", {{"Retry-After", "5"}}},
                                 {"times", 2}});
    for (int i = 0; i < 2; ++i) {
        auto answer = client.post("session", json::object(), token);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503);
        EXPECT_EQ(answer->body, R"({"message":"En mantenimiento."})");
        EXPECT_EQ(answer->get_header_value("Retry-After"), "5");
        // A search between the two failures must neither get the scenario's answer nor use up one
        // of its two times.
        EXPECT_EQ(client.call("search", {{"media", "all"}, {"offset", 0}, {"q", ""}}, token).first, 200);
    }
    // Both times are spent, so the third call gets the normal answer with no control call to end
    // the scenario.
    EXPECT_EQ(client.call("session", json::object(), token).first, 200);

    // A status without a body keeps the normal answer's body.
    service.control("scenario", {{"path", "session"}, {"status", 500}, {"times", 1}});
    auto [status, body] = client.call("session", json::object(), token);
    EXPECT_EQ(status, 500);
    EXPECT_EQ(body["user"]["name"], "Ana Morales");
}

TEST(DevServiceScenario, DelaysAndRedirects) {
    DevService service;
    Client client(service);
    const std::string token = service.issue_token("ana");

    service.control("scenario", {{"path", "session"}, {"delay_ms", 400}, {"times", 1}});
    // The clock starts after the control call, so only the delayed request is measured. There is
    // no upper bound, as a busy machine may take longer.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.call("session", json::object(), token).first, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));

    service.control("scenario", {{"path", "files/100001"}, {"redirect", "https://elsewhere.example/f"}});
    // The client does not follow redirects unless told to, so the 302 itself is seen and the other
    // host is never contacted.
    auto moved = fetch(client, "/files/100001");
    EXPECT_EQ(moved.status, 302);
    // Fetch keeps bare headers, hence this helper from httplib's internal namespace; it may change
    // when the library is updated.
    EXPECT_EQ(httplib::detail::get_header_value(moved.headers, "Location", 0, ""), std::string("https://elsewhere.example/f"));
}

TEST(DevServiceScenario, SendsTheBodyWithoutALength) {
    DevService service;
    Client client(service);
    const std::string normal = fetch(client, "/files/100022").body;
    // Fixes the size of this file, which the drop, stall and pace tests also use.
    ASSERT_EQ(normal.size(), 183517u);

    // The value true asks for a chunked body, and "close" for one whose end is marked only by
    // closing the connection.
    for (const json& how : {json(true), json("close")}) {
        service.control("scenario", {{"path", "files/100022"}, {"no_length", how}, {"times", 1}});
        auto got = fetch(client, "/files/100022");
        // Without a length or chunks, closing is the proper end of a body, so it must not be
        // reported as a drop.
        EXPECT_EQ(got.error, httplib::Error::Success) << how;
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.headers.count("Content-Length"), 0u) << how;
        EXPECT_EQ(got.headers.count("Transfer-Encoding"), how == true ? 1u : 0u) << how;
        // EXPECT_TRUE on a comparison keeps 183517 bytes of file out of the failure message, which
        // EXPECT_EQ would print.
        EXPECT_TRUE(got.body == normal) << how;
    }
}

TEST(DevServiceScenario, DropsOrStallsTheConnectionPartWay) {
    DevService service;
    Client client(service);

    service.control("scenario", {{"path", "files/100022"}, {"drop_after", 1000}, {"times", 1}});
    auto dropped = fetch(client, "/files/100022");
    EXPECT_NE(dropped.error, httplib::Error::Success);
    // The header still announces the full size; that is how the client can tell that 1000 bytes
    // are too few.
    EXPECT_EQ(httplib::detail::get_header_value(dropped.headers, "Content-Length", 0, ""), std::string("183517"));
    EXPECT_EQ(dropped.body.size(), 1000u);

    service.control("scenario", {{"path", "files/100022"}, {"stall_after", 500}, {"times", 1}});
    // A client of its own, so that the short timeout does not apply to the other one, which has to
    // fetch the whole file afterwards.
    Client patient(service);
    // The arguments are seconds and microseconds, so this waits half a second.
    patient.http.set_read_timeout(0, 500'000);
    const auto started = std::chrono::steady_clock::now();
    auto stalled = fetch(patient, "/files/100022");
    // Having waited shows that the connection stayed open and silent and was not closed. The bound
    // is a little under the timeout to leave room for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(450));
    EXPECT_EQ(stalled.error, httplib::Error::Read);
    EXPECT_EQ(stalled.body.size(), 500u);

    // The stalled answer holds its own connection only.
    EXPECT_EQ(fetch(client, "/files/100022").body.size(), 183517u);
}

TEST(DevServiceScenario, PacesTheBodyAtTheRateAsked) {
    DevService service;
    Client client(service);
    // Fetched before the scenario is set, so it is neither slowed nor counted as its one time.
    const std::string normal = fetch(client, "/files/100022").body;
    service.control("scenario", {{"path", "files/100022"}, {"rate", 400'000}, {"times", 1}});
    const auto started = std::chrono::steady_clock::now();
    auto paced = fetch(client, "/files/100022");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(paced.body == normal);
    // 183517 bytes at 400000 a second: about 460 ms, the same bytes as ever.
    EXPECT_GE(took, std::chrono::milliseconds(440));
    // The upper limit catches a body sent much too slowly, with about a second to spare for a busy
    // machine.
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace

namespace {

// Parallel calls open their connections in one burst. A handshake the listen queue has no room
// for is dropped and only tried again a second later, so every one must be queued at once, also
// while the service is too busy to accept them.
TEST(DevServiceLife, QueuesABurstOfConnectionsAtOnce) {
    DevService service;
    // A stopped process cannot accept, so any connection made from here on was completed by the
    // kernel through the listen queue alone.
    ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(service.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> connecting;
    for (int i = 0; i < 16; ++i) {
        // Non-blocking, so that connect returns at once and all the handshakes are under way
        // together; blocking calls would go one by one.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) break;  // too few connections then fail the check below, and all is undone
        connecting.push_back({fd, POLLOUT, 0});
        (void)connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // The kernel makes a queued connection at once, busy machine or not; a dropped handshake is
    // only sent again after a second, past this wait.
    std::size_t made = 0;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
         made < connecting.size() && std::chrono::steady_clock::now() < until;) {
        // poll rewrites revents for every entry, so each round counts anew; adding to the old sum
        // would count a connection twice.
        made = 0;
        poll(connecting.data(), connecting.size(), 50);
        // A failed connect can also be reported as writable, so it counts only without an error or
        // hang-up.
        for (auto& c : connecting) made += (c.revents & POLLOUT) && !(c.revents & (POLLERR | POLLHUP));
    }
    // The service must run again before its destructor stops it. Nothing between the stop and this
    // line leaves the test early, and the check comes last for that reason.
    kill(service.pid(), SIGCONT);
    for (auto& c : connecting) close(c.fd);
    // Compared with 16 and not with the number of sockets opened, so that failing to open one is a
    // failure too.
    EXPECT_EQ(made, 16u);
}

// A state other than a zombie's in /proc: the process still runs.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No such file or no line in it means that the process is gone.
    if (!std::getline(stat, line)) return false;
    // The state follows the name in brackets: in "42 (x) S 1" the bracket closes at index 5 and
    // the state is at 7. A zombie has ended and only waits to be collected, so it counts as not
    // running.
    auto state = line.find(") ");
    return state != std::string::npos && line.at(state + 2) != 'Z';
}

// A test that crashes runs no destructor: its service must end with it all the same.
TEST(DevServiceLife, EndsWhenTheTestProcessCrashes) {
    // The crash happens in a child process whose memory the test cannot see, so the service's pid
    // comes back through this pipe.
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    // The crash leaves the service's folders behind; they go into one the test removes.
    std::string left_behind = (std::filesystem::temp_directory_path() / "tn-devservice-crash-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so left_behind holds the real
    // path afterwards.
    ASSERT_TRUE(mkdtemp(left_behind.data()));
    // The statement runs in a child, so TMPDIR changes only there, and it is set before the
    // service starts. dprintf writes straight to the descriptor, so the pid is not lost in a
    // buffer at abort. The empty pattern accepts whatever the child prints.
    EXPECT_DEATH(
        {
            setenv("TMPDIR", left_behind.c_str(), 1);
            DevService service;
            dprintf(pids[1], "%d\n", static_cast<int>(service.pid()));
            std::abort();
        },
        "");
    // End of file comes only when every writer has closed. With this end open, read would wait
    // forever if the child died before it wrote the pid.
    close(pids[1]);
    // Zeroed, and read leaves out the last byte, so the text is terminated for atoi.
    char text[32] = {};
    ASSERT_GT(read(pids[0], text, sizeof text - 1), 0);
    close(pids[0]);
    const pid_t orphan = std::atoi(text);
    // atoi gives 0 for a text that is no number, and kill with 0 would signal the test's own
    // process group.
    ASSERT_GT(orphan, 0);
    // The service is not a child of this process, so it cannot be waited for; /proc is polled
    // every 20 ms for at most ten seconds.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         running(orphan) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running(orphan)) << "tracknest-devservice " << orphan << " outlived its test";
    // The check above is an EXPECT so that a service that did outlive the crash is still killed
    // here and the folder removed.
    if (running(orphan)) kill(orphan, SIGKILL);
    std::filesystem::remove_all(left_behind);
}

}  // namespace
