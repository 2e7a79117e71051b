// The file host: GET /files/<id> streams a demo file's real bytes, or else a body of the
// catalog's size, the same bytes every time.
#include "answer.h"
#include "file_pattern.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// An extension without its own line, such as aiff or flac, is sent as plain bytes.
std::string media_type(const std::string& extension) {
    if (extension == "mp3") return "audio/mpeg";
    if (extension == "wav") return "audio/wav";
    if (extension == "m4a") return "audio/mp4";
    if (extension == "mp4") return "video/mp4";
    if (extension == "mov") return "video/quicktime";
    return "application/octet-stream";
}

}  // namespace

Answer file_body(State& state, const Call& call) {
    // Needs a path that begins with "/files/"; a shorter one would make substr() throw.
    const std::string id = call.request.path.substr(std::strlen("/files/"));
    Track track;
    std::shared_ptr<const std::string> media;
    {
        // The lock covers the lookup alone. The track is copied and the media pointer shared, so
        // the body can be produced later even if the catalog entry is replaced.
        std::scoped_lock lock(state.mutex);
        auto found = std::ranges::find(state.catalog, id, &Track::file_id);
        if (found == state.catalog.end()) return error_answer(404, "Archivo no encontrado.");
        track = *found;
        if (auto demo = state.media.find(id); demo != state.media.end()) media = demo->second;
    }
    Answer answer;
    answer.content_type = media_type(track.extension);
    if (media) {
        // The lambda holds its own reference to the bytes. It does no range check, so offset +
        // length must stay within the size given beside it.
        answer.source = BodySource{media->size(), [media](std::uint64_t offset, char* out, std::size_t length) {
                                       std::memcpy(out, media->data() + offset, length);
                                   }};
        return answer;
    }
    // One period is enough for a file of gigabytes: offset 65,530 reads from position 9 of the
    // block.
    auto block = file_pattern::block_for(track.file_id);
    answer.source = BodySource{track.size_bytes, [block](std::uint64_t offset, char* out, std::size_t length) {
                                   file_pattern::fill(*block, offset, out, length);
                               }};
    return answer;
}
