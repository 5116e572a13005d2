// The spectral kernels and the sleep-path statistics on their own.
//
//   <build>/bench/alg_bench --benchmark_filter='AlgFft|SleepFft|Prctile|MedianRms'
//
// Set ALG_ISA=sse2 to measure the SSE2 path of the FFT engine on an AVX2
// processor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"

namespace {

std::vector<double> wave(int n, double f, double noise_seed) {
    std::vector<double> x(static_cast<size_t>(n));
    unsigned s = static_cast<unsigned>(noise_seed);
    for (int i = 0; i < n; ++i) {
        s = s * 1664525u + 1013904223u;
        x[i] = 20 * std::sin(0.0251 * f * i) + (s >> 8) * 1e-6;
    }
    return x;
}

// Both channels' windowed moduli, every bin (the band spectrum's transform).
void BM_AlgFft(benchmark::State &state) {
    const auto x = wave(1024, 10.0, 3);
    double out[1024];
    for (auto _ : state) {
        alg_fft(x.data(), out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_AlgFft);

void BM_SleepFft(benchmark::State &state) {
    const auto x = wave(512, 13.0, 5);
    double buf[512];
    for (auto _ : state) {
        std::memcpy(buf, x.data(), sizeof buf);
        alg_fft_sleep_s(buf);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(BM_SleepFft);

// The onset search's percentiles of 180 smoothed powers.
void BM_Prctile(benchmark::State &state) {
    const auto x = wave(180, 3.0, 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(prctile_c(x.data(), 20));
        benchmark::DoNotOptimize(prctile_c(x.data(), 80));
    }
}
BENCHMARK(BM_Prctile);

// The median of the 1875-value RMS history (stateless form).
void BM_MedianRms(benchmark::State &state) {
    auto x = wave(1875, 1.0, 9);
    for (double &v : x) v = std::fabs(v) + 1;
    for (auto _ : state) benchmark::DoNotOptimize(median_s(x.data(), 1875));
}
BENCHMARK(BM_MedianRms);

}  // namespace
