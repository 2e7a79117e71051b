#include "service/http_trust.h"

#include <climits>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

void ReleaseCertificate::operator()(x509_st* certificate) const { X509_free(certificate); }

std::expected<TrustedCertificates, std::string> read_trusted_certificates(std::string_view pem) {
    // Only OpenSSL's context reaches the callback in the form we write to.
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    if (!version->ssl_version || std::string_view(version->ssl_version).find("OpenSSL") != 0)
        return std::unexpected("libcurl's TLS library is not OpenSSL, so the extra certificate "
                               "can't be added to its store");
    if (pem.size() > INT_MAX) return std::unexpected("the extra certificate is too large");

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    if (!bio) return std::unexpected("out of memory reading the extra certificate");
    TrustedCertificates certificates;
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        certificates.emplace_back(certificate);
    // Reading ends with a "no start line" error queued; it must not be taken for a TLS error
    // of a later call on this thread.
    ERR_clear_error();
    if (certificates.empty()) return std::unexpected("the extra certificate is not PEM text");
    return certificates;
}

CURLcode add_trusted_certificates(CURL*, void* ssl_ctx, void* certificates) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store) return CURLE_SSL_CERTPROBLEM;
    for (const auto& certificate : *static_cast<const TrustedCertificates*>(certificates)) {
        // A certificate already in the store is no reason to refuse the connection.
        if (X509_STORE_add_cert(store, certificate.get()) != 1) ERR_clear_error();
    }
    return CURLE_OK;
}
