/*
 * Renders drum patterns and short tonal pieces as mono float samples, and writes them as WAV
 * files. drums() lays synthetic hits on a grid of eighths worked out from the tempo, while piece()
 * turns scale degrees into notes and has add_note() sum their harmonics. Both return a buffer
 * whose length follows from the seconds asked for; mix() can layer one over another before
 * write_wav() limits and rounds the samples to 16 bits. Chance comes from a generator seeded in
 * each call, so nothing is shared between calls and equal settings give equal audio within one
 * build.
 */
#include "synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <random>

namespace synth {
namespace {

constexpr double two_pi = 2 * std::numbers::pi;

// Adds to what is there and leaves the buffer's length alone: a sound running past the end is cut,
// and one starting past it adds nothing. A negative time is raised to 0 before the cast, which is
// undefined for negative values.
void add_at(std::vector<float>& out, double when, const std::vector<float>& sound, float gain) {
    const auto start = static_cast<std::size_t>(std::max(0.0, when * rate));
    for (std::size_t i = 0; i < sound.size() && start + i < out.size(); ++i) out[start + i] += gain * sound[i];
}

std::vector<float> kick() {
    std::vector<float> s(static_cast<std::size_t>(0.3 * rate));
    double phase = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        // The pitch falls from 140 Hz towards 50 and is about 83 Hz after 0.03 s. The phase is
        // summed step by step because the sine of a changing frequency times t would sweep through
        // the wrong pitches.
        phase += two_pi * (50 + 90 * std::exp(-t / 0.03)) / rate;
        s[i] = static_cast<float>(std::sin(phase) * std::exp(-t / 0.09));
    }
    return s;
}

// Each call draws new noise, so no two hits are quite alike, and it moves the caller's generator
// on.
std::vector<float> snare(std::mt19937& random) {
    std::uniform_real_distribution<float> white(-1, 1);
    std::vector<float> s(static_cast<std::size_t>(0.2 * rate));
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / rate;
        s[i] = static_cast<float>((0.6 * white(random) + 0.5 * std::sin(two_pi * 185 * t)) * std::exp(-t / 0.05));
    }
    return s;
}

std::vector<float> hat(std::mt19937& random) {
    std::uniform_real_distribution<float> white(-1, 1);
    std::vector<float> s(static_cast<std::size_t>(0.06 * rate));
    float last = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const float x = white(random);
        // The difference of neighbouring samples cancels slow movement and keeps fast movement;
        // the half holds it within -1 to 1.
        s[i] = static_cast<float>((x - last) * 0.5 * std::exp(-double(i) / rate / 0.012));  // high-passed
        last = x;
    }
    return s;
}

// Note 69 is the A at 440 Hz and twelve notes make an octave, so 57 gives 220.
double midi_hz(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

// Additive synthesis with one rotating phasor and one decay factor a harmonic: no sin or exp
// a sample, which would make the test's audio slower to make than to analyse.
void add_note(std::vector<float>& out, double when, double length, int midi, Timbre timbre, float gain) {
    const double f = midi_hz(midi);
    std::vector<std::complex<double>> phasor, turn;
    std::vector<double> amplitude, decay;
    // Harmonics stop below 10 kHz, well under half the sample rate, so none folds back as a false
    // pitch. At 880 Hz the 11th, 9680 Hz, is the last.
    for (int h = 1; h <= 12 && h * f < 10000; ++h) {
        double a = 0, per_second = 0;
        switch (timbre) {
        case Timbre::Soft: a = h == 1 ? 1 : h <= 3 ? 0.25 / h : 0; break;
        case Timbre::Saw: a = 1.0 / h; break;
        case Timbre::Square: a = h % 2 ? 1.0 / h : 0; break;
        // Higher harmonics fade faster, as on a plucked string: the rate is 3.5 a second for the
        // first and 20 for the twelfth.
        case Timbre::Pluck: a = 1.0 / h, per_second = 2.0 + h * 1.5; break;
        }
        // Silent harmonics get no entry, so an index below is not a harmonic's number. The four
        // vectors are filled together and must stay the same length.
        if (a == 0) continue;
        phasor.emplace_back(1.0, 0.0);
        turn.push_back(std::polar(1.0, two_pi * h * f / rate));
        amplitude.push_back(a);
        // Multiplied in once a sample, this comes to exp(-per_second) after one second; a rate of
        // 0 gives 1, no decay.
        decay.push_back(std::exp(-per_second / rate));
    }
    const auto n = static_cast<std::size_t>(length * rate);
    const auto start = static_cast<std::size_t>(when * rate);
    for (std::size_t i = 0; i < n && start + i < out.size(); ++i) {
        const double t = double(i) / rate;
        // A 10 ms rise and a 50 ms fall bring the note to zero at both ends; a sudden step would
        // click and spread noise over every pitch.
        const double envelope = std::min(1.0, t / 0.01) * std::min(1.0, (length - t) / 0.05);
        double v = 0;
        for (std::size_t h = 0; h < phasor.size(); ++h) {
            // The phasor starts at 1 + 0i, so its imaginary part is a sine from zero. It is read
            // before the turn, so the first sample has phase 0.
            v += amplitude[h] * phasor[h].imag();
            phasor[h] *= turn[h];
            amplitude[h] *= decay[h];
        }
        out[start + i] += static_cast<float>(gain * envelope * v);
    }
}

}  // namespace

std::vector<float> drums(const Drums& pattern) {
    std::mt19937 random(pattern.seed);
    std::uniform_real_distribution<float> velocity(0.85f, 1.0f);
    std::vector<float> out(static_cast<std::size_t>(pattern.seconds * rate));
    const auto k = kick();
    const double beat = 60 / pattern.bpm;
    // The breakdown sits midway in what follows the intro: with 40 s, 8 of intro and 6 of
    // breakdown it starts at 8 + 26 / 2 = 21 and ends at 27.
    const double quiet_from = pattern.intro + (pattern.seconds - pattern.intro - pattern.breakdown) / 2;
    for (int eighth = 0;; ++eighth) {
        const int in_bar = eighth % 8;
        const double offbeat = pattern.swing ? 2.0 / 3 : 0.5;
        // The time comes from the index, not from adding up steps, so rounding does not build up
        // into drift. At 120 BPM eighth 3 falls at 0.75 s, or at about 0.83 with swing.
        const double when = pattern.intro + (eighth / 2) * beat + (eighth % 2 ? offbeat * beat : 0);
        if (when >= pattern.seconds) break;
        // Only the sounds are skipped while the count goes on, so the drums return on the same
        // grid.
        if (when >= quiet_from && when < quiet_from + pattern.breakdown) continue;
        // Kicks fall on beats one and three with a softer one just after three, snares on two and
        // four, and a hat on every eighth.
        if (in_bar == 0 || in_bar == 4 || in_bar == 5) add_at(out, when, k, (in_bar == 5 ? 0.5f : 0.8f) * velocity(random));
        if (in_bar == 2 || in_bar == 6) add_at(out, when, snare(random), 0.6f * velocity(random));
        add_at(out, when, hat(random), (eighth % 2 ? 0.12f : 0.18f) * velocity(random));
    }
    // The hiss is drawn after all the hits, so switching it on leaves them as they were for the
    // same seed.
    if (pattern.noise) {
        std::normal_distribution<float> hiss(0, 0.04f);
        for (float& s : out) s += hiss(random);
    }
    return out;
}

std::vector<float> piece(const Piece& music) {
    using analysis::Mode;
    std::mt19937 random(music.seed);
    const bool minor = music.key.mode == Mode::Minor;
    // Scale degrees (semitones above the tonic) and the chords as degree indices of the scale.
    const std::array<int, 7> major_scale{0, 2, 4, 5, 7, 9, 11};
    const std::array<int, 7> minor_scale{0, 2, 3, 5, 7, 8, 10};
    const auto& scale = minor ? minor_scale : major_scale;
    const std::array<int, 8> roots = !minor              ? std::array<int, 8>{0, 3, 4, 0, 5, 1, 4, 0}
                                     : music.natural_minor ? std::array<int, 8>{0, 5, 2, 6, 0, 5, 6, 0}
                                                           : std::array<int, 8>{0, 3, 4, 0, 5, 3, 4, 0};
    // Degrees past 6 continue an octave up: 8 is the second degree plus 12. In minor the chord on
    // degree 4 takes 4, 6 and 8, which give 7, 11 and 14 semitones, its middle note raised from
    // 10.
    auto degree = [&](int d, bool dominant) {
        int semitone = scale[static_cast<std::size_t>(d % 7)] + 12 * (d / 7);
        if (minor && dominant && d % 7 == 6) semitone += 1;  // the leading tone of the V chord
        return semitone;
    };
    std::vector<float> out(static_cast<std::size_t>(music.seconds * rate));
    // The eight chords share the length equally: 12 s gives 1.5 s each, and 0.375 s for a melody
    // note.
    const double chord_length = music.seconds / roots.size();
    const int base = 48 + music.key.tonic;  // tonic in the third octave
    for (std::size_t c = 0; c < roots.size(); ++c) {
        const int root = roots[c];
        const bool dominant = root == 4 && !music.natural_minor;
        const double when = c * chord_length;
        add_note(out, when, chord_length, base - 12 + degree(root, false), music.timbre, 0.25f);
        for (int third : {0, 2, 4}) add_note(out, when, chord_length, base + degree(root + third, dominant), music.timbre, 0.12f);
        // Four melody notes a chord: chord tones, and now and then the scale step between.
        std::uniform_int_distribution<int> pick(0, 3);
        for (int m = 0; m < 4; ++m) {
            const int choice = pick(random);
            // Choices 0 to 2 give the chord's root, third and fifth; 3 gives the step above the
            // root.
            const int step = choice == 3 ? root + 1 : root + 2 * choice;
            add_note(out, when + m * chord_length / 4, chord_length / 4, base + 12 + degree(step, dominant),
                     music.timbre, 0.15f);
        }
    }
    const float peak = *std::max_element(out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
    // The loudest sample ends at 0.7 whatever the timbre. The small floor avoids a division by
    // zero when all is silent, but the search for the peak needs at least one sample.
    for (float& s : out) s *= 0.7f / std::max(std::abs(peak), 1e-6f);
    return out;
}

void mix(std::vector<float>& a, const std::vector<float>& b, float gain) {
    if (a.size() < b.size()) a.resize(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) a[i] += gain * b[i];
}

void write_wav(const std::filesystem::path& file, const std::vector<float>& samples) {
    std::ofstream out(file, std::ios::binary);
    // Numbers go out in the machine's own byte order, which has to be little-endian, as WAV
    // expects.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    // The 36 counts the header after the RIFF size field: 4 for WAVE, 24 for the format chunk and
    // 8 for the data chunk's head. Then come PCM, one channel, the rate, bytes a second, bytes a
    // frame and bits.
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1), u32(rate), u32(rate * 2),
        u16(2), u16(16), out.write("data", 4), u32(bytes);
    for (float s : samples) {
        // Mixed sounds can pass 1, and clamping first flattens those peaks; out of range, the cast
        // would wrap them to the opposite sign.
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767));
        out.write(reinterpret_cast<const char*>(&v), 2);
    }
}

}  // namespace synth
