// Loudness: EBU R128 integrated loudness of the mono mix, through libebur128.
#pragma once

#include <memory>
#include <span>

namespace analysis {

class LoudnessMeter {
public:
    explicit LoudnessMeter(int rate);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void feed(std::span<const float> samples);
    // LUFS; -70, the absolute gate, for a file that never rises above it.
    double lufs() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace analysis
