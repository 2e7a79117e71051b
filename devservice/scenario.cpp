/*
 * Turns a test's JSON into a Scenario and keeps a queue of them for each endpoint path.
 * parse_scenario touches no shared state, while add_scenario and take_scenario change
 * state.scenarios and depend on the caller's lock. The path is the queue's key, so it has to be
 * written the way dispatch looks it up, such as "session" for a REST endpoint.
 */
#include "scenario.h"

namespace {

// The JSON parser stores non-negative integer literals as unsigned, so 5 passes while -5, 5.0 and
// "5" give nothing.
std::optional<std::uint64_t> count_member(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    return std::nullopt;
}

}  // namespace

// The first bad member ends the parse with a message and no scenario. Unknown members are refused
// too, so a misspelt name does not pass unnoticed.
std::expected<ScenarioFor, std::string> parse_scenario(const nlohmann::json& body) {
    if (!body.is_object()) return std::unexpected("a scenario is a JSON object");
    ScenarioFor entry;
    Scenario& s = entry.scenario;
    for (const auto& [key, value] : body.items()) {
        // Tested before the null case below, because path is the one member that may not be null.
        if (key == "path") {
            if (!value.is_string() || value.get<std::string>().empty()) return std::unexpected("path: a text");
            entry.path = value.get<std::string>();
            while (entry.path.starts_with('/')) entry.path.erase(0, 1);
        } else if (value.is_null()) {
            continue;   // every other member may be null for "not set"
        } else if (key == "status") {
            if (!value.is_number_integer() || value.get<int>() < 100 || value.get<int>() > 599)
                return std::unexpected("status: an HTTP status");
            s.status = value.get<int>();
        } else if (key == "body") {
            // A text is sent as it is; any other JSON value is sent serialised.
            s.body = value.is_string() ? value.get<std::string>() : value.dump();
        } else if (key == "headers") {
            if (!value.is_object()) return std::unexpected("headers: an object of texts");
            for (const auto& [name, text] : value.items()) {
                if (!text.is_string()) return std::unexpected("headers: an object of texts");
                s.headers.emplace_back(name, text.get<std::string>());
            }
        } else if (key == "delay_ms") {
            auto n = count_member(value);
            if (!n) return std::unexpected("delay_ms: a non-negative integer");
            s.delay_ms = static_cast<int>(*n);
        } else if (key == "drop_after") {
            // Zero is valid and cuts the answer before its first body byte.
            s.drop_after = count_member(value);
            if (!s.drop_after) return std::unexpected("drop_after: a non-negative integer");
        } else if (key == "stall_after") {
            s.stall_after = count_member(value);
            if (!s.stall_after) return std::unexpected("stall_after: a non-negative integer");
        } else if (key == "no_length") {
            // These are comparisons of JSON values, so the number 1 does not count as true. An
            // explicit false keeps the announced length.
            if (value == true || value == "chunked") s.length = Scenario::Length::Chunked;
            else if (value == "close") s.length = Scenario::Length::CloseDelimited;
            else if (value != false) return std::unexpected("no_length: true, false, \"chunked\" or \"close\"");
        } else if (key == "redirect") {
            if (!value.is_string()) return std::unexpected("redirect: a URL");
            s.redirect = value.get<std::string>();
        } else if (key == "rate") {
            s.rate = count_member(value);
            // Zero has to be refused because respond divides by the rate to time each piece.
            if (!s.rate || *s.rate == 0) return std::unexpected("rate: a positive integer (bytes per second)");
        } else if (key == "times") {
            auto n = count_member(value);
            if (!n || *n == 0) return std::unexpected("times: a positive integer");
            s.times = static_cast<int>(*n);
        } else {
            return std::unexpected("unknown member: " + key);
        }
    }
    // Catches a missing path and also one made only of slashes, which the stripping above leaves
    // empty.
    if (entry.path.empty()) return std::unexpected("path: a text");
    return entry;
}

void add_scenario(State& state, ScenarioFor entry) {
    auto& queue = state.scenarios[entry.path];
    if (!entry.scenario.times) queue.clear();
    queue.push_back(std::move(entry.scenario));
}

std::optional<Scenario> take_scenario(State& state, const std::string& path) {
    auto found = state.scenarios.find(path);
    if (found == state.scenarios.end() || found->second.empty()) return std::nullopt;
    auto& queue = found->second;
    // Copied first, since the next lines may remove the original. With times at 2, the first call
    // leaves 1 and the second reaches 0 and pops it; without times the entry stays in front and
    // keeps answering.
    Scenario taken = queue.front();
    if (queue.front().times && --*queue.front().times == 0) queue.pop_front();
    if (queue.empty()) state.scenarios.erase(found);
    return taken;
}
