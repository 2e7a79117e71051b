// Key: a chromagram of the whole file matched against major and minor key profiles.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "analysis/key_notation.h"

namespace analysis {

class KeyFinder {
public:
    explicit KeyFinder(int rate);
    ~KeyFinder();
    KeyFinder(const KeyFinder&) = delete;
    KeyFinder& operator=(const KeyFinder&) = delete;

    void feed(std::span<const float> samples);
    // Nullopt when the file holds too little pitched sound to tell.
    std::optional<Key> key() const;

private:
    struct Fft;
    void add_frame();

    std::unique_ptr<Fft> m_fft;
    int m_rate;
    std::vector<float> m_window;
    std::vector<float> m_pending;  // samples not yet in a full frame
    std::array<double, 12> m_chroma{};
};

}  // namespace analysis
