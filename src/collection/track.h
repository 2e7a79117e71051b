// Track: one file of the download folder as the index knows it, and what a reading of it found.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

struct Tags {
    std::optional<std::string> title, artist, album, genre, year, comment, bpm, key;
};

struct Analysis {
    int version = 0;
    std::string settings;
    double bpm = 0;
    std::string camelot;  // "8A"
    double loudness = 0;  // LUFS
    double gain = 0;      // dB toward the reference level
};

// What reading one file gives: always its length and tags, the analysis when it was asked for.
struct FileFacts {
    double duration = 0;
    Tags tags;
    std::optional<Analysis> analysis;
};

enum class ReadState { Pending, Read, Failed };

struct Track {
    std::int64_t id = 0;
    std::string path;  // relative to the download folder, '/'-separated
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::string hash;
    std::string added;  // yyyy-mm-dd
    ReadState state = ReadState::Pending;
    std::string reason;
    std::optional<double> duration;
    Tags tags;
    std::optional<Analysis> analysis;
    std::string analysed_hash;
    // The member's own values, which no analysis replaces.
    std::optional<double> bpm_locked;
    std::optional<std::string> key_locked;

    std::optional<double> bpm() const;
    std::optional<std::string> camelot() const;
    // The title tag, else the file name without its extension.
    std::string title() const;
};

// The row the page draws.
nlohmann::json track_json(const Track& track);
