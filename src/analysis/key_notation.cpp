/*
 * Converts musical keys between Camelot codes, Open Key codes, Spanish names and the letter names
 * found in tags. Key sits in the middle: codes and tags are parsed into a tonic and mode, and
 * output is built from those through wheel_number or the name tables. open_key and key_name take
 * Camelot codes, so a tag in another notation has to pass through camelot_of_tag first. Nothing
 * here keeps state, and text that cannot be read gives nullopt.
 */
#include "analysis/key_notation.h"

#include <array>
#include <cctype>
#include <charconv>

#include "base/ascii.h"

namespace analysis {
namespace {

// The spelling a DJ reads on the wheel: flats on most keys, F♯ major, C♯, F♯ and G♯ minor.
constexpr std::array<std::string_view, 12> major_names = {
    "Do", "Re bemol", "Re", "Mi bemol", "Mi", "Fa", "Fa sostenido", "Sol", "La bemol", "La", "Si bemol", "Si"};
constexpr std::array<std::string_view, 12> minor_names = {
    "Do", "Do sostenido", "Re", "Mi bemol", "Mi", "Fa", "Fa sostenido", "Sol", "Sol sostenido", "La", "Si bemol", "Si"};

int wheel_number(Key key) {
    // Each step round the wheel is a fifth up; C major and A minor are at 8.
    const int major_tonic = key.mode == Mode::Major ? key.tonic : (key.tonic + 3) % 12;
    // Stepping by 7 semitones reaches all twelve tonics before repeating, so no two major keys
    // share a number. G major: 7 * 7 + 7 = 56, 56 % 12 = 8, plus 1 gives 9.
    return (major_tonic * 7 + 7) % 12 + 1;
}

std::optional<std::pair<int, char>> wheel_place(std::string_view code) {
    if (code.size() < 2 || code.size() > 3) return std::nullopt;
    int number = 0;
    auto [end, error] = std::from_chars(code.data(), code.data() + code.size() - 1, number);
    // The digits must fill everything before the last character, so "1xA" fails, and "08A" is
    // refused for its zero. The letter is left unchecked: callers tell Camelot's a and b from Open
    // Key's d and m.
    if (error != std::errc() || end != code.data() + code.size() - 1 || number < 1 || number > 12 || code[0] == '0')
        return std::nullopt;
    return std::pair{number, static_cast<char>(std::tolower(static_cast<unsigned char>(code.back())))};
}

std::optional<Key> letter_key(std::string_view text) {
    static constexpr std::array<int, 7> naturals = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    if (text.empty()) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter < 'A' || letter > 'G') return std::nullopt;
    int tonic = naturals[letter - 'A'];
    text.remove_prefix(1);
    if (text.starts_with("#") || text.starts_with("\u266F")) {
        tonic += 1;
        text.remove_prefix(text[0] == '#' ? 1 : 3);
    } else if (text.starts_with("b") || text.starts_with("\u266D")) {
        // Eleven up equals one down modulo 12 and keeps the sum from going negative: "Cb" is 0 +
        // 11 = 11, a B.
        tonic += 11;
        text.remove_prefix(text[0] == 'b' ? 1 : 3);
    }
    while (!text.empty() && text[0] == ' ') text.remove_prefix(1);
    // The lambda copies the view, so it has to be made after the accidental and spaces are
    // stripped.
    auto is = [text](std::string_view word) { return equal_ignoring_ascii_case(text, word); };
    Mode mode;
    if (text.empty() || is("maj") || is("major")) mode = Mode::Major;
    else if (is("m") || is("min") || is("minor")) mode = Mode::Minor;
    else return std::nullopt;
    return Key{tonic % 12, mode};
}

}  // namespace

std::string camelot(Key key) { return std::to_string(wheel_number(key)) + (key.mode == Mode::Minor ? "A" : "B"); }

std::optional<Key> key_of_camelot(std::string_view code) {
    auto place = wheel_place(code);
    if (!place || (place->second != 'a' && place->second != 'b')) return std::nullopt;
    // Inverse of wheel_number: 7 is its own inverse modulo 12.
    const int major_tonic = ((place->first - 1 - 7 + 12) % 12) * 7 % 12;
    // A minor key's tonic lies nine semitones above its relative major's: 8A gives major tonic 0,
    // then 9, which is A.
    return place->second == 'b' ? Key{major_tonic, Mode::Major} : Key{(major_tonic + 9) % 12, Mode::Minor};
}

std::optional<std::string> open_key(std::string_view camelot_code) {
    auto key = key_of_camelot(camelot_code);
    if (!key) return std::nullopt;
    const int number = (wheel_number(*key) + 4) % 12 + 1;  // C major is 1d there
    return std::to_string(number) + (key->mode == Mode::Minor ? "m" : "d");
}

std::optional<std::string> key_name(std::string_view camelot_code) {
    auto key = key_of_camelot(camelot_code);
    if (!key) return std::nullopt;
    return key->mode == Mode::Major ? std::string(major_names[key->tonic]) + " mayor"
                                    : std::string(minor_names[key->tonic]) + " menor";
}

std::optional<std::string> camelot_of_tag(std::string_view tag) {
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (auto key = key_of_camelot(tag)) return camelot(*key);
    if (auto place = wheel_place(tag); place && (place->second == 'd' || place->second == 'm')) {
        // Inverse of the shift in open_key: "1m" gives (1 + 6) % 12 + 1 = 8, so 8A, and "6d" wraps
        // round to 1B.
        const int number = (place->first + 6) % 12 + 1;
        return std::to_string(number) + (place->second == 'm' ? "A" : "B");
    }
    if (auto key = letter_key(tag)) return camelot(*key);
    return std::nullopt;
}

}  // namespace analysis
