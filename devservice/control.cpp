// The control interface for tests, on the same port as the service. Its requests are not logged.
//
//   POST /__control/reset     back to the defaults: accounts, catalog, scenarios; no tokens, no
//                             pairings, empty log; answers that are stalled or delayed end now
//   POST /__control/scenario  {"path", "status", "body", "headers", "delay_ms", "drop_after",
//                             "stall_after", "no_length", "redirect", "rate", "times"}: how the endpoint
//                             at path ("session", "pair/start", "files/100001") answers next.
//                             "body" replaces the handler (a non-text body is sent serialised);
//                             without it the handler runs and its answer is reshaped.
//                             "no_length": true or "chunked" sends chunked, "close" ends the body
//                             by closing the connection. "redirect" answers 302 (or "status")
//                             with that Location. "rate" sends the body evenly at that many
//                             bytes per second. A scenario with "times" queues behind the
//                             path's others; one without holds until reset and replaces them.
//   POST /__control/approve   {"request_id", "account"}: approves as the member would; without
//                             "request_id", the latest request still waiting
//   POST /__control/token     {"account"} → {"token"}, a token as an approval issues it
//   GET  /__control/log       the requests to every other path, oldest first:
//                             [{"method", "path", "query", "headers" (names in lower case),
//                               "body" (as sent), "json" (the body parsed, or null)}]
//   POST /__control/expire    {"request_id"}: the pairing request's life ends now; without
//                             "request_id", every request's
//   POST /__control/account   {"account", and any of "name", "access_allowed", "media_filters",
//                             "memberships", "session_expires_at"} → the account's session
//                             answer; e.g. a membership that ends during a download
//   POST /__control/file      {"file_id", "name", "extension", "size_bytes"}: adds or replaces
//                             a catalog entry (a large file for benchmarks, an empty one)
//   POST /__control/file_host {"file_id", and any of "ignore_range", "change_each_request",
//                             "range_shift" (a 206 starting that many bytes early), "change"
//                             (true: other bytes of the same length from now on)} → {"file_id",
//                             "version", "etag", "served"}; switches hold until reset
//   GET  /__control/served    {"<file id>": body bytes the file host sent of it}
//   POST /__control/release   publishes a release on the feed, or none; see releases.h
//
// Refusals answer 400 or 404 with {"message"}.
#include "server.h"

#include <algorithm>

#include "answer.h"
#include "pairing.h"
#include "releases.h"
#include "scenario.h"

namespace {

void send(httplib::Response& response, const Answer& answer) {
    response.status = answer.status;
    response.set_content(answer.body, answer.content_type);
}

// Runs one control request on its JSON body, or refuses a body that is not a JSON object.
template <typename Body>
auto with_body(State& state, Body body) {
    return [&state, body](const httplib::Request& request, httplib::Response& response) {
        auto json = nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
        if (!json.is_object()) return send(response, error_answer(400, "control: the body is not a JSON object"));
        std::scoped_lock lock(state.mutex);
        send(response, body(state, json));
    };
}

Answer scenario(State& state, const nlohmann::json& body) {
    auto entry = parse_scenario(body);
    if (!entry) return error_answer(400, "scenario: " + entry.error());
    add_scenario(state, std::move(*entry));
    return json_answer(200, {{"ok", true}});
}

Answer approve_request(State& state, const nlohmann::json& body) {
    std::optional<std::string> id;
    if (body.contains("request_id") && body["request_id"].is_string()) id = body["request_id"].get<std::string>();
    else id = latest_pending(state);
    if (!id) return error_answer(404, "approve: no request is waiting");
    auto approved = approve(state, *id, body.value("account", ""));
    if (!approved) return approved.error();
    return json_answer(200, {{"approved", true}, {"request_id", *id}});
}

Answer token(State& state, const nlohmann::json& body) {
    const std::string account = body.value("account", "");
    if (!state.accounts.contains(account)) return error_answer(400, "token: unknown account");
    return json_answer(200, {{"token", issue_token(state, account)}});
}

Answer expire(State& state, const nlohmann::json& body) {
    int count = 0;
    for (auto& [id, pairing] : state.pairings) {
        if (body.contains("request_id") && body["request_id"] != id) continue;
        pairing.expires = Clock::now() - std::chrono::seconds(1);
        ++count;
    }
    if (count == 0 && body.contains("request_id")) return error_answer(404, "expire: no such request");
    return json_answer(200, {{"expired", count}});
}

Answer account(State& state, const nlohmann::json& body) {
    auto found = state.accounts.find(body.value("account", ""));
    if (found == state.accounts.end()) return error_answer(404, "account: unknown account");
    Account changed = found->second;
    try {
        if (body.contains("name")) changed.name = body["name"].get<std::string>();
        if (body.contains("access_allowed")) changed.access_allowed = body["access_allowed"].get<bool>();
        if (body.contains("media_filters")) changed.media_filters = body["media_filters"].get<bool>();
        if (body.contains("memberships")) changed.memberships = body["memberships"];
        if (body.contains("session_expires_at")) changed.session_expires_at = body["session_expires_at"].get<std::string>();
    } catch (const nlohmann::json::exception& e) {
        return error_answer(400, std::string("account: ") + e.what());
    }
    found->second = changed;
    return json_answer(200, session_object(changed));
}

Answer file(State& state, const nlohmann::json& body) {
    Track track;
    try {
        track = {body.at("file_id").get<std::string>(), body.at("name").get<std::string>(),
                 body.at("extension").get<std::string>(), body.at("size_bytes").get<std::uint64_t>()};
    } catch (const nlohmann::json::exception& e) {
        return error_answer(400, std::string("file: ") + e.what());
    }
    auto found = std::ranges::find(state.catalog, track.file_id, &Track::file_id);
    if (found != state.catalog.end()) *found = track;
    else state.catalog.push_back(track);
    return json_answer(200, {{"file_id", track.file_id},
                             {"name", track.name},
                             {"extension", track.extension},
                             {"size_bytes", track.size_bytes}});
}

Answer file_host(State& state, const nlohmann::json& body) {
    const std::string id = body.value("file_id", "");
    if (std::ranges::find(state.catalog, id, &Track::file_id) == state.catalog.end())
        return error_answer(404, "file_host: unknown file");
    HostedFile& host = state.hosted[id];
    try {
        if (body.contains("ignore_range")) host.ignore_range = body["ignore_range"].get<bool>();
        if (body.contains("change_each_request")) host.change_each_request = body["change_each_request"].get<bool>();
        if (body.contains("range_shift")) host.range_shift = body["range_shift"].get<std::uint64_t>();
        if (body.value("change", false)) ++host.version;
    } catch (const nlohmann::json::exception& e) {
        return error_answer(400, std::string("file_host: ") + e.what());
    }
    return json_answer(200, {{"file_id", id},
                             {"version", host.version},
                             {"etag", "\"" + id + "-" + std::to_string(host.version) + "\""},
                             {"served", host.served}});
}

}  // namespace

void add_control_routes(httplib::Server& server, State& state) {
    server.Post("/__control/reset", with_body(state, [](State& s, const nlohmann::json&) {
                    reset(s);
                    return json_answer(200, {{"reset", true}});
                }));
    server.Post("/__control/scenario", with_body(state, scenario));
    server.Post("/__control/approve", with_body(state, approve_request));
    server.Post("/__control/token", with_body(state, token));
    server.Post("/__control/expire", with_body(state, expire));
    server.Post("/__control/account", with_body(state, account));
    server.Post("/__control/file", with_body(state, file));
    server.Post("/__control/release", with_body(state, release_control));
    server.Post("/__control/file_host", with_body(state, file_host));
    server.Get("/__control/served", [&state](const httplib::Request&, httplib::Response& response) {
        std::scoped_lock lock(state.mutex);
        auto served = nlohmann::json::object();
        for (const auto& [id, host] : state.hosted) served[id] = host.served;
        response.set_content(served.dump(), "application/json; charset=UTF-8");
    });
    server.Get("/__control/log", [&state](const httplib::Request&, httplib::Response& response) {
        std::scoped_lock lock(state.mutex);
        response.set_content(state.log.dump(), "application/json; charset=UTF-8");
    });
}
