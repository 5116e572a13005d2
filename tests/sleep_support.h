// Helpers for the sleep-path suites.
#ifndef ALG_TESTS_SLEEP_SUPPORT_H
#define ALG_TESTS_SLEEP_SUPPORT_H

#include <cstring>

#include "alg_algorithm.h"

namespace sleeptest {

// Puts the whole sleep state back to how it is when the library has just
// been loaded: clock, sample buffers, filter states, bookkeeping, histories.
inline void zero_sleep_state() {
    g_time_index = 0;
    std::memset(g_data_filt1_s, 0, sizeof g_data_filt1_s);
    std::memset(g_data_filt2_s, 0, sizeof g_data_filt2_s);
    std::memset(filt1_zf_sleep, 0, sizeof filt1_zf_sleep);
    std::memset(filt2_zf_s, 0, sizeof filt2_zf_s);
    std::memset(&cfg_s, 0, sizeof cfg_s);
    std::memset(&cfg_spindle, 0, sizeof cfg_spindle);
}

// A 2 x 16 block with every sample set to v.
struct Block {
    double v[32];
    explicit Block(double value = 0.0) {
        for (double &x : v) x = value;
    }
};

}  // namespace sleeptest

#endif
