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
#include "common/fp_contract.h"
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(ALG_PLAIN_ONLY)
#include <immintrin.h>

#include "dsp/section_chain.h"

namespace {

constexpr int kBlock = alg::kChainBlock;
constexpr int kSleepBlock = alg::kSleepChainBlock;

struct Stream {
    __m256d a, b, c;
};

inline void push(Stream &s, __m256d v) {
    s.c = s.b;
    s.b = s.a;
    s.a = v;
}
// A push onto the lanes of one half or both (lo: the low half, hi: the
// high half); the other half keeps its stream.  The iterations that take it
// are unrolled, so lo and hi are known when this is compiled and the blends
// take immediate masks.
inline void push_lanes(Stream &s, __m256d v, bool lo, bool hi) {
    if (lo && hi) {
        push(s, v);
    } else if (lo) {
        s.c = _mm256_blend_pd(s.c, s.b, 0x3);
        s.b = _mm256_blend_pd(s.b, s.a, 0x3);
        s.a = _mm256_blend_pd(s.a, v, 0x3);
    } else if (hi) {
        s.c = _mm256_blend_pd(s.c, s.b, 0xC);
        s.b = _mm256_blend_pd(s.b, s.a, 0xC);
        s.a = _mm256_blend_pd(s.a, v, 0xC);
    }
}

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

// P pairs of sections: pair k holds sections k (low half) and k + P (high
// half).  Split: the low halves are a first stage of P sections (sos1, zf1,
// out1) and the high halves a second stage of P sections (sos2, zf2, out2)
// fed by the first's output, so that stream P's two copies are the first
// stage's output state and the second stage's input state.  Otherwise the
// 2P sections are one stage (sos1, zf1, out1), optionally followed by a
// one-section stage (Tail: sos2, zf2, out2) in 128-bit registers.
template <int P, int Block, bool Split, bool Tail>
void chain(const double *sos1, double *zf1, const double *sos2, double *zf2, const double *in, double *out1,
           double *out2) {
    static_assert(!(Split && Tail) && Block >= 2 * P, "a chain layout");
    constexpr int kLast = 2 * P - 1;  // the highest section of the pairs
    auto active = [](int i, int g) { return i - g >= 0 && i - g < Block; };
    // Coefficients of sections k (low half) and k + P (high half).
    __m256d c0[P], c1[P], c2[P], c4[P], c5[P];
    for (int k = 0; k < P; ++k) {
        const double *lo = sos1 + 6 * k;
        const double *hi = Split ? sos2 + 6 * k : sos1 + 6 * (k + P);
        c0[k] = _mm256_set_pd(hi[0], hi[0], lo[0], lo[0]);
        c1[k] = _mm256_set_pd(hi[1], hi[1], lo[1], lo[1]);
        c2[k] = _mm256_set_pd(hi[2], hi[2], lo[2], lo[2]);
        c4[k] = _mm256_set_pd(hi[4], hi[4], lo[4], lo[4]);
        c5[k] = _mm256_set_pd(hi[5], hi[5], lo[5], lo[5]);
    }
    // The state pair of each half: low half j is pair j of zf1; high half j
    // is pair j of zf2 (split) or pair j + P of zf1.
    double *const hi_zf = Split ? zf2 : zf1;
    const int hi_pair = Split ? 0 : P;
    Stream q[P + 1];
    for (int j = 0; j <= P; ++j) {
        q[j].a = join(newer(zf1, j), newer(hi_zf, j + hi_pair));
        q[j].b = join(older(zf1, j), older(hi_zf, j + hi_pair));
        q[j].c = _mm256_setzero_pd();
    }
    __m128d ta = _mm_setzero_pd(), tb = ta, tc = ta, ua = ta, ub = ta;
    __m128d d0 = ta, d1 = ta, d2 = ta, d4 = ta, d5 = ta;
    if (Tail) {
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
    __m256d pending = _mm256_setzero_pd();  // the last pair's outputs of the last iteration

    // One iteration; Masked while the wavefront fills or drains.
    auto iteration = [&](int i, auto masked) __attribute__((always_inline)) {
        constexpr bool kMasked = decltype(masked)::value;
        // The tail first: it reads T before section kLast pushes onto it.
        if (Tail && active(i, kLast + 1)) {
            const __m128d feed =
                _mm_add_pd(_mm_add_pd(_mm_mul_pd(d0, ta), _mm_mul_pd(d1, tb)), _mm_mul_pd(d2, tc));
            const __m128d back = _mm_add_pd(_mm_mul_pd(d4, ua), _mm_mul_pd(d5, ub));
            const __m128d y = _mm_sub_pd(feed, back);
            ub = ua;
            ua = y;
            _mm_storel_pd(out2 + (i - kLast - 1), y);
            _mm_storeh_pd(out2 + Block + (i - kLast - 1), y);
        }
        // The next input sample and stream P's newest value onto Q[0].
        {
            const __m128d x = i < Block ? _mm_set_pd(in[Block + i], in[i]) : _mm_setzero_pd();
            const __m256d v = _mm256_permute2f128_pd(_mm256_castpd128_pd256(x), pending, 0x20);
            if (kMasked) {
                push_lanes(q[0], v, active(i, 0), active(i, P));
            } else {
                push(q[0], v);
            }
        }
        for (int k = P - 1; k >= 0; --k) {
            const Stream &x = q[k];
            Stream &o = q[k + 1];
            const __m256d feed = _mm256_add_pd(
                _mm256_add_pd(_mm256_mul_pd(c0[k], x.a), _mm256_mul_pd(c1[k], x.b)),
                _mm256_mul_pd(c2[k], x.c));
            const __m256d back = _mm256_add_pd(_mm256_mul_pd(c4[k], o.a), _mm256_mul_pd(c5[k], o.b));
            const __m256d y = _mm256_sub_pd(feed, back);
            const bool lo = !kMasked || active(i, k);
            const bool hi = !kMasked || active(i, k + P);
            if (kMasked) {
                push_lanes(o, y, lo, hi);
            } else {
                push(o, y);
            }
            if (k == P - 1) {
                pending = y;
                const __m128d high = _mm256_extractf128_pd(y, 1);
                if (Split && lo) {
                    const __m128d low = _mm256_castpd256_pd128(y);
                    _mm_storel_pd(out1 + (i - (P - 1)), low);
                    _mm_storeh_pd(out1 + Block + (i - (P - 1)), low);
                }
                if (hi) {
                    double *out = Split ? out2 : out1;
                    _mm_storel_pd(out + (i - kLast), high);
                    _mm_storeh_pd(out + Block + (i - kLast), high);
                    if (Tail) {
                        tc = tb;
                        tb = ta;
                        ta = high;
                    }
                }
            }
        }
    };

    const int last = Tail ? Block + kLast + 1 : Block + kLast;  // iterations 0 .. last - 1
    int i = 0;
#pragma GCC unroll 16
    for (; i < kLast; ++i) iteration(i, Masked{});
    for (; i < Block; ++i) iteration(i, Plain{});
#pragma GCC unroll 16
    for (; i < last; ++i) iteration(i, Masked{});

    for (int j = 0; j <= P; ++j) {
        put(zf1, j, _mm256_castpd256_pd128(q[j].b), _mm256_castpd256_pd128(q[j].a));
    }
    for (int j = Split ? 0 : 1; j <= P; ++j) {
        put(hi_zf, j + hi_pair, _mm256_extractf128_pd(q[j].b, 1), _mm256_extractf128_pd(q[j].a, 1));
    }
    if (Tail) {
        put(zf2, 0, tb, ta);
        put(zf2, 1, ub, ua);
    }
}

}  // namespace

void alg::detail::chain8_avx2(const double *sos1, double *zf1, const double *sos2, double *zf2,
                              const double *in, double *out1, double *out2) {
    if (sos2 != nullptr) {
        chain<4, kBlock, false, true>(sos1, zf1, sos2, zf2, in, out1, out2);
    } else {
        chain<4, kBlock, false, false>(sos1, zf1, nullptr, nullptr, in, out1, nullptr);
    }
}

void alg::detail::sleep_chain_avx2(const double *sos1, double *zf1, const double *sos2, double *zf2,
                                   const double *in, double *out1, double *out2) {
    chain<2, kSleepBlock, true, false>(sos1, zf1, sos2, zf2, in, out1, out2);
}

void alg::detail::sleep_stage_avx2(const double *sos, double *zf, const double *in, double *out) {
    chain<1, kSleepBlock, false, false>(sos, zf, nullptr, nullptr, in, out, nullptr);
}

#endif  // x86-64
