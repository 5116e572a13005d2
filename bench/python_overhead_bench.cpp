// The library's own time for the work of alg_algorithm.realtime() in
// Python: a whole recording through one fresh headband handle, block by
// block, the blocks laid out beforehand as a C host would hold them.
// bench/python_overhead.py times the package on the same recording and
// reports the difference.
//
// ALG_OVERHEAD_INPUT names a file of little-endian doubles: all of channel
// 0, then all of channel 1.  Without it the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "alg_engine.h"

namespace {

// Blocks of 58 values (29 of channel 0, then 29 of channel 1).
const std::vector<double> &overhead_blocks() {
    static const std::vector<double> blocks = [] {
        std::vector<double> out;
        const char *path = std::getenv("ALG_OVERHEAD_INPUT");
        if (path == nullptr || *path == '\0') return out;
        std::FILE *f = std::fopen(path, "rb");
        if (f == nullptr) return out;
        std::vector<double> all;
        double buf[4096];
        size_t got;
        while ((got = std::fread(buf, sizeof(double), 4096, f)) > 0) all.insert(all.end(), buf, buf + got);
        std::fclose(f);
        const size_t n = all.size() / 2, nblocks = n / ALG_BLOCK;
        out.resize(nblocks * 2 * ALG_BLOCK);
        for (size_t b = 0; b < nblocks; ++b)
            for (int i = 0; i < ALG_BLOCK; ++i) {
                out[b * 58 + i] = all[b * ALG_BLOCK + i];
                out[b * 58 + ALG_BLOCK + i] = all[n + b * ALG_BLOCK + i];
            }
        return out;
    }();
    return blocks;
}

void BM_HeadbandRecording(benchmark::State &state) {
    const std::vector<double> &blocks = overhead_blocks();
    if (blocks.empty()) {
        state.SkipWithError("ALG_OVERHEAD_INPUT is not set or unreadable");
        return;
    }
    const size_t nblocks = blocks.size() / 58;
    {  // warm up like the Python side: tables built, caches filled
        alg_headband *h = alg_headband_create();
        for (size_t b = 0; b < nblocks && b < 1000; ++b) benchmark::DoNotOptimize(alg_headband_process(h, &blocks[b * 58]));
        alg_headband_destroy(h);
    }
    long steps = 0;
    for (auto _ : state) {
        alg_headband *h = alg_headband_create();
        for (size_t b = 0; b < nblocks; ++b) {
            const alg_result_t r = alg_headband_process(h, &blocks[b * 58]);
            benchmark::DoNotOptimize(r);
            steps += r.step_done;
        }
        alg_headband_destroy(h);
    }
    state.counters["blocks"] = static_cast<double>(nblocks);
    state.counters["steps"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_HeadbandRecording)->Unit(benchmark::kMillisecond);

}  // namespace
