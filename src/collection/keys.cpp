#include "collection/keys.h"

#include <array>
#include <cctype>
#include <string>

namespace {

// Pitch classes from C; the Camelot number of each major and minor key.
constexpr std::array<int, 12> major_number{8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};
constexpr std::array<int, 12> minor_number{5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10};
constexpr std::array<const char*, 12> pitch_names{"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};

std::string lower_trimmed(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> from_code(const std::string& text) {
    // Camelot "8a" / Open Key "1m": a number from 1 to 12 and one letter.
    std::size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0 || digits > 2 || digits + 1 != text.size()) return std::nullopt;
    int number = std::stoi(text.substr(0, digits));
    if (number < 1 || number > 12) return std::nullopt;
    char letter = text.back();
    if (letter == 'a' || letter == 'b') return std::to_string(number) + static_cast<char>(std::toupper(letter));
    if (letter == 'm' || letter == 'd') {
        int camelot = (number + 6) % 12 + 1;
        return std::to_string(camelot) + (letter == 'm' ? "A" : "B");
    }
    return std::nullopt;
}

std::optional<std::string> from_name(const std::string& text) {
    static constexpr std::array<int, 7> letter_pitch{9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
    if (text.empty() || text[0] < 'a' || text[0] > 'g') return std::nullopt;
    int pitch = letter_pitch[static_cast<std::size_t>(text[0] - 'a')];
    std::string_view rest(text);
    rest.remove_prefix(1);
    if (rest.starts_with("#") || rest.starts_with("♯")) {
        pitch += 1;
        rest.remove_prefix(rest[0] == '#' ? 1 : std::string_view("♯").size());
    } else if (rest.starts_with("b")) {
        // No suffix begins with "b", so after the letter it can only be a flat.
        pitch += 11;
        rest.remove_prefix(1);
    } else if (rest.starts_with("♭")) {
        pitch += 11;
        rest.remove_prefix(std::string_view("♭").size());
    }
    pitch %= 12;
    bool minor;
    if (rest.empty() || rest == "maj" || rest == "major" || rest == "dur") minor = false;
    else if (rest == "m" || rest == "min" || rest == "minor" || rest == "moll") minor = true;
    else return std::nullopt;
    int number = (minor ? minor_number : major_number)[static_cast<std::size_t>(pitch)];
    return std::to_string(number) + (minor ? "A" : "B");
}

}  // namespace

std::optional<std::string> camelot_from_text(std::string_view text) {
    std::string folded = lower_trimmed(text);
    if (folded.empty() || folded.size() > 12) return std::nullopt;
    if (auto code = from_code(folded)) return code;
    return from_name(folded);
}

std::string musical_key(std::string_view camelot) {
    auto code = camelot_from_text(camelot);
    if (!code) return {};
    int number = std::stoi(code->substr(0, code->size() - 1));
    bool minor = code->back() == 'A';
    const auto& table = minor ? minor_number : major_number;
    for (std::size_t pitch = 0; pitch < 12; ++pitch)
        if (table[pitch] == number) return std::string(pitch_names[pitch]) + (minor ? "m" : "");
    return {};
}
