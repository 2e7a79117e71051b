// The version and settings of the analysis: a stored result made with others is stale.
#pragma once

#include <string_view>

namespace analysis {

// Raised whenever a change to the analysis code could change a result.
constexpr int analysis_version = 1;

// Names every setting a result depends on, so the index can tell when to analyse again.
constexpr std::string_view analysis_settings =
    "mono 22050 Hz; tempo two-band flux 1024/256, 70-180 BPM; key chroma 8192/4096 60-2000 Hz, "
    "Temperley profiles with a natural minor, bass twice; loudness R128 dual mono; gain to -14 LUFS";

// The loudness the gain hint brings a file to, in LUFS: what the streaming services play at.
constexpr double reference_loudness = -14.0;

}  // namespace analysis
