// The handle interface: one headband per block through a handle against the
// slot entry point on the same blocks (and through a handle without analysis
// steps), and 1,000 headbands spread over 1, 2, 4 and 8 threads
// (items_per_second = blocks per second over all threads); a sleep block
// through the globals and through a handle.
//
//   <build>/bench/alg_bench --benchmark_filter=Engine
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "alg_engine.h"

namespace {

constexpr int kBlocks = 31035;  // one hour of 116 ms blocks
constexpr int kHeadbands = 1000;

// Two channels of rhythms, noise and mains hum, the same for every run.
const std::vector<double> &hour() {
    static const std::vector<double> x = [] {
        std::vector<double> v(static_cast<size_t>(kBlocks) * 58);
        unsigned long long s = 17;
        for (int b = 0; b < kBlocks; ++b) {
            for (int ch = 0; ch < 2; ++ch) {
                for (int i = 0; i < 29; ++i) {
                    const double t = (b * 29 + i) / 250.0;
                    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
                    const double noise = (static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5) * 10;
                    v[static_cast<size_t>(b) * 58 + ch * 29 + i] =
                        14 * std::sin(2 * M_PI * (10.0 + ch * 0.4) * t) + 7 * std::sin(2 * M_PI * 6.0 * t + ch) +
                        4 * std::sin(2 * M_PI * 21.0 * t) + 3 * std::sin(2 * M_PI * 50.0 * t) + noise;
                }
            }
        }
        return v;
    }();
    return x;
}

void BM_EngineSlotPerBlock(benchmark::State &state) {
    const auto &x = hour();
    initAll();
    long b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(get_algorithm_result(&x[(b++ % kBlocks) * 58], 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineSlotPerBlock);

void BM_EngineHandlePerBlock(benchmark::State &state) {
    const auto &x = hour();
    alg_headband *h = alg_headband_create();
    long b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(alg_headband_process(h, &x[(b++ % kBlocks) * 58]));
    }
    alg_headband_destroy(h);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineHandlePerBlock);

// The same without analysis steps (step lengths of zero): filtering, the
// rings and the result record alone.
void BM_EngineHandleBlockWithoutStep(benchmark::State &state) {
    const auto &x = hour();
    alg_headband *h = alg_headband_create();
    time_step_t sched;
    alg_headband_save(h, nullptr, &sched, nullptr);
    sched.first_step = 0;
    sched.step = 0;
    alg_headband_load(h, nullptr, &sched, nullptr);
    long b = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(alg_headband_process(h, &x[(b++ % kBlocks) * 58]));
    }
    alg_headband_destroy(h);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineHandleBlockWithoutStep);

// Each thread serves its share of the 1,000 headbands, one block each per
// iteration; every headband reads the hour from its own offset.
void BM_EngineThousandHeadbands(benchmark::State &state) {
    const auto &x = hour();
    const int threads = state.threads();
    const int first = state.thread_index() * kHeadbands / threads;
    const int last = (state.thread_index() + 1) * kHeadbands / threads;
    std::vector<alg_headband *> mine;
    for (int i = first; i < last; ++i) mine.push_back(alg_headband_create());
    long b = 0;
    for (auto _ : state) {
        for (size_t j = 0; j < mine.size(); ++j) {
            const long src = (b + static_cast<long>(first + j) * 31) % kBlocks;
            benchmark::DoNotOptimize(alg_headband_process(mine[j], &x[src * 58]));
        }
        ++b;
    }
    for (alg_headband *h : mine) alg_headband_destroy(h);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(mine.size()));
}
BENCHMARK(BM_EngineThousandHeadbands)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

// Sleep: one 16-sample block through sleep_detect and through a handle, on
// the same ten-minute stretch of noise (the 16-block steps included).
const std::vector<double> &sleep_blocks() {
    static const std::vector<double> x = [] {
        std::vector<double> v(static_cast<size_t>(9375) * 32);
        unsigned long long s = 29;
        for (double &d : v) {
            s = s * 6364136223846793005ULL + 1442695040888963407ULL;
            d = (static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5) * 20;
        }
        return v;
    }();
    return x;
}

void BM_EngineSleepGlobalsPerBlock(benchmark::State &state) {
    const auto &x = sleep_blocks();
    long b = 0;
    for (auto _ : state) benchmark::DoNotOptimize(sleep_detect(&x[(b++ % 9375) * 32]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineSleepGlobalsPerBlock);

void BM_EngineSleepHandlePerBlock(benchmark::State &state) {
    const auto &x = sleep_blocks();
    alg_sleep *s = alg_sleep_create();
    long b = 0;
    for (auto _ : state) benchmark::DoNotOptimize(alg_sleep_process(s, &x[(b++ % 9375) * 32]));
    alg_sleep_destroy(s);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineSleepHandlePerBlock);

}  // namespace
