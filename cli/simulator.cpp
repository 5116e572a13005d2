// Synthetic EEG.  Every component draws from its own pseudo-random stream
// (splitmix64 seeded from --seed and the component's number), so switching an
// artifact on leaves the rest of the recording unchanged, and the same seed
// gives the same samples on every machine with IEEE doubles.
#include "simulator.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

// The components are generators of one sample at a time, each scaled to
// unit RMS over the whole recording: a first run of a copy gives the sum of
// squares (in sample order), the stream then divides every sample by the
// RMS, so no component is ever held in memory.
template <class Gen>
double rms_of(Gen g, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double v = g.next();
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<double>(n));
}

// A generator together with its RMS: next() gives unit-RMS samples.
template <class Gen>
struct Scaled {
    Gen gen;
    double rms = 0;
    Scaled(Gen g, size_t n) : gen(g), rms(rms_of(g, n)) {}
    double next() {
        const double v = gen.next();
        return rms > 0 ? v / rms : v;
    }
};

// 1/f ("pink") noise from Kellet's filter bank, gently low-passed above
// about 25 Hz so that the high-frequency power stays EEG-like.
struct Pink {
    Rng rng;
    double a;
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, lp = 0;
    Pink(Rng r, int rate) : rng(r), a(1.0 - std::exp(-2.0 * kPi * 25.0 / rate)) {}
    double next() {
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
        return lp;
    }
};

// Narrow-band rhythm: white noise through a two-pole resonator at f0 with
// bandwidth bw, so amplitude and phase wax and wane naturally.
struct Rhythm {
    Rng rng;
    double a1, a2, y1 = 0, y2 = 0;
    Rhythm(Rng r, int rate, double f0, double bw) : rng(r) {
        const double rr = std::exp(-kPi * bw / rate);
        a1 = 2.0 * rr * std::cos(2.0 * kPi * f0 / rate);
        a2 = rr * rr;
    }
    double next() {
        const double y = a1 * y1 - a2 * y2 + rng.gauss();
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Band-limited noise between lo and hi Hz (two band-pass biquads).
struct BandNoise {
    Rng rng;
    double b0, b2, a1, a2;
    double s[2][4] = {};
    BandNoise(Rng r, int rate, double lo, double hi) : rng(r) {
        const double f0 = std::sqrt(lo * hi), q = f0 / (hi - lo);
        const double w0 = 2.0 * kPi * f0 / rate, alpha = std::sin(w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w0) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double next() {
        double v = rng.gauss();
        for (auto &st : s) {
            const double y = b0 * v + b2 * st[1] - a1 * st[2] - a2 * st[3];
            st[1] = st[0];
            st[0] = v;
            st[3] = st[2];
            st[2] = y;
            v = y;
        }
        return v;
    }
};

// Slow random modulation (time constant tau seconds); Envelope below maps
// it around 1 into [lo, hi].
struct Drift {
    Rng rng;
    double a, z = 0;
    Drift(Rng r, int rate, double tau) : rng(r), a(1.0 - std::exp(-1.0 / (tau * rate))) {}
    double next() {
        z += a * (rng.gauss() * std::sqrt(2.0 / a) - z);
        return z;
    }
};

struct Envelope {
    Scaled<Drift> drift;
    double depth, lo, hi;
    Envelope(Drift d, size_t n, double depth_, double lo_, double hi_) : drift(d, n), depth(depth_), lo(lo_), hi(hi_) {}
    double next() { return std::clamp(1.0 + depth * drift.next(), lo, hi); }
};

// The generator after n samples (the next component that shares its stream
// starts there).
template <class Gen>
Rng rng_after(Gen g, size_t n) {
    for (size_t i = 0; i < n; ++i) g.next();
    return g.rng;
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

// ------------------------------------------------------------ the stream

struct SimulationStream::Impl {
    SimOptions o;
    int rate;
    long long n;
    long long pos = 0;
    double onset_s;
    // Ongoing activity: sources both electrodes see, and each one's own.
    struct Own {
        Scaled<Pink> bg;
        Scaled<Rhythm> alpha, theta, delta;
        Scaled<BandNoise> muscle;
    };
    std::optional<Scaled<Pink>> bg;
    std::optional<Scaled<Rhythm>> alpha, theta, delta;
    std::optional<Scaled<BandNoise>> muscle;
    std::optional<Envelope> alpha_env, muscle_env;
    std::optional<Own> own[2];
    Rng white[2] = {Rng(0, 0), Rng(0, 0)};  // one stream: channel 1 goes on where channel 0 ends

    // Artifacts, each added over its stretch of samples.
    struct Spindle { long long start, len; double f, amp, phase; };
    struct Blink { long long start, len; double amp; };
    struct Burst { long long start, len; double rms, hi; Rng rng; };
    struct Jump { long long start, len; int c; double amp; };
    struct Rail { long long start, len; int c; };
    struct Line { long long start, len; int hz; double amp; };
    std::vector<Spindle> spindles;
    std::vector<Blink> blinks;
    std::vector<Burst> bursts;
    std::vector<Jump> jumps;
    std::vector<Rail> rails;
    std::vector<std::vector<Line>> lines;  // per frequency, in the order given
    std::vector<Event> markers;
    size_t next_marker = 0;
    std::vector<SimTruth> truth;

    double asleep(long long i) const {
        return o.sleep ? smooth_step(static_cast<double>(i) / rate, onset_s, 30.0) : 0.0;
    }
};

SimulationStream::SimulationStream(const SimOptions &o) : impl_(std::make_unique<Impl>()) {
    Impl &m = *impl_;
    m.o = o;
    m.rate = o.rate;
    const int rate = o.rate;
    const long long seconds = std::max<long long>(1, std::llround(o.minutes * 60.0));
    m.n = seconds * rate;
    const size_t n = static_cast<size_t>(m.n);
    info_.format = "simulated";
    info_.labels[0] = "Fp1";
    info_.labels[1] = "Fp2";

    m.onset_s = o.sleep ? o.sleep_onset_minutes * 60.0 : 1e300;
    const long long onset_sample = o.sleep ? std::llround(m.onset_s * rate) : m.n;
    if (o.sleep) m.truth.push_back({"sleep", onset_sample, m.n, -1});

    m.bg.emplace(Pink(Rng(o.seed, kBackground), rate), n);
    m.alpha.emplace(Rhythm(Rng(o.seed, kAlpha), rate, 10.0, 1.2), n);
    m.theta.emplace(Rhythm(Rng(o.seed, kTheta), rate, 6.0, 1.5), n);
    m.delta.emplace(Rhythm(Rng(o.seed, kDelta), rate, 1.5, 1.5), n);
    m.muscle.emplace(BandNoise(Rng(o.seed, kMuscle), rate, 20.0, 45.0), n);
    const Drift alpha_drift(Rng(o.seed, kEnvelope), rate, 3.0);
    m.alpha_env.emplace(alpha_drift, n, 0.35, 0.3, 1.8);
    m.muscle_env.emplace(Drift(rng_after(alpha_drift, n), rate, 8.0), n, 0.6, 0.2, 2.0);
    for (int c = 0; c < 2; ++c) {
        m.own[c].emplace(Impl::Own{
            Scaled<Pink>(Pink(Rng(o.seed, kOwn + 10 * c + 1), rate), n),
            Scaled<Rhythm>(Rhythm(Rng(o.seed, kOwn + 10 * c + 2), rate, 10.3, 1.2), n),
            Scaled<Rhythm>(Rhythm(Rng(o.seed, kOwn + 10 * c + 3), rate, 6.2, 1.5), n),
            Scaled<Rhythm>(Rhythm(Rng(o.seed, kOwn + 10 * c + 4), rate, 1.6, 1.5), n),
            Scaled<BandNoise>(BandNoise(Rng(o.seed, kOwn + 10 * c + 5), rate, 20.0, 45.0), n)});
    }
    m.white[0] = Rng(o.seed, kWhite);
    m.white[1] = m.white[0];
    for (size_t i = 0; i < n; ++i) m.white[1].gauss();

    const long long total = m.n;
    const long long awake_end = std::min<long long>(total, onset_sample);
    if (o.sleep) {
        // Spindles: 12.5-13.5 Hz bursts of 1.3-2 s every 4-9 s, from 20 s
        // after the onset on.
        Rng rng(o.seed, kSpindles);
        double t = m.onset_s + 20.0 + rng.range(0.0, 4.0);
        while (true) {
            const double dur = rng.range(1.3, 2.0), f = rng.range(12.5, 13.5), amp = rng.range(20.0, 26.0);
            const double phase = rng.range(0.0, 2.0 * kPi);
            const long long start = std::llround(t * rate), len = std::llround(dur * rate);
            if (start + len >= total) break;
            m.spindles.push_back({start, len, f, amp, phase});
            m.truth.push_back({"spindle", start, start + len, -1});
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
            m.blinks.push_back({start, len, amp});
            m.truth.push_back({"blink", start, start + len, -1});
            t += rng.range(2.5, 7.5);
        }
    }
    if (o.muscle) {
        // Jaw clenches: broadband 20-110 Hz muscle activity of 30-80 uV RMS
        // for 0.5-2 s on both electrodes (tapered in and out), every 8-22 s
        // while awake.  Each burst's two noises come from the stream where
        // the burst starts; they are generated when their samples are.
        Rng rng(o.seed, kMuscleBursts);
        const double hi = std::min(110.0, 0.45 * rate);
        double t = rng.range(3.0, 12.0);
        while (true) {
            const long long start = std::llround(t * rate), len = std::llround(rng.range(0.5, 2.0) * rate);
            const double rms = rng.range(30.0, 80.0);
            if (start + len >= awake_end) break;
            m.bursts.push_back({start, len, rms, hi, rng});
            rng = rng_after(BandNoise(rng_after(BandNoise(rng, rate, 20.0, hi), static_cast<size_t>(len)), rate, 20.0, hi),
                            static_cast<size_t>(len));
            m.truth.push_back({"muscle", start, start + len, -1});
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
            m.jumps.push_back({start, len, c, amp});
            m.truth.push_back({"jump", start, start + len, c});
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
            m.rails.push_back({start, len, c});
            m.truth.push_back({"saturation", start, start + len, c});
        }
    }
    for (int hz : o.lines) {
        // Mains hum: 8 s bursts, once a minute, faded in and out over 0.2 s.
        Rng rng(o.seed, kLines + static_cast<uint64_t>(hz));
        const double amp = hz == 25 ? 45.0 : 80.0;
        m.lines.emplace_back();
        for (long long minute = 0; minute * 60 < seconds; ++minute) {
            const long long start = std::llround((minute * 60 + rng.range(5.0, 45.0)) * rate);
            const long long len = 8LL * rate;
            if (start + len >= total) break;
            m.lines.back().push_back({start, len, hz, amp});
            m.truth.push_back({"line" + std::to_string(hz), start, start + len, -1});
        }
    }
    if (o.marker_seconds > 0) {
        int value = 1;
        for (double t = o.marker_seconds; t * rate < static_cast<double>(n); t += o.marker_seconds)
            m.markers.push_back({std::llround(t * rate), std::to_string(value++)});
    }
}

SimulationStream::~SimulationStream() = default;

long long SimulationStream::size() const { return impl_->n; }
const std::vector<SimTruth> &SimulationStream::truth() const { return impl_->truth; }
long long SimulationStream::done() const { return impl_->pos; }
long long SimulationStream::total() const { return impl_->n; }

namespace {

// Calls add(i, k) for the samples i of [from, to) that lie in the stretch
// [start, start + len), k counted from its start.
template <class Stretches, class Add>
void over(const Stretches &list, long long from, long long to, Add add) {
    for (const auto &e : list) {
        if (e.start >= to || e.start + e.len <= from) continue;
        const long long a = std::max(from, e.start), b = std::min(to, e.start + e.len);
        for (long long i = a; i < b; ++i) add(e, i - from, i - e.start);
    }
}

}  // namespace

size_t SimulationStream::read(Recording &dst, size_t max) {
    Impl &m = *impl_;
    const int rate = m.rate;
    const long long from = m.pos, to = std::min<long long>(m.n, m.pos + static_cast<long long>(max));
    const size_t count = static_cast<size_t>(to - from);
    for (; m.next_marker < m.markers.size() && (m.markers[m.next_marker].sample < to || count == 0); ++m.next_marker)
        dst.events.push_back(m.markers[m.next_marker]);
    if (count == 0) return 0;
    std::vector<double> x[2] = {std::vector<double>(count), std::vector<double>(count)};
    std::vector<uint8_t> flags(count, 0);
    // The sources both channels share, sample by sample.
    std::vector<double> bg(count), alpha(count), theta(count), delta(count), muscle(count), alpha_env(count),
        muscle_env(count);
    for (size_t k = 0; k < count; ++k) {
        bg[k] = m.bg->next();
        alpha[k] = m.alpha->next();
        theta[k] = m.theta->next();
        delta[k] = m.delta->next();
        muscle[k] = m.muscle->next();
        alpha_env[k] = m.alpha_env->next();
        muscle_env[k] = m.muscle_env->next();
    }
    for (int c = 0; c < 2; ++c) {
        Impl::Own &own = *m.own[c];
        const double gain = c == 0 ? 1.0 : 0.92;
        for (size_t k = 0; k < count; ++k) {
            const long long i = from + static_cast<long long>(k);
            const double s = m.asleep(i);
            const double a_alpha = (1.0 - s) * 9.0 + s * 2.0;
            const double a_theta = (1.0 - s) * 4.0 + s * 7.0;
            const double a_delta = s * 12.0;
            const double a_muscle = (1.0 - s) * 2.4 * muscle_env[k];
            const double own_bg = own.bg.next(), own_alpha = own.alpha.next(), own_theta = own.theta.next(),
                         own_delta = own.delta.next(), own_muscle = own.muscle.next();
            const double v = 9.0 * (0.8 * bg[k] + 0.6 * own_bg) +
                             a_alpha * alpha_env[k] * (0.85 * alpha[k] + 0.5 * own_alpha) +
                             a_theta * (0.8 * theta[k] + 0.6 * own_theta) +
                             a_delta * (0.8 * delta[k] + 0.6 * own_delta) +
                             a_muscle * (0.6 * muscle[k] + 0.8 * own_muscle) + 0.8 * m.white[c].gauss();
            x[c][k] = gain * v;
        }
    }
    auto add_both = [&](long long k, double v0, double v1) {
        x[0][static_cast<size_t>(k)] += v0;
        x[1][static_cast<size_t>(k)] += v1;
    };
    over(m.spindles, from, to, [&](const Impl::Spindle &e, long long at, long long k) {
        const double v = e.amp * tukey(static_cast<double>(k) / e.len) * std::sin(2.0 * kPi * e.f * k / rate + e.phase);
        add_both(at, v, 0.9 * v);
    });
    over(m.blinks, from, to, [&](const Impl::Blink &e, long long at, long long k) {
        const double v = e.amp * (0.5 - 0.5 * std::cos(2.0 * kPi * k / e.len));
        add_both(at, v, 0.9 * v);
    });
    for (const Impl::Burst &e : m.bursts) {
        if (e.start >= to || e.start + e.len <= from) continue;
        const size_t len = static_cast<size_t>(e.len);
        const BandNoise first(e.rng, rate, 20.0, e.hi);
        Scaled<BandNoise> burst(first, len), other(BandNoise(rng_after(first, len), rate, 20.0, e.hi), len);
        for (long long k = 0; k < e.len; ++k) {
            const double b = burst.next(), w = other.next();
            const long long i = e.start + k;
            if (i < from || i >= to) continue;
            const double g = e.rms * tukey(static_cast<double>(k) / static_cast<double>(e.len));
            add_both(i - from, g * b, g * (0.6 * b + 0.8 * w));
        }
    }
    over(m.jumps, from, to, [&](const Impl::Jump &e, long long at, long long k) {
        x[e.c][static_cast<size_t>(at)] += e.amp * std::exp(-static_cast<double>(k) / (0.25 * rate));
    });
    over(m.rails, from, to, [&](const Impl::Rail &e, long long at, long long) {
        x[e.c][static_cast<size_t>(at)] = kRailMicrovolts;
        flags[static_cast<size_t>(at)] |= static_cast<uint8_t>(1 << e.c);
    });
    for (const auto &bursts : m.lines) {
        over(bursts, from, to, [&](const Impl::Line &e, long long at, long long k) {
            const double fade = 0.2 * rate;
            const double g = std::min({1.0, k / fade, (e.len - 1 - k) / fade});
            const double v = e.amp * g * std::sin(2.0 * kPi * e.hz * static_cast<double>(e.start + k) / rate);
            add_both(at, v, v);
        });
    }
    // The converter clips at its full scale.
    for (size_t k = 0; k < count; ++k) {
        for (int c = 0; c < 2; ++c) {
            x[c][k] += m.o.dc;
            x[c][k] = std::clamp(x[c][k], -8388608 * kMicrovoltsPerCount, kRailMicrovolts);
        }
    }
    dst.ch0.insert(dst.ch0.end(), x[0].begin(), x[0].end());
    dst.ch1.insert(dst.ch1.end(), x[1].begin(), x[1].end());
    dst.flags.insert(dst.flags.end(), flags.begin(), flags.end());
    m.pos = to;
    return count;
}

Simulation simulate(const SimOptions &o) {
    SimulationStream stream(o);
    Simulation sim;
    sim.rec.format = stream.info().format;
    sim.rec.labels[0] = stream.info().labels[0];
    sim.rec.labels[1] = stream.info().labels[1];
    sim.rec.ch0.reserve(static_cast<size_t>(stream.size()));
    sim.rec.ch1.reserve(static_cast<size_t>(stream.size()));
    sim.rec.flags.reserve(static_cast<size_t>(stream.size()));
    while (stream.read(sim.rec, 1 << 16) > 0) {
    }
    sim.truth = stream.truth();
    return sim;
}

}  // namespace algcli
