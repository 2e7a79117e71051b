#include "service/http_trust.h"

#include <climits>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// libcurl's compiled-in bundle, the one it would otherwise read anew for each connection.
std::string default_bundle() {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    char* path = nullptr;
    if (!easy || curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &path) != CURLE_OK || !path) return {};
    return path;
}

std::expected<void, std::string> add_pem(X509_STORE* store, std::string_view pem) {
    if (pem.size() > INT_MAX) return std::unexpected("the extra certificate is too large");
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio) return std::unexpected("out of memory reading the extra certificate");
    int added = 0;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // A certificate already in the store is no reason to refuse it.
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
        ++added;
    }
    // Reading ends with a "no start line" error queued; it must not be taken for a TLS error of
    // a later call on this thread.
    ERR_clear_error();
    if (added == 0) return std::unexpected("the extra certificate is not PEM text");
    return {};
}

}  // namespace

void ReleaseTrustStore::operator()(x509_store_st* store) const { X509_STORE_free(store); }

std::expected<TrustStore, std::string> make_trust_store(std::string_view extra_pem) {
    // Only OpenSSL's context reaches the callback in the form we write to.
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (!version->ssl_version || std::string_view(version->ssl_version).find("OpenSSL") != 0)
        return std::unexpected("libcurl's TLS library is not OpenSSL, so the trusted certificates "
                               "can't be handed to it");
    TrustStore store(X509_STORE_new());
    if (!store) return std::unexpected("out of memory for the trusted certificates");
    auto bundle = default_bundle();
    bool loaded = bundle.empty() ? X509_STORE_set_default_paths(store.get()) == 1
                                 : X509_STORE_load_file(store.get(), bundle.c_str()) == 1;
    ERR_clear_error();
    if (!loaded) return std::unexpected("the system's certificate bundle could not be read");
    if (!extra_pem.empty())
        if (auto added = add_pem(store.get(), extra_pem); !added) return std::unexpected(added.error());
    return store;
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
    // Parsing the bundle costs tens of milliseconds and OpenSSL serialises it across threads, so
    // every connection shares the one store instead of loading its own.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}
