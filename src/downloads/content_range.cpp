/*
 * Parses Content-Range values strictly, so a malformed field gives none instead of a partial
 * range.
 */
#include "downloads/content_range.h"

#include <charconv>

namespace {

// The digits must fill the whole text: empty text, a sign, a space or a value above 64 bits gives
// none.
std::optional<std::uint64_t> number(std::string_view digits) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<ContentRange> content_range(std::string_view text) {
    if (!text.starts_with("bytes ")) return std::nullopt;
    text.remove_prefix(6);
    const auto dash = text.find('-'), slash = text.find('/');
    // "bytes 0-99/200" splits at the dash and the slash into 0, 99 and 200.
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    auto first = number(text.substr(0, dash));
    auto last = number(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    if (auto rest = text.substr(slash + 1); rest != "*") {
        range.complete = number(rest);
        // Positions count from zero, so the length must exceed the last one: "bytes 0-99/100"
        // passes and "bytes 0-99/99" does not.
        if (!range.complete || *range.complete <= *last) return std::nullopt;
    }
    return range;
}

std::optional<std::uint64_t> unsatisfied_length(std::string_view text) {
    if (!text.starts_with("bytes */")) return std::nullopt;
    return number(text.substr(8));
}
