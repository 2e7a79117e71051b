// Certificates the HTTP clients trust on top of the system store, handed to OpenSSL by libcurl.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

struct x509_st;

struct ReleaseCertificate {
    void operator()(x509_st* certificate) const;
};
using TrustedCertificates = std::vector<std::unique_ptr<x509_st, ReleaseCertificate>>;

// Every certificate of a PEM text; a reason when it holds none or libcurl's TLS library is not
// OpenSSL, whose store they are added to.
std::expected<TrustedCertificates, std::string> read_trusted_certificates(std::string_view pem);

// A CURLOPT_SSL_CTX_FUNCTION: adds the TrustedCertificates given as its data to the store that
// libcurl has already filled with the system's certificates.
CURLcode add_trusted_certificates(CURL* easy, void* ssl_ctx, void* certificates);
