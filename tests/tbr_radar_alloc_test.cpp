// Allocation failures in the routines that allocate: nothing is written
// through a failed allocation and nothing the call obtained is left behind.
//
// This executable replaces malloc and free to fail the k-th allocation and
// to track what stays allocated.  Sanitizers bring their own allocator, so
// there the tests skip (the leak checks of the other suites cover them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "alg_engine.h"

#if defined(__SANITIZE_ADDRESS__)
#define ALG_OWN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ALG_OWN_MALLOC 0
#endif
#endif
#ifndef ALG_OWN_MALLOC
#define ALG_OWN_MALLOC 1
#endif

#if ALG_OWN_MALLOC
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void __libc_free(void *);

namespace {
bool g_armed = false;
int g_fail_at = -1;  // index among the allocations while armed
int g_seen = 0;
void *g_live[64];
int g_live_count = 0;

void *track(void *p) {
    if (p != nullptr && g_live_count < 64) g_live[g_live_count++] = p;
    return p;
}
}  // namespace

// The compiler may turn malloc + memset into calloc: both count.
extern "C" void *malloc(size_t n) {
    if (!g_armed) return __libc_malloc(n);
    if (g_seen++ == g_fail_at) return nullptr;
    return track(__libc_malloc(n));
}

extern "C" void *calloc(size_t n, size_t size) {
    if (!g_armed) return __libc_calloc(n, size);
    if (g_seen++ == g_fail_at) return nullptr;
    return track(__libc_calloc(n, size));
}

extern "C" void free(void *p) {
    if (g_armed) {
        for (int i = 0; i < g_live_count; ++i) {
            if (g_live[i] == p) {
                g_live[i] = g_live[--g_live_count];
                break;
            }
        }
    }
    __libc_free(p);
}
#endif

namespace {

class AllocFailure : public ::testing::Test {
protected:
    void SetUp() override {
#if !ALG_OWN_MALLOC
        GTEST_SKIP() << "allocator replaced by the sanitizer";
#else
        // Tools such as valgrind substitute the allocator too: probe that a
        // failure injected here reaches the caller.
        void *(*volatile alloc)(size_t) = std::malloc;
        std::set<void *> left;
        void *p = reinterpret_cast<void *>(1);
        armed(0, [&] { p = alloc(16); }, &left);
        if (p != nullptr) {
            std::free(p);
            GTEST_SKIP() << "allocator replaced by a tool";
        }
#endif
    }
#if ALG_OWN_MALLOC
    // Runs f with allocation number k failing (k = -1: none fails); returns
    // how many allocations f made and the ones it left allocated.
    template <typename F>
    int armed(int k, F f, std::set<void *> *left) {
        g_seen = 0;
        g_fail_at = k;
        g_live_count = 0;
        g_armed = true;
        f();
        g_armed = false;
        left->clear();
        for (int i = 0; i < g_live_count; ++i) left->insert(g_live[i]);
        return g_seen;
    }
#endif
};

TEST_F(AllocFailure, WaveReleasesWhatTheFailedCallObtained) {
#if ALG_OWN_MALLOC
    const std::vector<float> x = {0.5f, 2.0f, 2.0f, 0.1f, 0.1f, 0.1f, 2.0f, 2.0f};
    std::set<void *> left;
    tbr_output_t r;
    const int total = armed(-1, [&] { r = tbr_output_wave(x.data(), 8, 1.0f, 0.3f); }, &left);
    ASSERT_EQ(total, 3);
    EXPECT_EQ(left, std::set<void *>({r.wave, r.rise_index, r.fall_index}));
    freePoint();
    for (int k = 0; k < total; ++k) {
        armed(k, [&] { r = tbr_output_wave(x.data(), 8, 1.0f, 0.3f); }, &left);
        EXPECT_TRUE(left.empty()) << k;
        EXPECT_EQ(r.fall_count, 1) << k;
        // wave, then fall_index, then rise_index: the failed one and the
        // ones before it are null.
        EXPECT_EQ(r.wave, nullptr) << k;
        if (k >= 1) {
            EXPECT_EQ(r.fall_index, nullptr) << k;
        }
        if (k >= 2) {
            EXPECT_EQ(r.rise_index, nullptr) << k;
        }
        freePoint();
    }
#endif
}

TEST_F(AllocFailure, CalculateTbrReturnsAnEmptyRecord) {
#if ALG_OWN_MALLOC
    std::vector<double> x(150);
    for (int i = 0; i < 150; ++i) x[i] = 2.0 + std::sin(i * 0.3);
    std::set<void *> left;
    tbr_result_t r;
    const int total = armed(-1, [&] { r = calculate_tbr(x.data(), 150); }, &left);
    EXPECT_EQ(left, std::set<void *>({r.curve, r.valid_flags, r.down_index, r.up_index}));
    std::free(r.curve);
    std::free(r.valid_flags);
    std::free(r.down_index);
    std::free(r.up_index);
    ASSERT_EQ(total, 6);  // four arrays handed out, two working arrays
    for (int k = 0; k < total; ++k) {
        armed(k, [&] { r = calculate_tbr(x.data(), 150); }, &left);
        // Nothing handed out, nothing left behind, a record of zeros.
        EXPECT_TRUE(left.empty()) << k;
        EXPECT_EQ(r.curve, nullptr) << k;
        EXPECT_EQ(r.valid_flags, nullptr) << k;
        EXPECT_EQ(r.down_index, nullptr) << k;
        EXPECT_EQ(r.up_index, nullptr) << k;
        EXPECT_EQ(r.above_count + r.between_count + r.below_count, 0) << k;
    }
#endif
}

// The report forms into the caller's record: -1, a record of zeros and
// nothing left allocated, whichever allocation fails.
TEST_F(AllocFailure, ReportFormsReturnMinusOneAndAZeroRecord) {
#if ALG_OWN_MALLOC
    std::vector<double> x(150);
    for (int i = 0; i < 150; ++i) x[i] = 2.0 + std::sin(i * 0.3);
    std::vector<float> f(150);
    for (int i = 0; i < 150; ++i) f[i] = static_cast<float>(x[i]);
    std::set<void *> left;
    tbr_result_t r, zero_r;
    tbr_output_t w, zero_w;
    std::memset(&zero_r, 0, sizeof zero_r);
    std::memset(&zero_w, 0, sizeof zero_w);
    int status = 0;
    const int total = armed(-1, [&] { status = alg_tbr_report(x.data(), 150, &r); }, &left);
    ASSERT_EQ(status, 0);
    alg_tbr_report_free(&r);
    for (int k = 0; k < total; ++k) {
        armed(k, [&] { status = alg_tbr_report(x.data(), 150, &r); }, &left);
        EXPECT_EQ(status, -1) << k;
        EXPECT_TRUE(left.empty()) << k;
        EXPECT_EQ(0, std::memcmp(&r, &zero_r, sizeof r)) << k;
    }
    const int wave_total =
        armed(-1, [&] { status = alg_tbr_wave(f.data(), 150, 2.5f, 1.5f, &w); }, &left);
    ASSERT_EQ(status, 0);
    alg_tbr_wave_free(&w);
    for (int k = 0; k < wave_total; ++k) {
        armed(k, [&] { status = alg_tbr_wave(f.data(), 150, 2.5f, 1.5f, &w); }, &left);
        EXPECT_EQ(status, -1) << k;
        EXPECT_TRUE(left.empty()) << k;
        EXPECT_EQ(0, std::memcmp(&w, &zero_w, sizeof w)) << k;
    }
    alg_headband *h = reinterpret_cast<alg_headband *>(1);
    alg_sleep *s = reinterpret_cast<alg_sleep *>(1);
    armed(0, [&] { h = alg_headband_create(); }, &left);
    armed(0, [&] { s = alg_sleep_create(); }, &left);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(s, nullptr);
#endif
}

TEST_F(AllocFailure, PolyfitAndRadarReportNoFit) {
#if ALG_OWN_MALLOC
    const double x[3] = {1, 2, 3}, y[3] = {2, 4, 6};
    std::set<void *> left;
    double c[2];
    const int total = armed(-1, [&] { polyfit(3, x, y, 1, c); }, &left);
    ASSERT_EQ(total, 5);
    for (int k = 0; k < total; ++k) {
        c[0] = c[1] = 0;
        armed(k, [&] { polyfit(3, x, y, 1, c); }, &left);
        EXPECT_TRUE(left.empty()) << k;
        EXPECT_TRUE(std::isnan(c[0]) && std::isnan(c[1])) << k;
    }

    std::vector<double> s(300);
    for (int i = 0; i < 300; ++i) s[i] = 1.0 + 0.2 * std::sin(i * 0.7) + 0.001 * i;
    radar_scores_t want, out;
    std::vector<double> t = s;
    const int radar_total = armed(-1, [&] { rader_map(t.data(), 300, &want); }, &left);
    EXPECT_TRUE(left.empty());
    // The last six allocations are the trend's: abscissae and the fit's
    // five temporaries.  Without them there is no slope: trend score 0, the
    // other scores as usual.
    ASSERT_GE(radar_total, 6);
    for (int k = 0; k < radar_total; ++k) {
        t = s;
        armed(k, [&] { rader_map(t.data(), 300, &out); }, &left);
        EXPECT_TRUE(left.empty()) << k;
        if (k >= radar_total - 6) {
            EXPECT_EQ(out.trend_score, 0) << k;
            EXPECT_EQ(out.spread_score, want.spread_score) << k;
            EXPECT_EQ(out.low_share_score, want.low_share_score) << k;
            EXPECT_EQ(out.peak_score, want.peak_score) << k;
            EXPECT_EQ(out.mean_score, want.mean_score) << k;
        }
    }
#endif
}

}  // namespace
