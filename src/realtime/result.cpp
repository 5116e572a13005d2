// The real-time entry point: one block of one headband in, the detection
// codes, band means and logarithmic band-ratio indices of its latest analysis
// step out.
#include "common/fp_contract.h"
#include <cmath>
#include <cstring>

#include "alg_algorithm.h"
#include "common/eeg_constants.h"
#include "common/log10.h"
#include "realtime/headband_state.h"
#include "realtime/realtime_init.h"
#include "realtime/step_kernels.h"

namespace {

using namespace alg;  // the band names

// Band b of channel k in a band-by-band block.
inline double band(const double *B, Band b, int k) { return B[2 * b + k]; }

}  // namespace

namespace {

// The result of one block, the rings moved on beforehand or not.
alg_result_t block_result(const HeadbandState &s, const double *samples, bool rings_moved) {
    alg_cfg_t &rec = *s.rec;
    double block[2 * ALG_BLOCK];
    // The block is copied before the rings shift, because the caller's samples may lie inside the
    // very state that is about to move.
    std::memcpy(block, samples, sizeof block);
    double B[2 * ALG_BANDS];
    // B starts as the last stored band values, so a block that runs no analysis step writes them
    // back unchanged at the end.
    std::memcpy(B, rec.band_rel, sizeof B);
    double corr = 0.0;
    if (rings_moved) {
        process_moved_block(s, block, B, &corr);
    } else {
        process_block(s, block, ALG_BLOCK, B, &corr);
    }

    alg_result_t res;
    std::memset(&res, 0, sizeof res);
    // Without a step in this block, the band means and indices stay at the zeros set above.
    if (rec.step_done != 0) {
        res.delta = (band(B, kDelta, 0) + band(B, kDelta, 1)) / 2;
        res.theta = (band(B, kTheta, 0) + band(B, kTheta, 1)) / 2;
        res.alpha = (band(B, kAlpha, 0) + band(B, kAlpha, 1)) / 2;
        res.beta = (band(B, kBeta, 0) + band(B, kBeta, 1)) / 2;
        res.gamma = (band(B, kGamma, 0) + band(B, kGamma, 1)) / 2;
        const double m9 = (band(B, kLowBeta, 0) + band(B, kLowBeta, 1)) / 2;

        double log_tbr = 0.0;
        // A zero low-beta mean leaves log_tbr at 0 instead of dividing by it. Otherwise the
        // channel ratios are averaged before the logarithm: ratios 4 and 6 give log10(5), about
        // 0.7. A NaN fails both comparisons and so passes the clamp.
        if (m9 != 0) {
            log_tbr = alg::log10((band(B, kTheta, 0) / band(B, kLowBeta, 0) + band(B, kTheta, 1) / band(B, kLowBeta, 1)) / 2);
            if (log_tbr < -1) {
                log_tbr = -1;
            } else if (log_tbr > 3) {
                log_tbr = 3;
            }
        }
        // With corr 0.5 and log_tbr 0.7 the index is -1.0 + 0.7 = -0.3.
        double index = corr * (-2.0) + log_tbr;
        if (std::isnan(index)) {
            if (std::isnan(corr)) rec.signal_code[0] = kIndexNan;
            if (std::isnan(log_tbr)) rec.signal_code[1] = kIndexNan;
            index = 0;
        }
        // log_tbr is clamped or NaN by now, so an infinity can only come from corr; hence only the
        // first code is set.
        if (std::isinf(index)) {
            rec.signal_code[0] = kIndexInfinite;
            index = 0;
        }
        res.tbr_corr_index = index;
        res.log_tbr = log_tbr;

        // Positive when channel 1 has more alpha than channel 0: 0.2 against 0.1 gives about 0.3.
        res.alpha_asymmetry = alg::log10(band(B, kAlpha, 1)) - alg::log10(band(B, kAlpha, 0));
        res.log_slow_fast =
            alg::log10(((band(B, kDelta, 0) + band(B, kTheta, 0) + band(B, kAlpha, 0)) / band(B, kBeta, 0) +
                        (band(B, kDelta, 1) + band(B, kTheta, 1) + band(B, kAlpha, 1)) / band(B, kBeta, 1)) /
                       2);
        res.log_beta_ratio =
            alg::log10((band(B, kHighBeta, 0) / band(B, kBeta, 0) + band(B, kHighBeta, 1) / band(B, kBeta, 1)) / 2);
        res.log_slow_fast_2 = res.log_slow_fast;
    }
    // Copied after the index checks so that codes set there reach the caller; blocks without a
    // step report the codes still held in the record.
    res.result_valid = rec.result_valid;
    res.signal_code[0] = rec.signal_code[0];
    res.signal_code[1] = rec.signal_code[1];
    res.step_done = rec.step_done;

    std::memcpy(rec.band_rel, B, sizeof B);
    return res;
}

}  // namespace

alg_result_t alg::headband_result(const HeadbandState &s, const double *samples) {
    return block_result(s, samples, false);
}

// The caller must already have moved all three rings on by one block; going through process_block
// here would shift them twice.
alg_result_t alg::moved_headband_result(const HeadbandState &s, const double *block) {
    return block_result(s, block, true);
}

extern "C" {

// An unknown slot has null references and runs directly on the working state, with nothing loaded
// or saved. For a valid slot the full copy in and out is the fallback when the fused pass
// declines.
alg_result_t get_algorithm_result(const double *samples, int slot) {
    alg::ensure_realtime_initialised();
    const alg::SlotRefs s = alg::slot_refs(slot);
    alg_result_t fused;
    if (s.rec != nullptr && alg::fused_slot_result(s, samples, &fused)) return fused;
    if (s.rec != nullptr) global_get(&cfg, &cfg_time_step, s.rec, s.sched, s.store);
    const alg_result_t res = alg::headband_result(alg::working_headband(), samples);
    if (s.rec != nullptr) global_save(&cfg, &cfg_time_step, s.rec, s.sched, s.store);
    return res;
}

}  // extern "C"
