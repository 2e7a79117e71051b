/*
 * Keeps the index of a folder's files in step with the disk and tells the page what changed.
 * Callers on other threads only raise a counter or add ids to the pending sets under m_lock; one
 * background thread turns these into scans and events. A scan ends by waking the reading pool,
 * whose callback puts each id it reports into the pending set for the next event. m_write_lock
 * keeps scans and tag writes apart, and scan_now takes m_lock while holding it, so code holding
 * m_lock must not ask for m_write_lock.
 */
#include "collection/collection.h"

#include "collection/scan.h"
#include "collection/tag_write.h"
#include "failure/try.h"
#include "platform/idle_priority.h"

#include <algorithm>

namespace {

// The file at `relative` if it is a plain file that still lies in the folder: a scan follows no
// link, but a file or a folder on the way may have been swapped for one since.
std::optional<std::filesystem::path> inside(const std::filesystem::path& folder, const std::string& relative) {
    namespace fs = std::filesystem;
    auto path = folder / relative;
    std::error_code error;
    // symlink_status looks at the last component itself, so a link is refused here even when it
    // points at a plain file; links higher up the path are left to the canonical check below.
    auto status = fs::symlink_status(path, error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    auto base = fs::canonical(folder, error);
    if (error) return std::nullopt;
    auto real = fs::canonical(path, error);
    // The paths are compared component by component, so with the folder /music a file in /music2
    // does not pass as lying inside.
    if (error || std::ranges::mismatch(base, real).in1 != base.end()) return std::nullopt;
    return path;
}

}  // namespace

Result<std::unique_ptr<Collection>> Collection::start(CollectionSettings settings, platform::Events& events) {
    Rebuilt rebuilt = Rebuilt::No;
    auto index = TRY(Index::open(settings.index_file, &rebuilt));
    return std::make_unique<Collection>(std::move(settings), std::move(index), rebuilt, events);
}

Collection::Collection(CollectionSettings settings, std::unique_ptr<Index> index, Rebuilt rebuilt,
                       platform::Events& events)
    : m_settings(std::move(settings)), m_index(std::move(index)), m_events(events), m_rebuilt(rebuilt == Rebuilt::Yes) {
    // Order matters: run reaches both the monitor and the pool through scan_now, so the thread
    // starts last. The callbacks may fire earlier, since the lock, the sets and the index they use
    // are already built.
    if (m_settings.make_monitor) m_monitor = m_settings.make_monitor([this] { request_scan(); });
    auto folder_now = [this] { return m_settings.folder().value_or(std::filesystem::path()); };
    m_pool = std::make_unique<ReadingPool>(*m_index, folder_now, m_settings.make_reader, m_settings.workers,
                                           [this](std::int64_t id) { after_read(id); });
    m_thread = std::thread([this] { run(); });
}

Collection::~Collection() {
    {
        std::lock_guard lock(m_lock);
        // Set under the lock, so the thread cannot check the flag, miss the notification and then
        // sleep on.
        m_stopping = true;
    }
    m_wake.notify_all();
    // Joined before the pool and the monitor go, because a scan still running uses both.
    m_thread.join();
    m_pool.reset();
    m_monitor.reset();
}

void Collection::request_scan() {
    {
        std::lock_guard lock(m_lock);
        // A counter rather than a flag, so that a request arriving during a scan is not taken as
        // answered by it.
        ++m_scans_asked;
    }
    m_wake.notify_all();
}

void Collection::changed(std::int64_t id) {
    {
        std::lock_guard lock(m_lock);
        // A set, so a row that changes several times between two events is sent once.
        m_changed.insert(id);
    }
    m_wake.notify_all();
}

void Collection::after_read(std::int64_t id) {
    // With tag writing on, what the analysis found goes into the file too, as an edit does.
    auto setting = m_index->setting("write_tags");
    if (setting && *setting == "1") {
        auto track = m_index->track(id);
        if (track && *track && (*track)->analysis && ((*track)->bpm() || (*track)->camelot()))
            (void)write_tags_of(**track);
    }
    // Comes after the tag write, so the page is sent the row as the rewrite left it; a failed
    // write is dropped and the row is still announced.
    changed(id);
}

Result<void> Collection::write_tags_of(const Track& track) {
    auto folder = m_settings.folder();
    if (!folder) return std::unexpected(fail(0, "Selecciona una carpeta."));
    // Held until store_rewrite is done: a scan in between would find the new file contents against
    // the old record.
    std::lock_guard writing(m_write_lock);
    auto found = inside(*folder, track.path);
    if (!found) return std::unexpected(fail(404, "El archivo ya no está en la carpeta."));
    const auto& file = *found;
    // Only the file the analysis read, never one changed since.
    const std::string& expected = track.analysed_hash.empty() ? track.hash : track.analysed_hash;
    TRY(write_tags(file, expected, track.bpm(), track.camelot()));
    std::error_code error;
    auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
    auto mtime = std::filesystem::last_write_time(file, error).time_since_epoch();
    if (error) return std::unexpected(fail(500, "No se pudo leer el archivo escrito."));
    auto hash = TRY(hash_prefix(file, size));
    // Size, time and hash are those of the file after the write, while the path stays relative to
    // the folder as in the index.
    return m_index->store_rewrite(
        track.id, {track.path, size, std::chrono::duration_cast<std::chrono::nanoseconds>(mtime).count(), hash});
}

void Collection::run() {
    // Scans read every new file's edges; the window and downloads come first.
    platform::lower_thread_priority();
    std::unique_lock lock(m_lock);
    while (!m_stopping) {
        if (m_scans_done != m_scans_asked) {
            // Let a burst settle; every request inside it is answered by the one scan.
            m_wake.wait_for(lock, m_settings.settle, [&] { return m_stopping; });
            // Read after the settling wait and before unlocking. If it is 3 and a request during
            // the scan makes m_scans_asked 4, m_scans_done becomes 3 and the loop scans again.
            auto asked = m_scans_asked;
            lock.unlock();
            scan_now();
            lock.lock();
            m_scans_done = asked;
            // Wakes wait_idle, which sleeps on the same condition. The count advances even when
            // the scan failed or no folder is chosen, so that wait still ends.
            m_wake.notify_all();
            continue;
        }
        if (!m_changed.empty() || !m_removed.empty()) {
            // flush_changes takes m_lock itself. The wait after it spaces the events out: changes
            // made meanwhile gather in the sets and leave together.
            lock.unlock();
            flush_changes();
            lock.lock();
            m_wake.wait_for(lock, m_settings.event_interval, [&] { return m_stopping; });
            continue;
        }
        m_wake.wait(lock, [&] {
            return m_stopping || m_scans_done != m_scans_asked || !m_changed.empty() || !m_removed.empty();
        });
    }
}

void Collection::scan_now() {
    auto folder = m_settings.folder();
    {
        std::lock_guard lock(m_lock);
        // With no folder chosen any more the monitor is handed an empty path. m_watched lets
        // repeated scans of one folder leave its watch alone.
        if (m_monitor && folder != m_watched) m_monitor->watch(folder.value_or(std::filesystem::path()));
        m_watched = folder;
    }
    if (!folder) return;
    std::lock_guard writing(m_write_lock);
    auto changes = scan(*folder, *m_index, today_text());
    if (!changes) return;
    std::lock_guard lock(m_lock);
    for (const auto& [id, file] : changes->renamed) m_changed.insert(id);
    for (const auto& [id, file] : changes->touched) m_changed.insert(id);
    for (const auto& [id, file] : changes->replaced) m_changed.insert(id);
    for (auto id : changes->removed) m_removed.insert(id);
    // New files have no id in the changes: the page is told to fetch the listing again.
    if (!changes->added.empty()) m_changed.insert(0);
    m_pool->wake();
}

void Collection::flush_changes() {
    std::set<std::int64_t> changed, removed;
    {
        std::lock_guard lock(m_lock);
        // Swapped out so the query and the event run without the lock; ids added from here on wait
        // for the next flush.
        std::swap(changed, m_changed);
        std::swap(removed, m_removed);
    }
    // Id 0 is the marker scan_now leaves for new files, and is taken out before the ids are looked
    // up as rows.
    bool added = changed.erase(0) > 0;
    auto rows = m_index->tracks_by_id({changed.begin(), changed.end()});
    nlohmann::json tracks = nlohmann::json::array();
    if (rows)
        for (const auto& track : *rows) tracks.push_back(track_json(track));
    m_events.emit(collection_event, {{"tracks", tracks}, {"removed", std::vector<std::int64_t>(removed.begin(), removed.end())},
                                     {"added", added}});
}

Result<nlohmann::json> Collection::listing() {
    auto tracks = TRY(m_index->tracks());
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& track : tracks) rows.push_back(track_json(track));
    bool rebuilt;
    {
        std::lock_guard lock(m_lock);
        // Cleared by the first listing that gets this far; one that failed to read the tracks has
        // returned earlier and leaves the notice for the next.
        rebuilt = std::exchange(m_rebuilt, false);
    }
    return nlohmann::json{{"tracks", std::move(rows)}, {"rebuilt", rebuilt}, {"folder", m_settings.folder().has_value()}};
}

std::optional<std::filesystem::path> Collection::file_path(std::int64_t id) {
    auto folder = m_settings.folder();
    if (!folder) return std::nullopt;
    auto track = m_index->track(id);
    if (!track || !*track) return std::nullopt;
    return inside(*folder, (*track)->path);
}

void Collection::wait_idle() {
    {
        std::unique_lock lock(m_lock);
        // Scans first, then the pool, because a scan is what gives the pool new work. Pending
        // events are not waited for.
        m_wake.wait(lock, [&] { return m_stopping || m_scans_done == m_scans_asked; });
    }
    m_pool->wait_idle();
}
