// The host of a special URL: domain names through IDNA, IPv4 in all its spellings, and IPv6.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The serialised host ("example.com", "192.168.0.1", "[::1]"), or empty when the host is invalid.
// `input` is the raw text between the authority's '@' and its port.
std::optional<std::string> parse_host(std::string_view input);
