/*
 * Turns libcurl's debug callbacks into masked lines on standard error. http_debug skips bodies and
 * TLS data, passes the other pieces through masked_debug_text and writes each as one block.
 * Masking takes two passes: mask_secrets first, then a scan that hides queries and, unless they
 * may be shown, paths.
 */
#include "service/http_debug.h"

#include <cstdio>

#include "base/secret_text.h"

namespace {

bool ends_value(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '"'; }

}  // namespace

std::string masked_debug_text(std::string_view text, bool shows_paths) {
    const std::string secretless = mask_secrets(text);
    const std::string_view in = secretless;
    std::string out;
    out.reserve(in.size());
    // Replaces everything up to the next blank, line end or quote, so "/a?x=1 HTTP/1.1" becomes
    // "/a?<masked> HTTP/1.1". A slash or question mark does not end the value, so a masked path
    // takes its query with it.
    const auto mask_value = [&](std::size_t& i, char lead) {
        out.append(1, lead).append(secret_text::masked);
        while (i < in.size() && !ends_value(in[i])) ++i;
    };
    for (std::size_t i = 0; i < in.size();) {
        if (in[i] == '?') {
            mask_value(i, '?');
            continue;
        }
        // Only a slash at the start or after a blank or quote opens a path, so the one in
        // "HTTP/1.1" stays.
        if (!shows_paths && in[i] == '/' && (i == 0 || ends_value(in[i - 1]))) {
            mask_value(i, '/');
            continue;
        }
        if (!shows_paths && in.substr(i).starts_with("://")) {
            out += "://";
            i += 3;
            while (i < in.size() && in[i] != '/' && in[i] != '?' && !ends_value(in[i])) out += in[i++];
            if (i < in.size() && in[i] == '/') mask_value(i, '/');
            continue;
        }
        out += in[i++];
    }
    return out;
}

int http_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* shows_paths) {
    const char* mark = nullptr;
    switch (type) {
    case CURLINFO_TEXT: mark = "* "; break;
    case CURLINFO_HEADER_OUT: mark = "> "; break;
    case CURLINFO_HEADER_IN: mark = "< "; break;
    default: return 0;
    }
    try {
        std::string text = masked_debug_text({data, size}, shows_paths && *static_cast<const bool*>(shows_paths));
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
        // A single write keeps the lines of one piece together when several transfers log at once.
        std::fwrite(block.data(), 1, block.size(), stderr);
    } catch (...) {
        // Running out of memory for a debug line loses the line, never the transfer.
    }
    return 0;
}
