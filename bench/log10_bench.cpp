// The library's own log10 against the C library's, per call, on the
// arguments the indices take (band powers and their ratios, 1e-6 .. 1e6)
// and on arguments near 1 (ratios of similar powers, the polynomial path).
//
//   <build>/bench/alg_bench --benchmark_filter='Log10'
//
// An analysis step makes 45 log10 calls (20 band powers and 20 band indices
// of the two channels, 5 ratio indices); compare 45 calls with
// BM_RealtimeStepCall for the share of a step.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/log10.h"

namespace {

// Deterministic arguments: log-uniform over [lo, hi].
std::vector<double> arguments(double lo, double hi) {
    std::vector<double> x(1024);
    std::uint64_t s = 0x9e3779b97f4a7c15;
    for (double &v : x) {
        s = s * 6364136223846793005u + 1442695040888963407u;
        const double u = static_cast<double>(s >> 11) * 0x1p-53;
        v = lo * std::pow(hi / lo, u);
    }
    return x;
}

template <double (*F)(double)>
void run(benchmark::State &state, const std::vector<double> &x) {
    for (auto _ : state) {
        double sum = 0.0;
        for (double v : x) sum += F(v);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(x.size()));
}

double library_log10(double x) { return alg::log10(x); }
double emulated_fma_log10(double x) { return alg::log10_emulated_fma(x); }
double native_fma_log10(double x) { return alg::log10_native_fma(x); }
double c_library_log10(double x) { return std::log10(x); }

void BM_Log10Library(benchmark::State &state) { run<library_log10>(state, arguments(1e-6, 1e6)); }
void BM_Log10CLibrary(benchmark::State &state) { run<c_library_log10>(state, arguments(1e-6, 1e6)); }
void BM_Log10LibraryNear1(benchmark::State &state) { run<library_log10>(state, arguments(0.95, 1.05)); }
void BM_Log10CLibraryNear1(benchmark::State &state) { run<c_library_log10>(state, arguments(0.95, 1.05)); }
// The build for processors without FMA (each fused multiply-add emulated
// from additions and multiplications), and the build whose std::fma are
// calls into the C library (which emulates them in software where the
// processor has no FMA: GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA shows
// that cost).
void BM_Log10EmulatedFma(benchmark::State &state) { run<emulated_fma_log10>(state, arguments(1e-6, 1e6)); }
void BM_Log10CLibraryFma(benchmark::State &state) { run<native_fma_log10>(state, arguments(1e-6, 1e6)); }
BENCHMARK(BM_Log10Library);
BENCHMARK(BM_Log10EmulatedFma);
BENCHMARK(BM_Log10CLibraryFma);
BENCHMARK(BM_Log10CLibrary);
BENCHMARK(BM_Log10LibraryNear1);
BENCHMARK(BM_Log10CLibraryNear1);

}  // namespace
