// Fuzzes the queue file reader and the Content-Range reader: an accepted queue file is written
// back to a text that reads the same, and an accepted range is ordered within its length.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "downloads/content_range.h"
#include "downloads/job.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    if (auto range = content_range(text)) {
        FUZZ_CHECK(range->first <= range->last, "a range that ends before it starts");
        FUZZ_CHECK(!range->complete || range->last < *range->complete, "a range beyond the length");
    }
    if (auto length = unsatisfied_length(text)) FUZZ_CHECK(text.starts_with("bytes */"), "a length read from other text");
    auto jobs = read_queue_file(text);
    if (!jobs) return 0;
    const auto written = queue_file_text(*jobs);
    auto again = read_queue_file(written);
    FUZZ_CHECK(again.has_value(), "the written queue does not read back: " + written);
    FUZZ_CHECK(*again == *jobs, "the written queue reads back otherwise: " + written);
    return 0;
}
