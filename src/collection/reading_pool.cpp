#include "collection/reading_pool.h"

#include "platform/idle_priority.h"

ReadingPool::ReadingPool(Index& index, std::function<std::filesystem::path()> folder, MakeReader make_reader,
                         std::size_t workers, Done done)
    : m_index(index), m_folder(std::move(folder)), m_make_reader(std::move(make_reader)), m_done(std::move(done)) {
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) m_threads.emplace_back([this] { work(); });
}

ReadingPool::~ReadingPool() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& thread : m_threads) thread.join();
}

std::size_t ReadingPool::default_workers() {
    return std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2);
}

void ReadingPool::wake() {
    {
        std::lock_guard lock(m_lock);
        ++m_wakes;
    }
    m_changed.notify_all();
}

void ReadingPool::wait_idle() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] {
        return m_stopping || (m_busy.empty() && m_waiting == m_threads.size() && m_idle_wakes == m_wakes);
    });
}

void ReadingPool::work() {
    // The window, the player and downloads come first; reading waits for spare time.
    platform::lower_thread_priority();
    auto reader = m_make_reader();
    bool analyse = reader->analysis_version() != 0;
    for (;;) {
        std::optional<ReadJob> job;
        {
            std::unique_lock lock(m_lock);
            if (m_stopping) return;
            // Every wake up to this one is answered by the query that follows.
            std::uint64_t seen_wakes = m_wakes;
            auto next = m_index.next_job(reader->analysis_version(), reader->analysis_settings(), analyse, m_busy);
            if (!next || !*next) {
                m_idle_wakes = std::max(m_idle_wakes, seen_wakes);
                ++m_waiting;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return m_stopping || m_wakes != seen_wakes; });
                --m_waiting;
                continue;
            }
            job = **next;
            m_busy.insert(job->id);
        }
        auto facts = reader->read(m_folder() / job->path, job->analyse ? Analyse::Yes : Analyse::No);
        bool unavailable = !facts && facts.error().status == reader_unavailable;
        // A store that fails leaves the file unread; it is tried again at the next wake.
        if (facts) (void)m_index.store_facts(*job, *facts);
        else if (!unavailable) (void)m_index.store_failure(*job, facts.error().message);
        // Still counted as busy meanwhile, so that waiting for the pool waits for this too.
        if (m_done && !unavailable) m_done(job->id);
        {
            std::unique_lock lock(m_lock);
            m_busy.erase(job->id);
            // A reader that cannot work now is given a pause, not the next file at once.
            if (unavailable) m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_stopping; });
        }
        m_changed.notify_all();
    }
}
