// Exports read back by real readers (libxml2 for the collection XML, a line reader for M3U8),
// tag write-back read back with TagLib, and the key texts tags and members write.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <unistd.h>

#include "collection/collection.h"
#include "collection/export.h"
#include "collection/index.h"
#include "collection/keys.h"
#include "collection/scan.h"
#include "collection/tag_reader.h"
#include "collection/tag_write.h"
#include "downloads/utf8.h"
#include "integration/audio_fixture.h"

namespace {

namespace fs = std::filesystem;

// Names that need escaping somewhere: spaces, # and % in a URI, letters outside ASCII in a file
// and its folder, and markup characters and quotes in XML. The plain name is the control.
const std::vector<std::string> hard_names{"Con espacios y #1.mp3", "100% ñandú/Canción é.mp3", "plain.mp3",
                                          "a&b <c> \"d\".mp3"};

// Gives each test its own folder of four distinct MP3 files, an index that has scanned them, and
// an in-memory list of their tracks to export.
class CollectionExport : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests that run in parallel apart.
        root = fs::temp_directory_path() / ("tn-export-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        folder = root / "Mis descargas #2";
        // The source tone lies beside the scanned folder, not in it, so the scan finds just the
        // four copies.
        auto tone = audio_fixture::tone(root / "tone.mp3", "Tono", "Banda", 2.0);
        for (std::size_t i = 0; i < hard_names.size(); ++i)
            audio_fixture::unique_copy(tone, folder / hard_names[i], static_cast<int>(i));
        index = Index::open(root / "index.sqlite").value();
        EXPECT_TRUE(scan(folder, *index, "2026-12-31"));
        tracks = index->tracks().value();
        // These values are set on the in-memory tracks and not in the index. They are chosen to
        // show rounding: 125.4 seconds is exported as 125 and 123.456 BPM as 123.46. Artists built
        // from the id make each track's playlist line recognisable.
        for (auto& track : tracks) {
            track.duration = 125.4;
            track.tags.artist = "DJ " + std::to_string(track.id);
            track.analysis = Analysis{1, "", 123.456, "8A", -9, -5};
        }
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root, folder;
    std::unique_ptr<Index> index;
    std::vector<Track> tracks;
};

// Undoes the URI's percent-encoding, as a DJ application reading Location would.
std::string path_of_uri(std::string uri) {
    const std::string prefix = "file://localhost";
    EXPECT_TRUE(uri.starts_with(prefix)) << uri;
    std::string path;
    for (std::size_t i = prefix.size(); i < uri.size(); ++i) {
        if (uri[i] == '%') {
            // Two hex digits form one byte, so "%20" becomes 32, a space. Skipping two here and
            // one in the loop passes over the whole escape. A letter such as é comes back as its
            // separate UTF-8 bytes.
            path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            // Besides letters and digits, just the slash and the marks - . _ ~ may appear
            // unescaped in a path.
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(uri[i])) || std::string("/-._~").find(uri[i]) != std::string::npos)
                << "unencoded " << uri[i] << " in " << uri;
            path += uri[i];
        }
    }
    return path;
}

std::string attribute(xmlNode* node, const char* name) {
    // xmlGetProp returns a copy that the caller must free. A missing attribute reads as an empty
    // string here, so the two cannot be told apart.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Looks at direct children only, and skips the text nodes that the whitespace between elements
// produces.
std::vector<xmlNode*> children(xmlNode* node, const char* name) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = node->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrEqual(child->name, reinterpret_cast<const xmlChar*>(name)))
            found.push_back(child);
    return found;
}

TEST_F(CollectionExport, TheCollectionXmlLeadsAReaderToEveryFile) {
    PartFiles parts;
    auto saved = save_export(folder, "Cierre #1.xml", dj_xml_text(folder, tracks, "Cierre #1", "0.3.4"), parts);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->parent_path(), folder);
    // The same name is saved again with other content. It must land under a new name, and the
    // document parsed below must still be the first one.
    auto again = save_export(folder, "Cierre #1.xml", "x", parts).value();
    EXPECT_NE(again, *saved) << "an export never replaces a file";

    // The parser is not asked to recover from errors, so a malformed document gives null. The flag
    // keeps it from using the network.
    xmlDoc* doc = xmlReadFile(saved->c_str(), nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
    xmlNode* top = xmlDocGetRootElement(doc);
    ASSERT_STREQ(reinterpret_cast<const char*>(top->name), "DJ_PLAYLISTS");
    EXPECT_EQ(attribute(top, "Version"), "1.0.0");
    ASSERT_EQ(children(top, "PRODUCT").size(), 1u);
    auto collection = children(top, "COLLECTION");
    ASSERT_EQ(collection.size(), 1u);
    EXPECT_EQ(attribute(collection[0], "Entries"), std::to_string(tracks.size()));
    // Maps each TrackID to the path decoded from its Location. The playlist refers to tracks by
    // that id, so its keys are resolved through this map further down.
    std::map<std::string, std::string> location_by_id;
    for (auto* track : children(collection[0], "TRACK")) {
        auto path = path_of_uri(attribute(track, "Location"));
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(attribute(track, "AverageBpm"), "123.46");
        EXPECT_EQ(attribute(track, "Tonality"), "8A");
        EXPECT_EQ(attribute(track, "TotalTime"), "125");
        EXPECT_EQ(attribute(track, "Kind"), "MP3 File");
        location_by_id[attribute(track, "TrackID")] = path;
    }
    // Compared as sets because the collection's own order does not matter here; the playlist's
    // order is checked separately.
    std::set<std::string> expected;
    for (auto& name : hard_names) expected.insert((folder / name).string());
    std::set<std::string> found;
    for (auto& [id, path] : location_by_id) found.insert(path);
    EXPECT_EQ(found, expected);

    // The playlist sits two levels down: PLAYLISTS holds a ROOT node, and that node holds the
    // exported list. at() throws if a level is missing, which fails the test.
    auto root_node = children(children(top, "PLAYLISTS").at(0), "NODE").at(0);
    EXPECT_EQ(attribute(root_node, "Name"), "ROOT");
    auto playlist = children(root_node, "NODE").at(0);
    EXPECT_EQ(attribute(playlist, "Type"), "1");
    EXPECT_EQ(attribute(playlist, "Name"), "Cierre #1");
    auto keys = children(playlist, "TRACK");
    ASSERT_EQ(keys.size(), tracks.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(location_by_id.at(attribute(keys[i], "Key")), (folder / tracks[i].path).string()) << "order kept";
}

TEST_F(CollectionExport, TheM3u8PlaylistLeadsAReaderToEveryFileInOrder) {
    for (auto style : {PathStyle::Relative, PathStyle::Absolute}) {
        PartFiles parts;
        auto saved = save_export(folder, "lista.m3u8", m3u8_text(folder, tracks, style), parts).value();
        std::ifstream in(*&saved);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "#EXTM3U");
        // After the header, each track takes two lines, one with its duration and title and one
        // with its path. The inner getline reads the second of them.
        std::size_t i = 0;
        while (std::getline(in, line)) {
            ASSERT_LT(i, tracks.size());
            EXPECT_EQ(line, "#EXTINF:125,DJ " + std::to_string(tracks[i].id) + " - " + tracks[i].title());
            ASSERT_TRUE(std::getline(in, line));
            fs::path entry(line);
            EXPECT_EQ(entry.is_absolute(), style == PathStyle::Absolute) << line;
            // A relative entry is resolved against the playlist's own folder, as a player would
            // do.
            auto file = entry.is_absolute() ? entry : saved.parent_path() / entry;
            EXPECT_TRUE(fs::equivalent(file, folder / tracks[i].path)) << line;
            ++i;
        }
        EXPECT_EQ(i, tracks.size());
        // Removed so that the second style can be saved under the same name, since saving does not
        // replace an existing file.
        fs::remove(saved);
    }
}

TEST_F(CollectionExport, TagsAreWrittenIntoAWholeFileOnlyWhileItIsTheAnalysedOne) {
    auto track = tracks.front();
    auto file = folder / track.path;
    // Mode 0604 is an unusual one, so a file rewritten with default permissions would not match it
    // by chance.
    const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    fs::permissions(file, mode);
    // The hash is the one the index recorded, so the write is accepted. The tempo 127.6 is written
    // as 128, and the Camelot code 8A as the key name Am.
    ASSERT_TRUE(write_tags(file, track.hash, 127.6, "8A"));
    EXPECT_EQ(fs::status(file).permissions(), mode) << "the file's mode is kept";
    {
        TagLib::FileRef ref(file.c_str());
        ASSERT_FALSE(ref.isNull());
        auto properties = ref.file()->properties();
        EXPECT_EQ(properties["BPM"].toString().to8Bit(true), "128");
        EXPECT_EQ(properties["INITIALKEY"].toString().to8Bit(true), "Am");
        EXPECT_EQ(properties["TITLE"].toString().to8Bit(true), "Tono") << "the other tags are kept";
        // The tone lasts two seconds. A length above 1.5 seconds shows that the audio is still
        // readable after the rewrite.
        EXPECT_GT(ref.audioProperties()->lengthInMilliseconds(), 1500);
    }
    for (auto& entry : fs::directory_iterator(folder))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tracknest")) << "no copy left behind";
    // The file now differs from what the index read: a second write is refused.
    auto refused = write_tags(file, track.hash, 100.0, "1A");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 409);
}

// Stands in for the analyser, whose results are not what this test is about.
class FixedAnalysis final : public FileReader {
public:
    Result<FileFacts> read(const fs::path& file, Analyse analyse) override {
        // Tags and the other facts are read from the real file, so a change made by tag writing
        // stays visible. The fixed analysis is added only when the caller asks for one.
        auto facts = TagReader().read(file, Analyse::No);
        if (facts && analyse == Analyse::Yes) facts->analysis = Analysis{4, "fixed", 125.4, "8A", -9, -5};
        return facts;
    }
    // The version and settings reported here match those stored in the analysis that read()
    // returns.
    int analysis_version() const override { return 4; }
    std::string analysis_settings() const override { return "fixed"; }
};

// Satisfies the collection's need for an event receiver and discards whatever is sent.
class NoEvents final : public platform::Events {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
};

TEST_F(CollectionExport, WithTagWritingOnTheAnalysisReachesTheFilesAndNoScanTakesItForAChange) {
    // Each pass has its own index, so the files count as new and are analysed again. The starting
    // bytes are also read anew in each pass.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "on" : "off");
        auto file = folder / "plain.mp3";
        std::ifstream before_in(file, std::ios::binary);
        std::string before((std::istreambuf_iterator<char>(before_in)), {});
        auto db = root / (on ? "on.sqlite" : "off.sqlite");
        {
            // The setting is stored before the collection starts, and the block closes this index
            // before the collection opens the same file.
            auto index = Index::open(db).value();
            ASSERT_TRUE(index->set_setting("write_tags", on ? "1" : "0"));
        }
        NoEvents events;
        CollectionSettings settings;
        settings.index_file = db;
        settings.folder = [&] { return std::optional(folder); };
        settings.make_reader = [] { return std::make_unique<FixedAnalysis>(); };
        settings.workers = 2;
        settings.settle = std::chrono::milliseconds(0);
        auto collection = Collection::start(std::move(settings), events).value();
        // Analysis and tag writing run in the background. The file is compared only once the
        // collection has nothing left to do.
        collection->wait_idle();
        TagLib::FileRef ref(file.c_str());
        auto properties = ref.file()->properties();
        std::ifstream after_in(file, std::ios::binary);
        std::string after((std::istreambuf_iterator<char>(after_in)), {});
        if (on) {
            EXPECT_EQ(properties["BPM"].toString().to8Bit(true), "125");
            EXPECT_EQ(properties["INITIALKEY"].toString().to8Bit(true), "Am");
        } else {
            EXPECT_EQ(after, before) << "the member's files are never changed unless they ask";
        }
        // Writing tags changes a file's bytes. An empty second scan shows that the index already
        // knows the new content, and the equal hashes below show that the analysis counts as
        // belonging to it.
        auto again = scan(folder, collection->index(), "2027-01-01").value();
        EXPECT_TRUE(again.empty());
        auto tracks_now = collection->index().tracks().value();
        for (auto& track : tracks_now) {
            EXPECT_TRUE(track.analysis) << track.path;
            EXPECT_EQ(track.analysed_hash, track.hash) << track.path;
        }
    }
}

TEST(Keys, EveryWrittenFormReadsAsItsCamelotCode) {
    struct Case {
        std::string_view in;
        std::optional<std::string> out;
    };
    // Covers Camelot codes in either case and with a leading zero, note names, and the numbered m
    // and d form, which is shifted by seven: 1m is 8A, and 6m gives 13, which wraps to 1A. A
    // number above 12, an unknown note, an empty text or trailing characters give no key.
    for (auto [in, out] : std::initializer_list<Case>{
             {"8A", "8A"}, {"08a", "8A"}, {"Am", "8A"}, {"A minor", "8A"}, {"1m", "8A"}, {"C", "8B"},
             {"1d", "8B"}, {"F#m", "11A"}, {"F♯m", "11A"}, {"Bbm", "3A"}, {"Bb", "6B"}, {"Ebmaj", "5B"},
             {"Dbm", "12A"}, {"12B", "12B"}, {"6m", "1A"}, {"13A", std::nullopt}, {"H", std::nullopt},
             {"", std::nullopt}, {"Am7", std::nullopt},
         })
        EXPECT_EQ(camelot_from_text(in), out) << in;
    // Several spellings read as one code, but each code is written back in a single form, such as
    // Db for 3B.
    for (auto [code, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"8A", "Am"}, {"8B", "C"}, {"11A", "F#m"}, {"3B", "Db"}, {"4A", "Fm"}})
        EXPECT_EQ(musical_key(code), name) << code;
}

}  // namespace

TEST_F(CollectionExport, AnExportIsNamedAfterItsListInsideTheFolder) {
    PartFiles parts;
    // Used twice it makes a stem of 160 characters. The expected name keeps 80 + 60 = 140 of them
    // and the whole extension.
    const std::string long_name(80, 'x');
    struct Case {
        std::string name, saved;
    };
    // Slashes and line breaks become underscores and leading dots are dropped. "../../fuera.m3u8"
    // first turns into ".._.._fuera.m3u8" and then loses its first two dots.
    for (const auto& [name, expected] : std::initializer_list<Case>{
             {"../../fuera.m3u8", "_.._fuera.m3u8"},
             {".oculta.xml", "oculta.xml"},
             {"a/b\nc.xml", "a_b_c.xml"},
             {long_name + long_name + ".m3u8", long_name + std::string(60, 'x') + ".m3u8"},
         }) {
        auto saved = save_export(folder, name, "x", parts);
        ASSERT_TRUE(saved) << name;
        EXPECT_EQ(saved->parent_path(), folder) << name;
        EXPECT_EQ(saved->filename().string(), expected) << name;
    }
}

TEST_F(CollectionExport, AFileListedTwiceIsOneTrackOfTheCollectionAndTwoOfThePlaylist) {
    // The first track appears again at the end. The collection must list it once, in order of
    // first appearance, while the playlist keeps all three positions.
    std::vector<Track> twice{tracks[0], tracks[1], tracks[0]};
    auto xml = dj_xml_text(folder, twice, "Dos veces", "0.3.4");
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
    auto top = xmlDocGetRootElement(doc);
    auto collection = children(top, "COLLECTION").at(0);
    EXPECT_EQ(attribute(collection, "Entries"), "2");
    std::vector<std::string> ids;
    for (auto* track : children(collection, "TRACK")) ids.push_back(attribute(track, "TrackID"));
    EXPECT_EQ(ids, (std::vector<std::string>{std::to_string(tracks[0].id), std::to_string(tracks[1].id)}));
    auto playlist = children(children(children(top, "PLAYLISTS").at(0), "NODE").at(0), "NODE").at(0);
    EXPECT_EQ(children(playlist, "TRACK").size(), 3u);
    EXPECT_EQ(attribute(playlist, "Entries"), "3");
}

TEST_F(CollectionExport, TagTextCannotBreakEitherFormat) {
    // Mixes markup characters, both kinds of line break, a forged playlist line, control
    // characters and U+FFFE. XML 1.0 cannot hold the last two, even as references, so they alone
    // may disappear.
    const std::string hostile = "a<b>&c\"d'e\nf\r#EXTINF:1,x\x01\x0b\x1f\xEF\xBF\xBEz";
    for (auto& track : tracks) {
        track.tags.title = hostile;
        track.tags.artist = hostile;
        track.tags.comment = hostile;
    }
    auto xml = dj_xml_text(folder, tracks, hostile, "0.3.4");
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << "a strict reader takes the document: " << xml;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
    auto track_nodes = children(children(xmlDocGetRootElement(doc), "COLLECTION").at(0), "TRACK");
    ASSERT_EQ(track_nodes.size(), tracks.size());
    // The line breaks must survive. A raw one in an attribute would be read back as a space, so
    // they have to be written as character references.
    EXPECT_EQ(attribute(track_nodes[0], "Name"), "a<b>&c\"d'e\nf\r#EXTINF:1,xz") << "only what XML cannot hold is left out";

    auto m3u8 = m3u8_text(folder, tracks, PathStyle::Relative);
    std::istringstream in(m3u8);
    std::string line;
    std::size_t lines = 0, entries = 0;
    while (std::getline(in, line)) {
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        if (lines++ % 2 == 1) {
            entries += line.starts_with("#EXTINF:") ? 1 : 0;
        } else if (lines > 1) {
            EXPECT_FALSE(line.starts_with("#")) << "a path line: " << line;
        }
    }
    EXPECT_EQ(lines, 1 + 2 * tracks.size()) << m3u8;
    EXPECT_EQ(entries, tracks.size());
}

// Names with no plain spelling in a UTF-8 line: each stays one entry, found again through its URI.
TEST_F(CollectionExport, AFileNamedWithALineBreakOrNotInUtf8StaysOneEntryOfEitherForm) {
    // The first name would split into several lines if written as it is, and the second contains
    // bytes that are not valid UTF-8.
    for (std::string name : {"uno\n#EXTINF:1,x\r\ndos.mp3", "mal\xff\xfe nombre.mp3"}) {
        SCOPED_TRACE(name);
        fs::copy_file(folder / tracks[0].path, folder / name);
        ASSERT_TRUE(scan(folder, *index, "2026-12-31"));
        auto all = index->tracks().value();
        // The checks below take the last entry as the odd one, so its position is confirmed first.
        ASSERT_EQ(all.back().path, name);
        for (auto style : {PathStyle::Relative, PathStyle::Absolute}) {
            std::istringstream in(m3u8_text(folder, all, style));
            std::string line;
            std::vector<std::string> lines;
            while (std::getline(in, line)) lines.push_back(line);
            ASSERT_EQ(lines.size(), 1 + 2 * all.size());
            for (const auto& each : lines) EXPECT_TRUE(is_valid_utf8(each)) << each;
            const auto& odd = lines.back();
            // Such a name is written as a URI in both styles, even where relative paths were asked
            // for. Percent-encoding keeps it on one line and returns the exact bytes.
            EXPECT_TRUE(odd.starts_with("file://localhost/")) << odd;
            EXPECT_EQ(path_of_uri(odd), (folder / name).string());
        }
        auto xml = dj_xml_text(folder, all, "Nombres", "0.3.4");
        xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET);
        ASSERT_NE(doc, nullptr) << xml;
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owned(doc, &xmlFreeDoc);
        auto found = children(children(xmlDocGetRootElement(doc), "COLLECTION").at(0), "TRACK");
        ASSERT_EQ(found.size(), all.size());
        EXPECT_EQ(path_of_uri(attribute(found.back(), "Location")), (folder / name).string());
        // Removed before the next name is tried, so the folder holds one odd file at a time.
        fs::remove(folder / name);
    }
}

TEST_F(CollectionExport, AFileNamedLikeAnM3u8LineIsStillAPath) {
    // A bare relative path of this file would look like a directive or comment to a playlist
    // reader.
    fs::copy_file(folder / tracks[0].path, folder / "#EXTINF:1,Otra.mp3");
    ASSERT_TRUE(scan(folder, *index, "2026-12-31"));
    auto all = index->tracks().value();
    ASSERT_EQ(all.back().path, "#EXTINF:1,Otra.mp3");
    std::istringstream in(m3u8_text(folder, all, PathStyle::Relative));
    std::string line, last;
    while (std::getline(in, line)) last = line;
    // The last line is the path of the last track. Any spelling is accepted as long as it does not
    // start with # and still leads to the same file.
    EXPECT_FALSE(last.starts_with("#")) << last;
    EXPECT_TRUE(fs::equivalent(folder / last, folder / all.back().path)) << last;
}
