/*
 * Parses absolute http, https, ws, wss and ftp links into a Url and writes a Url back as text.
 * parse_url works from left to right, cutting what it has read off the front of rest, so its steps
 * depend on their order. Parts are percent-encoded and dot steps resolved during parsing, which
 * leaves origin and href only to join the stored pieces. Text that breaks a rule gives no Url at
 * all, not a partial one.
 */
#include "service/url.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/ascii.h"
#include "service/url_host.h"

namespace {

// Which characters each part of a URL must percent-encode, beyond controls and non-ASCII.
enum class EncodeSet { userinfo, path, query, fragment };

// '%' is in none of the sets, so an escape already in the link passes through unchanged: "%20"
// doesn't become "%2520".
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7e) return true;
    std::string_view extra;
    switch (set) {
        case EncodeSet::fragment: extra = " \"<>`"; break;
        // The special-query set: these schemes also encode the apostrophe.
        case EncodeSet::query: extra = " \"#<>'"; break;
        case EncodeSet::path: extra = " \"#<>?^`{}"; break;
        case EncodeSet::userinfo: extra = " \"#<>?^`{}/:;=@[\\]|"; break;
    }
    return extra.find(static_cast<char>(c)) != std::string_view::npos;
}

void append_encoded(std::string& out, std::string_view in, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : in) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out += '%';
            // One escape per byte, high half first: the UTF-8 bytes C3 A9 become "%C3%A9".
            out += digits[c >> 4];
            out += digits[c & 0xf];
        } else {
            out += ch;
        }
    }
}

std::string encoded(std::string_view in, EncodeSet set) {
    std::string out;
    append_encoded(out, in, set);
    return out;
}

struct SpecialScheme {
    std::string_view name;
    std::uint16_t default_port;
};
constexpr std::array<SpecialScheme, 5> special_schemes{{
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}}};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_slash(char c) { return c == '/' || c == '\\'; }

// "." and ".." may also arrive percent-encoded; either way they are steps, not names.
bool is_single_dot(std::string_view s) { return s == "." || equal_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || equal_ignoring_ascii_case(s, ".%2e") || equal_ignoring_ascii_case(s, "%2e.") ||
           equal_ignoring_ascii_case(s, "%2e%2e");
}

// Leading and trailing controls and spaces go; tabs and newlines go wherever they are, so a link
// wrapped across lines still reads as one.
std::string clean_input(std::string_view input) {
    // The cast matters where char is signed: non-ASCII bytes would be negative there and get
    // trimmed as controls.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

std::optional<std::string> scheme_of(std::string_view text, std::size_t& end) {
    if (text.empty() || !is_alpha(text[0])) return std::nullopt;
    std::size_t i = 1;
    while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' ||
                               text[i] == '.'))
        ++i;
    if (i == text.size() || text[i] != ':') return std::nullopt;
    std::string scheme(text.substr(0, i));
    std::ranges::transform(scheme, scheme.begin(), ascii_lower);
    end = i + 1;
    return scheme;
}

// Keeps a stack of segments that ".." pops, so "/a/b/../c" becomes "/a/c". Backslashes separate
// like slashes, and empty segments inside the path stay. At least one segment is left at the end,
// so even an empty path comes out as "/".
std::string serialise_path(std::string_view text) {
    if (!text.empty() && is_slash(text.front())) text.remove_prefix(1);
    std::vector<std::string> segments;
    for (std::size_t start = 0;;) {
        std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
        std::string_view segment = text.substr(start, end - start);
        bool last = end == text.size();
        if (is_double_dot(segment)) {
            // A ".." at the root has nothing to pop and is dropped, so the path can't climb above
            // it.
            if (!segments.empty()) segments.pop_back();
            // A dot step at the end names a directory, and the empty segment keeps its closing
            // slash: "/a/b/.." gives "/a/".
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(encoded(segment, EncodeSet::path));
        }
        if (last) break;
        start = end + 1;
    }
    std::string path;
    for (const auto& segment : segments) path += '/' + segment;
    return path;
}

}  // namespace

// Also true for a host and port without a scheme: "example.com:443" reads as scheme "example.com".
// Text with no scheme gives false.
bool has_foreign_scheme(std::string_view input) {
    std::size_t end = 0;
    auto scheme = scheme_of(clean_input(input), end);
    return scheme && std::ranges::find(special_schemes, *scheme, &SpecialScheme::name) == special_schemes.end();
}

std::optional<Url> parse_url(std::string_view input) {
    // rest and the views cut from it point into this string, so it has to outlive them.
    const std::string text = clean_input(input);
    std::string_view rest = text;
    std::size_t scheme_end = 0;
    auto scheme = scheme_of(rest, scheme_end);
    if (!scheme) return std::nullopt;
    auto special = std::ranges::find(special_schemes, *scheme, &SpecialScheme::name);
    if (special == special_schemes.end()) return std::nullopt;
    rest.remove_prefix(scheme_end);

    Url url;
    url.scheme = *scheme;

    // Without a base, any run of slashes (either way round) introduces the authority.
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    std::size_t authority_end = std::min(rest.find_first_of("/\\?#"), rest.size());
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority_end);

    // The last '@' ends the user info, so earlier ones belong to the password or user name.
    std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (authority.empty()) return std::nullopt;
        // The first colon splits, so in "u:p:q@h" the user name is "u" and the password "p:q",
        // stored as "p%3Aq".
        std::size_t colon = userinfo.find(':');
        url.username = encoded(userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos)
            url.password = encoded(userinfo.substr(colon + 1), EncodeSet::userinfo);
    }

    // A colon inside brackets belongs to an IPv6 address, not to the port.
    std::size_t colon = std::string_view::npos;
    // Stops at the first colon outside brackets: in "[::1]:8080" that is index 5, leaving "[::1]"
    // as host text and "8080" as port.
    for (std::size_t i = 0, depth = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
        if (authority[i] == '[') depth = 1;
        else if (authority[i] == ']') depth = 0;
        else if (authority[i] == ':' && depth == 0) colon = i;
    }
    std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty()) return std::nullopt;
    auto host = parse_host(host_text);
    if (!host) return std::nullopt;
    url.host = std::move(*host);

    if (colon != std::string_view::npos) {
        std::string_view port_text = authority.substr(colon + 1);
        if (!std::ranges::all_of(port_text, is_digit)) return std::nullopt;
        if (!port_text.empty()) {
            std::uint32_t port = 0;
            for (char c : port_text) {
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Checked after each digit, so port never exceeds 655359 and can't wrap around,
                // however long the digits run.
                if (port > 65535) return std::nullopt;
            }
            if (port != special->default_port) url.port = static_cast<std::uint16_t>(port);
        }
    }

    std::size_t path_end = std::min(rest.find_first_of("?#"), rest.size());
    url.path = serialise_path(rest.substr(0, path_end));
    rest.remove_prefix(path_end);

    if (rest.starts_with('?')) {
        std::size_t query_end = std::min(rest.find('#'), rest.size());
        // A lone "?" stores an empty query, distinct from none, and href writes the "?" back. For
        // "?a=1#f", query_end is 4 and the query "a=1".
        url.query = encoded(rest.substr(1, query_end - 1), EncodeSet::query);
        rest.remove_prefix(query_end);
    }
    if (rest.starts_with('#')) url.fragment = encoded(rest.substr(1), EncodeSet::fragment);
    return url;
}

std::string Url::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out += ':' + std::to_string(*port);
    return out;
}

// Includes the user name and password, which origin leaves out. An empty password loses its colon,
// so "u:@h" is written as "u@h".
std::string Url::href() const {
    std::string out = scheme + "://";
    if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ':' + password;
        out += '@';
    }
    out += host;
    if (port) out += ':' + std::to_string(*port);
    out += path;
    if (query) out += '?' + *query;
    if (fragment) out += '#' + *fragment;
    return out;
}
