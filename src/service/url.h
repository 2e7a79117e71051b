// Url: absolute URLs of the special schemes (http, https, ws, wss, ftp), parsed the WHATWG way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username, password;  // percent-encoded
    std::string host;  // serialised: "example.com", "xn--fa-hia.de", "1.2.3.4", "[::1]"
    std::optional<std::uint16_t> port;  // empty when absent or the scheme's default
    std::string path;  // serialised, starts with '/'
    std::optional<std::string> query, fragment;  // without '?' / '#'; empty is not absent

    std::string href() const;
    // scheme "://" host, and ":" port when the port is not the default.
    std::string origin() const;

    bool operator==(const Url&) const = default;
};

// Empty for anything that is not a valid absolute URL of one of the special schemes above;
// "file:" and other schemes are refused too.
std::optional<Url> parse_url(std::string_view input);

// Whether the input starts with a scheme that parse_url does not read ("file:", "mailto:",
// "javascript:"…): such a text is a link, just not one of ours.
bool has_foreign_scheme(std::string_view input);
