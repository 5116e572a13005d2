// Internal: the real-time state of one headband and the core that runs on it.
//
// A headband's state is its analysis record, its schedule, the two filter
// states and the three rings.  The core never names a global: it works on
// a HeadbandState, a set of views onto storage someone else owns.  The
// exported working state (cfg, cfg_time_step, filt1_zf, ...) is one such
// storage, a handle another.
//
// A ring is seen through a pointer to its oldest sample (position 0) and a
// channel stride: positions 0 .. ALG_RING - 1 of channel 1 start stride
// values after those of channel 0.  The working state and the slot stores
// have the stride ALG_RING (the two channels back to back); a handle keeps
// each channel in a longer buffer whose ring start moves on block by block
// (engine/headband.cpp).
#ifndef ALG_REALTIME_HEADBAND_STATE_H
#define ALG_REALTIME_HEADBAND_STATE_H

#include "alg_algorithm.h"

namespace alg {

struct HeadbandState {
    alg_cfg_t *rec;       // analysis record (codes, band block, amplitude watch)
    time_step_t *sched;   // step lengths, counter and first-step flag
    double *filt1_zf;     // stage-1 filter state, 36 doubles
    double *filt2_zf;     // stage-2 filter state, 8 doubles
    double *raw;          // raw ring, ALG_RING positions per channel
    double *filt1;        // stage-1 ring
    double *filt2;        // stage-2 ring
    int stride;           // channel 1's ring position 0, counted from channel 0's
};

// The exported working state of the slot interface.
HeadbandState working_headband();

// The record, schedule and store of slot 0..4; all null for any other slot.
struct SlotRefs {
    alg_cfg_t *rec;
    time_step_t *sched;
    device_store_t *store;
};
SlotRefs slot_refs(int slot);

// One block through filtering, the rings, the amplitude watch and the step
// schedule (what EEG_process does on the working state).
void process_block(const HeadbandState &s, const double *block, int n, double *band_block,
                   double *corr);

// The amplitude watch on the newest block of the stage-1 ring.
void amplitude_watch(const HeadbandState &s);

// One block of 58 samples in, the result record out (what
// get_algorithm_result does once the slot's state is in place).
alg_result_t headband_result(const HeadbandState &s, const double *samples);

// The ten band figures of a 2 x 512 one-sided density for an analysis
// length of nfft samples (alg_spectrum with the schedule's nfft).
void band_figures(int nfft, const double *density, double *log_power, double *rel_power,
                  double *log_index, double *rel_log_index);

}  // namespace alg

#endif
