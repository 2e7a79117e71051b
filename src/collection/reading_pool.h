// ReadingPool: the background workers that read and analyse indexed files, one per two cores, at
// idle priority, writing each result into the index as it comes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "collection/index.h"
#include "collection/reader.h"

class ReadingPool {
public:
    using MakeReader = std::function<std::unique_ptr<FileReader>()>;
    using Done = std::function<void(std::int64_t id)>;

    // `folder` is read on every job, since the member may change it.
    ReadingPool(Index& index, std::function<std::filesystem::path()> folder, MakeReader make_reader,
                std::size_t workers, Done done);
    ReadingPool(const ReadingPool&) = delete;
    ReadingPool& operator=(const ReadingPool&) = delete;
    ~ReadingPool();

    // New work may be there: wakes the workers that wait.
    void wake();
    // Waits until no job is left or under way; for tests and benchmarks.
    void wait_idle();

    static std::size_t default_workers();

private:
    void work();

    Index& m_index;
    std::function<std::filesystem::path()> m_folder;
    MakeReader m_make_reader;
    Done m_done;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::set<std::int64_t> m_busy;
    std::size_t m_waiting = 0;
    std::uint64_t m_wakes = 0;
    std::uint64_t m_idle_wakes = 0;  // the latest wake after which a worker found nothing to do
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
