// Keys: a key as tags and members write it, as the Camelot code the index keeps, and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// "8A", "08a", "Am", "A minor", "F#m", "Bbmaj", "1m" (Open Key), "C" … to the canonical Camelot
// code ("8A"); nothing for text that names no key.
std::optional<std::string> camelot_from_text(std::string_view text);

// The short musical form a strict TKEY frame holds: "Am", "F#", "Eb".
std::string musical_key(std::string_view camelot);
