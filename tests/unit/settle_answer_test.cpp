// settle_answer without a network: the limits that only headers or odd bodies reach.
#include <gtest/gtest.h>

#include "service/answer.h"

void PrintTo(const Failure& failure, std::ostream* out) {
    *out << "Failure{" << failure.status << ", \"" << failure.message << "\"}";
}

namespace {

const Failure unexpected_200 = fail(200, "Respuesta inesperada del servidor.");

TEST(SettleAnswer, RefusesWhatTheHeadOrTheBodyGivesAway) {
    struct Case { std::string_view what; HttpAnswer answer; Result<nlohmann::json> expected; };
    const std::string too_long = std::to_string(max_answer_bytes + 1);
    for (const auto& [what, answer, expected] : std::initializer_list<Case>{
             {"announced larger than the limit", {{200, {{"content-length", too_long}}}, "{}"},
              std::unexpected(unexpected_200)},
             {"announced length beside a coding", {{200, {{"Content-Length", too_long}, {"Transfer-Encoding", "chunked"}}}, "{}"},
              nlohmann::json::object()},
             {"body not read whole", {{200, {}}, std::nullopt}, std::unexpected(unexpected_200)},
             {"escaped quote before brackets", {{200, {}}, R"(["\"[[[[", 1])"}, nlohmann::json{"\"[[[[", 1}},
             {"unbalanced closers", {{200, {}}, "]]]"}, std::unexpected(unexpected_200)},
             {"deep refusal keeps the status", {{503, {}}, std::string(65, '{')}, std::unexpected(fail(503, "Respuesta inesperada del servidor."))},
         })
        EXPECT_EQ(settle_answer(answer), expected) << what;
}

}  // namespace
