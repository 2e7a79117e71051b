// What the analyser helper tells about one audio file: its length, its tags and the analysis.
#pragma once

#include <optional>
#include <string>

namespace analysis {

// The text tags a file carries; an absent or empty tag is nullopt.
struct Tags {
    std::optional<std::string> title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::optional<std::string> genre;
    std::optional<int> year;
    std::optional<std::string> comment;
    std::optional<double> bpm;       // the tempo tag some other program wrote (TBPM, BPM, tmpo)
    std::optional<std::string> key;  // the key tag as written (TKEY, INITIALKEY), in any notation

    bool operator==(const Tags&) const = default;
};

// What one decode of the whole file found. `bpm` is nullopt when no steady beat was found and
// `camelot`/`key_name` are nullopt when the file holds no pitched sound (silence, noise).
struct Analysis {
    int version = 0;
    std::string settings;
    std::optional<double> bpm;           // 70.0–180.0, one decimal
    std::optional<std::string> camelot;  // "8A"
    std::optional<std::string> key_name; // "La menor"
    double loudness = 0;                 // integrated loudness, LUFS; -70 for silence
    double gain = 0;                     // dB that bring it to reference_loudness; 0 for silence

    bool operator==(const Analysis&) const = default;
};

struct FileFacts {
    double duration = 0;  // seconds
    Tags tags;
    std::optional<Analysis> analysis;

    bool operator==(const FileFacts&) const = default;
};

}  // namespace analysis
