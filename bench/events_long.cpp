// Peak memory and wall time of the blink and muscle search, and of the
// median and median absolute deviation, over a long simulated recording
// whose samples are made on the fly as the reader asks for them (nothing of
// the recording is held).  Not a test: run by hand, figures in the README.
//
//   alg_events_bench --hours H [--memory-mb M] [--scratch DIR]
//       alg_find_events_paged with a budget of M MB (default 32)
//   alg_events_bench --hours H --whole
//       alg_find_events on the recording held in two arrays
//   alg_events_bench --hours H --median
//       alg_median_mad_paged of channel 0
//   alg_events_bench --hours H --read K
//       the reader alone, K times over the recording (the generator's share)
// Prints the time, the process's peak resident memory and the events.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "alg_extras.h"

namespace {

uint64_t mix(uint64_t z) {
    z += 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double uniform(uint64_t h) { return static_cast<double>(h >> 11) * 0x1p-53; }

// Roughly normal noise of unit variance, a function of (i, channel, salt).
double noise(long long i, int c, uint64_t salt) {
    uint64_t h = mix(static_cast<uint64_t>(i) * 4 + static_cast<uint64_t>(c) + salt * 0x100000000ull);
    double s = 0;
    for (int k = 0; k < 4; ++k) {
        s += uniform(h);
        h = mix(h);
    }
    return (s - 2.0) * 1.7320508075688772;
}

// Sample i of channel c: background EEG with alpha, a blink in most 4-second
// blocks, a muscle burst in a third of the 20-second blocks, an electrode
// pop in one 10-minute block of eight.
double sample(long long i, int c) {
    const double t = static_cast<double>(i) / 250.0;
    double v = (c ? -3000.0 : 2000.0) + 8.0 * noise(i, c, 1) + 9.0 * std::sin(2 * M_PI * 10.3 * t + c);
    const long long b = i / 1000;
    const uint64_t hb = mix(static_cast<uint64_t>(b) ^ 0xb1u);
    if (hb % 4 != 0) {
        const long long at = b * 1000 + static_cast<long long>(hb % 900);
        if (i >= at && i < at + 80) {
            const double u = static_cast<double>(i - at) / 80.0;
            v += 150.0 * 4.0 * u * (1.0 - u);
        }
    }
    const long long m = i / 5000;
    const uint64_t hm = mix(static_cast<uint64_t>(m) ^ 0x3u);
    if (hm % 3 == 0) {
        const long long at = m * 5000 + static_cast<long long>(hm % 4000), len = 60 + static_cast<long long>((hm >> 20) % 400);
        if (i >= at && i < at + len) v += 40.0 * noise(i, c, 2);
    }
    const long long p = i / 150000;
    const uint64_t hp = mix(static_cast<uint64_t>(p) ^ 0x77u);
    if (hp % 8 == 0 && static_cast<int>((hp >> 8) % 2) == c) {
        const long long at = p * 150000 + static_cast<long long>(hp % 140000);
        if (i >= at && i < at + 400) v += 3000.0 * std::pow(0.984, static_cast<double>(i - at));
    }
    return v;
}

long long samples_read = 0, reads = 0;

int read_simulated(void *, long long first, long long count, double *ch0, double *ch1) {
    samples_read += count;
    ++reads;
    for (long long k = 0; k < count; ++k) {
        ch0[k] = sample(first + k, 0);
        ch1[k] = sample(first + k, 1);
    }
    return 0;
}

struct Tally {
    long long blinks = 0, bursts = 0;
};

void count_event(void *context, const alg_event_t *e) {
    Tally *t = static_cast<Tally *>(context);
    (e->kind == ALG_EVENT_BLINK ? t->blinks : t->bursts)++;
}

double peak_mb() {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char **argv) {
    double hours = 1.0;
    long long memory_mb = 32;
    const char *scratch = nullptr;
    std::string mode = "paged";
    int passes = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--hours" && i + 1 < argc) hours = std::atof(argv[++i]);
        else if (a == "--memory-mb" && i + 1 < argc) memory_mb = std::atoll(argv[++i]);
        else if (a == "--scratch" && i + 1 < argc) scratch = argv[++i];
        else if (a == "--whole") mode = "whole";
        else if (a == "--median") mode = "median";
        else if (a == "--read" && i + 1 < argc) mode = "read", passes = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: alg_events_bench --hours H [--memory-mb M] [--scratch DIR] [--whole | --median | --read K]\n");
            return 2;
        }
    }
    const long long n = static_cast<long long>(hours * 3600 * 250);
    Tally t;
    long long found = 0;
    double seconds = 0;
    using clock = std::chrono::steady_clock;
    if (mode == "whole") {
        std::vector<double> ch0(static_cast<size_t>(n)), ch1(static_cast<size_t>(n));
        read_simulated(nullptr, 0, n, ch0.data(), ch1.data());
        const auto start = clock::now();
        found = alg_find_events(ch0.data(), ch1.data(), n, nullptr, 0);
        seconds = std::chrono::duration<double>(clock::now() - start).count();
    } else if (mode == "read") {
        std::vector<double> a(65536), b(65536);
        const auto start = clock::now();
        for (int p = 0; p < passes; ++p)
            for (long long first = 0; first < n; first += 65536)
                read_simulated(nullptr, first, std::min(65536LL, n - first), a.data(), b.data());
        seconds = std::chrono::duration<double>(clock::now() - start).count();
    } else if (mode == "median") {
        double median = 0, mad = 0;
        const auto start = clock::now();
        found = alg_median_mad_paged(read_simulated, nullptr, n, 0, &median, &mad);
        seconds = std::chrono::duration<double>(clock::now() - start).count();
        std::printf("median %.17g  mad %.17g\n", median, mad);
    } else {
        const auto start = clock::now();
        found = alg_find_events_paged(read_simulated, nullptr, n, memory_mb << 20, scratch, count_event, &t);
        seconds = std::chrono::duration<double>(clock::now() - start).count();
    }
    std::printf("%s  %.2f h (%lld samples a channel)  result %lld  blinks %lld  bursts %lld  %.2f s  peak RSS %.1f MB"
                "  each sample read %.2f times (%lld calls)\n",
                mode.c_str(), hours, n, found, t.blinks, t.bursts, seconds, peak_mb(),
                static_cast<double>(samples_read) / static_cast<double>(n), reads);
    return found < 0 ? 1 : 0;
}
