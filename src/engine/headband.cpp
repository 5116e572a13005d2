// Headband handles: one headband's real-time state, run by the same core as
// the slots.
//
// A slot's rings are shifted by one block (29 samples) every block, so that
// the newest 541 samples always sit at positions 0 .. 540.  A handle keeps
// each channel of each ring in a longer buffer instead and moves the ring's
// start on by one block: the window of an analysis step is still one
// contiguous run, but a block moves nothing.  Only when the room ahead runs
// out are the newest 512 samples of each channel moved back to the front of
// their buffer, once every kRoomBlocks + 1 blocks.  What the core computes
// is the same, value for value; saving writes the slot layout.
#include "common/fp_contract.h"
#include <cstdlib>
#include <cstring>

#include "alg_engine.h"
#include "dsp/shift.h"
#include "realtime/headband_state.h"
#include "realtime/step_kernels.h"

namespace {

constexpr int kBlock = ALG_BLOCK;
constexpr int kRing = ALG_RING;
constexpr int kN = ALG_NFFT;
// Blocks the ring start moves on before the rings move back to the front.
// More room moves less often but makes a handle larger (1.4 KiB a block of
// room).  With 16 (a move every 17 blocks, about 0.015 us a block) more room
// gains under 0.03 us a block for one handle and nothing measurable for
// 1,000 handles on several threads; less room costs more than it saves.
constexpr int kRoomBlocks = 16;
// Values per channel buffer: the ring and the room ahead of it.
constexpr int kSpan = kRing + kRoomBlocks * kBlock;

enum Ring { kRaw, kFilt1, kFilt2, kRings };

}  // namespace

struct alg_headband {
    alg_cfg_t rec;
    time_step_t sched;
    double filt1_zf[36];
    double filt2_zf[8];
    int start;                               // ring position 0 in every buffer
    double rings[kRings][2][kSpan];          // [ring][channel][buffer]
};

namespace {

// The state of a never-used slot after initAll: everything zero, then the
// reset values of the record and the schedule.
void make_fresh(alg_headband *h) {
    std::memset(h, 0, sizeof *h);
    arg_initial(&h->rec, &h->sched);
}

alg::HeadbandState view(alg_headband *h) {
    return {&h->rec,
            &h->sched,
            h->filt1_zf,
            h->filt2_zf,
            h->rings[kRaw][0] + h->start,
            h->rings[kFilt1][0] + h->start,
            h->rings[kFilt2][0] + h->start,
            kSpan};
}

// Moves every ring on by one block: positions 0 .. 511 then hold what
// 29 .. 540 held.  Either the start moves on, or, with no room left, the
// newest 512 samples of each buffer move back to its front.
void move_on(alg_headband *h) {
    if (h->start + kBlock + kRing <= kSpan) {
        h->start += kBlock;
        return;
    }
    const int from = h->start + kBlock;
    for (auto &ring : h->rings) {
        for (double *buffer : ring) alg::shift_towards_front(buffer, from + kN, from);
    }
    h->start = 0;
}

// Position 0 of channel ch of ring r.
const double *ring_at(const alg_headband *h, int r, int ch) { return h->rings[r][ch] + h->start; }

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
    double block[2 * kBlock];
    std::memcpy(block, samples, sizeof block);
    move_on(h);
    return alg::moved_headband_result(view(h), block);
}

void alg_headband_save(const alg_headband *h, alg_cfg_t *rec, time_step_t *sched,
                       device_store_t *store) {
    if (h == nullptr) return;
    if (rec != nullptr) *rec = h->rec;
    if (sched != nullptr) *sched = h->sched;
    if (store == nullptr) return;
    std::memcpy(store->filt1_zf, h->filt1_zf, sizeof store->filt1_zf);
    std::memcpy(store->filt2_zf, h->filt2_zf, sizeof store->filt2_zf);
    double *const out[kRings] = {store->data_raw, store->data_filt1, store->data_filt2};
    for (int r = 0; r < kRings; ++r) {
        for (int ch = 0; ch < 2; ++ch) {
            std::memcpy(out[r] + ch * kRing, ring_at(h, r, ch), sizeof(double) * kRing);
        }
    }
}

void alg_headband_load(alg_headband *h, const alg_cfg_t *rec, const time_step_t *sched,
                       const device_store_t *store) {
    if (h == nullptr) return;
    if (rec != nullptr) h->rec = *rec;
    if (sched != nullptr) h->sched = *sched;
    if (store == nullptr) return;
    std::memcpy(h->filt1_zf, store->filt1_zf, sizeof h->filt1_zf);
    std::memcpy(h->filt2_zf, store->filt2_zf, sizeof h->filt2_zf);
    const double *const in[kRings] = {store->data_raw, store->data_filt1, store->data_filt2};
    h->start = 0;
    for (int r = 0; r < kRings; ++r) {
        for (int ch = 0; ch < 2; ++ch) {
            std::memcpy(h->rings[r][ch], in[r] + ch * kRing, sizeof(double) * kRing);
        }
    }
}

const char *alg_version(void) { return ALG_VERSION_STRING; }

}  // extern "C"
