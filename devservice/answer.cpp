/*
 * Builds the JSON and HTML answers and makes the two checks that a REST request passes before its
 * endpoint runs. with_bearer calls json_body first, without the lock, and then bearer with the
 * state's lock held, since that one reads the token table. Each check returns either its value or
 * a finished error answer that can be sent as it is.
 */
#include "answer.h"

#include <algorithm>
#include <cctype>

// The content type is left at Answer's default, which is JSON. dump() throws on strings that are
// not valid UTF-8.
Answer json_answer(int status, const nlohmann::json& value) {
    Answer answer;
    answer.status = status;
    answer.body = value.dump();
    return answer;
}

Answer error_answer(int status, std::string_view message) {
    return json_answer(status, {{"message", message}});
}

// One pass over the input, so the ampersands it writes are not escaped again: a<b&c becomes
// a&lt;b&amp;c. Quotes are covered too, so the result also fits inside an attribute value.
std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// The title is escaped here but inner_html is inserted verbatim, so callers must escape any text
// they put into it.
Answer html_answer(int status, std::string_view title, std::string_view inner_html) {
    Answer answer;
    answer.status = status;
    answer.content_type = "text/html; charset=UTF-8";
    answer.body = "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                  "</title></head>\n<body>\n<h1>" + html_escape(title) + "</h1>\n" + std::string(inner_html) +
                  "\n</body></html>\n";
    return answer;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // Taken as unsigned char because tolower is undefined for negative values, which bytes above
    // 127 can be as plain char.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::expected<nlohmann::json, Answer> json_body(const Call& call) {
    // The media type alone decides; parameters such as charset may follow it.
    std::string type = lower(call.request.get_header_value("Content-Type"));
    // Without a semicolon find returns npos and substr keeps the whole string. "Application/JSON;
    // charset=utf-8" ends up as "application/json".
    type = type.substr(0, type.find(';'));
    std::erase_if(type, [](unsigned char c) { return std::isspace(c); });
    if (type != "application/json")
        return std::unexpected(error_answer(400, "La solicitud debe enviarse como JSON."));
    // The false turns off exceptions: malformed or empty text yields a discarded value. Valid JSON
    // that is not an object, such as [1], is refused as well.
    auto body = nlohmann::json::parse(call.request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        return std::unexpected(error_answer(400, "El cuerpo de la solicitud no es un JSON válido."));
    return body;
}

std::expected<Bearer, Answer> bearer(const State& state, const Call& call) {
    const std::string header = call.request.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    // The size must exceed the scheme's, so "Bearer " with nothing after it is refused. The scheme
    // matches in any case, but the token must match exactly.
    if (header.size() > scheme.size() && lower(header.substr(0, scheme.size())) == scheme) {
        auto found = state.tokens.find(header.substr(scheme.size()));
        if (found != state.tokens.end()) return Bearer{found->first, found->second};
    }
    return std::unexpected(error_answer(401, "Sesión no válida."));
}
