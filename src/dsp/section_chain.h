// Internal: the real-time and sleep filter stages along the wavefront in
// 256-bit registers (section_chain_avx2.cpp), for processors with AVX2; the
// SSE2 path is SectionChain in section_filter.h, with the same results.
#ifndef ALG_DSP_SECTION_CHAIN_H
#define ALG_DSP_SECTION_CHAIN_H

namespace alg {

constexpr int kChainBlock = 29;       // ALG_BLOCK
constexpr int kSleepChainBlock = 16;  // ALG_SLEEP_BLOCK

namespace detail {
// Both channels of a 2 x 29 block through the eight sections of sos1 with
// state zf1 into out1 and, unless sos2 is null, on through the one section
// of sos2 with state zf2 into out2: run_stage_literal's results, bit for bit.  The
// output blocks must lie apart from the input (or be it: out1 == in with no
// second stage).
void chain8_avx2(const double *sos1, double *zf1, const double *sos2, double *zf2, const double *in,
                 double *out1, double *out2);
// A 2 x 16 sleep block through the two sections of sos1 (state zf1, into
// out1) and on through the two of sos2 (zf2, out2); out1 and out2 apart from
// the input.
void sleep_chain_avx2(const double *sos1, double *zf1, const double *sos2, double *zf2, const double *in,
                      double *out1, double *out2);
// A 2 x 16 sleep block through one stage of two sections (out apart from
// the input, or the input itself).
void sleep_stage_avx2(const double *sos, double *zf, const double *in, double *out);
}  // namespace detail

}  // namespace alg

#endif
