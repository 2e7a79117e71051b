// Fuzzes how a service answer becomes a command's settlement. The input is the answer as text: the
// status, header lines, an empty line and the body; without the empty line the body never arrived.
// A 2xx answer within the limits gives its body's JSON; every other answer is a failure with the
// answer's status; and what is accepted goes to the page and back unchanged.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "service/answer.h"
#include "shell/command.h"
#include "shell_harness.h"

namespace {

HttpAnswer answer_of(std::string_view input) {
    HttpAnswer answer;
    auto end = input.find("\n\n");
    auto head = input.substr(0, end);
    if (end != std::string_view::npos) answer.body = std::string(input.substr(end + 2));

    auto line_end = head.find('\n');
    auto status = head.substr(0, line_end);
    std::from_chars(status.data(), status.data() + std::min<std::size_t>(status.size(), 3), answer.head.status);
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 1);
        line_end = head.find('\n');
        auto line = head.substr(0, line_end);
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        answer.head.headers.emplace_back(line.substr(0, colon), trim_field(line.substr(colon + 1)));
    }
    return answer;
}

// Walks the value with a stack of its own: the value may be nested deeper than any recursion can go.
std::size_t depth_of(const nlohmann::json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& inner : *value) pending.emplace_back(&inner, depth + 1);
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const auto answer = answer_of(std::string_view(reinterpret_cast<const char*>(bytes), size));
    const std::uint16_t status = answer.head.status;
    auto settled = settle_answer(answer);

    auto body = answer.body ? nlohmann::json::parse(*answer.body, nullptr, /*allow_exceptions=*/false)
                            : nlohmann::json(nlohmann::json::value_t::discarded);
    auto announced = announced_length(answer.head);
    bool within_limits = answer.body && !body.is_discarded() && depth_of(body) <= max_answer_depth &&
                         answer.body->size() <= max_answer_bytes && (!announced || *announced <= max_answer_bytes);
    bool success = status >= 200 && status <= 299;
    // The JSON parser ends its input at a NUL byte; what follows one may be refused or not.
    bool sound = within_limits && answer.body->find('\0') == std::string::npos;

    if (!settled) {
        FUZZ_CHECK(settled.error().status == status, "a failure with another status than the answer's");
        FUZZ_CHECK(!settled.error().message.empty(), "a failure without a message");
        FUZZ_CHECK(!success || !sound, "a sound 2xx answer refused: " + settled.error().message);
        check_answer_text(settlement_json(Settlement(std::move(settled).error())));
        return 0;
    }
    FUZZ_CHECK(success, "a non-2xx answer taken as a value");
    FUZZ_CHECK(within_limits, "an answer beyond the limits taken as a value");
    FUZZ_CHECK(*settled == body, "the value is not the body's JSON");

    // As the page gets it: the settlement's text holds the very value.
    auto text = settlement_json(Settlement(std::move(*settled)));
    check_answer_text(text);
    auto sent = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(sent["value"] == body, "the page gets another value than the body's: " + text);
    return 0;
}
