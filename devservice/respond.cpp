// Turns an Answer into bytes on the wire, cut, stalled or delayed as a scenario asks.
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

constexpr std::size_t piece_size = 64 * 1024;

// Waits until the time passes, a reset or shutdown ends it early.
void pause(State& state, std::chrono::milliseconds length) {
    std::unique_lock lock(state.mutex);
    const auto epoch = state.epoch;
    state.wake.wait_for(lock, length, [&] { return state.stopping || state.epoch != epoch; });
}

bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Pieces of a paced body: small enough that the rate holds within a twentieth of a second.
std::size_t paced_piece(std::uint64_t rate) { return static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 20, 1, piece_size)); }

struct Cut {
    std::uint64_t at = UINT64_MAX;
    bool stall = false;
};

Cut cut_of(const std::optional<Scenario>& scenario) {
    Cut cut;
    if (!scenario) return cut;
    if (scenario->drop_after) cut.at = *scenario->drop_after;
    if (scenario->stall_after && *scenario->stall_after < cut.at) cut = {*scenario->stall_after, true};
    return cut;
}

}  // namespace

void respond(State& state, Answer answer, const std::optional<Scenario>& scenario, const httplib::Request& request,
             httplib::Response& response) {
    if (scenario) {
        if (scenario->body) {
            answer.body = *scenario->body;
            answer.source.reset();
            answer.status = 200;
            answer.content_type = "application/json; charset=UTF-8";
        }
        if (scenario->status) answer.status = *scenario->status;
        if (scenario->redirect) {
            answer.status = scenario->status.value_or(302);
            answer.headers.emplace_back("Location", *scenario->redirect);
        }
        for (const auto& [name, value] : scenario->headers) {
            if (same_name(name, "Content-Type")) answer.content_type = value;
            else answer.headers.emplace_back(name, value);
        }
        if (scenario->delay_ms > 0) pause(state, std::chrono::milliseconds(scenario->delay_ms));
    }

    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);

    const Cut cut = cut_of(scenario);
    const auto length = scenario ? scenario->length : Scenario::Length::Announced;
    if (!answer.source && cut.at == UINT64_MAX && length == Scenario::Length::Announced) {
        response.set_content(answer.body, answer.content_type);
        return;
    }

    BodySource source;
    if (answer.source) {
        source = std::move(*answer.source);
    } else {
        auto text = std::make_shared<const std::string>(std::move(answer.body));
        source = {text->size(), [text](std::uint64_t offset, char* out, std::size_t n) {
                      std::copy_n(text->data() + offset, n, out);
                  }};
    }
    if (source.size == 0 && cut.at == UINT64_MAX && length == Scenario::Length::Announced) {
        response.set_content("", answer.content_type);
        return;
    }

    std::uint64_t epoch;
    {
        std::scoped_lock lock(state.mutex);
        epoch = state.epoch;
    }
    auto buffer = std::make_shared<std::vector<char>>(piece_size);
    const std::optional<std::uint64_t> rate = scenario ? scenario->rate : std::nullopt;
    auto began = std::make_shared<std::optional<Clock::time_point>>();
    // Sends the next piece from offset, or ends the connection where the scenario cuts it.
    auto send = [&state, source, cut, epoch, buffer, rate, began](std::uint64_t offset, std::size_t wanted,
                                                                 httplib::DataSink& sink) {
        if (offset >= cut.at) {
            if (cut.stall) {
                // Keep the connection open and silent until a reset or shutdown lets it go.
                std::unique_lock lock(state.mutex);
                state.wake.wait_for(lock, std::chrono::minutes(5),
                                    [&] { return state.stopping || state.epoch != epoch; });
            }
            return false;
        }
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>({wanted, piece_size, cut.at - offset}));
        if (rate) {
            // Each piece leaves when the rate says its last byte is due.
            if (!*began) *began = Clock::now();
            n = std::min(n, paced_piece(*rate));
            const auto due = **began + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(static_cast<double>(offset + n) / *rate));
            std::unique_lock lock(state.mutex);
            if (state.wake.wait_until(lock, due, [&] { return state.stopping || state.epoch != epoch; })) return false;
        }
        source.fill(offset, buffer->data(), n);
        if (!sink.write(buffer->data(), n)) return false;
        if (source.sent) source.sent(n);
        return true;
    };

    if (length == Scenario::Length::Announced) {
        // A media element asks for byte ranges; the library cuts the range but leaves the status.
        if (response.status == 200 && request.ranges.size() == 1) response.status = 206;
        response.set_content_provider(
            source.size, answer.content_type,
            [send](std::size_t offset, std::size_t wanted, httplib::DataSink& sink) { return send(offset, wanted, sink); });
        return;
    }
    auto without_length = [send, size = source.size](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
            sink.done();
            return true;
        }
        return send(offset, size - offset, sink);
    };
    if (length == Scenario::Length::Chunked) {
        response.set_chunked_content_provider(answer.content_type, without_length);
        return;
    }
    // Without a length only the end of the connection ends the body; refusing to go on once
    // everything is sent is how the library lets a provider close it.
    response.set_header("Connection", "close");
    response.set_content_provider(answer.content_type, [send, size = source.size](std::size_t offset,
                                                                                   httplib::DataSink& sink) {
        return offset < size && send(offset, size - offset, sink);
    });
}
