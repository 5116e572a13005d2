// Real-time path: the entry point per block for one and for five headbands,
// a block without an analysis step, an analysis step on its own (clean, and
// with one channel flat), one hour of one headband, and the kernels.
//
//   cmake --build <build> --target alg_bench
//   <build>/bench/alg_bench --benchmark_filter='Realtime|Kfft|Preprocess'
//
// x_realtime is how many times faster than real time the work runs: a block
// covers 29 samples at 250 Hz, 116 ms of signal per headband.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "alg_algorithm.h"

namespace {

constexpr double kBlockSeconds = 29.0 / 250.0;
constexpr int kHourBlocks = 31035;  // 3600 s / 0.116 s

// Realistic two-channel EEG: rhythms, noise, a slow drift and mains hum.
std::vector<double> make_signal(int blocks, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 5.0);
    std::vector<double> x(static_cast<size_t>(blocks) * 58);
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < 29; ++i) {
            const double t = (b * 29 + i) / 250.0;
            for (int ch = 0; ch < 2; ++ch) {
                x[b * 58 + ch * 29 + i] = 14 * std::sin(2 * M_PI * (10.0 + ch * 0.4) * t) +
                                          7 * std::sin(2 * M_PI * 6.0 * t + ch) +
                                          4 * std::sin(2 * M_PI * 21.0 * t) + 3 * std::sin(2 * M_PI * 50.0 * t) +
                                          20 * std::sin(2 * M_PI * 0.05 * t) + noise(gen);
            }
        }
    }
    return x;
}

const std::vector<double> &signal_hour() {
    static const std::vector<double> x = make_signal(kHourBlocks, 17);
    return x;
}

void reset_all() {
    initAll();
    std::memset(filt1_zf, 0, sizeof filt1_zf);
    std::memset(filt2_zf, 0, sizeof filt2_zf);
}

void BM_RealtimeOneSlot(benchmark::State &state) {
    const auto &x = signal_hour();
    reset_all();
    long block = 0;
    long steps = 0;
    for (auto _ : state) {
        const alg_result_t r = get_algorithm_result(&x[(block % kHourBlocks) * 58], 0);
        benchmark::DoNotOptimize(r);
        steps += r.step_done;
        ++block;
    }
    state.counters["x_realtime"] = benchmark::Counter(kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["s_per_step"] = benchmark::Counter(static_cast<double>(steps),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RealtimeOneSlot);

// Five headbands, one block each in turn: x_realtime counts all five, i.e. a
// value of N means five headbands are served N times faster than they send.
void BM_RealtimeFiveSlots(benchmark::State &state) {
    const auto &x = signal_hour();
    reset_all();
    long block = 0;
    long steps = 0;
    for (auto _ : state) {
        const int slot = static_cast<int>(block % 5);
        const long src = (block / 5 + slot * 997) % kHourBlocks;
        const alg_result_t r = get_algorithm_result(&x[src * 58], slot);
        benchmark::DoNotOptimize(r);
        steps += r.step_done;
        ++block;
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kBlockSeconds / 5, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["s_per_step"] = benchmark::Counter(static_cast<double>(steps),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RealtimeFiveSlots);

// The part of a block that is not an analysis step (the slot copies, the
// ring move, both filter stages, the amplitude watch and the result record):
// slot 0 with the working schedule's step lengths (which every slot runs
// on) at zero, so that no step comes due.
void BM_RealtimeBlockWithoutStep(benchmark::State &state) {
    const auto &x = signal_hour();
    reset_all();
    cfg_time_step.first_step = 0;
    cfg_time_step.step = 0;
    long block = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(get_algorithm_result(&x[(block % kHourBlocks) * 58], 0));
        ++block;
    }
    if (dev0_cfg.step_done != 0) state.SkipWithError("a step ran");
    initAll();
}
BENCHMARK(BM_RealtimeBlockWithoutStep);

// A call that runs an analysis step with clean windows: filtering, rings,
// two detections, the windowed spectra, band powers and the correlation.
void BM_RealtimeStepCall(benchmark::State &state) {
    const auto &x = signal_hour();
    reset_all();
    double band[20];
    double corr = 0.0;
    for (int b = 0; b < 40; ++b) EEG_process(&x[b * 58], 29, band, &corr);
    long block = 40;
    for (auto _ : state) {
        cfg_time_step.count = 125 - 29;  // this block completes a step
        EEG_process(&x[(block % kHourBlocks) * 58], 29, band, &corr);
        benchmark::DoNotOptimize(corr);
        if (cfg.result_valid != 1) state.SkipWithError("step was not clean");
        ++block;
    }
}
BENCHMARK(BM_RealtimeStepCall);

// The same with channel 1 flat (an electrode without contact, held at one
// value): channel 1's window gets the flat-line code, channel 0 its peak
// tests, and no band block is made.
void BM_RealtimeStepCallFlatChannel(benchmark::State &state) {
    const auto &x = signal_hour();
    reset_all();
    double band[20];
    double corr = 0.0;
    double block[58];
    auto load = [&](long b) {
        std::memcpy(block, &x[(b % kHourBlocks) * 58], sizeof(double) * 29);
        for (int i = 29; i < 58; ++i) block[i] = 37.0;
    };
    for (int b = 0; b < 40; ++b) {
        load(b);
        EEG_process(block, 29, band, &corr);
    }
    long b = 40;
    for (auto _ : state) {
        load(b);
        cfg_time_step.count = 125 - 29;  // this block completes a step
        EEG_process(block, 29, band, &corr);
        benchmark::DoNotOptimize(corr);
        if (cfg.signal_code[1] != 5) state.SkipWithError("channel 1 was not flat");
        ++b;
    }
}
BENCHMARK(BM_RealtimeStepCallFlatChannel);

void BM_RealtimeOneHour(benchmark::State &state) {
    const auto &x = signal_hour();
    for (auto _ : state) {
        reset_all();
        for (int b = 0; b < kHourBlocks; ++b) {
            const alg_result_t r = get_algorithm_result(&x[b * 58], 0);
            benchmark::DoNotOptimize(r);
        }
    }
    state.counters["x_realtime"] =
        benchmark::Counter(kHourBlocks * kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_RealtimeOneHour)->Unit(benchmark::kMillisecond);

void BM_Kfft(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const int k = n == 512 ? 9 : 8;
    std::vector<double> src(n), pr(n), pi(n), fr(n), fi(n);
    for (int i = 0; i < n; ++i) src[i] = std::sin(0.3 * i) * 30.0 + (i % 5);
    for (auto _ : state) {
        std::memcpy(pr.data(), src.data(), n * sizeof(double));
        std::memset(pi.data(), 0, n * sizeof(double));
        kfft(pr.data(), pi.data(), n, k, fr.data(), fi.data());
        benchmark::DoNotOptimize(fr.data());
    }
}
BENCHMARK(BM_Kfft)->Arg(512)->Arg(256);

void BM_Preprocess(benchmark::State &state) {
    const auto &x = signal_hour();
    double out1[58];
    double out2[58];
    long block = 0;
    for (auto _ : state) {
        alg_preprocess(&x[(block % kHourBlocks) * 58], out1, 1);
        alg_preprocess(out1, out2, 2);
        benchmark::DoNotOptimize(out2);
        ++block;
    }
    state.counters["x_realtime"] = benchmark::Counter(kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Preprocess);

}  // namespace
