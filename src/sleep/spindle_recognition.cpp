// Spindle recognition and the per-block entry point of the sleep path.
//
// After the sleep onset, each excursion of the spindle-band RMS above the
// threshold that ends 251 to 749 samples (1 to 3 s) after it began is a
// spindle.  The ends of the last six spindles are kept, a spindle with no
// neighbour within 30 s on either side is dropped, and the first time six
// are on record the end of the fifth (the newest one judged against both of
// its neighbours) becomes the result.
#include "common/fp_contract.h"
#include "alg_algorithm.h"
#include "sleep/sleep_state.h"

namespace {

constexpr int kOnsetLag = 46080;      // 180 steps of 256 samples
constexpr int kShortestSpindle = 250; // lengths must exceed this ...
constexpr int kLongestSpindle = 750;  // ... and stay below this
constexpr int kIsolationGap = 7500;   // 30 s

bool onset_pending(double time, double value) { return time == 0.0 && value > 0.0; }

}  // namespace

void alg::sleep_recognize(const SleepState &st) {
    spindle_state_t &s = *st.spindles;
    const int t = *st.time_index;

    // Onset dating: back from the step that found it to the boundary of the
    // two halves of the power history.
    if (st.quality->step_done == 1 && s.onset_index == 0 &&
        (onset_pending(s.drop_onset_time, s.drop_onset_value) ||
         onset_pending(s.steady_onset_time, s.steady_onset_value))) {
        s.onset_index = t - kOnsetLag;
    }
    if (onset_pending(s.drop_onset_time, s.drop_onset_value)) {
        s.drop_onset_time = t - kOnsetLag;
    }
    if (onset_pending(s.steady_onset_time, s.steady_onset_value)) {
        s.steady_onset_time = t - kOnsetLag;
    }
    if (s.onset_index <= 0) return;

    if (s.current_rms > s.rms_threshold && s.spindle_start == 0) s.spindle_start = t;
    if (!(s.current_rms < s.rms_threshold) || s.spindle_start == 0) return;

    const int length = t - s.spindle_start;
    if (kShortestSpindle < length && length < kLongestSpindle) {
        int *e = s.spindle_end;
        for (int i = 0; i < 5; ++i) e[i] = e[i + 1];
        e[5] = t;
        // An empty entry counts as time 0, so a spindle with nothing before
        // it is dropped whenever the next one comes more than 30 s later.
        if (e[5] - e[4] > kIsolationGap && e[4] - e[3] > kIsolationGap) {
            for (int i = 4; i >= 1; --i) e[i] = e[i - 1];
            e[0] = 0;
        }
        if (e[0] != 0 && s.sleep_confirm_index == 0) s.sleep_confirm_index = e[4];
    }
    s.spindle_start = 0;
}

int alg::sleep_block(const SleepState &s, const double *block) {
    *s.time_index += ALG_SLEEP_BLOCK;
    sleep_features(s, block);
    sleep_recognize(s);
    return s.spindles->sleep_confirm_index;
}

extern "C" {

void spindle_recognize(void) { alg::sleep_recognize(alg::working_sleep()); }

// Caller limits: consecutive blocks of 16 samples per channel (32 readable
// values); a recording must stay below 2^31 samples (about 99 days) between
// reset_sleep calls, as the sample clock is an int.
int sleep_detect(const double *block) { return alg::sleep_block(alg::working_sleep(), block); }

}  // extern "C"
