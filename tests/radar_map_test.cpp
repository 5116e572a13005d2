// Least-squares fit, Gaussian elimination with its pivot rule, and the five
// radar-chart scores with their clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

// Coefficients come back in ascending powers: y = 2x must give c1[0] = 0 and c1[1] = 2. The line
// is compared exactly, while the quadratic gets a tolerance of 1e-12 because its larger
// elimination may round.
TEST(RadarPolyfit, ExactFits) {
    const double x1[3] = {1, 2, 3}, y1[3] = {2, 4, 6};
    double c1[2];
    polyfit(3, x1, y1, 1, c1);
    EXPECT_EQ(c1[0], 0.0);
    EXPECT_EQ(c1[1], 2.0);

    const double x2[3] = {0, 1, 2}, y2[3] = {0, 1, 4};
    double c2[3];
    polyfit(3, x2, y2, 2, c2);
    EXPECT_NEAR(c2[0], 0.0, 1e-12);
    EXPECT_NEAR(c2[1], 0.0, 1e-12);
    EXPECT_NEAR(c2[2], 1.0, 1e-12);
    // The inputs stay as they were.
    EXPECT_EQ(std::vector<double>(x2, x2 + 3), std::vector<double>({0, 1, 2}));
    EXPECT_EQ(std::vector<double>(y2, y2 + 3), std::vector<double>({0, 1, 4}));
}

// With both abscissas at 1.5 the normal matrix is [[2, 3], [3, 4.5]]. Its second pivot is 4.5 - 3
// * 3 / 2 = 0 exactly, so no unique line exists. One finite coefficient is tolerated, two are not.
TEST(RadarPolyfit, RepeatedAbscissaIsNotFinite) {
    const double x[2] = {1.5, 1.5}, y[2] = {1, 2};
    double c[2];
    polyfit(2, x, y, 1, c);
    EXPECT_FALSE(std::isfinite(c[0]) && std::isfinite(c[1]));
}

// The solver overwrites a and b, and row 0 survives elimination unchanged, so its final content
// reveals which original row was chosen as first pivot. In the first case the diagonals are 1, 5
// and 10: row 1 wins with 5, although the last row holds 10.
TEST(RadarGaussSolve, PivotRowsAmongAllButTheLast) {
    struct Case {
        const char *what;
        double a[9];
        int first_row;  // original row that ends up as row 0
    } cases[] = {
        {"row 1 has the larger diagonal: exchanged", {1, 2, 3, 4, 5, 6, 7, 8, 10}, 1},
        {"row 2 never a candidate, however large", {5, 1, 1, 1, 2, 1, 1, 1, 90}, 0},
        {"tie keeps the upper row", {-3, 1, 1, 1, 3, 1, 1, 1, 4}, 0},
        {"the row's own diagonal decides, not column 0", {1, 1, 1, 100, 0.5, 1, 1, 1, 4}, 0},
    };
    const double want[3] = {1, 2, 3};
    for (const Case &c : cases) {
        double a[9], b[3], x[3];
        std::memcpy(a, c.a, sizeof a);
        // Builds the right-hand side from the solution {1, 2, 3}; the first case gives b = {14,
        // 32, 53}.
        for (int i = 0; i < 3; ++i) b[i] = c.a[3 * i] * 1 + c.a[3 * i + 1] * 2 + c.a[3 * i + 2] * 3;
        // Must be saved before the call, which reorders and reduces b. Checking it afterwards
        // shows that an exchange moves the right-hand side along with its row.
        const double b_first = b[c.first_row];
        gauss_solve(3, a, x, b);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(a[j], c.a[3 * c.first_row + j]) << c.what;
        EXPECT_EQ(b[0], b_first) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], want[i], 1e-9) << c.what;
    }
}

// With two rows, row 1 is the last and therefore no candidate, so 1 stays the pivot despite the 50
// below it.
TEST(RadarGaussSolve, TwoByTwoNeverExchanges) {
    double a[4] = {1, 2, 3, 50}, b[2] = {5, 103}, x[2];
    gauss_solve(2, a, x, b);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(a[1], 2.0);
    EXPECT_NEAR(x[0], 1.0, 1e-12);
    EXPECT_NEAR(x[1], 2.0, 1e-12);
}

// Even positions hold a, so an odd length has one more a than b: 179 values of 0 and 1 are 90
// zeros and 89 ones.
std::vector<double> alternating(int n, double a, double b) {
    std::vector<double> s(n);
    for (int i = 0; i < n; ++i) s[i] = (i % 2) ? b : a;
    return s;
}

std::vector<double> ramp(int n, double step) {
    std::vector<double> s(n);
    for (int i = 0; i < n; ++i) s[i] = step * i;
    return s;
}

TEST(RadarMap, ScoresAndClamps) {
    // Sample deviation of 60 zeros and 60 ones: the squared distances from 0.5 sum to 30, divided
    // by 119, about 0.502.
    const double sigma = 0.5 * std::sqrt(120.0 / 119.0);  // baseline of alternating 0 and 1
    // Takes the series by value, so variants built from ones_with_bumps leave it intact for the
    // later cases.
    auto with = [](std::vector<double> s, const std::function<void(std::vector<double> &)> &f) {
        f(s);
        return s;
    };
    // 1.0 throughout except six 2.0 in the early stretch: the trimmed set
    // keeps one 2.0, which puts the low limit just under 1.0.
    const std::vector<double> ones_with_bumps = with(std::vector<double>(400, 1.0), [](std::vector<double> &s) {
        for (int i = 60; i < 66; ++i) s[i] = 2.0;
    });
    // The peak score starts at 60 for the baseline mean and gains 10 per deviation below it: a low
    // of 0 lies 0.996 deviations down and gives 70. Changing s[5] alone moves only this score.
    struct Case {
        const char *what;
        std::vector<double> s;
        radar_scores_t want;  // spread, low share, trend, peak, mean
    } cases[] = {
        {"tail is the baseline: ratio 1 gives 76; mean maps to 60, low value to 70",
         alternating(179, 0, 1), {76, 100, 67, 70, 60}},
        {"quieter later course: spread clamps at 100",
         with(alternating(179, 0, 1), [](std::vector<double> &s) {
             // Both appended courses also average 0.5, so the mean score stays 60 while the spread
             // changes.
             auto q = alternating(600, 0.25, 0.75);
             s.insert(s.end(), q.begin(), q.end());
         }), {100, 100, 61, 70, 60}},
        {"noisier later course: spread clamps at 0, peak at 100",
         with(alternating(179, 0, 1), [](std::vector<double> &s) {
             auto q = alternating(600, -1.5, 2.5);
             s.insert(s.end(), q.begin(), q.end());
         }), {0, 100, 61, 100, 60}},
        {"steep fall: trend clamps at 100", ramp(400, -0.002), {0, 100, 100, 100, 76}},
        {"steep rise: trend clamps at 30", ramp(400, 0.002), {0, 36, 30, 94, 39}},
        {"two deviations below the baseline mean maps to 80",
         with(alternating(179, 0, 1), [&](std::vector<double> &s) { s[5] = 0.5 - 2 * sigma; }),
         {76, 100, 67, 80, 60}},
        {"four deviations below maps to 100",
         with(alternating(179, 0, 1), [&](std::vector<double> &s) { s[5] = 0.5 - 4 * sigma; }),
         {76, 100, 67, 100, 60}},
        {"nothing at or below the low limit: low share 0", ones_with_bumps, {100, 0, 69, 62, 62}},
        {"half the counting range low: 100",
         with(ones_with_bumps, [](std::vector<double> &s) {
             // Sets 195 samples low, half of a counting range of 390.
             for (int i = 200; i < 395; ++i) s[i] = 0.0;
         }), {0, 100, 100, 100, 80}},
        {"just under half: twice the percentage, 99",
         with(ones_with_bumps, [](std::vector<double> &s) {
             // One sample fewer: 194 / 390 is 49.74 %, doubled 99.49, hence 99.
             for (int i = 200; i < 394; ++i) s[i] = 0.0;
         }), {0, 99, 100, 100, 80}},
        // Zero spread: NaN and infinite intermediate values convert by the
        // library's rule (NaN to 0); the low limit is the constant itself.
        {"constant series", std::vector<double>(300, 1.0), {0, 100, 61, 0, 0}},
    };
    for (const Case &c : cases) {
        // Works on a copy because rader_map may replace samples in the series it is given.
        std::vector<double> s = c.s;
        // No score can be -1, so a field left unwritten fails the comparison.
        radar_scores_t out = {-1, -1, -1, -1, -1};
        rader_map(s.data(), static_cast<int>(s.size()), &out);
        EXPECT_EQ(out.spread_score, c.want.spread_score) << c.what;
        EXPECT_EQ(out.low_share_score, c.want.low_share_score) << c.what;
        EXPECT_EQ(out.trend_score, c.want.trend_score) << c.what;
        EXPECT_EQ(out.peak_score, c.want.peak_score) << c.what;
        EXPECT_EQ(out.mean_score, c.want.mean_score) << c.what;
    }
}

TEST(RadarMap, SeriesIsCleanedInPlace) {
    std::vector<double> s = alternating(200, 0, 1);
    s[150] = -40.0;
    // Taken before the call, with the spike still in the series, since the replacement must equal
    // this median exactly.
    const double m = median(s.data(), 200);
    radar_scores_t out;
    rader_map(s.data(), 200, &out);
    EXPECT_EQ(s[150], m);
    EXPECT_EQ(out.peak_score, 70);  // kept, the low spike would have mapped to 100
}

TEST(RadarMap, TooShortSeriesGivesZeros) {
    // 178 is one short of the 179 samples scored in ScoresAndClamps. For n = 0 the vector still
    // holds one element, so writing s[0] stays valid.
    for (int n : {178, 1, 0}) {
        std::vector<double> s = alternating(n > 0 ? n : 1, 0, 50);
        // An outlier that cleaning could alter, so an unchanged series shows that short input is
        // left before that stage.
        s[0] = 1e9;
        const std::vector<double> before = s;
        radar_scores_t out = {1, 2, 3, 4, 5};
        rader_map(s.data(), n, &out);
        EXPECT_EQ(out.spread_score + out.low_share_score + out.trend_score + out.peak_score +
                      out.mean_score, 0) << n;
        EXPECT_EQ(s, before) << n;  // left as it is
    }
}

// The sort is descending and keeps duplicates. The deviation divides by n - 1: the squares 2.25,
// 0.25, 0.25 and 2.25 sum to 5, over 3.
TEST(RadarHelpers, SortMeanStd) {
    std::vector<double> v = {2, 9, -1, 9, 4};
    rader_sort(v.data(), 5);
    EXPECT_EQ(v, std::vector<double>({9, 9, 4, 2, -1}));
    const double w[4] = {1, 2, 3, 4};
    EXPECT_EQ(cal_mean(w, 4), 2.5);
    EXPECT_NEAR(rader_cal_std(w, 4), std::sqrt(5.0 / 3.0), 1e-15);
    // Bit equality, not closeness: the two deviation routines must agree to the last bit on this
    // input.
    EXPECT_TRUE(algtest::same_bits(rader_cal_std(w, 4), cal_std_s(w, 4)));
}

}  // namespace
