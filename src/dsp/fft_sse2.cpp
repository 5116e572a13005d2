// The FFT engine's SSE2 implementation (the baseline of every x86-64
// processor): 128-bit registers, two lanes.
#include <emmintrin.h>

#include "dsp/fft_engine.h"

namespace {
#include "dsp/fft_kernels.h"
}  // namespace

namespace alg {
namespace fft {
namespace detail {

void full_sse2(const Tables &t, double *pr, double *pi, double *fr, double *fi) {
    full_transform<V2>(t, pr, pi, fr, fi);
}

void lanes_sse2(const Plan &plan, const double *const *in, const LaneOut *out, bool moduli_only,
                Correlation *side) {
    lane_transforms<V2>(plan, in, out, moduli_only, side);
}

void single_sse2(const Plan &plan, const double *in, double *modulus) {
    single_transform<V2>(plan, in, modulus);
}

}  // namespace detail
}  // namespace fft
}  // namespace alg
