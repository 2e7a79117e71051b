#include "service/http_trust.h"

#include <climits>
#include <filesystem>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

using StorePtr = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// libcurl's compiled-in trust: a hashed directory and a bundle file, either may be missing.
struct SystemTrust {
    std::string directory, bundle;
};

SystemTrust system_trust() {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
    SystemTrust trust;
    char* path = nullptr;
    if (easy && curl_easy_getinfo(easy.get(), CURLINFO_CAPATH, &path) == CURLE_OK && path) trust.directory = path;
    path = nullptr;
    if (easy && curl_easy_getinfo(easy.get(), CURLINFO_CAINFO, &path) == CURLE_OK && path) trust.bundle = path;
    return trust;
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

std::expected<std::unique_ptr<Trust>, std::string> Trust::create(std::string_view extra_pem) {
    // Only OpenSSL's context reaches the callback in the form we write to.
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (!version->ssl_version || std::string_view(version->ssl_version).find("OpenSSL") != 0)
        return std::unexpected("libcurl's TLS library is not OpenSSL, so the trusted certificates "
                               "can't be handed to it");
    StorePtr store(X509_STORE_new(), &X509_STORE_free);
    if (!store) return std::unexpected("out of memory for the trusted certificates");
    if (!extra_pem.empty())
        if (auto added = add_pem(store.get(), extra_pem); !added) return std::unexpected(added.error());
    return std::unique_ptr<Trust>(new Trust(store.release()));
}

Trust::~Trust() { X509_STORE_free(m_store); }

X509_STORE* Trust::store() {
    // Parsing the whole bundle costs tens of milliseconds, and OpenSSL serialises it across
    // threads; the hashed directory holds the same certificates and reads only the issuers a
    // connection asks for. Either way it happens once, and every connection shares the store.
    std::call_once(m_bundle_once, [this] {
        auto system = system_trust();
        std::error_code error;
        if (!system.directory.empty() && std::filesystem::is_directory(system.directory, error))
            m_bundle_loaded = X509_STORE_load_path(m_store, system.directory.c_str()) == 1;
        if (!m_bundle_loaded && !system.bundle.empty())
            m_bundle_loaded = X509_STORE_load_file(m_store, system.bundle.c_str()) == 1;
        if (!m_bundle_loaded) m_bundle_loaded = X509_STORE_set_default_paths(m_store) == 1;
        ERR_clear_error();
    });
    return m_bundle_loaded ? m_store : nullptr;
}

CURLcode use_trust(CURL*, void* ssl_ctx, void* trust) {
    X509_STORE* store = static_cast<Trust*>(trust)->store();
    if (!store) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}
