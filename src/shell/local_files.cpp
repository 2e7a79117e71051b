/*
 * Parses the two pieces of text a local file request carries: its Range header and the id in its
 * path. Both go through parse_number, which takes plain digits and nothing else. Malformed input
 * never raises an error: a bad range means the whole file, a bad path means no id.
 */
#include "shell/local_files.h"

#include <charconv>

namespace {

// The whole text must be consumed, so "12x" fails, as do a sign, a space and a number beyond 64
// bits.
bool parse_number(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

// `range` is written only when the answer is Part.
RangeAnswer read_range(std::string_view header, std::uint64_t size, ByteRange& range) {
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit) || header.find(',') != std::string_view::npos) return RangeAnswer::Whole;
    header.remove_prefix(unit.size());
    auto dash = header.find('-');
    if (dash == std::string_view::npos) return RangeAnswer::Whole;
    auto first_text = header.substr(0, dash), last_text = header.substr(dash + 1);
    std::uint64_t first = 0, last = 0;
    if (first_text.empty()) {
        // The last n bytes.
        if (!parse_number(last_text, last)) return RangeAnswer::Whole;
        if (last == 0 || size == 0) return RangeAnswer::Unsatisfiable;
        // Of 1000 bytes, "bytes=-200" gives 800-999; "bytes=-5000" is cut to the file and gives
        // 0-999.
        range = {size - std::min(last, size), size - 1};
        return RangeAnswer::Part;
    }
    if (!parse_number(first_text, first)) return RangeAnswer::Whole;
    if (last_text.empty()) last = size == 0 ? 0 : size - 1;
    else if (!parse_number(last_text, last) || last < first) return RangeAnswer::Whole;
    // Also catches an empty file, where every start lies past the end, so size - 1 below cannot
    // wrap.
    if (first >= size) return RangeAnswer::Unsatisfiable;
    // "bytes=900-2000" of 1000 bytes gives 900-999.
    range = {first, std::min(last, size - 1)};
    return RangeAnswer::Part;
}

std::optional<std::int64_t> local_file_id(std::string_view path) {
    if (!path.starts_with(local_files_prefix)) return std::nullopt;
    path.remove_prefix(local_files_prefix.size());
    std::uint64_t id = 0;
    // One spelling per id: no leading zero, no sign, nothing after the digits.
    if (path.size() > 15 || path.starts_with('0') || !parse_number(path, id) || id == 0) return std::nullopt;
    // At most 15 digits get here, so the value fits the signed type.
    return static_cast<std::int64_t>(id);
}
