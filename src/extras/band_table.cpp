// The band table described: which bins each real-time band sums, where the
// stage-1 pre-filter leaves it in effect, and the pre-filter's own figures.
// The edges and bins follow from pxx_band_hz and the 512-point transform at
// 250 Hz (bin = round(hz * 512 / 250 + 1) - 1); the tests recompute them, and
// the pre-filter's gains from filt1_sos.
#include "common/fp_contract.h"
#include "alg_extras.h"

extern "C" {

const alg_band_info_t alg_band_table[ALG_BANDS] = {
    {"delta", 1, 4, 2, 8, 0.9765625, 3.90625, 2.0, 4.0, 1,
     "delta: 1-4 Hz bins (0.98-3.91 Hz) after the 2-65 Hz pre-filter (-24 dB at 1 Hz), effectively 2-4 Hz"},
    {"theta", 4, 8, 8, 16, 3.90625, 7.8125, 4.0, 8.0, 1,
     "theta: 4-8 Hz bins (3.91-7.81 Hz; the edge bins also count in delta and alpha)"},
    {"alpha", 8, 13, 16, 27, 7.8125, 13.18359375, 8.0, 13.0, 1,
     "alpha: 8-13 Hz bins (7.81-13.18 Hz; the edge bins also count in theta and beta)"},
    {"low_alpha", 8, 10, 16, 20, 7.8125, 9.765625, 8.0, 10.0, 0,
     "low_alpha: 8-10 Hz bins (7.81-9.77 Hz)"},
    {"high_alpha", 10, 13, 20, 27, 9.765625, 13.18359375, 10.0, 13.0, 0,
     "high_alpha: 10-13 Hz bins (9.77-13.18 Hz; the 9.77 Hz bin also counts in low_alpha)"},
    {"smr", 13, 15, 27, 31, 13.18359375, 15.13671875, 13.0, 15.0, 0,
     "smr: 13-15 Hz bins (13.18-15.14 Hz), the sensorimotor rhythm"},
    {"beta", 13, 37, 27, 76, 13.18359375, 37.109375, 13.0, 37.0, 1,
     "beta: 13-37 Hz bins (13.18-37.11 Hz; the edge bins also count in alpha and gamma)"},
    {"high_beta", 20, 37, 41, 76, 20.01953125, 37.109375, 20.0, 37.0, 0,
     "high_beta: 20-37 Hz bins (20.02-37.11 Hz)"},
    {"gamma", 37, 45, 76, 92, 37.109375, 44.921875, 37.0, 45.0, 1,
     "gamma: 37-45 Hz bins (37.11-44.92 Hz; the 37.11 Hz bin also counts in beta)"},
    {"low_beta", 13, 22, 27, 45, 13.18359375, 21.97265625, 13.0, 22.0, 0,
     "low_beta: 13-22 Hz bins (13.18-21.97 Hz), the denominator of log_tbr"},
};

const alg_prefilter_info_t alg_prefilter = {2.0, 65.0, 49.0, 51.0, -24.1, -3.0};

}  // extern "C"
