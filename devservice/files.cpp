// The file host: GET /files/<id> streams a demo file's real bytes, or else a body of the
// catalog's size, the same bytes every time.
#include "answer.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A prime period, so that a piece written at the wrong offset never matches by accident.
constexpr std::size_t period = 65521;

std::shared_ptr<const std::vector<char>> pattern_for(const std::string& file_id) {
    std::uint64_t seed = 1469598103934665603ull;
    for (unsigned char c : file_id) seed = (seed ^ c) * 1099511628211ull;
    auto block = std::make_shared<std::vector<char>>(period);
    for (std::size_t i = 0; i < period; i += 8) {
        // splitmix64
        std::uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(block->data() + i, &z, std::min<std::size_t>(8, period - i));
    }
    return block;
}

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
    const std::string id = call.request.path.substr(std::strlen("/files/"));
    Track track;
    std::shared_ptr<const std::string> media;
    {
        std::scoped_lock lock(state.mutex);
        auto found = std::ranges::find(state.catalog, id, &Track::file_id);
        if (found == state.catalog.end()) return error_answer(404, "Archivo no encontrado.");
        track = *found;
        if (auto demo = state.media.find(id); demo != state.media.end()) media = demo->second;
    }
    Answer answer;
    answer.content_type = media_type(track.extension);
    if (media) {
        answer.source = BodySource{media->size(), [media](std::uint64_t offset, char* out, std::size_t length) {
                                       std::memcpy(out, media->data() + offset, length);
                                   }};
        return answer;
    }
    auto block = pattern_for(track.file_id);
    answer.source = BodySource{track.size_bytes, [block](std::uint64_t offset, char* out, std::size_t length) {
                                   while (length > 0) {
                                       const std::size_t at = offset % period;
                                       const std::size_t piece = std::min(length, period - at);
                                       std::memcpy(out, block->data() + at, piece);
                                       out += piece;
                                       offset += piece;
                                       length -= piece;
                                   }
                               }};
    return answer;
}
