// The block pipeline of the real-time path: every block is filtered in two
// stages and appended to the raw, stage-1 and stage-2 rings; twice a second
// (every 125 samples, the first time after 512) an analysis step cuts a
// 512-sample window out of each ring, checks the raw window of both channels
// and, when both are clean, derives the relative band powers of the stage-1
// window and the inter-channel correlation of the stage-2 window.
#include "common/fp_contract.h"
#include <climits>
#include <cstring>

#include "alg_algorithm.h"
#include "common/kernel_set.h"
#include "dsp/section_chain.h"
#include "dsp/shift.h"
#include "realtime/headband_state.h"
#include "realtime/realtime_init.h"
#include "realtime/step_kernels.h"

namespace {

constexpr int kBlock = ALG_BLOCK;
constexpr int kN = ALG_NFFT;
constexpr int kStage1Sections = 8;
constexpr int kStage2Sections = 1;
static_assert(kStage1Sections == 8 && kStage2Sections == 1 && alg::kChainBlock == kBlock,
              "the filter chain's layout");

// Moves a two-channel ring on by one block (a plain shift by 29 positions,
// so that a window is a contiguous run).
void shift_ring(double *ring, int stride) {
    alg::shift_towards_front(ring, kN + kBlock, kBlock);
    alg::shift_towards_front(ring + stride, kN + kBlock, kBlock);
}

// Appends a block of new samples to a ring already moved on.
void place(double *ring, int stride, const double *block) {
    for (int ch = 0; ch < 2; ++ch) {
        double *r = ring + ch * stride;
        for (int i = 0; i < kBlock; ++i) r[kN + i] = block[ch * kBlock + i];
    }
}

// Moves the schedule on by n samples; true when an analysis step is due,
// with the counter then holding the samples received since the boundary.
//
// A step length of zero or less never comes due: the schedule stands still
// (no step, the counter unchanged) until the host sets a positive length.
// The counter saturates at INT_MAX, so that no length a host can set (up to
// INT_MAX) makes it overflow.
bool step_due(time_step_t &ts, int n) {
    const bool first = ts.first_pending == 1;
    const int length = first ? ts.first_step : ts.step;
    if (length <= 0) return false;
    ts.count = ts.count > INT_MAX - n ? INT_MAX : ts.count + n;
    if (ts.count < length) return false;
    ts.count -= length;
    if (first) ts.first_pending = 0;
    return true;
}

}  // namespace

void alg::process_block(const HeadbandState &s, const double *block, int n, double *band_block,
                        double *corr) {
    alg_cfg_t &rec = *s.rec;
    rec.result_valid = 0;
    rec.step_done = 0;
    // The rings move on by exactly one block: any other count would write
    // past them or leave stale samples in the window.  Nothing else changes.
    if (n != kBlock) return;
    shift_ring(s.raw, s.stride);
    shift_ring(s.filt1, s.stride);
    shift_ring(s.filt2, s.stride);
    process_moved_block(s, block, band_block, corr);
}

void alg::process_moved_block(const HeadbandState &s, const double *block, double *band_block,
                              double *corr) {
    alg_cfg_t &rec = *s.rec;
    rec.result_valid = 0;
    rec.step_done = 0;
    const int n = kBlock;
    double f1[2 * kBlock];
    double f2[2 * kBlock];
    place(s.raw, s.stride, block);
    // Both stages in one pass (the second reads the first's output, never
    // the ring).
    kernels().realtime_chain(&filt1_sos[0][0], s.filt1_zf, &filt2_sos[0][0], s.filt2_zf, block, f1, f2);
    place(s.filt1, s.stride, f1);
    place(s.filt2, s.stride, f2);
    amplitude_watch(s);

    time_step_t &ts = *s.sched;
    if (!step_due(ts, n)) return;
    // The window ends count samples before the newest one.  A remainder that
    // would put it outside the rings (step lengths changed by the host) runs
    // no analysis.
    if (ts.count < 0 || ts.count > kBlock) return;
    const int start = kBlock - ts.count;

    analysis_step(s, start, band_block, corr);
}

extern "C" {

void EEG_process(const double *block, int n, double *band_block, double *corr) {
    if (n == kBlock) alg::ensure_realtime_initialised();
    alg::process_block(alg::working_headband(), block, n, band_block, corr);
}

}  // extern "C"
