// get_algorithm_result for a slot with the slot copies and the ring shift in
// one pass.
//
// The literal sequence copies the slot's store into the working state
// (global_get), moves the three working rings on by one block, runs the
// block, and copies the whole working state back (global_save): three passes
// over 26 KB.  Here each ring value is read once from the store, one block
// further on, and written to both the store and the working rings; after the
// block only what it changed (the new samples, filter states, records) goes
// back to the store.  Store and working state end exactly as the literal
// sequence leaves them.
//
// The literal sequence reads the samples after global_get has overwritten the
// working state, so samples lying inside the working state take it instead
// (the caller's samples are read before anything is written here, which
// gives the same values everywhere else, the slot's own store included).
#include "common/fp_contract.h"
#include <cstdint>
#include <cstring>

#include "alg_algorithm.h"
#include "common/kernel_set.h"
#include "realtime/slot_pass.h"
#include "realtime/step_kernels.h"

namespace {

constexpr int kBlock = ALG_BLOCK;
constexpr int kRing = ALG_RING;
constexpr int kN = ALG_NFFT;
static_assert(alg::kSlotRing == kRing && alg::kSlotBlock == kBlock && alg::kSlotWindow == kN,
              "the slot pass's sizes");

// The order of the ring moves, flipped on every call (the slot interface
// runs on one thread at a time).
bool g_reverse = false;

bool overlaps(const double *samples, const void *object, size_t bytes) {
    const auto lo = reinterpret_cast<std::uintptr_t>(samples);
    const auto hi = lo + sizeof(double) * 2 * kBlock;
    const auto a = reinterpret_cast<std::uintptr_t>(object);
    return lo < a + bytes && a < hi;
}

bool inside_working_state(const double *samples) {
    return overlaps(samples, &cfg, sizeof cfg) || overlaps(samples, &cfg_time_step, sizeof cfg_time_step) ||
           overlaps(samples, filt1_zf, sizeof filt1_zf) || overlaps(samples, filt2_zf, sizeof filt2_zf) ||
           overlaps(samples, g_data_raw, sizeof g_data_raw) ||
           overlaps(samples, g_data_filt1, sizeof g_data_filt1) ||
           overlaps(samples, g_data_filt2, sizeof g_data_filt2);
}

// The newest block of a working ring back into the store.
void save_tail(const double *work, double *store) {
    for (int ch = 0; ch < 2; ++ch) {
        std::memcpy(store + ch * kRing + kN, work + ch * kRing + kN, sizeof(double) * kBlock);
    }
}

}  // namespace

bool alg::fused_slot_result(const SlotRefs &slot, const double *samples, alg_result_t *res) {
    if (inside_working_state(samples)) return false;
    double block[2 * kBlock];
    std::memcpy(block, samples, sizeof block);

    device_store_t &store = *slot.store;
    std::memcpy(&cfg, slot.rec, sizeof cfg);
    cfg_time_step.count = slot.sched->count;
    cfg_time_step.first_pending = slot.sched->first_pending;
    std::memcpy(filt1_zf, store.filt1_zf, sizeof filt1_zf);
    std::memcpy(filt2_zf, store.filt2_zf, sizeof filt2_zf);
    // The three rings in turn, in reverse order every other call: the rings
    // moved last are then still in the first-level cache when the next call
    // for the same slot starts with them (store and working rings together
    // are larger than that cache).
    double *const stores[3] = {store.data_raw, store.data_filt1, store.data_filt2};
    double *const work[3] = {g_data_raw, g_data_filt1, g_data_filt2};
    g_reverse = !g_reverse;
    void (*const move_and_copy)(double *, double *) = alg::kernels().move_and_copy;
    for (int k = 0; k < 3; ++k) {
        const int r = g_reverse ? 2 - k : k;
        move_and_copy(stores[r], work[r]);
    }

    *res = moved_headband_result(working_headband(), block);

    std::memcpy(slot.rec, &cfg, sizeof cfg);
    slot.sched->count = cfg_time_step.count;
    slot.sched->first_pending = cfg_time_step.first_pending;
    std::memcpy(store.filt1_zf, filt1_zf, sizeof filt1_zf);
    std::memcpy(store.filt2_zf, filt2_zf, sizeof filt2_zf);
    save_tail(g_data_raw, store.data_raw);
    save_tail(g_data_filt1, store.data_filt1);
    save_tail(g_data_filt2, store.data_filt2);
    return true;
}
