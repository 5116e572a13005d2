// Sleep handles: one recording's sleep-path state, run by the same core as
// the sleep globals.
#include "common/fp_contract.h"
#include <cstdlib>
#include <cstring>

#include "alg_engine.h"
#include "sleep/sleep_state.h"

struct alg_sleep {
    int time_index;
    double filt1[2 * alg::kSleepBuffer];
    double filt2[2 * alg::kSleepBuffer];
    double filt1_zf[alg::kSleepFilterState];
    double filt2_zf[alg::kSleepFilterState];
    sleep_cfg_t quality;
    spindle_state_t spindles;
};

namespace {

alg::SleepState view(alg_sleep *s) {
    return {&s->time_index, s->filt1, s->filt2, s->filt1_zf, s->filt2_zf, &s->quality,
            &s->spindles};
}

}  // namespace

extern "C" {

alg_sleep *alg_sleep_create(void) {
    // All zero: the sleep globals as the library is loaded.
    return static_cast<alg_sleep *>(std::calloc(1, sizeof(alg_sleep)));
}

void alg_sleep_destroy(alg_sleep *s) { std::free(s); }

void alg_sleep_reset(alg_sleep *s) {
    if (s != nullptr) alg::sleep_new_recording(view(s));
}

int alg_sleep_process(alg_sleep *s, const double *block) {
    if (s == nullptr || block == nullptr) return 0;
    return alg::sleep_block(view(s), block);
}

void alg_sleep_save(const alg_sleep *s, sleep_cfg_t *quality, spindle_state_t *spindles) {
    if (s == nullptr) return;
    if (quality != nullptr) *quality = s->quality;
    if (spindles != nullptr) std::memcpy(spindles, &s->spindles, sizeof *spindles);
}

}  // extern "C"
