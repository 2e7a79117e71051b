// The bytes of every file the stand-in file host serves, made on the fly from the file's id;
// tests include this to know what a saved file must hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace file_pattern {

// A prime period, so that a piece written at the wrong offset never matches by accident.
constexpr std::size_t period = 65521;

// One period of the file's bytes; the file repeats it.
inline std::shared_ptr<const std::vector<char>> block_for(std::string_view file_id) {
    std::uint64_t seed = 1469598103934665603ull;
    for (unsigned char c : file_id) seed = (seed ^ c) * 1099511628211ull;
    auto block = std::make_shared<std::vector<char>>(period);
    for (std::size_t i = 0; i < period; i += 8) {
        // splitmix64
        std::uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(block->data() + i, &z, std::min<std::size_t>(8, period - i));
    }
    return block;
}

// The file's bytes from offset on.
inline void fill(const std::vector<char>& block, std::uint64_t offset, char* out, std::size_t length) {
    while (length > 0) {
        const std::size_t at = offset % period;
        const std::size_t piece = std::min(length, period - at);
        std::memcpy(out, block.data() + at, piece);
        out += piece;
        offset += piece;
        length -= piece;
    }
}

}  // namespace file_pattern
