/*
 * Lends pairs of libcurl handles to calls and takes them back, so that a later call can reuse an
 * open connection. create sets up one share handle, whose callbacks lock mutexes held in the pool;
 * take and give_back guard the idle list with a separate one. A pair belongs to its caller from
 * take until it is given back.
 */
#include "service/http_pool.h"

namespace {

// Idle pairs kept for reuse; more only exist while that many calls run at once.
constexpr std::size_t max_idle_handles = 16;

using ShareLocks = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

// The kind of data picks the mutex, so DNS lookups and TLS session access don't block each other.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    static_cast<ShareLocks*>(locks)->at(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* locks) {
    static_cast<ShareLocks*>(locks)->at(data).unlock();
}

}  // namespace

std::expected<std::unique_ptr<HandlePool>, std::string> HandlePool::create() {
    std::unique_ptr<HandlePool> pool(new HandlePool());
    pool->m_share.reset(curl_share_init());
    if (!pool->m_share) return std::unexpected("libcurl could not create a share handle");
    CURLSH* share = pool->m_share.get();
    bool shared = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock_share) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock_share) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_USERDATA, &pool->m_share_locks) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!shared) return std::unexpected("libcurl refused to share DNS answers and TLS sessions");
    return pool;
}

std::unique_ptr<Handles> HandlePool::take() {
    {
        std::lock_guard lock(m_lock);
        if (!m_idle.empty()) {
            auto handles = std::move(m_idle.back());
            m_idle.pop_back();
            return handles;
        }
    }
    // Made after the lock is released, so other calls can reach the idle list meanwhile.
    auto handles = std::make_unique<Handles>(Handles{CurlMulti(curl_multi_init()), CurlEasy(curl_easy_init())});
    if (!handles->multi || !handles->easy) return nullptr;
    return handles;
}

void HandlePool::give_back(std::unique_ptr<Handles> handles) {
    curl_easy_reset(handles->easy.get());
    std::lock_guard lock(m_lock);
    // With 16 idle already, the pair is not moved and is freed on return, after the lock is gone.
    if (m_idle.size() < max_idle_handles) m_idle.push_back(std::move(handles));
}
