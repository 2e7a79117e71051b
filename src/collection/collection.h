// Collection: the member's own files kept listed: the index, the scans that follow the folder,
// the readers that fill it in, and the events that tell the page what changed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "collection/index.h"
#include "collection/reading_pool.h"
#include "platform/events.h"
#include "platform/file_monitor.h"

inline constexpr char collection_event[] = "collection-changed";

struct CollectionSettings {
    std::filesystem::path index_file;
    // The folder to list, read before every scan; none while no folder is chosen.
    std::function<std::optional<std::filesystem::path>()> folder;
    ReadingPool::MakeReader make_reader;
    std::size_t workers = ReadingPool::default_workers();
    // A burst of changes (a download being saved, a folder copied in) makes one scan.
    std::chrono::milliseconds settle{300};
    std::chrono::milliseconds event_interval{250};
    // Makes the folder's watcher, handed what to call on a change; none in tests that scan by hand.
    std::function<std::unique_ptr<platform::FileMonitor>(std::function<void()> changed)> make_monitor;
};

class Collection {
public:
    // Opens (or rebuilds) the index and starts the first scan in the background.
    static Result<std::unique_ptr<Collection>> start(CollectionSettings settings, platform::Events& events);
    ~Collection();

    // Any thread: the folder may have changed.
    void request_scan();

    // Every row, and whether the index had to be rebuilt this start (said once).
    Result<nlohmann::json> listing();
    Index& index() { return *m_index; }

    // The indexed file's path in the current folder, if it is still a plain file there.
    std::optional<std::filesystem::path> file_path(std::int64_t id);
    std::optional<std::filesystem::path> folder() const { return m_settings.folder(); }

    // Tells the page the row changed (after a member's edit).
    void changed(std::int64_t id);

    // Tests and benchmarks: waits until the scans asked for so far are applied and nothing is
    // left to read.
    void wait_idle();

    // Writes the track's BPM and key into its file, if it is still the one that was read, and
    // records the file as it is now, so the next scan does not take it for the member's change.
    Result<void> write_tags_of(const Track& track);

    Collection(CollectionSettings settings, std::unique_ptr<Index> index, Rebuilt rebuilt, platform::Events& events);

private:
    void after_read(std::int64_t id);
    void run();
    void scan_now();
    void flush_changes();

    CollectionSettings m_settings;
    std::unique_ptr<Index> m_index;
    platform::Events& m_events;
    std::unique_ptr<platform::FileMonitor> m_monitor;
    std::mutex m_write_lock;

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_rebuilt;
    bool m_stopping = false;
    std::uint64_t m_scans_asked = 1;
    std::uint64_t m_scans_done = 0;
    std::optional<std::filesystem::path> m_watched;
    std::set<std::int64_t> m_changed;
    std::set<std::int64_t> m_removed;

    std::unique_ptr<ReadingPool> m_pool;
    std::thread m_thread;
};
