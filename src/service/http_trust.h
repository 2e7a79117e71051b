// The certificates the HTTP clients trust: the system's bundle plus any extra, loaded once per client.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>

struct x509_store_st;

struct ReleaseTrustStore {
    void operator()(x509_store_st* store) const;
};
using TrustStore = std::unique_ptr<x509_store_st, ReleaseTrustStore>;

// The bundle libcurl would load for every new connection, and the certificates of a PEM text
// (may be empty); a reason when the PEM text holds none or libcurl's TLS library is not OpenSSL.
std::expected<TrustStore, std::string> make_trust_store(std::string_view extra_pem);

// A CURLOPT_SSL_CTX_FUNCTION: hands the connection the client's TrustStore, given as its data.
CURLcode use_trust_store(CURL* easy, void* ssl_ctx, void* store);
