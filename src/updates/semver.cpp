/*
 * Parses a version by cutting pieces off its end: build metadata from the first '+', then the
 * pre-release from the first '-', after which exactly three numbers must remain. Any piece that
 * breaks its rule makes the whole parse give nullopt. The comparison leans on what parsing has
 * established, above all that numeric pre-release identifiers carry no leading zeros.
 */
#include "updates/semver.h"

#include <algorithm>
#include <charconv>

namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts "0" but not "01" or an empty text. A value beyond 64 bits makes from_chars report an
// error, so it is refused rather than wrapped.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Keeps empty parts, which is how callers notice them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto next = s.find(at);
        parts.push_back(s.substr(0, next));
        if (next == std::string_view::npos) return parts;
        s.remove_prefix(next + 1);
    }
}

// numeric_rule is on for pre-releases and off for build metadata, so "01" is refused in "1.0.0-01"
// but kept in "1.0.0+01". "0a" passes both, as it is not purely digits.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_rule) {
    std::vector<std::string> out;
    for (auto part : split(s, '.')) {
        if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return std::nullopt;
        if (numeric_rule && is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
        out.emplace_back(part);
    }
    return out;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool a_num = is_digits(a), b_num = is_digits(b);
    // Comparing as text alone would put "11" before "2"; here the length decides first, and equal
    // lengths compare digit by digit.
    if (a_num && b_num) {
        // Without leading zeros, the longer number is the greater one, whatever its size.
        if (auto by_length = a.size() <=> b.size(); by_length != 0) return by_length;
        return a <=> b;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a <=> b;  // ASCII order
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '.';
        out += part;
    }
    return out;
}

}  // namespace

std::string Semver::text() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    if (!pre.empty()) out += '-' + join(pre);
    if (!build.empty()) out += '+' + join(build);
    return out;
}

std::strong_ordering precedence(const Semver& a, const Semver& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without a pre-release is the greater one. When both lack one, the loop below has
    // nothing to compare and the sizes come out equal.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // With all shared identifiers equal, the longer list wins: "alpha" is below "alpha.1".
    return a.pre.size() <=> b.pre.size();
}

std::optional<Semver> parse_semver(std::string_view text) {
    Semver v;
    // The build part goes first because it may contain hyphens: "1.0.0+a-b" has no pre-release,
    // but a search for '-' in the full text would find one.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (auto hyphen = text.find('-'); hyphen != std::string_view::npos) {
        auto pre = identifiers(text.substr(hyphen + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, hyphen);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::optional<Semver> parse_tagged_semver(std::string_view text) {
    if (text.starts_with('v')) text.remove_prefix(1);
    return parse_semver(text);
}
