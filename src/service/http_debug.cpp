#include "service/http_debug.h"

#include <cstdio>

#include "base/ascii.h"

namespace {

constexpr std::string_view masked = "<masked>";

bool ends_value(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '"'; }

// Header fields whose whole value is a secret.
bool is_secret_field(std::string_view line) {
    for (std::string_view name : {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"})
        if (line.size() >= name.size() && equal_ignoring_ascii_case(line.substr(0, name.size()), name)) return true;
    return false;
}

}  // namespace

std::string masked_debug_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        line_end = line_end == std::string_view::npos ? text.size() : line_end + 1;
        std::string_view line = text.substr(line_start, line_end - line_start);
        line_start = line_end;
        if (is_secret_field(line)) {
            out.append(line.substr(0, line.find(':') + 1)).append(" ").append(masked);
            if (line.ends_with("\r\n")) out += "\r\n";
            else if (line.ends_with('\n')) out += '\n';
            continue;
        }
        for (std::size_t i = 0; i < line.size();) {
            if (line[i] != '?') {
                out += line[i++];
                continue;
            }
            out.append("?").append(masked);
            while (i < line.size() && !ends_value(line[i])) ++i;
        }
    }
    return out;
}

int http_debug(CURL*, curl_infotype type, char* data, std::size_t size, void*) {
    const char* mark = nullptr;
    switch (type) {
    case CURLINFO_TEXT: mark = "* "; break;
    case CURLINFO_HEADER_OUT: mark = "> "; break;
    case CURLINFO_HEADER_IN: mark = "< "; break;
    default: return 0;
    }
    try {
        std::string text = masked_debug_text({data, size});
        std::string block;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            std::string_view line(text.data() + start, end - start);
            start = end;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
            if (line.empty()) continue;
            block.append(mark).append(line).append("\n");
        }
        std::fwrite(block.data(), 1, block.size(), stderr);
    } catch (...) {
        // Running out of memory for a debug line loses the line, never the transfer.
    }
    return 0;
}
