// Cascaded second-order sections in direct form I, shared by the real-time
// and the sleep-path filters (which differ only in block length, tables and
// state).  Internal to the library.
#ifndef ALG_DSP_SECTION_FILTER_H
#define ALG_DSP_SECTION_FILTER_H

#include <emmintrin.h>

#include <cstring>

namespace alg {

// One block of one channel through n_sections sections.  The work matrix has
// n_sections + 1 rows of Block + 2 values: row 0 holds state pair 0 (the last
// two inputs) and the block, row r the last two outputs of section r and its
// Block new outputs.  Each section keeps its own past inputs and outputs, so
// the past outputs of section j are the past inputs of section j + 1.
template <int Block>
void run_sections(const double *sos, const double *x, double *work, const double *zi,
                  int n_sections) {
    constexpr int kRow = Block + 2;
    for (int i = 0; i < Block; ++i) work[2 + i] = x[i];
    for (int r = 0; r <= n_sections; ++r) {
        work[r * kRow + 0] = zi[2 * r + 0];
        work[r * kRow + 1] = zi[2 * r + 1];
    }
    for (int n = 2; n < kRow; ++n) {
        for (int j = 0; j < n_sections; ++j) {
            const double *c = sos + 6 * j;
            const double *in = work + j * kRow;
            double *out = work + (j + 1) * kRow;
            out[n] = ((c[0] * in[n] + c[1] * in[n - 1]) + c[2] * in[n - 2]) -
                     (c[4] * out[n - 1] + c[5] * out[n - 2]);
        }
    }
}

// Both channels of a 2 x Block block through one stage, carrying the stage's
// state zf, laid out as [pair][channel][older, newer].  The two channels run
// in the two lanes of SSE2 registers, sample after sample through every
// section, with each section's past inputs and outputs held in registers:
// every output is the same rounded expression run_sections evaluates.
template <int Block, int MaxSections>
void run_stage(const double *sos, int sections, double *zf, const double *in, double *out) {
    __m128d older[MaxSections + 1];
    __m128d newer[MaxSections + 1];
    for (int r = 0; r <= sections; ++r) {
        older[r] = _mm_set_pd(zf[(r * 2 + 1) * 2 + 0], zf[(r * 2 + 0) * 2 + 0]);
        newer[r] = _mm_set_pd(zf[(r * 2 + 1) * 2 + 1], zf[(r * 2 + 0) * 2 + 1]);
    }
    for (int n = 0; n < Block; ++n) {
        __m128d x = _mm_set_pd(in[Block + n], in[n]);
        for (int j = 0; j < sections; ++j) {
            const double *c = sos + 6 * j;
            const __m128d feed = _mm_add_pd(
                _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c[0]), x), _mm_mul_pd(_mm_set1_pd(c[1]), newer[j])),
                _mm_mul_pd(_mm_set1_pd(c[2]), older[j]));
            const __m128d back = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c[4]), newer[j + 1]),
                                            _mm_mul_pd(_mm_set1_pd(c[5]), older[j + 1]));
            const __m128d y = _mm_sub_pd(feed, back);
            older[j] = newer[j];
            newer[j] = x;
            x = y;
        }
        older[sections] = newer[sections];
        newer[sections] = x;
        _mm_storel_pd(out + n, x);
        _mm_storeh_pd(out + Block + n, x);
    }
    for (int r = 0; r <= sections; ++r) {
        _mm_storel_pd(zf + (r * 2 + 0) * 2 + 0, older[r]);
        _mm_storeh_pd(zf + (r * 2 + 1) * 2 + 0, older[r]);
        _mm_storel_pd(zf + (r * 2 + 0) * 2 + 1, newer[r]);
        _mm_storeh_pd(zf + (r * 2 + 1) * 2 + 1, newer[r]);
    }
}

}  // namespace alg

#endif
