// Fuzzes the analyser helper's line protocol from both ends: what parses as an answer or a
// request is written out again and reads back the same, and nothing parses to an absurd value.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/protocol.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto answer = analysis::parse_answer(line)) {
        if (*answer) {
            const auto& facts = **answer;
            FUZZ_CHECK(std::isfinite(facts.duration) && facts.duration >= 0, "duration");
            if (facts.analysis) FUZZ_CHECK(std::isfinite(facts.analysis->loudness), "loudness");
        }
        auto again = analysis::parse_answer(analysis::answer_line(*answer));
        FUZZ_CHECK(again.has_value(), "an answer written out no longer parses");
        FUZZ_CHECK(again->has_value() == answer->has_value(), "ok changed");
        if (*answer) {
            FUZZ_CHECK((*again)->duration == (*answer)->duration, "duration changed");
            FUZZ_CHECK((*again)->analysis.has_value() == (*answer)->analysis.has_value(), "analysis changed");
        } else {
            FUZZ_CHECK(again->error().reason.size() >= 1, "reason lost");
        }
    }
    if (auto request = analysis::parse_request(line)) {
        FUZZ_CHECK(request->path.is_absolute(), "relative path");
        auto again = analysis::parse_request(analysis::request_line(*request));
        FUZZ_CHECK(again && again->analyse == request->analyse && again->path == request->path,
                   "a request written out reads back otherwise");
    }
    return 0;
}
