// The window scan (detection_scan.h) in 256-bit registers: four positions of
// a raw window at a time, and the four window sums as the four lanes of one
// register, each lane adding its own window's samples in index order.  Each
// channel's screens run beside half of the sums (sixteen positions of the
// screens for every eight of the sums), which leaves registers enough for
// the screens' history and the sums' chain; the band lanes' windowing, when
// asked for, fills the multipliers the chain leaves idle.  Also the peak
// lanes' inputs and the band density in 256-bit registers.
// This file alone is compiled for AVX2 (never FMA); it runs only where the
// processor has AVX2.  No standard-library header may be included here.
#include "common/fp_contract.h"
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(ALG_PLAIN_ONLY)
#include <immintrin.h>

#include "common/eeg_constants.h"
#include "realtime/detection_scan.h"

namespace {

// One raw window's screens, carried from one group of four positions to
// the next.  D[g] are the differences at group g's positions 4g .. 4g+3,
// Q[g] = D[g] + D[g-1].
struct Screens {
    __m256d dprev = _mm256_setzero_pd();  // D of the previous group
    __m256d q1 = _mm256_setzero_pd();     // Q of the previous three groups
    __m256d q2 = _mm256_setzero_pd();
    __m256d q3 = _mm256_setzero_pd();
    __m256d rail = _mm256_setzero_pd();  // lanes where a screen was raised: sample at the rail,
    __m256d jump = _mm256_setzero_pd();  // jump candidate, possible flat stretch
    __m256d flat = _mm256_setzero_pd();
};

inline __m256d magnitude(__m256d v) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }

// Group g at positions p = 4g .. p+3 (cur = x[p ..], prev = x[p-1 ..]):
// the jump screen on its differences, the rail screen on its samples (rail;
// at p = 256, edge: difference 257 is no jump candidate and sample 256 is
// not looked at for the rail), and the returned U[g] = Q[g-1] + Q[g-3]: lane by lane the
// differences of groups g-1 .. g-4, the 16 differences d[p-16 .. p-1].
template <bool rail, bool edge>
inline __attribute__((always_inline)) __m256d group(Screens &s, __m256d cur, __m256d prev) {
    const __m256d d = magnitude(_mm256_sub_pd(cur, prev));
    __m256d jump = _mm256_cmp_pd(d, _mm256_set1_pd(alg::kJumpLimit), _CMP_GT_OQ);
    if (edge) jump = _mm256_and_pd(jump, _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, 0, -1)));
    s.jump = _mm256_or_pd(s.jump, jump);
    if (rail) {
        __m256d over = _mm256_cmp_pd(cur, _mm256_set1_pd(alg::kSaturationLevel), _CMP_GT_OQ);
        if (edge) over = _mm256_and_pd(over, _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, -1, 0)));
        s.rail = _mm256_or_pd(s.rail, over);
    }
    const __m256d u = _mm256_add_pd(s.q1, s.q3);
    const __m256d q = _mm256_add_pd(d, s.dprev);
    s.q3 = s.q2;
    s.q2 = s.q1;
    s.q1 = q;
    s.dprev = d;
    return u;
}

template <bool rail, bool edge>
inline __attribute__((always_inline)) __m256d group_at(Screens &s, const double *x, int p) {
    return group<rail, edge>(s, _mm256_loadu_pd(x + p), _mm256_loadu_pd(x + p - 1));
}

// Groups 4b .. 4b+3 at positions p = 16b .. p+15, and the flat screen of
// the stretches ending there: every stretch ending in group g holds the 16
// differences of U[g], whose lanes are added up here for four groups at
// once.  flat: 1 the first group's do not count (stretches start at 20),
// 2 all count.
template <int flat, bool rail, bool edge>
inline __attribute__((always_inline)) void batch(Screens &s, const double *x, int p) {
    const __m256d u0 = group_at<rail, edge>(s, x, p);
    const __m256d u1 = group_at<rail, false>(s, x, p + 4);
    const __m256d u2 = group_at<rail, false>(s, x, p + 8);
    const __m256d u3 = group_at<rail, false>(s, x, p + 12);
    const __m256d h01 = _mm256_add_pd(_mm256_unpacklo_pd(u0, u1), _mm256_unpackhi_pd(u0, u1));
    const __m256d h23 = _mm256_add_pd(_mm256_unpacklo_pd(u2, u3), _mm256_unpackhi_pd(u2, u3));
    const __m256d h = _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x21), _mm256_blend_pd(h01, h23, 0xc));
    __m256d low = _mm256_cmp_pd(h, _mm256_set1_pd(alg::kFlatScreen), _CMP_LT_OQ);
    if (flat == 1) low = _mm256_and_pd(low, _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, -1, 0)));
    s.flat = _mm256_or_pd(s.flat, low);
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

// Positions p .. p+15 of channel ch's band input (when windowed).
template <bool windowed>
inline __attribute__((always_inline)) void window_sixteen(const alg::BandWindowing *b, int ch, int p) {
    if (!windowed) return;
    const __m256d scale = _mm256_set1_pd(b->scale);
    for (int j = p; j < p + 16; j += 4) {
        const __m256d v = _mm256_mul_pd(_mm256_loadu_pd(b->x[ch] + j), _mm256_loadu_pd(b->window + j));
        _mm256_storeu_pd(b->out[ch] + j, _mm256_mul_pd(v, scale));
    }
}

// One raw window x screened whole, beside the sums of positions
// base .. base+255 (sixteen positions of the one for eight of the other),
// and channel ch's band input windowed along (sixteen positions a batch).
template <bool windowed>
inline __attribute__((always_inline)) void screen_window(Screens &s, const double *x, __m256d &acc,
                                                         const double *const *w, int base,
                                                         const alg::BandWindowing *b, int ch) {
    // Positions 0 .. 3: sample 0 has no predecessor in the window; standing
    // in for it, sample 0 itself gives a difference of 0 (or a NaN), which
    // is never a jump and is summed only for stretches before position 20.
    const __m256d c = _mm256_loadu_pd(x);
    group<false, false>(s, c, _mm256_permute4x64_pd(c, 0x90));
    group_at<false, false>(s, x, 4);
    group_at<false, false>(s, x, 8);
    group_at<false, false>(s, x, 12);
    acc = add_four(acc, w, base);
    acc = add_four(acc, w, base + 4);
    window_sixteen<windowed>(b, ch, 0);
    batch<1, false, false>(s, x, 16);
    acc = add_four(acc, w, base + 8);
    acc = add_four(acc, w, base + 12);
    window_sixteen<windowed>(b, ch, 16);
    for (int k = 2; k < 16; ++k) {
        batch<2, false, false>(s, x, 16 * k);
        acc = add_four(acc, w, base + 8 * k);
        acc = add_four(acc, w, base + 8 * k + 4);
        window_sixteen<windowed>(b, ch, 16 * k);
    }
    // Saturation looks at samples 257 .. 511.
    batch<2, true, true>(s, x, 256);
    acc = add_four(acc, w, base + 128);
    acc = add_four(acc, w, base + 132);
    window_sixteen<windowed>(b, ch, 256);
    for (int k = 17; k < 32; ++k) {
        batch<2, true, false>(s, x, 16 * k);
        acc = add_four(acc, w, base + 8 * k);
        acc = add_four(acc, w, base + 8 * k + 4);
        window_sixteen<windowed>(b, ch, 16 * k);
    }
}

int raised(const Screens &s) {
    return (_mm256_movemask_pd(s.rail) != 0 ? alg::kScreenRail : 0) |
           (_mm256_movemask_pd(s.jump) != 0 ? alg::kScreenJump : 0) |
           (_mm256_movemask_pd(s.flat) != 0 ? alg::kScreenFlat : 0);
}

}  // namespace

void alg::detail::scan_windows_avx2(const double *const *raw, const double *const *w2,
                                    const BandWindowing *bands, WindowScan *out) {
    const double *const w[4] = {raw[0], raw[1], w2[0], w2[1]};
    Screens s0;
    Screens s1;
    __m256d acc = _mm256_setzero_pd();
    if (bands != nullptr) {
        screen_window<true>(s0, raw[0], acc, w, 0, bands, 0);
        screen_window<true>(s1, raw[1], acc, w, 256, bands, 1);
    } else {
        screen_window<false>(s0, raw[0], acc, w, 0, bands, 0);
        screen_window<false>(s1, raw[1], acc, w, 256, bands, 1);
    }

    double sums[4];
    _mm256_storeu_pd(sums, acc);
    out->raw_sum[0] = sums[0];
    out->raw_sum[1] = sums[1];
    out->w2_sum[0] = sums[2];
    out->w2_sum[1] = sums[3];
    out->raised[0] = raised(s0);
    out->raised[1] = raised(s1);
}

void alg::detail::mean_removed_avx2(const double *x, double mean, double *out) {
    const __m256d m = _mm256_set1_pd(mean);
    for (int i = 0; i < 512; i += 8) {
        _mm256_storeu_pd(out + i, _mm256_sub_pd(_mm256_loadu_pd(x + i), m));
        _mm256_storeu_pd(out + i + 4, _mm256_sub_pd(_mm256_loadu_pd(x + i + 4), m));
    }
}

// Four bins of both channels a round; the division by 512 is the (exact)
// multiplication by 2^-9, the one by 250 a true division.
void alg::detail::band_density_avx2(const double *const *mod, int first, int last, double *density) {
    const __m256d to_one_sided = _mm256_set1_pd(0x1p-9);
    const __m256d rate = _mm256_set1_pd(250.0);
    int b = first;
    for (; b + 3 <= last; b += 4) {
        const __m256d a = _mm256_loadu_pd(mod[0] + b);
        const __m256d c = _mm256_loadu_pd(mod[1] + b);
        const __m256d ma = _mm256_mul_pd(a, a);
        const __m256d mc = _mm256_mul_pd(c, c);
        const __m256d da = _mm256_div_pd(_mm256_mul_pd(_mm256_add_pd(ma, ma), to_one_sided), rate);
        const __m256d dc = _mm256_div_pd(_mm256_mul_pd(_mm256_add_pd(mc, mc), to_one_sided), rate);
        const __m256d even = _mm256_unpacklo_pd(da, dc);  // bins b, b + 2
        const __m256d odd = _mm256_unpackhi_pd(da, dc);   // bins b + 1, b + 3
        _mm256_storeu_pd(density + 2 * b, _mm256_permute2f128_pd(even, odd, 0x20));
        _mm256_storeu_pd(density + 2 * b + 4, _mm256_permute2f128_pd(even, odd, 0x31));
    }
    for (; b <= last; ++b) {
        for (int ch = 0; ch < 2; ++ch) {
            const double m = mod[ch][b] * mod[ch][b];
            density[2 * b + ch] = ((m + m) / 512.0) / 250.0;
        }
    }
}

// Four bins a round; the division by 512 is the (exact) multiplication by 2^-9.
void alg::detail::peak_squares_avx2(const double *mod, int first, int last, double *sq) {
    const __m256d to_amplitude = _mm256_set1_pd(0x1p-9);
    int b = first;
    for (; b + 3 <= last; b += 4) {
        const __m256d m = _mm256_loadu_pd(mod + b);
        const __m256d t = _mm256_mul_pd(_mm256_add_pd(m, m), to_amplitude);
        _mm256_storeu_pd(sq + b, _mm256_mul_pd(t, t));
    }
    for (; b <= last; ++b) {
        const double t = (mod[b] + mod[b]) / 512.0;
        sq[b] = t * t;
    }
}

#endif  // x86-64
