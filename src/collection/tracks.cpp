// The index's files: what a scan changes, what a reading stores, and the member's locked values.
#include "collection/index.h"
#include "failure/try.h"

namespace {

// The numbers kept in the `state` column. The SQL below spells them out as 0, 1 and 2, so they
// change together or not at all, and rows already stored hold them too.
enum : int { pending = 0, read = 1, failed = 2 };

// `track_from` reads these columns by position, from 0 for `id` to 25 for `key_locked`. A column
// added in the middle shifts the numbers after it there.
constexpr std::string_view track_columns =
    "id, path, size, mtime_ns, hash, added, state, reason, duration, title, artist, album, genre, year, comment, "
    "tag_bpm, tag_key, analysis_version, analysis_settings, bpm, camelot, loudness, gain, analysed_hash, "
    "bpm_locked, key_locked";

Track track_from(const Statement& row) {
    Track track;
    track.id = row.integer(0);
    track.path = row.text(1);
    track.size = row.integer(2);
    track.mtime_ns = row.integer(3);
    track.hash = row.text(4);
    track.added = row.text(5);
    auto state = row.integer(6);
    // A number other than 1 or 2 reads as pending.
    track.state = state == read ? ReadState::Read : state == failed ? ReadState::Failed : ReadState::Pending;
    track.reason = row.text(7);
    track.duration = row.optional_real(8);
    track.tags = {row.optional_text(9),  row.optional_text(10), row.optional_text(11), row.optional_text(12),
                  row.optional_text(13), row.optional_text(14), row.optional_text(15), row.optional_text(16)};
    // The version stands for the whole analysis: `store_facts` writes the analysis columns in one
    // statement and `apply` clears them in one, so a null version means there is none.
    if (!row.is_null(17)) {
        track.analysis = Analysis{static_cast<int>(row.integer(17)), row.text(18), row.real(19), row.text(20),
                                  row.real(21), row.real(22)};
    }
    track.analysed_hash = row.text(23);
    track.bpm_locked = row.optional_real(24);
    track.key_locked = row.optional_text(25);
    return track;
}

}  // namespace

Result<std::vector<KnownFile>> Index::known() {
    std::lock_guard lock(m_lock);
    auto query = TRY(m_db.prepare("SELECT id, path, size, mtime_ns, hash FROM tracks"));
    std::vector<KnownFile> files;
    while (TRY(query.step()))
        files.push_back({query.integer(0), query.text(1), query.integer(2), query.integer(3), query.text(4)});
    return files;
}

// Applies a scan in an order that keeps `path` unique at each statement: removals free names,
// renames move through parked names, and additions come last, when the names they need are free.
// Renamed, touched and replaced files keep their id, and with it their place in crates.
Result<void> Index::apply(const ScanChanges& changes, std::string_view today) {
    if (changes.empty()) return {};
    std::lock_guard lock(m_lock);
    // Inside the lambda, TRY returns from the lambda, so a failed statement reaches
    // `in_transaction` as the result of the work.
    return in_transaction(m_db, [&]() -> Result<void> {
        // Removals first: a file renamed onto a removed one's name takes over the name.
        auto remove = TRY(m_db.prepare("DELETE FROM tracks WHERE id = ?"));
        // Deleting a track also deletes its `crate_tracks` rows, through ON DELETE CASCADE.
        for (auto id : changes.removed) TRY(remove.bind(1, id).run());
        auto rename = TRY(m_db.prepare("UPDATE tracks SET path = ?, mtime_ns = ? WHERE id = ?"));
        // Two renamed files may swap names: park them on names no file can have first.
        for (auto& [id, file] : changes.renamed) {
            // If row 3 is a.mp3 and row 5 is b.mp3 and they swap, giving row 3 the name b.mp3 at
            // once would break the UNIQUE rule. They first become the byte 0x01 followed by "3"
            // and by "5", which differ because ids do.
            std::string parked = std::to_string(id);
            parked.insert(parked.begin(), '\x01');
            TRY(rename.bind(1, parked).bind(2, file.mtime_ns).bind(3, id).run());
        }
        // By now each renamed row has left its old name, so the final names can be given in any
        // order.
        for (auto& [id, file] : changes.renamed) TRY(rename.bind(1, file.path).bind(2, file.mtime_ns).bind(3, id).run());
        // Only the path and mtime are written. The hash, the facts and the state stay, so a
        // touched file is not queued for another reading.
        for (auto& [id, file] : changes.touched) TRY(rename.bind(1, file.path).bind(2, file.mtime_ns).bind(3, id).run());
        // New content: whatever was read or analysed is of the old one, and so are the member's values.
        auto replace = TRY(m_db.prepare(
            "UPDATE tracks SET size = ?, mtime_ns = ?, hash = ?, state = 0, reason = '', duration = NULL, "
            "title = NULL, artist = NULL, album = NULL, genre = NULL, year = NULL, comment = NULL, tag_bpm = NULL, "
            "tag_key = NULL, analysis_version = NULL, analysis_settings = NULL, bpm = NULL, camelot = NULL, "
            "loudness = NULL, gain = NULL, analysed_hash = '', bpm_locked = NULL, key_locked = NULL WHERE id = ?"));
        // State 0 puts the track back in the queue of `next_job`. The path and the date added
        // stay.
        for (auto& [id, file] : changes.replaced)
            TRY(replace.bind(1, file.size).bind(2, file.mtime_ns).bind(3, file.hash).bind(4, id).run());
        // Columns not named here take their defaults, among them state 0, so `next_job` finds the
        // new file.
        auto add = TRY(m_db.prepare("INSERT INTO tracks(path, size, mtime_ns, hash, added) VALUES(?, ?, ?, ?, ?)"));
        for (auto& file : changes.added)
            TRY(add.bind(1, file.path).bind(2, file.size).bind(3, file.mtime_ns).bind(4, file.hash).bind(5, today).run());
        return {};
    });
}

// Takes no lock itself: the callers hold `m_lock` for the whole query. `where` becomes part of the
// SQL, so it must be fixed text, with the value passed as `id` for its one placeholder.
Result<std::vector<Track>> Index::select_tracks(std::string_view where, std::optional<std::int64_t> id) {
    auto query = TRY(m_db.prepare("SELECT " + std::string(track_columns) + " FROM tracks " + std::string(where)));
    if (id) query.bind(1, *id);
    std::vector<Track> tracks;
    while (TRY(query.step())) tracks.push_back(track_from(query));
    return tracks;
}

Result<std::vector<Track>> Index::tracks() {
    std::lock_guard lock(m_lock);
    return select_tracks("ORDER BY id", std::nullopt);
}

Result<std::optional<Track>> Index::track(std::int64_t id) {
    std::lock_guard lock(m_lock);
    auto found = TRY(select_tracks("WHERE id = ?", id));
    // An unknown id is an empty optional, not a failure.
    if (found.empty()) return std::optional<Track>();
    return std::optional<Track>(std::move(found.front()));
}

// Keeps the order of `ids` and repeats a track whose id is repeated. Unknown ids are left out, so
// the result can be shorter than `ids` and must not be matched to it by position.
Result<std::vector<Track>> Index::tracks_by_id(const std::vector<std::int64_t>& ids) {
    std::lock_guard lock(m_lock);
    std::vector<Track> tracks;
    for (auto id : ids) {
        auto found = TRY(select_tracks("WHERE id = ?", id));
        if (!found.empty()) tracks.push_back(std::move(found.front()));
    }
    return tracks;
}

// Picks the next file to read, lowest id first: pending files before those whose analysis is out
// of date. `busy` holds ids to pass over, since handing out a job changes nothing in the table and
// the same row would come up again. Failed files match neither query, so they wait until `apply`
// sees new content and sets them back to pending.
Result<std::optional<ReadJob>> Index::next_job(int version, std::string_view settings, bool analyse,
                                               const std::set<std::int64_t>& busy) {
    std::lock_guard lock(m_lock);
    auto unread = TRY(m_db.prepare("SELECT id, path, hash FROM tracks WHERE state = 0 ORDER BY id"));
    while (TRY(unread.step())) {
        if (!busy.contains(unread.integer(0)))
            return std::optional<ReadJob>(ReadJob{unread.integer(0), unread.text(1), unread.text(2), analyse});
    }
    // Without analysis, a file that has been read needs nothing more, whatever version its row
    // holds.
    if (!analyse) return std::optional<ReadJob>();
    // The IS NULL test is needed because in SQL a comparison with NULL is not true, so a file read
    // for its tags alone would never be picked. A row with version 3 is picked when version 4 is
    // asked for, and so is one with the same version but other settings.
    auto stale = TRY(m_db.prepare(
        "SELECT id, path, hash FROM tracks WHERE state = 1 AND "
        "(analysis_version IS NULL OR analysis_version != ? OR analysis_settings != ?) ORDER BY id"));
    stale.bind(1, static_cast<std::int64_t>(version)).bind(2, settings);
    while (TRY(stale.step())) {
        if (!busy.contains(stale.integer(0)))
            return std::optional<ReadJob>(ReadJob{stale.integer(0), stale.text(1), stale.text(2), true});
    }
    return std::optional<ReadJob>();
}

// Stores a reading only if the row still has the hash the job was made with. When a scan replaced
// the content meanwhile, the updates match no row, the call still succeeds, and the file stays
// pending for a new job.
Result<void> Index::store_facts(const ReadJob& job, const FileFacts& facts) {
    std::lock_guard lock(m_lock);
    auto tags = TRY(m_db.prepare(
        "UPDATE tracks SET state = 1, reason = '', duration = ?, title = ?, artist = ?, album = ?, genre = ?, "
        "year = ?, comment = ?, tag_bpm = ?, tag_key = ? WHERE id = ? AND hash = ?"));
    const Tags& t = facts.tags;
    TRY(tags.bind(1, facts.duration).bind(2, t.title).bind(3, t.artist).bind(4, t.album).bind(5, t.genre)
            .bind(6, t.year).bind(7, t.comment).bind(8, t.bpm).bind(9, t.key).bind(10, job.id).bind(11, job.hash)
            .run());
    // A reading without analysis leaves the analysis columns as they are.
    if (!facts.analysis) return {};
    const Analysis& a = *facts.analysis;
    // The WHERE clause makes the row's `hash` equal to the job's, so `analysed_hash` records the
    // content that was analysed.
    auto analysis = TRY(m_db.prepare(
        "UPDATE tracks SET analysis_version = ?, analysis_settings = ?, bpm = ?, camelot = ?, loudness = ?, "
        "gain = ?, analysed_hash = hash WHERE id = ? AND hash = ?"));
    return analysis.bind(1, static_cast<std::int64_t>(a.version)).bind(2, a.settings).bind(3, a.bpm)
        .bind(4, a.camelot).bind(5, a.loudness).bind(6, a.gain).bind(7, job.id).bind(8, job.hash).run();
}

// The same hash condition as in `store_facts` keeps a late failure from marking newer content.
// Tags and analysis already stored stay.
Result<void> Index::store_failure(const ReadJob& job, std::string_view reason) {
    std::lock_guard lock(m_lock);
    auto update = TRY(m_db.prepare("UPDATE tracks SET state = 2, reason = ? WHERE id = ? AND hash = ?"));
    return update.bind(1, reason).bind(2, job.id).bind(3, job.hash).run();
}

// Takes over a file's new size, mtime and fingerprint while its tags, analysis and locked values
// stay, unlike a replacement in `apply`. Once size and mtime match the file again, a scan does not
// open it.
Result<void> Index::store_rewrite(std::int64_t id, const FoundFile& now) {
    std::lock_guard lock(m_lock);
    // `analysed_hash` moves with the new hash, so the analysis still counts as being of this
    // content; an empty one stays empty, because there was no analysis to carry over.
    auto update = TRY(m_db.prepare(
        "UPDATE tracks SET size = ?, mtime_ns = ?, hash = ?, analysed_hash = CASE WHEN analysed_hash = '' "
        "THEN '' ELSE ? END WHERE id = ?"));
    return update.bind(1, now.size).bind(2, now.mtime_ns).bind(3, now.hash).bind(4, now.hash).bind(5, id).run();
}

Result<void> Index::lock_bpm(std::int64_t id, std::optional<double> bpm) {
    std::lock_guard lock(m_lock);
    auto update = TRY(m_db.prepare("UPDATE tracks SET bpm_locked = ? WHERE id = ?"));
    TRY(update.bind(1, bpm).bind(2, id).run());
    // An UPDATE that matches no row succeeds in SQLite, so the count of changed rows is what tells
    // an unknown id. Writing the value a row already has still counts as a change.
    if (m_db.changes() == 0) return std::unexpected(fail(404, "Archivo no encontrado en el índice."));
    return {};
}

Result<void> Index::lock_key(std::int64_t id, std::optional<std::string> camelot) {
    std::lock_guard lock(m_lock);
    auto update = TRY(m_db.prepare("UPDATE tracks SET key_locked = ? WHERE id = ?"));
    TRY(update.bind(1, camelot).bind(2, id).run());
    // As in `lock_bpm`, zero changed rows means the id is unknown. The count is read under the
    // same lock, before another statement can alter it.
    if (m_db.changes() == 0) return std::unexpected(fail(404, "Archivo no encontrado en el índice."));
    return {};
}

Result<std::optional<std::string>> Index::setting(std::string_view name) {
    std::lock_guard lock(m_lock);
    auto query = TRY(m_db.prepare("SELECT value FROM settings WHERE name = ?"));
    query.bind(1, name);
    // A name never set gives an empty optional, which differs from a stored empty text.
    if (!TRY(query.step())) return std::optional<std::string>();
    return std::optional<std::string>(query.text(0));
}

Result<void> Index::set_setting(std::string_view name, std::string_view value) {
    std::lock_guard lock(m_lock);
    // `name` is the primary key, so a second value for it overwrites the first instead of failing.
    auto upsert = TRY(m_db.prepare("INSERT INTO settings(name, value) VALUES(?, ?) "
                                   "ON CONFLICT(name) DO UPDATE SET value = excluded.value"));
    return upsert.bind(1, name).bind(2, value).run();
}
