/*
 * Batches events in a queue and hands them to the page through a callback that is used once. An
 * event and a wait each trigger a flush, so delivery happens as soon as both are present, in
 * whichever order they came.
 */
#include "shell/page_events.h"

void PageEvents::emit(std::string_view name, const nlohmann::json& payload) {
    {
        std::lock_guard lock(m_lock);
        // Before the page listens there is no one to tell; keeping them would only grow the queue.
        if (!m_listening) return;
        m_queue.push_back({{"event", name}, {"payload", payload}});
    }
    m_to_main([this] { flush(); });
}

void PageEvents::wait(Deliver deliver) {
    Deliver previous;
    {
        std::lock_guard lock(m_lock);
        m_listening = true;
        previous = std::exchange(m_waiting, std::move(deliver));
    }
    if (previous) previous(nlohmann::json::array());
    flush();
}

void PageEvents::reset() {
    std::lock_guard lock(m_lock);
    m_listening = false;
    m_queue = nlohmann::json::array();
    m_waiting = nullptr;
}

void PageEvents::flush() {
    Deliver deliver;
    nlohmann::json batch;
    {
        std::lock_guard lock(m_lock);
        if (!m_waiting || m_queue.empty()) return;
        deliver = std::exchange(m_waiting, nullptr);
        batch = std::exchange(m_queue, nlohmann::json::array());
    }
    // Runs after the lock is released, because a callback that came back into emit or wait would
    // deadlock on it.
    deliver(batch);
}
