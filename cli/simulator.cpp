// Synthetic EEG.  Every component draws from its own pseudo-random stream
// (splitmix64 seeded from --seed and the component's number), so switching an
// artifact on leaves the rest of the recording unchanged, and the same seed
// gives the same samples on every machine with IEEE doubles.
#include "simulator.h"

#include <algorithm>
#include <cmath>

namespace algcli {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The converter's positive full scale: the highest 24-bit count.
constexpr double kRailMicrovolts = 8388607 * kMicrovoltsPerCount;

class Rng {
public:
    Rng(uint64_t seed, uint64_t stream) : state_(seed * 0x9E3779B97F4A7C15ull ^ (stream + 1) * 0xD1B54A32D192ED03ull) {
        next();
    }
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double range(double a, double b) { return a + (b - a) * uniform(); }
    double gauss() {
        if (have_spare_) {
            have_spare_ = false;
            return spare_;
        }
        double u = uniform();
        while (u <= 0.0) u = uniform();
        const double v = uniform();
        const double r = std::sqrt(-2.0 * std::log(u));
        spare_ = r * std::sin(2.0 * kPi * v);
        have_spare_ = true;
        return r * std::cos(2.0 * kPi * v);
    }

private:
    uint64_t state_;
    double spare_ = 0;
    bool have_spare_ = false;
};

// Streams of the components.
enum Stream : uint64_t {
    kBackground = 1, kAlpha, kTheta, kDelta, kMuscle, kWhite, kEnvelope, kBlinks, kJumps, kSaturation,
    kLines, kSpindles, kMuscleBursts, kOwn = 100
};

void normalise(std::vector<double> &x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    const double rms = std::sqrt(sum / static_cast<double>(x.size()));
    if (rms > 0)
        for (double &v : x) v /= rms;
}

// 1/f ("pink") noise from Kellet's filter bank, gently low-passed above
// about 25 Hz so that the high-frequency power stays EEG-like.  Unit RMS.
std::vector<double> pink(size_t n, Rng &rng, int rate) {
    std::vector<double> x(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, lp = 0;
    const double a = 1.0 - std::exp(-2.0 * kPi * 25.0 / rate);
    for (size_t i = 0; i < n; ++i) {
        const double w = rng.gauss();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double p = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        lp += a * (p - lp);
        x[i] = lp;
    }
    normalise(x);
    return x;
}

// Narrow-band rhythm: white noise through a two-pole resonator at f0 with
// bandwidth bw, so amplitude and phase wax and wane naturally.  Unit RMS.
std::vector<double> rhythm(size_t n, Rng &rng, int rate, double f0, double bw) {
    std::vector<double> x(n);
    const double r = std::exp(-kPi * bw / rate);
    const double a1 = 2.0 * r * std::cos(2.0 * kPi * f0 / rate), a2 = r * r;
    double y1 = 0, y2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double y = a1 * y1 - a2 * y2 + rng.gauss();
        y2 = y1;
        y1 = y;
        x[i] = y;
    }
    normalise(x);
    return x;
}

// Band-limited noise between lo and hi Hz (two band-pass biquads).  Unit RMS.
std::vector<double> band_noise(size_t n, Rng &rng, int rate, double lo, double hi) {
    const double f0 = std::sqrt(lo * hi), q = f0 / (hi - lo);
    const double w0 = 2.0 * kPi * f0 / rate, alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w0) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> x(n);
    double s[2][4] = {};
    for (size_t i = 0; i < n; ++i) {
        double v = rng.gauss();
        for (auto &st : s) {
            const double y = b0 * v + b2 * st[1] - a1 * st[2] - a2 * st[3];
            st[1] = st[0];
            st[0] = v;
            st[3] = st[2];
            st[2] = y;
            v = y;
        }
        x[i] = v;
    }
    normalise(x);
    return x;
}

// Slow random modulation around 1 (time constant tau seconds), in [lo, hi].
std::vector<double> envelope(size_t n, Rng &rng, int rate, double tau, double depth, double lo, double hi) {
    std::vector<double> x(n);
    const double a = 1.0 - std::exp(-1.0 / (tau * rate));
    double z = 0;
    for (size_t i = 0; i < n; ++i) {
        z += a * (rng.gauss() * std::sqrt(2.0 / a) - z);
        x[i] = z;
    }
    normalise(x);
    for (double &v : x) v = std::clamp(1.0 + depth * v, lo, hi);
    return x;
}

// Smooth 0 -> 1 step of the given width centred on c (raised cosine).
double smooth_step(double t, double c, double width) {
    if (t <= c - width / 2) return 0.0;
    if (t >= c + width / 2) return 1.0;
    return 0.5 - 0.5 * std::cos(kPi * (t - (c - width / 2)) / width);
}

// Tukey window: cosine tapers over the first and last quarter.
double tukey(double u) {
    if (u < 0 || u > 1) return 0.0;
    if (u < 0.25) return 0.5 - 0.5 * std::cos(kPi * u / 0.25);
    if (u > 0.75) return 0.5 - 0.5 * std::cos(kPi * (1.0 - u) / 0.25);
    return 1.0;
}

}  // namespace

Simulation simulate(const SimOptions &o) {
    Simulation sim;
    Recording &rec = sim.rec;
    const int rate = o.rate;
    const long long seconds = std::max<long long>(1, std::llround(o.minutes * 60.0));
    const size_t n = static_cast<size_t>(seconds * rate);
    rec.format = "simulated";
    rec.labels[0] = "Fp1";
    rec.labels[1] = "Fp2";
    rec.ch0.assign(n, 0.0);
    rec.ch1.assign(n, 0.0);
    rec.flags.assign(n, 0);

    const double onset_s = o.sleep ? o.sleep_onset_minutes * 60.0 : 1e300;
    const long long onset_sample = o.sleep ? std::llround(onset_s * rate) : static_cast<long long>(n);
    if (o.sleep) sim.truth.push_back({"sleep", onset_sample, static_cast<long long>(n), -1});
    // Weight of the sleeping state: 0 awake, 1 asleep, a 30 s transition.
    auto asleep = [&](size_t i) { return o.sleep ? smooth_step(static_cast<double>(i) / rate, onset_s, 30.0) : 0.0; };

    // Ongoing activity: shared sources (both electrodes see them) mixed with
    // sources of each electrode's own.
    Rng r_bg(o.seed, kBackground), r_alpha(o.seed, kAlpha), r_theta(o.seed, kTheta), r_delta(o.seed, kDelta),
        r_muscle(o.seed, kMuscle), r_white(o.seed, kWhite), r_env(o.seed, kEnvelope);
    const auto bg = pink(n, r_bg, rate);
    const auto alpha = rhythm(n, r_alpha, rate, 10.0, 1.2);
    const auto theta = rhythm(n, r_theta, rate, 6.0, 1.5);
    const auto delta = rhythm(n, r_delta, rate, 1.5, 1.5);
    const auto muscle = band_noise(n, r_muscle, rate, 20.0, 45.0);
    const auto alpha_env = envelope(n, r_env, rate, 3.0, 0.35, 0.3, 1.8);
    const auto muscle_env = envelope(n, r_env, rate, 8.0, 0.6, 0.2, 2.0);
    for (int c = 0; c < 2; ++c) {
        Rng r_own_bg(o.seed, kOwn + 10 * c + 1), r_own_alpha(o.seed, kOwn + 10 * c + 2),
            r_own_theta(o.seed, kOwn + 10 * c + 3), r_own_delta(o.seed, kOwn + 10 * c + 4),
            r_own_muscle(o.seed, kOwn + 10 * c + 5);
        const auto own_bg = pink(n, r_own_bg, rate);
        const auto own_alpha = rhythm(n, r_own_alpha, rate, 10.3, 1.2);
        const auto own_theta = rhythm(n, r_own_theta, rate, 6.2, 1.5);
        const auto own_delta = rhythm(n, r_own_delta, rate, 1.6, 1.5);
        const auto own_muscle = band_noise(n, r_own_muscle, rate, 20.0, 45.0);
        std::vector<double> &x = c == 0 ? rec.ch0 : rec.ch1;
        const double gain = c == 0 ? 1.0 : 0.92;
        for (size_t i = 0; i < n; ++i) {
            const double s = asleep(i);
            const double a_alpha = (1.0 - s) * 9.0 + s * 2.0;
            const double a_theta = (1.0 - s) * 4.0 + s * 7.0;
            const double a_delta = s * 12.0;
            const double a_muscle = (1.0 - s) * 2.4 * muscle_env[i];
            const double v = 9.0 * (0.8 * bg[i] + 0.6 * own_bg[i]) +
                             a_alpha * alpha_env[i] * (0.85 * alpha[i] + 0.5 * own_alpha[i]) +
                             a_theta * (0.8 * theta[i] + 0.6 * own_theta[i]) +
                             a_delta * (0.8 * delta[i] + 0.6 * own_delta[i]) +
                             a_muscle * (0.6 * muscle[i] + 0.8 * own_muscle[i]) + 0.8 * r_white.gauss();
            x[i] = gain * v;
        }
    }

    auto add_both = [&](size_t i, double v0, double v1) {
        rec.ch0[i] += v0;
        rec.ch1[i] += v1;
    };
    const long long total = static_cast<long long>(n);
    const long long awake_end = std::min<long long>(total, onset_sample);

    if (o.sleep) {
        // Spindles: 12.5-13.5 Hz bursts of 1.3-2 s every 4-9 s, from 20 s
        // after the onset on.
        Rng rng(o.seed, kSpindles);
        double t = onset_s + 20.0 + rng.range(0.0, 4.0);
        while (true) {
            const double dur = rng.range(1.3, 2.0), f = rng.range(12.5, 13.5), amp = rng.range(20.0, 26.0);
            const double phase = rng.range(0.0, 2.0 * kPi);
            const long long start = std::llround(t * rate), len = std::llround(dur * rate);
            if (start + len >= total) break;
            for (long long k = 0; k < len; ++k) {
                const double v = amp * tukey(static_cast<double>(k) / len) * std::sin(2.0 * kPi * f * k / rate + phase);
                add_both(static_cast<size_t>(start + k), v, 0.9 * v);
            }
            sim.truth.push_back({"spindle", start, start + len, -1});
            t += dur + rng.range(4.0, 9.0);
        }
    }
    if (o.blinks) {
        // Eye blinks: a 120-220 uV bump of 0.25-0.4 s on both frontal
        // electrodes, every 2.5-7.5 s while awake.
        Rng rng(o.seed, kBlinks);
        double t = rng.range(2.0, 6.0);
        while (true) {
            const long long start = std::llround(t * rate), len = std::llround(rng.range(0.25, 0.4) * rate);
            const double amp = rng.range(120.0, 220.0);
            if (start + len >= awake_end) break;
            for (long long k = 0; k < len; ++k) {
                const double v = amp * (0.5 - 0.5 * std::cos(2.0 * kPi * k / len));
                add_both(static_cast<size_t>(start + k), v, 0.9 * v);
            }
            sim.truth.push_back({"blink", start, start + len, -1});
            t += rng.range(2.5, 7.5);
        }
    }
    if (o.muscle) {
        // Jaw clenches: broadband 20-110 Hz muscle activity of 30-80 uV RMS
        // for 0.5-2 s on both electrodes (tapered in and out), every 8-22 s
        // while awake.
        Rng rng(o.seed, kMuscleBursts);
        double t = rng.range(3.0, 12.0);
        while (true) {
            const long long start = std::llround(t * rate), len = std::llround(rng.range(0.5, 2.0) * rate);
            const double rms = rng.range(30.0, 80.0);
            if (start + len >= awake_end) break;
            const auto burst = band_noise(static_cast<size_t>(len), rng, rate, 20.0, std::min(110.0, 0.45 * rate));
            const auto other = band_noise(static_cast<size_t>(len), rng, rate, 20.0, std::min(110.0, 0.45 * rate));
            for (long long k = 0; k < len; ++k) {
                const double g = rms * tukey(static_cast<double>(k) / static_cast<double>(len));
                add_both(static_cast<size_t>(start + k), g * burst[static_cast<size_t>(k)],
                         g * (0.6 * burst[static_cast<size_t>(k)] + 0.8 * other[static_cast<size_t>(k)]));
            }
            sim.truth.push_back({"muscle", start, start + len, -1});
            t += static_cast<double>(len) / rate + rng.range(8.0, 22.0);
        }
    }
    if (o.jumps) {
        // Electrode pops: a 1500-3000 uV step that decays within a second,
        // on one electrode, about twice a minute.
        Rng rng(o.seed, kJumps);
        double t = rng.range(5.0, 30.0);
        while (true) {
            const long long start = std::llround(t * rate);
            if (start >= total) break;
            const int c = rng.uniform() < 0.5 ? 0 : 1;
            const double amp = rng.range(1500.0, 3000.0) * (rng.uniform() < 0.5 ? -1.0 : 1.0);
            const long long len = std::min<long long>(total - start, rate * 2);
            std::vector<double> &x = c == 0 ? rec.ch0 : rec.ch1;
            for (long long k = 0; k < len; ++k) x[static_cast<size_t>(start + k)] += amp * std::exp(-static_cast<double>(k) / (0.25 * rate));
            sim.truth.push_back({"jump", start, start + len, c});
            t += rng.range(20.0, 40.0);
        }
    }
    if (o.saturation) {
        // The amplifier at its positive rail for 1.5 s, once a minute, on one
        // electrode; the device raises that channel's status flag meanwhile.
        Rng rng(o.seed, kSaturation);
        for (long long minute = 0; minute * 60 < seconds; ++minute) {
            const long long start = std::llround((minute * 60 + rng.range(10.0, 50.0)) * rate);
            const long long len = std::llround(1.5 * rate);
            const int c = rng.uniform() < 0.5 ? 0 : 1;
            if (start + len >= total) break;
            std::vector<double> &x = c == 0 ? rec.ch0 : rec.ch1;
            for (long long k = start; k < start + len; ++k) {
                x[static_cast<size_t>(k)] = kRailMicrovolts;
                rec.flags[static_cast<size_t>(k)] |= static_cast<uint8_t>(1 << c);
            }
            sim.truth.push_back({"saturation", start, start + len, c});
        }
    }
    for (int hz : o.lines) {
        // Mains hum: 8 s bursts, once a minute, faded in and out over 0.2 s.
        Rng rng(o.seed, kLines + static_cast<uint64_t>(hz));
        const double amp = hz == 25 ? 45.0 : 80.0;
        for (long long minute = 0; minute * 60 < seconds; ++minute) {
            const long long start = std::llround((minute * 60 + rng.range(5.0, 45.0)) * rate);
            const long long len = 8LL * rate;
            if (start + len >= total) break;
            const double fade = 0.2 * rate;
            for (long long k = 0; k < len; ++k) {
                const double g = std::min({1.0, k / fade, (len - 1 - k) / fade});
                const double v = amp * g * std::sin(2.0 * kPi * hz * static_cast<double>(start + k) / rate);
                add_both(static_cast<size_t>(start + k), v, v);
            }
            sim.truth.push_back({"line" + std::to_string(hz), start, start + len, -1});
        }
    }
    // The converter clips at its full scale.
    for (size_t i = 0; i < n; ++i) {
        rec.ch0[i] += o.dc;
        rec.ch1[i] += o.dc;
        rec.ch0[i] = std::clamp(rec.ch0[i], -8388608 * kMicrovoltsPerCount, kRailMicrovolts);
        rec.ch1[i] = std::clamp(rec.ch1[i], -8388608 * kMicrovoltsPerCount, kRailMicrovolts);
    }
    if (o.marker_seconds > 0) {
        int value = 1;
        for (double t = o.marker_seconds; t * rate < static_cast<double>(n); t += o.marker_seconds)
            rec.events.push_back({std::llround(t * rate), std::to_string(value++)});
    }
    return sim;
}

}  // namespace algcli
