// TBR report and display wave over a one-hour recording (7,200 values, two
// per second), with a few invalid markers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "alg_algorithm.h"

namespace {

constexpr int kHour = 7200;

std::vector<double> hour_of_tbr() {
    std::vector<double> x(kHour);
    for (int i = 0; i < kHour; ++i) x[i] = 2.5 + 0.8 * std::sin(i * 0.013) + 0.4 * std::sin(i * 0.71);
    // Puts the marker 1000.0 at 500, 1497 and so on up to 6482, seven in all, far outside the
    // sines' range of 1.3 to 3.7.
    for (int i = 500; i < kHour; i += 997) x[i] = 1000.0;
    return x;
}

void BM_calculate_tbr_hour(benchmark::State &state) {
    const std::vector<double> x = hour_of_tbr();
    for (auto _ : state) {
        tbr_result_t r = calculate_tbr(x.data(), kHour);
        benchmark::DoNotOptimize(r.low_percent);
        // The caller owns these four arrays; without the frees each iteration would leak a set.
        // Their cost is part of the measured time.
        std::free(r.curve);
        std::free(r.valid_flags);
        std::free(r.down_index);
        std::free(r.up_index);
    }
    state.SetItemsProcessed(state.iterations() * kHour);
}
BENCHMARK(BM_calculate_tbr_hour);

void BM_tbr_output_wave_hour(benchmark::State &state) {
    const std::vector<double> d = hour_of_tbr();
    std::vector<float> x(kHour);
    // The exact comparison works because the markers were stored as this same literal. They become
    // 9.8, and the other values move down by 2 to about -0.7 to 1.7.
    for (int i = 0; i < kHour; ++i) x[i] = d[i] == 1000.0 ? 9.8f : static_cast<float>(d[i] - 2.0);
    for (auto _ : state) {
        tbr_output_t r = tbr_output_wave(x.data(), kHour, 1.0f, 0.3f);
        benchmark::DoNotOptimize(r.rise_count);
        // Called after the result has been read, once per call and inside the timing.
        freePoint();
    }
    state.SetItemsProcessed(state.iterations() * kHour);
}
BENCHMARK(BM_tbr_output_wave_hour);

}  // namespace
