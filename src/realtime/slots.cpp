// Device slots: the slot table, the working state of the real-time
// pipeline and one saved copy of that state per headband.
#include "common/fp_contract.h"
#include <cstdlib>
#include <cstring>

#include "alg_algorithm.h"
#include "realtime/headband_state.h"
#include "realtime/realtime_init.h"

namespace {

// Library-owned storage for the names the table holds before a host names a
// slot ("dev1".."dev5") and after it releases one ("temp").
char g_initial_names[5][5] = {"dev1", "dev2", "dev3", "dev4", "dev5"};
// One entry per slot, so a released slot again points at static storage that must not be freed.
char g_released_names[5][5] = {"temp", "temp", "temp", "temp", "temp"};
// Whether device_name[i] points to a heap copy made by add_device.
bool g_name_owned[5] = {false, false, false, false, false};
// Set by initAll; the real-time path resets implicitly while it is false.
bool g_init_ran = false;

// A null stored name matches nothing, but name itself must not be null; add_device and
// delete_device both reject null before calling.
bool same_name(const char *stored, const char *name) {
    return stored != nullptr && std::strcmp(stored, name) == 0;
}

// Frees the old name only if the ownership flag marks it as a heap copy, because the static
// initial and released names must never reach free. Pointer and flag change together; a stale flag
// would leak a copy or free static storage.
void replace_name(int slot, char *copy, bool owned) {
    if (g_name_owned[slot]) std::free(device_name[slot]);
    device_name[slot] = copy;
    g_name_owned[slot] = owned;
}

}  // namespace

extern "C" {

char *device_name[5] = {g_initial_names[0], g_initial_names[1], g_initial_names[2],
                        g_initial_names[3], g_initial_names[4]};
// 0 marks a free slot and 1 a taken one. Zero initialisation leaves every slot free at load,
// although the names are already set.
int device_meet_mode[5];
int device_meet_busy;

alg_cfg_t cfg;
time_step_t cfg_time_step;
double filt1_zf[36];
double filt2_zf[8];
double g_data_raw[2 * ALG_RING];
double g_data_filt1[2 * ALG_RING];
double g_data_filt2[2 * ALG_RING];

alg_cfg_t dev0_cfg;
alg_cfg_t dev1_cfg;
alg_cfg_t dev2_cfg;
alg_cfg_t dev3_cfg;
alg_cfg_t dev4_cfg;
time_step_t dev0_cfg_time_step;
time_step_t dev1_cfg_time_step;
time_step_t dev2_cfg_time_step;
time_step_t dev3_cfg_time_step;
time_step_t dev4_cfg_time_step;
device_store_t data_device0;
device_store_t data_device1;
device_store_t data_device2;
device_store_t data_device3;
device_store_t data_device4;

void arg_initial(alg_cfg_t *rec, time_step_t *sched) {
    rec->result_valid = 0;
    rec->step_done = 0;
    rec->signal_code[0] = 1;
    rec->signal_code[1] = 1;
    sched->first_step = 512;
    sched->step = 125;
    sched->count = 0;
    sched->nfft = 512;
    sched->first_pending = 1;
}

// Resets the result records and schedules of the working state and of each slot. Filter states,
// sample rings, names and slot occupancy keep their contents.
void initAll(void) {
    arg_initial(&cfg, &cfg_time_step);
    for (int slot = 0; slot < ALG_SLOTS; ++slot) {
        const alg::SlotRefs s = alg::slot_refs(slot);
        arg_initial(s.rec, s.sched);
    }
    g_init_ran = true;
}

// Takes the first slot that is free or already holds the name, and returns its index, or -1 on
// failure. On a fresh table, adding "dev1" matches slot 0's static name, so nothing is allocated
// and only the occupancy changes.
int add_device(const char *name) {
    if (name == nullptr) return -1;
    if (device_meet_busy == 5) return -1;
    for (int slot = 0; slot < 5; ++slot) {
        const bool free_slot = device_meet_mode[slot] == 0;
        if (!free_slot && !same_name(device_name[slot], name)) continue;
        if (!same_name(device_name[slot], name)) {
            // The copy is complete before replace_name frees the old string, so a failed
            // allocation leaves the slot's name and occupancy as they were.
            const size_t len = std::strlen(name);
            char *copy = static_cast<char *>(std::malloc(len + 1));
            if (copy == nullptr) return -1;  // nothing changed
            std::memcpy(copy, name, len + 1);
            replace_name(slot, copy, true);
        }
        // Adding a name whose slot is already taken must not raise the busy count again.
        if (free_slot) {
            device_meet_mode[slot] = 1;
            device_meet_busy += 1;
        }
        return slot;
    }
    return -1;
}

int delete_device(const char *name) {
    if (name == nullptr) return -1;
    for (int slot = 0; slot < 5; ++slot) {
        if (!same_name(device_name[slot], name)) continue;
        replace_name(slot, g_released_names[slot], false);
        // A name can match a slot that was never taken, such as "dev3" on a fresh table; the count
        // drops only for a taken slot.
        if (device_meet_mode[slot] == 1) {
            device_meet_mode[slot] = 0;
            device_meet_busy -= 1;
        }
        return slot;
    }
    return -1;
}

// Only the two changing schedule fields are loaded; first_step, step and nfft stay as the working
// schedule has them. Filter states and rings always go to the globals, whatever work_rec points
// to.
void global_get(alg_cfg_t *work_rec, time_step_t *work_sched, const alg_cfg_t *slot_rec,
                const time_step_t *slot_sched, const device_store_t *store) {
    std::memcpy(work_rec, slot_rec, sizeof *work_rec);
    work_sched->count = slot_sched->count;
    work_sched->first_pending = slot_sched->first_pending;
    std::memcpy(filt1_zf, store->filt1_zf, sizeof filt1_zf);
    std::memcpy(filt2_zf, store->filt2_zf, sizeof filt2_zf);
    std::memcpy(g_data_raw, store->data_raw, sizeof g_data_raw);
    std::memcpy(g_data_filt1, store->data_filt1, sizeof g_data_filt1);
    std::memcpy(g_data_filt2, store->data_filt2, sizeof g_data_filt2);
}

// The mirror of global_get: it must copy the same fields, or a slot would resume from a partly
// stale state.
void global_save(const alg_cfg_t *work_rec, const time_step_t *work_sched, alg_cfg_t *slot_rec,
                 time_step_t *slot_sched, device_store_t *store) {
    std::memcpy(slot_rec, work_rec, sizeof *slot_rec);
    slot_sched->count = work_sched->count;
    slot_sched->first_pending = work_sched->first_pending;
    std::memcpy(store->filt1_zf, filt1_zf, sizeof filt1_zf);
    std::memcpy(store->filt2_zf, filt2_zf, sizeof filt2_zf);
    std::memcpy(store->data_raw, g_data_raw, sizeof g_data_raw);
    std::memcpy(store->data_filt1, g_data_filt1, sizeof g_data_filt1);
    std::memcpy(store->data_filt2, g_data_filt2, sizeof g_data_filt2);
}

}  // extern "C"

void alg::ensure_realtime_initialised() {
    if (!g_init_ran) initAll();
}

// The view holds pointers, so writes through it change the exported globals directly.
alg::HeadbandState alg::working_headband() {
    return {&cfg, &cfg_time_step, filt1_zf, filt2_zf, g_data_raw, g_data_filt1, g_data_filt2, ALG_RING};
}

alg::SlotRefs alg::slot_refs(int slot) {
    static const SlotRefs kSlots[ALG_SLOTS] = {
        {&dev0_cfg, &dev0_cfg_time_step, &data_device0},
        {&dev1_cfg, &dev1_cfg_time_step, &data_device1},
        {&dev2_cfg, &dev2_cfg_time_step, &data_device2},
        {&dev3_cfg, &dev3_cfg_time_step, &data_device3},
        {&dev4_cfg, &dev4_cfg_time_step, &data_device4},
    };
    // An index outside the table yields three null pointers, which a caller must check before use.
    if (slot < 0 || slot >= ALG_SLOTS) return {nullptr, nullptr, nullptr};
    return kSlots[slot];
}
