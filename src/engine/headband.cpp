// Headband handles: one headband's real-time state in the slot layout, run
// by the same core as the slots.
#include <cstdlib>
#include <cstring>

#include "alg_engine.h"
#include "realtime/headband_state.h"

struct alg_headband {
    alg_cfg_t rec;
    time_step_t sched;
    device_store_t store;
};

namespace {

// The state of a never-used slot after initAll: everything zero, then the
// reset values of the record and the schedule.
void make_fresh(alg_headband *h) {
    std::memset(h, 0, sizeof *h);
    arg_initial(&h->rec, &h->sched);
}

alg::HeadbandState view(alg_headband *h) {
    return alg::headband_in_store(&h->rec, &h->sched, &h->store);
}

}  // namespace

extern "C" {

alg_headband *alg_headband_create(void) {
    auto *h = static_cast<alg_headband *>(std::malloc(sizeof(alg_headband)));
    if (h != nullptr) make_fresh(h);
    return h;
}

void alg_headband_destroy(alg_headband *h) { std::free(h); }

void alg_headband_reset(alg_headband *h) {
    if (h != nullptr) make_fresh(h);
}

alg_result_t alg_headband_process(alg_headband *h, const double *samples) {
    if (h == nullptr || samples == nullptr) {
        alg_result_t none;
        std::memset(&none, 0, sizeof none);
        return none;
    }
    return alg::headband_result(view(h), samples);
}

void alg_headband_save(const alg_headband *h, alg_cfg_t *rec, time_step_t *sched,
                       device_store_t *store) {
    if (h == nullptr) return;
    if (rec != nullptr) *rec = h->rec;
    if (sched != nullptr) *sched = h->sched;
    if (store != nullptr) std::memcpy(store, &h->store, sizeof *store);
}

void alg_headband_load(alg_headband *h, const alg_cfg_t *rec, const time_step_t *sched,
                       const device_store_t *store) {
    if (h == nullptr) return;
    if (rec != nullptr) h->rec = *rec;
    if (sched != nullptr) h->sched = *sched;
    if (store != nullptr) std::memcpy(&h->store, store, sizeof *store);
}

const char *alg_version(void) { return ALG_VERSION_STRING; }

}  // extern "C"
