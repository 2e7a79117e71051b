// Opening the index: the damage check, the journal mode, and the migrations in order.
#include <array>
#include <chrono>
#include <system_error>

#include "collection/index.h"
#include "failure/try.h"

namespace {

// Each entry moves the schema from its position to the next version; released entries never change.
constexpr std::array<std::string_view, Index::schema_version> migrations{
    R"(CREATE TABLE tracks(
         id INTEGER PRIMARY KEY,
         path TEXT NOT NULL UNIQUE,
         size INTEGER NOT NULL,
         mtime_ns INTEGER NOT NULL,
         hash TEXT NOT NULL,
         added TEXT NOT NULL,
         state INTEGER NOT NULL DEFAULT 0,
         reason TEXT NOT NULL DEFAULT '',
         duration REAL,
         title TEXT, artist TEXT, album TEXT, genre TEXT, year TEXT, comment TEXT, tag_bpm TEXT, tag_key TEXT,
         analysis_version INTEGER, analysis_settings TEXT, bpm REAL, camelot TEXT, loudness REAL, gain REAL,
         analysed_hash TEXT NOT NULL DEFAULT '',
         bpm_locked REAL, key_locked TEXT);
       CREATE INDEX tracks_by_content ON tracks(size, hash);
       CREATE TABLE settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);)",
    R"(CREATE TABLE crates(id INTEGER PRIMARY KEY, name TEXT NOT NULL);
       CREATE TABLE crate_tracks(
         crate INTEGER NOT NULL REFERENCES crates(id) ON DELETE CASCADE,
         track INTEGER NOT NULL REFERENCES tracks(id) ON DELETE CASCADE,
         position INTEGER NOT NULL,
         PRIMARY KEY(crate, track));)",
};

Result<int> user_version(Database& db) {
    auto query = TRY(db.prepare("PRAGMA user_version"));
    if (!TRY(query.step())) return 0;
    return static_cast<int>(query.integer(0));
}

Result<void> migrate(Database& db) {
    int version = TRY(user_version(db));
    if (version > Index::schema_version)
        return std::unexpected(fail(500, "Índice local de una versión más reciente de la aplicación."));
    for (; version < Index::schema_version; ++version) {
        TRY(in_transaction(db, [&]() -> Result<void> {
            TRY(db.exec(migrations[static_cast<std::size_t>(version)]));
            return db.exec("PRAGMA user_version = " + std::to_string(version + 1));
        }));
    }
    return {};
}

Result<Database> open_checked(const std::filesystem::path& file) {
    auto db = TRY(Database::open(file));
    // Reading the schema is what fails first on a file that is not a database at all.
    TRY(user_version(db));
    auto verdict = db.integrity_check();
    if (!verdict) return std::unexpected(verdict.error());
    if (*verdict != "ok") return std::unexpected(fail(500, "Índice local dañado: " + *verdict));
    return db;
}

void move_aside(const std::filesystem::path& file) {
    auto stamp = std::to_string(std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1));
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::path from = file.string() + suffix;
        if (std::filesystem::exists(from, ignored))
            std::filesystem::rename(from, file.string() + ".damaged-" + stamp + suffix, ignored);
    }
}

Result<Database> prepared(Database db) {
    TRY(db.exec("PRAGMA journal_mode = WAL"));
    // With WAL, NORMAL never corrupts the file; a crash may lose only the last commits.
    TRY(db.exec("PRAGMA synchronous = NORMAL"));
    TRY(db.exec("PRAGMA foreign_keys = ON"));
    TRY(migrate(db));
    return db;
}

}  // namespace

Result<std::unique_ptr<Index>> Index::open(const std::filesystem::path& file, Rebuilt* rebuilt) {
    if (rebuilt) *rebuilt = Rebuilt::No;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    auto db = open_checked(file);
    if (!db) {
        // A file that fails its check is set aside, never deleted, and the folder lists it anew.
        move_aside(file);
        if (rebuilt) *rebuilt = Rebuilt::Yes;
        db = TRY(Database::open(file));
    }
    // A schema this build does not know is a newer app's: it is refused, not replaced.
    auto ready = TRY(prepared(std::move(*db)));
    return std::make_unique<Index>(std::move(ready));
}
