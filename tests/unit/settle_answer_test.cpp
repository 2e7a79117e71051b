// settle_answer without a network: the limits that only headers or odd bodies reach.
#include <gtest/gtest.h>

#include "print_failure.h"
#include "service/answer.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// An empty optional as the body stands for a body that was not read whole, which differs from a
// body of zero bytes.
HttpAnswer http_answer(std::uint16_t status, Fields fields, std::optional<std::string> body) {
    HttpAnswer answer;
    answer.head.status = status;
    answer.head.headers = std::move(fields);
    answer.body = std::move(body);
    return answer;
}

// The refusals expected below differ only in the status, which must be the one the answer came
// with.
Failure unexpected_answer(std::uint16_t status) { return fail(status, "Respuesta inesperada del servidor."); }

TEST(SettleAnswer, RefusesWhatTheHeadOrTheBodyGivesAway) {
    struct Case { std::string_view what; HttpAnswer answer; Result<nlohmann::json> expected; };
    // One byte over the limit. The bodies sent with it are a tiny "{}", so a refusal can come only
    // from the announced length.
    const std::string too_long = std::to_string(max_answer_bytes + 1);
    // A transfer coding makes the announced length void, so that row parses its body. Brackets
    // inside a string are not nesting, even after an escaped quote. Two values that are not pairs
    // make nlohmann::json build an array, as that row expects.
    for (const auto& [what, answer, expected] : std::initializer_list<Case>{
             {"announced larger than the limit", http_answer(200, {{"content-length", too_long}}, "{}"),
              std::unexpected(unexpected_answer(200))},
             {"announced length beside a coding",
              http_answer(200, {{"Content-Length", too_long}, {"Transfer-Encoding", "chunked"}}, "{}"),
              nlohmann::json::object()},
             {"body not read whole", http_answer(200, {}, std::nullopt), std::unexpected(unexpected_answer(200))},
             {"escaped quote before brackets", http_answer(200, {}, R"(["\"[[[[", 1])"), nlohmann::json{"\"[[[[", 1}},
             {"unbalanced closers", http_answer(200, {}, "]]]"), std::unexpected(unexpected_answer(200))},
             {"too deep keeps the status", http_answer(503, {}, std::string(65, '{')),
              std::unexpected(unexpected_answer(503))},
         })
        EXPECT_EQ(settle_answer(answer), expected) << what;
}

}  // namespace
