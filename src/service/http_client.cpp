#include "service/http_client.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <exception>
#include <mutex>

#include <curl/curl.h>

#include "service/http_trust.h"

namespace {

using Clock = std::chrono::steady_clock;

template <auto release>
struct Release {
    template <typename T>
    void operator()(T* handle) const { release(handle); }
};
using CurlEasy = std::unique_ptr<CURL, Release<curl_easy_cleanup>>;
using CurlMulti = std::unique_ptr<CURLM, Release<curl_multi_cleanup>>;
using CurlShare = std::unique_ptr<CURLSH, Release<curl_share_cleanup>>;
using CurlHeaders = std::unique_ptr<curl_slist, Release<curl_slist_free_all>>;

// A multi handle with its one easy handle. Driving each transfer through its own multi handle
// lets us wake at the exact moment the idle limit passes, and the multi handle keeps the
// connection open for the next call that takes this pair from the pool.
struct Handles {
    CurlMulti multi;
    CurlEasy easy;
};

// libcurl wants one lock per kind of shared data.
struct ShareLocks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
    static_cast<ShareLocks*>(locks)->locks.at(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* locks) {
    static_cast<ShareLocks*>(locks)->locks.at(data).unlock();
}

// Idle pairs kept for reuse; more only exist while that many calls run at once.
constexpr std::size_t max_idle_handles = 16;

bool equal_names(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::string_view trim(std::string_view text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// "HTTP/1.1 200 OK", "HTTP/2 302": the three digits after the first space.
std::uint16_t status_of(std::string_view status_line) {
    auto space = status_line.find(' ');
    if (space == std::string_view::npos) return 0;
    auto digits = status_line.substr(space + 1, 3);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + 3) return 0;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint64_t> content_length(const HttpHead& head) {
    // A length next to a transfer coding does not describe the body.
    if (head.header("Transfer-Encoding")) return std::nullopt;
    auto text = head.header("Content-Length");
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// What one call shares with libcurl's callbacks.
struct Transfer {
    Transfer(const HeadHandler& on_head, const ChunkHandler& on_chunk, bool follows_redirects)
        : on_head(on_head), on_chunk(on_chunk), follows_redirects(follows_redirects) {}

    const HeadHandler& on_head;
    const ChunkHandler& on_chunk;
    bool follows_redirects;

    HttpHead head;
    bool head_delivered = false;
    std::optional<Failure> stopped;     // a handler's failure
    std::exception_ptr thrown;          // never let an exception cross libcurl's C frames
    std::optional<Clock::time_point> last_data;  // set once the request is on its way

    Result<void> deliver_head() {
        head.content_length = content_length(head);
        head_delivered = true;
        return on_head(head);
    }
};

// The blank line ends a header block; only the final answer's block reaches on_head, not an
// interim 1xx and not a redirect that libcurl is about to follow.
bool is_final(const Transfer& t) {
    if (t.head.status < 200) return false;
    bool redirect = t.head.status >= 300 && t.head.status < 400 && t.head.header("Location");
    return !(redirect && t.follows_redirects);
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    std::size_t length = size * count;
    t.last_data = Clock::now();
    if (t.head_delivered) return length;  // trailer fields
    try {
        std::string_view line(data, length);
        if (line.starts_with("HTTP/")) {
            t.head = HttpHead{};
            t.head.status = status_of(trim(line));
            return length;
        }
        line = trim(line);
        if (line.empty()) {
            if (!is_final(t)) return length;
            if (auto handled = t.deliver_head(); !handled) {
                t.stopped = std::move(handled).error();
                return 0;
            }
            return length;
        }
        if (auto colon = line.find(':'); colon != std::string_view::npos)
            t.head.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    } catch (...) {
        t.thrown = std::current_exception();
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    std::size_t length = size * count;
    t.last_data = Clock::now();
    try {
        if (!t.head_delivered) {
            if (auto handled = t.deliver_head(); !handled) {
                t.stopped = std::move(handled).error();
                return CURL_WRITEFUNC_ERROR;
            }
        }
        if (auto handled = t.on_chunk({data, length}); !handled) {
            t.stopped = std::move(handled).error();
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        t.thrown = std::current_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Called once the connection stands, before each request goes out: reading starts here.
int on_request_ready(void* context, char*, char*, int, int) {
    static_cast<Transfer*>(context)->last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
}

enum class Outcome { Complete, NoAnswer, BodyBroken, Stopped };

}  // namespace

struct HttpClient::Impl {
    HttpPolicy policy;
    std::string base_url;
    std::unique_ptr<Trust> trust;
    ShareLocks share_locks;
    CurlShare share;
    std::atomic<std::uint64_t> connections_opened{0};

    std::mutex pool_lock;
    std::vector<std::unique_ptr<Handles>> pool;  // last in, first out: the warmest connection

    std::unique_ptr<Handles> take() {
        {
            std::lock_guard lock(pool_lock);
            if (!pool.empty()) {
                auto handles = std::move(pool.back());
                pool.pop_back();
                return handles;
            }
        }
        auto handles = std::make_unique<Handles>(
            Handles{CurlMulti(curl_multi_init()), CurlEasy(curl_easy_init())});
        if (!handles->multi || !handles->easy) return nullptr;
        return handles;
    }

    // The policy's own header fields and then the extra ones; false when memory ran out.
    bool headers(CurlHeaders& list, std::initializer_list<std::string_view> extra) const {
        auto append = [&list](const std::string& field) {
            curl_slist* longer = curl_slist_append(list.get(), field.c_str());
            if (!longer) return false;
            (void)list.release();
            list.reset(longer);
            return true;
        };
        for (const auto& field : policy.headers)
            if (!append(field)) return false;
        for (auto field : extra)
            if (!append(std::string(field))) return false;
        return true;
    }

    void give_back(std::unique_ptr<Handles> handles) {
        curl_easy_reset(handles->easy.get());
        std::lock_guard lock(pool_lock);
        if (pool.size() < max_idle_handles) pool.push_back(std::move(handles));
    }

    // The options every request shares; false when libcurl refuses one of them.
    bool configure(CURL* easy, const std::string& url, Transfer* transfer) {
        bool ok = true;
        auto set = [&](CURLoption option, auto value) {
            ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
        };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_SHARE, share.get());
        set(CURLOPT_NOSIGNAL, 1L);
        // A proxy's answer to CONNECT must not pass for the head of the final answer.
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        const char* protocols = policy.plain_http ? "http,https" : "https";
        set(CURLOPT_PROTOCOLS_STR, protocols);
        set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        if (policy.max_redirects > 0) {
            set(CURLOPT_FOLLOWLOCATION, 1L);
            set(CURLOPT_MAXREDIRS, static_cast<long>(policy.max_redirects));
        }
        if (policy.total.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(policy.total.count()));
        if (policy.connect.count() > 0)
            set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy.connect.count()));
        // libcurl would read the bundle anew for each connection; the client's store replaces it.
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        set(CURLOPT_SSL_CTX_FUNCTION, &use_trust);
        set(CURLOPT_SSL_CTX_DATA, trust.get());
        set(CURLOPT_HEADERFUNCTION, &on_header_line);
        set(CURLOPT_HEADERDATA, transfer);
        set(CURLOPT_WRITEFUNCTION, &on_body);
        set(CURLOPT_WRITEDATA, transfer);
        set(CURLOPT_PREREQFUNCTION, &on_request_ready);
        set(CURLOPT_PREREQDATA, transfer);
        return ok;
    }

    // Drives one configured transfer to its end.
    Outcome run(Handles& handles, Transfer& t) {
        CURLM* multi = handles.multi.get();
        CURL* easy = handles.easy.get();
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) return Outcome::NoAnswer;

        bool idle_expired = false;
        bool multi_failed = false;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                multi_failed = true;
                break;
            }
            if (running == 0) break;
            int wait_ms = 1000;
            if (policy.read_idle.count() > 0 && t.last_data) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *t.last_data + policy.read_idle - Clock::now());
                if (left.count() <= 0) {
                    idle_expired = true;
                    break;
                }
                wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, left.count()));
            }
            if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
                multi_failed = true;
                break;
            }
        }

        CURLcode code = CURLE_OK;
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                code = message->data.result;
                done = true;
            }
        }
        long opened = 0;
        if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0)
            connections_opened += static_cast<std::uint64_t>(opened);
        // Removing an unfinished transfer closes its connection, which can't be reused anyway.
        curl_multi_remove_handle(multi, easy);

        if (t.thrown) std::rethrow_exception(t.thrown);
        if (t.stopped) return Outcome::Stopped;
        if (done && !idle_expired && !multi_failed && code == CURLE_OK)
            return t.head_delivered ? Outcome::Complete : Outcome::NoAnswer;
        return t.head.status >= 200 ? Outcome::BodyBroken : Outcome::NoAnswer;
    }
};

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (equal_names(field, name)) return value;
    return std::nullopt;
}

std::expected<void, std::string> http_global_init() {
    if (CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return std::unexpected(std::string("libcurl: ") + curl_easy_strerror(code));
    return {};
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
HttpClient::~HttpClient() = default;

const std::string& HttpClient::base_url() const { return m_impl->base_url; }
std::uint64_t HttpClient::connections_opened() const { return m_impl->connections_opened; }

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    HttpPolicy policy, std::string base_url, std::string_view extra_trust_pem) {
    auto impl = std::make_unique<Impl>();
    impl->policy = policy;
    impl->base_url = std::move(base_url);
    auto trust = Trust::create(extra_trust_pem);
    if (!trust) return std::unexpected(std::move(trust).error());
    impl->trust = std::move(*trust);

    impl->share.reset(curl_share_init());
    if (!impl->share) return std::unexpected("libcurl could not create a share handle");
    CURLSH* share = impl->share.get();
    bool shared = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock_share) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock_share) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_USERDATA, &impl->share_locks) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!shared) return std::unexpected("libcurl refused to share DNS answers and TLS sessions");

    // Try the settings once now, so that a libcurl without https, or too old for them, stops
    // the start instead of failing every request later.
    auto handles = impl->take();
    if (!handles) return std::unexpected("libcurl could not create a transfer handle");
    if (!impl->configure(handles->easy.get(), "https://localhost/", nullptr))
        return std::unexpected("libcurl refused the client's settings (https only, time limits, "
                               "trusted certificates)");
    impl->give_back(std::move(handles));
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

Result<HttpAnswer> HttpClient::post_json(const std::string& url, std::string_view json,
                                         std::optional<std::string_view> bearer) {
    auto handles = m_impl->take();
    if (!handles) return std::unexpected(net());

    std::string body;
    HeadHandler on_head = [](const HttpHead&) -> Result<void> { return {}; };
    ChunkHandler on_chunk = [&body](std::string_view chunk) -> Result<void> {
        body.append(chunk);
        return {};
    };
    Transfer transfer{on_head, on_chunk, m_impl->policy.max_redirects > 0};

    CurlHeaders headers;
    std::string authorization = bearer ? "Authorization: Bearer " + std::string(*bearer) : "";
    bool listed = bearer ? m_impl->headers(headers, {"Content-Type: application/json", authorization})
                         : m_impl->headers(headers, {"Content-Type: application/json"});
    CURL* easy = handles->easy.get();
    bool ok = listed && m_impl->configure(easy, url, &transfer) &&
              curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                               static_cast<curl_off_t>(json.size())) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_POSTFIELDS, json.data()) == CURLE_OK;
    Outcome outcome = ok ? m_impl->run(*handles, transfer) : Outcome::NoAnswer;
    m_impl->give_back(std::move(handles));

    switch (outcome) {
    case Outcome::Complete: return HttpAnswer{transfer.head.status, std::move(body)};
    case Outcome::BodyBroken: return HttpAnswer{transfer.head.status, std::nullopt};
    case Outcome::Stopped:
    case Outcome::NoAnswer: break;
    }
    return std::unexpected(net());
}

Result<void> HttpClient::stream(const std::string& url, const HeadHandler& on_head,
                                const ChunkHandler& on_chunk) {
    auto handles = m_impl->take();
    if (!handles) return std::unexpected(net());
    Transfer transfer{on_head, on_chunk, m_impl->policy.max_redirects > 0};
    CurlHeaders headers;
    bool ok = m_impl->headers(headers, {}) && m_impl->configure(handles->easy.get(), url, &transfer) &&
              curl_easy_setopt(handles->easy.get(), CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    Outcome outcome = ok ? m_impl->run(*handles, transfer) : Outcome::NoAnswer;
    m_impl->give_back(std::move(handles));

    switch (outcome) {
    case Outcome::Complete: return {};
    case Outcome::Stopped: return std::unexpected(std::move(*transfer.stopped));
    case Outcome::BodyBroken:
    case Outcome::NoAnswer: break;
    }
    return std::unexpected(net());
}

std::string service_base_url(std::string_view service_origin) {
    return std::string(service_origin) + "/wp-json/tracknest-desktop/v1/";
}

std::expected<std::shared_ptr<HttpClient>, std::string> make_api_client(
    const Settings& settings, std::string_view service_origin, std::string_view extra_trust_pem) {
    HttpPolicy policy{.max_redirects = 0, .total = settings.api_total};
    return HttpClient::create(policy, service_base_url(service_origin), extra_trust_pem);
}

std::expected<std::shared_ptr<HttpClient>, std::string> make_media_client(
    const Settings& settings, std::string_view extra_trust_pem) {
    HttpPolicy policy{.max_redirects = 8,
                      .connect = settings.media_connect,
                      .read_idle = settings.media_read_idle};
    return HttpClient::create(policy, "", extra_trust_pem);
}
