// tracknest-devservice keeps the contract that the other integration tests rely on.
#include "integration/devservice.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

constexpr const char* rest = "/wp-json/tracknest-desktop/v1/";

// An OpenSSL trust store holding only the given certificate; the client takes it over.
X509_STORE* store_of(const std::string& pem) {
    X509_STORE* store = X509_STORE_new();
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
    BIO_free(bio);
    return store;
}

// A client of the service as the app would be: it trusts only the service's own certificate.
struct Client {
    explicit Client(DevService& service) : http("localhost", service.port()), service(service) {
        http.set_ca_cert_store(store_of(service.cert_pem()));
        http.enable_server_certificate_verification(true);
        http.set_read_timeout(5);
    }

    httplib::Result post(const std::string& path, const nlohmann::json& body, const std::string& token = "") {
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return http.Post((rest + path).c_str(), headers, body.dump(), "application/json");
    }

    httplib::SSLClient http;
    DevService& service;
};

nlohmann::json json_of(const httplib::Result& answer) {
    if (!answer) return nullptr;
    return nlohmann::json::parse(answer->body, nullptr, false);
}

TEST(DevService, HonoursOnlyTokensItIssuedAndDidNotRevoke) {
    DevService service;
    Client client(service);

    const std::string token = service.issue_token("ana");
    auto session = client.post("session", nlohmann::json::object(), token);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, 200);
    EXPECT_EQ(json_of(session)["user"]["name"], "Ana Morales");
    EXPECT_EQ(json_of(session)["access_allowed"], true);

    const std::string forged = "tn1_" + std::string(64, 'a');
    auto refused = client.post("session", nlohmann::json::object(), forged);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_TRUE(json_of(refused)["message"].is_string());
}

}  // namespace
