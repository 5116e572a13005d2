// The window scan (detection_scan.h) in 128-bit registers: two positions of
// a raw window at a time, the raw sums of both channels in one register and
// the stage-2 sums in another, each channel's screens beside half of the
// sums.  Also the peak lanes' inputs and the band density.  Included by
// src/forms/*.cpp inside the namespace of each form (after
// common/simd128.h, common/eeg_constants.h and realtime/detection_scan.h);
// no include guard, no includes.


// One raw window's screens, carried from two positions to the next.
struct Screens {
    __m128d dprev = _mm_setzero_pd();   // the differences at the previous two positions
    __m128d p2prev = _mm_setzero_pd();  // their sums of 2 differences
    // Sums of 4 and of 8 differences, p4[k] and p8[k] ending 2 (k + 1)
    // positions back.
    __m128d p4[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
    __m128d p8[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    __m128d rail = _mm_setzero_pd();  // lanes where a screen was raised: sample at the rail,
    __m128d jump = _mm_setzero_pd();  // jump candidate, possible flat stretch
    __m128d flat = _mm_setzero_pd();
};

// Positions p, p+1 (cur = x[p], x[p+1]; prev = x[p-1], x[p]).  heads: the
// stretches ending here are looked at; rail: the samples are looked at for
// saturation; edge (p = 256): difference 257 is no jump candidate and sample
// 256 is not looked at for the rail.  The newest 16 differences of each
// stretch are added pairwise (2, 4, 8, 16), from sums of this pair of
// positions and of earlier ones.
template <bool heads, bool rail, bool edge>
inline __attribute__((always_inline)) void screen(Screens &s, __m128d cur, __m128d prev) {
    const __m128d d = _mm_andnot_pd(_mm_set1_pd(-0.0), _mm_sub_pd(cur, prev));
    __m128d jump = _mm_cmpgt_pd(d, _mm_set1_pd(alg::kJumpLimit));
    if (edge) jump = _mm_and_pd(jump, _mm_castsi128_pd(_mm_set_epi64x(0, -1)));
    s.jump = _mm_or_pd(s.jump, jump);
    const __m128d p2 = _mm_add_pd(d, _mm_shuffle_pd(s.dprev, d, 1));
    const __m128d p4 = _mm_add_pd(p2, s.p2prev);
    const __m128d p8 = _mm_add_pd(p4, s.p4[1]);
    const __m128d p16 = _mm_add_pd(p8, s.p8[3]);
    if (heads) s.flat = _mm_or_pd(s.flat, _mm_cmplt_pd(p16, _mm_set1_pd(alg::kFlatScreen)));
    if (rail) {
        __m128d over = _mm_cmpgt_pd(cur, _mm_set1_pd(alg::kSaturationLevel));
        if (edge) over = _mm_and_pd(over, _mm_castsi128_pd(_mm_set_epi64x(-1, 0)));
        s.rail = _mm_or_pd(s.rail, over);
    }
    s.dprev = d;
    s.p2prev = p2;
    s.p4[1] = s.p4[0];
    s.p4[0] = p4;
    s.p8[3] = s.p8[2];
    s.p8[2] = s.p8[1];
    s.p8[1] = s.p8[0];
    s.p8[0] = p8;
}

template <bool heads, bool rail, bool edge>
inline __attribute__((always_inline)) void screen_at(Screens &s, const double *x, int p) {
    screen<heads, rail, edge>(s, _mm_loadu_pd(x + p), _mm_loadu_pd(x + p - 1));
}

// The sums moved on by positions q, q+1: raw_acc holds the raw windows'
// sums, w2_acc the stage-2 windows'.
inline __attribute__((always_inline)) void add_two(__m128d &raw_acc, __m128d &w2_acc, const double *const *w,
                                                   int q) {
    const __m128d r0 = _mm_loadu_pd(w[0] + q);
    const __m128d r1 = _mm_loadu_pd(w[1] + q);
    raw_acc = _mm_add_pd(_mm_add_pd(raw_acc, _mm_unpacklo_pd(r0, r1)), _mm_unpackhi_pd(r0, r1));
    const __m128d a = _mm_loadu_pd(w[2] + q);
    const __m128d b = _mm_loadu_pd(w[3] + q);
    w2_acc = _mm_add_pd(_mm_add_pd(w2_acc, _mm_unpacklo_pd(a, b)), _mm_unpackhi_pd(a, b));
}

// Positions p .. p+3 of channel ch's band input (when windowed).
template <bool windowed>
inline __attribute__((always_inline)) void window_four(const alg::BandWindowing *b, int ch, int p) {
    if (!windowed) return;
    const __m128d scale = _mm_set1_pd(b->scale);
    for (int j = p; j < p + 4; j += 2) {
        const __m128d v = _mm_mul_pd(_mm_loadu_pd(b->x[ch] + j), _mm_loadu_pd(b->window + j));
        _mm_storeu_pd(b->out[ch] + j, _mm_mul_pd(v, scale));
    }
}

// One raw window x screened whole, beside the sums of positions
// base .. base+255 (four positions of the one for two of the other), and
// channel ch's band input windowed along (four positions at a time).
template <bool windowed>
inline __attribute__((always_inline)) void screen_window(Screens &s, const double *x, __m128d &raw_acc,
                                                         __m128d &w2_acc, const double *const *w, int base,
                                                         const alg::BandWindowing *b, int ch) {
    // Positions 0 and 1: sample 0 stands in for its missing predecessor (a
    // difference of 0 or a NaN, never a jump).
    const __m128d c = _mm_loadu_pd(x);
    screen<false, false, false>(s, c, _mm_unpacklo_pd(c, c));
    screen_at<false, false, false>(s, x, 2);
    add_two(raw_acc, w2_acc, w, base);
    window_four<windowed>(b, ch, 0);
    for (int k = 1; k < 5; ++k) {
        screen_at<false, false, false>(s, x, 4 * k);
        screen_at<false, false, false>(s, x, 4 * k + 2);
        add_two(raw_acc, w2_acc, w, base + 2 * k);
        window_four<windowed>(b, ch, 4 * k);
    }
    // The first stretch ends at position 20.
    for (int k = 5; k < 64; ++k) {
        screen_at<true, false, false>(s, x, 4 * k);
        screen_at<true, false, false>(s, x, 4 * k + 2);
        add_two(raw_acc, w2_acc, w, base + 2 * k);
        window_four<windowed>(b, ch, 4 * k);
    }
    // Saturation looks at samples 257 .. 511.
    screen_at<true, true, true>(s, x, 256);
    screen_at<true, true, false>(s, x, 258);
    add_two(raw_acc, w2_acc, w, base + 128);
    window_four<windowed>(b, ch, 256);
    for (int k = 65; k < 128; ++k) {
        screen_at<true, true, false>(s, x, 4 * k);
        screen_at<true, true, false>(s, x, 4 * k + 2);
        add_two(raw_acc, w2_acc, w, base + 2 * k);
        window_four<windowed>(b, ch, 4 * k);
    }
}

int raised(const Screens &s) {
    return (_mm_movemask_pd(s.rail) != 0 ? alg::kScreenRail : 0) |
           (_mm_movemask_pd(s.jump) != 0 ? alg::kScreenJump : 0) |
           (_mm_movemask_pd(s.flat) != 0 ? alg::kScreenFlat : 0);
}

void scan_windows_2(const double *const *raw, const double *const *w2,
                                    const BandWindowing *bands, WindowScan *out) {
    const double *const w[4] = {raw[0], raw[1], w2[0], w2[1]};
    Screens s0;
    Screens s1;
    __m128d raw_acc = _mm_setzero_pd();
    __m128d w2_acc = _mm_setzero_pd();
    if (bands != nullptr) {
        screen_window<true>(s0, raw[0], raw_acc, w2_acc, w, 0, bands, 0);
        screen_window<true>(s1, raw[1], raw_acc, w2_acc, w, 256, bands, 1);
    } else {
        screen_window<false>(s0, raw[0], raw_acc, w2_acc, w, 0, bands, 0);
        screen_window<false>(s1, raw[1], raw_acc, w2_acc, w, 256, bands, 1);
    }

    _mm_storeu_pd(out->raw_sum, raw_acc);
    _mm_storeu_pd(out->w2_sum, w2_acc);
    out->raised[0] = raised(s0);
    out->raised[1] = raised(s1);
}

void mean_removed_2(const double *x, double mean, double *out) {
    const __m128d m = _mm_set1_pd(mean);
    for (int i = 0; i < 512; i += 2) _mm_storeu_pd(out + i, _mm_sub_pd(_mm_loadu_pd(x + i), m));
}

void band_density_1(const double *const *mod, int first, int last, double *density) {
    for (int b = first; b <= last; ++b) {
        for (int ch = 0; ch < 2; ++ch) {
            const double m = mod[ch][b] * mod[ch][b];
            density[2 * b + ch] = ((m + m) / 512.0) / 250.0;
        }
    }
}

void peak_squares_1(const double *mod, int first, int last, double *sq) {
    for (int b = first; b <= last; ++b) {
        const double t = (mod[b] + mod[b]) / 512.0;
        sq[b] = t * t;
    }
}
