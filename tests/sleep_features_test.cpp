// Spindle features: the small statistics, the window, the RMS history and
// threshold, the 20-45 Hz power and the two onset criteria.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "alg_algorithm.h"
#include "sleep_support.h"
#include "support.h"

namespace {

using algtest::same_bits;
using sleeptest::Block;
using sleeptest::zero_sleep_state;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(SleepStatistics, SmallFixtures) {
    const double v[] = {1.0, 2.0, 3.0, 4.0};
    EXPECT_TRUE(same_bits(cal_std_s(v, 4), std::sqrt(5.0 / 3.0)));
    const double rms[] = {3.0, 4.0};
    EXPECT_TRUE(same_bits(cal_rms_s(rms, 2), std::sqrt(12.5)));
    EXPECT_EQ(median_s(v, 4), 2.5);
    EXPECT_EQ(median_s(v, 3), 2.0);

    // Counts the library never passes: defined results, nothing read.
    EXPECT_TRUE(std::isnan(cal_std_s(v, 1)));
    EXPECT_TRUE(std::isnan(cal_std_s(nullptr, 0)));
    EXPECT_TRUE(std::isnan(cal_std_s(nullptr, -3)));
    EXPECT_EQ(cal_rms_s(nullptr, 0), 0.0);
    EXPECT_EQ(cal_rms_s(nullptr, -1), 0.0);
    EXPECT_EQ(median_s(nullptr, 0), 0.0);
}

TEST(SleepStatistics, SortAscendsAndIsDefinedWithNaN) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> dist(-5.0, 5.0);
    std::vector<double> x(181);
    for (double &v : x) v = std::round(dist(gen) * 4.0) / 4.0;  // with ties
    std::vector<double> expected = x;
    std::sort(expected.begin(), expected.end());
    sort_ascend_s(x.data(), static_cast<int>(x.size()));
    EXPECT_EQ(x, expected);

    // A NaN never wins a comparison, so the bubble passes leave it in place
    // and sort around it; the outcome is fixed, not undefined.
    double y[] = {3.0, 2.0, kNaN, 1.0, 0.0};
    sort_ascend_s(y, 5);
    EXPECT_EQ(y[0], 2.0);
    EXPECT_EQ(y[1], 3.0);
    EXPECT_TRUE(std::isnan(y[2]));
    EXPECT_EQ(y[3], 0.0);
    EXPECT_EQ(y[4], 1.0);

    sort_ascend_s(nullptr, 0);  // nothing to do, nothing read
    sort_ascend_s(y, 1);
}

TEST(SleepStatistics, PrctilePicksNearestRank) {
    std::vector<double> x(180);
    for (int i = 0; i < 180; ++i) x[i] = 180.0 - i;  // 180 .. 1, descending
    std::mt19937 gen(3);
    std::shuffle(x.begin(), x.end(), gen);
    const std::vector<double> before = x;
    EXPECT_EQ(prctile_c(x.data(), 20), 36.0);
    EXPECT_EQ(prctile_c(x.data(), 80), 144.0);
    for (int p : {50, 0, 19, 21, 79, 81, 100, -20}) EXPECT_EQ(prctile_c(x.data(), p), -1.0) << p;
    EXPECT_EQ(x, before);  // the input is not reordered
}

TEST(SleepWindow, HammingValues) {
    EXPECT_EQ(window_s[0], 0.08);
    EXPECT_EQ(window_s[1], 0.080035);
    EXPECT_EQ(window_s[2], 0.080139);
    EXPECT_EQ(window_s[255], 0.999991);
    EXPECT_EQ(window_s[256], 0.999991);
    EXPECT_EQ(window_s[511], 0.08);
    for (int n = 0; n < 512; ++n) {
        EXPECT_EQ(window_s[n], window_s[511 - n]) << n;
        const double w = 0.54 - 0.46 * std::cos(2.0 * M_PI * n / 511.0);
        EXPECT_LE(std::fabs(window_s[n] - w), 0.5e-6 + 1e-15) << n;
    }
}

// Puts the sleep state at the point where the next spindle_feature call is a
// 16-block step (zero input and zero filter state give a zero spectrum).
void before_step() {
    zero_sleep_state();
    cfg_s.block_count = 15;
}

TEST(SleepFeature, ThresholdFollowsTheStepBlock) {
    zero_sleep_state();
    const Block zero;
    for (double &v : cfg_spindle.rms_history) v = 1.0;

    cfg_s.block_count = 14;
    spindle_feature(zero.v, 16);
    EXPECT_EQ(cfg_spindle.rms_threshold, 0.0);  // block_count was 14
    spindle_feature(zero.v, 16);                // the step block itself
    EXPECT_EQ(cfg_s.step_done, 1);
    EXPECT_EQ(cfg_s.block_count, 0);
    EXPECT_EQ(cfg_spindle.rms_threshold, 0.0);
    spindle_feature(zero.v, 16);                // the block after it
    EXPECT_EQ(cfg_s.step_done, 0);
    // Three zero RMS values at the end, 1872 ones: the median is 1.
    EXPECT_EQ(cfg_spindle.rms_threshold, 1.5);

    // With the oldest RMS value still zero nothing is computed.
    zero_sleep_state();
    for (int i = 2; i < 1875; ++i) cfg_spindle.rms_history[i] = 2.0;
    spindle_feature(zero.v, 16);  // advanced first: the oldest is still zero
    EXPECT_EQ(cfg_spindle.rms_threshold, 0.0);
    spindle_feature(zero.v, 16);  // oldest is now 2.0, but block_count is 1
    EXPECT_EQ(cfg_spindle.rms_threshold, 0.0);
}

// The threshold is found from the previous one (a bracket around the old
// median); whatever the history, it must be 1.5 x the full median of the
// history as it stands after the block.
TEST(SleepFeature, ThresholdFromThePreviousOneIsTheFullMedian) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *what;
        int infinities;     // +inf values at the front of the history
        double spread;      // values drawn from 1 .. 1 + spread
        double guess_rank;  // previous median at this fraction of the sorted history
    };
    const Case cases[] = {
        {"median moved by a rank or two", 0, 1.0, 0.5},
        {"median moved by many ranks (full selection)", 0, 1.0, 0.3},
        {"median moved down", 0, 1.0, 0.52},
        {"ties everywhere", 0, 0.0, 0.5},
        {"infinities among the candidates", 900, 1.0, 0.49},
        {"median at infinity", 1000, 1.0, 0.45},
    };
    std::mt19937_64 rng(5);
    for (const Case &c : cases) {
        zero_sleep_state();
        std::uniform_real_distribution<double> u(1.0, 1.0 + c.spread);
        for (int i = 0; i < 1875; ++i) cfg_spindle.rms_history[i] = i < c.infinities ? inf : u(rng);
        std::vector<double> sorted(cfg_spindle.rms_history, cfg_spindle.rms_history + 1875);
        std::sort(sorted.begin(), sorted.end());
        const double guess = sorted[static_cast<size_t>(c.guess_rank * 1874)];
        cfg_spindle.rms_threshold = 1.5 * (std::isinf(guess) ? 1.0 : guess);
        const Block zero;
        spindle_feature(zero.v, 16);  // block_count 0: the threshold follows
        const double expected = 1.5 * median_s(cfg_spindle.rms_history, 1875);
        EXPECT_TRUE(same_bits(cfg_spindle.rms_threshold, expected))
            << c.what << ": " << cfg_spindle.rms_threshold << " against " << expected;
    }
}

TEST(SleepFeature, BadBlockRepeatsNewestRms) {
    zero_sleep_state();
    for (int i = 0; i < 1875; ++i) cfg_spindle.rms_history[i] = i;
    cfg_spindle.current_rms = 1874.0;
    Block jump;
    jump.v[20] = 3000.0;  // raw jump in channel 1
    spindle_feature(jump.v, 16);
    EXPECT_EQ(cfg_s.bad_signal, 1);
    EXPECT_EQ(cfg_spindle.current_rms, 1874.0);
    EXPECT_EQ(cfg_spindle.rms_history[0], 1.0);
    EXPECT_EQ(cfg_spindle.rms_history[1873], 1874.0);
    EXPECT_EQ(cfg_spindle.rms_history[1874], 1874.0);

    // Once the holds have run out the block's own RMS goes in again.
    const Block zero;
    for (int b = 0; b < 200 && cfg_s.bad_signal == 1; ++b) spindle_feature(zero.v, 16);
    ASSERT_EQ(cfg_s.bad_signal, 0);
    EXPECT_NE(cfg_spindle.current_rms, 1874.0);
    EXPECT_TRUE(same_bits(cfg_spindle.rms_history[1874], cfg_spindle.current_rms));
    EXPECT_TRUE(same_bits(cfg_spindle.current_rms,
                          cal_rms_s(g_data_filt2_s + 487, 25)));
}

// The 20-45 Hz power of a stage-1 window, in the order the step computes it.
double band_power(const double *window512) {
    double x[512];
    std::memcpy(x, window512, sizeof x);
    alg_fft_sleep_s(x);
    double sum = 0.0;
    for (int i = 41; i <= 93; ++i) sum = sum + (x[i] * x[i] + x[i] * x[i]) / 512 / 250;
    return sum / 53.0;
}

TEST(SleepFeature, BandPowerLimitIsStrict) {
    // A 30 Hz test signal in the window; a zero block shifted in at the step
    // leaves its last 16 samples zero.
    std::vector<double> base(512, 0.0);
    for (int i = 0; i < 496; ++i) base[i] = std::sin(2.0 * M_PI * 30.0 * i / 250.0);
    const double unit = band_power(base.data());
    ASSERT_GT(unit, 0.0);

    // Scales one ulp apart around 1/sqrt(unit): the rounding of the sum
    // lands exactly on 1.0 for some of them.
    double scale_at = 0.0, scale_above = 0.0;
    std::vector<double> w(512);
    double a = 1.0 / std::sqrt(unit);
    for (int k = 0; k < 64; ++k) a = std::nextafter(a, 0.0);
    for (int k = 0; k < 128; ++k, a = std::nextafter(a, 10.0)) {
        for (int i = 0; i < 512; ++i) w[i] = base[i] * a;
        const double p = band_power(w.data());
        if (p == 1.0 && scale_at == 0.0) scale_at = a;
        if (p > 1.0 && p < 1.000001 && scale_above == 0.0) scale_above = a;
    }
    ASSERT_NE(scale_at, 0.0);
    ASSERT_NE(scale_above, 0.0);

    const Block zero;
    for (const auto &c : {std::make_pair(scale_at, 0), std::make_pair(scale_above, 1)}) {
        before_step();
        for (int i = 0; i < 496; ++i) g_data_filt1_s[16 + i] = base[i] * c.first;
        spindle_feature(zero.v, 16);
        ASSERT_EQ(cfg_s.step_done, 1);
        if (c.second == 0) {
            EXPECT_EQ(cfg_spindle.hf_recent[10], 1.0);
        } else {
            EXPECT_GT(cfg_spindle.hf_recent[10], 1.0);
        }
        EXPECT_EQ(cfg_s.amplitude_flag, c.second);
        EXPECT_EQ(cfg_s.artifact_flag, c.second);
        EXPECT_EQ(cfg_s.bad_signal, 0);  // this block was already judged
        // The first ten steps keep the raw power as the smoothed value.
        EXPECT_TRUE(same_bits(cfg_spindle.hf_smoothed, cfg_spindle.hf_recent[10]));
        EXPECT_TRUE(same_bits(cfg_spindle.hf_history[359], cfg_spindle.hf_recent[10]));
    }
}

TEST(SleepFeature, PowerSmoothingUsesMedianOnceRecentIsFull) {
    before_step();
    const double recent[11] = {0.3, 0.9, 0.1, 0.5, 0.7, 0.2, 0.8, 0.4, 0.6, 0.05, 0.0};
    std::memcpy(cfg_spindle.hf_recent, recent, sizeof recent);
    const Block zero;
    spindle_feature(zero.v, 16);  // appends a power of 0; the oldest is now 0.9
    EXPECT_EQ(cfg_spindle.hf_recent[0], 0.9);
    EXPECT_EQ(cfg_spindle.hf_recent[10], 0.0);
    EXPECT_EQ(cfg_spindle.hf_smoothed, 0.4);
    EXPECT_EQ(cfg_spindle.hf_history[359], 0.4);
}

// Drives one step with the two halves that the step will see after it has
// advanced the history (a zero spectrum adds a smoothed power of 0).
void step_with_history(const std::vector<double> &older, const std::vector<double> &newer179) {
    before_step();
    for (int i = 0; i < 180; ++i) cfg_spindle.hf_history[1 + i] = older[i];
    for (int i = 0; i < 179; ++i) cfg_spindle.hf_history[181 + i] = newer179[i];
    const Block zero;
    spindle_feature(zero.v, 16);
    ASSERT_EQ(cfg_s.step_done, 1);
}

// An older half with a standard deviation of exactly target: a pattern of
// non-zero levels scaled by c, with c scanned ulp by ulp near its estimate
// (the rounding of the sums lands on target for some patterns and scales).
std::vector<double> older_with_std(double target) {
    const double levels[5] = {-1.0, 1.0, 0.5, -0.5, 2.0};
    std::mt19937 gen(1);
    std::vector<double> pattern(180), v(180);
    for (int trial = 0; trial < 200; ++trial) {
        for (double &p : pattern) p = levels[gen() % 5];
        double c = target / cal_std_s(pattern.data(), 180);
        for (int k = 0; k < 300; ++k) c = std::nextafter(c, 0.0);
        for (int k = 0; k < 600; ++k, c = std::nextafter(c, 1.0)) {
            for (int i = 0; i < 180; ++i) v[i] = pattern[i] * c;
            if (cal_std_s(v.data(), 180) == target) return v;
        }
    }
    ADD_FAILURE() << "no spread found for " << target;
    return v;
}

TEST(SleepOnsetCriteria, SteadyAndDropEdges) {
    const std::vector<double> high(179, 10.0);  // newer half above: no drop

    step_with_history(std::vector<double>(180, 0.5), high);  // constant: std 0
    EXPECT_EQ(cfg_spindle.older_half_std, 0.0);
    EXPECT_EQ(cfg_spindle.steady_onset_value, 0.0);

    step_with_history(older_with_std(0.015), high);  // exactly the limit
    EXPECT_EQ(cfg_spindle.older_half_std, 0.015);
    EXPECT_EQ(cfg_spindle.steady_onset_value, 0.0);

    std::vector<double> just_below(180);
    for (int i = 0; i < 180; ++i) just_below[i] = 0.5 + ((i % 2) ? 0.0149 : -0.0149);
    step_with_history(just_below, high);
    EXPECT_LT(cfg_spindle.older_half_std, 0.015);
    EXPECT_GT(cfg_spindle.older_half_std, 0.0149);
    EXPECT_EQ(cfg_spindle.steady_onset_value, cfg_spindle.older_half_std);
    EXPECT_EQ(cfg_spindle.drop_onset_value, 0.0);

    // Drop: older 20th percentile 1.0 (35 zeros below it), newer 80th
    // percentile 1.0 as well: equal is not a drop.
    std::vector<double> older(180, 1.0);
    for (int i = 0; i < 35; ++i) older[2 * i + 1] = 0.0;  // the oldest stays non-zero
    older[179] = 1.25;
    step_with_history(older, std::vector<double>(179, 1.0));
    EXPECT_EQ(cfg_spindle.drop_onset_value, 0.0);
    // Newer just lower: the drop holds, dated by the last older value.
    step_with_history(older, std::vector<double>(179, 0.999));
    EXPECT_EQ(cfg_spindle.drop_onset_value, 1.25);
    EXPECT_EQ(cfg_spindle.steady_onset_value, 0.0);  // older std is large
    // The same percentiles but a newer half that varies more: no drop.
    std::vector<double> wild(179, 0.5);
    for (int i = 0; i < 30; ++i) wild[i] = (i % 2) ? -40.0 : 0.2;
    step_with_history(older, wild);
    EXPECT_EQ(cfg_spindle.drop_onset_value, 0.0);

    // Both at once.
    std::vector<double> calm = just_below;
    step_with_history(calm, std::vector<double>(179, 0.0));
    EXPECT_GT(cfg_spindle.drop_onset_value, 0.0);
    EXPECT_GT(cfg_spindle.steady_onset_value, 0.0);
}

TEST(SleepOnsetCriteria, StepRestsOnceAnOnsetIsFound) {
    before_step();
    for (int i = 0; i < 360; ++i) cfg_spindle.hf_history[i] = 0.25 + i;
    for (int i = 0; i < 11; ++i) cfg_spindle.hf_recent[i] = 0.5;
    cfg_spindle.steady_onset_value = 0.01;
    const Block zero;
    spindle_feature(zero.v, 16);
    EXPECT_EQ(cfg_s.step_done, 1);  // the step itself still counts
    EXPECT_EQ(cfg_spindle.hf_history[0], 0.25);
    EXPECT_EQ(cfg_spindle.hf_recent[10], 0.5);
}

}  // namespace
