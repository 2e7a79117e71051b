// HandlePool: the libcurl handles of one HTTP client, kept for reuse with their open connections.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <curl/curl.h>

template <auto release>
struct CurlRelease {
    template <typename T>
    void operator()(T* handle) const { release(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlRelease<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, CurlRelease<curl_multi_cleanup>>;
using CurlShare = std::unique_ptr<CURLSH, CurlRelease<curl_share_cleanup>>;

// A multi handle with its one easy handle. Driving each transfer through its own multi handle
// lets us wake at the exact moment the idle limit passes, and the multi handle keeps the
// connection open for the next call that takes this pair from the pool.
struct Handles {
    CurlMulti multi;
    CurlEasy easy;
};

class HandlePool {
public:
    // The share handle every transfer of the pool uses for DNS answers and TLS sessions.
    static std::expected<std::unique_ptr<HandlePool>, std::string> create();
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

    CURLSH* share() const { return m_share.get(); }

    // The most recently returned pair, the warmest connection; a new one when none is idle.
    // Null when libcurl cannot make one.
    std::unique_ptr<Handles> take();
    // Resets the pair's options and keeps it, unless enough are idle already.
    void give_back(std::unique_ptr<Handles> handles);

private:
    HandlePool() = default;

    // libcurl wants one lock per kind of shared data.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_share_locks;
    CurlShare m_share;
    std::mutex m_lock;
    std::vector<std::unique_ptr<Handles>> m_idle;
};
