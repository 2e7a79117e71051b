// Masks what would hand a member's session to whoever reads a text meant for a developer.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/ascii.h"

namespace secret_text {

inline constexpr std::string_view masked = "<masked>";

// The length of the field name at the start of `text` ("Authorization:" and the like, in any case)
// whose whole value is a secret, or 0.
inline std::size_t secret_field_at(std::string_view text) {
    static constexpr std::array<std::string_view, 4> names{"authorization:", "proxy-authorization:", "cookie:",
                                                           "set-cookie:"};
    for (std::string_view name : names)
        if (text.size() >= name.size() && equal_ignoring_ascii_case(text.substr(0, name.size()), name))
            return name.size();
    return 0;
}

inline bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace secret_text

// `text` with the value of every secret header field (to the end of its line, wherever the field
// stands: libcurl names HTTP/2 fields inside a line of its own), every bearer credential and every
// session token ("tn1_" and its hex digits) replaced by "<masked>".
inline std::string mask_secrets(std::string_view text) {
    using namespace secret_text;
    std::string out;
    out.reserve(text.size());
    const auto to_line_end = [&](std::size_t i) {
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
        return i;
    };
    for (std::size_t i = 0; i < text.size();) {
        const bool starts_word = i == 0 || !is_name_char(text[i - 1]);
        std::string_view rest = text.substr(i);
        if (std::size_t field = starts_word ? secret_field_at(rest) : 0) {
            out.append(rest.substr(0, field)).append(" ").append(masked);
            i = to_line_end(i + field);
            continue;
        }
        if (starts_word && rest.size() > 7 && equal_ignoring_ascii_case(rest.substr(0, 7), "bearer ")) {
            out.append(rest.substr(0, 7)).append(masked);
            i += 7;
            while (i < text.size() && text[i] != ' ' && text[i] != '\r' && text[i] != '\n' && text[i] != '"' &&
                   text[i] != '\'')
                ++i;
            continue;
        }
        if (starts_word && rest.starts_with("tn1_")) {
            out.append(masked);
            i += 4;
            while (i < text.size() && is_hex_digit(text[i])) ++i;
            continue;
        }
        out += text[i++];
    }
    return out;
}
