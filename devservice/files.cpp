// The file host: GET /files/<id> streams a demo file's real bytes, or else a body of the
// catalog's size made from the id. It answers byte ranges itself, with If-Range against its
// ETag and Last-Modified, and obeys the file's switches (state.h, HostedFile).
#include "answer.h"
#include "file_pattern.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

// The comparison is exact, so "MP3" or ".mp3" falls through to the generic type.
std::string media_type(const std::string& extension) {
    if (extension == "mp3") return "audio/mpeg";
    if (extension == "wav") return "audio/wav";
    if (extension == "m4a") return "audio/mp4";
    if (extension == "mp4") return "video/mp4";
    if (extension == "mov") return "video/quicktime";
    return "application/octet-stream";
}

// A fixed date plus one hour per version, so every change has its own Last-Modified.
std::string http_date(std::uint64_t version) {
    // Version 2 is dated 7200 seconds after version 0. HTTP dates count whole seconds, so the step
    // must be at least one second for two versions to differ.
    const std::time_t when = 1'700'000'000 + static_cast<std::time_t>(version) * 3600;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12x" stops before the end, "-5" and "" have no number, and a
    // value beyond 64 bits sets the error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

struct Span {
    std::uint64_t first = 0, last = 0;   // inclusive
    bool beyond = false;                 // starts at or after the end: 416
};

// One "bytes=a-b", "bytes=a-" or "bytes=-n"; none for anything else, which is then ignored.
std::optional<Span> one_range(std::string_view header, std::uint64_t size) {
    if (!header.starts_with("bytes=")) return std::nullopt;
    header.remove_prefix(6);
    const auto dash = header.find('-');
    // A comma means several ranges, which would need a multipart answer; the caller then sends the
    // whole file.
    if (dash == std::string_view::npos || header.find(',') != std::string_view::npos) return std::nullopt;
    const auto from = header.substr(0, dash), to = header.substr(dash + 1);
    if (from.empty()) {
        // Suffix form, the last n bytes. With size 1000, "-300" gives 700 to 999 and "-5000" is
        // cut to 0 to 999.
        auto n = number(to);
        if (!n || *n == 0) return std::nullopt;
        if (size == 0) return Span{0, 0, true};
        return Span{size - std::min(*n, size), size - 1};
    }
    auto first = number(from);
    if (!first) return std::nullopt;
    // This also catches every start in an empty file, so the size - 1 below cannot wrap around.
    if (*first >= size) return Span{*first, 0, true};
    std::uint64_t last = size - 1;
    if (!to.empty()) {
        auto n = number(to);
        if (!n || *n < *first) return std::nullopt;
        // An end past the file is cut, not refused: "900-5000" of 1000 bytes gives 900 to 999.
        last = std::min(*n, last);
    }
    return Span{*first, last};
}

using Fill = std::function<void(std::uint64_t, char*, std::size_t)>;

}  // namespace

// Copies what it needs under the lock, then builds the answer without it. The body is produced
// later through the callbacks in the source, so these hold their own data or take the lock again.
Answer file_body(State& state, const Call& call) {
    const std::string id = call.request.path.substr(std::strlen("/files/"));
    Track track;
    std::shared_ptr<const std::string> media;
    HostedFile host;
    {
        std::scoped_lock lock(state.mutex);
        auto found = std::ranges::find(state.catalog, id, &Track::file_id);
        if (found == state.catalog.end()) return error_answer(404, "Archivo no encontrado.");
        track = *found;
        if (auto demo = state.media.find(id); demo != state.media.end()) media = demo->second;
        auto& hosted = state.hosted[id];
        // Counted up before the copy, so the ETag, the date and the bytes of this answer all
        // belong to the same version, and an If-Range from the previous answer no longer matches.
        if (hosted.change_each_request) ++hosted.version;
        host = hosted;
    }
    Answer answer;
    answer.content_type = media_type(track.extension);
    const std::string etag = "\"" + id + "-" + std::to_string(host.version) + "\"";
    const std::string modified = http_date(host.version);
    answer.headers = {{"ETag", etag}, {"Last-Modified", modified}, {"Accept-Ranges", "bytes"}};

    std::uint64_t size = track.size_bytes;
    Fill fill;
    if (media && host.version == 0) {
        size = media->size();
        // Capturing the shared pointer keeps the bytes alive after this function returns. The copy
        // checks no bounds; it relies on the length given in the source.
        fill = [media](std::uint64_t offset, char* out, std::size_t length) {
            std::memcpy(out, media->data() + offset, length);
        };
    } else {
        if (media) size = media->size();
        // A changed file keeps its length and gets other bytes.
        auto block = file_pattern::block_for(host.version == 0 ? id : id + "@" + std::to_string(host.version));
        fill = [block](std::uint64_t offset, char* out, std::size_t length) { file_pattern::fill(*block, offset, out, length); };
    }

    // The library would cut ranges again on its own; this host answers them itself.
    const_cast<httplib::Request&>(call.request).ranges.clear();
    std::uint64_t start = 0, length = size;
    const std::string range = call.request.get_header_value("Range");
    const std::string if_range = call.request.get_header_value("If-Range");
    // Both validators are compared as plain text. On a mismatch the range is dropped and the whole
    // file goes out with 200, so a client cannot join pieces of two versions.
    const bool validator_holds = if_range.empty() || if_range == etag || if_range == modified;
    if (!range.empty() && !host.ignore_range && validator_holds) {
        if (auto span = one_range(range, size)) {
            if (span->beyond) {
                answer.status = 416;
                answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
                answer.content_type = "text/plain";
                return answer;
            }
            // With a shift of 10, "100-199" is answered as 90 to 199, 110 bytes, and Content-Range
            // states that real start. A shift larger than the start stops at 0.
            start = span->first - std::min(host.range_shift, span->first);
            length = span->last + 1 - start;
            answer.status = 206;
            answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                             std::to_string(span->last) + "/" + std::to_string(size));
        }
    }
    // The callback's offsets count from the start of this body, so the range's start is added to
    // reach the file's position.
    answer.source = BodySource{length,
                               [fill, start](std::uint64_t offset, char* out, std::size_t n) { fill(start + offset, out, n); },
                               [&state, id](std::size_t n) {
                                   // Runs for each piece sent, after the handler has released its
                                   // lock, and counts in the shared entry because the local host
                                   // is only a copy.
                                   std::scoped_lock lock(state.mutex);
                                   state.hosted[id].served += n;
                               }};
    return answer;
}
