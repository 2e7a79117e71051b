#include "downloads/path_text.h"

namespace {

struct Piece {
    std::size_t length;  // bytes taken from the front
    bool valid;          // a whole character; otherwise the longest start of one (at least a byte)
};

// The character at the front of `text`, or the maximal piece of one that breaks off there, so
// that each broken piece becomes one U+FFFD, as WHATWG's decoder does.
Piece front_piece(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const bool fits = i < text.size() && (i == 1 ? byte(i) >= low && byte(i) <= high : byte(i) >= 0x80 && byte(i) <= 0xBF);
        if (!fits) return {i, false};
    }
    return {length, true};
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
    std::string_view rest = path.native();
    std::string out;
    out.reserve(rest.size());
    while (!rest.empty()) {
        const Piece piece = front_piece(rest);
        if (piece.valid) out.append(rest.substr(0, piece.length));
        else out += "\xEF\xBF\xBD";
        rest.remove_prefix(piece.length);
    }
    return out;
}
