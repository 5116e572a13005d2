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

// The codes of the first analysis step of a fresh working state whose two
// raw windows are w0 and w1 (18 blocks; the window is the first 512 samples).
void first_step_codes(const std::vector<double> &w0, const std::vector<double> &w1, int code[2]) {
    algtest::zero_realtime_state();
    initAll();
    double band[20];
    double corr = 0.0;
    std::vector<double> b(58);
    for (int call = 0; call < 18; ++call) {
        for (int i = 0; i < 29; ++i) {
            const int t = call * 29 + i;
            b[i] = t < 512 ? w0[t] : 0.0;
            b[29 + i] = t < 512 ? w1[t] : 0.0;
        }
        EEG_process(b.data(), 29, band, &corr);
    }
    ASSERT_EQ(cfg.step_done, 1);
    code[0] = cfg.signal_code[0];
    code[1] = cfg.signal_code[1];
}

// Windows with one artifact planted where the step's screens change over
// (difference 1 has no predecessor, the first stretch ends at 20, the newest
// part starts at 257 with difference 257 tested by neither jump test, the
// window ends at 511), run through the analysis step two at a time: each
// channel's code is what eeg_detect gives on that window alone, and the
// literal tests' code whenever one of them fires.
TEST(DetectTest, PlantedArtifactsInTheStepMatchTheLiteralTests) {
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 6.0);
    // Integer-valued activity, so that planted differences are exact.
    std::vector<double> base(512);
    for (double &v : base) v = std::round(12.0 + noise(gen));
    const int edges[] = {1, 2, 19, 20, 21, 22, 23, 24, 254, 255, 256, 257, 258, 259, 260, 490, 491, 492, 510, 511};

    std::vector<std::vector<double>> windows;
    auto add = [&](auto &&plant) {
        auto x = base;
        plant(x);
        windows.push_back(x);
    };
    // A step of d at position j: every later sample moves by d - (the step
    // there before), so that difference j becomes exactly d.
    auto step = [](std::vector<double> &x, int j, double d) {
        const double by = d - (x[j] - x[j - 1]);
        for (int i = j; i < 512; ++i) x[i] += by;
    };
    // Differences first .. last all 0 (or all delta, alternating in sign),
    // the differences either side 40.
    auto still = [](std::vector<double> &x, int first, int last, double delta) {
        if (first >= 2) x[first - 2] = x[first - 1] - 40.0;
        for (int j = first; j <= last; ++j) x[j] = x[j - 1] + ((j - first) % 2 ? -delta : delta);
        if (last < 511) x[last + 1] = x[last] + 40.0;
    };
    add([](std::vector<double> &) {});
    for (int j : edges) {
        add([&](std::vector<double> &x) { step(x, j, 1500.0); });
        add([&](std::vector<double> &x) { step(x, j, -1000.0); });  // at the limit: no jump
        add([&](std::vector<double> &x) { step(x, j, 1001.0); });
        add([&](std::vector<double> &x) { x[j] = NAN; });
        add([&](std::vector<double> &x) { x[j] = -INFINITY; });
        add([&](std::vector<double> &x) { x[j] = 1e300; });
        if (j >= 20) {
            add([&](std::vector<double> &x) { still(x, j - 19, j, 0.0); });   // a stretch ends at j
            add([&](std::vector<double> &x) { still(x, j - 18, j, 0.0); });   // 19 differences only
            add([&](std::vector<double> &x) { still(x, j - 19, j, 0.25); });  // sums to 5 exactly
            add([&](std::vector<double> &x) { still(x, j - 19, j, 0.25 - 0x1p-40); });
            add([&](std::vector<double> &x) {  // a flat stretch with a NaN in it
                still(x, j - 19, j, 0.0);
                x[j - 5] = NAN;
            });
            // A flat stretch and a jump 30 positions older or newer: the
            // order of the tests decides.
            if (j >= 51) {
                add([&](std::vector<double> &x) {
                    still(x, j - 19, j, 0.0);
                    step(x, j - 30, 1200.0);
                });
            }
            if (j + 30 <= 511) {
                add([&](std::vector<double> &x) {
                    still(x, j - 19, j, 0.0);
                    step(x, j + 30, 1200.0);
                });
            }
        }
        if (j + 19 <= 511) add([&](std::vector<double> &x) { still(x, j, j + 19, 0.0); });  // starts at j
    }
    // Hovering at the rail (differences of 2 or 4, never flat, no jump) with
    // exactly 128 or 129 of samples 257 .. 511 above it, the newest, the
    // oldest or every other one; samples before 257 above it do not count.
    for (int above : {128, 129}) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            add([&](std::vector<double> &x) {
                for (int i = 0; i < 512; ++i) x[i] = 201600.0 - (i % 2 ? 1.0 : 3.0);
                for (int k = 0; k < above; ++k) {
                    const int i = pattern == 0 ? 511 - k : pattern == 1 ? 257 + k : 257 + 2 * k - (k >= 128 ? 255 : 0);
                    x[i] = 201600.0 + (i % 2 ? 1.0 : 3.0);
                }
                for (int i = 200; i <= 256; ++i) x[i] = 201600.0 + (i % 2 ? 1.0 : 3.0);
            });
        }
    }
    add([](std::vector<double> &x) {  // denormal activity: flat
        for (double &v : x) v *= 1e-310;
    });
    add([](std::vector<double> &x) {  // every sample infinite: NaN differences
        for (double &v : x) v = INFINITY;
    });

    int fired[6] = {};
    const int n = static_cast<int>(windows.size());
    for (int k = 0; k < n; ++k) {
        const std::vector<double> &w0 = windows[k];
        const std::vector<double> &w1 = windows[(k + 11) % n];
        int code[2] = {-1, -1};
        first_step_codes(w0, w1, code);
        const std::vector<double> *w[2] = {&w0, &w1};
        for (int ch = 0; ch < 2; ++ch) {
            const int literal = literal_time_domain(w[ch]->data(), 512);
            ASSERT_EQ(code[ch], eeg_detect(w[ch]->data(), 512)) << "window " << (ch ? (k + 11) % n : k);
            if (literal >= 0) {
                ASSERT_EQ(code[ch], literal) << "window " << (ch ? (k + 11) % n : k);
                if (ch == 0) fired[literal] += 1;
            }
        }
    }
    EXPECT_EQ(fired[1], 4);  // the three patterns with 129 at the rail, the infinite window
    EXPECT_GT(fired[4], 3 * 20);
    EXPECT_GT(fired[5], 2 * 20);
}

}  // namespace
