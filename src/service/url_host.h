// The host of a special URL: domain names through IDNA, IPv4 in all its spellings, and IPv6.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A percent-decoded domain name in its lower-case ASCII form, or empty when IDNA refuses it or
// it holds a character no host may hold.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// The serialised host ("example.com", "192.168.0.1", "[::1]"), or empty when the host is invalid.
// `input` is the raw text between the authority's '@' and its port.
std::optional<std::string> parse_host(std::string_view input);
