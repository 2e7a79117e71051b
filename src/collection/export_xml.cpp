// The DJ_PLAYLISTS form, written with libxml2's writer so every attribute is escaped by it.
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>

#include <libxml/xmlwriter.h>

#include "collection/export.h"
#include "collection/keys.h"
#include "downloads/utf8.h"

namespace {

using Buffer = std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)>;
using Writer = std::unique_ptr<xmlTextWriter, decltype(&xmlFreeTextWriter)>;

// libxml2 takes its strings as unsigned char; the bytes themselves stay as they are.
const xmlChar* x(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// The writer escapes markup but passes control characters and bytes that are not UTF-8 through
// (a name taken from a file's), and one of those makes the whole document unreadable; XML 1.0
// holds no control character but tab and line breaks.
std::string xml_text(std::string_view raw) {
    // Repaired to UTF-8 first, so the byte tests below can rely on whole sequences. `value` is a
    // view of this copy, which must outlive it.
    const std::string valid = to_valid_utf8(raw);
    const std::string_view value = valid;
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        // Bytes of a multi-byte character are 0x80 or above, so this drops only whole control
        // characters: "A", 0x01, "B" becomes "AB". NUL goes too, which would otherwise end the
        // value early as a C string in attribute().
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        // U+FFFE and U+FFFF are not characters either.
        if (c == 0xEF && value.substr(i + 1, 1) == "\xBF" && i + 2 < value.size() &&
            (value[i + 2] == '\xBE' || value[i + 2] == '\xBF')) {
            // With the loop's own step this passes all three bytes of the character.
            i += 2;
            continue;
        }
        text += value[i];
    }
    return text;
}

// Works only while the element's start tag is still open, so an element's attributes must be
// written before its first child.
void attribute(xmlTextWriter* writer, const char* name, const std::string& value) {
    xmlTextWriterWriteAttribute(writer, x(name), x(xml_text(value).c_str()));
}

// "set/a.mp3" gives "MP3 File"; a name without an extension gives " File".
std::string kind_of(const std::string& path) {
    auto extension = std::filesystem::path(path).extension().string();
    std::string upper;
    for (char c : extension.size() > 1 ? extension.substr(1) : extension)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper + " File";
}

std::string decimal(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f", value);
    return text.data();
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://localhost";
    for (unsigned char c : absolute.string()) {
        bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        // isalnum follows the locale and may accept bytes above 0x7F; those must still be encoded.
        if (plain && c < 0x80) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

std::string dj_xml_text(const std::filesystem::path& folder, const std::vector<Track>& tracks,
                        std::string_view playlist_name, std::string_view product_version) {
    // Declared before the writer so that it is destroyed after it: the writer still flushes into
    // this buffer when freed.
    Buffer buffer(xmlBufferCreate(), &xmlBufferFree);
    Writer writer(xmlNewTextWriterMemory(buffer.get(), 0), &xmlFreeTextWriter);
    xmlTextWriter* w = writer.get();
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr);
    xmlTextWriterStartElement(w, x("DJ_PLAYLISTS"));
    attribute(w, "Version", "1.0.0");
    xmlTextWriterStartElement(w, x("PRODUCT"));
    attribute(w, "Name", "Tracknest Desktop");
    attribute(w, "Version", std::string(product_version));
    attribute(w, "Company", "Tracknest");
    xmlTextWriterEndElement(w);

    // A list may name a file twice; the collection holds it once, since readers key on TrackID.
    std::set<std::int64_t> listed;
    // The count goes into the start tag, before the tracks are written, so the ids are gathered in
    // a pass of their own.
    for (const auto& track : tracks) listed.insert(track.id);
    xmlTextWriterStartElement(w, x("COLLECTION"));
    attribute(w, "Entries", std::to_string(listed.size()));
    for (const auto& track : tracks) {
        // Erasing an id marks it as written. With ids 7, 3, 7 the collection holds 7 and 3 under
        // Entries 2, while the playlist below lists 7, 3, 7 under Entries 3.
        if (listed.erase(track.id) == 0) continue;
        xmlTextWriterStartElement(w, x("TRACK"));
        attribute(w, "TrackID", std::to_string(track.id));
        attribute(w, "Name", track.title());
        attribute(w, "Artist", track.tags.artist.value_or(""));
        attribute(w, "Album", track.tags.album.value_or(""));
        attribute(w, "Genre", track.tags.genre.value_or(""));
        attribute(w, "Kind", kind_of(track.path));
        attribute(w, "Size", std::to_string(track.size));
        // An unknown length is 0 here, where the M3U8 form writes -1.
        attribute(w, "TotalTime", std::to_string(track.duration ? std::lround(*track.duration) : 0));
        // Tempo and key are left out when unknown, unlike the tag fields, which are written empty.
        if (auto bpm = track.bpm()) attribute(w, "AverageBpm", decimal(*bpm));
        if (auto key = track.camelot()) attribute(w, "Tonality", *key);
        attribute(w, "DateAdded", track.added);
        attribute(w, "Comments", track.tags.comment.value_or(""));
        attribute(w, "Location", file_uri(folder / track.path));
        xmlTextWriterEndElement(w);
    }
    xmlTextWriterEndElement(w);

    xmlTextWriterStartElement(w, x("PLAYLISTS"));
    xmlTextWriterStartElement(w, x("NODE"));
    attribute(w, "Type", "0");
    attribute(w, "Name", "ROOT");
    attribute(w, "Count", "1");
    xmlTextWriterStartElement(w, x("NODE"));
    attribute(w, "Name", std::string(playlist_name));
    attribute(w, "Type", "1");
    attribute(w, "KeyType", "0");
    attribute(w, "Entries", std::to_string(tracks.size()));
    for (const auto& track : tracks) {
        xmlTextWriterStartElement(w, x("TRACK"));
        attribute(w, "Key", std::to_string(track.id));
        xmlTextWriterEndElement(w);
    }
    // Closes the elements still open: both NODEs, PLAYLISTS and DJ_PLAYLISTS.
    xmlTextWriterEndDocument(w);
    writer.reset();  // flushes into the buffer
    // Copied by length, since the buffer is freed on return.
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}
