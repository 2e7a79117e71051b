// Musical keys in the notations a member may pick: Camelot ("8A"), Open Key ("1m"), names ("La menor").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace analysis {

enum class Mode { Major, Minor };

struct Key {
    int tonic = 0;  // pitch class, C = 0 … B = 11
    Mode mode = Mode::Major;

    bool operator==(const Key&) const = default;
};

std::string camelot(Key key);
// Nullopt unless `code` is 1–12 followed by A (minor) or B (major), either case.
std::optional<Key> key_of_camelot(std::string_view code);

// "8A" -> "1m", "8B" -> "1d".
std::optional<std::string> open_key(std::string_view camelot_code);
// "8A" -> "La menor", "3B" -> "Re bemol mayor".
std::optional<std::string> key_name(std::string_view camelot_code);

// The Camelot code of a key tag as other programs write it: Camelot, Open Key, or a letter
// name such as "Am", "F#m", "Bb", "Ebmin", "C major", "A minor", "Dbmaj".
std::optional<std::string> camelot_of_tag(std::string_view tag);

}  // namespace analysis
