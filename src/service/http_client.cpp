/*
 * Runs HTTP exchanges through libcurl and turns what happens into a value: an answer, an answer
 * without its body, or a failure. Each call takes a pair of handles from the pool, configures it
 * and lets run() drive it, while libcurl's callbacks fill a Transfer on the caller's stack and
 * pass head and chunks to the handlers. run() then reduces the callbacks' flags and libcurl's code
 * to one Outcome, which post_json and stream map to their own results. Concurrent calls share one
 * Impl, whose policy stays as create() set it.
 */
#include "service/http_client.h"

#include <algorithm>
#include <atomic>

#include <curl/curl.h>

#include "base/time_left.h"
#include "service/answer.h"
#include "service/http_debug.h"
#include "service/http_pool.h"
#include "service/http_trust.h"
#include "service/url.h"

namespace {

using Clock = std::chrono::steady_clock;
using CurlHeaders = std::unique_ptr<curl_slist, CurlRelease<curl_slist_free_all>>;

// Needs both outer slashes: the origin is put straight before it, and api() puts a path without a
// leading slash straight after it.
constexpr std::string_view service_rest_path = "/wp-json/tracknest-desktop/v1/";

// What one call shares with libcurl's callbacks.
struct Transfer {
    // Keeps references, not copies, so both handlers must outlive the Transfer. Callers pass named
    // std::function objects; a lambda given directly would become a temporary and leave a dangling
    // reference.
    Transfer(const HeadHandler& on_head, const ChunkHandler& on_chunk, bool follows_redirects)
        : on_head(on_head), on_chunk(on_chunk), follows_redirects(follows_redirects) {}

    const HeadHandler& on_head;
    const ChunkHandler& on_chunk;
    // Must agree with the condition under which configure() turns on redirects, or is_final would
    // deliver the wrong header block.
    bool follows_redirects;

    HttpHead head;
    // Set by deliver_head before it calls the handler, so on_head runs at most once even when it
    // fails or throws.
    bool head_delivered = false;
    std::optional<Failure> stopped;     // a handler's failure
    bool thrown = false;                // an exception must never cross libcurl's C frames
    std::optional<Clock::time_point> last_data;  // set once the request is on its way
    char error_text[CURL_ERROR_SIZE] = {};
    std::string cause;                  // why the call got no usable answer, for the failure log

    Result<void> deliver_head() {
        head.content_length = announced_length(head);
        head_delivered = true;
        return on_head(head);
    }
};

// The blank line ends a header block; only the final answer's block reaches on_head, not an
// interim 1xx and not a redirect that libcurl is about to follow.
bool is_final(const Transfer& t) {
    if (t.head.status < 200) return false;
    // With redirects followed, a 302 with Location is skipped, while a 304 without one is final.
    // With max_redirects at 0, the same 302 is final and reaches the caller.
    bool redirect = t.head.status >= 300 && t.head.status < 400 && t.head.header("Location");
    return !(redirect && t.follows_redirects);
}

// libcurl passes one whole header line per call, without a terminating zero. Returning anything
// but its length aborts the transfer, so 0 serves as the stop signal here.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    std::size_t length = size * count;
    t.last_data = Clock::now();
    if (t.head_delivered) return length;  // trailer fields
    try {
        std::string_view line(data, length);
        // A status line opens a new block, so the fields of an earlier 1xx or followed redirect
        // are dropped. After a 302 and then a 200, only the fields of the 200 remain.
        if (line.starts_with("HTTP/")) {
            t.head = HttpHead{};
            t.head.status = status_of(trim_field(line));
            return length;
        }
        line = trim_field(line);
        if (line.empty()) {
            if (!is_final(t)) return length;
            if (auto handled = t.deliver_head(); !handled) {
                // libcurl only learns that the callback refused the data and reports a write
                // error; the handler's own failure is kept here for run() and stream().
                t.stopped = std::move(handled).error();
                return 0;
            }
            return length;
        }
        // Splits at the first colon only, so a value that contains colons, such as a URL, stays
        // whole. A line without a colon is ignored.
        if (auto colon = line.find(':'); colon != std::string_view::npos)
            t.head.headers.emplace_back(trim_field(line.substr(0, colon)), trim_field(line.substr(colon + 1)));
    } catch (...) {
        t.thrown = true;
        return 0;
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* context) {
    auto& t = *static_cast<Transfer*>(context);
    std::size_t length = size * count;
    t.last_data = Clock::now();
    try {
        // Covers a body that starts before any header block was delivered, so that on_head still
        // runs ahead of the first chunk.
        if (!t.head_delivered) {
            if (auto handled = t.deliver_head(); !handled) {
                t.stopped = std::move(handled).error();
                // Unlike a returned 0, this value stops the transfer even when the chunk is empty,
                // where 0 would equal the length and count as success.
                return CURL_WRITEFUNC_ERROR;
            }
        }
        if (auto handled = t.on_chunk({data, length}); !handled) {
            t.stopped = std::move(handled).error();
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        t.thrown = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Called once the connection stands, before each request goes out: reading starts here.
int on_request_ready(void* context, char*, char*, int, int) {
    static_cast<Transfer*>(context)->last_data = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Complete: libcurl succeeded and the head was delivered. Stopped: a handler returned a failure.
// BodyBroken: the exchange failed after a status of 200 or more had been read. NoAnswer:
// everything else, including a handler that threw.
enum class Outcome { Complete, NoAnswer, BodyBroken, Stopped };

// "curl 7 (Couldn't connect to server): Failed to connect to …", libcurl's code, its name and
// its own account of the step that failed.
std::string curl_cause(CURLcode code, const char* detail) {
    std::string cause = "curl " + std::to_string(static_cast<int>(code)) + " (" + curl_easy_strerror(code) + ")";
    // The buffer starts zeroed, so an empty text means libcurl gave no detail and the cause ends
    // after the code's name.
    if (detail[0] != '\0') {
        std::string_view text(detail);
        while (text.ends_with('\n')) text.remove_suffix(1);
        cause += ": ";
        cause += text;
    }
    return cause;
}

}  // namespace

// Lives behind a unique_ptr at a fixed address, because configure() gives libcurl raw pointers to
// the trust and into the policy. Members are destroyed in reverse order, so the pool's handles go
// before the trust they may point to.
struct HttpClient::Impl {
    HttpPolicy policy;
    std::string origin;
    std::string base_url;
    std::unique_ptr<Trust> trust;
    std::unique_ptr<HandlePool> pool;
    // Atomic because calls on several threads may finish and add to it at once.
    std::atomic<std::uint64_t> connections_opened{0};

    // The policy's own header fields and then the extra ones; false when memory ran out.
    bool headers(CurlHeaders& list, std::initializer_list<std::string_view> extra,
                 const std::vector<std::string>& more = {}) const {
        auto append = [&list](const std::string& field) {
            // libcurl copies the text, so a temporary string is enough. On failure it returns null
            // and leaves the list as it was, still owned by the caller's pointer.
            curl_slist* longer = curl_slist_append(list.get(), field.c_str());
            if (!longer) return false;
            (void)list.release();
            // The append returns the head of the same list, so the old pointer has to be released
            // first; otherwise reset() would free the list it is about to own.
            list.reset(longer);
            return true;
        };
        for (const auto& field : policy.headers)
            if (!append(field)) return false;
        for (auto field : extra)
            if (!append(std::string(field))) return false;
        for (const auto& field : more)
            if (!append(field)) return false;
        return true;
    }

    // The options every request shares; false when libcurl refuses one of them.
    bool configure(CURL* easy, const std::string& url, Transfer* transfer) {
        // After the first refusal the remaining options are skipped, because ok short-circuits
        // each later set().
        bool ok = true;
        auto set = [&](CURLoption option, auto value) {
            ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
        };
        set(CURLOPT_URL, url.c_str());
        set(CURLOPT_SHARE, pool->share());
        set(CURLOPT_NOSIGNAL, 1L);
        // A proxy's answer to CONNECT must not pass for the head of the final answer.
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        const char* protocols = policy.plain_http ? "http,https" : "https";
        set(CURLOPT_PROTOCOLS_STR, protocols);
        set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
        // libcurl follows no redirects unless told to, so 0 needs no option and a 3xx ends the
        // exchange.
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
        // transfer is null only for the trial in create(), which sends no request, so the
        // callbacks never run with it.
        if (transfer) set(CURLOPT_ERRORBUFFER, transfer->error_text);
        // libcurl takes the data pointer as non-const, hence the cast; http_debug only reads the
        // bool.
        if (policy.debug) {
            set(CURLOPT_DEBUGFUNCTION, &http_debug);
            set(CURLOPT_DEBUGDATA, const_cast<bool*>(&policy.debug_shows_paths));
            set(CURLOPT_VERBOSE, 1L);
        }
        return ok;
    }

    // How long until the idle limit passes; empty while there is none, or before reading starts.
    std::optional<std::chrono::milliseconds> idle_left(const Transfer& t) const {
        // last_data is first set when the request is ready to go out, so time spent connecting
        // never counts as silence; the connect and total limits cover that.
        if (policy.read_idle.count() <= 0 || !t.last_data) return std::nullopt;
        return time_left(*t.last_data + policy.read_idle);
    }

    // Drives one configured transfer to its end.
    Outcome run(Handles& handles, Transfer& t) {
        // The pair holds one easy handle, so a running count of 0 means this transfer has ended,
        // well or badly. Its result then waits in the message queue.
        CURLM* multi = handles.multi.get();
        CURL* easy = handles.easy.get();
        // A handle that was not added has nothing to remove, so this returns before the cleanup
        // below.
        if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
            t.cause = std::string("curl could not start the transfer: ") + curl_multi_strerror(added);
            return Outcome::NoAnswer;
        }

        bool idle_expired = false;
        bool multi_failed = false;
        for (;;) {
            int running = 0;
            if (CURLMcode performed = curl_multi_perform(multi, &running); performed != CURLM_OK) {
                t.cause = std::string("curl transfer: ") + curl_multi_strerror(performed);
                multi_failed = true;
                break;
            }
            if (running == 0) break;
            int wait_ms = 1000;
            if (auto left = idle_left(t)) {
                // Checked after curl_multi_perform, so data that arrived during the last wait has
                // already renewed last_data before the silence is judged.
                if (left->count() <= 0) {
                    t.cause = "no data for " + std::to_string(policy.read_idle.count()) + " ms while reading";
                    idle_expired = true;
                    break;
                }
                // With 400 ms left the poll waits at most 400 ms; with 30000 ms left it waits at
                // most 1000. Taking the minimum in 64 bits keeps a long limit from overflowing the
                // int.
                wait_ms = static_cast<int>(std::min<std::int64_t>(wait_ms, left->count()));
            }
            if (CURLMcode polled = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr); polled != CURLM_OK) {
                t.cause = std::string("curl wait: ") + curl_multi_strerror(polled);
                multi_failed = true;
                break;
            }
        }

        CURLcode code = CURLE_OK;
        bool done = false;
        int queued = 0;
        // Read before the handle is removed, since a message does not survive the removal. done
        // stays false when the loop broke off before libcurl finished.
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                code = message->data.result;
                done = true;
            }
        }
        // Counts what this transfer opened, redirects included: 0 when it reused a connection. It
        // has to be read before give_back resets the pair.
        long opened = 0;
        if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK && opened > 0)
            connections_opened += static_cast<std::uint64_t>(opened);
        // Removing an unfinished transfer closes its connection, which can't be reused anyway.
        curl_multi_remove_handle(multi, easy);

        // Both flags are tested before libcurl's code, which for a handler's refusal would show
        // only a write error.
        if (t.thrown) {
            t.cause = "a handler of the answer threw";
            return Outcome::NoAnswer;
        }
        if (t.stopped) return Outcome::Stopped;
        if (done && !idle_expired && !multi_failed && code == CURLE_OK) {
            if (!t.head_delivered) t.cause = "the answer ended before its head";
            return t.head_delivered ? Outcome::Complete : Outcome::NoAnswer;
        }
        // A cause set in the loop, such as the idle limit, is more exact and is kept. A connection
        // lost after a 200 gives BodyBroken and a cause ending in "(after HTTP 200)"; one lost
        // before any status, or after only a 100, gives NoAnswer.
        if (t.cause.empty()) t.cause = done ? curl_cause(code, t.error_text) : "curl ended without a result";
        if (t.head.status >= 200) t.cause += " (after HTTP " + std::to_string(t.head.status) + ")";
        return t.head.status >= 200 ? Outcome::BodyBroken : Outcome::NoAnswer;
    }

    Result<HttpAnswer> post_json(const std::string& url, std::string_view json, std::optional<std::string_view> bearer) {
        auto handles = pool->take();
        if (!handles) return std::unexpected(net().because("curl could not make a transfer handle"));

        std::string body;
        bool too_large = false;
        // Applied first to the announced length, then to the running total. With max_body 1000, an
        // announced 1500 is refused at the head; without an announcement, 900 bytes held and a
        // chunk of 200 make 1100, refused before the append. Exactly 1000 passes.
        auto refuse_larger = [this, &too_large](std::uint64_t size) -> Result<void> {
            if (policy.max_body == 0 || size <= policy.max_body) return {};
            too_large = true;
            return std::unexpected(net());
        };
        HeadHandler on_head = [&](const HttpHead& head) { return refuse_larger(head.content_length.value_or(0)); };
        ChunkHandler on_chunk = [&](std::string_view chunk) -> Result<void> {
            if (auto fits = refuse_larger(std::uint64_t{body.size()} + chunk.size()); !fits) return fits;
            body.append(chunk);
            return {};
        };
        Transfer transfer{on_head, on_chunk, policy.max_redirects > 0};

        CurlHeaders list;
        // A named string because the list of extra fields holds only views; it must live until
        // headers() has copied it.
        std::string authorization = bearer ? "Authorization: Bearer " + std::string(*bearer) : "";
        bool listed = bearer ? headers(list, {"Content-Type: application/json", authorization})
                             : headers(list, {"Content-Type: application/json"});
        CURL* easy = handles->easy.get();
        // libcurl copies neither the header list nor the POST data, so list and the caller's json
        // must stay alive until run() returns. The explicit size is needed because a string_view
        // has no terminating zero.
        bool ok = listed && configure(easy, url, &transfer) &&
                  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size())) == CURLE_OK &&
                  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, json.data()) == CURLE_OK;
        if (!ok) transfer.cause = "curl refused the request's settings";
        Outcome outcome = ok ? run(*handles, transfer) : Outcome::NoAnswer;
        // Resetting the pair also clears its pointers to transfer and list, which end with this
        // call.
        pool->give_back(std::move(handles));

        // Both handlers fail only through refuse_larger, and an oversized answer did arrive. It is
        // therefore reported with its head and no body instead of as net().
        if (outcome == Outcome::Stopped && too_large) outcome = Outcome::BodyBroken;
        switch (outcome) {
        case Outcome::Complete: return HttpAnswer{std::move(transfer.head), std::move(body)};
        // The part already read is dropped, so a caller cannot take a truncated text for a whole
        // one.
        case Outcome::BodyBroken: return HttpAnswer{std::move(transfer.head), std::nullopt};
        case Outcome::Stopped:
        case Outcome::NoAnswer: break;
        }
        return std::unexpected(net().because(transfer.cause));
    }

    // Sets no POST options, so libcurl sends its default GET. A handler's failure is returned
    // unchanged. A broken body ends in net() like a missing answer, though on_chunk may already
    // have received some pieces.
    Result<void> stream(const std::string& url, const HeadHandler& on_head, const ChunkHandler& on_chunk,
                        const std::vector<std::string>& extra) {
        auto handles = pool->take();
        if (!handles) return std::unexpected(net().because("curl could not make a transfer handle"));
        Transfer transfer{on_head, on_chunk, policy.max_redirects > 0};
        CurlHeaders list;
        bool ok = headers(list, {}, extra) && configure(handles->easy.get(), url, &transfer) &&
                  curl_easy_setopt(handles->easy.get(), CURLOPT_HTTPHEADER, list.get()) == CURLE_OK;
        if (!ok) transfer.cause = "curl refused the request's settings";
        Outcome outcome = ok ? run(*handles, transfer) : Outcome::NoAnswer;
        pool->give_back(std::move(handles));

        switch (outcome) {
        case Outcome::Complete: return {};
        case Outcome::Stopped: return std::unexpected(std::move(*transfer.stopped));
        case Outcome::BodyBroken:
        case Outcome::NoAnswer: break;
        }
        return std::unexpected(net().because(transfer.cause));
    }
};

std::expected<void, std::string> http_global_init() {
    if (CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return std::unexpected(std::string("libcurl: ") + curl_easy_strerror(code));
    return {};
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defined here, where Impl is complete; the unique_ptr could not delete it from the header.
HttpClient::~HttpClient() = default;

const std::string& HttpClient::origin() const { return m_impl->origin; }
const std::string& HttpClient::base_url() const { return m_impl->base_url; }
std::uint64_t HttpClient::connections_opened() const { return m_impl->connections_opened; }

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::create(
    HttpPolicy policy, std::string origin, std::string_view base_path, std::string_view extra_trust_pem) {
    auto impl = std::make_unique<Impl>();
    impl->policy = policy;
    // Built before origin is moved from on the next line. With origin and base_path both empty, as
    // for the media client, the base URL is empty too.
    impl->base_url = origin + std::string(base_path);
    impl->origin = std::move(origin);
    auto trust = Trust::create(extra_trust_pem);
    if (!trust) return std::unexpected(std::move(trust).error());
    impl->trust = std::move(*trust);
    auto pool = HandlePool::create();
    if (!pool) return std::unexpected(std::move(pool).error());
    impl->pool = std::move(*pool);

    // Try the settings once now, so that a libcurl without https, or too old for them, stops
    // the start instead of failing every request later.
    auto handles = impl->pool->take();
    if (!handles) return std::unexpected("libcurl could not create a transfer handle");
    // The URL is only stored as an option; nothing connects to it.
    if (!impl->configure(handles->easy.get(), "https://localhost/", nullptr))
        return std::unexpected("libcurl refused the client's settings (https only, time limits, "
                               "trusted certificates)");
    impl->pool->give_back(std::move(handles));
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

// Whatever goes wrong inside, allocation included, a call answers with a value: the callers run
// on worker threads that have nobody to catch for them.
Result<HttpAnswer> HttpClient::post_json(const std::string& url, std::string_view json,
                                         std::optional<std::string_view> bearer) {
    // Exceptions from handlers are already caught inside the callbacks; this catches those thrown
    // around them, such as a failed allocation while building the header list.
    try {
        return m_impl->post_json(url, json, bearer);
    } catch (...) {
        return std::unexpected(net().because(thrown_cause()));
    }
}

Result<void> HttpClient::stream(const std::string& url, const HeadHandler& on_head,
                                const ChunkHandler& on_chunk, const std::vector<std::string>& extra) {
    try {
        return m_impl->stream(url, on_head, on_chunk, extra);
    } catch (...) {
        return std::unexpected(net().because(thrown_cause()));
    }
}

std::string service_base_url(std::string_view service_origin) {
    // Joins the text as given, so the origin must not end in a slash.
    return std::string(service_origin) + std::string(service_rest_path);
}

std::expected<std::shared_ptr<HttpClient>, std::string> make_api_client(
    const Settings& settings, std::string_view service_origin, std::string_view extra_trust_pem) {
    auto origin = parse_url(service_origin);
    if (!origin) return std::unexpected("the service origin is not a URL: " + std::string(service_origin));
    // No separate connect limit is set, as the total already includes connecting. Without
    // redirects, the bearer token goes only to the host of the requested URL.
    HttpPolicy policy{.max_redirects = 0, .total = settings.api_total, .max_body = max_answer_bytes,
                      .debug = settings.debug_http, .debug_shows_paths = true};
    return HttpClient::create(policy, origin->origin(), service_rest_path, extra_trust_pem);
}

std::expected<std::shared_ptr<HttpClient>, std::string> make_media_client(
    const Settings& settings, std::string_view extra_trust_pem) {
    // total stays 0, so a long download lasts as long as data keeps coming. debug_shows_paths
    // stays false, so the verbose account masks the paths of links.
    HttpPolicy policy{.max_redirects = 8,
                      .connect = settings.media_connect,
                      .read_idle = settings.media_read_idle,
                      .debug = settings.debug_http};
    return HttpClient::create(policy, "", "", extra_trust_pem);
}
