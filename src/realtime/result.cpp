// The real-time entry point: one block of one headband in, the detection
// codes, band means and logarithmic band-ratio indices of its latest analysis
// step out.
#include <cmath>
#include <cstring>

#include "alg_algorithm.h"
#include "realtime/headband_state.h"
#include "realtime/realtime_init.h"

namespace {

struct Slot {
    alg_cfg_t *rec;
    time_step_t *sched;
    device_store_t *store;
};

Slot slot_state(int slot) {
    switch (slot) {
        case 0: return {&dev0_cfg, &dev0_cfg_time_step, &data_device0};
        case 1: return {&dev1_cfg, &dev1_cfg_time_step, &data_device1};
        case 2: return {&dev2_cfg, &dev2_cfg_time_step, &data_device2};
        case 3: return {&dev3_cfg, &dev3_cfg_time_step, &data_device3};
        case 4: return {&dev4_cfg, &dev4_cfg_time_step, &data_device4};
        default: return {nullptr, nullptr, nullptr};
    }
}

// Band b of channel k in a band-by-band block.
inline double band(const double *B, int b, int k) { return B[2 * b + k]; }

}  // namespace

alg_result_t alg::headband_result(const HeadbandState &s, const double *samples) {
    alg_cfg_t &rec = *s.rec;
    double block[2 * ALG_BLOCK];
    std::memcpy(block, samples, sizeof block);
    double B[2 * ALG_BANDS];
    std::memcpy(B, rec.band_rel, sizeof B);
    double corr = 0.0;
    process_block(s, block, ALG_BLOCK, B, &corr);

    alg_result_t res;
    std::memset(&res, 0, sizeof res);
    if (rec.step_done != 0) {
        res.delta = (band(B, 0, 0) + band(B, 0, 1)) / 2;
        res.theta = (band(B, 1, 0) + band(B, 1, 1)) / 2;
        res.alpha = (band(B, 2, 0) + band(B, 2, 1)) / 2;
        res.beta = (band(B, 6, 0) + band(B, 6, 1)) / 2;
        res.gamma = (band(B, 8, 0) + band(B, 8, 1)) / 2;
        const double m9 = (band(B, 9, 0) + band(B, 9, 1)) / 2;

        double log_tbr = 0.0;
        if (m9 != 0) {
            log_tbr = std::log10((band(B, 1, 0) / band(B, 9, 0) + band(B, 1, 1) / band(B, 9, 1)) / 2);
            if (log_tbr < -1) {
                log_tbr = -1;
            } else if (log_tbr > 3) {
                log_tbr = 3;
            }
        }
        double index = corr * (-2.0) + log_tbr;
        if (std::isnan(index)) {
            if (std::isnan(corr)) rec.signal_code[0] = 11;
            if (std::isnan(log_tbr)) rec.signal_code[1] = 11;
            index = 0;
        }
        if (std::isinf(index)) {
            rec.signal_code[0] = 12;
            index = 0;
        }
        res.tbr_corr_index = index;
        res.log_tbr = log_tbr;

        res.alpha_asymmetry = std::log10(band(B, 2, 1)) - std::log10(band(B, 2, 0));
        res.log_slow_fast =
            std::log10(((band(B, 0, 0) + band(B, 1, 0) + band(B, 2, 0)) / band(B, 6, 0) +
                        (band(B, 0, 1) + band(B, 1, 1) + band(B, 2, 1)) / band(B, 6, 1)) /
                       2);
        res.log_beta_ratio =
            std::log10((band(B, 7, 0) / band(B, 6, 0) + band(B, 7, 1) / band(B, 6, 1)) / 2);
        res.log_slow_fast_2 = res.log_slow_fast;
    }
    res.result_valid = rec.result_valid;
    res.signal_code[0] = rec.signal_code[0];
    res.signal_code[1] = rec.signal_code[1];
    res.step_done = rec.step_done;

    std::memcpy(rec.band_rel, B, sizeof B);
    return res;
}

extern "C" {

alg_result_t get_algorithm_result(const double *samples, int slot) {
    alg::ensure_realtime_initialised();
    const Slot s = slot_state(slot);
    if (s.rec != nullptr) global_get(&cfg, &cfg_time_step, s.rec, s.sched, s.store);
    const alg_result_t res = alg::headband_result(alg::working_headband(), samples);
    if (s.rec != nullptr) global_save(&cfg, &cfg_time_step, s.rec, s.sched, s.store);
    return res;
}

}  // extern "C"
