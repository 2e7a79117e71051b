// Tempo and key found on audio made here with a known tempo and key, decoded as any file is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "analysis/examine.h"
#include "analysis/key_notation.h"
#include "synth.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using analysis::Key;
using analysis::Mode;

namespace {

// Runs the examination in this process and unwraps it. A failed examination is recorded without
// stopping the test, and the caller gets a default Analysis, so one bad file costs one result and
// the loops run on.
analysis::Analysis analyse(const fs::path& file) {
    auto facts = analysis::examine({file, analysis::Analyse::Yes});
    EXPECT_TRUE(facts.has_value()) << file << ": " << (facts ? "" : facts.error().reason);
    if (!facts || !facts->analysis) return {};
    return *facts->analysis;
}

// Neighbours on the wheel (a fifth apart) or the relative key: the mistakes a DJ can live with.
bool near_miss(const std::string& found, const std::string& truth) {
    // Both texts must parse as codes before stoi sees them: stoi throws on "-", which the key test
    // passes when no key was found.
    auto a = analysis::key_of_camelot(found), b = analysis::key_of_camelot(truth);
    if (!a || !b) return false;
    const int na = std::stoi(found), nb = std::stoi(truth);
    const bool same_letter = found.back() == truth.back();
    // The difference of 11 closes the wheel, where 12A and 1A are neighbours. Against 8A, 8B is
    // the relative and 7A or 9A a fifth away; 9B fails both tests.
    return (!same_letter && na == nb) || (same_letter && (std::abs(na - nb) == 1 || std::abs(na - nb) == 11));
}

}  // namespace

TEST(Accuracy, TempoOfDrumPatterns) {
    TempDir dir;
    const double tempi[] = {72, 77.5, 83, 88.5, 94, 99.5, 105, 110.5, 116, 121.5,
                            124, 127, 132.5, 138, 143.5, 149, 154.5, 160, 165.5, 176};
    int right = 0, i = 0;
    for (double bpm : tempi) {
        // Every fifth one opens with 8 s of chords alone and has a 6 s breakdown in the middle.
        const bool arranged = i % 5 == 4;
        // Swing and noise run through their four combinations every four patterns. The arranged
        // ones are 4, 9, 14 and 19, which leave 0, 1, 2 and 3 modulo 4, so they meet each
        // combination once too.
        const synth::Drums pattern{bpm,        i % 2 == 1, i % 4 >= 2, arranged ? 40.0 : 30.0, static_cast<std::uint32_t>(i + 1),
                                   arranged ? 8.0 : 0, arranged ? 6.0 : 0};
        auto audio = synth::drums(pattern);
        if (arranged)
            synth::mix(audio, synth::piece({{i % 12, Mode::Minor}, synth::Timbre::Pluck, 40, static_cast<std::uint32_t>(i)}), 0.4f);
        // The index moves on here, after its last use for this pattern; below this line it already
        // belongs to the next one.
        const auto file = dir.path / ("drums-" + std::to_string(i++) + ".wav");
        synth::write_wav(file, audio);
        const auto found = analyse(file).bpm;
        // Half or double the tempo counts as wrong: 144 for a pattern at 72 is far outside the
        // 0.1.
        const bool ok = found && std::abs(*found - bpm) <= 0.1;
        right += ok;
        std::printf("tempo %6.1f  swing %-3s noise %-3s intro and breakdown %-3s  found %6.1f  %s\n", bpm,
                    pattern.swing ? "yes" : "no", pattern.noise ? "yes" : "no", arranged ? "yes" : "no",
                    found.value_or(0), ok ? "ok" : "WRONG");
    }
    std::printf("tempo: %d of 20 within 0.1 BPM\n", right);
    EXPECT_GE(right, 19);
}

TEST(Accuracy, KeyOfChordsAndMelodies) {
    TempDir dir;
    const synth::Timbre timbres[] = {synth::Timbre::Soft, synth::Timbre::Saw, synth::Timbre::Square, synth::Timbre::Pluck};
    int exact = 0, near = 0, n = 0;
    for (Mode mode : {Mode::Major, Mode::Minor})
        for (int tonic = 0; tonic < 12; ++tonic, ++n) {
            const Key key{tonic, mode};
            const auto file = dir.path / ("key-" + std::to_string(n) + ".wav");
            // Half the minor ones in the natural minor, which shares every note with its relative major.
            const bool natural = mode == Mode::Minor && tonic % 2 == 1;
            // Twelve tonics are a multiple of both cycles, so a tonic has the same timbre, and
            // drums or none, in both modes: tonic 5 is n 5 and n 17, both Saw and both with drums.
            auto audio = synth::piece({key, timbres[n % 4], 12, static_cast<std::uint32_t>(n + 7), natural});
            // Every third one over drums, whose noise lands in every pitch class.
            const bool drums = n % 3 == 2;
            if (drums) synth::mix(audio, synth::drums({100.0 + n, false, false, 12, static_cast<std::uint32_t>(n)}), 0.6f);
            synth::write_wav(file, audio);
            const auto truth = analysis::camelot(key);
            // No key found becomes "-", which equals no code and is no near miss, so it is counted
            // as wrong.
            const auto found = analyse(file).camelot.value_or("-");
            const bool is_exact = found == truth, is_near = !is_exact && near_miss(found, truth);
            exact += is_exact;
            near += is_near;
            std::printf("key %-3s %-22s timbre %d drums %-3s natural minor %-3s  found %-3s  %s\n", truth.c_str(),
                        analysis::key_name(truth)->c_str(), n % 4, drums ? "yes" : "no", natural ? "yes" : "no", found.c_str(),
                        is_exact ? "exact" : is_near ? "fifth/relative" : "WRONG");
        }
    std::printf("key: %d of 24 exact, %d a fifth or relative off, %d wrong\n", exact, near, 24 - exact - near);
    EXPECT_GE(exact, 21);
    // Up to three keys may be a fifth or relative off, but a single one further away fails the
    // test.
    EXPECT_EQ(exact + near, 24);
}

TEST(Accuracy, LoudnessAndWhatHasNoBeatOrKey) {
    TempDir dir;
    // The R128 reference: a 997 Hz sine at -23 dBFS on both speakers reads -23 LUFS.
    std::vector<float> sine(20 * synth::rate), silence(10 * synth::rate), noise(20 * synth::rate);
    // The amplitude is 10^(-23/20), about 0.071. In one channel alone such a sine would read about
    // -26 LUFS, so the expected -23 needs the mono file counted as playing on both speakers.
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<float>(std::pow(10.0, -23.0 / 20) * std::sin(2 * M_PI * 997 * double(i) / synth::rate));
    std::uint32_t state = 1;
    // The unsigned state wraps at 32 bits, and its upper 24 bits become a value from 0 up to 1,
    // then from -0.25 up to 0.25. No library generator is involved, so the noise is the same
    // everywhere.
    for (float& s : noise) s = static_cast<float>((state = state * 1664525u + 1013904223u) >> 8) / (1 << 24) * 0.5f - 0.25f;
    synth::write_wav(dir.path / "sine.wav", sine);
    synth::write_wav(dir.path / "silence.wav", silence);
    synth::write_wav(dir.path / "noise.wav", noise);

    const auto tone = analyse(dir.path / "sine.wav");
    EXPECT_NEAR(tone.loudness, -23.0, 0.2);
    // A gain of 9 on -23 LUFS means a target of -14.
    EXPECT_NEAR(tone.gain, 9.0, 0.25);
    // The streamed value is read only when the expectation fails, which is just when there is one
    // to read.
    EXPECT_FALSE(tone.bpm) << *tone.bpm;
    const auto quiet = analyse(dir.path / "silence.wav");
    EXPECT_EQ(quiet.loudness, -70);
    // Silence sits at the -70 floor and must get no gain; the plain difference to -14 would ask
    // for 56 dB.
    EXPECT_EQ(quiet.gain, 0);
    EXPECT_FALSE(quiet.bpm);
    EXPECT_FALSE(quiet.camelot);
    const auto hiss = analyse(dir.path / "noise.wav");
    EXPECT_FALSE(hiss.bpm) << *hiss.bpm;
    EXPECT_FALSE(hiss.camelot) << *hiss.camelot;
    std::printf("loudness of the reference sine %.1f LUFS (gain %+.1f dB), of white noise %.1f LUFS\n", tone.loudness,
                tone.gain, hiss.loudness);
}
