// The index of a real folder of 2 000 audio files: every kind of change, a kill mid-scan or
// mid-write, a damaged or newer database file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "collection/collection.h"
#include "collection/index.h"
#include "collection/reading_pool.h"
#include "collection/scan.h"
#include "collection/tag_reader.h"
#include "integration/audio_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own tree under the temporary folder, named after the process id and the
// test, so runs side by side do not share files. The database and the source tone sit beside the
// music folder, not inside it, so a scan of the folder does not meet them.
class CollectionIndex : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("tn-index-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A tree left by an earlier process with the same id would add files the tests do not
        // expect.
        fs::remove_all(root);
        folder = root / "Música";
        db_file = root / "data" / "index.sqlite";
        fs::create_directories(folder);
        tone = audio_fixture::tone(root / "tone.mp3", "Tono", "Banda");
    }
    void TearDown() override { fs::remove_all(root); }

    // Files spread over 20 folders, as a member's downloads sorted by hand would be.
    void fill(int count) {
        // The remainder picks the folder and the number names the file: 25 becomes "carpeta
        // 5/pista 25.mp3". The number is also handed to unique_copy, so no two copies share one;
        // the move test relies on telling files apart by content.
        for (int i = 0; i < count; ++i)
            audio_fixture::unique_copy(tone, folder / ("carpeta " + std::to_string(i % 20)) / ("pista " + std::to_string(i) + ".mp3"), i);
    }

    // Works out from the disk alone what the index should hold, as paths relative to the folder
    // with forward slashes, the form of Track::path. is_regular_file follows links, so a link to
    // an audio file would be counted here; the test with links compares against a written-out set
    // instead.
    std::set<std::string> disk_paths() {
        std::set<std::string> paths;
        for (auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && is_audio_name(entry.path()) && !entry.path().filename().string().starts_with("."))
                paths.insert(entry.path().lexically_relative(folder).generic_string());
        return paths;
    }

    // The list is kept in a local so that it outlives the loop. As the result is a set, a path
    // indexed twice would show up once, which is why the first test also checks the number of
    // added files.
    static std::set<std::string> index_paths(Index& index) {
        std::set<std::string> paths;
        auto tracks = index.tracks().value();
        for (auto& track : tracks) paths.insert(track.path);
        return paths;
    }

    fs::path root, folder, db_file, tone;
};

Tags titled(std::string title) {
    Tags tags;
    tags.title = std::move(title);
    return tags;
}

// Returns a copy, so a track found before a scan can be compared with the one found after it. A
// missing path records a failure without ending the test, and the caller goes on with a default
// Track.
Track find(Index& index, std::string_view path) {
    auto tracks = index.tracks().value();
    for (auto& track : tracks)
        if (track.path == path) return track;
    ADD_FAILURE() << "not indexed: " << path;
    return {};
}

TEST_F(CollectionIndex, FollowsTheFolderThroughEveryKindOfChange) {
    fill(2000);
    // Neither this file nor the dotted one below may be indexed: the first scan must add exactly
    // the 2000 from fill.
    std::ofstream(folder / "notas.txt") << "no es audio";
    std::ofstream(folder / ".tracknest-abc123.part") << "a download under way";
    auto index = Index::open(db_file).value();
    auto first = scan(folder, *index, "2026-12-31").value();
    EXPECT_EQ(first.added.size(), 2000u);
    EXPECT_EQ(index_paths(*index), disk_paths());

    // A reading and the member's value on the file that will move.
    auto moved = find(*index, "carpeta 1/pista 1.mp3");
    // The job is filled in by hand from the indexed track, without a ReadingPool, so the test
    // knows the exact facts stored.
    ReadJob job{moved.id, moved.path, moved.hash, true};
    ASSERT_TRUE(index->store_facts(job, {180.5, titled("Uno"), Analysis{3, "s", 124.0, "8A", -9.0, -5.0}}));
    // Differs from the analysed key 8A, so reading 9A after the move shows that the locked value
    // came along and not just the analysis.
    ASSERT_TRUE(index->lock_key(moved.id, "9A"));
    auto touched = find(*index, "carpeta 2/pista 2.mp3");
    ASSERT_TRUE(index->store_facts({touched.id, touched.path, touched.hash, true},
                                   {200, {}, Analysis{3, "s", 128.0, "5B", -8.0, -6.0}}));
    auto replaced = find(*index, "carpeta 3/pista 3.mp3");
    ASSERT_TRUE(index->store_facts({replaced.id, replaced.path, replaced.hash, true},
                                   {200, {}, Analysis{3, "s", 90.0, "1A", -8.0, -6.0}}));

    // The file changes folder as well as name, and the new name holds spaces, '#', '%' and
    // non-ASCII letters. Its content stays the same, so the scan must see a move and not a removal
    // plus an addition.
    fs::create_directories(folder / "Sets #1");
    fs::rename(folder / "carpeta 1/pista 1.mp3", folder / "Sets #1/Canción 100% ñ.mp3");
    // Changes the time stamp and nothing else. Five seconds ahead cannot equal the stamp the file
    // got in fill, however coarse the file system's clock.
    fs::last_write_time(folder / "carpeta 2/pista 2.mp3", fs::file_time_type::clock::now() + 5s);
    // Same path, other content: the copy was made with 3 and is now made with 90'003.
    audio_fixture::unique_copy(tone, folder / "carpeta 3/pista 3.mp3", 90'003);
    fs::remove(folder / "carpeta 4/pista 4.mp3");
    // 90'000 lies outside the 0 to 1999 used by fill, so this file cannot pass for the removed
    // "pista 4" under a new name.
    audio_fixture::unique_copy(tone, folder / "nueva.mp3", 90'000);

    // A later date than the first scan's, so the checks below can tell a kept date from a fresh
    // one.
    auto second = scan(folder, *index, "2027-01-01").value();
    // One change of each kind was made, so a count of one everywhere also shows that the move was
    // not reported a second time as added and removed.
    EXPECT_EQ(second.added.size(), 1u);
    EXPECT_EQ(second.removed.size(), 1u);
    ASSERT_EQ(second.renamed.size(), 1u);
    EXPECT_EQ(second.touched.size(), 1u);
    EXPECT_EQ(second.replaced.size(), 1u);
    EXPECT_EQ(index_paths(*index), disk_paths());

    auto after_move = find(*index, "Sets #1/Canción 100% ñ.mp3");
    EXPECT_EQ(after_move.id, moved.id);
    ASSERT_TRUE(after_move.analysis);
    EXPECT_DOUBLE_EQ(after_move.analysis->bpm, 124.0);
    EXPECT_EQ(after_move.camelot(), "9A");
    EXPECT_EQ(after_move.added, "2026-12-31");
    auto after_touch = find(*index, "carpeta 2/pista 2.mp3");
    EXPECT_TRUE(after_touch.analysis);
    auto after_replace = find(*index, "carpeta 3/pista 3.mp3");
    // The 90.0 BPM belonged to the old content, so it must be gone and the file must wait for a
    // new reading. The touched file above keeps its analysis because its content is the same.
    EXPECT_FALSE(after_replace.analysis);
    EXPECT_EQ(after_replace.state, ReadState::Pending);
    EXPECT_EQ(find(*index, "nueva.mp3").added, "2027-01-01");

    // With nothing changed since the second scan, going over the whole folder again must report
    // nothing and take less than a second.
    auto start = std::chrono::steady_clock::now();
    auto third = scan(folder, *index, "2027-01-01").value();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(third.empty());
    EXPECT_LT(took, 1s);
}

// All eight rounds use the same database, so harm done in one round would still be there in the
// next. In the first round the child may be killed while it creates the file.
TEST_F(CollectionIndex, AKillMidScanOrMidWriteNeverCorruptsIt) {
    fill(2000);
    std::mt19937 random(std::random_device{}());
    // The spread lets the kill fall before the database is open, during the scan, during the
    // pool's work or after the child has ended.
    std::uniform_int_distribution<int> moment_ms(0, 400);
    for (int round = 0; round < 8; ++round) {
        // Each round changes the folder, so every scan has writing to do.
        audio_fixture::unique_copy(tone, folder / ("ronda " + std::to_string(round) + ".mp3"), 50'000 + round);
        // Odd rounds remove files 25, 65, 105 and 145. Each leaves 5 when divided by 20, so fill
        // put them in "carpeta 5".
        if (round % 2) fs::remove(folder / ("carpeta 5/pista " + std::to_string(round * 20 + 5) + ".mp3"));
        // The index of the round before has gone out of scope by now; an open SQLite connection
        // must not be carried across a fork.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto index = Index::open(db_file);
            // The child leaves through _exit, also on success, so it does not return into gtest
            // and run TearDown on the folder the parent still uses.
            if (!index) _exit(3);
            ReadingPool pool(**index, [&] { return folder; }, [] { return std::make_unique<TagReader>(); }, 2, nullptr);
            (void)scan(folder, **index, "2026-12-31");
            pool.wake();
            pool.wait_idle();
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
        // The child may have ended already. It is not reaped until waitpid, so its id cannot have
        // passed to another process.
        kill(child, SIGKILL);
        int status = 0;
        // Waiting ensures that the child is gone and its file locks are released before the parent
        // opens the database.
        waitpid(child, &status, 0);

        // Starts at the opposite of the expected value, so the check fails if open leaves it
        // unset.
        Rebuilt rebuilt = Rebuilt::Yes;
        auto index = Index::open(db_file, &rebuilt).value();
        EXPECT_EQ(rebuilt, Rebuilt::No) << "round " << round;
        ASSERT_TRUE(scan(folder, *index, "2026-12-31"));
        EXPECT_EQ(index_paths(*index), disk_paths()) << "round " << round;
    }
}

TEST_F(CollectionIndex, ADamagedFileIsSetAsideAndTheIndexMadeAnew) {
    fill(300);
    struct Damage {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*harm)(const fs::path&);
    };
    for (auto damage : std::initializer_list<Damage>{
             {"random bytes", [](const fs::path& file) {
                  // The fixed seed gives the same 64 KiB on each run, so a failure can be
                  // repeated.
                  std::ofstream out(file, std::ios::binary | std::ios::trunc);
                  std::mt19937 random(7);
                  for (int i = 0; i < 64 * 1024; ++i) out.put(static_cast<char>(random()));
              }},
             {"cut short", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 3); }},
             {"pages overwritten", [](const fs::path& file) {
                  // Opening for both reading and writing keeps the rest of the file. Bytes 4196 to
                  // 12387 are overwritten while the SQLite header in the first 100 bytes stays
                  // whole, so the damage does not show from the header.
                  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
                  out.seekp(4096 + 100);
                  for (int i = 0; i < 8192; ++i) out.put('\x5a');
              }},
         }) {
        SCOPED_TRACE(damage.name);
        // Removes the files set aside for the previous kind of damage, which would otherwise
        // satisfy the count below.
        fs::remove_all(db_file.parent_path());
        {
            // The inner scope closes the index before its file is harmed.
            auto index = Index::open(db_file).value();
            ASSERT_TRUE(scan(folder, *index, "2026-12-31"));
        }
        damage.harm(db_file);
        Rebuilt rebuilt = Rebuilt::No;
        auto index = Index::open(db_file, &rebuilt);
        ASSERT_TRUE(index) << index.error().message;
        EXPECT_EQ(rebuilt, Rebuilt::Yes);
        int aside = 0;
        for (auto& entry : fs::directory_iterator(db_file.parent_path()))
            aside += entry.path().filename().string().starts_with("index.sqlite.damaged-");
        EXPECT_GE(aside, 1);
        ASSERT_TRUE(scan(folder, **index, "2026-12-31"));
        EXPECT_EQ(index_paths(**index), disk_paths());
    }
}

// Uses a connection of its own, so callers let their Index go out of scope first. A failed ASSERT
// here leaves this helper but not the test that called it.
void run_sql(const fs::path& file, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

TEST_F(CollectionIndex, MigratesAnOlderSchemaAndRefusesANewerOne) {
    fill(3);
    {
        auto index = Index::open(db_file).value();
        ASSERT_TRUE(scan(folder, *index, "2026-12-31"));
    }
    // The first version had no crates.
    run_sql(db_file, "DROP TABLE crate_tracks; DROP TABLE crates; PRAGMA user_version = 1;");
    {
        auto index = Index::open(db_file).value();
        // The migration must keep the three tracks and bring back the crate tables, without which
        // crate_create could not succeed.
        EXPECT_EQ(index->tracks().value().size(), 3u);
        auto crate = index->crate_create("Warm up");
        ASSERT_TRUE(crate);
    }
    run_sql(db_file, "PRAGMA user_version = 99;");
    // Set to Yes so that the check below proves open reported No. A newer schema is not damage:
    // the file has to stay where it is and not be made anew.
    Rebuilt rebuilt = Rebuilt::Yes;
    auto refused = Index::open(db_file, &rebuilt);
    EXPECT_FALSE(refused);
    EXPECT_EQ(rebuilt, Rebuilt::No);
    EXPECT_TRUE(fs::exists(db_file));
}

TEST_F(CollectionIndex, FilesThatCannotBeReadAreMarkedOnceAndTheRestRead) {
    audio_fixture::unique_copy(tone, folder / "buena.mp3", 1);
    // The copy is cut to 300 bytes outside the folder and then moved in, so the folder holds just
    // the short file.
    fs::copy_file(tone, root / "whole.mp3");
    fs::resize_file(root / "whole.mp3", 300);
    fs::rename(root / "whole.mp3", folder / "cortada.mp3");
    // The temporary stream closes at the end of the statement and leaves a file of zero bytes.
    std::ofstream(folder / "vacía.mp3");
    {
        // The scope flushes and closes the noise before the scan looks at it.
        std::ofstream noise(folder / "ruido.mp3", std::ios::binary);
        std::mt19937 random(11);
        for (int i = 0; i < 100'000; ++i) noise.put(static_cast<char>(random()));
    }
    auto index = Index::open(db_file).value();
    ASSERT_TRUE(scan(folder, *index, "2026-12-31"));
    {
        ReadingPool pool(*index, [&] { return folder; }, [] { return std::make_unique<TagReader>(); }, 2, nullptr);
        pool.wake();
        // The pool does the reading, so the states below are settled only once this returns.
        pool.wait_idle();
    }
    for (auto name : {"cortada.mp3", "vacía.mp3", "ruido.mp3"}) {
        auto track = find(*index, name);
        EXPECT_EQ(track.state, ReadState::Failed) << name;
        EXPECT_FALSE(track.reason.empty()) << name;
    }
    auto good = find(*index, "buena.mp3");
    EXPECT_EQ(good.state, ReadState::Read);
    EXPECT_EQ(good.tags.artist, "Banda");
    ASSERT_TRUE(good.duration);
    EXPECT_NEAR(*good.duration, 1.0, 0.1);
    EXPECT_FALSE(index->next_job(0, "", false, {}).value()) << "failed files are not tried again";
}

TEST_F(CollectionIndex, TheMembersValuesOutliveEveryLaterAnalysis) {
    fill(1);
    auto index = Index::open(db_file).value();
    ASSERT_TRUE(scan(folder, *index, "2026-12-31"));
    auto track = index->tracks().value().front();
    ASSERT_TRUE(index->lock_bpm(track.id, 128.0));
    ASSERT_TRUE(index->lock_key(track.id, "4A"));
    // An analysis of a newer version comes later.
    auto job = index->next_job(5, "new", true, {}).value();
    ASSERT_TRUE(job);
    // The analysis disagrees with both locked values, 64.0 against 128.0 and 11B against 4A, so
    // the checks below can tell which one the track answers with.
    ASSERT_TRUE(index->store_facts(*job, {60, {}, Analysis{5, "new", 64.0, "11B", -7, -7}}));
    auto now = index->track(track.id).value().value();
    EXPECT_EQ(now.bpm(), 128.0);
    EXPECT_EQ(now.camelot(), "4A");
    // The facts were stored under version 5, so asking for 5 again finds no work, while 6 does.
    EXPECT_FALSE(index->next_job(5, "new", true, {}).value());
    EXPECT_TRUE(index->next_job(6, "new", true, {}).value()) << "a new analysis version reads it again";
}

TEST_F(CollectionIndex, CratesKeepTheirOrderAndLoseRemovedFiles) {
    fill(4);
    auto index = Index::open(db_file).value();
    ASSERT_TRUE(scan(folder, *index, "2026-12-31"));
    auto tracks = index->tracks().value();
    auto crate = index->crate_create("  Cierre  ").value();
    // With tracks 0 to 3 the order runs 0 1 2 3, then 3 0 1 2 after the move to place 0, then 3 0
    // 2 after the removal. Deleting the file of track 2 and scanning leaves 3 0.
    for (auto& track : tracks) ASSERT_TRUE(index->crate_add(crate, track.id));
    ASSERT_TRUE(index->crate_add(crate, tracks[0].id));  // twice is once
    ASSERT_TRUE(index->crate_move(crate, tracks[3].id, 0));
    ASSERT_TRUE(index->crate_remove(crate, tracks[1].id));
    ASSERT_TRUE(index->crate_rename(crate, "Cierre largo"));
    // A name of blanks is refused and the earlier name stays, as the check on the crate's name
    // shows. Id 9999 belongs to none of the four tracks.
    EXPECT_FALSE(index->crate_rename(crate, "   "));
    EXPECT_FALSE(index->crate_add(crate, 9999));
    fs::remove(folder / tracks[2].path);
    ASSERT_TRUE(scan(folder, *index, "2026-12-31"));
    auto crates = index->crates().value();
    ASSERT_EQ(crates.size(), 1u);
    EXPECT_EQ(crates[0].name, "Cierre largo");
    EXPECT_EQ(crates[0].tracks, (std::vector<std::int64_t>{tracks[3].id, tracks[0].id}));
    ASSERT_TRUE(index->crate_delete(crate));
    EXPECT_TRUE(index->crates().value().empty());
}

class NoEvents final : public platform::Events {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
};

TEST_F(CollectionIndex, OnlyFilesInsideTheFolderAreListedOrServed) {
    auto outside = root / "fuera";
    audio_fixture::unique_copy(tone, outside / "secreto.mp3", 1);
    audio_fixture::unique_copy(tone, folder / "sub" / "secreto.mp3", 2);
    audio_fixture::unique_copy(tone, folder / "propia.mp3", 3);
    fs::create_symlink(outside / "secreto.mp3", folder / "enlace.mp3");
    fs::create_directory_symlink(outside, folder / "carpeta enlazada");

    // Declared before the collection, which is given a reference to it, so it is destroyed after
    // the collection.
    NoEvents events;
    CollectionSettings settings;
    settings.index_file = db_file;
    settings.folder = [&] { return std::optional(folder); };
    settings.make_reader = [] { return std::make_unique<TagReader>(); };
    settings.workers = 1;
    settings.settle = 0ms;
    auto collection = Collection::start(std::move(settings), events).value();
    // The test does not call scan itself; the collection indexes the folder, so this must return
    // before the list is checked.
    collection->wait_idle();
    EXPECT_EQ(index_paths(collection->index()), (std::set<std::string>{"propia.mp3", "sub/secreto.mp3"}))
        << "links are not followed";

    auto id_of = [&](std::string_view path) { return find(collection->index(), path).id; };
    // The ids are taken while the index still matches the disk, then used after the files have
    // been swapped.
    auto own = id_of("propia.mp3"), nested = id_of("sub/secreto.mp3");
    EXPECT_EQ(collection->file_path(own), folder / "propia.mp3");
    // Indexed files swapped for links before the next scan: neither is served.
    fs::remove(folder / "propia.mp3");
    fs::create_symlink(outside / "secreto.mp3", folder / "propia.mp3");
    fs::remove_all(folder / "sub");
    // Here the file's own name is no link; its parent folder is. Looking at the last part of the
    // path alone would miss that it leads outside.
    fs::create_directory_symlink(outside, folder / "sub");
    EXPECT_EQ(collection->file_path(own), std::nullopt);
    EXPECT_EQ(collection->file_path(nested), std::nullopt);
    EXPECT_EQ(collection->file_path(9999), std::nullopt);
}

}  // namespace
