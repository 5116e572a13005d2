// The sleep path over a whole night: sleep_detect on 450,000 blocks of 16
// samples per channel (eight hours at 250 Hz).  The signal is stationary
// broadband noise, so the onset search never succeeds and the 16-block step
// (spectrum, median of 1875 RMS values, statistics of the power history)
// runs to the end: the costliest case.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"

namespace {

constexpr int kNightBlocks = 450000;
constexpr int kDistinctBlocks = 4096;  // cycled through; ~4.4 minutes of signal

std::vector<double> make_blocks() {
    std::vector<double> v(static_cast<size_t>(kDistinctBlocks) * 32);
    std::uint64_t s = 0x9E3779B97F4A7C15ULL;
    for (double &x : v) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        x = 15.0 * (2.0 * (static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0)) - 1.0);
    }
    return v;
}

void fresh_state() {
    g_time_index = 0;
    std::memset(g_data_filt1_s, 0, sizeof g_data_filt1_s);
    std::memset(g_data_filt2_s, 0, sizeof g_data_filt2_s);
    std::memset(filt1_zf_sleep, 0, sizeof filt1_zf_sleep);
    std::memset(filt2_zf_s, 0, sizeof filt2_zf_s);
    std::memset(&cfg_s, 0, sizeof cfg_s);
    std::memset(&cfg_spindle, 0, sizeof cfg_spindle);
}

void BM_SleepDetectNight(benchmark::State &state) {
    const std::vector<double> blocks = make_blocks();
    for (auto _ : state) {
        state.PauseTiming();
        fresh_state();
        state.ResumeTiming();
        int r = 0;
        for (int b = 0; b < kNightBlocks; ++b) {
            r |= sleep_detect(blocks.data() + static_cast<size_t>(b % kDistinctBlocks) * 32);
        }
        benchmark::DoNotOptimize(r);
    }
    state.counters["onset_found"] = cfg_spindle.onset_index != 0 ? 1 : 0;
    state.counters["per_block"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kNightBlocks,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_step"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kNightBlocks / 16,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kNightBlocks * 16 / 250.0,
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SleepDetectNight)->Unit(benchmark::kMillisecond)->Iterations(3);

// One 16-block step's worth of blocks, in the steady state after the
// baseline has filled.
void BM_SleepDetectStep(benchmark::State &state) {
    const std::vector<double> blocks = make_blocks();
    fresh_state();
    int b = 0;
    for (int i = 0; i < 8000; ++i, ++b) {
        sleep_detect(blocks.data() + static_cast<size_t>(b % kDistinctBlocks) * 32);
    }
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i, ++b) {
            benchmark::DoNotOptimize(
                sleep_detect(blocks.data() + static_cast<size_t>(b % kDistinctBlocks) * 32));
        }
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_SleepDetectStep)->Unit(benchmark::kMicrosecond);

}  // namespace
