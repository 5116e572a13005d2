// Eye blinks and muscle bursts over a whole recording.
//
// Both detectors judge a recording against its own spread, so they need all
// of it: a blink is a large slow deflection of the 1-10 Hz signal of the
// frontal channels, a muscle burst a rise of the 45-100 Hz envelope well
// above its usual level.  The filters run forwards and backwards (zero
// phase), so that peaks and edges stay where they are in the raw signal.
//
// The recording is read in chunks through the caller's function, as often
// as needed, and every working signal of its length is a column (in memory
// or in a scratch file, extras/scratch.h) passed over a chunk at a time:
// each filter section carries its state from one chunk to the next, so that
// every sample sees exactly the arithmetic of a filter run over the whole
// signal at once.  Medians and quantiles are exact order statistics taken
// in passes (extras/select.h).  The stretches near contact faults are kept
// as sorted lists of [start, end), never as a mask of the recording's
// length.
#include "common/fp_contract.h"
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "alg_extras.h"
#include "extras/scratch.h"
#include "extras/select.h"

namespace {

using alg::Column;
using alg::RankSelection;
using alg::TypedSpool;
using alg::Workspace;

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


// Values handled at a time, and the fewest values a selection may collect
// at once (2 MB), whatever the memory budget.
constexpr long long kChunk = 65536;
#ifndef ALG_SELECT_MIN_CAP
#define ALG_SELECT_MIN_CAP (1u << 18)
#endif
constexpr size_t kSelectMinimum = ALG_SELECT_MIN_CAP;

struct ReadFailed {};

// ------------------------------------------------------------------ reading

// The caller's recording.
class Recording {
  public:
    Recording(alg_read_samples_fn read, void *context, long long n) : read_(read), context_(context), n_(n) {}
    long long size() const { return n_; }
    void read(long long first, long long count, double *ch0, double *ch1) const {
        if (count > 0 && read_(context_, first, count, ch0, ch1) != 0) throw ReadFailed{};
    }
    double sample(int channel, long long i) const {
        double v[2];
        read(i, 1, &v[0], &v[1]);
        return v[channel];
    }

  private:
    alg_read_samples_fn read_;
    void *context_;
    long long n_;
};

// fn(first, count, ch0, ch1) for the recording's chunks in order.
template <typename Fn>
void for_each_chunk(const Recording &rec, Fn fn) {
    std::vector<double> a(static_cast<size_t>(std::min(kChunk, rec.size()))), b(a.size());
    for (long long first = 0; first < rec.size(); first += kChunk) {
        const long long count = std::min(kChunk, rec.size() - first);
        rec.read(first, count, a.data(), b.data());
        fn(first, count, a.data(), b.data());
    }
}

// ------------------------------------------------------------------ stretches

struct Stretch {
    long long start, end;  // [start, end)
};
using Stretches = std::vector<Stretch>;  // sorted, apart from each other

// Appends [a, b), joined to the last stretch where they touch.
void append(Stretches &s, long long a, long long b) {
    if (a >= b) return;
    if (!s.empty() && a <= s.back().end)
        s.back().end = std::max(s.back().end, b);
    else
        s.push_back({a, b});
}

long long covered(const Stretches &s) {
    long long k = 0;
    for (const Stretch &t : s) k += t.end - t.start;
    return k;
}

// The stretches widened by kFaultMargin on both sides, within the recording.
Stretches widened(const Stretches &s, long long n) {
    Stretches w;
    for (const Stretch &t : s) append(w, std::max(0LL, t.start - kFaultMargin), std::min(n, t.end + kFaultMargin));
    return w;
}

Stretches united(const Stretches &a, const Stretches &b) {
    Stretches u;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const Stretch &t = j == b.size() || (i < a.size() && a[i].start <= b[j].start) ? a[i++] : b[j++];
        append(u, t.start, t.end);
    }
    return u;
}

// The first stretch that ends after sample i.
size_t first_ending_after(const Stretches &s, long long i) {
    return static_cast<size_t>(
        std::partition_point(s.begin(), s.end(), [i](const Stretch &t) { return t.end <= i; }) - s.begin());
}

bool covers(const Stretches &s, long long i) {
    const size_t k = first_ending_after(s, i);
    return k < s.size() && s[k].start <= i;
}

// 1 for the samples first .. first + count - 1 that the stretches cover.
void mark(const Stretches &s, long long first, long long count, std::vector<unsigned char> &m) {
    m.assign(static_cast<size_t>(count), 0);
    for (size_t k = first_ending_after(s, first); k < s.size() && s[k].start < first + count; ++k)
        for (long long i = std::max(s[k].start, first); i < std::min(s[k].end, first + count); ++i)
            m[static_cast<size_t>(i - first)] = 1;
}

// ------------------------------------------------------------------ the first pass

// Which channels are finite throughout, and where each lies near a contact
// fault.
struct Survey {
    bool usable[2] = {true, true};
    Stretches fault[2];
};

Survey survey(const Recording &rec) {
    const long long n = rec.size();
    Survey s;
    long long done[2] = {0, 0};  // samples before this are already marked where needed
    double before[2] = {0.0, 0.0};
    for_each_chunk(rec, [&](long long first, long long count, const double *a, const double *b) {
        const double *x[2] = {a, b};
        for (int c = 0; c < 2; ++c) {
            for (long long k = 0; k < count && s.usable[c]; ++k) {
                const long long i = first + k;
                const double v = x[c][k];
                if (!std::isfinite(v)) s.usable[c] = false;
                const bool rail = std::fabs(v) >= kRailLevel;
                const bool jump = i > 0 && std::fabs(v - before[c]) > kJumpLimit;
                before[c] = v;
                if (!rail && !jump) continue;
                const long long from = std::max(done[c], i - kFaultBefore), to = std::min(n, i + kFaultAfter);
                append(s.fault[c], from, to);
                done[c] = std::max(done[c], to);
            }
        }
    });
    for (int c = 0; c < 2; ++c)
        if (!s.usable[c]) s.fault[c].clear();
    return s;
}

// ------------------------------------------------------------------ order statistics

// Rank floor(q (m - 1)) of m values.
uint64_t rank_of(double q, uint64_t m) { return static_cast<uint64_t>(q * static_cast<double>(m - 1)); }

// How many values a selection may collect: the memory budget's share of
// each of the selections running at once, and never fewer than the minimum.
size_t selection_cap(const Workspace &space, int at_once) {
    const long long share = space.budget.left() / (8 * at_once);
    const unsigned long long most = static_cast<unsigned long long>(SIZE_MAX / 16);
    const unsigned long long cap = share > 0 ? static_cast<unsigned long long>(share) : 0;
    return static_cast<size_t>(std::max<unsigned long long>(kSelectMinimum, std::min(cap, most)));
}

// Gives the values of a chunk outside the stretches, through value(v).
template <typename Value>
void feed(RankSelection &sel, const Stretches &skip, long long first, long long count, const double *v,
          std::vector<unsigned char> &mask, Value value) {
    if (sel.done()) return;
    mark(skip, first, count, mask);
    for (long long i = 0; i < count; ++i)
        if (!mask[static_cast<size_t>(i)]) sel.add(value(v[i]));
}

// Passes over a column until the selection is done.
template <typename Value>
void finish(RankSelection &sel, const Column &col, long long n, const Stretches &skip, Value value) {
    std::vector<double> buf;
    std::vector<unsigned char> mask;
    while (!sel.done()) {
        buf.resize(static_cast<size_t>(std::min(kChunk, n)));
        for (long long first = 0; first < n; first += kChunk) {
            const long long count = std::min(kChunk, n - first);
            col.read(first, count, buf.data());
            feed(sel, skip, first, count, buf.data(), mask, value);
        }
        sel.end_pass();
    }
}

// Medians (rank floor((n - 1) / 2)) of the usable channels, both in the
// same passes over the recording.
void channel_medians(const Recording &rec, const bool *usable, const Workspace &space, double *median) {
    const uint64_t n = static_cast<uint64_t>(rec.size());
    const size_t cap = selection_cap(space, 2);
    const std::vector<uint64_t> middle = {rank_of(0.5, n)}, none;
    RankSelection sel[2] = {RankSelection(n, usable[0] ? middle : none, cap),
                            RankSelection(n, usable[1] ? middle : none, cap)};
    while (!sel[0].done() || !sel[1].done()) {
        for_each_chunk(rec, [&](long long, long long count, const double *a, const double *b) {
            const double *x[2] = {a, b};
            for (int c = 0; c < 2; ++c)
                if (!sel[c].done())
                    for (long long i = 0; i < count; ++i) sel[c].add(x[c][i]);
        });
        for (RankSelection &s : sel)
            if (!s.done()) s.end_pass();
    }
    for (int c = 0; c < 2; ++c) median[c] = usable[c] ? sel[c].value(0) : 0.0;
}

// ------------------------------------------------------------------ filters

using Source = std::function<void(long long first, long long count, double *out)>;
using Finished = std::function<void(long long first, long long count, double *values)>;

// N sections in cascade, each with its own state; every sample runs through
// all of them in turn, as it would through one section after another over
// the whole signal.
template <int N>
class Cascade {
  public:
    explicit Cascade(const Section *s) : s_(s) {}
    void forward(double *x, long long count) { run(x, count, false); }
    void backward(double *x, long long count) { run(x, count, true); }

  private:
    void run(double *x, long long count, bool reversed) {
        double z1[N], z2[N];
        for (int k = 0; k < N; ++k) z1[k] = z1_[k], z2[k] = z2_[k];
        for (long long j = 0; j < count; ++j) {
            double &out = x[reversed ? count - 1 - j : j];
            double v = out;
            for (int k = 0; k < N; ++k) {
                const Section &c = s_[k];
                const double in = v;
                const double y = c.b0 * in + z1[k];
                z1[k] = c.b1 * in - c.a1 * y + z2[k];
                z2[k] = c.b2 * in - c.a2 * y;
                v = y;
            }
            out = v;
        }
        for (int k = 0; k < N; ++k) z1_[k] = z1[k], z2_[k] = z2[k];
    }
    const Section *s_;
    double z1_[N] = {}, z2_[N] = {};
};

// Zero-phase filtering: the signal x (n >= 2 samples, given chunk by chunk
// by its source) is extended at both ends by its odd reflection (so no step
// enters the filter), filtered forwards over the extension, the signal and
// the other extension into col, then backwards over the far extension and
// the signal from its end.  Each chunk of the result is handed to done as
// the backward pass finishes it (last chunk first); done stores it.  x may
// read col: every chunk is taken before its place is written.
template <int N>
void zero_phase(const Section *s, long long n, const Source &x, Column &col, const Finished &done) {
    const long long pad = std::min(n - 1, 4 * kRate);
    std::vector<double> head(static_cast<size_t>(pad + 1)), tail(head.size());
    std::vector<double> left(static_cast<size_t>(pad)), right(left.size());  // in signal order
    x(0, pad + 1, head.data());
    x(n - 1 - pad, pad + 1, tail.data());
    for (long long j = 0; j < pad; ++j) {
        left[static_cast<size_t>(pad - 1 - j)] = 2.0 * head[0] - head[static_cast<size_t>(j + 1)];
        right[static_cast<size_t>(j)] = 2.0 * tail[static_cast<size_t>(pad)] - tail[static_cast<size_t>(pad - 1 - j)];
    }
    std::vector<double> buf(static_cast<size_t>(std::min(kChunk, n)));
    Cascade<N> forwards(s);
    forwards.forward(left.data(), pad);
    for (long long first = 0; first < n; first += kChunk) {
        const long long count = std::min(kChunk, n - first);
        x(first, count, buf.data());
        forwards.forward(buf.data(), count);
        col.write(first, count, buf.data());
    }
    forwards.forward(right.data(), pad);
    // Backwards: what comes out over the near extension is not part of the
    // signal, so the pass ends with the signal's first sample.
    Cascade<N> backwards(s);
    backwards.backward(right.data(), pad);
    for (long long first = (n - 1) / kChunk * kChunk; first >= 0; first -= kChunk) {
        const long long count = std::min(kChunk, n - first);
        col.read(first, count, buf.data());
        backwards.backward(buf.data(), count);
        done(first, count, buf.data());
    }
}

// The channel minus its median, each stretch near a contact fault bridged
// by a straight line between its neighbours, so that an electrode pop's
// step does not ring through the filters into the signal around it.
class Bridged {
  public:
    Bridged(const Recording &rec, int channel, double median, const Stretches &fault)
        : rec_(rec), channel_(channel), median_(median), fault_(fault) {}

    void operator()(long long first, long long count, double *out) {
        other_.resize(static_cast<size_t>(count));
        rec_.read(first, count, channel_ == 0 ? out : other_.data(), channel_ == 0 ? other_.data() : out);
        for (long long i = 0; i < count; ++i) out[i] = out[i] - median_;
        const long long n = rec_.size();
        for (size_t k = first_ending_after(fault_, first); k < fault_.size() && fault_[k].start < first + count; ++k) {
            const long long i = fault_[k].start, j = fault_[k].end;
            if (k != ends_of_) {
                a_ = i > 0 ? centred(i - 1) : (j < n ? centred(j) : 0.0);
                b_ = j < n ? centred(j) : a_;
                ends_of_ = k;
            }
            const double a = a_, b = b_;
            const double span = static_cast<double>(j - i + 1);
            for (long long t = std::max(i, first); t < std::min(j, first + count); ++t)
                out[t - first] = a + (b - a) * static_cast<double>(t - i + 1) / span;
        }
    }

  private:
    double centred(long long i) const { return rec_.sample(channel_, i) - median_; }
    const Recording &rec_;
    int channel_;
    double median_;
    const Stretches &fault_;
    std::vector<double> other_;
    size_t ends_of_ = SIZE_MAX;  // the stretch whose neighbours a_ and b_ are
    double a_ = 0.0, b_ = 0.0;
};

// ------------------------------------------------------------------ blinks

// Blinks of one channel, found by peak, then stored by start.  A blink's
// start lies at most kBlinkReach before its peak, and peaks come in order,
// so a handful waiting is enough to put them in order of start (blinks
// with the same start keep the order of their peaks).
class BlinkScan {
  public:
    BlinkScan(int channel, double threshold, double sign, const Column &y, long long n, const Stretches &near,
              TypedSpool<alg_event_t> &out)
        : channel_(channel), threshold_(threshold), sign_(sign), y_(y), n_(n), near_(near), out_(out) {}

    // The next sample of the filtered channel in its polarity.
    void step(long long i, double v) {
        if (!(v > threshold_ / 2)) {
            if (in_run_) {
                in_run_ = false;
                run_ended();
            }
            return;
        }
        if (!in_run_) {
            in_run_ = true;
            peak_ = i;
            peak_value_ = v;
        } else if (v > peak_value_) {
            peak_ = i;
            peak_value_ = v;
        }
    }

    void end() {
        if (in_run_) run_ended();
        if (have_last_) settle(last_);
        for (const alg_event_t &e : waiting_) out_.push(e);
        waiting_.clear();
    }

  private:
    // A stretch above half the threshold ends: its peak is a blink, or
    // joins the one before when they are closer than kBlinkSpacing.
    void run_ended() {
        const long long peak = peak_;
        const double size = peak_value_;
        if (!(size > threshold_) || covers(near_, peak)) return;
        if (have_last_ && peak - last_.peak < kBlinkSpacing) {
            if (size > last_.size) last_.peak = peak, last_.size = size;
            return;
        }
        if (have_last_) settle(last_);
        alg_event_t e{};
        e.kind = ALG_EVENT_BLINK;
        e.channel = channel_;
        e.peak = peak;
        e.size = size;
        last_ = e;
        have_last_ = true;
        // No blink to come starts before this one's peak - kBlinkReach.
        while (!waiting_.empty() && waiting_.front().start <= last_.peak - kBlinkReach) {
            out_.push(waiting_.front());
            waiting_.erase(waiting_.begin());
        }
    }

    // The blink's edges: the samples around its peak above a tenth of it.
    void settle(alg_event_t e) {
        const double edge = kBlinkEdge * e.size;
        const long long lo = std::max(0LL, e.peak - kBlinkReach), hi = std::min(n_, e.peak + 1 + kBlinkReach);
        around_.resize(static_cast<size_t>(hi - lo));
        y_.read(lo, hi - lo, around_.data());
        for (double &v : around_) v = sign_ * v;
        auto at = [&](long long i) { return around_[static_cast<size_t>(i - lo)]; };
        long long a = e.peak, b = e.peak + 1;
        while (a > 0 && a > e.peak - kBlinkReach && at(a - 1) > edge) --a;
        while (b < n_ && b < e.peak + 1 + kBlinkReach && at(b) > edge) ++b;
        e.start = a;
        e.end = b;
        auto after = std::upper_bound(waiting_.begin(), waiting_.end(), e,
                                      [](const alg_event_t &x, const alg_event_t &w) { return x.start < w.start; });
        waiting_.insert(after, e);
    }

    int channel_;
    double threshold_, sign_;
    const Column &y_;
    long long n_;
    const Stretches &near_;
    TypedSpool<alg_event_t> &out_;
    bool in_run_ = false;
    long long peak_ = 0;
    double peak_value_ = 0.0;
    bool have_last_ = false;
    alg_event_t last_{};
    std::vector<alg_event_t> waiting_;  // settled, by start
    std::vector<double> around_;
};

void find_blinks(const Recording &rec, int channel, double median, const Stretches &fault, Workspace &space,
                 TypedSpool<alg_event_t> &out) {
    const long long n = rec.size();
    // Polarity and spread from the samples away from contact faults.
    const uint64_t m = static_cast<uint64_t>(n - covered(fault));
    if (m < static_cast<uint64_t>(kMinimumLength)) return;
    Column y(n, space);
    Bridged x(rec, channel, median, fault);
    const uint64_t middle = rank_of(0.5, m);
    RankSelection spread(m, {rank_of(0.005, m), rank_of(0.995, m), middle, m - 1 - middle}, selection_cap(space, 1));
    std::vector<unsigned char> mask;
    auto same = [](double v) { return v; };
    zero_phase<4>(kBlinkBand, n, std::ref(x), y, [&](long long first, long long count, double *v) {
        y.write(first, count, v);
        feed(spread, fault, first, count, v, mask, same);
    });
    spread.end_pass();
    finish(spread, y, n, fault, same);
    const double lo = spread.value(0), hi = spread.value(1);
    const double sign = hi < -lo ? -1.0 : 1.0;
    // The middle of the values in that polarity (the order reversed).
    const double med = sign > 0 ? spread.value(2) : sign * spread.value(3);
    RankSelection deviation(m, {middle}, selection_cap(space, 1));
    finish(deviation, y, n, fault, [&](double v) { return std::fabs(sign * v - med); });
    const double sigma = kMadToSigma * deviation.value(0);
    const double threshold = std::max(kBlinkSigmas * sigma, kBlinkFloor);

    const Stretches near = widened(fault, n);
    BlinkScan scan(channel, threshold, sign, y, n, near, out);
    std::vector<double> buf(static_cast<size_t>(std::min(kChunk, n)));
    for (long long first = 0; first < n; first += kChunk) {
        const long long count = std::min(kChunk, n - first);
        y.read(first, count, buf.data());
        for (long long i = 0; i < count; ++i) scan.step(first + i, sign * buf[static_cast<size_t>(i)]);
    }
    scan.end();
}

// Blinks of the two channels (each by start) as one series by start:
// blinks that overlap become one event on both.
class MergedBlinks {
  public:
    MergedBlinks(TypedSpool<alg_event_t> &a, TypedSpool<alg_event_t> &b) : src_{&a, &b} {}

    bool next(alg_event_t &out) {
        if (!have_pending_ && !pull(pending_)) return false;
        out = pending_;
        alg_event_t e;
        while ((have_pending_ = pull(e))) {
            if (!(e.start < out.end)) {
                pending_ = e;
                return true;
            }
            if (out.channel != e.channel) out.channel = -1;
            out.end = std::max(out.end, e.end);
            if (e.size > out.size) out.size = e.size, out.peak = e.peak;
        }
        return true;
    }

  private:
    // The next blink by start, channel 0's first at the same start.
    bool pull(alg_event_t &e) {
        for (int c = 0; c < 2; ++c)
            if (!loaded_[c]) {
                has_[c] = src_[c]->next(head_[c]);
                loaded_[c] = true;
            }
        if (!has_[0] && !has_[1]) return false;
        const int c = has_[0] && (!has_[1] || head_[0].start <= head_[1].start) ? 0 : 1;
        e = head_[c];
        loaded_[c] = false;
        return true;
    }
    TypedSpool<alg_event_t> *src_[2];
    alg_event_t head_[2]{};
    bool loaded_[2] = {false, false}, has_[2] = {false, false};
    alg_event_t pending_{};
    bool have_pending_ = false;
};

// ------------------------------------------------------------------ muscle

// The envelope of a band-passed signal, the magnitude of x + i H{x}, taken
// as the backward pass of its filter hands over the finished chunks (last
// first).  The transformer reaches 15 samples either side: a chunk's
// envelope waits for 15 samples of the chunk before it, and the first 30
// samples of each chunk are kept for the one before.
class Envelope {
  public:
    Envelope(long long n, Column &col, const Stretches &skip, RankSelection &sel)
        : n_(n), hi_(n), col_(col), skip_(skip), sel_(sel) {}

    void operator()(long long first, long long count, const double *x) {
        buf_.assign(x, x + count);
        buf_.insert(buf_.end(), upper_.begin(), upper_.end());
        const long long lo = first == 0 ? 0 : std::min(first + 15, hi_);
        out_.resize(static_cast<size_t>(hi_ - lo));
        for (long long i = lo; i < hi_; ++i) {
            double q = 0.0;
            for (int j = 0; j < 8; ++j) {
                const long long k = 2 * j + 1;
                const double before = i - k >= 0 ? buf_[static_cast<size_t>(i - k - first)] : 0.0;
                const double after = i + k < n_ ? buf_[static_cast<size_t>(i + k - first)] : 0.0;
                q = q + kHilbert[j] * (before - after);
            }
            const double v = buf_[static_cast<size_t>(i - first)];
            out_[static_cast<size_t>(i - lo)] = std::sqrt(v * v + q * q);
        }
        col_.write(lo, hi_ - lo, out_.data());
        feed(sel_, skip_, lo, hi_ - lo, out_.data(), mask_, [](double v) { return v; });
        upper_.assign(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(30, buf_.size())));
        hi_ = lo;
    }

  private:
    long long n_, hi_;  // the envelope is done from hi_ on
    Column &col_;
    const Stretches &skip_;
    RankSelection &sel_;
    std::vector<double> buf_, upper_, out_;
    std::vector<unsigned char> mask_;
};

// A channel's envelope and the median and robust standard deviation
// (1.4826 median absolute deviations) of its samples outside the faults.
struct Envelopes {
    std::unique_ptr<Column> col;
    double median = 0.0, sd = 0.0;
};

// False for a channel without spread there (or nothing outside the faults).
bool channel_envelope(const Recording &rec, int channel, double median, const Stretches &fault, Workspace &space,
                      Envelopes &e) {
    const long long n = rec.size();
    const uint64_t m = static_cast<uint64_t>(n - covered(fault));
    if (m == 0) return false;
    e.col.reset(new Column(n, space));
    Bridged x(rec, channel, median, fault);
    const uint64_t middle = rank_of(0.5, m);
    RankSelection centre(m, {middle}, selection_cap(space, 1));
    Envelope envelope(n, *e.col, fault, centre);
    zero_phase<6>(kMuscleBand, n, std::ref(x), *e.col, std::ref(envelope));
    centre.end_pass();
    auto same = [](double v) { return v; };
    finish(centre, *e.col, n, fault, same);
    const double med = centre.value(0);
    RankSelection deviation(m, {middle}, selection_cap(space, 1));
    finish(deviation, *e.col, n, fault, [&](double v) { return std::fabs(v - med); });
    const double sd = kMadToSigma * deviation.value(0);
    if (!(sd > 0.0)) {
        e.col.reset();
        return false;
    }
    e.median = med;
    e.sd = sd;
    return true;
}

// Bursts from the score, one sample at a time: above the threshold away
// from faults is bad; good stretches shorter than kMuscleMinGood (at the
// very start and end too) count as bad; each bad stretch of at least
// kMuscleMinBurst samples is a burst peaking at its first largest score.
class BurstScan {
  public:
    BurstScan(int channel, std::function<void(const alg_event_t &)> emit) : channel_(channel), emit_(emit) {}

    void step(long long i, double score, bool bad) {
        if (!bad) {
            if (good_ == 0) good_start_ = i;
            if (good_ < kMuscleMinGood) held_[static_cast<size_t>(good_)] = score;
            ++good_;
            return;
        }
        if (good_ > 0) {
            if (good_ < kMuscleMinGood)
                take_good();
            else if (in_burst_)
                close(good_start_);
            good_ = 0;
        }
        if (!in_burst_) {
            in_burst_ = true;
            start_ = peak_ = i;
            best_ = score;
        } else if (score > best_) {
            best_ = score;
            peak_ = i;
        }
    }

    void end(long long n) {
        if (good_ > 0 && good_ < kMuscleMinGood) {
            take_good();
            good_ = 0;
        }
        if (in_burst_) close(good_ > 0 ? good_start_ : n);
    }

  private:
    // A short good stretch joins the burst (or begins one at the start).
    void take_good() {
        for (long long k = 0; k < good_; ++k) {
            const double s = held_[static_cast<size_t>(k)];
            if (!in_burst_) {
                in_burst_ = true;
                start_ = peak_ = good_start_;
                best_ = s;
            } else if (s > best_) {
                best_ = s;
                peak_ = good_start_ + k;
            }
        }
    }
    void close(long long end) {
        in_burst_ = false;
        if (end - start_ < kMuscleMinBurst) return;
        alg_event_t e{};
        e.kind = ALG_EVENT_MUSCLE;
        e.channel = channel_;
        e.start = start_;
        e.peak = peak_;
        e.end = end;
        e.size = best_;
        emit_(e);
    }

    int channel_;
    std::function<void(const alg_event_t &)> emit_;
    bool in_burst_ = false;
    long long start_ = 0, peak_ = 0;
    double best_ = 0.0;
    long long good_ = 0, good_start_ = 0;  // the good stretch so far
    double held_[kMuscleMinGood] = {};     // its scores while it is short
};

// ------------------------------------------------------------------ the search

long long search(const Recording &rec, Workspace &space, alg_event_sink_fn sink, void *sink_context) {
    const long long n = rec.size();
    if (n < kMinimumLength) return 0;
    const Survey s = survey(rec);
    double median[2];
    channel_medians(rec, s.usable, space, median);

    TypedSpool<alg_event_t> blinks0(space), blinks1(space);
    TypedSpool<alg_event_t> *blinks[2] = {&blinks0, &blinks1};
    for (int c = 0; c < 2; ++c)
        if (s.usable[c]) find_blinks(rec, c, median[c], s.fault[c], space, *blinks[c]);

    // Muscle: the z-scores of the usable channels' envelopes, summed.
    const Stretches either = united(s.fault[0], s.fault[1]);
    Envelopes env[2];
    int scored[2], channels = 0;
    for (int c = 0; c < 2; ++c)
        if (s.usable[c] && channel_envelope(rec, c, median[c], either, space, env[c])) scored[channels++] = c;

    MergedBlinks merged(blinks0, blinks1);
    long long given = 0;
    alg_event_t blink;
    bool have_blink = merged.next(blink);
    auto give = [&](const alg_event_t &e) {
        sink(sink_context, &e);
        ++given;
    };
    // Events by start, blinks first at the same start.
    auto give_muscle = [&](const alg_event_t &e) {
        while (have_blink && blink.start <= e.start) {
            give(blink);
            have_blink = merged.next(blink);
        }
        give(e);
    };
    if (channels > 0) {
        // score = (0 + z_first [+ z_second]) [/ sqrt 2], zero where faulted;
        // low-passed in place of the first channel's envelope.
        std::vector<double> other;
        std::vector<unsigned char> mask;
        auto score = [&](long long first, long long count, double *out) {
            mark(either, first, count, mask);
            const Envelopes &a = env[scored[0]];
            a.col->read(first, count, out);
            for (long long i = 0; i < count; ++i) {
                const double z = mask[static_cast<size_t>(i)] ? 0.0 : (out[i] - a.median) / a.sd;
                out[i] = 0.0 + z;
            }
            if (channels == 2) {
                const Envelopes &b = env[scored[1]];
                other.resize(static_cast<size_t>(count));
                b.col->read(first, count, other.data());
                for (long long i = 0; i < count; ++i) {
                    const double z = mask[static_cast<size_t>(i)] ? 0.0 : (other[static_cast<size_t>(i)] - b.median) / b.sd;
                    out[i] = out[i] + z;
                    out[i] = out[i] / kSqrt2;
                }
            }
        };
        Column &col = *env[scored[0]].col;
        zero_phase<1>(kScoreLowpass, n, score, col,
                      [&](long long first, long long count, double *v) { col.write(first, count, v); });
        if (channels == 2) env[scored[1]].col.reset();
        const Stretches near = widened(either, n);
        BurstScan bursts(channels == 2 ? -1 : scored[0], give_muscle);
        std::vector<double> buf(static_cast<size_t>(std::min(kChunk, n)));
        for (long long first = 0; first < n; first += kChunk) {
            const long long count = std::min(kChunk, n - first);
            col.read(first, count, buf.data());
            mark(near, first, count, mask);
            for (long long i = 0; i < count; ++i) {
                const double v = buf[static_cast<size_t>(i)];
                bursts.step(first + i, v, v > kMuscleThreshold && !mask[static_cast<size_t>(i)]);
            }
        }
        bursts.end(n);
    }
    while (have_blink) {
        give(blink);
        have_blink = merged.next(blink);
    }
    return given;
}

// A recording held in two arrays.
struct Arrays {
    const double *ch[2];
};

int read_arrays(void *context, long long first, long long count, double *ch0, double *ch1) {
    const Arrays *a = static_cast<const Arrays *>(context);
    std::memcpy(ch0, a->ch[0] + first, static_cast<size_t>(count) * sizeof(double));
    std::memcpy(ch1, a->ch[1] + first, static_cast<size_t>(count) * sizeof(double));
    return 0;
}

void collect(void *context, const alg_event_t *e) { static_cast<std::vector<alg_event_t> *>(context)->push_back(*e); }

std::string scratch_folder(const char *dir) {
    if (dir != nullptr && *dir != '\0') return dir;
    const char *tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

}  // namespace

extern "C" long long alg_find_events_paged(alg_read_samples_fn read_samples, void *context, long long n,
                                           long long memory_bytes, const char *scratch_dir, alg_event_sink_fn sink,
                                           void *sink_context) {
    if (read_samples == nullptr || sink == nullptr || n < 0 || memory_bytes < 0) return -1;
    try {
        Workspace space{alg::Budget(memory_bytes), scratch_folder(scratch_dir)};
        return search(Recording(read_samples, context, n), space, sink, sink_context);
    } catch (const std::bad_alloc &) {
        return -2;
    } catch (const std::length_error &) {
        return -2;
    } catch (const alg::ScratchFailed &) {
        return -3;
    } catch (const ReadFailed &) {
        return -4;
    } catch (const alg::SelectionMismatch &) {
        return -4;
    }
}

extern "C" long long alg_find_events(const double *ch0, const double *ch1, long long n, alg_event_t *events,
                                     long long capacity) {
    if (n < 0 || capacity < 0 || ((ch0 == nullptr || ch1 == nullptr) && n > 0) || (events == nullptr && capacity > 0))
        return -1;
    if (n < kMinimumLength) return 0;
    Arrays arrays{{ch0, ch1}};
    std::vector<alg_event_t> all;
    const long long count = alg_find_events_paged(read_arrays, &arrays, n, LLONG_MAX, nullptr, collect, &all);
    if (count < 0) return count;
    const long long written = std::min(count, capacity);
    if (written > 0) std::memcpy(events, all.data(), static_cast<size_t>(written) * sizeof(alg_event_t));
    return count;
}
