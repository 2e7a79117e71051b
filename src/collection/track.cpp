/*
 * Decides which BPM, key and title a track shows and turns the track into JSON. BPM and key follow
 * one order of precedence: the member's locked value, then the analysis, then the file's own tag.
 * `track_json` goes through these same methods, so the page gets the chosen values and not the raw
 * fields.
 */
#include "collection/track.h"

#include <charconv>
#include <cmath>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "collection/keys.h"

std::optional<double> Track::bpm() const {
    if (bpm_locked) return bpm_locked;
    // An analysis with a BPM of 0 has found none, so the tag still gets its turn.
    if (analysis && analysis->bpm > 0) return analysis->bpm;
    // A BPM tag the file came with, until there is an analysis.
    if (tags.bpm) {
        double value = 0;
        const std::string& text = *tags.bpm;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be a number from 40 to 300: "128" and "127.5" pass, while "128 BPM"
        // stops the parser early and "0" is out of range, and both give none.
        if (error == std::errc() && end == text.data() + text.size() && value >= 40 && value <= 300) return value;
    }
    return std::nullopt;
}

std::optional<std::string> Track::camelot() const {
    if (key_locked) return key_locked;
    if (analysis && !analysis->camelot.empty()) return analysis->camelot;
    // A key tag the file came with still says something when there is no analysis yet.
    if (tags.key) {
        if (auto code = camelot_from_text(*tags.key)) return code;
    }
    return std::nullopt;
}

std::string Track::title() const {
    // An empty tag counts as missing. The fallback drops the folders and the last extension:
    // "House/Set.01.mp3" gives "Set.01".
    if (tags.title && !tags.title->empty()) return *tags.title;
    return std::filesystem::path(path).stem().string();
}

namespace {

nlohmann::json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

const char* state_name(ReadState state) {
    switch (state) {
    case ReadState::Pending: return "pending";
    case ReadState::Read: return "read";
    case ReadState::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new state lacks a name.
    return "pending";
}

}  // namespace

nlohmann::json track_json(const Track& track) {
    auto bpm = track.bpm();
    auto key = track.camelot();
    bool analysed = track.analysis.has_value();
    // Absent values become null, so the keys are the same for every track. BPM is rounded to two
    // decimals here only: 127.987 is sent as 127.99, while `Track::bpm` keeps the full value.
    return {
        {"id", track.id},
        {"path", track.path},
        {"title", track.title()},
        {"artist", optional_text(track.tags.artist)},
        {"album", optional_text(track.tags.album)},
        {"genre", optional_text(track.tags.genre)},
        {"year", optional_text(track.tags.year)},
        {"comment", optional_text(track.tags.comment)},
        {"bpm", bpm ? nlohmann::json(std::round(*bpm * 100) / 100) : nlohmann::json(nullptr)},
        {"bpm_locked", track.bpm_locked.has_value()},
        {"key", optional_text(key)},
        {"key_locked", track.key_locked.has_value()},
        {"duration", track.duration ? nlohmann::json(*track.duration) : nlohmann::json(nullptr)},
        {"added", track.added},
        {"size", track.size},
        {"state", state_name(track.state)},
        {"reason", track.reason},
        {"analysed", analysed},
        {"gain", analysed ? nlohmann::json(track.analysis->gain) : nlohmann::json(nullptr)},
    };
}
