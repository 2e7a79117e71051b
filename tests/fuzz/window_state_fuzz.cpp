// Fuzzes the window-state reader: what it accepts it writes back to a text that reads the same,
// and planning the restore of any accepted entry, on monitors where coordinate sums overflow, is
// sound.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "shell/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    auto states = shell::parse_window_states(text);
    if (!states) return 0;

    auto written = shell::serialize_window_states(*states);
    auto again = shell::parse_window_states(written);
    FUZZ_CHECK(again.has_value(), "the written state does not read back: " + written);
    FUZZ_CHECK(*again == *states, "the written state reads back otherwise: " + written);

    // Monitors at the far ends of the coordinate range, where sums overflow.
    constexpr std::array<shell::Rect, 2> monitors{{{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
                                                   {INT32_MAX - 10, INT32_MAX - 10, INT32_MAX, INT32_MAX}}};
    for (const auto& [label, state] : *states) {
        auto plan = shell::plan_restore(state, monitors);
        FUZZ_CHECK(plan.width == state.width && plan.height == state.height, "the plan lost the size of " + label);
    }
    return 0;
}
