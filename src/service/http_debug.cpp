#include "service/http_debug.h"

#include <cstdio>

#include "base/secret_text.h"

namespace {

bool ends_value(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\'' || c == '"'; }

}  // namespace

std::string masked_debug_text(std::string_view text) {
    std::string secretless = mask_secrets(text);
    std::string out;
    out.reserve(secretless.size());
    for (std::size_t i = 0; i < secretless.size();) {
        if (secretless[i] != '?') {
            out += secretless[i++];
            continue;
        }
        out.append("?").append(secret_text::masked);
        while (i < secretless.size() && !ends_value(secretless[i])) ++i;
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
