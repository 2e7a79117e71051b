#include "analysis/key_finder.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>

namespace analysis {
namespace {

constexpr int frame_size = 8192;  // 2.7 Hz a bin at 22050 Hz: two bins a semitone from 60 Hz up
constexpr int hop_size = 4096;
constexpr double lowest_hz = 60, highest_hz = 2000;
// The bass line states the tonic more often than anything above it: below G#3 a note counts twice.
constexpr int bass_below_midi = 56;
constexpr double bass_weight = 2.0;

// How often each degree of the scale sounds in music in that key: Temperley's, with the minor
// seventh of the minor profile weighed above the leading tone. Dance music is mostly in the
// natural minor, which his classical profile took for the relative major.
constexpr std::array<double, 12> major_profile = {5.0, 2.0, 3.5, 2.0, 4.5, 4.0, 2.0, 4.5, 2.0, 3.5, 1.5, 4.0};
constexpr std::array<double, 12> minor_profile = {5.0, 2.0, 3.5, 4.5, 2.0, 4.0, 2.0, 4.5, 3.5, 2.0, 3.5, 2.5};

double correlation(const std::array<double, 12>& chroma, const std::array<double, 12>& profile, int tonic) {
    double mean_c = 0, mean_p = 0;
    for (int i = 0; i < 12; ++i) mean_c += chroma[i] / 12, mean_p += profile[i] / 12;
    double cross = 0, var_c = 0, var_p = 0;
    for (int i = 0; i < 12; ++i) {
        const double c = chroma[(i + tonic) % 12] - mean_c, p = profile[i] - mean_p;
        cross += c * p, var_c += c * c, var_p += p * p;
    }
    return var_c > 0 ? cross / std::sqrt(var_c * var_p) : 0;
}

}  // namespace

struct KeyFinder::Fft {
    float* in = fftwf_alloc_real(frame_size);
    fftwf_complex* out = fftwf_alloc_complex(frame_size / 2 + 1);
    fftwf_plan plan = in && out ? fftwf_plan_dft_r2c_1d(frame_size, in, out, FFTW_ESTIMATE) : nullptr;

    ~Fft() {
        if (plan) fftwf_destroy_plan(plan);
        fftwf_free(out);
        fftwf_free(in);
    }
};

KeyFinder::KeyFinder(int rate) : m_fft(std::make_unique<Fft>()), m_rate(rate), m_window(frame_size) {
    if (!m_fft->plan) throw std::bad_alloc();
    for (int i = 0; i < frame_size; ++i)
        m_window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / frame_size));
    m_pending.reserve(frame_size + hop_size);
}

KeyFinder::~KeyFinder() = default;

void KeyFinder::feed(std::span<const float> samples) {
    while (!samples.empty()) {
        const std::size_t room = frame_size - m_pending.size();
        const std::size_t take = std::min(room, samples.size());
        m_pending.insert(m_pending.end(), samples.begin(), samples.begin() + static_cast<long>(take));
        samples = samples.subspan(take);
        if (m_pending.size() < static_cast<std::size_t>(frame_size)) break;
        add_frame();
        m_pending.erase(m_pending.begin(), m_pending.begin() + hop_size);
    }
}

// Each spectral peak adds its magnitude to the pitch class it lies nearest, less the further it
// lies off the tempered pitch; peaks 40 dB under the frame's strongest are left out as noise.
void KeyFinder::add_frame() {
    for (int i = 0; i < frame_size; ++i) m_fft->in[i] = m_pending[i] * m_window[i];
    fftwf_execute(m_fft->plan);
    const double bin_hz = static_cast<double>(m_rate) / frame_size;
    const int lo = static_cast<int>(std::ceil(lowest_hz / bin_hz)), hi = static_cast<int>(highest_hz / bin_hz);
    std::vector<double> magnitude(static_cast<std::size_t>(hi + 2));
    double strongest = 0;
    for (int k = lo - 1; k <= hi + 1; ++k) {
        magnitude[k] = std::hypot(m_fft->out[k][0], m_fft->out[k][1]);
        strongest = std::max(strongest, magnitude[k]);
    }
    if (strongest <= 0) return;
    for (int k = lo; k <= hi; ++k) {
        const double m = magnitude[k];
        if (m < strongest * 0.01 || m <= magnitude[k - 1] || m < magnitude[k + 1]) continue;
        const double a = std::log(magnitude[k - 1] + 1e-12), b = std::log(m), c = std::log(magnitude[k + 1] + 1e-12);
        const double curve = a - 2 * b + c;
        const double offset = curve < 0 ? std::clamp(0.5 * (a - c) / curve, -0.5, 0.5) : 0;
        const double pitch = 69 + 12 * std::log2((k + offset) * bin_hz / 440);
        const double nearest = std::round(pitch), off = std::abs(pitch - nearest);
        if (off > 0.4) continue;
        const double weight = nearest < bass_below_midi ? bass_weight : 1.0;
        m_chroma[static_cast<std::size_t>(static_cast<int>(nearest) % 12)] += weight * m * (1 - off * 2);
    }
}

std::optional<Key> KeyFinder::key() const {
    double total = 0;
    for (double c : m_chroma) total += c;
    if (total <= 0) return std::nullopt;
    Key best{};
    double best_score = -2;
    for (int tonic = 0; tonic < 12; ++tonic)
        for (Mode mode : {Mode::Major, Mode::Minor}) {
            const double score = correlation(m_chroma, mode == Mode::Major ? major_profile : minor_profile, tonic);
            if (score > best_score) best_score = score, best = {tonic, mode};
        }
    // A flat chromagram (noise, drums alone) fits every key about as badly.
    if (best_score < 0.3) return std::nullopt;
    return best;
}

}  // namespace analysis
