// Eye blinks and muscle bursts over a whole recording.
//
// Both detectors judge a recording against its own spread, so they need all
// of it: a blink is a large slow deflection of the 1-10 Hz signal of the
// frontal channels, a muscle burst a rise of the 45-100 Hz envelope well
// above its usual level.  The filters run forwards and backwards (zero
// phase), so that peaks and edges stay where they are in the raw signal.
#include "common/fp_contract.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "alg_extras.h"

namespace {

constexpr long long kRate = ALG_RATE_HZ;

// One second-order section: b0 b1 b2 a1 a2 (a0 = 1).
struct Section {
    double b0, b1, b2, a1, a2;
};

// Fourth-order Butterworth band-pass 1-10 Hz at 250 Hz (steep enough above
// 10 Hz that muscle activity does not pass for a slow deflection).
const Section kBlinkBand[] = {
    {0.0001237558942029402, 0.0002475117884058804, 0.0001237558942029402, -1.6554900710099676, 0.6924091826432575},
    {1.0, 2.0, 1.0, -1.7998496007237632, 0.8558064404247494},
    {1.0, -2.0, 1.0, -1.9475768096192472, 0.9484672793684423},
    {1.0, -2.0, 1.0, -1.983118258057102, 0.9837714434169064},
};

// Fourth-order Butterworth band-pass 70-95 Hz, then notches (Q 10) at 50
// and 60 Hz: muscle activity reaches far above the EEG, and this band keeps
// clear of mains hum at 50 and 60 Hz and of their harmonics at 100 and
// 120 Hz, also while the hum's amplitude changes.
const Section kMuscleBand[] = {
    {0.004824343357716219, -0.009648686715432437, 0.004824343357716219, 0.5832664188575687, 0.517796956718479},
    {1.0, -2.0, 1.0, 0.9609888610482455, 0.5719237120249789},
    {1.0, 2.0, 1.0, 0.371256370213625, 0.7652066316111354},
    {1.0, 2.0, 1.0, 1.3109383461458861, 0.8268861856999994},
    {0.9408092961815945, -0.5814521219720921, 0.9408092961815941, -0.5814521219720921, 0.881618592363189},
    {0.9297642801937871, -0.11676076438633225, 0.9297642801937878, -0.11676076438633226, 0.8595285603875743},
};

// Second-order Butterworth low-pass at 4 Hz: the smoothing of the score.
const Section kScoreLowpass[] = {
    {0.002357208772852323, 0.004714417545704646, 0.002357208772852323, -1.8580432987002593, 0.8674721337916687},
};

// Hilbert transformer, 31 taps (2 / (pi k) for odd k, Hamming window): the
// taps at k = 1, 3, ..., 15; those at -k are their negatives.  Flat within
// 0.5 % over 40-105 Hz.
const double kHilbert[8] = {0.6302204044221775,   0.19356377862890553,  0.09803944494460755,
                            0.053483617837790265, 0.028142285101646125, 0.013438460081680852,
                            0.005865182344941037, 0.0033953054526271015};

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kMadToSigma = 1.4826;

// Blink detector settings.
constexpr double kBlinkSigmas = 5.0;        // threshold in robust standard deviations
constexpr double kBlinkFloor = 40.0;        // ... and never below this (uV)
constexpr long long kBlinkSpacing = 75;     // 0.3 s: closer peaks are one blink
constexpr long long kBlinkReach = 125;      // 0.5 s: the most a blink spans either side of its peak
constexpr double kBlinkEdge = 0.1;          // its edges: a tenth of the peak

// Muscle detector settings.
constexpr double kMuscleThreshold = 4.0;    // combined z-score
constexpr long long kMuscleMinGood = 25;    // 0.1 s: shorter good stretches are part of a burst
constexpr long long kMuscleMinBurst = 25;   // 0.1 s: shorter bursts are transients, not muscle

constexpr long long kMinimumLength = 2 * kRate;

// Contact faults are the detection codes' business: around a jump between
// neighbouring samples (an electrode pop, which decays over about a second)
// and at the converter's rail, neither detector reports anything.
constexpr double kJumpLimit = 1000.0;          // as the detection codes' jump test
constexpr double kRailLevel = 201600.0;        // as their saturation test
constexpr long long kFaultBefore = kRate;      // the zero-phase filters ring before a step
constexpr long long kFaultAfter = 3 * kRate / 2;
// Nothing is reported this close to a bridged stretch either (the bridge's
// corners are not quite smooth).
constexpr long long kFaultMargin = kRate / 5;

// Zero-phase filtering in place: the signal is extended at both ends by
// its odd reflection (so no step enters the filter), filtered forwards over
// the extension, the signal and the other extension, then backwards.  Only
// the extensions take memory of their own.
void zero_phase(const Section *s, int count, std::vector<double> &x) {
    const size_t n = x.size();
    if (n < 2) return;
    const size_t pad = std::min<size_t>(n - 1, 4 * static_cast<size_t>(kRate));
    std::vector<double> left(pad), right(pad);  // in signal order
    for (size_t j = 0; j < pad; ++j) {
        left[pad - 1 - j] = 2.0 * x[0] - x[j + 1];
        right[j] = 2.0 * x[n - 1] - x[n - 2 - j];
    }
    for (int k = 0; k < count; ++k) {
        const Section &c = s[k];
        double z1 = 0.0, z2 = 0.0;
        auto step = [&](double &v) {
            const double in = v;
            const double y = c.b0 * in + z1;
            z1 = c.b1 * in - c.a1 * y + z2;
            z2 = c.b2 * in - c.a2 * y;
            v = y;
        };
        for (double &v : left) step(v);
        for (double &v : x) step(v);
        for (double &v : right) step(v);
    }
    for (int k = 0; k < count; ++k) {
        const Section &c = s[k];
        double z1 = 0.0, z2 = 0.0;
        auto step = [&](double &v) {
            const double in = v;
            const double y = c.b0 * in + z1;
            z1 = c.b1 * in - c.a1 * y + z2;
            z2 = c.b2 * in - c.a2 * y;
            v = y;
        };
        for (size_t j = pad; j-- > 0;) step(right[j]);
        for (size_t j = n; j-- > 0;) step(x[j]);
        for (size_t j = pad; j-- > 0;) step(left[j]);
    }
}

// The value of rank floor(q * (n - 1)) of the values (the order of equal
// values does not matter).  Reorders v.
double quantile(std::vector<double> &v, double q) {
    const size_t k = static_cast<size_t>(q * static_cast<double>(v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

double median_value(std::vector<double> &v) { return quantile(v, 0.5); }

bool all_finite(const double *x, long long n) {
    for (long long i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// 1 where a sample lies near a contact fault of its channel.
std::vector<unsigned char> fault_mask(const double *x, long long n) {
    std::vector<unsigned char> m(static_cast<size_t>(n), 0);
    long long covered = 0;  // samples before this are already marked where needed
    for (long long i = 0; i < n; ++i) {
        const bool rail = std::fabs(x[i]) >= kRailLevel;
        const bool jump = i > 0 && std::fabs(x[i] - x[i - 1]) > kJumpLimit;
        if (!rail && !jump) continue;
        const long long a = std::max(covered, i - kFaultBefore), b = std::min(n, i + kFaultAfter);
        for (long long k = a; k < b; ++k) m[static_cast<size_t>(k)] = 1;
        covered = std::max(covered, b);
    }
    return m;
}

// The mask widened by kFaultMargin on both sides.
std::vector<unsigned char> widened(const std::vector<unsigned char> &m) {
    const long long n = static_cast<long long>(m.size());
    std::vector<unsigned char> w(m.size(), 0);
    long long last = -1 - kFaultMargin;  // latest faulted sample seen
    for (long long i = 0; i < n; ++i) {
        if (m[static_cast<size_t>(i)]) last = i;
        if (i - last <= kFaultMargin) w[static_cast<size_t>(i)] = 1;
    }
    last = n + kFaultMargin;
    for (long long i = n - 1; i >= 0; --i) {
        if (m[static_cast<size_t>(i)]) last = i;
        if (last - i <= kFaultMargin) w[static_cast<size_t>(i)] = 1;
    }
    return w;
}

// x minus its median; work is scratch of the same length.
std::vector<double> centred(const double *x, long long n, std::vector<double> &work) {
    work.assign(x, x + n);
    const double m = median_value(work);
    std::vector<double> y(x, x + n);
    for (double &v : y) v -= m;
    return y;
}

// ------------------------------------------------------------------ blinks

// Bridges each stretch near a contact fault by a straight line between its
// neighbours, so that an electrode pop's step does not ring through the
// filters into the signal around it.
void bridge_faults(std::vector<double> &y, const std::vector<unsigned char> &fault) {
    const size_t n = y.size();
    for (size_t i = 0; i < n;) {
        if (!fault[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && fault[j]) ++j;
        const double a = i > 0 ? y[i - 1] : (j < n ? y[j] : 0.0);
        const double b = j < n ? y[j] : a;
        const double span = static_cast<double>(j - i + 1);
        for (size_t k = i; k < j; ++k) y[k] = a + (b - a) * static_cast<double>(k - i + 1) / span;
        i = j;
    }
}

void find_blinks(const double *x, long long n, int channel, const std::vector<unsigned char> &fault,
                 std::vector<double> &clean, std::vector<alg_event_t> &out) {
    std::vector<double> y = centred(x, n, clean);
    bridge_faults(y, fault);
    zero_phase(kBlinkBand, 4, y);
    const std::vector<unsigned char> near = widened(fault);
    // Polarity and spread from the samples away from contact faults.
    clean.clear();
    for (size_t i = 0; i < y.size(); ++i)
        if (!fault[i]) clean.push_back(y[i]);
    if (clean.size() < static_cast<size_t>(kMinimumLength)) return;
    const double lo = quantile(clean, 0.005), hi = quantile(clean, 0.995);
    const double sign = hi < -lo ? -1.0 : 1.0;
    for (double &v : y) v = sign * v;
    for (double &v : clean) v = sign * v;
    const double med = median_value(clean);
    for (double &v : clean) v = std::fabs(v - med);
    const double sigma = kMadToSigma * median_value(clean);
    const double threshold = std::max(kBlinkSigmas * sigma, kBlinkFloor);

    std::vector<alg_event_t> found;
    long long i = 0;
    while (i < n) {
        if (!(y[static_cast<size_t>(i)] > threshold / 2)) {
            ++i;
            continue;
        }
        long long peak = i;
        for (; i < n && y[static_cast<size_t>(i)] > threshold / 2; ++i)
            if (y[static_cast<size_t>(i)] > y[static_cast<size_t>(peak)]) peak = i;
        const double size = y[static_cast<size_t>(peak)];
        if (!(size > threshold) || near[static_cast<size_t>(peak)]) continue;
        if (!found.empty() && peak - found.back().peak < kBlinkSpacing) {
            if (size > found.back().size) found.back().peak = peak, found.back().size = size;
            continue;
        }
        alg_event_t e{};
        e.kind = ALG_EVENT_BLINK;
        e.channel = channel;
        e.peak = peak;
        e.size = size;
        found.push_back(e);
    }
    for (alg_event_t &e : found) {
        const double edge = kBlinkEdge * e.size;
        long long a = e.peak, b = e.peak + 1;
        while (a > 0 && a > e.peak - kBlinkReach && y[static_cast<size_t>(a - 1)] > edge) --a;
        while (b < n && b < e.peak + 1 + kBlinkReach && y[static_cast<size_t>(b)] > edge) ++b;
        e.start = a;
        e.end = b;
        out.push_back(e);
    }
}

// Blinks of the two channels that overlap become one event on both.
std::vector<alg_event_t> merge_channels(std::vector<alg_event_t> ev) {
    std::stable_sort(ev.begin(), ev.end(), [](const alg_event_t &a, const alg_event_t &b) { return a.start < b.start; });
    std::vector<alg_event_t> out;
    for (const alg_event_t &e : ev) {
        if (!out.empty() && e.start < out.back().end) {
            alg_event_t &m = out.back();
            if (m.channel != e.channel) m.channel = -1;
            m.end = std::max(m.end, e.end);
            if (e.size > m.size) m.size = e.size, m.peak = e.peak;
            continue;
        }
        out.push_back(e);
    }
    return out;
}

// ------------------------------------------------------------------ muscle

// Envelope of a band-passed signal in place: the magnitude of x + i H{x}.
// The transformer reaches 15 samples either side; the 15 before are kept
// in a ring, as their places already hold the envelope.
void envelope(std::vector<double> &x) {
    const long long n = static_cast<long long>(x.size());
    double ring[16] = {};
    for (long long i = 0; i < n; ++i) {
        double q = 0.0;
        for (int j = 0; j < 8; ++j) {
            const long long k = 2 * j + 1;
            const double before = i - k >= 0 ? ring[(i - k) & 15] : 0.0;
            const double after = i + k < n ? x[static_cast<size_t>(i + k)] : 0.0;
            q = q + kHilbert[j] * (before - after);
        }
        const double v = x[static_cast<size_t>(i)];
        ring[i & 15] = v;
        x[static_cast<size_t>(i)] = std::sqrt(v * v + q * q);
    }
}

// (x - median) / robust standard deviation (1.4826 median absolute
// deviations), both taken outside the faults: the bursts themselves barely
// move them, so a recording with many bursts still shows each one.  False
// for a channel without spread.
bool robust_zscore(std::vector<double> &x, const std::vector<unsigned char> &fault, std::vector<double> &clean) {
    clean.clear();
    for (size_t i = 0; i < x.size(); ++i)
        if (!fault[i]) clean.push_back(x[i]);
    if (clean.empty()) return false;
    const double med = median_value(clean);
    for (double &v : clean) v = std::fabs(v - med);
    const double sd = kMadToSigma * median_value(clean);
    if (!(sd > 0.0)) return false;
    for (size_t i = 0; i < x.size(); ++i) x[i] = fault[i] ? 0.0 : (x[i] - med) / sd;
    return true;
}

void find_muscle(const double *const *channel, long long n, const bool *usable,
                 const std::vector<unsigned char> &fault, std::vector<double> &work, std::vector<alg_event_t> &out) {
    std::vector<double> score(static_cast<size_t>(n), 0.0);
    int channels = 0;
    for (int c = 0; c < 2; ++c) {
        if (!usable[c]) continue;
        std::vector<double> e = centred(channel[c], n, work);
        bridge_faults(e, fault);
        zero_phase(kMuscleBand, 6, e);
        envelope(e);
        if (!robust_zscore(e, fault, work)) continue;
        for (size_t i = 0; i < e.size(); ++i) score[i] = score[i] + e[i];
        ++channels;
    }
    work.clear();
    work.shrink_to_fit();
    if (channels == 0) return;
    if (channels == 2)
        for (double &v : score) v = v / kSqrt2;
    zero_phase(kScoreLowpass, 1, score);

    const std::vector<unsigned char> near = widened(fault);
    std::vector<unsigned char> bad(static_cast<size_t>(n));
    for (long long i = 0; i < n; ++i)
        bad[static_cast<size_t>(i)] = score[static_cast<size_t>(i)] > kMuscleThreshold && !near[static_cast<size_t>(i)];
    // Good stretches shorter than 0.1 s are taken into the bursts around them.
    for (long long i = 0; i < n;) {
        if (bad[static_cast<size_t>(i)]) {
            ++i;
            continue;
        }
        long long j = i;
        while (j < n && !bad[static_cast<size_t>(j)]) ++j;
        if (j - i < kMuscleMinGood)
            for (long long k = i; k < j; ++k) bad[static_cast<size_t>(k)] = 1;
        i = j;
    }
    for (long long i = 0; i < n;) {
        if (!bad[static_cast<size_t>(i)]) {
            ++i;
            continue;
        }
        alg_event_t e{};
        e.kind = ALG_EVENT_MUSCLE;
        e.channel = channels == 2 ? -1 : (usable[0] ? 0 : 1);
        e.start = i;
        e.peak = i;
        for (; i < n && bad[static_cast<size_t>(i)]; ++i)
            if (score[static_cast<size_t>(i)] > score[static_cast<size_t>(e.peak)]) e.peak = i;
        e.end = i;
        e.size = score[static_cast<size_t>(e.peak)];
        if (e.end - e.start >= kMuscleMinBurst) out.push_back(e);
    }
}

}  // namespace

extern "C" long long alg_find_events(const double *ch0, const double *ch1, long long n, alg_event_t *events,
                                     long long capacity) {
    if (n < 0 || capacity < 0 || ((ch0 == nullptr || ch1 == nullptr) && n > 0) || (events == nullptr && capacity > 0))
        return -1;
    if (n < kMinimumLength) return 0;
    try {
        const double *const channel[2] = {ch0, ch1};
        const bool usable[2] = {all_finite(ch0, n), all_finite(ch1, n)};
        std::vector<double> work;  // scratch of a channel's length, shared
        std::vector<alg_event_t> blinks;
        std::vector<unsigned char> either(static_cast<size_t>(n), 0);
        for (int c = 0; c < 2; ++c) {
            if (!usable[c]) continue;
            const std::vector<unsigned char> fault = fault_mask(channel[c], n);
            find_blinks(channel[c], n, c, fault, work, blinks);
            for (size_t i = 0; i < either.size(); ++i) either[i] |= fault[i];
        }
        std::vector<alg_event_t> all = merge_channels(std::move(blinks));
        std::vector<alg_event_t> muscle;
        find_muscle(channel, n, usable, either, work, muscle);
        all.insert(all.end(), muscle.begin(), muscle.end());
        std::stable_sort(all.begin(), all.end(), [](const alg_event_t &a, const alg_event_t &b) {
            return a.start != b.start ? a.start < b.start : a.kind < b.kind;
        });
        const long long count = static_cast<long long>(all.size());
        const long long written = std::min(count, capacity);
        if (written > 0) std::memcpy(events, all.data(), static_cast<size_t>(written) * sizeof(alg_event_t));
        return count;
    } catch (const std::bad_alloc &) {
        return -2;
    }
}
