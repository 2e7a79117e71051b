// Test audio made on the spot: drum patterns at a known tempo, chords and melodies in a known key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "analysis/key_notation.h"

namespace synth {

constexpr int rate = 44100;

struct Drums {
    double bpm = 120;
    bool swing = false;  // off-beat eighths late, as triplets
    bool noise = false;  // a hiss under the whole pattern
    double seconds = 30;
    std::uint32_t seed = 1;
    double intro = 0;      // seconds before the first hit
    double breakdown = 0;  // seconds without drums from the middle of the rest, on the same grid
};
std::vector<float> drums(const Drums& pattern);

enum class Timbre { Soft, Saw, Square, Pluck };

struct Piece {
    analysis::Key key;
    Timbre timbre = Timbre::Soft;
    double seconds = 12;
    std::uint32_t seed = 1;
    bool natural_minor = false;  // i VI III VII i VI VII i, with no leading tone at all
};
// Bass, chords (I IV V I vi ii V I, or i iv V i VI iv V i with the raised seventh) and a melody.
std::vector<float> piece(const Piece& music);

// Adds `b` into `a` from its start, growing `a` when `b` is longer.
void mix(std::vector<float>& a, const std::vector<float>& b, float gain);

// 16-bit PCM, one channel, `rate` Hz.
void write_wav(const std::filesystem::path& file, const std::vector<float>& samples);

}  // namespace synth
