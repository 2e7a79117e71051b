// DownloadSlots: the two transfer permits shared by downloads, the queue and the update installer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

class DownloadSlots {
public:
    // Permits held until it goes; moving hands them on.
    class Permit {
    public:
        Permit(Permit&& other) noexcept : m_owner(std::exchange(other.m_owner, nullptr)), m_count(other.m_count) {}
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                if (m_owner) m_owner->give_back(m_count);
                m_owner = std::exchange(other.m_owner, nullptr);
                m_count = other.m_count;
            }
            return *this;
        }
        ~Permit() {
            if (m_owner) m_owner->give_back(m_count);
        }

    private:
        friend class DownloadSlots;
        Permit(DownloadSlots* owner, int count) : m_owner(owner), m_count(count) {}
        DownloadSlots* m_owner;
        int m_count;
    };

    static constexpr int count = 2;

    // One permit, without waiting; none when both are taken.
    std::optional<Permit> try_one() { return take(1); }
    // Both permits or none, in one step: two installers never each hold one and both give up.
    std::optional<Permit> try_all() { return take(count); }

    // One permit for a direct download: a free one, else one a queued job gives up (it waits
    // again, first in line), for at most `limit`. None at once when no queued job holds one.
    std::optional<Permit> claim(std::chrono::milliseconds limit);

    // Called, outside the lock, whenever a permit comes back.
    void on_free(std::function<void()> notify);
    // Asked, outside the lock, to give one permit back soon; false when it holds none to give.
    void on_wanted(std::function<bool()> yield);

private:
    std::optional<Permit> take(int wanted);
    void give_back(int n);

    std::mutex m_lock;
    std::condition_variable m_returned;
    int m_free = count;
    int m_reserved = 0;  // permits promised to claims that wait for them
    std::function<void()> m_notify;
    std::function<bool()> m_yield;
};
