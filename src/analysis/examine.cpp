/*
 * Answers one request with the file's tags and, when asked, an analysis. A single decode hands
 * each block to the tempo, key and loudness finders, whose results are read only once it has
 * ended. A refusal at any step is returned in place of the facts, tags included.
 */
#include "analysis/examine.h"

#include <cmath>

#include "analysis/decoder.h"
#include "analysis/key_finder.h"
#include "analysis/loudness.h"
#include "analysis/settings.h"
#include "analysis/tags.h"
#include "analysis/tempo.h"

namespace analysis {
namespace {

constexpr int analysis_rate = 22050;

double one_decimal(double value) { return std::round(value * 10) / 10; }

}  // namespace

std::expected<FileFacts, Refusal> examine(const Request& request) {
    auto tags = read_tags(request.path);
    if (!tags) return std::unexpected(tags.error());
    FileFacts facts{tags->duration, std::move(tags->tags), std::nullopt};
    if (request.analyse == Analyse::No) return facts;

    // One decode feeds all three, block by block: nothing of the file is held whole.
    TempoFinder tempo(analysis_rate);
    KeyFinder key(analysis_rate);
    LoudnessMeter loudness(analysis_rate);
    auto samples = decode_mono(request.path, analysis_rate, [&](std::span<const float> block) {
        tempo.feed(block);
        key.feed(block);
        loudness.feed(block);
    });
    if (!samples) return std::unexpected(samples.error());
    if (*samples == 0) return std::unexpected(Refusal{"No se pudo decodificar el archivo."});

    // The decoded length replaces the one read with the tags: 2205000 samples at 22050 Hz make 100
    // seconds.
    facts.duration = static_cast<double>(*samples) / analysis_rate;
    Analysis analysis{analysis_version, std::string(analysis_settings), tempo.bpm(), std::nullopt, std::nullopt,
                      one_decimal(loudness.lufs()), 0};
    // Without a key, both names stay nullopt and the rest of the analysis still stands.
    if (auto found = key.key()) {
        analysis.camelot = camelot(*found);
        analysis.key_name = key_name(*analysis.camelot);
    }
    // At -70, the value for silence, the gain stays 0.
    if (analysis.loudness > -70) analysis.gain = one_decimal(reference_loudness - analysis.loudness);
    facts.analysis = std::move(analysis);
    return facts;
}

}  // namespace analysis
