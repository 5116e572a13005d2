// alg_board_bench: the library's main costs on the machine it runs on, with
// no dependency but the library (for phones and ARM boards, where the
// Google Benchmark suite of alg_bench is not at hand).  Runs alg_self_check
// first, then times each path for about a second and prints the median of
// five rounds:
//   handle block     alg_headband_process, per 29-sample block (one analysis
//                    step every 125 samples, so about one block in four runs
//                    one: this is the average over both kinds)
//   sleep block      alg_sleep_process, per 16-sample block
//   coherence        get_alg_coherence, per call (two 512-sample windows)
//   kfft 512         kfft, one 512-point transform
// Figures under an emulator (qemu-user) measure the emulator, not the
// processor.
//   alg_board_bench [SECONDS-PER-ROUND]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alg_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Two channels of a 10 Hz rhythm and a slower one with integer noise (the
// inputs need not be exact here, only the same from run to run).
std::vector<double> signal(int samples_per_channel) {
    std::vector<double> x(2 * static_cast<size_t>(samples_per_channel));
    uint64_t s = 12345;
    double a0 = 20.0, a1 = 0.0, b0 = 10.0, b1 = 0.0;
    const double ca = 0.96858316112863108, sa = 0.24868988716485479;  // 10 Hz at 250 Hz
    const double cb = 0.98865174473791406, sb = 0.15022558912075706;  // 6 Hz
    for (int i = 0; i < samples_per_channel; ++i) {
        const double na = ca * a0 - sa * a1, nb = cb * b0 - sb * b1;
        a1 = sa * a0 + ca * a1;
        b1 = sb * b0 + cb * b1;
        a0 = na;
        b0 = nb;
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double noise = static_cast<double>(static_cast<int64_t>(s >> 40) - (1 << 23)) * 0x1p-21;
        x[static_cast<size_t>(i)] = a0 + b0 + noise;
        x[static_cast<size_t>(samples_per_channel + i)] = 0.7 * a0 + 1.2 * b0 - noise;
    }
    return x;
}

// Runs body(i) for i = 0, 1, ... until seconds have passed; the time per call
// in nanoseconds.
template <class Body>
double per_call_ns(double seconds, Body body) {
    const auto start = Clock::now();
    long calls = 0;
    double elapsed = 0.0;
    do {
        for (int k = 0; k < 64; ++k) body(calls++);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return elapsed * 1e9 / static_cast<double>(calls);
}

template <class Body>
double median_of_five(double seconds, Body body) {
    double r[5];
    for (double &v : r) v = per_call_ns(seconds, body);
    std::sort(r, r + 5);
    return r[2];
}

volatile double g_sink;

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    if (!(seconds > 0.0)) {
        std::fprintf(stderr, "usage: alg_board_bench [SECONDS-PER-ROUND]  (a positive number, default 1)\n");
        return 2;
    }
    const int check = alg_self_check();
    const char *isa = std::getenv("ALG_ISA");
    std::printf("alg_board_bench: library %s, self-check %s", alg_version(), check == 0 ? "passed" : "FAILED");
    if (check != 0) std::printf(" at stage %d", check);
    std::printf(", kernels %s\n", isa != nullptr ? isa : "automatic (ALG_ISA unset)");

    // Real time: a long recording, blocks taken from it in turn.
    constexpr int kBlocks = 4096;
    const std::vector<double> rt = signal(kBlocks * ALG_BLOCK);
    std::vector<double> blocks(2 * static_cast<size_t>(kBlocks) * ALG_BLOCK);
    for (int b = 0; b < kBlocks; ++b) {
        for (int ch = 0; ch < 2; ++ch) {
            std::memcpy(&blocks[(static_cast<size_t>(b) * 2 + ch) * ALG_BLOCK],
                        &rt[static_cast<size_t>(ch) * kBlocks * ALG_BLOCK + static_cast<size_t>(b) * ALG_BLOCK],
                        sizeof(double) * ALG_BLOCK);
        }
    }
    alg_headband *h = alg_headband_create();
    alg_sleep *s = alg_sleep_create();
    if (h == nullptr || s == nullptr) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    const double handle = median_of_five(seconds, [&](long i) {
        const alg_result_t r = alg_headband_process(h, &blocks[static_cast<size_t>(i % kBlocks) * 2 * ALG_BLOCK]);
        g_sink = r.alpha;
    });
    const double sleep = median_of_five(seconds, [&](long i) {
        g_sink = alg_sleep_process(s, &blocks[static_cast<size_t>(i % kBlocks) * 2 * ALG_BLOCK]);
    });
    const double coherence = median_of_five(seconds, [&](long i) {
        g_sink = get_alg_coherence(&rt[static_cast<size_t>(i % 1024)], kBlocks * ALG_BLOCK);
    });
    std::vector<double> pr(512), pi(512), fr(512), fi(512);
    const double fft = median_of_five(seconds, [&](long i) {
        std::memcpy(pr.data(), &rt[static_cast<size_t>(i % 1024)], sizeof(double) * 512);
        std::fill(pi.begin(), pi.end(), 0.0);
        kfft(pr.data(), pi.data(), 512, 9, fr.data(), fi.data());
        g_sink = fr[3];
    });
    alg_headband_destroy(h);
    alg_sleep_destroy(s);
    std::printf("handle block   %10.0f ns   (a real-time block of 29 samples; real time allows 116 ms)\n", handle);
    std::printf("sleep block    %10.0f ns   (a sleep block of 16 samples; real time allows 64 ms)\n", sleep);
    std::printf("coherence      %10.0f ns   (get_alg_coherence)\n", coherence);
    std::printf("kfft 512       %10.0f ns\n", fft);
    return check == 0 ? 0 : 1;
}
