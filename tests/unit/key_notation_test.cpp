// Key notations: every key through Camelot, Open Key and its Spanish name, and key tags as other
// programs write them.
#include <gtest/gtest.h>

#include <set>

#include "analysis/key_notation.h"

using namespace analysis;

TEST(KeyNotation, TheWheelInEveryNotation) {
    // The tonic counts semitones up from C, so 0 is Do and 9 is La. The Open Key number is the
    // Camelot number moved five places round the circle of twelve: 8 becomes 1, 1 becomes 6 and 7
    // becomes 12. B turns into d and A into m. The Spanish name depends on the mode too: tonic 1
    // is Re bemol in major but Do sostenido in minor.
    struct Case {
        Key key;
        const char *camelot, *open_key, *name;
    };
    for (auto [key, code, open, name] : std::initializer_list<Case>{
             {{0, Mode::Major}, "8B", "1d", "Do mayor"},
             {{9, Mode::Minor}, "8A", "1m", "La menor"},
             {{7, Mode::Major}, "9B", "2d", "Sol mayor"},
             {{11, Mode::Major}, "1B", "6d", "Si mayor"},
             {{8, Mode::Minor}, "1A", "6m", "Sol sostenido menor"},
             {{1, Mode::Major}, "3B", "8d", "Re bemol mayor"},
             {{6, Mode::Major}, "2B", "7d", "Fa sostenido mayor"},
             {{3, Mode::Minor}, "2A", "7m", "Mi bemol menor"},
             {{1, Mode::Minor}, "12A", "5m", "Do sostenido menor"},
             {{5, Mode::Major}, "7B", "12d", "Fa mayor"},
             {{4, Mode::Minor}, "9A", "2m", "Mi menor"},
         }) {
        EXPECT_EQ(camelot(key), code);
        EXPECT_EQ(key_of_camelot(code), key) << code;
        EXPECT_EQ(open_key(code), open) << code;
        EXPECT_EQ(key_name(code), name) << code;
    }
}

TEST(KeyNotation, TwentyFourDistinctCodesThatComeBack) {
    std::set<std::string> codes;
    for (Mode mode : {Mode::Major, Mode::Minor})
        for (int tonic = 0; tonic < 12; ++tonic) {
            const auto code = camelot({tonic, mode});
            codes.insert(code);
            EXPECT_EQ(key_of_camelot(code), (Key{tonic, mode}));
            // The Open Key form, read back as a tag, must lead to the same Camelot code.
            EXPECT_EQ(camelot_of_tag(*open_key(code)), code);
        }
    // Twelve tonics in two modes; two keys sharing a code would make the set smaller.
    EXPECT_EQ(codes.size(), 24u);
}

TEST(KeyNotation, RefusesWhatIsNoKey) {
    // The code form is strict: no leading zero, inner space or trailing letter, and numbers from 1
    // to 12 only.
    for (const char* code : {"", "8", "A", "0A", "13B", "8C", "08A", "8AA", "-1A", "1 A"}) {
        EXPECT_FALSE(key_of_camelot(code)) << code;
        EXPECT_FALSE(open_key(code)) << code;
        EXPECT_FALSE(key_name(code)) << code;
    }
}

TEST(KeyNotation, KeyTagsAsOtherProgramsWriteThem) {
    // Tags are read more loosely than codes: lower case and surrounding spaces are accepted, and
    // so are the Unicode sharp and flat signs. F#m and Gbm are one key and share 11A. The letter
    // after a number picks the notation: 12B is already Camelot, while 12d is Open Key and becomes
    // 7B.
    struct Case {
        const char *tag, *camelot;
    };
    for (auto [tag, code] : std::initializer_list<Case>{
             {"Am", "8A"}, {"8A", "8A"}, {"8a", "8A"}, {"1m", "8A"}, {"A minor", "8A"}, {" Amin ", "8A"},
             {"C", "8B"}, {"Cmaj", "8B"}, {"C major", "8B"}, {"1d", "8B"}, {"F#m", "11A"}, {"Gbm", "11A"},
             {"Bb", "6B"}, {"Ebm", "2A"}, {"D#min", "2A"}, {"Db", "3B"}, {"C\u266Fm", "12A"}, {"E\u266D", "5B"},
             {"12B", "12B"}, {"12d", "7B"},
         })
        EXPECT_EQ(camelot_of_tag(tag), code) << tag;
    for (const char* tag : {"", "H", "Am7", "minor", "X#", "13A", "unknown"}) EXPECT_FALSE(camelot_of_tag(tag)) << tag;
}
