// Sleep handles: one recording's sleep-path state, run by the same core as
// the sleep globals.
#include "common/fp_contract.h"
#include <climits>
#include <cstdlib>
#include <cstring>

#include "alg_engine.h"
#include "sleep/sleep_state.h"

// Holds one recording's clock, filter buffers, filter memories and detector state in a single heap
// block. Processing and reset pass the shared core pointers into that block, so the state carries
// from one call to the next and blocks must arrive in recording order. Export and import move the
// whole block as raw bytes, and import checks its integer fields before the handle changes.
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

// Nothing is copied: the core works directly on the handle's fields, so the view must not outlive
// the handle. The initialisers follow SleepState's member order.
alg::SleepState view(alg_sleep *s) {
    return {&s->time_index, s->filt1, s->filt2, s->filt1_zf, s->filt2_zf, &s->quality,
            &s->spindles};
}

}  // namespace

extern "C" {

// Returns null when memory runs out; the functions below that take a handle accept that null.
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

// Either output may be null. The clock and filter buffers are left out, so resuming a recording
// takes alg_sleep_export instead.
void alg_sleep_save(const alg_sleep *s, sleep_cfg_t *quality, spindle_state_t *spindles) {
    if (s == nullptr) return;
    if (quality != nullptr) *quality = s->quality;
    if (spindles != nullptr) std::memcpy(spindles, &s->spindles, sizeof *spindles);
}

size_t alg_sleep_state_size(void) { return sizeof(alg_sleep); }

int alg_sleep_clock(const alg_sleep *s) { return s == nullptr ? 0 : s->time_index; }

// The buffer must have room for alg_sleep_state_size() bytes.
void alg_sleep_export(const alg_sleep *s, void *state) {
    if (s != nullptr && state != nullptr) std::memcpy(state, s, sizeof *s);
}

int alg_sleep_import(alg_sleep *s, const void *state) {
    if (s == nullptr || state == nullptr) return -1;
    alg_sleep in;
    // Working on a local copy leaves the handle untouched on rejection and lets the caller's
    // buffer have any alignment.
    std::memcpy(&in, state, sizeof in);
    const int t = in.time_index;
    const sleep_cfg_t &q = in.quality;
    const spindle_state_t &p = in.spindles;
    auto flag = [](int v) { return v == 0 || v == 1; };
    auto hold = [](int v) { return v >= 0 && v <= (1 << 20); };
    auto time = [t](int v) { return v >= 0 && v <= t; };
    // The clock must sit on a block boundary with room for another block: with 16-sample blocks
    // the largest accepted value is 2147483616, and 16 more still fits an int.
    bool ok = t >= 0 && t <= INT_MAX - 2 * ALG_SLEEP_BLOCK + 1 && t % ALG_SLEEP_BLOCK == 0;
    ok = ok && flag(q.step_done) && flag(q.artifact_flag) && flag(q.amplitude_flag) && flag(q.bad_signal);
    ok = ok && q.block_count >= 0 && q.block_count < ALG_SLEEP_BLOCK && hold(q.artifact_hold) && hold(q.amplitude_hold);
    // The onset is dated back from the step that found it, up to 46080
    // samples before the clock.
    ok = ok && p.onset_index >= -46080 && p.onset_index <= t && time(p.spindle_start) && time(p.sleep_confirm_index);
    for (int e : p.spindle_end) ok = ok && time(e);
    if (!ok) return -1;
    std::memcpy(s, &in, sizeof in);
    return 0;
}

}  // extern "C"
