// The window scan (detection_scan.h) in 256-bit registers: four positions of
// both raw windows at a time, and the four window sums as the four lanes of
// one register, each lane adding its own window's samples in index order.
// This file alone is compiled for AVX2 (never FMA); it runs only where the
// processor has AVX2.  No standard-library header may be included here.
#include <immintrin.h>

#include "common/eeg_constants.h"
#include "realtime/detection_scan.h"

namespace {

// One raw window's screens, carried from four positions to the next.
struct Screens {
    __m256d dprev = _mm256_setzero_pd();    // the differences at the previous four positions
    __m256d p2prev = _mm256_setzero_pd();   // their sums of 2, 4 and 8 differences
    __m256d p4prev = _mm256_setzero_pd();
    __m256d p8prev = _mm256_setzero_pd();
    __m256d p8prev2 = _mm256_setzero_pd();  // (and the sums of 8 eight positions back)
    int raised = 0;  // lanes where a jump, a sample at the rail or a possible flat stretch showed
};

// Positions p .. p+3 (cur = x[p .. p+3], prev = x[p-1 .. p+2]).  heads: the
// stretches ending here are looked at; rail: the samples count towards
// saturation; edge (p = 256): difference 257 is no jump candidate and
// sample 256 does not count towards saturation.  The sums of the newest 16
// differences of each stretch are formed pairwise (2, 4, 8, 16), each from
// the sums of this group and of earlier ones.
template <bool heads, bool rail, bool edge>
inline __attribute__((always_inline)) void screen(Screens &s, __m256d cur, __m256d prev) {
    const __m256d d = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(cur, prev));
    __m256d jump = _mm256_cmp_pd(d, _mm256_set1_pd(alg::kJumpLimit), _CMP_GT_OQ);
    if (edge) jump = _mm256_and_pd(jump, _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, 0, -1)));

    // d[i-1] from this group and the previous one; then p2[i-2] likewise.
    const __m256d d1 = _mm256_shuffle_pd(_mm256_permute2f128_pd(s.dprev, d, 0x21), d, 5);
    const __m256d p2 = _mm256_add_pd(d, d1);
    const __m256d p4 = _mm256_add_pd(p2, _mm256_permute2f128_pd(s.p2prev, p2, 0x21));
    const __m256d p8 = _mm256_add_pd(p4, s.p4prev);
    const __m256d p16 = _mm256_add_pd(p8, s.p8prev2);
    if (heads) jump = _mm256_or_pd(jump, _mm256_cmp_pd(p16, _mm256_set1_pd(alg::kFlatScreen), _CMP_LT_OQ));
    if (rail) {
        __m256d over = _mm256_cmp_pd(cur, _mm256_set1_pd(alg::kSaturationLevel), _CMP_GT_OQ);
        if (edge) over = _mm256_and_pd(over, _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, -1, 0)));
        jump = _mm256_or_pd(jump, over);
    }
    s.raised |= _mm256_movemask_pd(jump);
    s.dprev = d;
    s.p2prev = p2;
    s.p4prev = p4;
    s.p8prev2 = s.p8prev;
    s.p8prev = p8;
}

// The four sums moved on by positions p .. p+3: the lanes hold the two raw
// and the two stage-2 windows' sums, and each of the four groups added is
// one position of all four windows (a 4 x 4 transpose).
inline __attribute__((always_inline)) __m256d add_four(__m256d acc, __m256d r0, __m256d r1, __m256d a,
                                                       __m256d b) {
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(a, b);
    const __m256d t3 = _mm256_unpackhi_pd(a, b);
    acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x20));
    acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x20));
    acc = _mm256_add_pd(acc, _mm256_permute2f128_pd(t0, t2, 0x31));
    return _mm256_add_pd(acc, _mm256_permute2f128_pd(t1, t3, 0x31));
}

template <bool heads, bool rail, bool edge>
inline __attribute__((always_inline)) void group(Screens &s0, Screens &s1, __m256d &acc, const double *x0,
                                                 const double *x1, const double *y0, const double *y1,
                                                 int p) {
    const __m256d c0 = _mm256_loadu_pd(x0 + p);
    const __m256d c1 = _mm256_loadu_pd(x1 + p);
    screen<heads, rail, edge>(s0, c0, _mm256_loadu_pd(x0 + p - 1));
    screen<heads, rail, edge>(s1, c1, _mm256_loadu_pd(x1 + p - 1));
    acc = add_four(acc, c0, c1, _mm256_loadu_pd(y0 + p), _mm256_loadu_pd(y1 + p));
}

}  // namespace

void alg::detail::scan_windows_avx2(const double *const *raw, const double *const *w2, WindowScan *out) {
    const double *x0 = raw[0];
    const double *x1 = raw[1];
    const double *y0 = w2[0];
    const double *y1 = w2[1];
    Screens s0;
    Screens s1;
    __m256d acc = _mm256_setzero_pd();

    // Positions 0 .. 3: sample 0 has no predecessor in the window; standing
    // in for it, sample 0 itself gives a difference of 0 (or a NaN), which
    // is never a jump.
    {
        const __m256d c0 = _mm256_loadu_pd(x0);
        const __m256d c1 = _mm256_loadu_pd(x1);
        screen<false, false, false>(s0, c0, _mm256_permute4x64_pd(c0, 0x90));
        screen<false, false, false>(s1, c1, _mm256_permute4x64_pd(c1, 0x90));
        acc = add_four(acc, c0, c1, _mm256_loadu_pd(y0), _mm256_loadu_pd(y1));
    }
    // The first stretch ends at position 20.
    for (int p = 4; p < 20; p += 4) group<false, false, false>(s0, s1, acc, x0, x1, y0, y1, p);
    for (int p = 20; p < 256; p += 4) group<true, false, false>(s0, s1, acc, x0, x1, y0, y1, p);
    // Saturation counts samples 257 .. 511.
    group<true, true, true>(s0, s1, acc, x0, x1, y0, y1, 256);
    for (int p = 260; p < 512; p += 4) group<true, true, false>(s0, s1, acc, x0, x1, y0, y1, p);

    double sums[4];
    _mm256_storeu_pd(sums, acc);
    out->raw_sum[0] = sums[0];
    out->raw_sum[1] = sums[1];
    out->w2_sum[0] = sums[2];
    out->w2_sum[1] = sums[3];
    out->clean[0] = s0.raised == 0 ? 1 : 0;
    out->clean[1] = s1.raised == 0 ? 1 : 0;
}
