// The certificates an HTTP client trusts: the system's bundle plus any extra, loaded once per client.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <curl/curl.h>

struct x509_store_st;

class Trust {
public:
    // Reads the extra certificates (may be empty) now, so a bad one stops the start; the system
    // bundle waits for the first connection, off the start-up path.
    static std::expected<std::unique_ptr<Trust>, std::string> create(std::string_view extra_pem);
    ~Trust();
    Trust(const Trust&) = delete;
    Trust& operator=(const Trust&) = delete;

    // The store with the system bundle in it; null when the bundle cannot be read.
    x509_store_st* store();

private:
    explicit Trust(x509_store_st* store) : m_store(store) {}

    x509_store_st* m_store;
    std::once_flag m_bundle_once;
    bool m_bundle_loaded = false;
};

// A CURLOPT_SSL_CTX_FUNCTION: hands the connection the client's Trust, given as its data.
CURLcode use_trust(CURL* easy, void* ssl_ctx, void* trust);
