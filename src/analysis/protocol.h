// The helper's line protocol: one JSON request per line in, one JSON answer per line out.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "analysis/facts.h"

namespace analysis {

enum class Analyse { No, Yes };

// On the line: {"path": "/absolute/file", "analyse": true|false}, or "path_hex" with the
// path's bytes in hex instead of "path" when they are not UTF-8.
struct Request {
    std::filesystem::path path;
    Analyse analyse = Analyse::No;
};

// The helper's own account of a file it could not read: the member's reason, in Spanish.
struct Refusal {
    std::string reason;
};

// What the helper writes once it is ready for requests, before any answer: a helper that dies
// before it is ready says nothing of the file it would have been asked about.
constexpr std::string_view ready_line = R"({"ready":true})";

// The request as one line, without the newline.
std::string request_line(const Request& request);
// The request, or why the line is none: it must be an object naming an absolute path and a boolean.
std::expected<Request, std::string> parse_request(std::string_view line);

// {"ok": true, "duration": …, "tags": {…}, "analysis": null|{…}} or {"ok": false, "reason": "…"},
// without the newline; text that is not UTF-8 is replaced, never refused.
std::string answer_line(const std::expected<FileFacts, Refusal>& answer);
// The answer as sent, or what made the line no answer at all (then the helper is not to be
// trusted any more).
std::expected<std::expected<FileFacts, Refusal>, std::string> parse_answer(std::string_view line);

}  // namespace analysis
