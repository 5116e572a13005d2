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

// One stage's state for both channels in the two lanes of SSE2 registers:
// pair r (the last two inputs for r = 0, the last two outputs of section r
// otherwise) as older and newer values.  zf is laid out as
// [pair][channel][older, newer].
template <int MaxSections>
struct StageLanes {
    __m128d older[MaxSections + 1];
    __m128d newer[MaxSections + 1];

    void load(const double *zf, int sections) {
        for (int r = 0; r <= sections; ++r) {
            older[r] = _mm_set_pd(zf[(r * 2 + 1) * 2 + 0], zf[(r * 2 + 0) * 2 + 0]);
            newer[r] = _mm_set_pd(zf[(r * 2 + 1) * 2 + 1], zf[(r * 2 + 0) * 2 + 1]);
        }
    }
    void store(double *zf, int sections) const {
        for (int r = 0; r <= sections; ++r) {
            _mm_storel_pd(zf + (r * 2 + 0) * 2 + 0, older[r]);
            _mm_storeh_pd(zf + (r * 2 + 1) * 2 + 0, older[r]);
            _mm_storel_pd(zf + (r * 2 + 0) * 2 + 1, newer[r]);
            _mm_storeh_pd(zf + (r * 2 + 1) * 2 + 1, newer[r]);
        }
    }
    // One sample of both channels through every section; the stage's output.
    // Each output is the rounded expression run_sections evaluates.
    __m128d step(const double *sos, int sections, __m128d x) {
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
        return x;
    }
};

// Both channels of a 2 x Block block through one stage, carrying the stage's
// state zf: the two channels run in the two lanes of SSE2 registers, sample
// after sample through every section, with the section states held in
// registers.
template <int Block, int MaxSections>
void run_stage(const double *sos, int sections, double *zf, const double *in, double *out) {
    StageLanes<MaxSections> st;
    st.load(zf, sections);
    for (int n = 0; n < Block; ++n) {
        const __m128d y = st.step(sos, sections, _mm_set_pd(in[Block + n], in[n]));
        _mm_storel_pd(out + n, y);
        _mm_storeh_pd(out + Block + n, y);
    }
    st.store(zf, sections);
}

// Two stages in one pass: each sample leaves the first stage (into out1) and
// goes straight on through the second (into out2), as run_stage twice does.
template <int Block, int Sections1, int Sections2>
void run_two_stages(const double *sos1, double *zf1, const double *sos2, double *zf2,
                    const double *in, double *out1, double *out2) {
    StageLanes<Sections1> st1;
    StageLanes<Sections2> st2;
    st1.load(zf1, Sections1);
    st2.load(zf2, Sections2);
    for (int n = 0; n < Block; ++n) {
        const __m128d y1 = st1.step(sos1, Sections1, _mm_set_pd(in[Block + n], in[n]));
        _mm_storel_pd(out1 + n, y1);
        _mm_storeh_pd(out1 + Block + n, y1);
        const __m128d y2 = st2.step(sos2, Sections2, y1);
        _mm_storel_pd(out2 + n, y2);
        _mm_storeh_pd(out2 + Block + n, y2);
    }
    st1.store(zf1, Sections1);
    st2.store(zf2, Sections2);
}

}  // namespace alg

#endif
