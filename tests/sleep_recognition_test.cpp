// Onset dating, spindle recognition, the result rule, the sample clock and
// the start of a recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "alg_algorithm.h"
#include "sleep_support.h"

namespace {

using sleeptest::Block;
using sleeptest::zero_sleep_state;

// spindle_recognize driven block by block with a chosen RMS: the state is
// set the way spindle_feature leaves it, with the onset long past.
class Recognizer {
public:
    explicit Recognizer(int start_time = 100000) {
        zero_sleep_state();
        g_time_index = start_time;
        cfg_spindle.onset_index = 5000;
        cfg_spindle.drop_onset_time = 5000.0;
        cfg_spindle.drop_onset_value = 0.2;
        cfg_spindle.rms_threshold = 1.0;
    }
    void block(double rms) {
        g_time_index += 16;
        cfg_spindle.current_rms = rms;
        spindle_recognize();
    }
    // An excursion whose start block is followed by `blocks` more blocks
    // above the threshold is ended `blocks` blocks after its start.
    int excursion(int blocks) {
        block(2.0);
        const int start = g_time_index;
        for (int b = 1; b < blocks; ++b) block(2.0);
        block(0.5);
        return g_time_index - start;
    }
    // Lets quiet blocks pass (they change nothing) so that the next
    // excursion, `blocks` blocks long, ends at time `end`.
    void spindle_ending_at(int end, int blocks = 20) {
        const int before = end - 16 * blocks - 16;
        ASSERT_GE(before, g_time_index);
        g_time_index = before;
        EXPECT_EQ(excursion(blocks), 16 * blocks);
        EXPECT_EQ(g_time_index, end);
    }
    std::vector<int> ends() const {
        return std::vector<int>(cfg_spindle.spindle_end, cfg_spindle.spindle_end + 6);
    }
};

TEST(SleepRecognize, SpindleLengthLimits) {
    const struct {
        int blocks;
        bool accepted;
    } cases[] = {{15, false}, {16, true}, {46, true}, {47, false}, {1, false}};
    for (const auto &c : cases) {
        Recognizer r;
        const int d = r.excursion(c.blocks);
        EXPECT_EQ(d, 16 * c.blocks);
        EXPECT_EQ(cfg_spindle.spindle_end[5], c.accepted ? g_time_index : 0) << c.blocks;
        EXPECT_EQ(cfg_spindle.spindle_start, 0) << c.blocks;
    }
}

TEST(SleepRecognize, RmsEqualToThresholdNeitherStartsNorEnds) {
    Recognizer r;
    r.block(1.0);
    EXPECT_EQ(cfg_spindle.spindle_start, 0);
    r.block(1.5);
    const int start = g_time_index;
    for (int b = 0; b < 20; ++b) r.block(1.0);  // neither ends nor restarts
    EXPECT_EQ(cfg_spindle.spindle_start, start);
    r.block(0.99);
    EXPECT_EQ(cfg_spindle.spindle_end[5], start + 21 * 16);
    EXPECT_EQ(cfg_spindle.spindle_start, 0);
}

TEST(SleepRecognize, ResultIsFifthOfSixAndNeverChanges) {
    Recognizer r;
    const int first = 120000;
    for (int k = 0; k < 5; ++k) {
        r.spindle_ending_at(first + 1000 * k);
        EXPECT_EQ(cfg_spindle.sleep_confirm_index, 0) << k;
    }
    r.spindle_ending_at(first + 5000);
    EXPECT_EQ(r.ends(), (std::vector<int>{120000, 121000, 122000, 123000, 124000, 125000}));
    EXPECT_EQ(cfg_spindle.sleep_confirm_index, 124000);

    // Later spindles, isolated ones included, move the list but not the result.
    r.spindle_ending_at(126000);
    r.spindle_ending_at(140000);
    r.spindle_ending_at(150000);
    EXPECT_EQ(cfg_spindle.sleep_confirm_index, 124000);
    // Whatever sleep_detect is given from now on, it returns the result.
    Block wild(std::numeric_limits<double>::quiet_NaN());
    wild.v[3] = 1e300;
    for (int b = 0; b < 40; ++b) EXPECT_EQ(sleep_detect(wild.v), 124000);
}

TEST(SleepRecognize, IsolatedSpindlesAreDropped) {
    // Three spindles more than 30 s apart with nothing before: each is dropped
    // when the next arrives; only the newest remains.
    Recognizer r;
    r.spindle_ending_at(110000);
    EXPECT_EQ(r.ends(), (std::vector<int>{0, 0, 0, 0, 0, 110000}));
    r.spindle_ending_at(117501);
    EXPECT_EQ(r.ends(), (std::vector<int>{0, 0, 0, 0, 0, 117501}));
    r.spindle_ending_at(125100);
    EXPECT_EQ(r.ends(), (std::vector<int>{0, 0, 0, 0, 0, 125100}));

    // A gap of exactly 7500 keeps it, on either side.
    r.spindle_ending_at(132600);
    EXPECT_EQ(r.ends(), (std::vector<int>{0, 0, 0, 0, 125100, 132600}));
    r.spindle_ending_at(140101);
    EXPECT_EQ(r.ends(), (std::vector<int>{0, 0, 0, 125100, 132600, 140101}));

    // Five close ones, then an isolated fifth: it is dropped before the
    // result is judged, so no result yet.
    Recognizer q;
    for (int k = 0; k < 4; ++k) q.spindle_ending_at(110000 + 1000 * k);
    q.spindle_ending_at(121000);  // 8000 after the fourth
    q.spindle_ending_at(129000);  // 8000 after that: 121000 is dropped
    EXPECT_EQ(q.ends(), (std::vector<int>{0, 110000, 111000, 112000, 113000, 129000}));
    EXPECT_EQ(cfg_spindle.sleep_confirm_index, 0);
    q.spindle_ending_at(130000);
    EXPECT_EQ(cfg_spindle.sleep_confirm_index, 129000);
}

TEST(SleepRecognize, OnsetDating) {
    // Drop and steady found in the same step: both times, one onset.
    zero_sleep_state();
    g_time_index = 100000;
    cfg_s.step_done = 1;
    cfg_spindle.drop_onset_value = 0.3;
    cfg_spindle.steady_onset_value = 0.01;
    spindle_recognize();
    EXPECT_EQ(cfg_spindle.onset_index, 100000 - 46080);
    EXPECT_EQ(cfg_spindle.drop_onset_time, 53920.0);
    EXPECT_EQ(cfg_spindle.steady_onset_time, 53920.0);
    g_time_index += 16;
    cfg_s.step_done = 0;
    spindle_recognize();
    EXPECT_EQ(cfg_spindle.onset_index, 53920);
    EXPECT_EQ(cfg_spindle.drop_onset_time, 53920.0);

    // Steady alone.
    zero_sleep_state();
    g_time_index = 47000;
    cfg_s.step_done = 1;
    cfg_spindle.steady_onset_value = 0.002;
    spindle_recognize();
    EXPECT_EQ(cfg_spindle.onset_index, 920);
    EXPECT_EQ(cfg_spindle.steady_onset_time, 920.0);
    EXPECT_EQ(cfg_spindle.drop_onset_time, 0.0);
}

TEST(SleepRecognize, NoSpindlesBeforeOnset) {
    Recognizer r;
    cfg_spindle.onset_index = 0;
    r.excursion(20);
    cfg_spindle.onset_index = -200;
    r.excursion(20);
    EXPECT_EQ(cfg_spindle.spindle_start, 0);
    EXPECT_EQ(cfg_spindle.spindle_end[5], 0);
}

TEST(SleepDetect, ClockCountsSamples) {
    zero_sleep_state();
    const Block zero;
    EXPECT_EQ(sleep_detect(zero.v), 0);
    EXPECT_EQ(g_time_index, 16);
    for (int k = 2; k <= 100; ++k) EXPECT_EQ(sleep_detect(zero.v), 0);
    EXPECT_EQ(g_time_index, 1600);
    reset_sleep();
    EXPECT_EQ(g_time_index, 0);
    sleep_detect(zero.v);
    EXPECT_EQ(g_time_index, 16);
}

TEST(SleepReset, ClearsResultsAndKeepsHistories) {
    zero_sleep_state();
    // Fill everything with recognisable non-zero bytes.
    std::memset(&cfg_spindle, 0x11, sizeof cfg_spindle);
    std::memset(&cfg_s, 0x22, sizeof cfg_s);
    std::memset(g_data_filt1_s, 0x33, sizeof g_data_filt1_s);
    std::memset(g_data_filt2_s, 0x44, sizeof g_data_filt2_s);
    std::memset(filt1_zf_sleep, 0x55, sizeof filt1_zf_sleep);
    std::memset(filt2_zf_s, 0x66, sizeof filt2_zf_s);
    g_time_index = 777;

    spindle_state_t expected;
    std::memcpy(&expected, &cfg_spindle, sizeof expected);
    expected.drop_onset_time = 0.0;
    expected.drop_onset_value = 0.0;
    expected.steady_onset_time = 0.0;
    expected.steady_onset_value = 0.0;
    expected.onset_index = 0;
    for (int &e : expected.spindle_end) e = 0;
    expected.spindle_start = 0;
    expected.sleep_confirm_index = 0;
    sleep_cfg_t cfg_before = cfg_s;

    for (int times = 1; times <= 2; ++times) {  // twice is the same as once
        reset_sleep();
        EXPECT_EQ(g_time_index, 0);
        EXPECT_EQ(std::memcmp(&cfg_spindle, &expected, sizeof expected), 0);
        EXPECT_EQ(std::memcmp(&cfg_s, &cfg_before, sizeof cfg_s), 0);
        for (int i = 0; i < 1024; ++i) {
            unsigned char b1, b2;
            std::memcpy(&b1, reinterpret_cast<unsigned char *>(g_data_filt1_s) + 8 * i, 1);
            std::memcpy(&b2, reinterpret_cast<unsigned char *>(g_data_filt2_s) + 8 * i, 1);
            ASSERT_EQ(b1, 0x33);
            ASSERT_EQ(b2, 0x44);
        }
        for (int i = 0; i < 12; ++i) {
            unsigned char b1, b2;
            std::memcpy(&b1, reinterpret_cast<unsigned char *>(filt1_zf_sleep) + 8 * i, 1);
            std::memcpy(&b2, reinterpret_cast<unsigned char *>(filt2_zf_s) + 8 * i, 1);
            ASSERT_EQ(b1, 0x55);
            ASSERT_EQ(b2, 0x66);
        }
    }
}

// After a reset the kept power history can satisfy an onset criterion at a
// step before sample 46080 of the new recording: the onset is dated before
// the recording began and no spindle is followed.
TEST(SleepReset, KeptHistoriesGiveNegativeOnset) {
    zero_sleep_state();
    for (int i = 0; i < 180; ++i) cfg_spindle.hf_history[i] = 0.6 + 0.05 * (i % 3);
    for (int i = 180; i < 360; ++i) cfg_spindle.hf_history[i] = 0.02;
    for (double &v : cfg_spindle.hf_recent) v = 0.02;
    for (double &v : cfg_spindle.rms_history) v = 0.1;
    cfg_spindle.rms_threshold = 0.15;
    cfg_s.block_count = 5;  // kept: the first step comes after 11 blocks
    cfg_spindle.sleep_confirm_index = 99;
    reset_sleep();

    const Block zero;
    int step_time = 0;
    for (int b = 0; b < 11; ++b) {
        EXPECT_EQ(sleep_detect(zero.v), 0);
        if (cfg_s.step_done == 1) step_time = g_time_index;
    }
    EXPECT_EQ(step_time, 176);
    EXPECT_GT(cfg_spindle.drop_onset_value, 0.0);
    EXPECT_EQ(cfg_spindle.onset_index, 176 - 46080);
    EXPECT_EQ(cfg_spindle.drop_onset_time, 176.0 - 46080.0);

    // A strong 13 Hz burst well above the kept threshold is not followed.
    Block burst;
    int k = 0;
    for (int b = 0; b < 40; ++b) {
        for (int i = 0; i < 16; ++i, ++k) {
            burst.v[i] = 20.0 * std::sin(2.0 * M_PI * 13.0 * k / 250.0);
            burst.v[16 + i] = burst.v[i];
        }
        EXPECT_EQ(sleep_detect(b < 25 ? burst.v : zero.v), 0);
        EXPECT_EQ(cfg_spindle.spindle_start, 0);
    }
    EXPECT_GT(cfg_spindle.current_rms, 0.0);
    EXPECT_EQ(cfg_spindle.spindle_end[5], 0);
}

}  // namespace
