#include "shell/workers.h"

Workers::~Workers() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void Workers::run(std::function<void()> job) {
    std::lock_guard lock(m_lock);
    m_jobs.push_back(std::move(job));
    // Blocking network and credential-store calls are the norm here, so a job never queues behind
    // another: without an idle thread, start one.
    if (m_idle >= m_jobs.size()) m_wake.notify_one();
    else m_threads.emplace_back(&Workers::work, this);
}

void Workers::work() {
    std::unique_lock lock(m_lock);
    for (;;) {
        if (!m_jobs.empty()) {
            auto job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        if (m_stopping) return;
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        --m_idle;
    }
}
