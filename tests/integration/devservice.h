// DevService: runs tracknest-devservice for a test and talks to its control interface.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <nlohmann/json.hpp>

// Runs tracknest-devservice on a free port with a fresh certificate for the life of the object.
class DevService {
public:
    // Starts it and waits until it answers; a failure is a fatal test failure. plain_http adds
    // the plain-http listener as well.
    explicit DevService(bool plain_http = false);
    ~DevService();                   // stops it
    std::uint16_t port() const;
    pid_t pid() const;
    std::string origin() const;      // "https://localhost:<port>"
    std::uint16_t http_port() const; // 0 without the plain-http listener
    const std::string& cert_pem() const;  // the server's own certificate, for the client to trust
    nlohmann::json control(std::string_view what, const nlohmann::json& body = nlohmann::json::object()); // POST /__control/<what>
    nlohmann::json log();            // GET /__control/log
    std::size_t requests_to(std::string_view path_end);  // logged requests whose path ends so
    nlohmann::json served();         // GET /__control/served: body bytes sent per file id
    std::string issue_token(std::string_view account);

    DevService(const DevService&) = delete;
    DevService& operator=(const DevService&) = delete;

private:
    nlohmann::json get_control(const std::string& what);
    void stop();

    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
    std::uint16_t m_http_port = 0;
    std::filesystem::path m_data;
};

// A test suite that shares one devservice, put back to its defaults before each test.
class DevServiceSuite : public testing::Test {
protected:
    static void SetUpTestSuite() { service = new DevService(); }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override { service->control("reset"); }

    static inline DevService* service = nullptr;
};
