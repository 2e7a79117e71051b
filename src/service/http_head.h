// HttpHead and HttpAnswer: what an HTTP answer is made of, and reading its header block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Status line and header fields of the final answer (never of a redirect that was followed).
struct HttpHead {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::optional<std::uint64_t> content_length;               // absent or chunked: empty

    // The first field of that name, compared case-insensitively.
    std::optional<std::string_view> header(std::string_view name) const;
};

// A whole answer read into memory.
struct HttpAnswer {
    HttpHead head;
    // Empty when the body could not be read to its end: the connection broke, a time limit
    // passed after the status line had arrived, or it outgrew the client's limit.
    std::optional<std::string> body;
};

// "HTTP/1.1 200 OK", "HTTP/2 302": the three digits after the first space; 0 for anything else.
std::uint16_t status_of(std::string_view status_line);

// Spaces, tabs and line ends taken off both sides of a header line or field.
std::string_view trim_field(std::string_view text);

// The body length the fields announce; none next to a transfer coding, which overrides it.
std::optional<std::uint64_t> announced_length(const HttpHead& head);
