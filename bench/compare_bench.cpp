// Stream benchmarks used by bench/compare.py to set the library against a
// NumPy/SciPy pipeline on the same recording.
//
// ALG_COMPARE_INPUT names a file of little-endian doubles: all of channel 0,
// then all of channel 1, the same number of samples each.  Without it a
// synthetic EEG-like recording of one minute is used (alpha, theta and beta
// sines over noise, small enough to pass the contact checks).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"
#include "alg_engine.h"

namespace {

struct Recording {
    std::vector<double> ch0, ch1;
};

Recording synthetic(int n) {
    Recording r;
    r.ch0.resize(n);
    r.ch1.resize(n);
    unsigned long long state = 12345;
    auto noise = [&state]() {
        // Sum of four uniform draws: roughly Gaussian, zero mean, unit-ish spread.
        double s = 0.0;
        for (int i = 0; i < 4; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            s += static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5;
        }
        return s * 1.7;
    };
    const double pi2 = 6.283185307179586;
    for (int i = 0; i < n; ++i) {
        const double t = i / 250.0;
        r.ch0[i] = 20.0 * std::sin(pi2 * 10.0 * t) + 10.0 * std::sin(pi2 * 6.0 * t) +
                   5.0 * std::sin(pi2 * 18.0 * t) + 5.0 * noise();
        r.ch1[i] = 15.0 * std::sin(pi2 * 10.0 * t + 0.4) + 12.0 * std::sin(pi2 * 6.0 * t) +
                   4.0 * std::sin(pi2 * 21.0 * t) + 5.0 * noise();
    }
    return r;
}

const Recording &recording() {
    static const Recording rec = [] {
        const char *path = std::getenv("ALG_COMPARE_INPUT");
        if (path == nullptr || *path == '\0') return synthetic(250 * 60);
        Recording r;
        std::FILE *f = std::fopen(path, "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", path);
            std::exit(2);
        }
        std::vector<double> all;
        double buf[1024];
        size_t got;
        while ((got = std::fread(buf, sizeof(double), 1024, f)) > 0) all.insert(all.end(), buf, buf + got);
        std::fclose(f);
        const size_t n = all.size() / 2;
        r.ch0.assign(all.begin(), all.begin() + n);
        r.ch1.assign(all.begin() + n, all.begin() + 2 * n);
        return r;
    }();
    return rec;
}

// The recording as one contiguous 58-value block per call (channel 0, then
// channel 1), prepared once, outside the timing.
const std::vector<double> &blocks_of_recording() {
    static const std::vector<double> input = [] {
        const Recording &rec = recording();
        const int blocks = static_cast<int>(rec.ch0.size() / ALG_BLOCK);
        std::vector<double> v(static_cast<size_t>(blocks) * 2 * ALG_BLOCK);
        for (int b = 0; b < blocks; ++b) {
            std::memcpy(&v[b * 58], &rec.ch0[b * ALG_BLOCK], ALG_BLOCK * sizeof(double));
            std::memcpy(&v[b * 58 + 29], &rec.ch1[b * ALG_BLOCK], ALG_BLOCK * sizeof(double));
        }
        return v;
    }();
    return input;
}

// The whole recording through get_algorithm_result, block by block, for one
// headband in slot 0 (restore, two filter stages, rings, amplitude watch and,
// twice a second, detection, spectrum, band powers and indices, save).
void BM_CompareRealtimeStream(benchmark::State &state) {
    const std::vector<double> &input = blocks_of_recording();
    const int blocks = static_cast<int>(input.size() / (2 * ALG_BLOCK));
    initAll();
    int steps = 0, fresh = 0;
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) {
            const alg_result_t r = get_algorithm_result(&input[b * 58], 0);
            steps += r.step_done;
            fresh += r.result_valid;
            benchmark::DoNotOptimize(r);
        }
    }
    const double seconds = static_cast<double>(blocks) * ALG_BLOCK / ALG_RATE_HZ;
    state.counters["blocks"] = blocks;
    state.counters["fresh_share"] = steps ? static_cast<double>(fresh) / steps : 0.0;
    // Seconds of signal processed per second of wall time.
    state.counters["realtime_factor"] =
        benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_CompareRealtimeStream)->Unit(benchmark::kMillisecond);

// The same stream through one headband handle (the same work on the
// handle's own state, without the slot copies).
void BM_CompareRealtimeHandleStream(benchmark::State &state) {
    const std::vector<double> &input = blocks_of_recording();
    const int blocks = static_cast<int>(input.size() / (2 * ALG_BLOCK));
    alg_headband *h = alg_headband_create();
    for (auto _ : state) {
        for (int b = 0; b < blocks; ++b) benchmark::DoNotOptimize(alg_headband_process(h, &input[b * 58]));
    }
    alg_headband_destroy(h);
    state.counters["blocks"] = blocks;
    state.SetItemsProcessed(state.iterations() * blocks);
}
BENCHMARK(BM_CompareRealtimeHandleStream)->Unit(benchmark::kMillisecond);

// get_alg_coherence on consecutive 512-sample windows of the recording
// (hop 125 samples, the real-time step), both channels in one array.
void BM_CompareCoherenceStream(benchmark::State &state) {
    const Recording &rec = recording();
    std::vector<std::vector<double>> windows;
    for (size_t start = 0; start + 512 <= rec.ch0.size(); start += 125) {
        std::vector<double> w(1024);
        std::memcpy(w.data(), &rec.ch0[start], 512 * sizeof(double));
        std::memcpy(w.data() + 512, &rec.ch1[start], 512 * sizeof(double));
        windows.push_back(std::move(w));
    }
    double sum = 0.0;
    for (auto _ : state) {
        for (const auto &w : windows) sum += get_alg_coherence(w.data(), 512);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["windows"] = static_cast<double>(windows.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(windows.size()));
}
BENCHMARK(BM_CompareCoherenceStream)->Unit(benchmark::kMillisecond);

}  // namespace
