// Inter-channel coherence of one 512-sample window per channel (2.048 s).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "alg_algorithm.h"

namespace {

// Times the coherence call on one fixed window, built before the loop from a constant seed so that
// each run measures the same input.
void BM_GetAlgCoherence(benchmark::State &state) {
    std::mt19937 rng(2);
    std::normal_distribution<double> d(0.0, 20.0);
    std::vector<double> samples(1024);
    for (int n = 0; n < 512; ++n) {
        // Both channels share this 6 Hz sine but draw separate noise, so they are related at the
        // rhythm and independent elsewhere.
        const double rhythm = 30.0 * std::sin(2 * M_PI * 6.0 * n / 250.0);
        samples[n] = rhythm + d(rng);
        samples[512 + n] = 0.8 * rhythm + d(rng);
    }
    for (auto _ : state) {
        double c = get_alg_coherence(samples.data(), 512);
        benchmark::DoNotOptimize(c);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetAlgCoherence)->Unit(benchmark::kMicrosecond);

}  // namespace
