#include "analysis/loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace analysis {

struct LoudnessMeter::State {
    ebur128_state* meter;
    ~State() { ebur128_destroy(&meter); }
};

LoudnessMeter::LoudnessMeter(int rate)
    : m_state(new State{ebur128_init(1, static_cast<unsigned>(rate), EBUR128_MODE_I)}) {
    if (!m_state->meter) throw std::bad_alloc();
    // The mono mix stands for both speakers: counted twice, it measures as the stereo file would
    // when its channels are alike, as most music's are.
    ebur128_set_channel(m_state->meter, 0, EBUR128_DUAL_MONO);
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::feed(std::span<const float> samples) {
    ebur128_add_frames_float(m_state->meter, samples.data(), samples.size());
}

double LoudnessMeter::lufs() const {
    double loudness = -HUGE_VAL;
    if (ebur128_loudness_global(m_state->meter, &loudness) != EBUR128_SUCCESS || !std::isfinite(loudness)) return -70.0;
    return std::max(loudness, -70.0);
}

}  // namespace analysis
