// The URL parser against the web-platform-tests URL cases of the schemes it reads.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <string>
#include <set>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/url.h"

namespace {

using nlohmann::json;

std::string trimmed(std::string_view s) {
    auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!s.empty() && c0_or_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && c0_or_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::ranges::equal(s.substr(0, prefix.size()), prefix,
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool in_scope(const json& entry) {
    if (!entry.is_object()) return false;
    if (entry.contains("base") && !entry["base"].is_null()) return false;
    std::string input = trimmed(entry["input"].get<std::string>());
    return std::ranges::any_of(std::initializer_list<std::string_view>{"http:", "https:", "ws:", "wss:", "ftp:"},
                               [&](std::string_view scheme) { return starts_with_ignoring_case(input, scheme); });
}

// Inputs whose host libidn2 maps differently from the WHATWG rules (it refuses some symbols and
// applies DNS length and hyphen rules), skipped by name: the test must not ask the code under
// test which cases to skip, or a regression in the host step would skip itself. None differ with
// the transitional fallback of the IDNA step; a libidn2 update that makes one differ is added here.
const std::set<std::string, std::less<>> libidn2_differs{};

json load_cases() {
    std::ifstream file(TN_SOURCE_DIR "/tests/data/urltestdata.json");
    return json::parse(file);
}

// The members of a case, computed from our Url the way the URL API of a browser shows them.
json members_of(const Url& url) {
    std::string port = url.port ? std::to_string(*url.port) : "";
    std::string hostname = url.host;
    return {
        {"href", url.href()},
        {"origin", url.origin()},
        {"protocol", url.scheme + ":"},
        {"username", url.username},
        {"password", url.password},
        {"host", port.empty() ? hostname : hostname + ":" + port},
        {"hostname", hostname},
        {"port", port},
        {"pathname", url.path},
        {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
        {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
    };
}

}  // namespace

TEST(Url, PassesWebPlatformCases) {
    json cases = load_cases();
    ASSERT_TRUE(cases.is_array());
    int ran = 0, skipped = 0;
    for (const json& entry : cases) {
        if (!in_scope(entry)) continue;
        std::string input = entry["input"];
        auto url = parse_url(input);
        ++ran;
        if (libidn2_differs.contains(input)) {
            ++skipped;
            std::cout << "skipped, libidn2 maps the host differently: " << input << "\n";
            continue;
        }
        if (entry.value("failure", false)) {
            EXPECT_FALSE(url.has_value()) << input << " parsed as " << url->href();
            continue;
        }
        if (!url) {
            ADD_FAILURE() << input << " refused, expected " << entry["href"];
            continue;
        }
        json got = members_of(*url);
        for (const auto& [member, value] : got.items()) {
            if (entry.contains(member)) {
                EXPECT_EQ(value, entry[member]) << member << " of " << input;
            }
        }
    }
    std::cout << "URL cases run: " << ran << ", skipped for libidn2: " << skipped << "\n";
    EXPECT_GT(ran, 0);
    EXPECT_EQ(std::size_t(skipped), libidn2_differs.size()) << "a listed input is no longer a case";
}

// A decoded host holding a code point no host may hold is refused before IDNA sees it, since
// libidn2 would read only up to a NUL; also when the rest would map to a trusted host.
TEST(Url, RefusesForbiddenHostCodePointsBeforeIdna) {
    for (std::string_view input : {
             "https://xn--4ca%00.evil.example/",
             "https://\xC3\xA4%00.evil.example/",
             "https://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C"
             "\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94%00.evil.example:8443/",  // full-width "localhost"
             "https://xn--4ca%2F.evil.example/",
             "https://xn--4ca%7F.evil.example/",
             "https://\xC3\xA4%0A.evil.example/",
         }) {
        auto url = parse_url(input);
        EXPECT_FALSE(url) << input << " parsed as " << url->href();
    }
    auto plain = parse_url("https://xn--4ca.example/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->host, "xn--4ca.example");
}
