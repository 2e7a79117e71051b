/*
 * Turns requests and answers into single JSON lines and parses them back, checking the shape of
 * what arrives. Each direction is a pair: request_line with parse_request, answer_line with
 * parse_answer, and a field added to one side must be added to the other. Parsing runs without
 * exceptions for malformed JSON, which comes back as a value that is not an object and is refused
 * at once. Answers go through Reader, which gathers failures in one flag that is tested after a
 * group of fields has been read.
 */
#include "analysis/protocol.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "base/ascii.h"

namespace analysis {
namespace {

using nlohmann::json;

// Both arms are wrapped in json because the conditional operator needs one common type.
template <typename T>
json or_null(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// Strings and numbers are checked before they are taken: the helper reads hostile files, so
// its answers are only believed when they have the expected shape.
struct Reader {
    const json& object;
    // Sticky: once a field fails, the later typed reads return nullopt too, so callers may read a
    // whole group and test this once at the end.
    bool good = true;

    // A missing name is an error, while a name present with null is not. The writers here put null
    // for an absent optional, so a missing one means a different shape.
    const json* member(const char* name) {
        auto found = object.find(name);
        if (found == object.end()) good = false;
        return found == object.end() ? nullptr : &*found;
    }
    std::optional<std::string> text(const char* name) {
        const json* value = member(name);
        if (!value || value->is_null()) return std::nullopt;
        if (!value->is_string()) good = false;
        return good ? std::optional(value->get<std::string>()) : std::nullopt;
    }
    std::optional<double> number(const char* name) {
        const json* value = member(name);
        if (!value || value->is_null()) return std::nullopt;
        if (!value->is_number() || !std::isfinite(value->get<double>())) good = false;
        return good ? std::optional(value->get<double>()) : std::nullopt;
    }
    std::optional<int> integer(const char* name) {
        const json* value = member(name);
        if (!value || value->is_null()) return std::nullopt;
        // A number written with a fraction, such as 2001.0, is held as floating point and refused
        // here.
        if (!value->is_number_integer()) good = false;
        return good ? std::optional(value->get<int>()) : std::nullopt;
    }
    // Null, which number() accepts, is an error here. The 0 returned then is a mere filler, so
    // good must be tested before the value is used.
    double required_number(const char* name) {
        auto value = number(name);
        if (!value) good = false;
        return value.value_or(0);
    }
};

json tags_json(const Tags& tags) {
    return {{"title", or_null(tags.title)},   {"artist", or_null(tags.artist)}, {"album", or_null(tags.album)},
            {"genre", or_null(tags.genre)},   {"year", or_null(tags.year)},     {"comment", or_null(tags.comment)},
            {"bpm", or_null(tags.bpm)},       {"key", or_null(tags.key)}};
}

json analysis_json(const std::optional<Analysis>& analysis) {
    if (!analysis) return nullptr;
    return {{"version", analysis->version},      {"settings", analysis->settings},
            {"bpm", or_null(analysis->bpm)},     {"camelot", or_null(analysis->camelot)},
            {"key_name", or_null(analysis->key_name)}, {"loudness", analysis->loudness},
            {"gain", analysis->gain}};
}

bool read_tags(const json& value, Tags& tags) {
    if (!value.is_object()) return false;
    Reader in{value};
    // Values are matched to the members of Tags by position, so their order here matters. The
    // target is overwritten even when a read fails, and its content counts for nothing if the
    // result is false.
    tags = {in.text("title"), in.text("artist"), in.text("album"), in.text("genre"),
            in.integer("year"), in.text("comment"), in.number("bpm"), in.text("key")};
    return in.good;
}

bool read_analysis(const json& value, std::optional<Analysis>& analysis) {
    // Null is a valid answer meaning no analysis, and the target is left as the caller passed it.
    if (value.is_null()) return true;
    if (!value.is_object()) return false;
    Reader in{value};
    Analysis out;
    out.version = in.integer("version").value_or(0);
    out.settings = in.text("settings").value_or("");
    out.bpm = in.number("bpm");
    out.camelot = in.text("camelot");
    out.key_name = in.text("key_name");
    out.loudness = in.required_number("loudness");
    out.gain = in.required_number("gain");
    if (!in.good) return false;
    // Filled aside and moved in last, so a failed read leaves the caller's value untouched.
    analysis = std::move(out);
    return true;
}

}  // namespace

// A Linux file name is any bytes: one that is not UTF-8 (an old Latin-1 rip) goes as hex, as
// JSON text would have to change it.
std::string request_line(const Request& request) {
    const std::string& path = request.path.native();
    json out{{"path", path}, {"analyse", request.analyse == Analyse::Yes}};
    try {
        // The json object accepts any bytes; it is dump, in its default strict mode, that throws
        // when a string is not UTF-8.
        return out.dump();
    } catch (const json::type_error&) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        // The unsigned char matters: a byte above 127 held in a signed char would shift to a
        // negative index. Byte 0xE9 becomes "e9".
        for (unsigned char c : path) hex += {digits[c >> 4], digits[c & 15]};
        // The unencodable path has to go, or the second dump would throw as the first did.
        out.erase("path");
        out["path_hex"] = hex;
        return out.dump();
    }
}

std::expected<Request, std::string> parse_request(std::string_view line) {
    auto value = json::parse(line, nullptr, false);
    if (!value.is_object()) return std::unexpected("not a JSON object");
    auto path = value.find("path");
    auto hex = value.find("path_hex");
    auto analyse = value.find("analyse");
    const bool named = (path != value.end() && path->is_string()) != (hex != value.end() && hex->is_string());
    if (!named || analyse == value.end() || !analyse->is_boolean())
        return std::unexpected("needs \"path\" or \"path_hex\" (string) and \"analyse\" (boolean)");
    std::string bytes;
    if (path != value.end()) {
        bytes = path->get<std::string>();
    } else {
        const auto& digits = hex->get_ref<const std::string&>();
        // The loop reads digits in pairs, so an odd count would take it past the last one.
        if (digits.size() % 2) return std::unexpected("odd hex");
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            if (!is_hex_digit(digits[i]) || !is_hex_digit(digits[i + 1])) return std::unexpected("not hex");
            // "e9" gives 14 * 16 + 9 = 233, the byte request_line started from.
            bytes += static_cast<char>(hex_digit_value(digits[i]) * 16 + hex_digit_value(digits[i + 1]));
        }
    }
    std::filesystem::path file = std::move(bytes);
    // A NUL can arrive as "00" in hex or as an escape in JSON text. System calls stop at it, so
    // the file opened would not be the one named. An empty path is not absolute and is refused
    // here too.
    if (!file.is_absolute() || file.string().find('\0') != std::string::npos)
        return std::unexpected("the path must be absolute");
    return Request{std::move(file), analyse->get<bool>() ? Analyse::Yes : Analyse::No};
}

std::string answer_line(const std::expected<FileFacts, Refusal>& answer) {
    json out = answer ? json{{"ok", true},
                             {"duration", answer->duration},
                             {"tags", tags_json(answer->tags)},
                             {"analysis", analysis_json(answer->analysis)}}
                      : json{{"ok", false}, {"reason", answer.error().reason}};
    // The indent of -1 keeps the output on one line, and line breaks inside strings are escaped,
    // so a newline can end the message.
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Two layers: the outer error means the line broke the protocol, while the inner one is a
// well-formed refusal about the file.
std::expected<std::expected<FileFacts, Refusal>, std::string> parse_answer(std::string_view line) {
    auto value = json::parse(line, nullptr, false);
    if (!value.is_object()) return std::unexpected("not a JSON object");
    auto ok = value.find("ok");
    if (ok == value.end() || !ok->is_boolean()) return std::unexpected("no \"ok\"");
    if (!ok->get<bool>()) {
        auto reason = value.find("reason");
        if (reason == value.end() || !reason->is_string() || reason->get<std::string>().empty())
            return std::unexpected("a refusal without a reason");
        // Naming the inner type makes the refusal the outer expected's value instead of its error.
        return std::expected<FileFacts, Refusal>(std::unexpected(Refusal{reason->get<std::string>()}));
    }
    Reader in{value};
    FileFacts facts;
    facts.duration = in.required_number("duration");
    const json* tags = in.member("tags");
    const json* analysis = in.member("analysis");
    // good must be tested first: a missing "tags" or "analysis" left a null pointer, which the
    // calls after it would dereference. Those two use Readers of their own, hence their separate
    // results.
    if (!in.good || facts.duration < 0 || !read_tags(*tags, facts.tags) || !read_analysis(*analysis, facts.analysis))
        return std::unexpected("an answer of the wrong shape");
    return facts;
}

}  // namespace analysis
