// Internal: the state of one sleep recording and the core that runs on it.
//
// A recording's state is its sample clock, the last 512 outputs of both
// filter stages per channel, the two filter states, the step and artifact
// bookkeeping and the spindle watch.  The core works on a SleepState, a set
// of views onto storage someone else owns: the exported sleep globals are
// one such storage, a sleep handle another.
#ifndef ALG_SLEEP_SLEEP_STATE_H
#define ALG_SLEEP_SLEEP_STATE_H

#include "alg_algorithm.h"

namespace alg {

constexpr int kSleepBuffer = 512;       // retained filter outputs per channel
constexpr int kSleepFilterState = 12;   // doubles of state per filter stage

struct SleepState {
    int *time_index;              // sample clock of the recording
    double *filt1;                // stage-1 outputs, 2 x 512
    double *filt2;                // stage-2 outputs, 2 x 512
    double *filt1_zf;             // stage-1 filter state, 12 doubles
    double *filt2_zf;             // stage-2 filter state, 12 doubles
    sleep_cfg_t *quality;         // step and artifact bookkeeping
    spindle_state_t *spindles;    // histories, onset and spindle results
};

// The exported sleep state.
SleepState working_sleep();

// Both filter stages over one 2 x 16 block, into the sample buffers.
void sleep_filter(const SleepState &s, const double *block);
// Saturation/jump watch on a raw block and its hold.
void sleep_quality_watch(const SleepState &s, const double *block);
// Amplitude watch on the newest stage-1 block and its hold.
void sleep_amplitude_watch(const SleepState &s);
// The per-block feature step (filters, watches, RMS, power step).
void sleep_features(const SleepState &s, const double *block);
// Onset dating and spindle recognition.
void sleep_recognize(const SleepState &s);
// One block through the whole path; the sleep-confirmation index.
int sleep_block(const SleepState &s, const double *block);
// The start of a new recording (what reset_sleep does).
void sleep_new_recording(const SleepState &s);

}  // namespace alg

#endif
