// Focus report, robust statistics, smoothing and quantization.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

// Checks the numeric steps behind a focus report, first each on its own and then chained. In the
// chain, index values are mapped to scores by type, far values are replaced by the median, the
// result is smoothed over five points, and the mean and peak are taken from what remains;
// attention also gets a rank from the raw values. Many comparisons are exact or bit for bit, so
// the order of the floating-point operations is part of what is pinned. Output variables often
// start at marker values, so that a missing or stray write shows.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

using Series = std::vector<double>;

double med(const Series &v) { return median(v.data(), static_cast<int>(v.size())); }

// ---------------------------------------------------------------- median

TEST(Median, OddEvenSingleAndEmpty) {
    struct Case {
        Series x;
        double m;
    } cases[] = {
        {{3, 1, 2}, 2.0},         {{4, 1, 3, 2}, 2.5},     {{5}, 5.0},
        {{2, 2, 1, 2}, 2.0},      {{kInf, 1, -kInf}, 1.0}, {{kInf, kInf, 1, 2}, kInf},
    };
    for (const auto &c : cases) {
        Series copy = c.x;
        EXPECT_EQ(med(copy), c.m);
        EXPECT_EQ(copy, c.x) << "the input must not be reordered";
    }
    // A count of zero or less must return 0 before the pointer is read, since it is null here.
    EXPECT_EQ(median(nullptr, 0), 0.0);
    EXPECT_EQ(median(nullptr, -4), 0.0);
}

TEST(Median, AnyNaNGivesNaN) {
    // NaN compares false with everything, so a selection could miss it depending on where it sits;
    // hence it is tried alone, first, in the middle and last.
    for (const Series &x : {Series{kNaN}, Series{1, kNaN, 3}, Series{kNaN, 2, 3, 4}, Series{1, 2, 3, kNaN}}) {
        EXPECT_TRUE(std::isnan(med(x)));
    }
}

// The stable descending sort is the one full sort whose order the language
// fixes for every input: +0 and -0 compare equal, and it keeps them in input
// order.  The median follows it bit for bit, whatever the standard library's
// selection does with equal elements.
TEST(Median, AgreesBitwiseWithAStableSort) {
    // The fixed seed makes a failure repeatable from the count and repetition it prints.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> small(0, 9);  // many equal values
    std::normal_distribution<double> wide(0.0, 100.0);
    const double zeros_and_ties[] = {0.0, -0.0, 0.0, -0.0, 1.0, -1.0, 0.5};
    std::uniform_int_distribution<int> pick(0, 6);
    for (int count = 1; count <= 40; ++count) {
        for (int rep = 0; rep < 30; ++rep) {
            Series x(count);
            // The repetitions take turns: multiples of 0.25 from 0 to 2.25 with many ties, widely
            // spread values, and signed zeros mixed with a few small numbers.
            for (auto &v : x) v = rep % 3 == 0 ? small(rng) * 0.25 : rep % 3 == 1 ? wide(rng) : zeros_and_ties[pick(rng)];
            Series s = x;
            std::stable_sort(s.begin(), s.end(), std::greater<double>());
            // With 5 values the median is s[2]; with 4 it is the average of s[1] and s[2].
            const double expect =
                count % 2 ? s[(count - 1) / 2] : (s[count / 2 - 1] + s[count / 2]) / 2;
            // Bits are compared because == treats +0 and -0 as equal and would hide a wrong choice
            // between them.
            ASSERT_TRUE(algtest::same_bits(med(x), expect)) << count << " " << rep;
            ASSERT_TRUE(algtest::same_bits(median_s(x.data(), count), expect)) << count << " " << rep;
        }
    }
}

TEST(Median, SignOfAZeroMedian) {
    struct Case {
        Series x;
        double m;
    } cases[] = {
        {{0.0, -0.0, 1.0}, 0.0},      // descending: 1, +0, -0
        {{-0.0, 0.0, 1.0}, -0.0},     // 1, -0, +0
        {{-1.0, -0.0, 0.0}, 0.0},     // -0, +0, -1
        {{-0.0, -0.0}, -0.0},         // (-0 + -0) / 2
        {{0.0, -0.0}, 0.0},           // (+0 + -0) / 2
        {{1.0, -0.0, -0.0, 2.0}, 0.5},
    };
    for (const auto &c : cases) EXPECT_TRUE(algtest::same_bits(med(c.x), c.m)) << ::testing::PrintToString(c.x);
}

// ---------------------------------------------------------------- outlier_pro

TEST(OutlierPro, ReplacesFarValuesByTheMedian) {
    // First row: the median is 3, the distances from it are 2, 1, 0, 1, 97 and their median (the
    // MAD) is 1. The limit is 3 * 1.482602 * 1, about 4.45, so only 100 is replaced. In the last
    // row the MAD is also 1, and the infinite distance of -kInf is beyond the limit like any
    // other.
    struct Case {
        Series x;
        double m;
        Series after;
    } cases[] = {
        {{1, 2, 3, 4, 100}, 3.0, {1, 2, 3, 4, 3}},
        {{1, 1, 1, 1, 100}, 1.0, {1, 1, 1, 1, 100}},  // MAD 0: nothing is an outlier
        {{10, 12, 11, 13, 9, 50, 11}, 11.0, {10, 12, 11, 13, 9, 11, 11}},
        // Near-constant: MAD 5e-5 is below 0.0001, the far value stays.
        {{1, 1 + 5e-5, 1 - 5e-5, 1, 5}, 1.0, {1, 1 + 5e-5, 1 - 5e-5, 1, 5}},
        // MAD 2e-4 is above it: limit 3 * 1.482602 * 2e-4, only 5 is beyond.
        {{1, 1 + 2e-4, 1 - 2e-4, 1, 5}, 1.0, {1, 1 + 2e-4, 1 - 2e-4, 1, 1}},
        {{-kInf, 1, 2, 3, 4}, 2.0, {2, 1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        Series x = c.x;
        EXPECT_EQ(outlier_pro(x.data(), static_cast<int>(x.size())), c.m);
        EXPECT_EQ(x, c.after);
    }
}

TEST(OutlierPro, NaNAndEmptySeries) {
    Series x = {1, kNaN, 3, 100};
    EXPECT_TRUE(std::isnan(outlier_pro(x.data(), 4)));
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[3], 100.0);  // no median, nothing replaced
    double untouched = 5.0;
    EXPECT_EQ(outlier_pro(&untouched, 0), 0.0);
    EXPECT_EQ(untouched, 5.0);
}

// ---------------------------------------------------------------- smoothing

using SmoothFn = void (*)(double *, int);

// Gives smooth_pro the signature of index_smooth, so that one table serves both. smooth_pro must
// smooth x itself and leave the same result in y, which is checked here. A negative n is raised to
// 0 before the cast, as it would otherwise become a huge size.
void smooth_pro_in_place(double *x, int n) {
    Series y(static_cast<size_t>(std::max(n, 0)), -1.0);
    smooth_pro(x, n, y.data());
    for (int i = 0; i < n; ++i) EXPECT_TRUE(algtest::same_bits(y[i], x[i])) << "copy at " << i;
}

// The first and last two points lack a full window and keep their values. In the last row the
// middle sum runs 1e16, 1e16, 0, 1, 2, giving 2 / 5 = 0.4; an exact sum of 3 would give 0.6.
TEST(MovingAverage, FivePointsOverTheUnsmoothedValues) {
    struct Case {
        Series x, after;
    } cases[] = {
        {{0, 0, 5, 0, 0}, {0, 0, 1, 0, 0}},
        {{0, 0, 5, 5, 0, 0}, {0, 0, 2, 2, 0, 0}},  // a running update would give 1.4 at i = 3
        {{1, 2, 3, 4}, {1, 2, 3, 4}},              // too short: unchanged
        {{7}, {7}},
        // Summed left to right: 1e16 + 1 rounds back to 1e16 first.
        {{1e16, 1, -1e16, 1, 1}, {1e16, 1, 0.4, 1, 1}},
    };
    for (SmoothFn f : {index_smooth, smooth_pro_in_place}) {
        for (const auto &c : cases) {
            Series x = c.x;
            f(x.data(), static_cast<int>(x.size()));
            EXPECT_EQ(x, c.after);
        }
    }
}

// With the output on top of the input, each average must still use the old values: at i = 3 it is
// (0 + 5 + 0 + 0 + 10) / 5 = 3, whereas reading the already smoothed 1 in place of 5 would give
// 2.2.
TEST(MovingAverage, SmoothProMayWriteOverItsInput) {
    Series x = {0, 0, 5, 0, 0, 10};
    smooth_pro(x.data(), 6, x.data());
    EXPECT_EQ(x, (Series{0, 0, 1, 3, 0, 10}));
    double untouched = 3.0;
    smooth_pro(&untouched, 0, &untouched);
    EXPECT_EQ(untouched, 3.0);
}

// ---------------------------------------------------------------- index_report, user_rank

TEST(IndexReport, MeanAndPeakFromZero) {
    // The peak search starts at 0, so an all-negative series reports 0 rather than its largest
    // value, -1.
    struct Case {
        Series x;
        double mean, peak;
    } cases[] = {{{-3, -1}, -2.0, 0.0}, {{1, 4, 2, 1}, 2.0, 4.0}, {{}, 0.0, 0.0}};
    for (const auto &c : cases) {
        // For the empty series both outputs must be overwritten with 0, unlike
        // focus_score_calculate, which leaves them alone.
        double mean = -99, peak = -99;
        index_report(c.x.data(), static_cast<int>(c.x.size()), &mean, &peak);
        EXPECT_EQ(mean, c.mean);
        EXPECT_EQ(peak, c.peak);
    }
}

TEST(UserRank, CountsReferenceValuesStrictlyAbove) {
    struct Case {
        double v;
        int rank;
    } cases[] = {
        {1.0, 0},        {0.949829, 0}, {0.9, 1},       {0.5, 43},  {0.46, 50},
        {0.464043, 49},  // equal to entry 50: equal entries do not count
        {0.3, 79},       {0.0, 98},     {-0.296394, 99}, {-5.0, 99}, {-kInf, 99},
        {kInf, 0},       {kNaN, 0},     // no entry compares greater than NaN
    };
    for (const auto &c : cases) EXPECT_EQ(user_rank(c.v), c.rank) << c.v;
    // The rank never rises with the value.
    int prev = 99;
    // The sweep starts below the lowest value at which the table above expects a change, and prev
    // starts at 99, the highest rank expected there.
    for (double v = -0.4; v < 1.0; v += 0.0005) {
        const int r = user_rank(v);
        EXPECT_LE(r, prev);
        prev = r;
    }
}

// ---------------------------------------------------------------- focus_score_calculate

TEST(FocusScore, CopiedScoresAreCleanedSmoothedAndReported) {
    // Type 4 takes the input as scores already. After 50 becomes 11, the interior averages are 55
    // / 5 = 11, 56 / 5 = 11.2 and 55 / 5 = 11. The 13 is averaged away, which leaves the
    // unsmoothed 12 at index 1 as the peak.
    const Series in = {10, 12, 11, 13, 9, 50, 11};
    Series out(in.size());
    double mean = -1, peak = -1;
    int rank = -7;
    const focus_report_t r =
        focus_score_calculate(in.data(), 7, out.data(), &mean, &peak, &rank, 4);
    // 50 -> 11 (outlier), then the five-point average of the interior points.
    EXPECT_EQ(out, (Series{10, 12, 11, 11.2, 11, 11, 11}));
    // Added from left to right like the mean under test, because 11.2 is not exact in binary and
    // another order could round differently.
    const double sum = (((((10 + 12.0) + 11) + 11.2) + 11) + 11) + 11;
    EXPECT_EQ(mean, sum / 7);
    EXPECT_EQ(peak, 12.0);
    EXPECT_EQ(r.mean, mean);
    EXPECT_EQ(r.max, peak);
    EXPECT_EQ(r.rank, 0);
    EXPECT_EQ(rank, -7);  // written for attention only
}

TEST(FocusScore, AttentionRankComesFromTheRawIndexMedian) {
    const Series in = {0.46, 0.2, 0.46, 0.9, 0.46};
    Series out(in.size());
    double mean = -1, peak = -1;
    int rank = -7;
    const focus_report_t r =
        focus_score_calculate(in.data(), 5, out.data(), &mean, &peak, &rank, 0);
    EXPECT_EQ(rank, 50);  // user_rank(0.46); the scores (about 70) would rank 0
    EXPECT_EQ(r.rank, 50);
    // The expected scores come from the same steps in the same order. Smoothing before the outlier
    // step would spread a far value into its neighbours first.
    Series expect(5);
    map100_attention(in.data(), 5, expect.data());
    outlier_pro(expect.data(), 5);
    index_smooth(expect.data(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(algtest::same_bits(out[i], expect[i])) << i;
    EXPECT_EQ(r.mean, mean);
    EXPECT_EQ(r.max, peak);
    // Shows that the peak is on the mapped scale, since the largest raw value is only 0.9.
    EXPECT_GT(peak, 60.0);
}

TEST(FocusScore, StressAndFatigueUseTheirMaps) {
    const Series in = {-0.3, 0.0, 0.5, 1.0, 1.5, 0.2};
    // Type 2 is compared with the stress map and type 3 with the fatigue map; neither may write
    // the rank.
    for (int type : {2, 3}) {
        Series out(in.size()), expect(in.size());
        (type == 2 ? map100_stress : map100_fatig)(in.data(), 6, expect.data());
        outlier_pro(expect.data(), 6);
        index_smooth(expect.data(), 6);
        double mean, peak;
        int rank = -7;
        focus_score_calculate(in.data(), 6, out.data(), &mean, &peak, &rank, type);
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(algtest::same_bits(out[i], expect[i])) << type;
        EXPECT_EQ(rank, -7);
    }
}

// For type 1 the input is not used: its 100s leave no trace, and the prior contents of out are
// processed instead. Their MAD is 0, so the 5 survives the outlier step and is then smoothed to 5
// / 5 = 1, which gives the mean 1 / 5 = 0.2.
TEST(FocusScore, UnknownTypeProcessesTheCallersArray) {
    const Series in = {100, 100, 100, 100, 100};
    Series out = {0, 0, 5, 0, 0};
    double mean = -1, peak = -1;
    int rank = -7;
    const focus_report_t r = focus_score_calculate(in.data(), 5, out.data(), &mean, &peak, &rank, 1);
    EXPECT_EQ(out, (Series{0, 0, 1, 0, 0}));
    EXPECT_EQ(mean, 0.2);
    EXPECT_EQ(peak, 1.0);
    EXPECT_EQ(rank, -7);
    EXPECT_EQ(r.rank, 0);
}

// With no samples the returned record is all zero, but the caller's outputs keep their old values,
// so a caller must not read them as results.
TEST(FocusScore, EmptySeriesWritesNothing) {
    double out = 3, mean = -1, peak = -1;
    int rank = -7;
    const focus_report_t r = focus_score_calculate(&out, 0, &out, &mean, &peak, &rank, 0);
    EXPECT_EQ(r.mean, 0.0);
    EXPECT_EQ(r.max, 0.0);
    EXPECT_EQ(r.rank, 0);
    EXPECT_EQ(out, 3.0);
    EXPECT_EQ(mean, -1.0);
    EXPECT_EQ(peak, -1.0);
    EXPECT_EQ(rank, -7);
}

// ---------------------------------------------------------------- quantization

TEST(Quantization, UpperToSixtyLowerToFortyClamped) {
    // The scale is linear, 40 + 20 * (x - lower) / (upper - lower), then limited to 0 .. 100. With
    // upper 2 and lower 1, 3.0 gives 80, 5.0 gives 120 and becomes 100, and -2.0 gives -20 and
    // becomes 0. With the ends reversed the slope is negative, so 0.0 gives 80.
    struct Case {
        double upper, lower;
        Series x, out;
    } cases[] = {
        {2.0, 1.0, {2.0, 1.0, 1.5, 3.0, 5.0, -2.0}, {60, 40, 50, 80, 100, 0}},
        {1.0, 2.0, {1.0, 2.0, 1.5, 0.0}, {60, 40, 50, 80}},  // reversed scale
    };
    for (const auto &c : cases) {
        // The fill of -1 lies outside 0 .. 100, so an element left unwritten cannot pass for a
        // result.
        Series out(c.x.size(), -1.0);
        quantization_algorithm(c.x.data(), static_cast<int>(c.x.size()), c.upper, c.lower, out.data());
        EXPECT_EQ(out, c.out);
        Series same = c.x;  // out may be the input array
        quantization_algorithm(same.data(), static_cast<int>(same.size()), c.upper, c.lower, same.data());
        EXPECT_EQ(same, c.out);
    }
    double untouched = 9.0;
    quantization_algorithm(&untouched, 0, 2.0, 1.0, &untouched);
    EXPECT_EQ(untouched, 9.0);
}

}  // namespace
