// Semantic versions (semver.org 2.0.0): parsing, precedence and the canonical text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Semver {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // dot-separated pre-release identifiers
    std::vector<std::string> build;  // build metadata; no part of the order

    std::string text() const;
    // Full equality, build metadata included.
    bool operator==(const Semver&) const = default;
};

// Precedence: pre-release below release, identifiers compared field by field, numeric ones
// numerically and below alphanumeric ones; build metadata ignored.
std::strong_ordering precedence(const Semver& a, const Semver& b);

// Strict form only: no leading zeros in numbers, no empty identifiers, no surrounding spaces.
std::optional<Semver> parse_semver(std::string_view text);

// One leading "v" is dropped first, as release feeds and tags often carry it.
std::optional<Semver> parse_tagged_semver(std::string_view text);
