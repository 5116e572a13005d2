// Test helpers shared by the suites.
#ifndef ALG_TESTS_SUPPORT_H
#define ALG_TESTS_SUPPORT_H

#include <cstring>

#include "alg_algorithm.h"

namespace algtest {

// Puts the real-time state back to how the library is at load: every
// record, store, filter state and ring zero, all slots free.  (Names are
// left as they are; tests that depend on names delete what they add.)
inline void zero_realtime_state() {
    std::memset(&cfg, 0, sizeof cfg);
    std::memset(&cfg_time_step, 0, sizeof cfg_time_step);
    std::memset(filt1_zf, 0, sizeof filt1_zf);
    std::memset(filt2_zf, 0, sizeof filt2_zf);
    std::memset(g_data_raw, 0, sizeof g_data_raw);
    std::memset(g_data_filt1, 0, sizeof g_data_filt1);
    std::memset(g_data_filt2, 0, sizeof g_data_filt2);
    alg_cfg_t *recs[] = {&dev0_cfg, &dev1_cfg, &dev2_cfg, &dev3_cfg, &dev4_cfg};
    time_step_t *scheds[] = {&dev0_cfg_time_step, &dev1_cfg_time_step, &dev2_cfg_time_step,
                             &dev3_cfg_time_step, &dev4_cfg_time_step};
    device_store_t *stores[] = {&data_device0, &data_device1, &data_device2, &data_device3,
                                &data_device4};
    for (int i = 0; i < 5; ++i) {
        std::memset(recs[i], 0, sizeof *recs[i]);
        std::memset(scheds[i], 0, sizeof *scheds[i]);
        std::memset(stores[i], 0, sizeof *stores[i]);
    }
}

// Bit-level equality of doubles (distinguishes -0.0 and compares NaNs).
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace algtest

#endif
