// Cascaded second-order sections in direct form I, shared by the real-time
// and the sleep-path filters (which differ only in block length, tables and
// state).  Internal to the library.
#ifndef ALG_DSP_SECTION_FILTER_H
#define ALG_DSP_SECTION_FILTER_H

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
// state zf, laid out as [pair][channel][older, newer].
template <int Block, int MaxSections>
void run_stage(const double *sos, int sections, double *zf, const double *in, double *out) {
    constexpr int kRow = Block + 2;
    double zi[2 * (MaxSections + 1)];
    double work[(MaxSections + 1) * kRow];
    std::memset(zi, 0, sizeof zi);
    std::memset(work, 0, sizeof work);
    for (int ch = 0; ch < 2; ++ch) {
        for (int r = 0; r <= sections; ++r) {
            zi[2 * r + 0] = zf[(r * 2 + ch) * 2 + 0];
            zi[2 * r + 1] = zf[(r * 2 + ch) * 2 + 1];
        }
        run_sections<Block>(sos, in + ch * Block, work, zi, sections);
        const double *last = work + sections * kRow;
        for (int i = 0; i < Block; ++i) out[ch * Block + i] = last[2 + i];
        for (int r = 0; r <= sections; ++r) {
            zf[(r * 2 + ch) * 2 + 0] = work[r * kRow + kRow - 2];
            zf[(r * 2 + ch) * 2 + 1] = work[r * kRow + kRow - 1];
        }
    }
}

}  // namespace alg

#endif
