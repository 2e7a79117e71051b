// Search, media links, file links and the site link against the devservice: arguments checked
// before any request, links checked after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "integration/desktop_env.h"
#include "integration/devservice.h"
#include "integration/service_data.h"
#include "library/file_url.h"
#include "library/search.h"
#include "library/site.h"
#include "platform/opener.h"
#include "print_failure.h"

namespace {

using nlohmann::json;

// Runs file_url, media_url, search and open_site against a local devservice and compares both what
// they return and which requests reached the service. The fixture builds the Data these calls
// need, with or without a session, scripts the service's answers through its control calls and
// reads its log back. Where a test counts requests, the order matters: reset the service, start a
// session with a newly issued token, script the answer, make the call, then read the log. Refusals
// made before any request show up as an empty log, while refusals by the service arrive with its
// own status.
const std::string rest = "/wp-json/tracknest-desktop/v1/";

class Library : public DevServiceSuite {
protected:
    // Builds new Data on each call, so the session and its generation start afresh. A failure is
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    static std::shared_ptr<Data> signed_out() {
        auto data = service_data(service->origin(), service->cert_pem());
        EXPECT_TRUE(data);
        return data;
    }
    // The account picks the service's behaviour: "ana" gets links and hits, "caro" is answered
    // with 403. Starting the session leaves the generation at 0, which the checks on it rely on.
    static std::shared_ptr<Data> signed_in(std::string_view account = "ana") {
        auto data = signed_out();
        data->session.start_with(service->issue_token(account));
        return data;
    }
    // The REST requests the devservice received since the last reset.
    static json requests() {
        json found = json::array();
        // The log holds more than REST calls, so entries are picked by path prefix. Each entry is
        // kept whole, with its body as raw text, which lets tests compare it character by
        // character with a dump().
        for (const auto& entry : service->log())
            if (entry["path"].get<std::string>().starts_with(rest)) found.push_back(entry);
        return found;
    }
    static void answer_file_url(const json& body) {
        // The body goes over as text, so an answer of the wrong shape, such as an array or a url
        // that is a number, can be scripted as well.
        service->control("scenario", {{"path", "file-url"}, {"body", body.dump()}});
    }
};

TEST_F(Library, AFileIdIsOneToTwentyFiveDigitsSentAsText) {
    auto data = signed_in();
    const std::string digits25(25, '7');
    // The c_str() gives all three elements the type const char*, as a braced list in a for loop
    // needs one common type.
    for (const std::string id : {"0012", "9", digits25.c_str()}) {
        // The reset comes first so that the log counted below holds the request for this id alone.
        service->control("reset");
        data->session.start_with(service->issue_token("ana"));
        answer_file_url({{"url", "https://files.example/" + id}});
        auto link = file_url(*data, id);
        ASSERT_TRUE(link) << id << ": " << testing::PrintToString(link);
        EXPECT_EQ(link->href(), "https://files.example/" + id);
        auto sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["path"], rest + "file-url");
        // As a number, "0012" would shrink to 12, and the id of 25 digits would not fit in 64
        // bits.
        EXPECT_EQ(sent[0]["body"], json({{"file_id", id}}).dump()) << "the id is a string, leading zeros kept";
    }

    service->control("reset");
    data->session.start_with(service->issue_token("ana"));
    // Each entry breaks one rule: a letter, no digits at all, 26 digits, a leading space,
    // full-width digits that are not ASCII, and a sign.
    for (const std::string id : {"12a", "", std::string(26, '1').c_str(), " 12", "１２", "-1"})
        EXPECT_EQ(file_url(*data, id), std::unexpected(fail(400, "Archivo inválido."))) << id;
    EXPECT_EQ(requests().size(), 0u) << "a refused id never reaches the service";
}

TEST_F(Library, TheLinkHandedOutIsCheckedAndNormalised) {
    struct Case { json answer; Result<std::string> expected; };
    // "Invalid" covers an answer without a url string that parses as a link. "Unsafe" covers a
    // link that parses but is not https or carries a user name or password, even with an empty
    // user name as in ":secret@". Both have status 0, since the service itself did not refuse.
    const Failure invalid = fail(0, "Enlace inválido."), unsafe = fail(0, "Enlace no seguro.");
    for (const auto& [answer, expected] : std::initializer_list<Case>{
             {{{"url", "HTTPS://Files.EXAMPLE/a b.mp3?sig=1"}, {"ttl", 60}}, "https://files.example/a%20b.mp3?sig=1"},
             {{{"url", "http://files.example/a.mp3"}}, std::unexpected(unsafe)},
             {{{"url", "https://ana@files.example/a.mp3"}}, std::unexpected(unsafe)},
             {{{"url", "https://:secret@files.example/a.mp3"}}, std::unexpected(unsafe)},
             {{{"url", "file:///etc/passwd"}}, std::unexpected(unsafe)},
             {{{"url", "no es un enlace"}}, std::unexpected(invalid)},
             {{{"url", ""}}, std::unexpected(invalid)},
             {{{"url", 12}}, std::unexpected(invalid)},
             {{{"link", "https://files.example/a.mp3"}}, std::unexpected(invalid)},
             {json::array({"https://files.example/a.mp3"}), std::unexpected(invalid)},
         }) {
        service->control("reset");
        auto data = signed_in();
        answer_file_url(answer);
        auto link = file_url(*data, "100001");
        // The link is turned into text so that success and failure compare in one type. In the
        // first case the scheme and host become lower case and the space becomes %20, while the
        // query stays and the extra ttl member does no harm.
        if (link) EXPECT_EQ(Result<std::string>(link->href()), expected) << answer;
        else EXPECT_EQ(Result<std::string>(std::unexpected(link.error())), expected) << answer;
    }
}

TEST_F(Library, TheServiceAndTheSessionDecideWhatAFileLinkRequestYields) {
    auto data = signed_out();
    // Without a session the call answers 401 by itself, and the empty log below proves that the
    // service was not asked.
    EXPECT_EQ(file_url(*data, "100001"), std::unexpected(fail(401, "Inicia sesión.")));
    EXPECT_EQ(requests().size(), 0u);

    // The devservice's own handler: a real link for a catalog entry, its refusals otherwise.
    data = signed_in();
    auto link = file_url(*data, "100001");
    ASSERT_TRUE(link) << testing::PrintToString(link);
    EXPECT_EQ(link->origin(), service->origin());
    EXPECT_EQ(file_url(*data, "999999999"), std::unexpected(fail(404, "Archivo no encontrado.")));

    // A second Data with its own session, so its generation counts from 0 and the single 403
    // brings it to 1.
    auto blocked = signed_in("caro");
    EXPECT_EQ(file_url(*blocked, "100001").error().status, 403);
    EXPECT_EQ(blocked->session.generation(), 1u) << "a 403 advances the session generation";
}

TEST_F(Library, SearchArgumentsOutsideTheLimitsNeverReachTheService) {
    auto data = signed_in();
    // The offset is tried at its limit of 1000, just past it, and at the largest 32-bit value. The
    // media must be one of the exact lower-case words, so another case, a trailing space or an
    // empty text is refused.
    struct Case { std::string q, media; std::uint32_t offset; bool accepted; };
    std::string two_byte_200, two_byte_201;
    // The limit on q is 400 bytes, not characters: each "é" takes two bytes in UTF-8, so 200 of
    // them make 400 and pass, while 201 make 402 and fail.
    for (int i = 0; i < 200; ++i) two_byte_200 += "é";
    two_byte_201 = two_byte_200 + "é";
    for (const auto& [q, media, offset, accepted] : std::initializer_list<Case>{
             {"salsa", "all", 1000, true},
             {"salsa", "all", 1001, false},
             {"salsa", "all", 4294967295u, false},
             {std::string(400, 'a'), "audio", 0, true},
             {std::string(401, 'a'), "audio", 0, false},
             {two_byte_200, "video", 0, true},
             {two_byte_201, "video", 0, false},
             {"salsa", "Audio", 0, false},
             {"salsa", "ALL", 0, false},
             {"salsa", "", 0, false},
             {"salsa", "audio ", 0, false},
             {"", "all", 0, true},
             {"  Bad Bunny\t", "audio", 20, true},
         }) {
        service->control("reset");
        data->session.start_with(service->issue_token("ana"));
        auto result = search(*data, q, media, offset);
        const std::string what = media + " " + std::to_string(offset) + " " + std::to_string(q.size()) + " bytes";
        if (!accepted) {
            EXPECT_EQ(result, std::unexpected(fail(400, "Búsqueda inválida."))) << what;
            EXPECT_EQ(requests().size(), 0u) << what;
            continue;
        }
        ASSERT_TRUE(result) << what << ": " << testing::PrintToString(result);
        EXPECT_TRUE((*result)["hits"].is_array()) << what;
        auto sent = requests();
        ASSERT_EQ(sent.size(), 1u) << what;
        EXPECT_EQ(sent[0]["path"], rest + "search");
        // Taken as it is: not trimmed, not changed, members in name order.
        EXPECT_EQ(sent[0]["body"], json({{"media", media}, {"offset", offset}, {"q", q}}).dump()) << what;
        // The comparison above gets its text from the same JSON library, so it would follow a
        // change of member order. This check pins the order in the raw text.
        EXPECT_TRUE(sent[0]["body"].get<std::string>().starts_with(R"({"media":)")) << what;
    }
}

TEST_F(Library, SearchHandsOnTheServiceAnswerAsItCame) {
    auto data = signed_out();
    EXPECT_EQ(search(*data, "salsa", "all", 0), std::unexpected(fail(401, "Inicia sesión.")));
    EXPECT_EQ(requests().size(), 0u);

    data = signed_in();
    // A numeric file_id, a text for hasMore and an unknown member: search must return all of it
    // unchanged instead of checking or repairing the shape.
    const json odd = {{"hits", json::array({{{"file_id", 7}, {"name", "x"}, {"extra", true}}})}, {"hasMore", "yes"}, {"page", 3}};
    service->control("scenario", {{"path", "search"}, {"body", odd.dump()}, {"times", 1}});
    EXPECT_EQ(search(*data, "x", "all", 0), odd);
    // The status and the message of the failure both come from the service's answer, and a 429
    // leaves the session generation at 0, unlike the 403 below.
    service->control("scenario", {{"path", "search"}, {"status", 429}, {"body", R"({"message":"Más despacio."})"}, {"times", 1}});
    EXPECT_EQ(search(*data, "x", "all", 0), std::unexpected(fail(429, "Más despacio.")));
    EXPECT_EQ(data->session.generation(), 0u);

    auto blocked = signed_in("caro");
    EXPECT_EQ(search(*blocked, "x", "all", 0).error().status, 403);
    EXPECT_EQ(blocked->session.generation(), 1u);
}

TEST_F(Library, MediaUrlGivesEveryPoolEntryAPlayableLink) {
    auto data = signed_in();
    auto page = search(*data, "", "all", 0);
    ASSERT_TRUE(page);
    for (const auto& hit : (*page)["hits"]) {
        // media_url returns the link as a JSON string rather than a link object, hence the
        // get<std::string>() below.
        auto link = media_url(*data, hit["file_id"].get<std::string>());
        ASSERT_TRUE(link) << hit << ": " << testing::PrintToString(link);
        EXPECT_TRUE(link->get<std::string>().starts_with(service->origin() + "/files/" + hit["file_id"].get<std::string>()))
            << *link;
    }
    service->control("scenario", {{"path", "file-url"}, {"body", R"({"url":"HTTPS://CDN.Example/A.mp4"})"}});
    // Only the scheme and host are lower-cased. The path keeps its capital A, since paths are
    // case-sensitive.
    EXPECT_EQ(media_url(*data, "0042"), json("https://cdn.example/A.mp4"));
    EXPECT_EQ(media_url(*data, "12a"), std::unexpected(fail(400, "Archivo inválido.")));
}

TEST_F(Library, OpenSiteNeedsNoSessionAndReportsABrowserThatFails) {
    // mkdtemp writes the final name into this buffer, so it must be a writable array.
    char pattern[] = "/tmp/tn-site-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    setenv("TN_BROWSER_RECORD", (dir / "record").c_str(), 1);
    unsetenv("TN_BROWSER_STAY");
    // With a grace this long, an outcome that comes soon is due to the opener's process ending,
    // not to the grace running out.
    auto opener = platform::make_opener({.grace = std::chrono::seconds(30)});
    auto open = [&] {
        std::optional<Result<json>> outcome;
        open_site(*opener, service->origin(), [&](Result<json> r) { outcome = std::move(r); });
        EXPECT_FALSE(outcome) << "answered from inside the call, not from the main loop";
        EXPECT_TRUE(turn_loop_until([&] { return outcome.has_value(); }));
        // If the loop gives up without an answer, this failure stands in for it. Its text matches
        // neither expectation below, so a missing answer fails the test.
        return outcome.value_or(std::unexpected(fail(0, "no answer")));
    };

    plain_xdg_open(TN_SOURCE_DIR "/tests/integration/record-browser.sh");
    EXPECT_EQ(open(), json(nullptr));
    EXPECT_EQ(recorded_arguments(dir / "record"), std::vector{service->origin() + "/?tn_desktop_account=1"});

    // The command false exits with 1, so the browser fails and open_site must report it.
    plain_xdg_open("false");
    EXPECT_EQ(open(), std::unexpected(fail(0, "No se pudo abrir Tracknest.")));
    EXPECT_EQ(requests().size(), 0u) << "the site link needs nothing from the service";
    std::filesystem::remove_all(dir);
}

}  // namespace
