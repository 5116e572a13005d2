// alg_self_check: a short built-in recording through the real-time, sleep
// and report paths, folded into digests and compared with the digests of
// the reference build compiled in below.  Every figure of those paths is
// specified to the last bit, so a build that gets any of them differently
// (a compiler's contraction, a changed library function, a miscompiled
// kernel) fails here instead of giving slightly different numbers.
//
// The inputs are made with integer arithmetic and additions and
// multiplications only (no library function shapes them), so they are the
// same everywhere.  Only handles are used: no library-wide state is read or
// written, and the check may run on any thread, beside anything else.
#include "common/fp_contract.h"

#include <cstdint>
#include <cstring>

#include "alg_engine.h"

namespace {

constexpr int kRealtimeBlocks = 1500;  // 2 x 43,500 samples (174 s at 250 Hz)
constexpr int kSleepBlocks = 4000;     // 2 x 64,000 samples (256 s)

class Digest {
public:
    void add(uint64_t w) {
        h_ ^= w;
        h_ *= 0x100000001b3ull;
        h_ ^= h_ >> 29;
    }
    void add(int v) { add(static_cast<uint64_t>(static_cast<uint32_t>(v))); }
    // A NaN's sign and payload are left open by IEEE arithmetic: all NaNs
    // count as one.
    void add(double v) {
        uint64_t w;
        if (v != v) {
            w = 0x7ff8000000000000ull;
        } else {
            std::memcpy(&w, &v, sizeof w);
        }
        add(w);
    }
    void add(float v) { add(static_cast<double>(v)); }
    uint64_t value() const { return h_; }

private:
    uint64_t h_ = 0xcbf29ce484222325ull;
};

// splitmix64.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [-1, 1), a multiple of 2^-52.
    double noise() { return static_cast<double>(static_cast<int64_t>(next() >> 11) - (int64_t{1} << 52)) * 0x1p-52; }

private:
    uint64_t s_;
};

// A sinusoid from the recurrence x[n] = 2c x[n-1] - x[n-2] (c the cosine
// of the step; no library function involved).
class Oscillator {
public:
    Oscillator(double c, double amplitude) : two_c_(2.0 * c), prev_(amplitude * c), cur_(amplitude) {}
    double next() {
        const double v = two_c_ * cur_ - prev_;
        prev_ = cur_;
        cur_ = v;
        return v;
    }

private:
    double two_c_;
    double prev_;
    double cur_;
};

// Cosines of 2 pi f / 250 for a few frequencies (the oscillators' steps).
constexpr double kCos2Hz = 0.99968418928329994;
constexpr double kCos6Hz = 0.98865174473791406;
constexpr double kCos10Hz = 0.96858316112863108;
constexpr double kCos13Hz = 0.94726295946541506;
constexpr double kCos20Hz = 0.87630668004386358;
constexpr double kCos50Hz = 0.30901699437494745;

void add_result(Digest &d, const alg_result_t &r) {
    const double figures[] = {r.tbr_corr_index, r.log_tbr, r.alpha_asymmetry, r.log_beta_ratio, r.log_slow_fast,
                              r.log_slow_fast_2, r.alpha, r.beta, r.theta, r.delta, r.gamma};
    for (double v : figures) d.add(v);
    d.add(r.result_valid);
    d.add(r.signal_code[0]);
    d.add(r.signal_code[1]);
    d.add(r.step_done);
}

// Stage 1: a headband with alpha, theta and beta activity, a stretch of
// mains interference, a detached electrode and a movement artifact.  Also
// collects each fresh log_tbr for the report stage.
bool realtime_stage(uint64_t *out, double *tbr, int *tbr_count, int tbr_room) {
    alg_headband *h = alg_headband_create();
    if (h == nullptr) return false;
    Rng rng(20240501);
    Oscillator alpha[2] = {{kCos10Hz, 20.0}, {kCos10Hz, 14.0}};
    Oscillator theta[2] = {{kCos6Hz, 12.0}, {kCos6Hz, 16.0}};
    Oscillator beta[2] = {{kCos20Hz, 5.0}, {kCos20Hz, 4.0}};
    Oscillator drift[2] = {{kCos2Hz, 30.0}, {kCos2Hz, 25.0}};
    Oscillator mains(kCos50Hz, 60.0);
    Digest d;
    *tbr_count = 0;
    double samples[2 * ALG_BLOCK];
    for (int b = 0; b < kRealtimeBlocks; ++b) {
        const double m = mains.next();
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < ALG_BLOCK; ++i) {
                double v = alpha[ch].next() + theta[ch].next() + beta[ch].next() + drift[ch].next() +
                           8.0 * rng.noise();
                if (b >= 300 && b < 360) v += m;                       // mains interference
                if (ch == 1 && b >= 600 && b < 650) v = 1500.0;         // a detached electrode
                if (b == 900 && i == 10) v += 4000.0;                   // a movement artifact
                samples[ch * ALG_BLOCK + i] = v;
            }
        }
        const alg_result_t r = alg_headband_process(h, samples);
        add_result(d, r);
        if (r.result_valid == 1 && *tbr_count < tbr_room) tbr[(*tbr_count)++] = r.log_tbr;
    }
    alg_cfg_t rec;
    time_step_t sched;
    device_store_t store;
    std::memset(&rec, 0, sizeof rec);
    std::memset(&sched, 0, sizeof sched);
    std::memset(&store, 0, sizeof store);
    alg_headband_save(h, &rec, &sched, &store);
    for (double v : store.data_filt2) d.add(v);
    for (double v : store.filt1_zf) d.add(v);
    alg_headband_destroy(h);
    *out = d.value();
    return true;
}

// Stage 2: a night's first minutes: slow waves and spindle bursts
// (13 Hz, one second of every eight), with a stretch of saturation.
bool sleep_stage(uint64_t *out) {
    alg_sleep *s = alg_sleep_create();
    if (s == nullptr) return false;
    Rng rng(19700101);
    Oscillator slow[2] = {{kCos2Hz, 40.0}, {kCos2Hz, 35.0}};
    Oscillator spindle[2] = {{kCos13Hz, 25.0}, {kCos13Hz, 22.0}};
    Digest d;
    double block[2 * ALG_SLEEP_BLOCK];
    for (int b = 0; b < kSleepBlocks; ++b) {
        const bool burst = (b % 125) < 16;  // 64 of every 500 samples per block phase
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < ALG_SLEEP_BLOCK; ++i) {
                const double sp = spindle[ch].next();
                double v = slow[ch].next() + 6.0 * rng.noise() + (burst ? sp : 0.0);
                if (b >= 2000 && b < 2010) v = 40000.0;  // the amplifier at its rail
                block[ch * ALG_SLEEP_BLOCK + i] = v;
            }
        }
        d.add(alg_sleep_process(s, block));
    }
    sleep_cfg_t quality;
    spindle_state_t spindles;
    std::memset(&quality, 0, sizeof quality);
    std::memset(&spindles, 0, sizeof spindles);
    alg_sleep_save(s, &quality, &spindles);
    alg_sleep_destroy(s);
    const int quality_fields[] = {quality.step_done,      quality.block_count,    quality.artifact_flag,
                                  quality.artifact_hold,  quality.amplitude_flag, quality.amplitude_hold,
                                  quality.bad_signal};
    for (int v : quality_fields) d.add(v);
    const double onset[] = {spindles.drop_onset_time, spindles.drop_onset_value, spindles.steady_onset_time,
                            spindles.steady_onset_value, spindles.current_rms, spindles.rms_threshold,
                            spindles.older_half_std, spindles.hf_smoothed};
    for (double v : onset) d.add(v);
    d.add(spindles.onset_index);
    d.add(spindles.spindle_start);
    d.add(spindles.sleep_confirm_index);
    for (int v : spindles.spindle_end) d.add(v);
    for (double v : spindles.hf_history) d.add(v);
    for (double v : spindles.hf_recent) d.add(v);
    for (double v : spindles.rms_history) d.add(v);
    *out = d.value();
    return true;
}

// Stage 3: the TBR report and display wave of the real-time stage's
// log_tbr series (repeated to a training session's length, with invalid
// markers in it).
bool report_stage(const double *tbr, int count, uint64_t *out) {
    constexpr int kLength = 600;
    double series[kLength];
    float wave_in[kLength];
    for (int i = 0; i < kLength; ++i) {
        const double v = count > 0 ? tbr[i % count] + 0.001 * (i / count) : 0.5;
        series[i] = (i % 97 == 50) ? 1000.0 : v;
        wave_in[i] = (i % 89 == 40) ? 9.8f : static_cast<float>(v);
    }
    Digest d;
    tbr_result_t report;
    std::memset(&report, 0, sizeof report);
    if (alg_tbr_report(series, kLength, &report) != 0) return false;
    const int report_ints[] = {report.low_percent,   report.has_invalid,   report.invalid_count,
                               report.above_count,   report.between_count, report.below_count,
                               report.invalid_total, report.down_count,    report.up_count};
    for (int v : report_ints) d.add(v);
    d.add(report.max_value);
    d.add(report.min_value);
    for (int i = 0; i < kLength; ++i) {
        d.add(report.curve[i]);
        d.add(report.valid_flags[i]);
    }
    for (int i = 0; i < report.down_count; ++i) d.add(report.down_index[i]);
    for (int i = 0; i < report.up_count; ++i) d.add(report.up_index[i]);
    alg_tbr_report_free(&report);

    tbr_output_t wave;
    std::memset(&wave, 0, sizeof wave);
    if (alg_tbr_wave(wave_in, kLength, 0.9f, 0.3f, &wave) != 0) return false;
    const int wave_ints[] = {wave.has_invalid, wave.invalid_count, wave.above_count, wave.between_count,
                             wave.below_count, wave.length,        wave.rise_count,  wave.fall_count};
    for (int v : wave_ints) d.add(v);
    d.add(wave.max_value);
    d.add(wave.min_value);
    for (int i = 0; i < wave.length; ++i) d.add(wave.wave[i]);
    for (int i = 0; i < wave.rise_count; ++i) d.add(wave.rise_index[i]);
    for (int i = 0; i < wave.fall_count; ++i) d.add(wave.fall_index[i]);
    alg_tbr_wave_free(&wave);
    *out = d.value();
    return true;
}

}  // namespace

namespace alg {

// The three stages' digests (false if memory ran out).  Uses the public
// interface alone: tests/self_check_test.cpp compiles this file to print
// the digests of a build.
bool self_check_digests(uint64_t digests[3]) {
    double tbr[kRealtimeBlocks];
    int tbr_count = 0;
    return realtime_stage(&digests[0], tbr, &tbr_count, kRealtimeBlocks) && sleep_stage(&digests[1]) &&
           report_stage(tbr, tbr_count, &digests[2]);
}

}  // namespace alg

// (tests/self_check_test.cpp compiles this file with
// ALG_SELF_CHECK_DIGESTS_ONLY, to test the library's own alg_self_check.)
#if !defined(ALG_SELF_CHECK_DIGESTS_ONLY)
extern "C" int alg_self_check(void) {
    // The digests of the reference build (x86-64, GCC), stage by stage.
    const uint64_t want[3] = {0x4752bad3efc0e6caull, 0x674db2bd2bb322f0ull, 0xd550f09aeff49678ull};
    uint64_t got[3] = {0, 0, 0};
    const bool ran = alg::self_check_digests(got);
    for (int stage = 0; stage < 3; ++stage) {
        if (!ran || got[stage] != want[stage]) return stage + 1;
    }
    return 0;
}
#endif
