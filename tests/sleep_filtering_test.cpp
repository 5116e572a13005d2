// Sleep-path filtering and artifact detection.  Agreement of the stage
// filters with an independent recurrence and with SciPy is checked in
// tests/reference/test_sleep_filters.py.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "alg_algorithm.h"
#include "sleep_support.h"
#include "support.h"

namespace {

using sleeptest::Block;
using sleeptest::zero_sleep_state;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct DetectCase {
    const char *name;
    std::vector<std::pair<int, double>> set;  // (index, value) over a zero block
    int expected;
};

TEST(SleepDetect, SaturationAndJumpThresholds) {
    const double rail = 201600.0;
    // count samples just above the rail, the rest exactly at it (no jumps).
    auto saturated = [&](int count, double v) {
        std::vector<std::pair<int, double>> s;
        for (int i = 0; i < 16; ++i) s.push_back({i, i < count ? v : rail});
        return s;
    };
    const DetectCase cases[] = {
        {"clean", {}, 0},
        {"eight of sixteen above the rail", saturated(8, rail + 0.5), 0},
        {"nine of sixteen above the rail", saturated(9, rail + 0.5), 1},
        {"exactly the rail does not count", saturated(0, 0.0), 0},
        {"just above the rail counts", saturated(16, std::nextafter(rail, kInf)), 1},
        {"far below the negative rail never counts", saturated(16, -300000.0), 0},
        {"step of exactly 1000", {{5, 1000.0}}, 0},
        {"step just above 1000", {{5, std::nextafter(1000.0, kInf)}}, 4},
        {"downward step above 1000", {{15, -1000.5}}, 4},
        {"step between the first two samples", {{0, 1001.0}}, 4},
        {"NaN is caught by no test", {{3, kNaN}}, 0},
        {"infinity next to a finite sample", {{3, kInf}}, 4},
    };
    for (const DetectCase &c : cases) {
        double x[16] = {};
        for (const auto &p : c.set) x[p.first] = p.second;
        EXPECT_EQ(eeg_detect_s(x, 16), c.expected) << c.name;
    }
    // Nine saturated samples next to zeros also jump: saturation is tested
    // first; with eight, the jump is what is reported.
    double x[16] = {};
    for (int i = 7; i < 16; ++i) x[i] = 250000.0;
    EXPECT_EQ(eeg_detect_s(x, 16), 1);
    x[7] = 0.0;
    EXPECT_EQ(eeg_detect_s(x, 16), 4);
}

// Runs blocks through signal_quality_module_s and records artifact_flag.
TEST(SleepQuality, ArtifactHoldsFor34Blocks) {
    zero_sleep_state();
    Block bad;
    bad.v[16 + 4] = 5000.0;  // jump in channel 1 only
    const Block good;
    signal_quality_module_s(bad.v);
    ASSERT_EQ(cfg_s.artifact_flag, 1);
    int raised = 1;
    for (int b = 1; b < 40; ++b) {
        signal_quality_module_s(good.v);
        if (cfg_s.artifact_flag == 1) {
            ++raised;
            EXPECT_EQ(cfg_s.artifact_hold, 16 * b);
        } else {
            break;
        }
    }
    EXPECT_EQ(raised, 34);  // blocks b .. b + 33, released in b + 34
    EXPECT_EQ(cfg_s.artifact_hold, 528);

    // The block that would release the flag raises it again.
    zero_sleep_state();
    signal_quality_module_s(bad.v);
    for (int b = 1; b < 34; ++b) signal_quality_module_s(good.v);
    signal_quality_module_s(bad.v);
    EXPECT_EQ(cfg_s.artifact_flag, 1);
    EXPECT_EQ(cfg_s.artifact_hold, 0);
}

// poor_signal_detect_s reads the newest stage-1 samples straight from the
// buffer, so the tests write them there.
void set_newest_stage1(double ch0, double ch1, int index = 7) {
    for (int i = 496; i < 512; ++i) g_data_filt1_s[i] = 0.0;
    for (int i = 1008; i < 1024; ++i) g_data_filt1_s[i] = 0.0;
    g_data_filt1_s[496 + index] = ch0;
    g_data_filt1_s[1008 + index] = ch1;
}

TEST(SleepQuality, AmplitudeHoldAndChannelOrder) {
    zero_sleep_state();
    set_newest_stage1(100.0, -100.0);  // exactly the limit: no artifact
    poor_signal_detect_s();
    EXPECT_EQ(cfg_s.amplitude_flag, 0);

    set_newest_stage1(0.0, -100.5);  // channel 1 alone raises the flag
    poor_signal_detect_s();
    EXPECT_EQ(cfg_s.amplitude_flag, 1);
    EXPECT_EQ(cfg_s.amplitude_hold, 0);

    // While the hold runs, channel 1 alone does not restart it ...
    for (int b = 1; b <= 10; ++b) poor_signal_detect_s();
    EXPECT_EQ(cfg_s.amplitude_hold, 160);
    // ... but channel 0 does.
    set_newest_stage1(-250.0, 0.0, 15);
    poor_signal_detect_s();
    EXPECT_EQ(cfg_s.amplitude_hold, 0);

    set_newest_stage1(0.0, 0.0);
    int raised = 1;
    while (true) {
        poor_signal_detect_s();
        if (cfg_s.amplitude_flag != 1) break;
        ++raised;
        ASSERT_LT(raised, 100);
    }
    EXPECT_EQ(raised, 34);
}

TEST(SleepFilter, ZeroInputKeepsZeroState) {
    zero_sleep_state();
    const Block zero;
    double out[32];
    for (int stage = 1; stage <= 2; ++stage) {
        for (double &v : out) v = 1.0;
        alg_preprocess_s(zero.v, out, stage);
        for (double v : out) EXPECT_TRUE(algtest::same_bits(v, 0.0));
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(algtest::same_bits(filt1_zf_sleep[i], 0.0));
        EXPECT_TRUE(algtest::same_bits(filt2_zf_s[i], 0.0));
    }
}

TEST(SleepFilter, ChannelsAndStagesKeepTheirOwnState) {
    zero_sleep_state();
    Block in;
    for (int i = 0; i < 16; ++i) in.v[i] = std::sin(0.3 * i) * 40.0;  // channel 0 only
    double out[32];
    alg_preprocess_s(in.v, out, 1);
    for (int i = 16; i < 32; ++i) EXPECT_EQ(out[i], 0.0);
    // Channel 1's pairs (c = 1) stay zero, channel 0's do not.
    bool ch0_moved = false;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(filt1_zf_sleep[(r * 2 + 1) * 2 + k], 0.0);
            ch0_moved = ch0_moved || filt1_zf_sleep[(r * 2 + 0) * 2 + k] != 0.0;
        }
    }
    EXPECT_TRUE(ch0_moved);
    for (double v : filt2_zf_s) EXPECT_EQ(v, 0.0);  // stage 1 leaves stage 2 alone

    // A stage that does not exist writes zeros and touches no state.
    double before1[12], before2[12];
    std::memcpy(before1, filt1_zf_sleep, sizeof before1);
    std::memcpy(before2, filt2_zf_s, sizeof before2);
    for (int stage : {0, 3, -1}) {
        for (double &v : out) v = 7.0;
        alg_preprocess_s(in.v, out, stage);
        for (double v : out) EXPECT_EQ(v, 0.0);
        EXPECT_EQ(std::memcmp(before1, filt1_zf_sleep, sizeof before1), 0);
        EXPECT_EQ(std::memcmp(before2, filt2_zf_s, sizeof before2), 0);
    }
}

TEST(SleepFilter, ModuleShiftsBothBuffers) {
    zero_sleep_state();
    for (int i = 0; i < 1024; ++i) {
        g_data_filt1_s[i] = i + 1.0;
        g_data_filt2_s[i] = -(i + 1.0);
    }
    Block in;
    for (int i = 0; i < 32; ++i) in.v[i] = (i % 5) * 3.0 - (i < 16 ? 1.0 : -2.0);
    eeg_filter_module_s(in.v);

    // Reference: the two stages run by hand from zero state.
    double s1[32], s2[32];
    std::memset(filt1_zf_sleep, 0, sizeof filt1_zf_sleep);
    std::memset(filt2_zf_s, 0, sizeof filt2_zf_s);
    alg_preprocess_s(in.v, s1, 1);
    alg_preprocess_s(s1, s2, 2);
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < 496; ++i) {
            EXPECT_EQ(g_data_filt1_s[c * 512 + i], c * 512 + i + 17.0);
            EXPECT_EQ(g_data_filt2_s[c * 512 + i], -(c * 512 + i + 17.0));
        }
        for (int i = 0; i < 16; ++i) {
            EXPECT_TRUE(algtest::same_bits(g_data_filt1_s[c * 512 + 496 + i], s1[c * 16 + i]));
            EXPECT_TRUE(algtest::same_bits(g_data_filt2_s[c * 512 + 496 + i], s2[c * 16 + i]));
        }
    }
}

}  // namespace
