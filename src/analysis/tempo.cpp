#include "analysis/tempo.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <new>

namespace analysis {
namespace {

constexpr uint_t window_size = 1024;
constexpr uint_t hop_size = 256;
constexpr double slowest = 70, fastest = 180;
constexpr double low_band_hz = 200;  // kicks and bass below, snares and hats above
// A beat's onsets stand out from those between the beats by far more than noise's do (1.4).
constexpr double least_contrast = 2.0;
// The mean rise of the compressed spectrum a hop below which a file has no onsets to speak
// of: a steady tone or a codec's own noise on one.
constexpr double least_flux = 0.5;
// Of two pulses an octave apart the faster is the tempo, unless its beats are weaker than this
// share of the slower one's: eighths whose off-beat hi-hats are half as strong as the kicks and
// snares are counted in quarters.
constexpr double faster_if_at_least = 0.75;

// ln(1 + x) to four decimals, several times faster than log1pf: it runs on every bin of every hop.
float fast_log1p(float x) {
    auto bits = std::bit_cast<std::uint32_t>(1 + x);
    const auto exponent = static_cast<float>(static_cast<int>(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);  // in [1, 2)
    const float log2_m = -1.7417939f + (2.8212026f + (-1.4699568f + (0.44717955f - 0.056570851f * m) * m) * m) * m;
    return (exponent + log2_m) * 0.69314718f;
}

// The two bands' flux, each to its own scale so that a kick weighs as much as a snare, above
// its local mean so that a loud passage does not outweigh the beat.
std::vector<double> onset_strength(const std::vector<float>& low, const std::vector<float>& high, double fps) {
    const std::size_t n = low.size(), half = static_cast<std::size_t>(fps * 0.4);
    auto scale = [n](const std::vector<float>& band) {
        double sum = 0;
        for (float v : band) sum += v;
        return sum > 0 ? static_cast<double>(n) / sum : 0.0;
    };
    const double low_scale = scale(low), high_scale = scale(high);
    std::vector<double> flux(n);
    for (std::size_t i = 0; i < n; ++i) flux[i] = low[i] * low_scale + high[i] * high_scale;
    std::vector<double> sums(n + 1, 0.0), out(n);
    for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + flux[i];
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t lo = i > half ? i - half : 0, hi = std::min(n, i + half + 1);
        out[i] = std::max(0.0, flux[i] - (sums[hi] - sums[lo]) / static_cast<double>(hi - lo));
    }
    return out;
}

double at(const std::vector<double>& values, double position) {
    if (position < 0 || position > static_cast<double>(values.size() - 1)) return 0;
    const auto i = static_cast<std::size_t>(position);
    const double f = position - static_cast<double>(i);
    return i + 1 < values.size() ? values[i] * (1 - f) + values[i + 1] * f : values[i];
}

// The best tempo by the strength of the onsets' periodicity at one to four beats apart.
double coarse_bpm(const std::vector<double>& o, double fps) {
    const auto longest = static_cast<std::size_t>(std::ceil(4 * fps * 60 / slowest)) + 2;
    std::vector<double> acf(longest + 1, 0.0);
    for (std::size_t lag = 1; lag <= longest && lag < o.size(); ++lag) {
        double sum = 0;
        for (std::size_t t = 0; t + lag < o.size(); ++t) sum += o[t] * o[t + lag];
        acf[lag] = sum / static_cast<double>(o.size() - lag);
    }
    double best = slowest, best_score = -1;
    for (double bpm = slowest; bpm <= fastest; bpm += 0.05) {
        const double period = fps * 60 / bpm;
        double score = 0;
        for (int k = 1; k <= 4; ++k) score += at(acf, k * period);
        if (score > best_score) best_score = score, best = bpm;
    }
    return best;
}

struct Pulse {
    double period = 0;    // frames
    double salience = 0;  // mean onset strength on its beats
    double hit_share = 0; // beats that found an onset
    double contrast = 0;  // salience against that of the points halfway between the beats
};

// The strongest onset within `reach` frames of `position`.
double strongest_near(const std::vector<double>& o, double position, double reach) {
    const auto lo = static_cast<std::size_t>(std::clamp(std::floor(position - reach), 0.0, double(o.size() - 1)));
    const auto hi = static_cast<std::size_t>(std::clamp(std::ceil(position + reach), 0.0, double(o.size() - 1)));
    return *std::max_element(o.begin() + static_cast<long>(lo), o.begin() + static_cast<long>(hi) + 1);
}

struct Beat {
    int stretch;    // beats found in one run, between two losses of the beat
    double number;  // counted from the start of the file
    double time;    // frames
};

// Least squares of beat time against beat number, one line a stretch and the slope shared:
// the period over the whole file, whatever the beat did between stretches.
struct Line {
    double period = 0;
    std::vector<double> starts;  // each stretch's intercept
};
std::optional<Line> fitted(const std::vector<Beat>& beats) {
    if (beats.size() < 8) return std::nullopt;
    const auto stretches = static_cast<std::size_t>(beats.back().stretch) + 1;
    std::vector<double> n(stretches), sk(stretches), st(stretches);
    for (const Beat& b : beats) n[b.stretch] += 1, sk[b.stretch] += b.number, st[b.stretch] += b.time;
    double cross = 0, spread = 0;
    for (const Beat& b : beats) {
        const double dk = b.number - sk[b.stretch] / n[b.stretch];
        cross += dk * (b.time - st[b.stretch] / n[b.stretch]);
        spread += dk * dk;
    }
    if (spread <= 0) return std::nullopt;
    Line line{cross / spread, std::vector<double>(stretches)};
    for (std::size_t i = 0; i < stretches; ++i)
        if (n[i] > 0) line.starts[i] = (st[i] - line.period * sk[i]) / n[i];
    return line;
}

// Where the beat most likely falls in the `count` periods from `from`: a phase in [0, period).
double strongest_phase(const std::vector<double>& o, double from, double period, int count) {
    double phase = 0, best = -1;
    for (double start = 0; start < period; start += 0.5) {
        double sum = 0;
        for (int j = 0; j < count; ++j) sum += at(o, from + start + j * period);
        if (sum > best) best = sum, phase = start;
    }
    return phase;
}

// Follows the beat at about `period`, taking the strongest onset near each expected beat and
// looking for the beat again after a few are missing (an intro, a breakdown), then fits the
// period to every onset it took.
Pulse follow(const std::vector<double>& o, double period) {
    const std::size_t n = o.size();
    std::vector<double> sorted(o);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(n * 9 / 10), sorted.end());
    const double floor = 0.25 * sorted[n * 9 / 10];
    const double reach = 0.12 * period;
    const double jump = std::max(2.0, 0.05 * period);

    std::vector<Beat> beats;
    double salience = 0, step = period, number = 0;
    double expected = strongest_phase(o, 0, period, 12);
    int stretch = 0, misses = 0, tried = 0;
    for (; expected < static_cast<double>(n) - 1; ++tried) {
        const auto lo = static_cast<std::size_t>(std::max(0.0, std::floor(expected - reach)));
        const auto hi = std::min(n - 1, static_cast<std::size_t>(std::ceil(expected + reach)));
        std::size_t peak = lo;
        for (std::size_t i = lo; i <= hi; ++i)
            if (o[i] > o[peak]) peak = i;
        if (o[peak] <= floor) {
            if (++misses == 4) {
                const double from = expected + step;
                const double phase = strongest_phase(o, from, period, 8);
                number += (phase + step) / period;
                expected = from + phase;
                step = period;
                misses = 0;
                if (!beats.empty() && beats.back().stretch == stretch) ++stretch;
                continue;
            }
            expected += step;
            number += 1;
            continue;
        }
        misses = 0;
        salience += o[peak];
        double offset = 0;
        if (peak > 0 && peak + 1 < n) {
            const double a = o[peak - 1], b = o[peak], c = o[peak + 1], curve = a - 2 * b + c;
            if (curve < 0) offset = std::clamp(0.5 * (a - c) / curve, -0.5, 0.5);
        }
        const double time = static_cast<double>(peak) + offset;
        // An onset this far from the beat's place is a phrase of notes, not the drums: whatever
        // comes next is timed afresh.
        if (std::abs(time - expected) > jump && !beats.empty() && beats.back().stretch == stretch) ++stretch;
        beats.push_back({stretch, number, time});
        // Live playing drifts: the stretch's recent beats steer the step, within a few percent.
        if (beats.size() >= 16 && beats[beats.size() - 16].stretch == stretch) {
            std::vector<Beat> recent(beats.end() - 16, beats.end());
            for (Beat& b : recent) b.stretch = 0;
            if (auto local = fitted(recent)) step = std::clamp(local->period, period * 0.97, period * 1.03);
        }
        expected = beats.back().time + step;
        number += 1;
    }
    Pulse pulse{period, tried ? salience / tried : 0, tried ? static_cast<double>(beats.size()) / tried : 0};
    auto line = fitted(beats);
    if (!line) return pulse;
    // Only the stretches that keep time count: one that followed the notes of an intro or a
    // breakdown wanders round its own line, and would tilt the shared one.
    std::vector<double> squares(line->starts.size()), counts(line->starts.size());
    for (const Beat& b : beats) {
        const double off = b.time - (line->starts[b.stretch] + line->period * b.number);
        squares[b.stretch] += off * off;
        counts[b.stretch] += 1;
    }
    const double steady_rms = std::max(1.0, 0.04 * period);
    std::vector<Beat> kept;
    for (const Beat& b : beats)
        if (counts[b.stretch] >= 4 && std::sqrt(squares[b.stretch] / counts[b.stretch]) <= steady_rms) kept.push_back(b);
    if (auto better = fitted(kept)) line = better, beats = std::move(kept);
    // Once more without the onsets that sat off the line: a fill, a flam, a missed beat.
    std::vector<Beat> steady;
    const double tolerance = std::max(1.5, 0.05 * period);
    for (const Beat& b : beats)
        if (std::abs(b.time - (line->starts[b.stretch] + line->period * b.number)) <= tolerance) steady.push_back(b);
    if (auto better = fitted(steady)) line = better;
    pulse.period = line->period;
    // Noise has onsets everywhere, as strong between the beats as on them.
    double on = 0, between = 0;
    for (const Beat& b : beats) {
        on += at(o, b.time);
        between += strongest_near(o, b.time + pulse.period / 2, reach);
    }
    pulse.contrast = between > 0 ? on / between : 0;
    return pulse;
}

}  // namespace

// aubio's FFT on a Hann-windowed frame that slides one hop at a time. Its phase vocoder would
// also work out every bin's phase, which the flux never reads and which cost a fifth of the time.
struct TempoFinder::Aubio {
    aubio_fft_t* fft = new_aubio_fft(window_size);
    fvec_t* window = new_aubio_window(const_cast<char*>("hanning"), window_size);
    fvec_t* frame = new_fvec(window_size);
    fvec_t* complex = new_fvec(window_size);
    std::vector<float> recent = std::vector<float>(window_size, 0.0f);  // the last window_size samples
    std::vector<float> previous = std::vector<float>(window_size / 2 + 1, 0.0f);
    uint_t filled = 0;

    ~Aubio() {
        if (complex) del_fvec(complex);
        if (frame) del_fvec(frame);
        if (window) del_fvec(window);
        if (fft) del_aubio_fft(fft);
    }
};

TempoFinder::TempoFinder(int rate)
    : m_aubio(std::make_unique<Aubio>()), m_frames_per_second(double(rate) / hop_size),
      m_low_bins(static_cast<unsigned>(low_band_hz * window_size / rate) + 1) {
    if (!m_aubio->fft || !m_aubio->window || !m_aubio->frame || !m_aubio->complex) throw std::bad_alloc();
}

TempoFinder::~TempoFinder() = default;

void TempoFinder::feed(std::span<const float> samples) {
    Aubio& a = *m_aubio;
    for (float sample : samples) {
        a.recent[window_size - hop_size + a.filled++] = sample;
        if (a.filled < hop_size) continue;
        a.filled = 0;
        for (uint_t i = 0; i < window_size; ++i) a.frame->data[i] = a.recent[i] * a.window->data[i];
        std::copy(a.recent.begin() + hop_size, a.recent.end(), a.recent.begin());
        aubio_fft_do_complex(a.fft, a.frame, a.complex);
        // Real parts first, then the imaginary ones backwards. Compressed magnitudes: a quiet
        // hi-hat's onset still counts, a loud pad's swell less.
        float level[window_size / 2];
        for (uint_t bin = 1; bin < window_size / 2; ++bin) {
            const float re = a.complex->data[bin], im = a.complex->data[window_size - bin];
            level[bin] = fast_log1p(10 * std::sqrt(re * re + im * im));
        }
        float low = 0, high = 0;
        for (uint_t bin = 1; bin < window_size / 2; ++bin) {
            (bin < m_low_bins ? low : high) += std::max(0.0f, level[bin] - a.previous[bin]);
            a.previous[bin] = level[bin];
        }
        m_low.push_back(low);
        m_high.push_back(high);
    }
}

std::optional<double> TempoFinder::bpm() const {
    const double fps = m_frames_per_second;
    if (m_low.size() < static_cast<std::size_t>(fps * 6)) return std::nullopt;
    double flux = 0;
    for (std::size_t i = 0; i < m_low.size(); ++i) flux += m_low[i] + m_high[i];
    if (flux / static_cast<double>(m_low.size()) < least_flux) return std::nullopt;
    const auto o = onset_strength(m_low, m_high, fps);
    if (*std::max_element(o.begin(), o.end()) <= 0) return std::nullopt;

    const double coarse = coarse_bpm(o, fps);
    std::vector<Pulse> pulses{follow(o, fps * 60 / coarse)};
    if (coarse * 2 <= fastest) pulses.push_back(follow(o, fps * 60 / (coarse * 2)));
    if (coarse / 2 >= slowest) pulses.push_back(follow(o, fps * 60 / (coarse / 2)));
    std::ranges::sort(pulses, {}, &Pulse::period);  // fastest first
    const Pulse* chosen = &pulses.back();
    for (const Pulse& pulse : pulses)
        if (pulse.salience >= faster_if_at_least * chosen->salience && &pulse != chosen) {
            chosen = &pulse;
            break;
        }
    if (chosen->hit_share < 0.5 || chosen->contrast < least_contrast) return std::nullopt;
    const double bpm = std::clamp(fps * 60 / chosen->period, slowest, fastest);
    return std::round(bpm * 10) / 10;
}

}  // namespace analysis
