// Contact and artifact detection codes, the peak search and the amplitude
// watch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

// A lively window: noise of a few microvolts around a small offset, no jumps,
// no flat stretches and no narrow spectral peaks.
std::vector<double> lively(int n, unsigned seed = 1) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 6.0);
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = 12.0 + noise(gen);
    return x;
}

std::vector<double> sine_on_bin(int bin, double amplitude) {
    std::vector<double> x(512);
    for (int t = 0; t < 512; ++t) x[t] = amplitude * std::sin(2.0 * M_PI * bin * t / 512.0);
    return x;
}

TEST(DetectTest, TimeDomainCodes) {
    EXPECT_EQ(eeg_detect(std::vector<double>(512, 0.0).data(), 512), 5);
    EXPECT_EQ(eeg_detect(lively(512).data(), 512), 0);

    struct Case {
        const char *what;
        int first, last;  // positions set (inclusive), or a step from first on
        double value;
        bool step;
        int want;
    } cases[] = {
        {"129 saturated of the newest 255", 512 - 129, 511, 250000.0, false, 1},
        {"128 saturated is a jump, not saturation", 512 - 128, 511, 250000.0, false, 4},
        {"saturated beyond the newest 255 do not count", 512 - 300, 512 - 300 + 160, 250000.0, false, 4},
        {"step of 2000 between 500 and 501", 501, 511, 2000.0, true, 4},
        {"step of 2000 between 100 and 101", 101, 511, 2000.0, true, 4},
        {"step of 950 is no jump", 101, 511, 950.0, true, 0},
        {"flat between 30 and 60", 30, 60, 300.0, false, 5},
        {"flat between 400 and 430", 400, 430, 300.0, false, 5},
        {"flat for 19 differences is not flat", 400, 419, 300.0, false, 0},
    };
    for (const Case &c : cases) {
        auto x = lively(512);
        for (int i = c.first; i <= c.last; ++i) x[i] = c.step ? x[i] + c.value : c.value;
        EXPECT_EQ(eeg_detect(x.data(), 512), c.want) << c.what;
    }
}

TEST(DetectTest, InterferencePeaks) {
    struct Case {
        int bin;
        double amplitude;
        int want;
    } cases[] = {{51, 40.0, 2}, {51, 30.0, 0}, {50, 40.0, 2}, {52, 40.0, 2},
                 {102, 50.0, 3}, {102, 40.0, 0}, {103, 50.0, 3}, {70, 80.0, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(eeg_detect(sine_on_bin(c.bin, c.amplitude).data(), 512), c.want)
            << c.bin << " " << c.amplitude;
}

TEST(DetectTest, SqdFftAmplitudeAndPeakSearch) {
    const auto x = sine_on_bin(52, 40.0);
    double s[512];
    int k1 = 51, k2 = 102;
    sqd_fft(x.data(), 512, &k1, &k2, s);
    EXPECT_EQ(k1, 52);
    EXPECT_NEAR(s[52], 1600.0, 1e-3);
    // Guesses without both neighbours inside the spectrum stay put.
    k1 = 0;
    k2 = 511;
    sqd_fft(x.data(), 512, &k1, &k2, s);
    EXPECT_EQ(k1, 0);
    EXPECT_EQ(k2, 511);
}

TEST(DetectTest, Max3) {
    const double cases[][4] = {{1, 1, 1, 0}, {0, 2, 2, 1}, {0, 1, 2, 2}, {3, 1, 2, 0},
                               {2, 1, 2, 0}, {1, 3, 2, 1}, {NAN, 1, 0, 0}};
    for (const auto &c : cases) EXPECT_EQ(max3(c), static_cast<int>(c[3])) << c[0] << c[1] << c[2];
}

// Shorter windows are examined only where their stretches lie inside the
// samples given (heap arrays of exactly n values, so ASan catches a stray
// read); longer ones have their newest 512 samples transformed.
TEST(DetectTest, WindowsOfOtherLengths) {
    for (int n : {0, 1, 2, 10, 20, 21, 100, 254, 255, 274, 275, 300, 511}) {
        std::vector<double> flat(n, 0.0);
        const int code = eeg_detect(n ? flat.data() : nullptr, n);
        EXPECT_EQ(code, n > 20 ? 5 : 0) << n;
        auto x = lively(n);
        EXPECT_EQ(eeg_detect(x.data(), n), 0) << n;
        if (n >= 2) {
            x[n - 1] += 5000.0;
            EXPECT_EQ(eeg_detect(x.data(), n), 4) << n;
        }
    }
    auto longer = lively(600);
    const auto peak = sine_on_bin(51, 60.0);
    for (int i = 0; i < 512; ++i) longer[88 + i] += peak[i];
    EXPECT_EQ(eeg_detect(longer.data(), 600), 2);
    longer[10] = 5000.0;  // older than the transformed part, still tested
    EXPECT_EQ(eeg_detect(longer.data(), 600), 4);
}

class AmplitudeWatchTest : public ::testing::Test {
protected:
    void SetUp() override { algtest::zero_realtime_state(); }
    // Sets the newest block of the stage-1 ring and runs the watch.
    void block(double ch0, double ch1) {
        for (int i = 512; i < 541; ++i) {
            g_data_filt1[i] = i == 520 ? ch0 : 1.0;
            g_data_filt1[541 + i] = i == 530 ? ch1 : -1.0;
        }
        poor_signal_detect();
    }
};

TEST_F(AmplitudeWatchTest, HoldsFor18Blocks) {
    block(101.0, 0.0);
    EXPECT_EQ(cfg.amplitude_flag, 1);
    EXPECT_EQ(cfg.amplitude_hold, 0);
    for (int b = 1; b <= 18; ++b) {
        block(0.0, 0.0);
        EXPECT_EQ(cfg.amplitude_flag, 1) << b;
        EXPECT_EQ(cfg.amplitude_hold, 29 * b);
    }
    block(0.0, 0.0);
    EXPECT_EQ(cfg.amplitude_flag, 0);
    block(0.0, -100.0);  // not beyond 100
    EXPECT_EQ(cfg.amplitude_flag, 0);
    block(0.0, -100.5);  // channel 1 raises it while not held
    EXPECT_EQ(cfg.amplitude_flag, 1);
    EXPECT_EQ(cfg.amplitude_hold, 0);
}

TEST_F(AmplitudeWatchTest, OnlyChannel0RestartsAHeldFlag) {
    block(-150.0, 0.0);
    block(0.0, 0.0);
    block(0.0, 150.0);
    EXPECT_EQ(cfg.amplitude_hold, 58);
    block(150.0, 0.0);
    EXPECT_EQ(cfg.amplitude_hold, 0);
    EXPECT_EQ(cfg.amplitude_flag, 1);
}

}  // namespace

namespace {

// The tests written out literally, as a reference for the 512-sample path.
int literal_time_domain(const double *x, int n) {
    int over = 0;
    for (int i = n - 1; i >= n - 255; --i) {
        if (x[i] > 201600 && ++over > 128) return 1;
    }
    for (int i = n - 1; i >= n - 254; --i) {
        if (std::fabs(x[i] - x[i - 1]) > 1000) return 4;
    }
    for (int i = n - 1; i >= n - 255; --i) {
        double sum = 0.0;
        for (int j = i; j >= i - 19; --j) sum = sum + std::fabs(x[j] - x[j - 1]);
        if (sum < 5) return 5;
    }
    for (int i = n - 256; i >= 20; --i) {
        double sum = 0.0;
        for (int j = i; j >= i - 19; --j) {
            const double d = std::fabs(x[j] - x[j - 1]);
            sum = sum + d;
            if (d > 1000) return 4;
        }
        if (sum < 5) return 5;
    }
    return -1;  // no time-domain test fired
}

// Windows whose stretches sum to just about 5 (differences of about 0.25,
// values chosen so rounding decides), with occasional jumps and saturation.
TEST(DetectTest, NearThresholdWindowsMatchTheLiteralTests) {
    std::mt19937 gen(99);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    int fired[6] = {};
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<double> x(512);
        double v = u(gen);
        const double step = 0.25 * (1.0 + (u(gen) - 0.5) * 1e-13);
        for (int i = 0; i < 512; ++i) {
            v += (i % 2 ? step : -step) * (u(gen) < 0.995 ? 1.0 : 1.0 + u(gen) * 0.2);
            x[i] = v;
        }
        if (u(gen) < 0.2) x[static_cast<int>(u(gen) * 511)] += 1000.5;
        if (u(gen) < 0.1) {
            for (int i = 0; i < 512; ++i)
                if (u(gen) < 0.6) x[i] = 201601.0;
        }
        const int want = literal_time_domain(x.data(), 512);
        const int got = eeg_detect(x.data(), 512);
        if (want >= 0) {
            ASSERT_EQ(got, want) << trial;
            fired[want] += 1;
        } else {
            ASSERT_TRUE(got == 0 || got == 2 || got == 3) << trial;
        }
    }
    EXPECT_GT(fired[1], 10);
    EXPECT_GT(fired[4], 10);
    EXPECT_GT(fired[5], 10);
}

}  // namespace
