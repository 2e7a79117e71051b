// File links against the devservice: the id checked before any request, the link checked after.
#include <gtest/gtest.h>

#include <string>

#include "integration/devservice.h"
#include "library/file_url.h"
#include "print_failure.h"
#include "service/http_client.h"

namespace {

using nlohmann::json;

const std::string rest = "/wp-json/tracknest-desktop/v1/";

class Library : public DevServiceSuite {
protected:
    static std::unique_ptr<Data> signed_out() {
        auto data = std::make_unique<Data>();
        auto client = make_api_client(data->settings, service->origin(), service->cert_pem());
        EXPECT_TRUE(client) << client.error();
        if (client) data->api_client = *client;
        return data;
    }
    static std::unique_ptr<Data> signed_in(std::string_view account = "ana") {
        auto data = signed_out();
        data->token = service->issue_token(account);
        return data;
    }
    // The REST requests the devservice received since the last reset.
    static json requests() {
        json found = json::array();
        for (const auto& entry : service->log())
            if (entry["path"].get<std::string>().starts_with(rest)) found.push_back(entry);
        return found;
    }
    static void answer_file_url(const json& body) {
        service->control("scenario", {{"path", "file-url"}, {"body", body.dump()}});
    }
};

TEST_F(Library, AFileIdIsOneToTwentyFiveDigitsSentAsText) {
    auto data = signed_in();
    const std::string digits25(25, '7');
    for (const std::string id : {"0012", "9", digits25.c_str()}) {
        service->control("reset");
        data->token = service->issue_token("ana");
        answer_file_url({{"url", "https://files.example/" + id}});
        auto link = file_url(*data, id);
        ASSERT_TRUE(link) << id << ": " << testing::PrintToString(link);
        EXPECT_EQ(link->href(), "https://files.example/" + id);
        auto sent = requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["path"], rest + "file-url");
        EXPECT_EQ(sent[0]["body"], json({{"file_id", id}}).dump()) << "the id is a string, leading zeros kept";
    }

    service->control("reset");
    data->token = service->issue_token("ana");
    for (const std::string id : {"12a", "", std::string(26, '1').c_str(), " 12", "１２", "-1"})
        EXPECT_EQ(file_url(*data, id), std::unexpected(fail(400, "Archivo inválido."))) << id;
    EXPECT_EQ(requests().size(), 0u) << "a refused id never reaches the service";
}

TEST_F(Library, TheLinkHandedOutIsCheckedAndNormalised) {
    struct Case { json answer; Result<std::string> expected; };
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
        if (link) EXPECT_EQ(Result<std::string>(link->href()), expected) << answer;
        else EXPECT_EQ(Result<std::string>(std::unexpected(link.error())), expected) << answer;
    }
}

TEST_F(Library, TheServiceAndTheSessionDecideWhatAFileLinkRequestYields) {
    auto data = signed_out();
    EXPECT_EQ(file_url(*data, "100001"), std::unexpected(fail(401, "Inicia sesión.")));
    EXPECT_EQ(requests().size(), 0u);

    // The devservice's own handler: a real link for a catalog entry, its refusals otherwise.
    data = signed_in();
    auto link = file_url(*data, "100001");
    ASSERT_TRUE(link) << testing::PrintToString(link);
    EXPECT_EQ(link->origin(), service->origin());
    EXPECT_EQ(file_url(*data, "999999999"), std::unexpected(fail(404, "Archivo no encontrado.")));

    auto blocked = signed_in("caro");
    EXPECT_EQ(file_url(*blocked, "100001").error().status, 403);
    EXPECT_EQ(blocked->generation.load(), 1u) << "a 403 advances the session generation";
}

}  // namespace
