// Spindle features of the sleep path: the per-block spindle-band RMS and its
// threshold, and, every 16 blocks, the 20-45 Hz power of channel 0 with the
// sleep-onset search over its six-minute history.
//
// Onset criteria, over the 360 smoothed powers split into an older and a
// newer half of 180 steps each:
//  - drop: the 20th percentile of the older half lies above the 80th
//    percentile of the newer half, and the older half varies more;
//  - steady: the older half's standard deviation is positive and below 0.015.
#include "common/fp_contract.h"
#include "common/simd128.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "alg_algorithm.h"
#include "dsp/fft_engine.h"
#include "dsp/shift.h"
#include "sleep/sleep_state.h"

namespace {

constexpr int kBuffer = 512;              // retained samples per channel
constexpr int kRmsWindow = 25;            // newest 100 ms of the spindle band
constexpr int kRmsHistory = 1875;         // one RMS per block, 120 s
constexpr double kThresholdFactor = 1.5;  // threshold = 1.5 x median RMS
constexpr int kStepBlocks = 16;           // blocks per power step (256 samples)
constexpr int kNfft = 512;
constexpr int kLog2Nfft = 9;
// The single-precision value of 1.586 widened to double: the Hamming window's
// power correction used by the sleep and coherence spectra.
constexpr double kWindowCorrection = 1.5859999656677246;
constexpr int kFirstBin = 41;             // 41 x 250/512 = 20.0 Hz
constexpr int kLastBin = 93;              // 93 x 250/512 = 45.4 Hz
constexpr double kPowerLimit = 1.0;       // larger band powers are artifacts
constexpr int kRecent = 11;               // powers smoothed by their median
constexpr int kHistory = 360;             // smoothed powers, six minutes
constexpr int kHalf = kHistory / 2;
constexpr int kPrctileCount = 180;        // values prctile_c works on
constexpr double kSteadyLimit = 0.015;

// Moves every element one place towards the front and appends v.
void push_back(double *history, int count, double v) {
    alg::shift_towards_front(history, count, 1);
    history[count - 1] = v;
}

// The median of the RMS history, as median_s gives it, from the previous
// threshold (1.5 x the previous median): one vector pass counts the values
// below that guess, which tells how many ranks the median has moved (only 16
// values change between two thresholds, so a few at most), and a second pass
// keeps just that many values nearest to the guess on the side the median
// moved to.  The value at the median's rank is the one a full selection
// finds (equal values have equal bits, except +0 and -0).  No previous
// threshold, a move of more ranks than kept, or a zero median take median_s
// itself; a NaN gives NaN, as there.
double rms_median(const double *x, double previous_threshold) {
    constexpr int kKept = 32;
    constexpr int kRank = kRmsHistory / 2;  // ascending rank of the median (odd count)
    const double guess = previous_threshold / kThresholdFactor;
    if (!(guess > 0.0) || guess == INFINITY) return median_s(x, kRmsHistory);

    // Values below the guess, and whether any value is NaN.
    const __m128d g = _mm_set1_pd(guess);
    __m128i below2 = _mm_setzero_si128();
    __m128d nan2 = _mm_setzero_pd();
    int i = 0;
    for (; i + 2 <= kRmsHistory; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        below2 = _mm_sub_epi64(below2, _mm_castpd_si128(_mm_cmplt_pd(v, g)));
        nan2 = _mm_or_pd(nan2, _mm_cmpunord_pd(v, v));
    }
    long long lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), below2);
    int count_below = static_cast<int>(lanes[0] + lanes[1]);
    bool has_nan = _mm_movemask_pd(nan2) != 0;
    for (; i < kRmsHistory; ++i) {
        count_below += x[i] < guess ? 1 : 0;
        has_nan = has_nan || x[i] != x[i];
    }
    if (has_nan) return NAN;

    // The second pass keeps the want values nearest to the guess on one
    // side, in order.  Two values at a time are first tested against the
    // guess and the current bound (the farthest value kept, once want are
    // kept): the bound only moves towards the guess, so a value failing that
    // test would fail the scalar test too, and every other value takes the
    // scalar test in its turn.
    double kept[kKept];
    int n = 0;
    const bool above = count_below <= kRank;
    // Above: the (kRank - count_below)-th smallest value at or above the
    // guess; below: the (count_below - 1 - kRank)-th largest value below it.
    const int want = above ? kRank - count_below + 1 : count_below - kRank;
    if (want > kKept) return median_s(x, kRmsHistory);
    auto take = [&](double v) {
        if (above) {
            if (v >= guess && (n < want || v < kept[want - 1])) {
                int j = n < want ? n++ : want - 1;
                for (; j > 0 && kept[j - 1] > v; --j) kept[j] = kept[j - 1];
                kept[j] = v;
            }
        } else if (v < guess && (n < want || v > kept[want - 1])) {
            int j = n < want ? n++ : want - 1;
            for (; j > 0 && kept[j - 1] < v; --j) kept[j] = kept[j - 1];
            kept[j] = v;
        }
    };
    // Eight values per test; the bound is refreshed after each insertion,
    // and until want values are kept there is none (open: every value on
    // the guess's side is a candidate, infinities included).
    __m128d bound = _mm_setzero_pd();
    __m128d open = _mm_castsi128_pd(_mm_set1_epi32(-1));
    auto candidates = [&](const double *v2) {
        const __m128d v = _mm_loadu_pd(v2);
        return above ? _mm_and_pd(_mm_cmpge_pd(v, g), _mm_or_pd(open, _mm_cmplt_pd(v, bound)))
                     : _mm_and_pd(_mm_cmplt_pd(v, g), _mm_or_pd(open, _mm_cmpgt_pd(v, bound)));
    };
    int k = 0;
    for (; k + 8 <= kRmsHistory; k += 8) {
        const __m128d any = _mm_or_pd(_mm_or_pd(candidates(x + k), candidates(x + k + 2)),
                                      _mm_or_pd(candidates(x + k + 4), candidates(x + k + 6)));
        if (_mm_movemask_pd(any) == 0) continue;
        for (int j = 0; j < 8; ++j) take(x[k + j]);
        if (n >= want) {
            bound = _mm_set1_pd(kept[want - 1]);
            open = _mm_setzero_pd();
        }
    }
    for (; k < kRmsHistory; ++k) take(x[k]);
    if (n < want) return median_s(x, kRmsHistory);
    const double m = kept[want - 1];
    return m != 0.0 ? m : median_s(x, kRmsHistory);
}

// One-sided power spectral density of the 20-45 Hz bins of channel 0's
// stage-1 window, averaged over the 53 bins.
//
// The transform is alg_fft_sleep_s's, cut to the 53 bins read (same bits).
double band_power_20_45(const double *filt1) {
    static const alg::fft::Plan *const plan = alg::fft::make_plan(kNfft, kFirstBin, kLastBin);
    double windowed[kNfft];
    for (int i = 0; i < kNfft; ++i) windowed[i] = (filt1[i] * window_s[i]) * kWindowCorrection;
    double x[kNfft];
    alg::fft::single(*plan, windowed, x);
    double sum = 0.0;
    for (int i = kFirstBin; i <= kLastBin; ++i) {
        const double p = (x[i] * x[i] + x[i] * x[i]) / 512 / 250;
        sum = sum + p;
    }
    return sum / 53.0;
}

// Tests both onset criteria on a full power history.
// cal_std_s of both halves of the power history, the halves in the two
// lanes of SSE2 registers: each lane's sums run in index order with the
// rounding of sample_mean_sd, the two chains overlapping.
struct HalfDeviations {
    double older;
    double newer;
};
HalfDeviations halves_sd(const double *history) {
    __m128d sum = _mm_setzero_pd();
    for (int i = 0; i < kHalf; ++i) sum = _mm_add_pd(sum, _mm_set_pd(history[kHalf + i], history[i]));
    const __m128d mean = _mm_div_pd(sum, _mm_set1_pd(static_cast<double>(kHalf)));
    __m128d acc = _mm_setzero_pd();
    for (int i = 0; i < kHalf; ++i) {
        const __m128d d = _mm_sub_pd(_mm_set_pd(history[kHalf + i], history[i]), mean);
        acc = _mm_add_pd(acc, _mm_mul_pd(d, d));
    }
    const __m128d sd = _mm_sqrt_pd(_mm_div_pd(acc, _mm_set1_pd(static_cast<double>(kHalf) - 1.0)));
    double out[2];
    _mm_storeu_pd(out, sd);
    return {out[0], out[1]};
}

void search_onset(spindle_state_t &s) {
    const double *older = s.hf_history;
    const double *newer = s.hf_history + kHalf;

    const double p20 = prctile_c(older, 20);
    const double p80 = prctile_c(newer, 80);
    const HalfDeviations sd = halves_sd(s.hf_history);
    const double s_old = sd.older;
    const double s_new = sd.newer;
    if (p20 > p80 && s_old > s_new) s.drop_onset_value = s.hf_history[kHalf - 1];

    s.older_half_std = s_old;
    if (0.0 < s.older_half_std && s.older_half_std < kSteadyLimit) {
        s.steady_onset_value = s.older_half_std;
    }
}

}  // namespace

extern "C" {

// Symmetric 512-point Hamming window 0.54 - 0.46 cos(2 pi n / 511), each value
// rounded to 6 decimals.
const double window_s[512] = {
#include "dsp/hamming512.inc"
};

void alg_fft_sleep_s(double *x) {
    double re[kNfft];
    double im[kNfft];
    double out_re[kNfft];
    double out_im[kNfft];
    for (int i = 0; i < kNfft; ++i) {
        re[i] = (x[i] * window_s[i]) * kWindowCorrection;
        im[i] = 0.0;
    }
    kfft_sleep_s(re, im, kNfft, kLog2Nfft, out_re, out_im);
    std::memcpy(x, re, sizeof re);  // the FFT leaves the moduli in re
}

double cal_rms_s(const double *x, int n) {
    if (n <= 0) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + x[i] * x[i];
    return std::sqrt(sum / n);
}

// Bubble sort.  Every comparison is a plain '>' on two neighbours, so the
// result is defined for any input: no comparison with a NaN swaps, a NaN
// stays where it is and the stretches between NaNs are each sorted.
void sort_ascend_s(double *x, int n) {
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = 0; j + 1 < n - i; ++j) {
            // Written as a select rather than a branch (same outcome, and
            // no misprediction on unsorted data).
            const double a = x[j];
            const double b = x[j + 1];
            const bool swap = a > b;
            x[j] = swap ? b : a;
            x[j + 1] = swap ? a : b;
        }
    }
}

double prctile_c(const double *x, int p) {
    int rank;
    if (p == 20) {
        rank = 35;
    } else if (p == 80) {
        rank = 143;
    } else {
        return -1.0;
    }
    double copy[kPrctileCount];
    std::memcpy(copy, x, sizeof copy);
    // Without NaN the sorted order is the order of the values, so selecting
    // the element of that rank gives the sort's value: values that compare
    // equal have the same bits, except +0 and -0, whose order the sort keeps
    // from the input.  A NaN (the sort leaves it in place and sorts around
    // it) or a zero result take the sort itself.
    bool has_nan = false;
    for (double v : copy) has_nan = has_nan || v != v;
    if (!has_nan) {
        std::nth_element(copy, copy + rank, copy + kPrctileCount);
        if (copy[rank] != 0.0) return copy[rank];
        std::memcpy(copy, x, sizeof copy);
    }
    sort_ascend_s(copy, kPrctileCount);
    return copy[rank];
}

void spindle_feature(const double *block, int len) {
    (void)len;  // the block length is fixed at 16
    alg::sleep_features(alg::working_sleep(), block);
}

}  // extern "C"

void alg::sleep_features(const SleepState &st, const double *block) {
    sleep_cfg_t &c = *st.quality;
    spindle_state_t &s = *st.spindles;

    c.step_done = 0;
    sleep_filter(st, block);
    sleep_quality_watch(st, block);
    sleep_amplitude_watch(st);
    c.bad_signal = (c.artifact_flag != 0 || c.amplitude_flag != 0) ? 1 : 0;

    // A bad block repeats the newest RMS value and keeps current_rms.
    const double newest = s.rms_history[kRmsHistory - 1];
    push_back(s.rms_history, kRmsHistory, newest);
    if (c.bad_signal == 0) {
        s.current_rms = cal_rms_s(st.filt2 + (kBuffer - kRmsWindow), kRmsWindow);
        s.rms_history[kRmsHistory - 1] = s.current_rms;
    }

    // The threshold follows once the RMS history is full, in the block after
    // each 16-block step.
    if (s.rms_history[0] != 0.0 && c.block_count == 0) {
        s.rms_threshold = kThresholdFactor * rms_median(s.rms_history, s.rms_threshold);
    }

    c.block_count += 1;
    if (c.block_count < kStepBlocks) return;
    c.block_count -= kStepBlocks;
    c.step_done = 1;

    // Once an onset is on record the power step rests until reset_sleep.
    if (s.drop_onset_value != 0.0 || s.steady_onset_value != 0.0) return;

    const double hf = band_power_20_45(st.filt1);
    if (hf > kPowerLimit) {
        c.amplitude_flag = 1;
        c.amplitude_hold = 0;
        c.artifact_flag = 1;
        c.artifact_hold = 0;
    }

    push_back(s.hf_recent, kRecent, hf);
    s.hf_smoothed = (s.hf_recent[0] == 0.0) ? hf : median_s(s.hf_recent, kRecent);
    push_back(s.hf_history, kHistory, s.hf_smoothed);
    if (s.hf_history[0] == 0.0) return;  // history not yet full

    search_onset(s);
}
