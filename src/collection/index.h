// Index: the SQLite file that lists the download folder's audio files, their readings, the
// member's own values and crates. Every method takes the index's lock; any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collection/database.h"
#include "collection/track.h"
#include "failure/failure.h"

// What a scan found for one file on disk.
struct FoundFile {
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string hash;
};

// The index's view of one file, for comparing with the disk.
struct KnownFile {
    std::int64_t id = 0;
    std::string path;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string hash;
};

struct ScanChanges {
    std::vector<FoundFile> added;
    std::vector<std::pair<std::int64_t, FoundFile>> renamed;   // keeps everything but the path
    std::vector<std::pair<std::int64_t, FoundFile>> touched;   // same content, new mtime
    std::vector<std::pair<std::int64_t, FoundFile>> replaced;  // new content: read again
    std::vector<std::int64_t> removed;
    bool empty() const { return added.empty() && renamed.empty() && touched.empty() && replaced.empty() && removed.empty(); }
};

// A file waiting to be read, and whether its analysis is wanted.
struct ReadJob {
    std::int64_t id = 0;
    std::string path;
    std::string hash;
    bool analyse = false;
};

struct Crate {
    std::int64_t id = 0;
    std::string name;
    std::vector<std::int64_t> tracks;
};

enum class Rebuilt { No, Yes };

class Index {
public:
    // Opens the file, checks it, and migrates it to the current schema. A file that fails the
    // check is moved aside (name + ".damaged-<time>") and a new one made: `rebuilt` says so.
    static Result<std::unique_ptr<Index>> open(const std::filesystem::path& file, Rebuilt* rebuilt = nullptr);

    static constexpr int schema_version = 2;

    Result<std::vector<KnownFile>> known();
    Result<void> apply(const ScanChanges& changes, std::string_view today);

    Result<std::vector<Track>> tracks();
    Result<std::optional<Track>> track(std::int64_t id);
    Result<std::vector<Track>> tracks_by_id(const std::vector<std::int64_t>& ids);

    // The next file to read, skipping `busy`: unread files first, then those whose analysis is
    // missing or was made by another version or settings. Failed files wait for a change.
    Result<std::optional<ReadJob>> next_job(int version, std::string_view settings, bool analyse,
                                            const std::set<std::int64_t>& busy);
    // Stored only if the file still has the hash it was read with.
    Result<void> store_facts(const ReadJob& job, const FileFacts& facts);
    Result<void> store_failure(const ReadJob& job, std::string_view reason);
    // After our own tag write: the file's new size, mtime and hash, analysis kept.
    Result<void> store_rewrite(std::int64_t id, const FoundFile& now);

    // The member's values, which no analysis replaces; none gives the field back to the analysis.
    Result<void> lock_bpm(std::int64_t id, std::optional<double> bpm);
    Result<void> lock_key(std::int64_t id, std::optional<std::string> camelot);

    Result<std::vector<Crate>> crates();
    Result<std::int64_t> crate_create(std::string_view name);
    Result<void> crate_rename(std::int64_t id, std::string_view name);
    Result<void> crate_delete(std::int64_t id);
    Result<void> crate_add(std::int64_t crate, std::int64_t track);
    Result<void> crate_remove(std::int64_t crate, std::int64_t track);
    // Moves the track to `position` (from 0) in the crate's order.
    Result<void> crate_move(std::int64_t crate, std::int64_t track, std::int64_t position);

    Result<std::optional<std::string>> setting(std::string_view name);
    Result<void> set_setting(std::string_view name, std::string_view value);

    explicit Index(Database db) : m_db(std::move(db)) {}

private:
    Result<std::vector<Track>> select_tracks(std::string_view where, std::optional<std::int64_t> id);
    Result<std::vector<std::int64_t>> crate_order(std::int64_t crate);
    Result<void> write_order(std::int64_t crate, const std::vector<std::int64_t>& order);
    Result<void> require_crate(std::int64_t crate);

    std::mutex m_lock;
    Database m_db;
};
