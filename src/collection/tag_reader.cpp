/*
 * Turns one file into its length and tags, or into a 422 failure when TagLib cannot open it, finds
 * no playing time, or the file is far too small for what its header tells.
 */
#include "collection/tag_reader.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

namespace {

// Takes the first value as UTF-8, since a property can hold several; a missing property, an empty
// list and an empty string all give none.
std::optional<std::string> property(const TagLib::PropertyMap& properties, const char* name) {
    auto found = properties.find(name);
    if (found == properties.end() || found->second.isEmpty()) return std::nullopt;
    auto text = found->second.front().to8Bit(true);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

Result<FileFacts> TagReader::read(const std::filesystem::path& file, Analyse) {
    TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Fast);
    if (ref.isNull() || ref.audioProperties() == nullptr) return std::unexpected(fail(422, "Formato no reconocido."));
    auto length_ms = ref.audioProperties()->lengthInMilliseconds();
    if (length_ms <= 0) return std::unexpected(fail(422, "Archivo sin audio."));
    // A cut file keeps the header that tells the whole length; its size gives it away.
    auto bitrate = ref.audioProperties()->bitrate();
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    // The bitrate is in kb/s, so times 125 it is bytes per second: 320 kb/s over 200,000 ms makes
    // 8,000,000 bytes, and a file under 4,000,000 is refused. An unknown bitrate or size skips the
    // check.
    if (bitrate > 0 && !error && static_cast<double>(size) * 2 < bitrate * 125.0 * length_ms / 1000.0)
        return std::unexpected(fail(422, "Archivo incompleto."));
    FileFacts facts;
    facts.duration = length_ms / 1000.0;
    auto properties = ref.file()->properties();
    facts.tags = {property(properties, "TITLE"),  property(properties, "ARTIST"),  property(properties, "ALBUM"),
                  property(properties, "GENRE"),  property(properties, "DATE"),    property(properties, "COMMENT"),
                  property(properties, "BPM"),    property(properties, "INITIALKEY")};
    return facts;
}
