// alg_algorithm._core: the compiled half of the Python package.
//
// Every function here moves samples between NumPy arrays and the library's
// C records and calls the library; none computes anything of its own on a
// result (a row's time_s is its sample number over the rate, nothing more).
// The pure-Python layer validates types, units and values and gives the
// messages; this layer checks shapes and sizes once more before every call,
// so that no call through it can make the library read or write outside an
// array, whatever it is given.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "alg_algorithm.h"
#include "alg_engine.h"
#include "alg_extras.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

constexpr int kRate = ALG_RATE_HZ;
constexpr int kCoherenceWindow = 512;
constexpr int kRadarBaselineStart = 59;  // the radar baseline is values 59..178
constexpr int kRadarBaselineLength = 120;
constexpr int kRadarMinimum = kRadarBaselineStart + kRadarBaselineLength;
// The library's counts are ints: longer inputs cannot be described to it.
constexpr py::ssize_t kMaxCount = INT_MAX;
// signal_code of the rows before a headband's first analysis step.
constexpr int kNoStepYet = -1;
// Calls with fewer samples keep the interpreter lock (see Headband::process);
// bench/python_threads.py measures where releasing it starts to pay and
// sets other values through _core.set_release_samples.
py::ssize_t kReleaseSamples = 232;  // 8 blocks

// Writes a shape the way Python prints a tuple: "(2, 5)" for two axes, and "(5,)" with the
// trailing comma for one.
std::string shape_text(const py::array &a) {
    std::string s = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// A (2, n) two-channel array: channel 0 at [0, n), channel 1 at [n, 2n).
py::ssize_t two_channel_length(const Array &x, const char *what) {
    // The number of axes is tested first, because shape(0) has a meaning only once there is an
    // axis to ask about.
    if (x.ndim() != 2 || x.shape(0) != 2)
        throw py::value_error(std::string(what) + ": expected shape (2, n), found " + shape_text(x));
    // The limit applies to one channel, so the whole array may hold up to twice as many values;
    // that is why the length stays a py::ssize_t here and in the callers.
    if (x.shape(1) > kMaxCount) throw py::value_error(std::string(what) + ": too many samples for the library");
    return x.shape(1);
}

// Checks a 1-D series and returns its length as the int the library takes. The default minimum of
// 1 refuses an empty series, so callers can rely on n >= 1 and on a first element.
int series_length(const Array &x, const char *what, py::ssize_t minimum = 1) {
    if (x.ndim() != 1) throw py::value_error(std::string(what) + ": expected a 1-D series, found shape " + shape_text(x));
    if (x.shape(0) > kMaxCount) throw py::value_error(std::string(what) + ": series too long for the library");
    if (x.shape(0) < minimum)
        throw py::value_error(std::string(what) + ": expected at least " + std::to_string(minimum) +
                              " values, found " + std::to_string(x.shape(0)));
    // The comparison with kMaxCount above makes this narrowing exact.
    return static_cast<int>(x.shape(0));
}

// A double as Python prints it ("nan", "inf", "-inf", shortest digits).
std::string number_text(double v) { return py::str(py::float_(v)); }

// The samples a handle is fed must be finite (NaN or infinity would spread
// through its filter states for good): the same message as the Python layer.
// A double is NaN or infinite when its exponent bits are all set; the test
// on the bits, OR-ed over a stretch, runs in vector registers (an hour of
// samples in about a tenth of a millisecond), and only a stretch that holds
// such a value is searched for it.
void require_finite(const Array &x, py::ssize_t n) {
    constexpr uint64_t kExponent = 0x7ff0000000000000ULL;
    constexpr py::ssize_t kStretch = 1024;
    const double *p = x.data();
    const py::ssize_t total = 2 * n;
    for (py::ssize_t at = 0; at < total; at += kStretch) {
        const py::ssize_t end = std::min(total, at + kStretch);
        uint64_t bad = 0;
        for (py::ssize_t i = at; i < end; ++i) {
            uint64_t bits;
            std::memcpy(&bits, p + i, sizeof bits);
            bad |= static_cast<uint64_t>((bits & kExponent) == kExponent);
        }
        if (!bad) continue;
        for (py::ssize_t i = at; i < end; ++i)
            if (!std::isfinite(p[i]))
                throw py::value_error("samples: expected finite microvolts, found " + number_text(p[i]) +
                                      " at channel " + std::to_string(i / n) + ", sample " + std::to_string(i % n));
    }
}

template <class T>
py::array_t<T> to_numpy(const std::vector<T> &v) {
    py::array_t<T> out(static_cast<py::ssize_t>(v.size()));
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!v.empty()) std::memcpy(out.mutable_data(), v.data(), v.size() * sizeof(T));
    return out;
}

// Copies n values out of a buffer that the library owns, so the buffer can be released while the
// NumPy array lives on. A negative n gives an empty array.
template <class T>
py::array_t<T> to_numpy(const T *p, py::ssize_t n) {
    py::array_t<T> out(std::max<py::ssize_t>(n, 0));
    if (n > 0 && p) std::memcpy(out.mutable_data(), p, static_cast<size_t>(n) * sizeof(T));
    return out;
}

// One handle must be used by one thread at a time.  The analysis runs with
// the GIL released, so a second Python thread could reach the same object
// meanwhile: every entry point claims the object first (under the GIL) and
// refuses it while another call holds it.
class Claim {
public:
    // The flag is a plain bool, so it may be touched only under the GIL. Callers therefore declare
    // the Claim before any gil_scoped_release: destruction runs in reverse, and the GIL is held
    // again before the flag is cleared. When this constructor throws, the destructor does not run,
    // so the flag of the call that holds the object stays set.
    Claim(bool &busy, const char *what) : busy_(busy) {
        if (busy_)
            throw std::runtime_error(std::string(what) + " is in use by another thread (use one object per thread, "
                                     "or a lock)");
        busy_ = true;
    }
    ~Claim() { busy_ = false; }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

private:
    // Refers to the flag inside the claimed object, so a Claim must not outlive that object; as a
    // local variable of a member function it does not.
    bool &busy_;
};

// ------------------------------------------------------------- coherence

struct CoherenceRow {
    int64_t sample;   // first sample of the window
    double time_s;
    double coherence; // the library's 4-8 Hz coherence
    double coh_1_4, coh_4_8, coh_8_13, coh_13_37, coh_37_45;
};

py::array_t<CoherenceRow> coherence(const Array &x, long long hop, bool detrend) {
    const py::ssize_t n = two_channel_length(x, "samples");
    if (hop < 1 || hop > kMaxCount) throw py::value_error("hop: expected 1 .. 2**31 - 1 samples, found " + std::to_string(hop));
    if (n < kCoherenceWindow)
        throw py::value_error("samples: expected at least one window of 512 samples, found " + std::to_string(n));
    const py::ssize_t windows = (n - kCoherenceWindow) / hop + 1;
    py::array_t<CoherenceRow> out(windows);
    CoherenceRow *rows = out.mutable_data();
    const double *ch0 = x.data(), *ch1 = x.data() + n;
    {
        py::gil_scoped_release unlocked;
        double both[2 * kCoherenceWindow];
        double spectrum[129];
        for (py::ssize_t w = 0; w < windows; ++w) {
            CoherenceRow &r = rows[w];
            std::memset(&r, 0, sizeof r);
            const py::ssize_t at = w * hop;
            std::memcpy(both, ch0 + at, kCoherenceWindow * sizeof(double));
            std::memcpy(both + kCoherenceWindow, ch1 + at, kCoherenceWindow * sizeof(double));
            r.sample = at;
            r.time_s = static_cast<double>(at) / kRate;
            if (detrend) {
                double b[5];
                r.coherence = alg_coherence_mean_removed(both, kCoherenceWindow, b);
                r.coh_1_4 = b[0], r.coh_4_8 = b[1], r.coh_8_13 = b[2], r.coh_13_37 = b[3], r.coh_37_45 = b[4];
                continue;
            }
            r.coherence = get_alg_coherence(both, kCoherenceWindow);
            mscohere_fun(both, both + kCoherenceWindow, spectrum);
            freq_coh_cal(spectrum, &r.coh_1_4, &r.coh_4_8, &r.coh_8_13, &r.coh_13_37, &r.coh_37_45);
        }
    }
    return out;
}

// ------------------------------------------------------- blinks, muscle

#pragma pack(push, 4)
struct EventRow {
    int32_t kind;     // ALG_EVENT_BLINK (1) or ALG_EVENT_MUSCLE (2)
    int32_t channel;  // 0, 1, or -1 for both
    int64_t start, peak, end;
    double start_s, peak_s, end_s;
    double size;
};
#pragma pack(pop)

py::array_t<EventRow> events(const Array &x) {
    const py::ssize_t n = two_channel_length(x, "samples");
    std::vector<alg_event_t> found;
    {
        py::gil_scoped_release unlocked;
        for (;;) {
            const long long k =
                alg_find_events(x.data(), x.data() + n, n, found.data(), static_cast<long long>(found.size()));
            if (k < 0) throw std::bad_alloc();
            const bool fits = k <= static_cast<long long>(found.size());
            found.resize(static_cast<size_t>(k));
            if (fits) break;
        }
    }
    std::vector<EventRow> rows;
    for (const alg_event_t &e : found) {
        EventRow r;
        r.kind = e.kind;
        r.channel = e.channel;
        r.start = e.start;
        r.peak = e.peak;
        r.end = e.end;
        r.start_s = static_cast<double>(e.start) / kRate;
        r.peak_s = static_cast<double>(e.peak) / kRate;
        r.end_s = static_cast<double>(e.end) / kRate;
        r.size = e.size;
        rows.push_back(r);
    }
    return to_numpy(rows);
}

// The band table and the pre-filter, as the library describes them.
py::dict bands() {
    py::list table;
    for (int b = 0; b < ALG_BANDS; ++b) {
        const alg_band_info_t &i = alg_band_table[b];
        py::dict d;
        d["name"] = i.name;
        d["low_hz"] = i.low_hz;
        d["high_hz"] = i.high_hz;
        d["first_bin"] = i.first_bin;
        d["last_bin"] = i.last_bin;
        d["first_bin_hz"] = i.first_bin_hz;
        d["last_bin_hz"] = i.last_bin_hz;
        d["effective_low_hz"] = i.effective_low_hz;
        d["effective_high_hz"] = i.effective_high_hz;
        d["in_total"] = i.in_total != 0;
        d["label"] = i.label;
        table.append(d);
    }
    py::dict pre;
    pre["pass_band_hz"] = py::make_tuple(alg_prefilter.low_hz, alg_prefilter.high_hz);
    pre["stop_band_hz"] = py::make_tuple(alg_prefilter.stop_low_hz, alg_prefilter.stop_high_hz);
    pre["gain_db_1hz"] = alg_prefilter.gain_db_1hz;
    pre["gain_db_2hz"] = alg_prefilter.gain_db_2hz;
    py::dict out;
    out["table"] = table;
    out["prefilter"] = pre;
    out["settling_steps"] = ALG_SETTLING_STEPS;
    return out;
}

// --------------------------------------------------------------- reports

py::dict focus(const Array &x, int type) {
    // Returns the score of each value along with the summary figures. The scores vector has one
    // element per input value, which is the room focus_score_calculate needs for its output.
    const int n = series_length(x, "series");
    if (type != 0 && type != 2 && type != 3 && type != 4)
        throw py::value_error("kind: expected type 0, 2, 3 or 4, found " + std::to_string(type));
    std::vector<double> scores(static_cast<size_t>(n), 0.0);
    // These three only receive the output arguments; the dictionary takes mean, max and rank from
    // the returned record instead.
    double mean = 0.0, max = 0.0;
    int rank = 0;
    const focus_report_t r = focus_score_calculate(x.data(), n, scores.data(), &mean, &max, &rank, type);
    py::dict d;
    d["mean"] = r.mean;
    d["max"] = r.max;
    d["rank"] = r.rank;
    d["scores"] = to_numpy(scores);
    return d;
}

py::dict radar(const Array &x) {
    const int n = series_length(x, "series", kRadarMinimum);
    // The library calls below work on copies. The Array argument can be the caller's own NumPy
    // buffer, and that must not change under them.
    std::vector<double> s(x.data(), x.data() + n);
    // A baseline without spread after outlier cleaning leaves every score a
    // division by zero: refuse it rather than return meaningless figures.
    std::vector<double> cleaned = s;
    // Cleaning is done on a second copy, used for the spread test alone; rader_map further down
    // gets the series as it was passed in.
    outlier_pro(cleaned.data(), n);
    if (rader_cal_std(cleaned.data() + kRadarBaselineStart, kRadarBaselineLength) == 0.0)
        throw py::value_error("series: the radar baseline (values 59-178) has no spread after outlier cleaning, "
                              "so every score would be a division by zero");
    radar_scores_t r{};
    rader_map(s.data(), n, &r);
    py::dict d;
    d["spread_score"] = r.spread_score;
    d["low_share_score"] = r.low_share_score;
    d["trend_score"] = r.trend_score;
    d["peak_score"] = r.peak_score;
    d["mean_score"] = r.mean_score;
    return d;
}

py::dict mindfulness(const Array &x) {
    const int n = series_length(x, "series");
    const mindfulness_score_t r = getMindfulnessScore(x.data(), n);
    py::dict d;
    d["stability"] = r.stability;
    d["potential"] = r.potential;
    d["percent"] = r.percent;
    d["score"] = r.score;
    return d;
}

py::array_t<double> smooth(const Array &x) {
    const int n = series_length(x, "series");
    // smooth_pro reads from a copy and writes to a separate vector, so the caller's array stays
    // out of its reach.
    std::vector<double> s(x.data(), x.data() + n), y(static_cast<size_t>(n), 0.0);
    smooth_pro(s.data(), n, y.data());
    return to_numpy(y);
}

py::array_t<double> quantize(const Array &x, double upper, double lower) {
    const int n = series_length(x, "series");
    // Refuses equal bounds only. An upper bound below the lower one passes this test.
    if (!(upper != lower)) throw py::value_error("upper and lower: expected two different values, found both " + std::to_string(upper));
    std::vector<double> out(static_cast<size_t>(n), 0.0);
    quantization_algorithm(x.data(), n, upper, lower, out.data());
    return to_numpy(out);
}

// ---------------------------------------------------------------- frames

py::dict frame_dict(const frame_data_t &f) {
    // Bounds the loop to 50 entries per channel whatever the record says, while the sample_count
    // entry below still reports the record's own number.
    const int n = std::clamp(f.sample_count, 0, 50);
    py::array_t<double> samples({2, n});
    py::array_t<bool> flags({2, n});
    double *s = samples.mutable_data();
    bool *fl = flags.mutable_data();
    for (int i = 0; i < n; ++i) {
        // The arrays are row-major with shape (2, n), so channel 0 fills [0, n) and channel 1
        // fills [n, 2n).
        s[i] = f.ch0[i];
        s[n + i] = f.ch1[i];
        fl[i] = f.ch0_flag[i] != 0;
        fl[n + i] = f.ch1_flag[i] != 0;
    }
    py::dict d;
    d["valid"] = f.valid != 0;
    d["frame_type"] = f.frame_type;
    d["sample_count"] = f.sample_count;
    d["samples"] = samples;
    d["flags"] = flags;
    d["has_marker"] = f.has_marker != 0;
    d["marker_index"] = f.marker_index;
    d["marker_value"] = f.marker_value;
    return d;
}

// Python bytes may contain NUL characters, but the parser gets a C string, which ends at the first
// one. Refusing them here prevents a frame from being cut short without notice.
std::string checked_text(const py::bytes &text) {
    std::string s = text;
    if (s.find('\0') != std::string::npos) throw py::value_error("text: expected hexadecimal digits, found a NUL character");
    return s;
}

py::dict parse_frame(const py::bytes &text) { return frame_dict(Split_data_frame(checked_text(text).c_str())); }

// ------------------------------------------------------------- headband

// Packed (no tail padding), so that the NumPy dtype has no padding either
// and np.concatenate of step arrays keeps the dtype.
#pragma pack(push, 4)
struct StepRow {
    int64_t sample;  // end of the analysis window (at a step), else samples fed
    double time_s;
    int32_t step_done;
    int32_t result_valid;
    int32_t signal_code[2];
    double tbr_corr_index, log_tbr, alpha_asymmetry, log_beta_ratio, log_slow_fast, log_slow_fast_2;
    double alpha, beta, theta, delta, gamma;
    int32_t amplitude_flag;
    int32_t settling;  // the window (or the latest step's) still holds the filters' settling
    // The ten bands of each channel (alg_band_table order; percent).
    double delta_0, delta_1, theta_0, theta_1, alpha_0, alpha_1, low_alpha_0, low_alpha_1, high_alpha_0, high_alpha_1,
        smr_0, smr_1, beta_0, beta_1, high_beta_0, high_beta_1, gamma_0, gamma_1, low_beta_0, low_beta_1;
};
#pragma pack(pop)
static_assert(sizeof(StepRow) == 128 + 20 * sizeof(double), "step rows are packed");

// The per-channel fields of a step row in band_rel order (band b of channel
// k at 2b + k).
double StepRow::*const kPerChannel[2 * ALG_BANDS] = {
    &StepRow::delta_0,      &StepRow::delta_1,      &StepRow::theta_0,     &StepRow::theta_1,
    &StepRow::alpha_0,      &StepRow::alpha_1,      &StepRow::low_alpha_0, &StepRow::low_alpha_1,
    &StepRow::high_alpha_0, &StepRow::high_alpha_1, &StepRow::smr_0,       &StepRow::smr_1,
    &StepRow::beta_0,       &StepRow::beta_1,       &StepRow::high_beta_0, &StepRow::high_beta_1,
    &StepRow::gamma_0,      &StepRow::gamma_1,      &StepRow::low_beta_0,  &StepRow::low_beta_1};

// The first sample after the stage-1 filter's settling (alg_extras.h): a
// step whose window begins earlier is marked settling.
constexpr long long kSettledSample = 450;

// Samples of a (2, k) array are fed into 29-sample blocks; the remainder of
// the last block waits for the next call.
class Headband {
public:
    // A throwing constructor means the destructor does not run, so a null handle is never kept in
    // a Headband object.
    Headband() : h_(alg_headband_create()) {
        if (!h_) throw std::bad_alloc();
    }
    ~Headband() { alg_headband_destroy(h_); }
    Headband(const Headband &) = delete;
    Headband &operator=(const Headband &) = delete;

    // Samples still waiting for a full block are dropped as well; otherwise they would become the
    // start of the next recording.
    void reset() {
        Claim claim(busy_, "this Headband");
        alg_headband_reset(h_);
        pending_ = 0;
        fed_ = 0;
    }

    py::array process(const Array &x, bool every_block) {
        const py::ssize_t n = two_channel_length(x, "samples");
        Claim claim(busy_, "this Headband");
        require_finite(x, n);
        if (fed_ + pending_ > kMaxSamples - n)
            throw py::value_error("samples: a headband counts at most 2**53 samples (about 1.1 million years at "
                                  "250 Hz); found " + std::to_string(fed_ + pending_) + " fed and " +
                                  std::to_string(n) + " more (reset() or start a new Headband)");
        std::vector<StepRow> rows;
        // Releasing the interpreter lock and taking it back costs more than
        // a few blocks of analysis: small calls keep it, so that many
        // headbands fed in small pieces on several threads are not slowed
        // down by the handover.
        if (n >= kReleaseSamples) {
            py::gil_scoped_release unlocked;
            feed(x.data(), x.data() + n, n, every_block, rows);
        } else {
            feed(x.data(), x.data() + n, n, every_block, rows);
        }
        return step_array(rows);
    }

    // Includes the waiting samples. As it claims the object too, reading it while another thread
    // is in process() raises an error instead of returning a half-updated sum.
    long long samples_fed() {
        Claim claim(busy_, "this Headband");
        return fed_ + pending_;
    }
    int pending() {
        Claim claim(busy_, "this Headband");
        return pending_;
    }

    // The whole state: the library's records in the slot layout, the samples
    // waiting for a full block and the count of samples fed.
    py::tuple save() {
        Claim claim(busy_, "this Headband");
        alg_cfg_t rec;
        time_step_t sched;
        alg_headband_save(h_, &rec, &sched, &store_);
        // Only the filled part of each half is saved. Channel 1 moves from offset 29 in block_ to
        // offset pending_ here, and load() moves it back.
        py::array_t<double> waiting({static_cast<py::ssize_t>(2), static_cast<py::ssize_t>(pending_)});
        for (int k = 0; k < pending_; ++k) {
            waiting.mutable_data()[k] = block_[k];
            waiting.mutable_data()[pending_ + k] = block_[ALG_BLOCK + k];
        }
        // load() reads these six entries by position. The three records are raw memory images, so
        // they fit only a build with the same record layout.
        return py::make_tuple(kStateVersion, py::bytes(reinterpret_cast<const char *>(&rec), sizeof rec),
                              py::bytes(reinterpret_cast<const char *>(&sched), sizeof sched),
                              py::bytes(reinterpret_cast<const char *>(&store_), sizeof store_), waiting, fed_);
    }

    void load(const py::tuple &state) {
        Claim claim(busy_, "this Headband");
        const char *const other = "state: expected a state saved by Headband.save() of this version, found something else";
        if (state.size() != 6 || !py::isinstance<py::int_>(state[0]) || !py::isinstance<py::bytes>(state[1]) ||
            !py::isinstance<py::bytes>(state[2]) || !py::isinstance<py::bytes>(state[3]) ||
            !py::isinstance<py::array>(state[4]) || !py::isinstance<py::int_>(state[5]))
            throw py::value_error(other);
        int overflow = 0;
        const long long version = PyLong_AsLongLongAndOverflow(state[0].ptr(), &overflow);
        if (overflow || version != kStateVersion) throw py::value_error(other);
        const std::string rec = state[1].cast<py::bytes>(), sched = state[2].cast<py::bytes>(),
                          store = state[3].cast<py::bytes>();
        if (rec.size() != sizeof(alg_cfg_t) || sched.size() != sizeof(time_step_t) || store.size() != sizeof(device_store_t))
            throw py::value_error("state: the saved records have the wrong sizes (saved by another build?)");
        const py::array given = state[4].cast<py::array>();
        if (given.dtype().kind() != 'f' || given.ndim() != 2 || given.shape(0) != 2 || given.shape(1) >= ALG_BLOCK)
            throw py::value_error("state: expected at most 28 waiting samples of shape (2, k), found " + shape_text(given) +
                                  " of dtype " + std::string(py::str(given.dtype())));
        const Array waiting = Array::ensure(given);
        if (!waiting) throw py::error_already_set();
        const long long fed = PyLong_AsLongLongAndOverflow(state[5].ptr(), &overflow);
        if (overflow || fed < 0 || fed > kMaxSamples || fed % ALG_BLOCK != 0)
            throw py::value_error("state: expected a sample count that is a whole number of 29-sample blocks from 0 to "
                                  "2**53, found " + std::string(py::str(state[5])));
        alg_cfg_t r;
        time_step_t s;
        std::memcpy(&r, rec.data(), sizeof r);
        std::memcpy(&s, sched.data(), sizeof s);
        // The package never changes the step lengths: a schedule with others,
        // or a count outside the rings, did not come from save().
        time_step_t fresh{};
        alg_headband_save(fresh_(), nullptr, &fresh, nullptr);
        if (s.first_step != fresh.first_step || s.step != fresh.step || s.nfft != fresh.nfft || s.count < 0 ||
            s.count > ALG_RING || (s.first_pending != 0 && s.first_pending != 1))
            throw py::value_error("state: expected the schedule of a state saved by Headband.save(), found first_step " +
                                  std::to_string(s.first_step) + ", step " + std::to_string(s.step) + ", nfft " +
                                  std::to_string(s.nfft) + ", count " + std::to_string(s.count));
        // The schedule counts the samples since the last step out of those
        // fed (all of them before the first step): anything else would date
        // the steps before the start of the recording.
        if (s.count > fed || (s.first_pending == 1 && s.count != fed))
            throw py::value_error("state: the schedule's count (" + std::to_string(s.count) +
                                  ") does not fit the sample count (" + std::to_string(fed) + ")");
        // The raw ring and the waiting samples are input samples: what
        // process() refuses as input is refused here too.
        const py::ssize_t k = waiting.shape(1);
        for (int c = 0; c < 2; ++c)
            for (py::ssize_t i = 0; i < k; ++i)
                if (!std::isfinite(waiting.data()[c * k + i]))
                    throw py::value_error("state: expected finite microvolts, found " + number_text(waiting.data()[c * k + i]) +
                                          " at channel " + std::to_string(c) + ", sample " + std::to_string(i) +
                                          " of the waiting samples");
        device_store_t st;
        std::memcpy(&st, store.data(), sizeof st);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < ALG_RING; ++i)
                if (!std::isfinite(st.data_raw[c * ALG_RING + i]))
                    throw py::value_error("state: expected finite microvolts, found " +
                                          number_text(st.data_raw[c * ALG_RING + i]) + " at channel " +
                                          std::to_string(c) + ", position " + std::to_string(i) + " of the raw ring");
        store_ = st;
        alg_headband_load(h_, &r, &s, &store_);
        pending_ = static_cast<int>(k);
        for (int j = 0; j < pending_; ++j) {
            block_[j] = waiting.data()[j];
            block_[ALG_BLOCK + j] = waiting.data()[pending_ + j];
        }
        fed_ = fed;
    }

private:
    // The row dtype is looked up once: a lookup per call is a good part of
    // the cost of a call that completes no block.
    static py::array step_array(const std::vector<StepRow> &rows) {
        static const py::dtype *const dtype = new py::dtype(py::dtype::of<StepRow>());
        py::array out(*dtype, py::array::ShapeContainer{static_cast<py::ssize_t>(rows.size())});
        if (!rows.empty()) std::memcpy(out.mutable_data(), rows.data(), rows.size() * sizeof(StepRow));
        return out;
    }

    void feed(const double *ch0, const double *ch1, py::ssize_t n, bool every_block, std::vector<StepRow> &rows) {
        rows.reserve(static_cast<size_t>((pending_ + n) / (every_block ? ALG_BLOCK : kStepSamples) + 1));
        py::ssize_t i = 0;
        while (i < n) {
            const py::ssize_t take = std::min<py::ssize_t>(ALG_BLOCK - pending_, n - i);
            std::memcpy(block_ + pending_, ch0 + i, static_cast<size_t>(take) * sizeof(double));
            std::memcpy(block_ + ALG_BLOCK + pending_, ch1 + i, static_cast<size_t>(take) * sizeof(double));
            pending_ += static_cast<int>(take);
            i += take;
            if (pending_ < ALG_BLOCK) break;
            pending_ = 0;
            fed_ += ALG_BLOCK;
            const alg_result_t r = alg_headband_process(h_, block_);
            if (!r.step_done && !every_block) continue;
            alg_headband_save(h_, &rec_, &sched_, nullptr);
            StepRow row;
            row.sample = r.step_done ? fed_ - sched_.count : fed_;
            row.time_s = static_cast<double>(row.sample) / kRate;
            row.step_done = r.step_done;
            row.result_valid = r.result_valid;
            // Before the first analysis step the record holds no codes of
            // this signal: those rows say so instead of a code of 1.
            const bool stepped = sched_.first_pending == 0;
            row.signal_code[0] = stepped ? r.signal_code[0] : kNoStepYet;
            row.signal_code[1] = stepped ? r.signal_code[1] : kNoStepYet;
            row.tbr_corr_index = r.tbr_corr_index;
            row.log_tbr = r.log_tbr;
            row.alpha_asymmetry = r.alpha_asymmetry;
            row.log_beta_ratio = r.log_beta_ratio;
            row.log_slow_fast = r.log_slow_fast;
            row.log_slow_fast_2 = r.log_slow_fast_2;
            row.alpha = r.alpha;
            row.beta = r.beta;
            row.theta = r.theta;
            row.delta = r.delta;
            row.gamma = r.gamma;
            row.amplitude_flag = rec_.amplitude_flag;
            // The latest step's window end: this step's, or the last one of
            // the fixed schedule (512, then every 125 samples).
            const long long last = r.step_done ? row.sample
                                   : !stepped ? -1
                                              : ALG_NFFT + (fed_ - ALG_NFFT) / kStepSamples * kStepSamples;
            row.settling = last >= 0 && last - ALG_NFFT < kSettledSample ? 1 : 0;
            for (int k = 0; k < 2 * ALG_BANDS; ++k) row.*kPerChannel[k] = last >= 0 ? rec_.band_rel[k] : NAN;
            rows.push_back(row);
        }
    }

    // A fresh headband's state, for comparisons (created once, never changed).
    static const alg_headband *fresh_() {
        // A local static is initialised once, even if several threads arrive together. The handle
        // is kept until the process ends, and its state is only read.
        static alg_headband *const h = alg_headband_create();
        if (!h) throw std::bad_alloc();
        return h;
    }

    static constexpr int kStateVersion = 1;
    static constexpr int kStepSamples = 125;  // samples between analysis steps
    // The sample count stays where sample numbers and times are exact
    // (doubles hold every integer up to 2^53) and far from overflow.
    static constexpr long long kMaxSamples = 1LL << 53;
    alg_headband *h_;
    bool busy_ = false;
    // Channel 0 fills the first 29 places and channel 1 the next 29. Only the first pending_
    // values of each half are meaningful between calls.
    double block_[2 * ALG_BLOCK] = {};
    int pending_ = 0;
    long long fed_ = 0;  // samples in whole blocks handed to the library
    // These three are working copies for exchange with the handle. The state that counts lives in
    // h_, so changing them alone has no effect on the analysis.
    alg_cfg_t rec_{};
    time_step_t sched_{};
    device_store_t store_{};
};

// ---------------------------------------------------------------- sleep

struct Spindle {
    // Sample indices: start is the value the library held before the block in which the spindle
    // was recorded, end the newest entry of its list afterwards.
    long long start, end;
    bool isolated;
};

// 16-sample blocks through the sleep path; what the host can learn after
// each block (onset, spindles, confirmation, bad blocks) is collected.
class Sleep {
public:
    Sleep() : s_(alg_sleep_create()) {
        if (!s_) throw std::bad_alloc();
        // step() finds events by comparing the records before and after a block, so a first copy
        // must exist before the first block.
        alg_sleep_save(s_, &quality_, &state_);
    }
    ~Sleep() { alg_sleep_destroy(s_); }
    Sleep(const Sleep &) = delete;
    Sleep &operator=(const Sleep &) = delete;

    void reset() {
        Claim claim(busy_, "this Sleep");
        alg_sleep_reset(s_);
        // Refreshes the copy after the library has cleared its results; otherwise the first step()
        // would compare the new recording with the end of the old one.
        alg_sleep_save(s_, &quality_, &state_);
        pending_ = 0;
        fed_ = blocks_ = bad_blocks_ = 0;
        onset_ = onset_found_ = confirmed_ = confirmed_found_ = 0;
        by_drop_ = by_steady_ = false;
        spindles_.clear();
    }

    long long process(const Array &x) {
        const py::ssize_t n = two_channel_length(x, "samples");
        Claim claim(busy_, "this Sleep");
        require_finite(x, n);
        // The library's sample clock is an int: a recording stays below 2^31
        // samples (about 99 days at 250 Hz).
        if (fed_ + pending_ + n > static_cast<long long>(INT_MAX) - ALG_SLEEP_BLOCK)
            throw py::value_error("samples: the sleep path follows at most 2**31 - 17 samples (about 99 days) per "
                                  "recording; found " + std::to_string(fed_ + pending_ + n) + " in all (start a new Sleep)");
        const double *ch0 = x.data(), *ch1 = x.data() + n;
        auto feed = [&] {
            py::ssize_t i = 0;
            while (i < n) {
                const py::ssize_t take = std::min<py::ssize_t>(ALG_SLEEP_BLOCK - pending_, n - i);
                std::memcpy(block_ + pending_, ch0 + i, static_cast<size_t>(take) * sizeof(double));
                std::memcpy(block_ + ALG_SLEEP_BLOCK + pending_, ch1 + i, static_cast<size_t>(take) * sizeof(double));
                pending_ += static_cast<int>(take);
                i += take;
                if (pending_ < ALG_SLEEP_BLOCK) break;
                pending_ = 0;
                step();
            }
        };
        // As for the headband: small calls keep the interpreter lock.
        if (n >= kReleaseSamples) {
            py::gil_scoped_release unlocked;
            feed();
        } else {
            feed();
        }
        return confirmed_;
    }

    // The whole state: the library's state of the recording, the samples
    // waiting for a full block, and what this object learnt block by block
    // (counts, onset and confirmation, the spindles seen).
    py::tuple save() {
        Claim claim(busy_, "this Sleep");
        std::string state(alg_sleep_state_size(), '\0');
        alg_sleep_export(s_, &state[0]);
        py::array_t<double> waiting({static_cast<py::ssize_t>(2), static_cast<py::ssize_t>(pending_)});
        for (int k = 0; k < pending_; ++k) {
            waiting.mutable_data()[k] = block_[k];
            waiting.mutable_data()[pending_ + k] = block_[ALG_SLEEP_BLOCK + k];
        }
        py::array_t<int64_t> spindles({static_cast<py::ssize_t>(spindles_.size()), static_cast<py::ssize_t>(3)});
        for (size_t i = 0; i < spindles_.size(); ++i) {
            spindles.mutable_data()[3 * i] = spindles_[i].start;
            spindles.mutable_data()[3 * i + 1] = spindles_[i].end;
            spindles.mutable_data()[3 * i + 2] = spindles_[i].isolated ? 1 : 0;
        }
        const py::tuple counts = py::make_tuple(fed_, blocks_, bad_blocks_, onset_found_, confirmed_found_,
                                                by_drop_ ? 1 : 0, by_steady_ ? 1 : 0);
        return py::make_tuple(kStateVersion, py::bytes(state), waiting, counts, spindles);
    }

    void load(const py::tuple &st) {
        Claim claim(busy_, "this Sleep");
        const char *const other = "state: expected a state saved by Sleep.save() of this version, found something else";
        if (st.size() != 5 || !py::isinstance<py::int_>(st[0]) || !py::isinstance<py::bytes>(st[1]) ||
            !py::isinstance<py::array>(st[2]) || !py::isinstance<py::tuple>(st[3]) || !py::isinstance<py::array>(st[4]))
            throw py::value_error(other);
        int overflow = 0;
        if (PyLong_AsLongLongAndOverflow(st[0].ptr(), &overflow) != kStateVersion || overflow) throw py::value_error(other);
        const std::string state = st[1].cast<py::bytes>();
        if (state.size() != alg_sleep_state_size())
            throw py::value_error("state: the saved state has the wrong size (saved by another build?)");
        const py::array given = st[2].cast<py::array>();
        if (given.dtype().kind() != 'f' || given.ndim() != 2 || given.shape(0) != 2 || given.shape(1) >= ALG_SLEEP_BLOCK)
            throw py::value_error("state: expected at most 15 waiting samples of shape (2, k), found " + shape_text(given) +
                                  " of dtype " + std::string(py::str(given.dtype())));
        const Array waiting = Array::ensure(given);
        if (!waiting) throw py::error_already_set();
        const py::tuple counts = st[3].cast<py::tuple>();
        long long c[7];
        if (counts.size() != 7) throw py::value_error(other);
        for (int i = 0; i < 7; ++i) {
            if (!py::isinstance<py::int_>(counts[i])) throw py::value_error(other);
            c[i] = PyLong_AsLongLongAndOverflow(counts[i].ptr(), &overflow);
            if (overflow) throw py::value_error(other);
        }
        const py::array sp = st[4].cast<py::array>();
        if (sp.dtype().kind() != 'i' || sp.ndim() != 2 || sp.shape(1) != 3) throw py::value_error(other);
        const auto spindles = py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(sp);
        if (!spindles) throw py::error_already_set();
        // The library checks its own state; the rest must fit its clock.
        std::vector<char> before(alg_sleep_state_size());
        alg_sleep_export(s_, before.data());
        if (alg_sleep_import(s_, state.data()) != 0)
            throw py::value_error("state: the sleep state holds values no recording reaches (clock, flags, holds or "
                                  "times out of range)");
        sleep_cfg_t q{};
        spindle_state_t p{};
        alg_sleep_save(s_, &q, &p);
        std::string why;
        const long long fed = c[0];
        if (fed != alg_sleep_clock(s_)) why = "the sample count does not match the library's clock";
        else if (c[1] != fed / ALG_SLEEP_BLOCK || c[2] < 0 || c[2] > c[1]) why = "the block counts do not fit the sample count";
        else if (c[3] < 0 || c[3] > fed || c[4] < 0 || c[4] > fed || (c[5] != 0 && c[5] != 1) || (c[6] != 0 && c[6] != 1))
            why = "the onset or confirmation record does not fit the sample count";
        else if (spindles.shape(0) > fed / ALG_SLEEP_BLOCK + 1) why = "more spindles than blocks";
        for (py::ssize_t i = 0; why.empty() && i < spindles.shape(0); ++i) {
            const int64_t *r = spindles.data() + 3 * i;
            if (r[0] < 0 || r[0] > r[1] || r[1] > fed || (r[2] != 0 && r[2] != 1)) why = "a spindle outside the recording";
        }
        const py::ssize_t k = waiting.shape(1);
        for (int ch = 0; why.empty() && ch < 2; ++ch)
            for (py::ssize_t i = 0; i < k; ++i)
                if (!std::isfinite(waiting.data()[ch * k + i])) {
                    alg_sleep_import(s_, before.data());
                    throw py::value_error("state: expected finite microvolts, found " +
                                          number_text(waiting.data()[ch * k + i]) + " at channel " + std::to_string(ch) +
                                          ", sample " + std::to_string(i) + " of the waiting samples");
                }
        if (!why.empty()) {
            alg_sleep_import(s_, before.data());
            throw py::value_error("state: " + why);
        }
        quality_ = q;
        state_ = p;
        pending_ = static_cast<int>(k);
        for (int j = 0; j < pending_; ++j) {
            block_[j] = waiting.data()[j];
            block_[ALG_SLEEP_BLOCK + j] = waiting.data()[pending_ + j];
        }
        fed_ = fed;
        blocks_ = c[1];
        bad_blocks_ = c[2];
        onset_ = p.onset_index;
        onset_found_ = c[3];
        confirmed_ = p.sleep_confirm_index;
        confirmed_found_ = c[4];
        by_drop_ = c[5] != 0;
        by_steady_ = c[6] != 0;
        spindles_.clear();
        for (py::ssize_t i = 0; i < spindles.shape(0); ++i) {
            const int64_t *r = spindles.data() + 3 * i;
            spindles_.push_back({r[0], r[1], r[2] != 0});
        }
    }

    py::dict result() {
        Claim claim(busy_, "this Sleep");
        py::dict d;
        // Counts the waiting samples too, so it can exceed blocks * 16 by up to 15.
        d["samples"] = fed_ + pending_;
        d["blocks"] = blocks_;
        d["bad_blocks"] = bad_blocks_;
        d["onset_sample"] = onset_;
        d["onset_found_at"] = onset_found_;
        d["by_drop"] = by_drop_;
        d["by_steady"] = by_steady_;
        d["confirmed_sample"] = confirmed_;
        d["confirmed_found_at"] = confirmed_found_;
        d["rms_threshold"] = state_.rms_threshold;
        // Spindles are returned as three parallel lists, in which the same position describes the
        // same spindle.
        std::vector<long long> start, end;
        std::vector<bool> isolated;
        for (const Spindle &sp : spindles_) {
            start.push_back(sp.start);
            end.push_back(sp.end);
            isolated.push_back(sp.isolated);
        }
        d["spindle_start"] = start;
        d["spindle_end"] = end;
        d["spindle_isolated"] = isolated;
        return d;
    }

private:
    // Runs one full block and turns the difference between the library's records before and after
    // it into events. The copies in state_ must therefore be taken after every block; skipping one
    // would merge or miss changes.
    void step() {
        // Read before the block is processed, so that it still belongs to the spindle whose end
        // this block may record.
        const int start_before = state_.spindle_start;
        int previous_end[6];
        std::memcpy(previous_end, state_.spindle_end, sizeof previous_end);
        const int confirmed = alg_sleep_process(s_, block_);
        alg_sleep_save(s_, &quality_, &state_);
        // Advanced first, so that the found_at values below include this block: an event seen in
        // the 100th block is found at 1600.
        fed_ += ALG_SLEEP_BLOCK;
        ++blocks_;
        if (quality_.bad_signal) ++bad_blocks_;
        // Only the first onset is kept; zero stands for none yet, both here and in the library's
        // record.
        if (onset_ == 0 && state_.onset_index != 0) {
            onset_ = state_.onset_index;
            onset_found_ = fed_;
            // The two causes are tested independently, so both can be true for one onset.
            by_drop_ = state_.drop_onset_value != 0.0;
            by_steady_ = state_.steady_onset_value != 0.0;
        }
        // The newest end sits in the last place of the list, so a change there means a new entry.
        // If it goes from 5000 to 7000 and the place before it now holds 5000, the earlier spindle
        // was kept; if that place holds something else, the earlier one is marked isolated.
        if (state_.spindle_end[5] != previous_end[5]) {
            // A spindle was recorded.  If the one before it left the list
            // unseen, it had no neighbour within 30 s and was dropped.
            if (previous_end[5] != 0 && state_.spindle_end[4] != previous_end[5] && !spindles_.empty())
                spindles_.back().isolated = true;
            // Whether a spindle is isolated shows only when the next one arrives, so the latest
            // one always stands as not isolated.
            spindles_.push_back({start_before, state_.spindle_end[5], false});
        }
        if (confirmed != 0 && confirmed_ == 0) {
            confirmed_ = confirmed;
            confirmed_found_ = fed_;
        }
    }

    static constexpr int kStateVersion = 1;
    alg_sleep *s_;
    bool busy_ = false;
    sleep_cfg_t quality_{};
    // The library's spindle record as it was after the last block; step() reads the "before"
    // values from it.
    spindle_state_t state_{};
    double block_[2 * ALG_SLEEP_BLOCK] = {};
    int pending_ = 0;
    long long fed_ = 0, blocks_ = 0, bad_blocks_ = 0;
    // All four use 0 for "not found". The found values are the number of samples processed when
    // the event was seen, the others the sample index the library gave.
    long long onset_ = 0, onset_found_ = 0, confirmed_ = 0, confirmed_found_ = 0;
    bool by_drop_ = false, by_steady_ = false;
    std::vector<Spindle> spindles_;
};

// ------------------------------------------------- re-entrant TBR reports

py::dict tbr_report(const Array &x) {
    const int n = series_length(x, "series");
    tbr_result_t r{};
    // series_length has already ensured at least one value, so running out of memory is the one
    // documented failure left.
    if (alg_tbr_report(x.data(), n, &r) != 0) throw std::bad_alloc();
    py::dict d;
    d["low_percent"] = r.low_percent;
    d["has_invalid"] = r.has_invalid != 0;
    d["curve"] = to_numpy(r.curve, n);
    d["valid_flags"] = to_numpy(r.valid_flags, n);
    d["invalid_count"] = r.has_invalid ? r.invalid_count : 0;
    d["above_count"] = r.above_count;
    d["between_count"] = r.between_count;
    d["below_count"] = r.below_count;
    d["invalid_total"] = r.has_invalid ? r.invalid_total : 0;
    d["max_value"] = r.max_value;
    d["min_value"] = r.min_value;
    // Copies no more than n indices whatever the count says; the count itself is passed on
    // unchanged in the next entry.
    d["down_index"] = to_numpy(r.down_index, std::clamp(r.down_count, 0, n));
    d["down_count"] = r.down_count;
    d["up_index"] = to_numpy(r.up_index, std::clamp(r.up_count, 0, n));
    d["up_count"] = r.up_count;
    d["upper"] = r.upper;
    d["lower"] = r.lower;
    // The arrays in the dictionary are copies, so the library's buffers can go now; this has to
    // stay after the last to_numpy call.
    alg_tbr_report_free(&r);
    return d;
}

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// Takes single precision, as alg_tbr_wave does; other number types are converted on the way in.
// The checks are written out because series_length accepts only arrays of double.
py::dict tbr_wave(const FloatArray &x, float high, float low) {
    if (x.ndim() != 1 || x.shape(0) < 1 || x.shape(0) > kMaxCount)
        throw py::value_error("series: expected a non-empty 1-D series, found shape " + shape_text(x));
    const int n = static_cast<int>(x.shape(0));
    tbr_output_t r{};
    if (alg_tbr_wave(x.data(), n, high, low, &r) != 0) throw std::bad_alloc();
    py::dict d;
    d["reserved"] = r.reserved;
    d["has_invalid"] = r.has_invalid != 0;
    d["invalid_count"] = r.invalid_count;
    d["above_count"] = r.above_count;
    d["between_count"] = r.between_count;
    d["below_count"] = r.below_count;
    d["max_value"] = r.max_value;
    d["min_value"] = r.min_value;
    d["wave"] = to_numpy(r.wave, n);
    d["length"] = r.length;
    // The copy is limited to n / 4 indices, so a series of 10 values gives at most 2. rise_count
    // still reports the library's number.
    d["rise_index"] = to_numpy(r.rise_index, std::clamp(r.rise_count, 0, n / 4));
    d["rise_count"] = r.rise_count;
    d["fall_index"] = to_numpy(r.fall_index, std::clamp(r.fall_count, 0, n / 4));
    d["fall_count"] = r.fall_count;
    alg_tbr_wave_free(&r);
    return d;
}

}  // namespace

// The tool's readers, session summary and notch (tool.cpp).
void bind_tool(py::module_ &m);

PYBIND11_MODULE(_core, m) {
    m.doc() = "Compiled core of alg_algorithm (use the functions of the package itself).";
    PYBIND11_NUMPY_DTYPE(CoherenceRow, sample, time_s, coherence, coh_1_4, coh_4_8, coh_8_13, coh_13_37, coh_37_45);

    m.attr("RATE_HZ") = kRate;
    m.attr("BLOCK") = ALG_BLOCK;
    m.attr("SLEEP_BLOCK") = ALG_SLEEP_BLOCK;
    m.attr("NFFT") = ALG_NFFT;

    m.def("coherence_dtype", [] { return py::dtype::of<CoherenceRow>(); });
    m.def("coherence", &coherence, py::arg("samples"), py::arg("hop"), py::arg("detrend") = false);
    m.def("focus", &focus, py::arg("series"), py::arg("type"));
    m.def("radar", &radar, py::arg("series"));
    m.def("mindfulness", &mindfulness, py::arg("series"));
    m.def("smooth", &smooth, py::arg("series"));
    m.def("quantize", &quantize, py::arg("series"), py::arg("upper"), py::arg("lower"));
    m.def("parse_frame", &parse_frame, py::arg("text"));

    PYBIND11_NUMPY_DTYPE(StepRow, sample, time_s, step_done, result_valid, signal_code, tbr_corr_index, log_tbr,
                         alpha_asymmetry, log_beta_ratio, log_slow_fast, log_slow_fast_2, alpha, beta, theta, delta,
                         gamma, amplitude_flag, settling, delta_0, delta_1, theta_0, theta_1, alpha_0, alpha_1,
                         low_alpha_0, low_alpha_1, high_alpha_0, high_alpha_1, smr_0, smr_1, beta_0, beta_1,
                         high_beta_0, high_beta_1, gamma_0, gamma_1, low_beta_0, low_beta_1);
    PYBIND11_NUMPY_DTYPE(EventRow, kind, channel, start, peak, end, start_s, peak_s, end_s, size);
    m.def("event_dtype", [] { return py::dtype::of<EventRow>(); });
    m.def("events", &events, py::arg("samples"));
    m.def("bands", &bands);
    m.def("version", [] { return std::string(alg_version()); });
    m.def("signal_code_name", [](int code, int channel) { return std::string(alg_signal_code_name(code, channel)); },
          py::arg("code"), py::arg("channel"));
    m.def("step_dtype", [] { return py::dtype::of<StepRow>(); });
    py::class_<Headband>(m, "Headband")
        .def(py::init<>())
        .def("reset", &Headband::reset)
        .def("process", &Headband::process, py::arg("samples"), py::arg("every_block"))
        .def_property_readonly("samples_fed", &Headband::samples_fed)
        .def_property_readonly("pending", &Headband::pending)
        .def("save", &Headband::save)
        .def("load", &Headband::load, py::arg("state"));
    py::class_<Sleep>(m, "Sleep")
        .def(py::init<>())
        .def("reset", &Sleep::reset)
        .def("process", &Sleep::process, py::arg("samples"))
        .def("result", &Sleep::result)
        .def("save", &Sleep::save)
        .def("load", &Sleep::load, py::arg("state"));
    m.def("tbr_report", &tbr_report, py::arg("series"));
    m.def("tbr_wave", &tbr_wave, py::arg("series"), py::arg("high"), py::arg("low"));
    m.def("set_release_samples", [](py::ssize_t n) { kReleaseSamples = std::max<py::ssize_t>(n, 0); }, py::arg("samples"));
    m.def("release_samples", [] { return kReleaseSamples; });
    bind_tool(m);
}
