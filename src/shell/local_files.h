// Local files: the member's indexed audio, served on the app's own origin at /local/<id> with
// byte ranges, so the player can seek. Only an id reaches native code, never a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

// The indexed file of an id, if it is still there; called on the main thread.
using LocalFileLookup = std::function<std::optional<std::filesystem::path>(std::int64_t id)>;

inline constexpr std::string_view local_files_prefix = "/local/";

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    bool operator==(const ByteRange&) const = default;
};

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range of a file of `size` bytes; anything else
// (several ranges, another unit, nonsense) is answered with the whole file.
RangeAnswer read_range(std::string_view header, std::uint64_t size, ByteRange& range);

// The id in "/local/<digits>", nothing for any other path.
std::optional<std::int64_t> local_file_id(std::string_view path);
