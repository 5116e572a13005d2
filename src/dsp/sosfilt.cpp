// Second-order-section filtering of the real-time blocks.
//
// Stage 1 is a 2-65 Hz band-pass (Butterworth low-pass at 65 Hz, fourth-order
// high-pass at 2 Hz) cascaded with a tenth-order 49-51 Hz band-stop against
// mains; stage 2 is a second-order 22 Hz high-pass applied to the output of
// stage 1.  Each section runs in direct form I and keeps its own last two
// inputs and outputs, carried from block to block so that consecutive blocks
// filter as one continuous stream.
#include "common/fp_contract.h"
#include <cstring>

#include "alg_algorithm.h"
#include "common/kernel_set.h"
#include "dsp/section_chain.h"
#include "dsp/section_filter.h"

namespace {

constexpr int kBlock = ALG_BLOCK;   // samples per channel and block
static_assert(alg::kChainBlock == kBlock, "the filter chain's block");

}  // namespace

extern "C" {

// Rows of b0 b1 b2 a0 a1 a2.  The overall gain is spread over the numerators,
// hence the large values in sections 3 and 8 and the small ones in 2 and 4.
const double filt1_sos[8][6] = {
    {0.311538774228124, 0.623077548456248, 0.311538774228124, 1.0, 0.0736238463849783,
     0.172531250527518},
    {0.00335294643902567, -0.00670589287805134, 0.00335294643902567, 1.0, -1.90886497891192,
     0.911279007236065},
    {279.284972009193, -558.569944018386, 279.284972009193, 1.0, -1.95979168899663,
     0.962270121310565},
    {0.0594633014335182, -0.0367619511873464, 0.0594633014335182, 1.0, -0.603069256508999,
     0.950956781501069},
    {1.60037263931895, -0.989397147986892, 1.60037263931895, 1.0, -0.578174027308896,
     0.959957449423027},
    {0.329557556928536, -0.203742115374692, 0.329557556928536, 1.0, -0.633385592112332,
     0.960332677301608},
    {1.79017169208869, -1.10673647064671, 1.79017169208869, 1.0, -0.567968771835226,
     0.984473568901825},
    {16.4201677630197, -10.1514277081815, 16.4201677630197, 1.0, -0.658268694604014,
     0.984711116556859},
};

const double filt2_sos[1][6] = {
    {0.67487816786204, -1.34975633572408, 0.67487816786204, 1.0, -1.24110061349823,
     0.458412057949929},
};

void sosfilt(const double *sos, const double *x, double *work, const double *zi,
             int n_sections) {
    alg::run_sections<kBlock>(sos, x, work, zi, n_sections);
}

void alg_preprocess(const double *in, double *out, int stage) {
    if (stage == 1) {
        if (alg::chain_safe<kBlock>(in, out)) {
            alg::kernels().realtime_chain(&filt1_sos[0][0], filt1_zf, nullptr, nullptr, in, out, nullptr);
        } else {
            alg::run_stage_literal<kBlock, 8>(&filt1_sos[0][0], filt1_zf, in, out);
        }
    } else if (stage == 2) {
        if (alg::chain_safe<kBlock>(in, out)) {
            alg::kernels().realtime_stage2(&filt2_sos[0][0], filt2_zf, in, out);
        } else {
            alg::run_stage_literal<kBlock, 1>(&filt2_sos[0][0], filt2_zf, in, out);
        }
    } else {
        // No such stage: never mix one stage's table with another's state.
        std::memset(out, 0, sizeof(double) * 2 * kBlock);
    }
}

}  // extern "C"
