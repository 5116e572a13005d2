// State of the sleep onset and spindle path, and the start of a recording.
//
// The whole path shares one static set of state: the sample clock, the last
// 512 outputs of both filter stages per channel, the two filter states, the
// step and artifact bookkeeping (cfg_s) and the histories and results of the
// spindle watch (cfg_spindle).  All of it is zero when the library is loaded.
#include "common/fp_contract.h"
#include "alg_algorithm.h"
#include "sleep/sleep_state.h"

extern "C" {

int g_time_index = 0;
double g_data_filt1_s[1024] = {};
double g_data_filt2_s[1024] = {};
double filt1_zf_sleep[12] = {};
double filt2_zf_s[12] = {};
sleep_cfg_t cfg_s = {};
spindle_state_t cfg_spindle = {};

void reset_sleep(void) { alg::sleep_new_recording(alg::working_sleep()); }

}  // extern "C"

alg::SleepState alg::working_sleep() {
    return {&g_time_index, g_data_filt1_s, g_data_filt2_s, filt1_zf_sleep, filt2_zf_s, &cfg_s,
            &cfg_spindle};
}

// Clears the clock and everything that dates or counts events of the
// recording.  The power and RMS histories, the threshold, the flags, the
// block counter, the sample buffers and the filter states carry over, so a
// new recording starts with the filters and baselines already settled.
void alg::sleep_new_recording(const SleepState &st) {
    *st.time_index = 0;
    spindle_state_t &s = *st.spindles;
    s.drop_onset_time = 0.0;
    s.drop_onset_value = 0.0;
    s.steady_onset_time = 0.0;
    s.steady_onset_value = 0.0;
    s.onset_index = 0;
    for (int &end : s.spindle_end) end = 0;
    s.spindle_start = 0;
    s.sleep_confirm_index = 0;
}
