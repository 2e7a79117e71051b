// Fuzzes what the page scheme reads of a request for a local file: the Range header and the id
// in the path. A part always lies inside the file, and an id reads back as the path it came from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "shell/local_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::uint64_t file_size = 0;
    std::memcpy(&file_size, data, 8);
    file_size %= std::uint64_t{1} << 40;
    std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);

    ByteRange range{7, 7};
    switch (read_range(text, file_size, range)) {
    case RangeAnswer::Part:
        FUZZ_CHECK(range.first <= range.last && range.last < file_size, "a part outside the file");
        break;
    case RangeAnswer::Unsatisfiable:
        FUZZ_CHECK(text.starts_with("bytes="), "refused a header that names no byte range");
        break;
    case RangeAnswer::Whole:
        break;
    }
    if (auto id = local_file_id(text)) {
        FUZZ_CHECK(*id > 0, "an id below 1");
        FUZZ_CHECK(std::string(local_files_prefix) + std::to_string(*id) == text, "an id that is not the path's");
    }
    return 0;
}
