#include "downloads/safe_name.h"

#include <algorithm>
#include <array>
#include <vector>

#include "downloads/utf8.h"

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
