#include "downloads/slots.h"

void DownloadSlots::on_free(std::function<void()> notify) {
    std::lock_guard lock(m_lock);
    m_notify = std::move(notify);
}

std::optional<DownloadSlots::Permit> DownloadSlots::take(int wanted) {
    std::lock_guard lock(m_lock);
    if (m_free < wanted) return std::nullopt;
    m_free -= wanted;
    return Permit(this, wanted);
}

void DownloadSlots::give_back(int n) {
    std::function<void()> notify;
    {
        std::lock_guard lock(m_lock);
        m_free += n;
        notify = m_notify;
    }
    if (notify) notify();
}
