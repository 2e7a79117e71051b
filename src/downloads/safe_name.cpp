#include "downloads/safe_name.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr std::size_t max_characters = 140;
constexpr std::size_t max_bytes = 220;
constexpr std::string_view prefix = "archivo_";

// Unicode general category Cc.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_forbidden(char32_t c) {
    return c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' || c == '*';
}

// The Unicode White_Space property, the whole of it; no locale is consulted.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_trimmed(char32_t c) { return is_white_space(c) || c == '.'; }

// One scalar value from the front of the text; a byte that starts no valid sequence (the
// service sends UTF-8, so this is only a guard) reads as U+FFFD and is consumed alone.
char32_t take_scalar(std::string_view& text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4                   ? 4
                                                                         : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    if (length == 0 || text.size() < length) length = 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            length = 0;
            break;
        }
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no scalar values.
    if (length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) length = 0;
    if (length == 4 && (c < 0x10000 || c > 0x10FFFF)) length = 0;
    if (length == 0) {
        text.remove_prefix(1);
        return 0xFFFD;
    }
    text.remove_prefix(length);
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr std::array<std::string_view, 28> reserved = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
    "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
    "LPT8", "LPT9", "COM¹", "COM²", "COM³", "LPT¹", "LPT²", "LPT³",
};

bool is_reserved(const std::vector<char32_t>& cleaned) {
    auto stem_end = std::ranges::find(cleaned, U'.');
    while (stem_end != cleaned.begin() && is_white_space(*(stem_end - 1))) --stem_end;
    std::string stem;
    for (auto it = cleaned.begin(); it != stem_end; ++it)
        append_utf8(stem, *it >= 'a' && *it <= 'z' ? *it - ('a' - 'A') : *it);
    return std::ranges::find(reserved, stem) != reserved.end();
}

}  // namespace

std::string safe_name(std::string_view name) {
    // Mapping comes before trimming, so a tab or line break at an end becomes "_" and stays.
    std::vector<char32_t> mapped;
    while (!name.empty() && mapped.size() < max_characters) {
        const char32_t c = take_scalar(name);
        mapped.push_back(is_control(c) || is_forbidden(c) ? U'_' : c);
    }

    auto first = std::ranges::find_if_not(mapped, is_trimmed);
    auto last = std::find_if_not(mapped.rbegin(), std::make_reverse_iterator(first), is_trimmed).base();

    // Cut on a character boundary; what the cut leaves at the end is not trimmed again.
    std::vector<char32_t> cleaned;
    std::string text;
    for (auto it = first; it != last; ++it) {
        std::string piece;
        append_utf8(piece, *it);
        if (text.size() + piece.size() > max_bytes) break;
        text += piece;
        cleaned.push_back(*it);
    }

    if (cleaned.empty()) return std::string(prefix);
    if (is_reserved(cleaned)) return std::string(prefix) + text;
    return text;
}
