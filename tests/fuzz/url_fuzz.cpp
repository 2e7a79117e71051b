// Fuzzes the URL parser and the https link check: what parses serialises to printable ASCII and
// parses back to itself, and a host that decodes to a character no domain may hold never parses.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/https_url.h"
#include "service/url.h"

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The host text of an input plain enough to find it without a parser of our own: a lower-case
// scheme, "//", and no user info, port, IPv6 literal or character the parser strips or trims.
std::optional<std::string_view> plain_host(std::string_view input) {
    static constexpr std::array<std::string_view, 5> prefixes{"http://", "https://", "ws://", "wss://", "ftp://"};
    auto prefix = std::ranges::find_if(prefixes, [&](std::string_view p) { return input.starts_with(p); });
    if (prefix == prefixes.end()) return std::nullopt;
    if (std::ranges::any_of(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; })) return std::nullopt;
    if (static_cast<unsigned char>(input.back()) <= 0x20) return std::nullopt;
    auto rest = input.substr(prefix->size());
    auto host = rest.substr(0, rest.find_first_of("/?#\\"));
    if (host.empty() || host.find_first_of("@:[") != std::string_view::npos) return std::nullopt;
    return host;
}

// Characters no domain may hold; UTS 46 passes every ASCII character through unchanged but for
// case, so finding one after percent-decoding settles the answer whatever IDNA does.
bool holds_forbidden_domain_code_point(std::string_view host) {
    constexpr std::string_view forbidden = " #%/:<>?@[\\]^|\x7f";
    return std::ranges::any_of(host, [&](char c) {
        return static_cast<unsigned char>(c) < 0x20 || forbidden.find(c) != std::string_view::npos;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(bytes), size);
    auto url = parse_url(input);

    if (auto host = plain_host(input); host && holds_forbidden_domain_code_point(percent_decoded(*host)))
        FUZZ_CHECK(!url, "a host holding a forbidden code point parsed: " + (url ? url->href() : ""));

    auto checked = https_url(input);
    if (checked) {
        FUZZ_CHECK(url && *checked == *url, "https_url accepted what parse_url does not give");
        FUZZ_CHECK(checked->scheme == "https" && !checked->host.empty() && checked->username.empty() &&
                       checked->password.empty(),
                   "https_url accepted " + checked->href());
    } else {
        const auto& failure = checked.error();
        FUZZ_CHECK(failure.status == 0 && (failure.message == "Enlace inválido." || failure.message == "Enlace no seguro."),
                   "https_url failed with " + failure.message);
    }

    if (!url) return 0;
    auto href = url->href();
    FUZZ_CHECK(std::ranges::all_of(href, [](char c) { return c > 0x20 && c < 0x7f; }), "not printable ASCII: " + href);
    auto again = parse_url(href);
    FUZZ_CHECK(again.has_value(), "the serialised URL does not parse: " + href);
    FUZZ_CHECK(*again == *url, "the serialised URL parses to another: " + href + " then " + again->href());
    if (url->username.empty() && url->password.empty())
        FUZZ_CHECK(href.starts_with(url->origin()), "the origin " + url->origin() + " does not begin " + href);
    return 0;
}
