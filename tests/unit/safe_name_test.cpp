/*
 * Checks that safe_name turns any text into one usable file name. Tables fix the exact result for
 * known inputs: replaced characters, trimmed ends, reserved device names, then the length limits.
 * A random test afterwards asserts general properties over 20,000 generated names, using decode to
 * look at the output by character rather than by byte.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "downloads/safe_name.h"

namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Scalar values of a valid UTF-8 text, or none when it is not valid.
std::optional<std::u32string> decode(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The leading bits give the length: 0 means one byte, 110 two, 1110 three and 11110 four.
        // Anything else, such as a stray continuation byte, gives 0 and is refused.
        const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        // Checking the end here keeps the loop below from reading past a sequence that is cut off.
        if (length == 0 || i + length > text.size()) return std::nullopt;
        // The mask keeps the lead byte's payload: 0x7F >> 2 is 0x1F for two bytes. For é, C3 gives
        // 3 and A9 adds 0x29, so the result is 3 × 64 + 41 = 0xE9.
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        out += c;
        i += length;
    }
    return out;
}

}  // namespace

TEST(SafeName, CleansWhatTheFileSystemWouldRefuse) {
    struct Case { std::string in, out; };
    const std::string tab_song = "\tSong.mp3";
    // Forbidden and control characters become underscores; blanks and dots are trimmed from both
    // ends. "../../etc/passwd" thus loses its first two dots and keeps the underscore after them.
    // A control character such as a tab or U+0085 is replaced, not trimmed. If nothing is left,
    // the prefix alone is the name. Reserved names are matched without regard to case on the part
    // before the first dot, ignoring blanks at its end, so "Con .wav" gets the prefix and
    // "CONSOLE.mp3" does not.
    for (const auto& [in, out] : std::initializer_list<Case>{
             {"", "archivo_"},
             {"...", "archivo_"},
             {"   ", "archivo_"},
             {". . .", "archivo_"},
             {"\u3000.\u00a0\u2028 \u205f.", "archivo_"},
             {"AC/DC: Live?", "AC_DC_ Live_"},
             {"a<b>c", "a_b_c"},
             {"*Intro*", "_Intro_"},
             {"say \"hi\" | C:\\x", "say _hi_ _ C__x"},
             {"  .Track Name.mp3. ", "Track Name.mp3"},
             {tab_song, "_Song.mp3"},
             {"Song.mp3\n", "Song.mp3_"},
             {"\r\n", "__"},
             {"a\x7f" "b\u0085c\u009f", "a_b_c_"},
             {"\u0085Intro\u0085", "_Intro_"},
             {"\u00a0Sin Nombre\u00a0", "Sin Nombre"},
             {"Sin\u00a0Nombre", "Sin\u00a0Nombre"},
             {"\u2003Canción\u2009.mp3\u200a", "Canción\u2009.mp3"},
             {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // not White_Space
             {"/", "_"},
             {"..", "archivo_"},
             {"../../etc/passwd", "_.._etc_passwd"},
             {"CON.mp3", "archivo_CON.mp3"},
             {"con", "archivo_con"},
             {"Con .wav", "archivo_Con .wav"},
             {"nul\u3000.txt", "archivo_nul\u3000.txt"},
             {"com1.txt", "archivo_com1.txt"},
             {"LPT¹.mp3", "archivo_LPT¹.mp3"},
             {"com³", "archivo_com³"},
             {"aux.", "archivo_aux"},
             {"CON.mp3.part", "archivo_CON.mp3.part"},
             {"CONSOLE.mp3", "CONSOLE.mp3"},
             {"COM10.mp3", "COM10.mp3"},
             {"COM0.mp3", "COM0.mp3"},
             {"xCON.mp3", "xCON.mp3"},
             {" CON ", "archivo_CON"},
             {"CON_.mp3", "CON_.mp3"},
             {"ＣＯＮ.mp3", "ＣＯＮ.mp3"},  // full-width letters are not ASCII
             {"Кино - Группа крови.mp3", "Кино - Группа крови.mp3"},
             {"宇多田ヒカル - First Love.flac", "宇多田ヒカル - First Love.flac"},
             {"No extension", "No extension"},
         })
        EXPECT_EQ(safe_name(in), out) << in;
    // The explicit length carries the zero byte into the string; without it the text would end
    // after "a".
    EXPECT_EQ(safe_name(std::string("a\0b", 3)), "a_b");
    // Bytes that are no UTF-8 never pass through as they are.
    EXPECT_EQ(safe_name("\xffOK\xc3"), "\uFFFDOK\uFFFD");
    // These bytes would encode the surrogate U+D800, which UTF-8 forbids, and each of the three is
    // replaced separately.
    EXPECT_EQ(safe_name("\xed\xa0\x80.mp3"), "\uFFFD\uFFFD\uFFFD.mp3");
}

TEST(SafeName, ReadsAtMost140CharactersAndCutsTo220Bytes) {
    struct Case { std::string in, out; };
    // The steps run in order: read 140 characters, trim, cut to 220 bytes at a character boundary,
    // add the prefix. 139 letters and one blank are read, then the blank is trimmed. 109 é and ".
    // " make exactly 220 bytes, and the ending stays because trimming is already over. "CON." with
    // 108 é is 220 bytes, and the 8 of the prefix make 228.
    for (const auto& [in, out] : std::initializer_list<Case>{
             {std::string(200, 'x'), std::string(140, 'x')},
             {std::string(139, 'x') + "   tail", std::string(139, 'x')},  // then trimmed
             {repeat("é", 140), repeat("é", 110)},                        // 220 bytes
             {repeat("€", 100), repeat("€", 73)},                         // 219: 220 would split one
             {repeat("𝄞", 60), repeat("𝄞", 55)},                         // 220 bytes
             {repeat("é", 109) + ". " + repeat("é", 20), repeat("é", 109) + ". "},  // cut, not trimmed
             {"CON." + repeat("é", 130), "archivo_CON." + repeat("é", 108)},       // 228 bytes
         }) {
        EXPECT_EQ(safe_name(in), out) << in.size() << " bytes in";
    }
    // Only the first 140 characters count, whatever follows them.
    const std::string head = repeat("ñ", 140);
    // The head is 280 bytes long, so both calls must end at 110 ñ.
    EXPECT_EQ(safe_name(head + std::string(1 << 20, '/')), safe_name(head));
}

TEST(SafeName, AlwaysOneHarmlessComponentForAnyName) {
    // UTF-32 lets one index pick one whole character, whatever its length in UTF-8.
    const std::u32string alphabet =
        U"aZ09 ._-()'&,!~`^%$#@+=[]{};"  // plain
        U"<>:\"/\\|?*"                    // forbidden
        U"\t\n\r\x0b\x0c\x01\x1f\x7f\u0080\u0085\u009f"  // control
        U"\u00a0\u1680\u2000\u2005\u200a\u2028\u2029\u202f\u205f\u3000\u200b\ufeff"  // blanks and look-alikes
        U"éñÜßøЖжΩωאبअ中文ヒカ한글¹²³ＣＯＮ𝄞😀";
    // The fixed seed repeats the same names on every run, so a failure can be reproduced.
    std::mt19937 random(20240601);
    for (int round = 0; round < 20000; ++round) {
        std::string name;
        // One round in five may draw up to 399 pieces, enough to pass both length limits; the
        // others stay below 24, where trimming and reserved names matter more.
        const int length = static_cast<int>(random() % 5 == 0 ? random() % 400 : random() % 24);
        for (int i = 0; i < length; ++i) {
            char32_t c = alphabet[random() % alphabet.size()];
            // Now and then a reserved word, so the prefix rule gets its share of inputs.
            if (random() % 40 == 0) {
                name += std::initializer_list<const char*>{"CON", "nul", "Com3", "LPT²", "aux"}.begin()[random() % 5];
                continue;
            }
            // Encoded by hand: the standard library has no non-deprecated UTF-32 to UTF-8 step.
            if (c < 0x80) name += static_cast<char>(c);
            else if (c < 0x800) name += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
            else if (c < 0x10000)
                name += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                         static_cast<char>(0x80 | (c & 0x3F))};
            else
                name += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                         static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        const std::string out = safe_name(name);
        SCOPED_TRACE(name);
        ASSERT_FALSE(out.empty());
        ASSERT_NE(out, ".");
        ASSERT_NE(out, "..");
        // The most a name can take: 220 bytes after the cut and 8 for the prefix.
        ASSERT_LE(out.size(), 228u);
        // Checking bytes would raise false alarms, because 0x80 to 0x9F also occur as continuation
        // bytes inside ordinary characters.
        auto scalars = decode(out);
        ASSERT_TRUE(scalars) << "not valid UTF-8: " << out;
        for (char32_t c : *scalars) {
            ASSERT_FALSE(c <= 0x1F || (c >= 0x7F && c <= 0x9F)) << "control character in " << out;
            ASSERT_EQ(std::u32string_view(U"<>:\"/\\|?*").find(c), std::u32string_view::npos) << out;
        }
        // The output is known to be non-empty here, so there is a first character to read.
        ASSERT_NE(scalars->front(), U'.') << out;
        ASSERT_NE(scalars->front(), U' ') << out;
        // Equal input must give equal output, with no state carried over between calls.
        ASSERT_EQ(safe_name(name), out) << "not the same output twice";
    }
}
