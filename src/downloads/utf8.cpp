/*
 * Decodes UTF-8 one scalar value at a time from a shrinking view and encodes it back. Both
 * whole-text functions loop over take_scalar, so validity is decided there alone, and they end
 * because it consumes at least one byte per call.
 */
#include "downloads/utf8.h"

char32_t take_scalar(std::string_view& text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // Continuation bytes cannot lead, C0 and C1 could only begin overlong forms, and F5 upwards
    // would pass U+10FFFF.
    std::size_t length = lead < 0x80                    ? 1
                       : lead >= 0xC2 && lead <= 0xDF ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
    char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // E2 82 at the end of the text lacks its third byte, so each of the two bytes becomes its own
    // U+FFFD.
    if (text.size() < length) length = 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            length = 0;
            break;
        }
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        c = (c << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no scalar values.
    if (length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) length = 0;
    if (length == 4 && (c < 0x10000 || c > 0x10FFFF)) length = 0;
    if (length == 0) {
        // Only the lead goes, so a valid character right behind it is still read.
        text.remove_prefix(1);
        return 0xFFFD;
    }
    text.remove_prefix(length);
    return c;
}

// The value is not checked, so it must be a scalar value. U+00E9 is written as C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t before = text.size();
        // U+FFFD written out as such takes three bytes; a replaced invalid byte takes one.
        if (take_scalar(text) == 0xFFFD && before - text.size() != 3) return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) append_utf8(out, take_scalar(text));
    return out;
}
