/*
 * Converts keys both ways through analysis::camelot_of_tag: tag text to a Camelot code, and a code
 * to a short name.
 */
#include "collection/keys.h"

#include <array>

#include "analysis/key_notation.h"

std::optional<std::string> camelot_from_text(std::string_view text) {
    // Some programs write the Camelot hour with two digits ("08A").
    if (text.size() == 3 && text[0] == '0' && text[1] >= '1' && text[1] <= '9') text.remove_prefix(1);
    return analysis::camelot_of_tag(text);
}

// Empty when the text names no key.
std::string musical_key(std::string_view camelot) {
    static constexpr std::array<const char*, 12> pitch_names{"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
    auto code = analysis::camelot_of_tag(camelot);
    auto key = code ? analysis::key_of_camelot(*code) : std::nullopt;
    if (!key) return {};
    // The tonic counts semitones from C, so 9 with Minor gives "Am".
    return std::string(pitch_names[static_cast<std::size_t>(key->tonic)]) + (key->mode == analysis::Mode::Minor ? "m" : "");
}
