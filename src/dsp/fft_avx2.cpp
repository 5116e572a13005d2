// The FFT engine's AVX2 implementation: 256-bit registers, four lanes.  This
// file alone is compiled for AVX2 (never with FMA); it runs only when the
// processor has AVX2 (see fft_dispatch.cpp).
#include "common/fp_contract.h"
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(ALG_PLAIN_ONLY)
#include <immintrin.h>

#include "dsp/fft_engine.h"

namespace {

#include "dsp/fft_kernels.h"

struct V4 {
    using reg = __m256d;
    static constexpr int W = 4;
    static reg load(const double *p) { return _mm256_loadu_pd(p); }
    static void store(double *p, reg v) { _mm256_storeu_pd(p, v); }
    static reg set1(double v) { return _mm256_set1_pd(v); }
    static reg zero() { return _mm256_setzero_pd(); }
    static void gather2(const double *const *in, int r, reg *at, reg *next) {
        const reg a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(in[0] + r)),
                                           _mm_loadu_pd(in[2] + r), 1);
        const reg b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(in[1] + r)),
                                           _mm_loadu_pd(in[3] + r), 1);
        *at = _mm256_unpacklo_pd(a, b);
        *next = _mm256_unpackhi_pd(a, b);
    }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
    static reg div(reg a, reg b) { return _mm256_div_pd(a, b); }
    static reg sqrt(reg a) { return _mm256_sqrt_pd(a); }
    static reg neg(reg a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    static void scatter(reg v, double *const *dst, int b) {
        const __m128d lo = _mm256_castpd256_pd128(v);
        const __m128d hi = _mm256_extractf128_pd(v, 1);
        _mm_storel_pd(dst[0] + b, lo);
        _mm_storeh_pd(dst[1] + b, lo);
        _mm_storel_pd(dst[2] + b, hi);
        _mm_storeh_pd(dst[3] + b, hi);
    }
    // The range test on the upper halves of the magnitudes' bit patterns
    // (sign cleared, compared as unsigned integers: +inf and every NaN lie
    // above 2^1000); the lower halves are collected too and ignored.
    static reg guard_start() { return _mm256_setzero_pd(); }
    static reg guard(reg acc, reg x) {
        const __m256i magnitude = _mm256_castpd_si256(_mm256_andnot_pd(_mm256_set1_pd(-0.0), x));
        return _mm256_castsi256_pd(_mm256_max_epu32(_mm256_castpd_si256(acc), magnitude));
    }
    static bool guard_failed(reg acc) {
        // 2^1000 has the upper half 0x7e700000.
        const __m256i over = _mm256_cmpgt_epi32(_mm256_castpd_si256(acc), _mm256_set1_epi32(0x7e6fffff));
        return (_mm256_movemask_ps(_mm256_castsi256_ps(over)) & 0xaa) != 0;
    }
};

}  // namespace

namespace alg {
namespace fft {
namespace detail {

void full_avx2(const Tables &t, double *pr, double *pi, double *fr, double *fi) {
    full_transform<V4>(t, pr, pi, fr, fi);
}

void lanes_avx2(const Plan &plan, const double *const *in, const LaneOut *out, bool moduli_only,
                Correlation *side) {
    lane_transforms<V4>(plan, in, out, moduli_only, side);
}

void single_avx2(const Plan &plan, const double *in, double *modulus) {
    single_transform<V4>(plan, in, modulus);
}

}  // namespace detail
}  // namespace fft
}  // namespace alg

#endif  // x86-64
