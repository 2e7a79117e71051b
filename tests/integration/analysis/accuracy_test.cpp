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

analysis::Analysis analyse(const fs::path& file) {
    auto facts = analysis::examine({file, analysis::Analyse::Yes});
    EXPECT_TRUE(facts.has_value()) << file << ": " << (facts ? "" : facts.error().reason);
    if (!facts || !facts->analysis) return {};
    return *facts->analysis;
}

// Neighbours on the wheel (a fifth apart) or the relative key: the mistakes a DJ can live with.
bool near_miss(const std::string& found, const std::string& truth) {
    auto a = analysis::key_of_camelot(found), b = analysis::key_of_camelot(truth);
    if (!a || !b) return false;
    const int na = std::stoi(found), nb = std::stoi(truth);
    const bool same_letter = found.back() == truth.back();
    return (!same_letter && na == nb) || (same_letter && (std::abs(na - nb) == 1 || std::abs(na - nb) == 11));
}

}  // namespace

TEST(Accuracy, TempoOfDrumPatterns) {
    TempDir dir;
    const double tempi[] = {72, 77.5, 83, 88.5, 94, 99.5, 105, 110.5, 116, 121.5,
                            124, 127, 132.5, 138, 143.5, 149, 154.5, 160, 165.5, 176};
    int right = 0, i = 0;
    for (double bpm : tempi) {
        const synth::Drums pattern{bpm, i % 2 == 1, i % 4 >= 2, 30, static_cast<std::uint32_t>(i + 1)};
        const auto file = dir.path / ("drums-" + std::to_string(i++) + ".wav");
        synth::write_wav(file, synth::drums(pattern));
        const auto found = analyse(file).bpm;
        const bool ok = found && std::abs(*found - bpm) <= 0.1;
        right += ok;
        std::printf("tempo %6.1f  swing %-3s noise %-3s  found %6.1f  %s\n", bpm, pattern.swing ? "yes" : "no",
                    pattern.noise ? "yes" : "no", found.value_or(0), ok ? "ok" : "WRONG");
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
            synth::write_wav(file, synth::piece({key, timbres[n % 4], 12, static_cast<std::uint32_t>(n + 7)}));
            const auto truth = analysis::camelot(key);
            const auto found = analyse(file).camelot.value_or("-");
            const bool is_exact = found == truth, is_near = !is_exact && near_miss(found, truth);
            exact += is_exact;
            near += is_near;
            std::printf("key %-3s %-22s timbre %d  found %-3s  %s\n", truth.c_str(), analysis::key_name(truth)->c_str(),
                        n % 4, found.c_str(), is_exact ? "exact" : is_near ? "fifth/relative" : "WRONG");
        }
    std::printf("key: %d of 24 exact, %d a fifth or relative off, %d wrong\n", exact, near, 24 - exact - near);
    EXPECT_GE(exact, 21);
    EXPECT_EQ(exact + near, 24);
}
