// Radar map over a one-hour series (7,200 values, two per second).  The map
// cleans its input in place, so each run works on a fresh copy (included).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "alg_algorithm.h"

namespace {

constexpr int kHour = 7200;

void BM_rader_map_hour(benchmark::State &state) {
    std::vector<double> s(kHour);
    for (int i = 0; i < kHour; ++i) s[i] = 0.5 + 0.1 * std::sin(i * 0.07) + 0.00002 * i + 0.05 * std::sin(i * 1.3);
    std::vector<double> work(kHour);
    radar_scores_t out;
    for (auto _ : state) {
        work = s;
        rader_map(work.data(), kHour, &out);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * kHour);
}
BENCHMARK(BM_rader_map_hour);

}  // namespace
