// The real-time path on arbitrary blocks: EEG-like stretches with NaN,
// infinities, huge values and arbitrary bit patterns mixed in, fed to random
// slots (out-of-range ones included), interleaved with claiming and
// releasing slots, resets, and direct calls of the detection and coherence
// kernels.  Every array the library reads is an exact-size heap block.
//
// Checked on every call: the result record's flags and codes are in range,
// fields 1-11 are 0 when no analysis step ran, the combined index is always
// finite, the two slow/fast values are the same, the schedule stays within
// one step, and only the addressed slot's state changes (none for an
// out-of-range slot).
#include <cstdint>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"
#include "fuzz_input.h"
#include "support.h"

namespace {

using algfuzz::Bytes;

struct SlotState {
    alg_cfg_t rec[5];
    time_step_t sched[5];
    device_store_t store[5];
};

alg_cfg_t *const kRecs[5] = {&dev0_cfg, &dev1_cfg, &dev2_cfg, &dev3_cfg, &dev4_cfg};
time_step_t *const kScheds[5] = {&dev0_cfg_time_step, &dev1_cfg_time_step, &dev2_cfg_time_step,
                                 &dev3_cfg_time_step, &dev4_cfg_time_step};
device_store_t *const kStores[5] = {&data_device0, &data_device1, &data_device2, &data_device3,
                                    &data_device4};

void snapshot(SlotState &s) {
    for (int i = 0; i < 5; ++i) {
        s.rec[i] = *kRecs[i];
        s.sched[i] = *kScheds[i];
        s.store[i] = *kStores[i];
    }
}

bool slot_same(const SlotState &s, int i) {
    return std::memcmp(&s.rec[i], kRecs[i], sizeof(alg_cfg_t)) == 0 &&
           std::memcmp(&s.sched[i], kScheds[i], sizeof(time_step_t)) == 0 &&
           std::memcmp(&s.store[i], kStores[i], sizeof(device_store_t)) == 0;
}

int pick_slot(uint8_t b) {
    static const int odd[] = {-1, 5, 6, -5, 100, INT_MIN, INT_MAX, -2147483647};
    if (b < 200) return b % 5;
    return odd[b % 8];
}

bool known_code(int c) { return (c >= 0 && c <= 5) || c == 11 || c == 12; }

void check_result(const alg_result_t &r) {
    ALG_FUZZ_CHECK(r.step_done == 0 || r.step_done == 1);
    ALG_FUZZ_CHECK(r.result_valid == 0 || r.result_valid == 1);
    ALG_FUZZ_CHECK(!r.result_valid || r.step_done);
    ALG_FUZZ_CHECK(known_code(r.signal_code[0]) && known_code(r.signal_code[1]));
    if (!r.step_done) {
        const double *f = &r.tbr_corr_index;
        for (int i = 0; i < 11; ++i) ALG_FUZZ_CHECK(f[i] == 0.0);
    }
    ALG_FUZZ_CHECK(std::isfinite(r.tbr_corr_index));
    ALG_FUZZ_CHECK(std::isnan(r.log_tbr) || (r.log_tbr >= -1.0 && r.log_tbr <= 3.0));
    ALG_FUZZ_CHECK(algtest::same_bits(r.log_slow_fast, r.log_slow_fast_2));
    ALG_FUZZ_CHECK(cfg_time_step.count >= 0 &&
                   cfg_time_step.count < (cfg_time_step.first_pending ? 512 : 125));
}

void run_blocks(Bytes &in, SlotState &before) {
    const int slot = pick_slot(in.u8());
    algfuzz::Signal sig;
    sig.amplitude = in.u8() * 0.5;
    sig.hz = 1.0 + in.u8() % 60;
    sig.noise = 1.0 + in.u8() % 16;
    sig.seed = in.u8() + 1;
    const int calls = 1 + in.u8() % 24;
    // Up to four hostile samples per block at fuzzer-chosen positions.
    const int n_inject = in.u8() % 5;
    int pos[4];
    double val[4];
    for (int i = 0; i < n_inject; ++i) {
        pos[i] = in.u8() % 58;
        val[i] = algfuzz::value(in, 1000.0);
    }
    for (int c = 0; c < calls; ++c) {
        double *block = algfuzz::exact<double>(58);
        for (int i = 0; i < 58; ++i) block[i] = sig.next();
        for (int i = 0; i < n_inject; ++i) block[pos[i]] = val[i];
        snapshot(before);
        const alg_result_t r = get_algorithm_result(block, slot);
        std::free(block);
        check_result(r);
        for (int i = 0; i < 5; ++i) {
            if (i != slot) ALG_FUZZ_CHECK(slot_same(before, i));
        }
        if (slot >= 0 && slot < 5) {
            // The slot holds exactly what the working state holds now.
            ALG_FUZZ_CHECK(std::memcmp(kRecs[slot], &cfg, sizeof cfg) == 0);
            ALG_FUZZ_CHECK(std::memcmp(kStores[slot]->data_raw, g_data_raw, sizeof g_data_raw) == 0);
            ALG_FUZZ_CHECK(std::memcmp(kStores[slot]->filt1_zf, filt1_zf, sizeof filt1_zf) == 0);
        }
    }
}

void run_names(Bytes &in) {
    const int len = in.u8() % 9;
    char *name = algfuzz::exact<char>(len + 1);
    for (int i = 0; i < len; ++i) name[i] = static_cast<char>(in.u8() % 4 + 'a');
    name[len] = '\0';
    const bool add = in.u8() & 1;
    const int got = add ? add_device(name) : delete_device(name);
    std::free(name);
    ALG_FUZZ_CHECK(got >= -1 && got <= 4);
    int busy = 0;
    for (int i = 0; i < 5; ++i) busy += device_meet_mode[i];
    ALG_FUZZ_CHECK(busy == device_meet_busy);
    if (add && got >= 0) ALG_FUZZ_CHECK(device_meet_mode[got] == 1);
    if (!add && got >= 0) ALG_FUZZ_CHECK(device_meet_mode[got] == 0 && std::strcmp(device_name[got], "temp") == 0);
}

void run_kernels(Bytes &in) {
    // One 512-sample window, EEG-like with hostile values or raw bits.
    algfuzz::Signal sig;
    sig.amplitude = in.u8();
    sig.hz = (in.u8() % 128) * 250.0 / 512.0;
    sig.noise = in.u8() % 8;
    const int n_inject = in.u8() % 8;
    std::vector<double> w(1024);
    for (double &v : w) v = sig.next();
    for (int i = 0; i < n_inject; ++i) w[in.u16() % 1024] = algfuzz::value(in, 3000.0);

    double *x = algfuzz::exact<double>(512);
    std::memcpy(x, w.data(), 512 * sizeof(double));
    const int code = eeg_detect(x, 512);
    ALG_FUZZ_CHECK(code >= 0 && code <= 5);
    ALG_FUZZ_CHECK(std::memcmp(x, w.data(), 512 * sizeof(double)) == 0);
    std::free(x);

    // Coherence of the first window against a second one at any offset up
    // to 512: the array holds exactly offset + 512 samples.
    const int offset = in.u16() % 513;
    bool moderate = true;
    for (int i = 0; i < offset + 512; ++i) moderate = moderate && std::fabs(w[i]) < 1e30;
    double *both = algfuzz::exact<double>(offset + 512);
    std::memcpy(both, w.data(), (offset + 512) * sizeof(double));
    const double coh = get_alg_coherence(both, offset);
    std::free(both);
    // Magnitude-squared coherence lies in [0, 1] up to rounding (or is NaN
    // for a silent channel); with overflowing products anything goes.
    if (moderate) ALG_FUZZ_CHECK(std::isnan(coh) || (coh >= 0.0 && coh <= 1.0 + 1e-9));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static SlotState *before = new SlotState;
    // Every input starts from the library's load state, all slots free.
    for (int i = 0; i < 5; ++i) {
        if (device_meet_mode[i]) {
            char name[64];
            std::snprintf(name, sizeof name, "%s", device_name[i]);
            delete_device(name);
        }
    }
    algtest::zero_realtime_state();
    initAll();
    Bytes in(data, size);
    int ops = 0;
    while (!in.empty() && ops++ < 64) {
        switch (in.u8() % 4) {
        case 0:
        case 1: run_blocks(in, *before); break;
        case 2: run_names(in); break;
        default:
            if (in.u8() & 1) initAll();
            else run_kernels(in);
            break;
        }
    }
    return 0;
}
