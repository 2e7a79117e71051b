// One answer of the stand-in service before scenarios shape it, and the request it answers.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "state.h"

// A body produced piece by piece, so that a large file never sits in memory.
struct BodySource {
    std::uint64_t size = 0;
    std::function<void(std::uint64_t offset, char* out, std::size_t length)> fill;
    std::function<void(std::size_t length)> sent{};   // told of every piece that left
};

struct Answer {
    int status = 200;
    std::string content_type = "application/json; charset=UTF-8";
    std::string body;
    std::optional<BodySource> source;   // replaces body when present
    std::vector<std::pair<std::string, std::string>> headers;
};

struct Call {
    const httplib::Request& request;
    std::string origin;   // scheme and Host of this request: the links we hand out point back here
};

Answer json_answer(int status, const nlohmann::json& value);
Answer error_answer(int status, std::string_view message);
Answer html_answer(int status, std::string_view title, std::string_view inner_html);
std::string html_escape(std::string_view text);

// The JSON object of a REST request, or the 400 that refuses it.
std::expected<nlohmann::json, Answer> json_body(const Call& call);

struct Bearer {
    std::string token;
    std::string account;
};

// The live token of the request and its account, or the 401; the caller holds the lock.
std::expected<Bearer, Answer> bearer(const State& state, const Call& call);

// Runs `handle(body, bearer)` under the state's lock for a request with a JSON body and a live
// token; anything else gets the 400 or 401 that refuses it.
template <typename Handle>
Answer with_bearer(State& state, const Call& call, Handle&& handle) {
    auto body = json_body(call);
    if (!body) return body.error();
    std::scoped_lock lock(state.mutex);
    auto who = bearer(state, call);
    if (!who) return who.error();
    return handle(*body, *who);
}

using Handler = Answer (*)(State&, const Call&);

// The endpoints, one per file.
Answer pair_start(State&, const Call&);
Answer pair_exchange(State&, const Call&);
Answer approve_page(State&, const Call&);
Answer approve_submit(State&, const Call&);
Answer site_page(State&, const Call&);
Answer session(State&, const Call&);
Answer logout(State&, const Call&);
Answer search(State&, const Call&);
Answer file_url(State&, const Call&);
Answer file_body(State&, const Call&);
