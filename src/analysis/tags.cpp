/*
 * Reads duration and tags through TagLib and refuses files whose audio properties are unusable or
 * whose data ends early. read_tags makes those checks first, then fills the basic fields from the
 * generic tag and the tempo, key and fallback comment from the property map. Text passes through
 * one trimming helper, so a blank field counts as absent.
 */
#include "analysis/tags.h"

#include <charconv>

#include <taglib/fileref.h>
#include <taglib/mpegfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/xingheader.h>

namespace analysis {
namespace {

std::optional<std::string> text(const TagLib::String& value) {
    std::string out = value.to8Bit(true);
    const auto first = out.find_first_not_of(" \t\r\n");
    // Past this point some character is not blank, so the search from the end below is sure to
    // find one.
    if (first == std::string::npos) return std::nullopt;
    out.erase(out.find_last_not_of(" \t\r\n") + 1);
    out.erase(0, first);
    return out;
}

std::optional<std::string> property(const TagLib::PropertyMap& properties, const char* name) {
    auto found = properties.find(name);
    if (found == properties.end() || found->second.isEmpty()) return std::nullopt;
    // A property may hold several values; the first is taken.
    return text(found->second.front());
}

// "128", "128.00" or "127,5"; a tempo no music has is no tag at all.
std::optional<double> tempo(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string number = *value;
    for (char& c : number)
        if (c == ',') c = '.';
    double bpm = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), bpm);
    // The whole text must be the number, so "128 BPM" is refused. Writing the range as a negated
    // "inside" also rejects NaN, which from_chars can parse and which fails both comparisons.
    if (error != std::errc() || end != number.data() + number.size() || !(bpm >= 20 && bpm <= 400)) return std::nullopt;
    return bpm;
}

// An MP3's VBR header counts the bytes of all its frames; a file holding fewer was cut short.
bool cut_short(TagLib::File* file) {
    // Other formats give a null pointer here and so are not judged cut short.
    auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
    if (!mpeg || !mpeg->audioProperties()) return false;
    const auto* xing = mpeg->audioProperties()->xingHeader();
    if (!xing || xing->totalSize() == 0) return false;
    // Two percent of slack: with 5,000,000 bytes declared, a file under 4,900,000 is refused.
    return static_cast<double>(mpeg->length()) < 0.98 * xing->totalSize();
}

}  // namespace

std::expected<TagFacts, Refusal> read_tags(const std::filesystem::path& file) {
    const Refusal unreadable{"No se pudo leer el archivo."};
    TagLib::FileRef ref(file.c_str(), true, TagLib::AudioProperties::Average);
    if (ref.isNull() || !ref.audioProperties()) return std::unexpected(unreadable);
    if (ref.audioProperties()->lengthInMilliseconds() <= 0 || ref.audioProperties()->sampleRate() <= 0)
        return std::unexpected(unreadable);
    if (cut_short(ref.file())) return std::unexpected(Refusal{"El archivo está incompleto."});

    TagFacts facts;
    // Dividing by 1000.0 keeps the fraction: 245300 ms is 245.3 s, where integer division would
    // give 245.
    facts.duration = ref.audioProperties()->lengthInMilliseconds() / 1000.0;
    if (const TagLib::Tag* tag = ref.tag()) {
        facts.tags.title = text(tag->title());
        facts.tags.artist = text(tag->artist());
        facts.tags.album = text(tag->album());
        facts.tags.genre = text(tag->genre());
        facts.tags.comment = text(tag->comment());
        // TagLib reports a missing year as 0.
        if (tag->year() > 0 && tag->year() < 10000) facts.tags.year = static_cast<int>(tag->year());
    }
    const TagLib::PropertyMap properties = ref.file()->properties();
    facts.tags.bpm = tempo(property(properties, "BPM"));
    // The key is kept as written, with no check that it names one.
    facts.tags.key = property(properties, "INITIALKEY");
    // ffmpeg writes a comment as a TXXX frame named "comment", which the tag's own comment misses.
    if (!facts.tags.comment) facts.tags.comment = property(properties, "COMMENT");
    return facts;
}

}  // namespace analysis
