// What a request for a local file may ask: which bytes of it, and which file by its id.
#include <gtest/gtest.h>

#include "shell/local_files.h"

namespace {

TEST(LocalFiles, RangesAnswerWithThePartTheFileHasOrTheWholeFile) {
    // Both ends of a range are inclusive, so "0-" on 1000 bytes gives 0 to 999.
    struct Case {
        std::string_view header;
        std::uint64_t size;
        RangeAnswer answer;
        ByteRange range;
    };
    // A suffix counts from the end: -100 gives 900 to 999, and one longer than the file gives all
    // of it. A start at or past the end, a suffix of zero and an empty file cannot be satisfied.
    // Several ranges or a malformed header get the whole file. 18446744073709551616 is 2 to the
    // 64th and must not wrap round to 0.
    for (auto [header, size, answer, range] : std::initializer_list<Case>{
             {"bytes=0-", 1000, RangeAnswer::Part, {0, 999}},
             {"bytes=100-199", 1000, RangeAnswer::Part, {100, 199}},
             {"bytes=900-5000", 1000, RangeAnswer::Part, {900, 999}},
             {"bytes=-100", 1000, RangeAnswer::Part, {900, 999}},
             {"bytes=-5000", 1000, RangeAnswer::Part, {0, 999}},
             {"bytes=1000-", 1000, RangeAnswer::Unsatisfiable, {}},
             {"bytes=-0", 1000, RangeAnswer::Unsatisfiable, {}},
             {"bytes=0-", 0, RangeAnswer::Unsatisfiable, {}},
             {"bytes=5-2", 1000, RangeAnswer::Whole, {}},
             {"bytes=0-1,5-6", 1000, RangeAnswer::Whole, {}},
             {"items=0-5", 1000, RangeAnswer::Whole, {}},
             {"bytes=a-b", 1000, RangeAnswer::Whole, {}},
             {"bytes=+1-2", 1000, RangeAnswer::Whole, {}},
             {"bytes=18446744073709551616-", 1000, RangeAnswer::Whole, {}},
         }) {
        ByteRange found{};
        EXPECT_EQ(read_range(header, size, found), answer) << header;
        // The range is compared only for a partial answer; the other two answers promise nothing
        // about it.
        if (answer == RangeAnswer::Part) {
            EXPECT_EQ(found, range) << header;
        }
    }
}

TEST(LocalFiles, OnlyTheIdFormNamesAFile) {
    EXPECT_EQ(local_file_id("/local/42"), 42);
    // An id is a plain positive number without a leading zero, sign or trailing text, and sixteen
    // digits are already too many.
    for (std::string_view path : {"/local/", "/local/0", "/local/042", "/local/-1", "/local/4x", "/local/4/",
                                  "/local/../etc/passwd", "/local/1234567890123456", "/index.html", "/local42"})
        EXPECT_FALSE(local_file_id(path)) << path;
}

}  // namespace
