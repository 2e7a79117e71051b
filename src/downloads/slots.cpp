/*
 * Lends permits from one counter under one lock. A claim that finds none free asks a holder to
 * yield, then waits for give_back to wake it.
 */
#include "downloads/slots.h"

void DownloadSlots::on_free(std::function<void()> notify) {
    std::lock_guard lock(m_lock);
    m_notify = std::move(notify);
}

void DownloadSlots::on_wanted(std::function<bool()> yield) {
    std::lock_guard lock(m_lock);
    m_yield = std::move(yield);
}

std::optional<DownloadSlots::Permit> DownloadSlots::claim(std::chrono::milliseconds limit) {
    if (auto permit = take(1)) return permit;
    std::function<bool()> yield;
    {
        std::lock_guard lock(m_lock);
        yield = m_yield;
        // Reserved before yield runs, so a permit returned at once is kept from take(): with 1
        // free and 1 reserved, 1 - 1 < 1.
        ++m_reserved;
    }
    const bool yielding = yield && yield();
    std::unique_lock lock(m_lock);
    const bool freed = yielding && m_returned.wait_for(lock, limit, [this] { return m_free > 0; });
    --m_reserved;
    if (!freed) return std::nullopt;
    --m_free;
    return Permit(this, 1);
}

std::optional<DownloadSlots::Permit> DownloadSlots::take(int wanted) {
    std::lock_guard lock(m_lock);
    if (m_free - m_reserved < wanted) return std::nullopt;
    m_free -= wanted;
    return Permit(this, wanted);
}

void DownloadSlots::give_back(int n) {
    std::function<void()> notify;
    {
        std::lock_guard lock(m_lock);
        m_free += n;
        // Copied under the lock, called after it, so the callback may claim permits.
        notify = m_notify;
    }
    m_returned.notify_all();
    if (notify) notify();
}
