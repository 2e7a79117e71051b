/*
 * Reads single facts out of an answer's header block: the status code, a field by name, and the
 * body length the fields announce. Text that can't be read yields 0 or an empty optional instead
 * of an error.
 */
#include "service/http_head.h"

#include <charconv>

#include "base/ascii.h"

// The view points into headers, so it is valid only while this HttpHead lives and that vector
// stays unchanged.
std::optional<std::string_view> HttpHead::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (equal_ignoring_ascii_case(field, name)) return value;
    return std::nullopt;
}

std::uint16_t status_of(std::string_view status_line) {
    auto space = status_line.find(' ');
    if (space == std::string_view::npos) return 0;
    auto digits = status_line.substr(space + 1, 3);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Comparing end rejects short codes: "HTTP/2 20" stops after two digits and gives 0.
    if (error != std::errc{} || end != digits.data() + 3) return 0;
    return static_cast<std::uint16_t>(value);
}

std::string_view trim_field(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> announced_length(const HttpHead& head) {
    if (head.header("Transfer-Encoding")) return std::nullopt;
    auto text = head.header("Content-Length");
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Trailing text, as in "12, 12", or a value beyond 64 bits counts as no length.
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}
