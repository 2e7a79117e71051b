// HttpClient: the program's two HTTPS clients (service API and file host) over libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure/failure.h"
#include "service/http_head.h"
#include "state/data.h"

// Once per process, before any thread starts and before any client is built.
std::expected<void, std::string> http_global_init();

struct HttpPolicy {
    int max_redirects = 0;                  // 0: a 3xx answer is returned as it is
    std::chrono::milliseconds total{0};     // whole exchange; 0: no limit
    std::chrono::milliseconds connect{0};   // per connection; 0: libcurl's default
    std::chrono::milliseconds read_idle{0}; // longest silence once the request is sent; 0: none
    std::size_t max_body = 0;               // longest whole answer post_json reads; 0: no limit
    bool plain_http = false;                // also http, for requests and redirects
    std::vector<std::string> headers{};     // "Name: value" fields sent with every request
    bool debug = false;                     // libcurl's verbose account on standard error, masked
    bool debug_shows_paths = false;         // it keeps request paths; off where a link may sign its path
};

// Handlers of a streamed answer. A failure returned by either stops the transfer at once and
// becomes the result of the stream.
using HeadHandler = std::function<Result<void>(const HttpHead&)>;
using ChunkHandler = std::function<Result<void>(std::string_view chunk)>;

class HttpClient {
public:
    // origin: what relative request paths belong to, serialised as Url::origin does; empty for
    // a client of absolute links. base_path is joined to it for the base URL.
    // extra_trust_pem: certificates trusted besides the system store (may be empty).
    static std::expected<std::shared_ptr<HttpClient>, std::string> create(
        HttpPolicy policy, std::string origin, std::string_view base_path, std::string_view extra_trust_pem);

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const std::string& origin() const;
    // What relative request paths are joined to; empty for a client of absolute links.
    const std::string& base_url() const;
    // New connections made so far; calls that reuse one add nothing.
    std::uint64_t connections_opened() const;

    // POST of a JSON text; a bearer Authorization only when a token is given. net() when no
    // HTTP answer arrived; an answer without body when it broke off or outgrew max_body.
    Result<HttpAnswer> post_json(const std::string& url, std::string_view json,
                                 std::optional<std::string_view> bearer);

    // GET whose body goes to on_chunk piece by piece; on_head runs once, before the first
    // piece (also for an empty body). net() when no answer arrived or the body broke off.
    // Neither call lets an exception out, also not one a handler threw: that ends in net().
    // extra: "Name: value" fields for this request only (a Range to resume).
    Result<void> stream(const std::string& url, const HeadHandler& on_head,
                        const ChunkHandler& on_chunk, const std::vector<std::string>& extra = {});

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The service base URL: the origin followed by the REST path, ending in a slash.
std::string service_base_url(std::string_view service_origin);

// https only, redirects never followed, settings.api_total for the whole exchange, answers of
// at most max_answer_bytes.
std::expected<std::shared_ptr<HttpClient>, std::string> make_api_client(
    const Settings& settings, std::string_view service_origin, std::string_view extra_trust_pem);

// https only also for every redirect, at most 8 of them, settings.media_connect to connect and
// settings.media_read_idle without data while reading, no overall limit.
std::expected<std::shared_ptr<HttpClient>, std::string> make_media_client(
    const Settings& settings, std::string_view extra_trust_pem);
