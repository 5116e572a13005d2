// The real-time stage-1 filter (eight sections), optionally followed by the
// one-section stage 2, along the wavefront in 256-bit registers.  This file
// alone (with the other AVX2 kernels) is compiled for AVX2, never FMA; it
// runs only where the processor has AVX2.  No standard-library header may be
// included here (see fft_kernels.h).
//
// As in SectionChain (section_filter.h), iteration i runs section g on
// sample i - g, so that the sections of one iteration are independent.  Here
// sections k and k + 4 share a register: its low half holds both channels of
// section k, its high half those of section k + 4, so the eight sections take
// four register-wide evaluations of the section expression per iteration.
// Every lane still evaluates exactly the rounded expression of run_stage_literal on
// the same values, sample after sample.
//
// Streams: Q[j] holds streams j (low half) and j + 4 (high half), stream 0
// being the input and stream r + 1 the output of section r, each with its
// three newest values (a newest, then b, c).  Sections k and k + 4 read Q[k]
// and Q[k + 1] and push onto Q[k + 1].  Stream 4 lives twice, in the low half
// of Q[4] (pushed by section 3) and in the high half of Q[0] (pushed, with
// the next input sample, at the start of the next iteration).  Stage 2 reads
// its own input stream T (stream 8's values, from stage 2's own state) and
// writes U.  While the wavefront fills and drains, a lane whose section has
// no sample in this iteration leaves its streams untouched (masked pushes).
#include <immintrin.h>

#include "dsp/section_chain.h"

namespace {

constexpr int kBlock = alg::kChainBlock;

struct Stream {
    __m256d a, b, c;
};

inline void push(Stream &s, __m256d v) {
    s.c = s.b;
    s.b = s.a;
    s.a = v;
}
inline void push_masked(Stream &s, __m256d v, __m256d m) {
    s.c = _mm256_blendv_pd(s.c, s.b, m);
    s.b = _mm256_blendv_pd(s.b, s.a, m);
    s.a = _mm256_blendv_pd(s.a, v, m);
}

// A lane mask: low half set if lo, high half set if hi.
inline __m256d lanes(bool lo, bool hi) {
    const long long l = lo ? -1 : 0;
    const long long h = hi ? -1 : 0;
    return _mm256_castsi256_pd(_mm256_set_epi64x(h, h, l, l));
}

inline bool active(int i, int g) { return i - g >= 0 && i - g < kBlock; }

// State pair r of a stage state laid out [pair][channel][older, newer].
inline __m128d newer(const double *zf, int r) { return _mm_set_pd(zf[(r * 2 + 1) * 2 + 1], zf[(r * 2) * 2 + 1]); }
inline __m128d older(const double *zf, int r) { return _mm_set_pd(zf[(r * 2 + 1) * 2 + 0], zf[(r * 2) * 2 + 0]); }
inline void put(double *zf, int r, __m128d old_pair, __m128d new_pair) {
    _mm_storel_pd(zf + (r * 2) * 2 + 0, old_pair);
    _mm_storeh_pd(zf + (r * 2 + 1) * 2 + 0, old_pair);
    _mm_storel_pd(zf + (r * 2) * 2 + 1, new_pair);
    _mm_storeh_pd(zf + (r * 2 + 1) * 2 + 1, new_pair);
}
inline __m256d join(__m128d lo, __m128d hi) { return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1); }

struct Masked {
    static constexpr bool value = true;
};
struct Plain {
    static constexpr bool value = false;
};

template <bool kStage2>
void chain(const double *sos1, double *zf1, const double *sos2, double *zf2, const double *in, double *out1,
           double *out2) {
    // Coefficients of sections k (low half) and k + 4 (high half).
    __m256d c0[4], c1[4], c2[4], c4[4], c5[4];
    for (int k = 0; k < 4; ++k) {
        const double *lo = sos1 + 6 * k;
        const double *hi = sos1 + 6 * (k + 4);
        c0[k] = _mm256_set_pd(hi[0], hi[0], lo[0], lo[0]);
        c1[k] = _mm256_set_pd(hi[1], hi[1], lo[1], lo[1]);
        c2[k] = _mm256_set_pd(hi[2], hi[2], lo[2], lo[2]);
        c4[k] = _mm256_set_pd(hi[4], hi[4], lo[4], lo[4]);
        c5[k] = _mm256_set_pd(hi[5], hi[5], lo[5], lo[5]);
    }
    Stream q[5];
    for (int j = 0; j < 5; ++j) {
        q[j].a = join(newer(zf1, j), newer(zf1, j + 4));
        q[j].b = join(older(zf1, j), older(zf1, j + 4));
        q[j].c = _mm256_setzero_pd();
    }
    __m128d ta = _mm_setzero_pd(), tb = ta, tc = ta, ua = ta, ub = ta;
    __m128d d0 = ta, d1 = ta, d2 = ta, d4 = ta, d5 = ta;
    if (kStage2) {
        ta = newer(zf2, 0);
        tb = older(zf2, 0);
        ua = newer(zf2, 1);
        ub = older(zf2, 1);
        d0 = _mm_set1_pd(sos2[0]);
        d1 = _mm_set1_pd(sos2[1]);
        d2 = _mm_set1_pd(sos2[2]);
        d4 = _mm_set1_pd(sos2[4]);
        d5 = _mm_set1_pd(sos2[5]);
    }
    __m256d pending = _mm256_setzero_pd();  // sections 3 and 7 of the last iteration

    // One iteration; Masked while the wavefront fills or drains.
    auto iteration = [&](int i, auto masked) {
        constexpr bool kMasked = decltype(masked)::value;
        // Stage 2 first: it reads T before section 7 pushes onto it.
        if (kStage2 && active(i, 8)) {
            const __m128d feed =
                _mm_add_pd(_mm_add_pd(_mm_mul_pd(d0, ta), _mm_mul_pd(d1, tb)), _mm_mul_pd(d2, tc));
            const __m128d back = _mm_add_pd(_mm_mul_pd(d4, ua), _mm_mul_pd(d5, ub));
            const __m128d y = _mm_sub_pd(feed, back);
            ub = ua;
            ua = y;
            _mm_storel_pd(out2 + (i - 8), y);
            _mm_storeh_pd(out2 + kBlock + (i - 8), y);
        }
        // The next input sample and stream 4's newest value onto Q[0].
        {
            const __m128d x = i < kBlock ? _mm_set_pd(in[kBlock + i], in[i]) : _mm_setzero_pd();
            const __m256d v = _mm256_permute2f128_pd(_mm256_castpd128_pd256(x), pending, 0x20);
            if (kMasked) {
                push_masked(q[0], v, lanes(active(i, 0), active(i, 4)));
            } else {
                push(q[0], v);
            }
        }
        for (int k = 3; k >= 0; --k) {
            const Stream &x = q[k];
            Stream &o = q[k + 1];
            const __m256d feed = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(c0[k], x.a), _mm256_mul_pd(c1[k], x.b)),
                _mm256_mul_pd(c2[k], x.c));
            const __m256d back = _mm256_add_pd(_mm256_mul_pd(c4[k], o.a), _mm256_mul_pd(c5[k], o.b));
            const __m256d y = _mm256_sub_pd(feed, back);
            const bool lo = !kMasked || active(i, k);
            const bool hi = !kMasked || active(i, k + 4);
            if (kMasked) {
                push_masked(o, y, lanes(lo, hi));
            } else {
                push(o, y);
            }
            if (k == 3) {
                pending = y;
                if (hi) {
                    const __m128d s7 = _mm256_extractf128_pd(y, 1);
                    _mm_storel_pd(out1 + (i - 7), s7);
                    _mm_storeh_pd(out1 + kBlock + (i - 7), s7);
                    if (kStage2) {
                        tc = tb;
                        tb = ta;
                        ta = s7;
                    }
                }
            }
        }
    };
    const int last = kStage2 ? kBlock + 8 : kBlock + 7;  // iterations 0 .. last - 1
    int i = 0;
    for (; i < 7; ++i) iteration(i, Masked{});
    for (; i < kBlock; ++i) iteration(i, Plain{});
    for (; i < last; ++i) iteration(i, Masked{});

    for (int j = 0; j < 4; ++j) {
        put(zf1, j, _mm256_castpd256_pd128(q[j].b), _mm256_castpd256_pd128(q[j].a));
        put(zf1, j + 4, _mm256_extractf128_pd(q[j].b, 1), _mm256_extractf128_pd(q[j].a, 1));
    }
    put(zf1, 8, _mm256_extractf128_pd(q[4].b, 1), _mm256_extractf128_pd(q[4].a, 1));
    if (kStage2) {
        put(zf2, 0, tb, ta);
        put(zf2, 1, ub, ua);
    }
}

}  // namespace

void alg::detail::chain8_avx2(const double *sos1, double *zf1, const double *sos2, double *zf2,
                              const double *in, double *out1, double *out2) {
    if (sos2 != nullptr) {
        chain<true>(sos1, zf1, sos2, zf2, in, out1, out2);
    } else {
        chain<false>(sos1, zf1, nullptr, nullptr, in, out1, nullptr);
    }
}
