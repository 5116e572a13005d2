// The library's log10 equals glibc's log10 bit for bit, shown on 10^9
// arguments (ALG_LOG10_ARGUMENTS overrides the count) plus every special
// case: random bit patterns over all positive doubles, over the band-power
// ratios the indices take (1e-6 .. 1e6), over the interval near 1 that has
// its own polynomial, and over all 2^64 patterns (negatives, NaN payloads);
// then zeros, infinities, NaNs, subnormals, every power of 2 and of 10 with
// their neighbours, and the million neighbours of 1 on each side.
//
// Meaningful only where glibc runs its x86-64 FMA code path, the results the
// library has always given: skipped elsewhere, on a processor without FMA or
// AVX2, and when GLIBC_TUNABLES switches those off.  Every thread draws its
// arguments from the argument's index, so the set does not depend on the
// number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log10.h"

namespace {

std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

double from_bits(std::uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Why glibc's log10 is not the reference here, or an empty string.
std::string reason_to_skip() {
#if !defined(__x86_64__) || !defined(__GLIBC__)
    return "not x86-64 glibc: the reference is glibc's x86-64 FMA code path";
#else
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2"))
        return "this processor has no FMA/AVX2, so glibc runs its other log10 code";
    if (const char *t = std::getenv("GLIBC_TUNABLES")) {
        const std::string s = t;
        if (s.find("-FMA") != std::string::npos || s.find("-AVX") != std::string::npos)
            return "GLIBC_TUNABLES disables FMA/AVX2, so glibc runs its other log10 code";
    }
    return "";
#endif
}

std::uint64_t splitmix64(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

// Argument number j of the random part.
std::uint64_t argument(std::uint64_t j) {
    constexpr std::uint64_t kRatioLow = 0x3eb0c6f7a0b5ed8d;   // 1e-6
    constexpr std::uint64_t kRatioHigh = 0x412e848000000000;  // 1e6
    constexpr std::uint64_t kNear1Low = 0x3fee000000000000;   // 1 - 2^-4
    constexpr std::uint64_t kNear1High = 0x3ff1090000000000;  // 1 + 0x1.09p-4
    const std::uint64_t u = splitmix64(j);
    // u scaled to [0, n) by a multiplication (a division per argument would
    // cost more than the two logarithms).
    auto below = [u](std::uint64_t n) {
#if defined(__SIZEOF_INT128__)
        return static_cast<std::uint64_t>((static_cast<unsigned __int128>(u) * n) >> 64);
#else
        return u % n;
#endif
    };
    switch (j % 8) {
        case 0: case 1: case 2: return u >> 1;  // every positive double, +inf and NaNs
        case 3: case 4: case 5: return kRatioLow + below(kRatioHigh - kRatioLow + 1);
        case 6: return kNear1Low + below(kNear1High - kNear1Low);
        default: return u;
    }
}

std::vector<std::uint64_t> special_arguments() {
    std::vector<std::uint64_t> v = {0, bits_of(-0.0), bits_of(INFINITY), bits_of(-INFINITY),
                                    0x7ff8000000000000, 0xfff8000000000000, 0x7ff0000000000001, 0x7ff7ffffffffffff,
                                    0xfff0000000000001, 0x7fffffffffffffff, 0xffffffffffffffff, 0x7ff4000000000abc,
                                    1, 2, 3, 0x000fffffffffffff, 0x0010000000000000, 0x7fefffffffffffff};
    for (int e = -1074; e <= 1023; ++e) {
        const std::uint64_t p = bits_of(std::ldexp(1.0, e));
        for (int d = -4; d <= 4; ++d) v.push_back(p + static_cast<std::uint64_t>(d));
    }
    for (int e = -323; e <= 308; ++e) {
        const std::uint64_t p = bits_of(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
        for (int d = -4; d <= 4; ++d) v.push_back(p + static_cast<std::uint64_t>(d));
    }
    for (std::uint64_t d = 1; d <= 1000000; ++d) {
        v.push_back(0x3ff0000000000000 + d);
        v.push_back(0x3ff0000000000000 - d);
    }
    const std::size_t positives = v.size();
    for (std::size_t i = 0; i < positives; ++i) v.push_back(v[i] ^ (std::uint64_t{1} << 63));
    return v;
}

struct Mismatches {
    std::mutex lock;
    std::uint64_t count = 0;
    std::vector<std::string> first;

    void add(std::uint64_t x, std::uint64_t got, std::uint64_t expected) {
        std::lock_guard<std::mutex> hold(lock);
        if (++count > 10) return;
        char line[200];
        std::snprintf(line, sizeof line, "log10(%a) [0x%016llx]: 0x%016llx, glibc 0x%016llx", from_bits(x),
                      static_cast<unsigned long long>(x), static_cast<unsigned long long>(got),
                      static_cast<unsigned long long>(expected));
        first.emplace_back(line);
    }
};

TEST(Log10, EqualsGlibcOnABillionArguments) {
    const std::string skip = reason_to_skip();
    if (!skip.empty()) GTEST_SKIP() << skip;

    std::uint64_t count = 1000000000;
    if (const char *n = std::getenv("ALG_LOG10_ARGUMENTS")) count = std::strtoull(n, nullptr, 10);
    const std::vector<std::uint64_t> specials = special_arguments();
    // A call through a pointer the compiler cannot see through: the library
    // function, never a built-in folded at compile time.
    double (*volatile glibc_log10)(double) = ::log10;

    Mismatches bad;
    // Two builds of the function: the one the library calls here (FMA
    // instructions) and the one for processors without FMA (each fused
    // multiply-add emulated exactly).
    auto check = [&bad](std::uint64_t x, double (*reference)(double)) {
        const double v = from_bits(x);
        const std::uint64_t expected = bits_of(reference(v));
        const std::uint64_t got = bits_of(alg::log10(v));
        if (got != expected) bad.add(x, got, expected);
        const std::uint64_t emulated = bits_of(alg::log10_emulated_fma(v));
        if (emulated != expected) bad.add(x, emulated, expected);
    };
    for (std::uint64_t x : specials) check(x, glibc_log10);

    constexpr std::uint64_t kBlock = 1 << 20;
    std::atomic<std::uint64_t> next{0};
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            double (*const reference)(double) = glibc_log10;
            for (;;) {
                const std::uint64_t begin = next.fetch_add(kBlock);
                if (begin >= count) return;
                const std::uint64_t end = std::min(count, begin + kBlock);
                for (std::uint64_t j = begin; j < end; ++j) check(argument(j), reference);
            }
        });
    }
    for (std::thread &t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu random and %zu special arguments, %u threads, %.1f s\n",
                static_cast<unsigned long long>(count), specials.size(), threads, seconds);

    std::string report;
    for (const std::string &line : bad.first) report += "\n  " + line;
    EXPECT_EQ(bad.count, 0u) << "arguments where log10 differs from glibc's:" << report;
}

}  // namespace
