// Contact and artifact detection on one channel's raw analysis window, and
// the amplitude watch on every incoming stage-1 block.
//
// The window is tested from its newest samples back: converter saturation,
// jumps between consecutive samples, stretches without activity (flat line),
// and finally narrow interference peaks near 25 Hz and 50 Hz in the
// amplitude-squared spectrum.  The first test that fires gives the code.
#include "common/fp_contract.h"
#include "common/simd128.h"

#include <cmath>
#include <cstring>

#include "alg_algorithm.h"
#include "realtime/step_kernels.h"
#include "realtime/detection_scan.h"
#include "common/eeg_constants.h"
#include "common/kernels.h"
#include "realtime/headband_state.h"

namespace {

using alg::kJumpLimit;

constexpr int kN = ALG_NFFT;
using alg::kFlatLimit;        // 5: a quarter of a stretch's differences
using alg::kSaturationCount;  // 128: half of 256
constexpr int kFlatRun = 20;  // differences per flat-line stretch

// Mean of the 8 bins from lo on, summed in increasing bin order.
double band_mean(const double *s, int lo) {
    double sum = 0.0;
    for (int b = lo; b < lo + 8; ++b) sum = sum + s[b];
    return sum / 8;
}

// Sum of the 20 absolute differences ending at position i.
double flat_sum(const double *x, int i) {
    double sum = 0.0;
    for (int j = i; j > i - kFlatRun; --j) sum = sum + std::fabs(x[j] - x[j - 1]);
    return sum;
}

// Moves k onto the largest of s[k-1], s[k], s[k+1]; a guess without both
// neighbours inside the 512 bins stays where it is.
void refine_peak(const double *s, int *k) {
    if (*k < 1 || *k > kN - 2) return;
    const double v[3] = {s[*k - 1], s[*k], s[*k + 1]};
    *k = *k + max3(v) - 1;
}

// Time-domain tests (saturation, jump, flat line) on a window of any length,
// run literally.  Each loop is bounded so that a window shorter than 512
// samples is only examined where its stretches lie inside x.  0 if none fires.
int time_domain_any(const double *x, int n) {
    if (alg::saturated(x, n - 1, n - 255 > 0 ? n - 255 : 0, kSaturationCount)) {
        return alg::kSaturation;
    }
    if (alg::jumps(x, n - 1, n - 254 > 1 ? n - 254 : 1)) return alg::kJump;

    const int lo = n - 255 > kFlatRun ? n - 255 : kFlatRun;
    for (int i = n - 1; i >= lo; --i) {
        if (flat_sum(x, i) < kFlatLimit) return alg::kFlatLine;
    }

    for (int i = n - 256; i >= kFlatRun; --i) {
        double sum = 0.0;
        for (int j = i; j > i - kFlatRun; --j) {
            const double d = std::fabs(x[j] - x[j - 1]);
            sum = sum + d;
            if (d > kJumpLimit) return alg::kJump;
        }
        if (sum < kFlatLimit) return alg::kFlatLine;
    }
    return alg::kClean;
}

// True when the 20 differences ending at i, added newest first, stay below
// the flat-line limit; head[i] holds the first four partial terms' sum.  The
// partial sums never decrease (the differences are non-negative, and a NaN
// fails the comparison for good), so a stretch whose first four differences
// reach the limit is not flat, and the rest of a sum is given up as soon as
// it reaches the limit.
inline bool flat_stretch(const double *d, const double *head, int i) {
    double sum = head[i];
    if (!(sum < kFlatLimit)) return false;
    for (int k = 4; k < kFlatRun; ++k) {
        sum = sum + d[i - k];
        if (!(sum < kFlatLimit)) return false;
    }
    return true;
}

// The same tests on the pipeline's 512-sample window, in a faster
// arrangement with the same outcome: the differences once, two at a time;
// the jump test of the newest part as one mask over its differences (it
// fires on any of them, so their order does not matter); the flat-line
// sums started for all stretches side by side and abandoned once decided.
int time_domain_512(const double *x) {
    constexpr int n = kN;
    // Saturation: more than 128 of the newest 255 samples above the level
    // (the count, not the order, decides), counted two at a time.
    const __m128d level = _mm_set1_pd(alg::kSaturationLevel);
    __m128i over2 = _mm_setzero_si128();
    for (int i = n - 255; i + 2 <= n; i += 2) {
        over2 = _mm_sub_epi64(over2, _mm_castpd_si128(_mm_cmpgt_pd(_mm_loadu_pd(x + i), level)));
    }
    long long over_lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(over_lanes), over2);
    const long long over = over_lanes[0] + over_lanes[1] + (x[n - 1] > alg::kSaturationLevel ? 1 : 0);
    if (over > kSaturationCount) return alg::kSaturation;

    double d[n];
    d[0] = 0.0;
    const __m128d sign = _mm_set1_pd(-0.0);
    for (int j = 1; j + 2 <= n; j += 2) {
        const __m128d diff = _mm_sub_pd(_mm_loadu_pd(x + j), _mm_loadu_pd(x + j - 1));
        _mm_storeu_pd(d + j, _mm_andnot_pd(sign, diff));  // fabs: the sign bit cleared
    }
    d[n - 1] = std::fabs(x[n - 1] - x[n - 2]);

    const __m128d jump = _mm_set1_pd(kJumpLimit);
    __m128d any = _mm_setzero_pd();
    for (int i = n - 254; i < n; i += 2) any = _mm_or_pd(any, _mm_cmpgt_pd(_mm_loadu_pd(d + i), jump));
    if (_mm_movemask_pd(any) != 0) return alg::kJump;

    // The first four terms of every stretch's sum (0 + d[i] is d[i]), two
    // stretches at a time.
    double head[n];
    for (int i = kFlatRun; i < n; i += 2) {
        __m128d h = _mm_loadu_pd(d + i);
        h = _mm_add_pd(h, _mm_loadu_pd(d + i - 1));
        h = _mm_add_pd(h, _mm_loadu_pd(d + i - 2));
        h = _mm_add_pd(h, _mm_loadu_pd(d + i - 3));
        _mm_storeu_pd(head + i, h);
    }

    // A stretch can only be flat if its first four terms stay below the
    // limit, and the older part can only fire on a jump among d[1 .. 256]:
    // when neither occurs anywhere, no test fires (the usual case on a live
    // signal).  Otherwise the tests run in their order.
    const __m128d flat = _mm_set1_pd(kFlatLimit);
    __m128d maybe_flat = _mm_setzero_pd();
    for (int i = kFlatRun; i < n; i += 2) maybe_flat = _mm_or_pd(maybe_flat, _mm_cmplt_pd(_mm_loadu_pd(head + i), flat));
    __m128d older_jump = _mm_setzero_pd();
    for (int j = 1; j <= n - 256; j += 2) older_jump = _mm_or_pd(older_jump, _mm_cmpgt_pd(_mm_loadu_pd(d + j), jump));
    const bool jump_in_older = _mm_movemask_pd(older_jump) != 0;
    if (_mm_movemask_pd(maybe_flat) == 0 && !jump_in_older) return alg::kClean;

    for (int i = n - 1; i >= n - 255; --i) {
        if (flat_stretch(d, head, i)) return alg::kFlatLine;
    }
    if (!jump_in_older) {
        // No jump to interleave: only the flat-line tests remain.
        for (int i = n - 256; i >= kFlatRun; --i) {
            if (flat_stretch(d, head, i)) return alg::kFlatLine;
        }
        return alg::kClean;
    }

    // Older part: stretch i fails on a jump anywhere in it before its sum is
    // looked at.  The first stretch brings 20 new differences, every later
    // one a single new (older) difference.
    for (int i = n - 256; i >= kFlatRun; --i) {
        const int newest = i == n - 256 ? i : i - kFlatRun + 1;
        for (int j = newest; j > i - kFlatRun; --j) {
            if (d[j] > kJumpLimit) return alg::kJump;
        }
        if (flat_stretch(d, head, i)) return alg::kFlatLine;
    }
    return alg::kClean;
}

// True when the 20 differences ending at i, added newest first, stay below
// the flat-line limit; given up as soon as the sum reaches it (see
// flat_stretch).
bool flat_run(const double *x, int i) {
    double sum = 0.0;
    for (int j = i; j > i - kFlatRun; --j) {
        sum = sum + std::fabs(x[j] - x[j - 1]);
        if (!(sum < kFlatLimit)) return false;
    }
    return true;
}

// The interference-peak tests on the amplitude-squared spectrum, the guesses
// k1 and k2 already moved onto their local maxima.
int peak_tests(const double *s, int k1, int k2) {
    const double l1 = band_mean(s, 41);  // about 20.0-23.4 Hz
    const double r1 = band_mean(s, 54);  // about 26.4-29.8 Hz
    const double m2 = band_mean(s, 92);  // about 44.9-48.3 Hz
    const double p1 = s[k1];
    const double p2 = s[k2];

    if (5 * l1 < p1 && 5 * r1 < p1 && 1200 < p1) return alg::kPeak25Hz;
    if (20 * m2 < p2 && 2000 < p2 && m2 > 0) return alg::kPeak50Hz;
    if (1200 < p1 && s[k1 - 1] < p1 && s[k1 + 1] < p1 && 4 * l1 < p1 && 4 * r1 < p1) {
        return alg::kPeak25Hz;
    }
    if (2000 < p2 && s[k2 - 1] < p2 && s[k2 + 1] < p2 && 4 * m2 < p2) return alg::kPeak50Hz;
    return alg::kClean;
}

}  // namespace

int alg::time_domain_code(const double *x) { return time_domain_512(x); }

int alg::screened_time_domain_code(const double *x, int raised) {
    // No sample at the rail and no flat stretch anywhere: the first jump
    // the tests reach decides (see detection_scan.h).
    if (raised == kScreenJump) return alg::kJump;
    if (raised != kScreenFlat) return time_domain_512(x);
    // Only a flat stretch may be there: neither saturation nor a jump can
    // fire, so the tests come down to the stretches' sums, newest first (a
    // flat line on one channel is the usual case: the first one decides).
    for (int i = kN - 1; i >= kFlatRun; --i) {
        if (flat_run(x, i)) return alg::kFlatLine;
    }
    return alg::kClean;
}

int alg::peak_code(const double *s) {
    int k1 = alg::kBin25Hz;
    int k2 = alg::kBin50Hz;
    refine_peak(s, &k1);
    refine_peak(s, &k2);
    return peak_tests(s, k1, k2);
}

extern "C" {

int max3(const double *v) {
    const int p = v[1] > v[0] ? 1 : 0;
    return v[2] > v[p] ? 2 : p;
}

void sqd_fft(const double *x, int n, int *k1, int *k2, double *s) {
    // The transform holds 512 points: longer inputs contribute their first 512.
    const int m = n > kN ? kN : n;
    double sum = 0.0;
    for (int i = 0; i < m; ++i) sum = sum + x[i];
    const double mean = sum / m;

    double re[kN];
    double im[kN];
    double fr[kN];
    double fi[kN];
    std::memset(re, 0, sizeof re);
    std::memset(im, 0, sizeof im);
    for (int i = 0; i < m; ++i) re[i] = x[i] - mean;
    kfft(re, im, kN, 9, fr, fi);
    for (int i = 0; i < m; ++i) {
        const double t = (re[i] + re[i]) / m;
        s[i] = t * t;
    }
    refine_peak(s, k1);
    refine_peak(s, k2);
}

int eeg_detect(const double *x, int n) {
    const int code = n == kN ? time_domain_512(x) : time_domain_any(x, n);
    if (code != 0) return code;

    double s[kN];
    std::memset(s, 0, sizeof s);
    int k1 = alg::kBin25Hz;
    int k2 = alg::kBin50Hz;
    // A window longer than 512 samples has its newest 512 transformed.
    if (n > kN) {
        sqd_fft(x + (n - kN), kN, &k1, &k2, s);
    } else {
        sqd_fft(x, n, &k1, &k2, s);
    }
    return peak_tests(s, k1, k2);
}

void poor_signal_detect(void) { alg::amplitude_watch(alg::working_headband()); }

}  // extern "C"

void alg::amplitude_watch(const HeadbandState &s) {
    const double *ch0 = s.filt1 + (ALG_RING - ALG_BLOCK);
    const double *ch1 = s.filt1 + s.stride + (ALG_RING - ALG_BLOCK);
    alg::amplitude_watch(s.rec->amplitude_flag, s.rec->amplitude_hold, ch0, ch1, ALG_BLOCK);
}
