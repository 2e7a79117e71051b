/*
 * Turns one HTTP answer into its JSON value or a Failure carrying the answer's status. The checks
 * run from cheap to costly: size, announced size, nesting depth, then the parse, so an oversized
 * or too deeply nested body never reaches the parser. They apply to error answers as well, whose
 * message is read only from a body that passed them.
 */
#include "service/answer.h"

#include <string_view>

#include "base/json_member.h"

namespace {

constexpr std::string_view unexpected_answer = "Respuesta inesperada del servidor.";

// Counts brackets outside strings; for a valid JSON text that is exactly its nesting depth.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    // With a limit of 1, "[[1]]" is refused at its second bracket, while "[\"[[\"]" passes because
    // brackets inside the string don't count.
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<nlohmann::json> settle_answer(const HttpAnswer& answer) {
    const std::uint16_t status = answer.head.status;
    auto refused = [status] { return std::unexpected(fail(status, unexpected_answer)); };
    if (!answer.body || answer.body->size() > max_answer_bytes) return refused();
    if (auto announced = announced_length(answer.head); announced && *announced > max_answer_bytes) return refused();
    if (nests_deeper_than(*answer.body, max_answer_depth)) return refused();

    // Without exceptions a syntax error yields a discarded value, tested next.
    auto value = nlohmann::json::parse(*answer.body, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return refused();
    if (status >= 200 && status <= 299) return Result<nlohmann::json>(std::move(value));

    if (const std::string* message = string_member(value, "message")) return std::unexpected(fail(status, *message));
    return std::unexpected(fail(status, "Solicitud rechazada."));
}
