// content_range: reads the Content-Range field of a 206 answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct ContentRange {
    std::uint64_t first = 0, last = 0;
    std::optional<std::uint64_t> complete;  // none for "*"
    bool operator==(const ContentRange&) const = default;
};

// "bytes a-b/c" or "bytes a-b/*" with a <= b < c; none for anything else.
std::optional<ContentRange> content_range(std::string_view text);

// The length a 416 answer names: "bytes */c"; none for anything else.
std::optional<std::uint64_t> unsatisfied_length(std::string_view text);
