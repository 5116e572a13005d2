// The sleep path on arbitrary 2 x 16 blocks: EEG-like stretches with NaN,
// infinities, huge values and arbitrary bit patterns mixed in, long runs of
// blocks (so the 16-block steps, the RMS threshold and the onset search
// run), and restarts of the recording.  Each block is an exact-size heap
// array of 32 doubles.
//
// Checked on every call: the clock advances by 16, the flags are 0 or 1 and
// bad_signal is their union outside the 16-block steps, the step counter
// stays below 16, and a
// non-zero result never changes until the next reset_sleep.
#include <cstdint>
#include <cstring>

#include "alg_algorithm.h"
#include "fuzz_input.h"

namespace {

using algfuzz::Bytes;

void load_state() {
    g_time_index = 0;
    std::memset(g_data_filt1_s, 0, sizeof g_data_filt1_s);
    std::memset(g_data_filt2_s, 0, sizeof g_data_filt2_s);
    std::memset(filt1_zf_sleep, 0, sizeof filt1_zf_sleep);
    std::memset(filt2_zf_s, 0, sizeof filt2_zf_s);
    std::memset(&cfg_s, 0, sizeof cfg_s);
    std::memset(&cfg_spindle, 0, sizeof cfg_spindle);
}

bool flag(int v) { return v == 0 || v == 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    load_state();
    reset_sleep();
    Bytes in(data, size);
    int confirmed = 0;
    long blocks_left = 8000;  // keeps one input within a few hundred milliseconds
    while (!in.empty() && blocks_left > 0) {
        const uint8_t op = in.u8();
        if (op % 8 == 7) {
            reset_sleep();
            ALG_FUZZ_CHECK(g_time_index == 0 && cfg_spindle.sleep_confirm_index == 0);
            confirmed = 0;
            continue;
        }
        algfuzz::Signal sig;
        sig.amplitude = in.u8() * 0.25;
        sig.hz = 0.5 + in.u8() % 50;
        sig.noise = 0.5 + in.u8() % 16;
        sig.seed = in.u8() + 1;
        long calls = 1 + in.u8();
        if (op & 0x80) calls *= 16;  // long runs reach the histories' later stages
        if (calls > blocks_left) calls = blocks_left;
        blocks_left -= calls;
        const int n_inject = in.u8() % 4;
        const int every = 1 + in.u8();
        int pos[3];
        double val[3];
        for (int i = 0; i < n_inject; ++i) {
            pos[i] = in.u8() % 32;
            val[i] = algfuzz::value(in, 2000.0);
        }
        for (long c = 0; c < calls; ++c) {
            double *block = algfuzz::exact<double>(32);
            for (int i = 0; i < 32; ++i) block[i] = sig.next();
            if (c % every == 0) {
                for (int i = 0; i < n_inject; ++i) block[pos[i]] = val[i];
            }
            const int clock = g_time_index;
            const int got = sleep_detect(block);
            std::free(block);
            ALG_FUZZ_CHECK(g_time_index == clock + 16);
            ALG_FUZZ_CHECK(got == cfg_spindle.sleep_confirm_index);
            if (confirmed != 0) ALG_FUZZ_CHECK(got == confirmed);
            confirmed = got;
            ALG_FUZZ_CHECK(flag(cfg_s.step_done) && flag(cfg_s.artifact_flag) &&
                           flag(cfg_s.amplitude_flag) && flag(cfg_s.bad_signal));
            // A step may raise both flags after bad_signal was set (excess
            // 20-45 Hz power); outside steps bad_signal is exactly their union.
            if (!cfg_s.step_done)
                ALG_FUZZ_CHECK(cfg_s.bad_signal == (cfg_s.artifact_flag | cfg_s.amplitude_flag));
            ALG_FUZZ_CHECK(cfg_s.block_count >= 0 && cfg_s.block_count < 16);
        }
    }
    return 0;
}
