// The FFT engine's AVX2 implementation: 256-bit registers, four lanes.  This
// file alone is compiled for AVX2 (never with FMA); it runs only when the
// processor has AVX2 (see fft_dispatch.cpp).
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
    static reg gather(const double *const *in, int r) {
        return _mm256_set_pd(in[3][r], in[2][r], in[1][r], in[0][r]);
    }
    static reg add(reg a, reg b) { return _mm256_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm256_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm256_mul_pd(a, b); }
    static reg sqrt(reg a) { return _mm256_sqrt_pd(a); }
};

}  // namespace

namespace alg {
namespace fft {
namespace detail {

void full_avx2(const Tables &t, double *pr, double *pi, double *fr, double *fi) {
    full_transform<V4>(t, pr, pi, fr, fi);
}

void lanes_avx2(const Plan &plan, const double *const *in, const LaneOut *out) {
    lane_transforms<V4>(plan, in, out);
}

void single_avx2(const Plan &plan, const double *in, double *modulus) {
    single_transform<V4>(plan, in, modulus);
}

}  // namespace detail
}  // namespace fft
}  // namespace alg
