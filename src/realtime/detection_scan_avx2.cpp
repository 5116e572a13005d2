// The window scan (detection_scan.h) in 256-bit registers: four positions of
// a raw window at a time, and the four window sums as the four lanes of one
// register, each lane adding its own window's samples in index order.  Each
// channel's screens run beside half of the sums (eight positions of the
// screens for every four of the sums), which keeps the registers for the
// screens' history and the sums' chain.
// This file alone is compiled for AVX2 (never FMA); it runs only where the
// processor has AVX2.  No standard-library header may be included here.
#include <immintrin.h>

#include "common/eeg_constants.h"
#include "realtime/detection_scan.h"

namespace {

// One raw window's screens, carried from four positions to the next.
struct Screens {
    __m256d p2prev = _mm256_setzero_pd();   // sums of 2, 4 and 8 differences at the
    __m256d p4prev = _mm256_setzero_pd();   // previous four positions
    __m256d p8prev = _mm256_setzero_pd();
    __m256d p8prev2 = _mm256_setzero_pd();  // and the sums of 8 eight positions back
    __m256d raised = _mm256_setzero_pd();  // lanes where a jump, a sample at the rail or a possible flat stretch showed
};

inline __m256d magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// Positions p .. p+3, from x[p-2 .. p+3] (b2 = x[p-2 ..], b1 = x[p-1 ..],
// cur = x[p ..]).  heads: the stretches ending here are looked at; rail: the
// samples are looked at for saturation; edge (p = 256): difference 257 is no
// jump candidate and sample 256 is not looked at for saturation.  The sums of
// the newest 16 differences of each stretch are formed pairwise (2, 4, 8,
// 16), each from sums of this group and of earlier ones.
template <bool heads, bool rail, bool edge>
inline __attribute__((always_inline)) void screen(Screens &s, __m256d cur, __m256d b1, __m256d b2) {
    const __m256d d = magnitude(_mm256_sub_pd(cur, b1));   // d[p .. p+3]
    const __m256d d1 = magnitude(_mm256_sub_pd(b1, b2));   // d[p-1 .. p+2]
    __m256d raise = _mm256_cmp_pd(d, _mm256_set1_pd(alg::kJumpLimit), _CMP_GT_OQ);
    if (edge) raise = _mm256_and_pd(raise, _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, 0, -1)));

    const __m256d p2 = _mm256_add_pd(d, d1);
    const __m256d p4 = _mm256_add_pd(p2, _mm256_permute2f128_pd(s.p2prev, p2, 0x21));
    const __m256d p8 = _mm256_add_pd(p4, s.p4prev);
    const __m256d p16 = _mm256_add_pd(p8, s.p8prev2);
    if (heads) raise = _mm256_or_pd(raise, _mm256_cmp_pd(p16, _mm256_set1_pd(alg::kFlatScreen), _CMP_LT_OQ));
    if (rail) {
        __m256d over = _mm256_cmp_pd(cur, _mm256_set1_pd(alg::kSaturationLevel), _CMP_GT_OQ);
        if (edge) over = _mm256_and_pd(over, _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, -1, 0)));
        raise = _mm256_or_pd(raise, over);
    }
    s.raised = _mm256_or_pd(s.raised, raise);
    s.p2prev = p2;
    s.p4prev = p4;
    s.p8prev2 = s.p8prev;
    s.p8prev = p8;
}

template <bool heads, bool rail, bool edge>
inline __attribute__((always_inline)) void screen_at(Screens &s, const double *x, int p) {
    screen<heads, rail, edge>(s, _mm256_loadu_pd(x + p), _mm256_loadu_pd(x + p - 1), _mm256_loadu_pd(x + p - 2));
}

// The four sums moved on by positions q .. q+3: the lanes hold the two raw
// and the two stage-2 windows' sums, and each of the four groups added is
// one position of all four windows (a 4 x 4 transpose).
inline __attribute__((always_inline)) __m256d add_four(__m256d acc, const double *const *w, int q) {
    const __m256d r0 = _mm256_loadu_pd(w[0] + q);
    const __m256d r1 = _mm256_loadu_pd(w[1] + q);
    const __m256d a = _mm256_loadu_pd(w[2] + q);
    const __m256d b = _mm256_loadu_pd(w[3] + q);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(a, b);
    const __m256d t3 = _mm256_unpackhi_pd(a, b);
    acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x20));
    acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x20));
    acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x31));
    return _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x31));
}

// One raw window x screened whole, beside the sums of positions
// base .. base+255.
inline __attribute__((always_inline)) void screen_window(Screens &s, const double *x, __m256d &acc,
                                                         const double *const *w, int base) {
    // Positions 0 .. 3: sample 0 has no predecessor in the window; standing
    // in for it, sample 0 itself gives a difference of 0 (or a NaN), which
    // is never a jump.  The sums of differences that reach before the
    // window only serve stretches that end before position 20.
    const __m256d c = _mm256_loadu_pd(x);
    screen<false, false, false>(s, c, _mm256_permute4x64_pd(c, 0x90), _mm256_permute4x64_pd(c, 0x40));
    screen_at<false, false, false>(s, x, 4);
    acc = add_four(acc, w, base);
    screen_at<false, false, false>(s, x, 8);
    screen_at<false, false, false>(s, x, 12);
    acc = add_four(acc, w, base + 4);
    // The first stretch ends at position 20.
    screen_at<false, false, false>(s, x, 16);
    screen_at<true, false, false>(s, x, 20);
    acc = add_four(acc, w, base + 8);
    for (int k = 3; k < 32; ++k) {
        screen_at<true, false, false>(s, x, 8 * k);
        screen_at<true, false, false>(s, x, 8 * k + 4);
        acc = add_four(acc, w, base + 4 * k);
    }
    // Saturation looks at samples 257 .. 511.
    screen_at<true, true, true>(s, x, 256);
    screen_at<true, true, false>(s, x, 260);
    acc = add_four(acc, w, base + 128);
    for (int k = 33; k < 64; ++k) {
        screen_at<true, true, false>(s, x, 8 * k);
        screen_at<true, true, false>(s, x, 8 * k + 4);
        acc = add_four(acc, w, base + 4 * k);
    }
}

}  // namespace

void alg::detail::scan_windows_avx2(const double *const *raw, const double *const *w2, WindowScan *out) {
    const double *const w[4] = {raw[0], raw[1], w2[0], w2[1]};
    Screens s0;
    Screens s1;
    __m256d acc = _mm256_setzero_pd();
    screen_window(s0, raw[0], acc, w, 0);
    screen_window(s1, raw[1], acc, w, 256);

    double sums[4];
    _mm256_storeu_pd(sums, acc);
    out->raw_sum[0] = sums[0];
    out->raw_sum[1] = sums[1];
    out->w2_sum[0] = sums[2];
    out->w2_sum[1] = sums[3];
    out->clean[0] = _mm256_movemask_pd(s0.raised) == 0 ? 1 : 0;
    out->clean[1] = _mm256_movemask_pd(s1.raised) == 0 ? 1 : 0;
}

void alg::detail::mean_removed_avx2(const double *x, double mean, double *out) {
    const __m256d m = _mm256_set1_pd(mean);
    for (int i = 0; i < 512; i += 8) {
        _mm256_storeu_pd(out + i, _mm256_sub_pd(_mm256_loadu_pd(x + i), m));
        _mm256_storeu_pd(out + i + 4, _mm256_sub_pd(_mm256_loadu_pd(x + i + 4), m));
    }
}
