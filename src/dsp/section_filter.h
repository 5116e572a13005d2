// Cascaded second-order sections in direct form I, shared by the real-time
// and the sleep-path filters (which differ only in block length, tables and
// state).  Internal to the library.
#ifndef ALG_DSP_SECTION_FILTER_H
#define ALG_DSP_SECTION_FILTER_H

#include <cstdint>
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
// state zf ([pair][channel][older, newer]): the literal order, channel 0
// read in full, filtered and written before channel 1 is read.  This order
// is what an output overlapping the input sees, so such calls take it.
template <int Block, int Sections>
void run_stage_literal(const double *sos, double *zf, const double *in, double *out) {
    constexpr int kRow = Block + 2;
    double zi[2 * (Sections + 1)];
    double work[(Sections + 1) * kRow];
    for (int ch = 0; ch < 2; ++ch) {
        for (int r = 0; r <= Sections; ++r) {
            zi[2 * r + 0] = zf[(r * 2 + ch) * 2 + 0];
            zi[2 * r + 1] = zf[(r * 2 + ch) * 2 + 1];
        }
        run_sections<Block>(sos, in + ch * Block, work, zi, Sections);
        const double *last = work + Sections * kRow;
        for (int i = 0; i < Block; ++i) out[ch * Block + i] = last[2 + i];
        for (int r = 0; r <= Sections; ++r) {
            zf[(r * 2 + ch) * 2 + 0] = work[r * kRow + kRow - 2];
            zf[(r * 2 + ch) * 2 + 1] = work[r * kRow + kRow - 1];
        }
    }
}

// True when a stage may run along the wavefront with the literal results:
// the output is the input itself or lies apart from it (the literal order
// reads a channel in full before writing it; an output shifted against the
// input would see some of its samples already overwritten).
template <int Block>
bool chain_safe(const double *in, const double *out) {
    const auto lo_in = reinterpret_cast<std::uintptr_t>(in);
    const auto lo_out = reinterpret_cast<std::uintptr_t>(out);
    const std::uintptr_t bytes = sizeof(double) * 2 * Block;
    return in == out || lo_in + bytes <= lo_out || lo_out + bytes <= lo_in;
}

}  // namespace alg

#endif
