// HttpClient: the program's two HTTPS clients (service API and file host) over libcurl.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failure/failure.h"
#include "state/data.h"

// Once per process, before any thread starts and before any client is built.
std::expected<void, std::string> http_global_init();

struct HttpPolicy {
    int max_redirects = 0;                  // 0: a 3xx answer is returned as it is
    std::chrono::milliseconds total{0};     // whole exchange; 0: no limit
    std::chrono::milliseconds connect{0};   // per connection; 0: libcurl's default
    std::chrono::milliseconds read_idle{0}; // longest silence once the request is sent; 0: none
    bool plain_http = false;                // also http, for requests and redirects
    std::vector<std::string> headers{};     // "Name: value" fields sent with every request
};

// Status line and header fields of the final answer (never of a redirect that was followed).
struct HttpHead {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::optional<std::uint64_t> content_length;               // absent or chunked: empty

    // The first field of that name, compared case-insensitively.
    std::optional<std::string_view> header(std::string_view name) const;
};

// A whole answer read into memory.
struct HttpAnswer {
    std::uint16_t status = 0;
    // Empty when the body could not be read to its end: the connection broke or a time limit
    // passed after the status line had arrived.
    std::optional<std::string> body;
};

// Handlers of a streamed answer. A failure returned by either stops the transfer at once and
// becomes the result of the stream.
using HeadHandler = std::function<Result<void>(const HttpHead&)>;
using ChunkHandler = std::function<Result<void>(std::string_view chunk)>;

class HttpClient {
public:
    // extra_trust_pem: certificates trusted besides the system store (may be empty).
    static std::expected<std::shared_ptr<HttpClient>, std::string> create(
        HttpPolicy policy, std::string base_url, std::string_view extra_trust_pem);

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // What relative request paths are joined to; empty for a client of absolute links.
    const std::string& base_url() const;
    // New connections made so far; calls that reuse one add nothing.
    std::uint64_t connections_opened() const;

    // POST of a JSON text; a bearer Authorization only when a token is given.
    // net() when no HTTP answer arrived.
    Result<HttpAnswer> post_json(const std::string& url, std::string_view json,
                                 std::optional<std::string_view> bearer);

    // GET whose body goes to on_chunk piece by piece; on_head runs once, before the first
    // piece (also for an empty body). net() when no answer arrived or the body broke off.
    Result<void> stream(const std::string& url, const HeadHandler& on_head,
                        const ChunkHandler& on_chunk);

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The service base URL: the origin followed by the REST path, ending in a slash.
std::string service_base_url(std::string_view service_origin);

// https only, redirects never followed, settings.api_total for the whole exchange.
std::expected<std::shared_ptr<HttpClient>, std::string> make_api_client(
    const Settings& settings, std::string_view service_origin, std::string_view extra_trust_pem);

// https only also for every redirect, at most 8 of them, settings.media_connect to connect and
// settings.media_read_idle without data while reading, no overall limit.
std::expected<std::shared_ptr<HttpClient>, std::string> make_media_client(
    const Settings& settings, std::string_view extra_trust_pem);
