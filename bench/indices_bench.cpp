// Focus report over a one-hour index series (one value every half second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "alg_algorithm.h"

namespace {

// Times the report on a seeded random series around 0.45, once for each type registered below (0
// and 2).
void BM_FocusScoreOneHour(benchmark::State &state) {
    const int type = static_cast<int>(state.range(0));
    const int count = 7200;
    std::mt19937 rng(1);
    std::normal_distribution<double> d(0.45, 0.15);
    std::vector<double> in(count), out(count);
    for (auto &v : in) v = d(rng);
    double mean = 0, peak = 0;
    int rank = 0;
    for (auto _ : state) {
        const focus_report_t r =
            focus_score_calculate(in.data(), count, out.data(), &mean, &peak, &rank, type);
        benchmark::DoNotOptimize(r);
        // The curve, mean, peak and rank come back through pointers; the clobber makes the
        // compiler treat those writes as observed, which keeping r alone does not.
        benchmark::ClobberMemory();
    }
    // Counts index values, 7,200 per call, not calls.
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FocusScoreOneHour)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
