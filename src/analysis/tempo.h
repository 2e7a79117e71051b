// Tempo: spectral flux of aubio's phase vocoder in two bands, then the beat period fitted over the whole file.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace analysis {

class TempoFinder {
public:
    explicit TempoFinder(int rate);
    ~TempoFinder();
    TempoFinder(const TempoFinder&) = delete;
    TempoFinder& operator=(const TempoFinder&) = delete;

    void feed(std::span<const float> samples);
    // Beats per minute in 70–180, or nullopt when the file has no steady beat.
    std::optional<double> bpm() const;

private:
    struct Aubio;
    std::unique_ptr<Aubio> m_aubio;
    double m_frames_per_second;
    unsigned m_low_bins;
    // One value a hop each: the rise of the spectrum below and above low_band_hz.
    std::vector<float> m_low, m_high;
};

}  // namespace analysis
