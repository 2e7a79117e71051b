// Answering a /local/<id> request of the page scheme from the indexed file, whole or in part.
#include "shell/linux/local_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <array>
#include <memory>
#include <string>

#include "config/config.h"
#include "platform/linux/gref.h"

namespace {

// The lookup goes by extension alone, never by content. The extension is lowered first, so ".MP3"
// finds "audio/mpeg"; an unknown or absent one gets the generic binary type.
std::string content_type_of(const std::filesystem::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> types{{
        {".mp3", "audio/mpeg"}, {".m4a", "audio/mp4"}, {".aac", "audio/aac"}, {".wav", "audio/wav"},
        {".flac", "audio/flac"}, {".ogg", "audio/ogg"}, {".opus", "audio/ogg"}, {".aif", "audio/aiff"},
        {".aiff", "audio/aiff"}, {".alac", "audio/mp4"},
    }};
    std::string extension = file.extension().string();
    // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto [known, type] : types)
        if (extension == known) return std::string(type);
    return "application/octet-stream";
}

constexpr std::uint64_t bounded_part_cap = 4 * 1024 * 1024;

// Finishes the request with one not-found error for an unknown id and an unreadable file alike, so
// the page cannot tell them apart. The caller must return at once, as a request is finished a
// single time.
void refuse(WebKitURISchemeRequest* request) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found"));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

// Looks up the file, opens it, settles the byte range, then picks a body: an empty one for 416, a
// memory copy for a range that ends early, or the file stream itself when the answer runs to the
// end.
void serve_local_file(WebKitURISchemeRequest* request, std::int64_t id, const LocalFileLookup& lookup) {
    auto file = lookup ? lookup(id) : std::nullopt;
    if (!file) return refuse(request);
    GRef<GFile> location(g_file_new_for_path(file->c_str()));
    GRef<GFileInputStream> stream(g_file_read(location.get(), nullptr, nullptr));
    // The size is asked of the open stream, not the path, so it describes the file being read even
    // if the path is replaced meanwhile.
    GRef<GFileInfo> info(stream ? g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr)
                                : nullptr);
    if (!stream || !info) return refuse(request);
    auto size = static_cast<std::uint64_t>(g_file_info_get_size(info.get()));

    const char* asked = nullptr;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        asked = soup_message_headers_get_one(headers, "Range");
    // Both ends are inclusive, and an empty file gets 0-0 because size - 1 would wrap around.
    // read_range writes the range for a Part answer alone, so a Whole answer keeps this full span.
    ByteRange range{0, size == 0 ? 0 : size - 1};
    RangeAnswer answer = asked ? read_range(asked, size, range) : RangeAnswer::Whole;

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type_of(*file).c_str());
    soup_message_headers_append(headers, "Accept-Ranges", "bytes");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (answer == RangeAnswer::Unsatisfiable) {
        soup_message_headers_append(headers, "Content-Range", ("bytes */" + std::to_string(size)).c_str());
        GRef<GInputStream> empty(g_memory_input_stream_new());
        GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
        webkit_uri_scheme_response_set_status(response.get(), 416, "Range Not Satisfiable");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
        return;
    }
    // For example, bytes 0-9999999 of a 20000000-byte file become 0-4194303. Content-Range and
    // Content-Length are written after this cut, so they report the shortened part.
    if (answer == RangeAnswer::Part && range.last + 1 < size) {
        // A range that stops short of the end is read into memory, at most a few MiB of it:
        // the stream handed to WebKit must end where the range does.
        range.last = std::min(range.last, range.first + bounded_part_cap - 1);
    }
    // Bytes 100-199 make 100, as the last byte counts. The 0-0 range of an empty file would give
    // 1, so that case is set to 0.
    std::uint64_t length = size == 0 ? 0 : range.last - range.first + 1;
    GRef<GInputStream> body;
    if (answer == RangeAnswer::Part) {
        if (!g_seekable_seek(G_SEEKABLE(stream.get()), static_cast<goffset>(range.first), G_SEEK_SET, nullptr, nullptr))
            return refuse(request);
        soup_message_headers_append(headers, "Content-Range",
                                    ("bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                     std::to_string(size)).c_str());
    }
    // The cap can only lower the last byte, so a range that stopped short before it still does
    // here. A range reaching the end is not copied: the file stream, already moved to its first
    // byte, ends where the range does.
    if (answer == RangeAnswer::Part && range.last + 1 < size) {
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)> part(
            g_input_stream_read_bytes(G_INPUT_STREAM(stream.get()), length, nullptr, nullptr), &g_bytes_unref);
        // Fewer bytes arrive if the file shrank after its size was read; the request is then
        // refused, because the headers promise the full length.
        if (!part || g_bytes_get_size(part.get()) != length) return refuse(request);
        body = GRef<GInputStream>(g_memory_input_stream_new_from_bytes(part.get()));
    } else {
        // The body takes over one reference while `stream` still releases its own, so a second is
        // added.
        body = GRef<GInputStream>(G_INPUT_STREAM(g_object_ref(stream.get())));
    }
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(length)));
    if (answer == RangeAnswer::Part) webkit_uri_scheme_response_set_status(response.get(), 206, "Partial Content");
    else webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    soup_message_headers_append(headers, "Content-Length", std::to_string(length).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}
