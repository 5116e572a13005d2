// TBR training report: marker recognition, gap closing, thresholds, zone
// counts, crossings, scores, short series and ownership of the arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

// Frees the four arrays the caller owns, whatever the test outcome.
struct Report {
    // Returned by value, but its four pointers lead to heap arrays that stay allocated until the
    // destructor frees them.
    tbr_result_t r;
    // The size becomes an int because calculate_tbr takes an int count. The input is passed as
    // const, so a test can reuse its series afterwards.
    explicit Report(const std::vector<double> &x) : r(calculate_tbr(x.data(), static_cast<int>(x.size()))) {}
    ~Report() {
        std::free(r.curve);
        std::free(r.valid_flags);
        std::free(r.down_index);
        std::free(r.up_index);
    }
    // A copy would hold the same four pointers, and the second destructor would free them again.
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;
};

// The values stay between 1 and 3, far from the marker 1000, so a position turns invalid only when
// a test overwrites it.
std::vector<double> wavy(int n) {
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = 2.0 + 0.7 * std::sin(i * 0.11) + 0.3 * std::cos(i * 0.53);
    return x;
}

// Takes the series by value because cur_smooth works in place; the caller's data stays as it was
// for later comparison.
std::vector<double> smoothed(std::vector<double> x) {
    cur_smooth(x.data(), static_cast<int>(x.size()));
    return x;
}

// Baseline of 120 values alternating 0 and 2: mean 1, deviation sqrt(120/119).
std::vector<double> alternating_baseline() {
    // The thresholds come out near 2.0042 and -0.0042, so 0 and 2 both lie between them. The
    // baseline therefore adds no crossings and no values above or below to what a test appends.
    std::vector<double> x(120);
    for (int i = 0; i < 120; ++i) x[i] = (i % 2) ? 2.0 : 0.0;
    return x;
}

// Repeats the threshold rule from the first 120 values: cal_std leaves the mean in st[0] and the
// deviation in st[1]. The series must hold at least 120 values.
void baseline_thresholds(const std::vector<double> &x, double *upper, double *lower) {
    double st[2];
    cal_std(x.data(), 120, st);
    *upper = st[0] + st[1];
    *lower = st[0] - st[1];
}

TEST(TbrReport, MarkerIsRecognisedWithinItsTolerance) {
    struct Case {
        double value;
        int valid;
    } cases[] = {
        {1000.0, 0}, {1000.0005, 0}, {999.9995, 0},  // within half the tolerance
        {1000.002, 1}, {999.998, 1},                  // twice the tolerance away
        {NAN, 0},                                     // not a number is dropped like the marker
    };
    for (const Case &c : cases) {
        std::vector<double> x = wavy(200);
        x[150] = c.value;
        Report rep(x);
        EXPECT_EQ(rep.r.valid_flags[150], c.valid) << c.value;
        EXPECT_EQ(rep.r.has_invalid, 1 - c.valid) << c.value;
        // The counts are checked only when a marker is present, because a call without markers
        // keeps those of an earlier call.
        if (!c.valid) {
            EXPECT_EQ(rep.r.invalid_count, 1);
            EXPECT_EQ(rep.r.invalid_total, 1);
        }
    }
}

TEST(TbrReport, CleanSeriesCurveIsTheSmoothedSeries) {
    const std::vector<double> x = wavy(300);
    Report rep(x);
    const std::vector<double> s = smoothed(x);
    EXPECT_EQ(rep.r.has_invalid, 0);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(rep.r.valid_flags[i], 1);
        EXPECT_TRUE(algtest::same_bits(rep.r.curve[i], s[i])) << i;
    }
    // The three zones divide the valid values without overlap, so with no gaps their counts add up
    // to the length.
    EXPECT_EQ(rep.r.above_count + rep.r.between_count + rep.r.below_count, 300);
}

TEST(TbrReport, GapsCloseAndShowTheBaselineMiddle) {
    std::vector<double> x = wavy(400);
    // One lone gap and one run of three, all behind the 120 baseline values.
    const std::vector<int> gaps = {130, 300, 301, 302};
    std::vector<double> compact;
    for (int i = 0; i < 400; ++i) {
        bool gap = false;
        for (int g : gaps) gap = gap || g == i;
        if (gap) {
            x[i] = 1000.0;
        } else {
            compact.push_back(x[i]);
        }
    }
    Report rep(x);
    const std::vector<double> s = smoothed(compact);  // neighbours of a gap smoothed as adjacent
    EXPECT_EQ(rep.r.has_invalid, 1);
    EXPECT_EQ(rep.r.invalid_count, 4);
    EXPECT_EQ(rep.r.invalid_total, 4);
    // Upper and lower lie one deviation either side of the baseline mean, so their midpoint is
    // that mean.
    const double middle = (rep.r.upper + rep.r.lower) / 2;
    // k advances only at valid positions, so it trails i by the gaps passed so far: curve[131] is
    // compared with s[130], and curve[303] with s[299].
    for (int i = 0, k = 0; i < 400; ++i) {
        if (rep.r.valid_flags[i]) {
            EXPECT_TRUE(algtest::same_bits(rep.r.curve[i], s[k++])) << i;
        } else {
            EXPECT_TRUE(algtest::same_bits(rep.r.curve[i], middle)) << i;
        }
    }
    // Crossing positions count places among the valid values.
    tbr_result_t ref = {};
    // curve_characters writes into index arrays supplied by its caller. One entry per value is
    // ample room, since a position crosses at most once in a direction.
    std::vector<int> up(s.size()), down(s.size());
    ref.up_index = up.data();
    ref.down_index = down.data();
    curve_characters(s.data(), static_cast<int>(s.size()), nullptr, &ref);
    // The counts must match before the loops below run, or they could read past the entries that
    // were filled.
    ASSERT_EQ(rep.r.up_count, ref.up_count);
    ASSERT_EQ(rep.r.down_count, ref.down_count);
    // Without at least one crossing the two loops below would compare nothing and the test would
    // pass without showing anything.
    EXPECT_GT(ref.up_count + ref.down_count, 0);
    for (int i = 0; i < ref.up_count; ++i) EXPECT_EQ(rep.r.up_index[i], up[i]);
    for (int i = 0; i < ref.down_count; ++i) EXPECT_EQ(rep.r.down_index[i], down[i]);
}

// The invalid counts are state kept between calls: a series without markers resets has_invalid but
// leaves both counts at the last values found, here 3. Code reading them has to look at
// has_invalid first.
TEST(TbrReport, InvalidCountsSurviveACleanCall) {
    std::vector<double> x = wavy(200);
    x[10] = x[11] = x[190] = 1000.0;
    { Report first(x); }
    Report clean(wavy(200));
    EXPECT_EQ(clean.r.has_invalid, 0);
    EXPECT_EQ(clean.r.invalid_count, 3);
    EXPECT_EQ(clean.r.invalid_total, 3);
}

TEST(TbrCurveCharacters, CrossingRules) {
    const std::vector<double> base = alternating_baseline();
    double u, l;
    baseline_thresholds(base, &u, &l);
    // A crossing at i needs the previous value strictly inside the threshold, the value at i
    // strictly beyond it, and the mean of i, i + 1 and i + 2 beyond it too. The short spike gives
    // (u + 0.5 + 1 + 1) / 3, about 1.5, which is below u at about 2.004. Needing two following
    // values makes n - 3 the last candidate: with 6 tail values n is 126, so 123 can cross and 124
    // cannot.
    struct Case {
        const char *what;
        std::vector<double> tail;   // values from position 120 on
        std::vector<int> ups, downs;
    } cases[] = {
        {"up crossing that persists", {1, u + 1, u + 1, u + 1, 1, 1}, {121}, {}},
        {"previous value equal to upper", {u, u + 1, u + 1, u + 1, 1, 1}, {}, {}},
        {"current value equal to upper, the next beyond", {1, u, u + 1, u + 1, 1, 1}, {}, {}},
        {"short spike: mean of three not beyond", {1, u + 0.5, 1, 1, 1, 1}, {}, {}},
        {"down crossing that persists", {1, l - 1, l - 1, l - 1, 1, 1}, {}, {121}},
        {"previous value equal to lower", {l, l - 1, l - 1, l - 1, 1, 1}, {}, {}},
        {"last position that can cross is n - 3", {1, 1, 1, u + 1, u + 1, u + 1}, {123}, {}},
        {"position n - 2 never crosses", {1, 1, 1, 1, u + 1, u + 1}, {}, {}},
        {"both ways", {1, u + 1, u + 1, u + 1, 1, l - 1, l - 1, l - 1, 1, 1}, {121}, {125}},
    };
    for (const Case &c : cases) {
        std::vector<double> x = base;
        x.insert(x.end(), c.tail.begin(), c.tail.end());
        const int n = static_cast<int>(x.size());
        std::vector<int> up(n, -1), down(n, -1);
        tbr_result_t res = {};
        res.up_index = up.data();
        res.down_index = down.data();
        curve_characters(x.data(), n, nullptr, &res);
        // The tail must not move the thresholds, which come from the first 120 values alone.
        EXPECT_TRUE(algtest::same_bits(res.upper, u) && algtest::same_bits(res.lower, l)) << c.what;
        EXPECT_EQ(std::vector<int>(up.begin(), up.begin() + res.up_count), c.ups) << c.what;
        EXPECT_EQ(std::vector<int>(down.begin(), down.begin() + res.down_count), c.downs) << c.what;
    }
}

TEST(TbrCurveCharacters, ZonesAndExtremes) {
    std::vector<double> x = alternating_baseline();
    double u, l;
    baseline_thresholds(x, &u, &l);
    // One value on each threshold and one beyond each, so the strictness of both comparisons shows
    // in the counts: 120 + 2 between, 1 below, 1 above.
    x.insert(x.end(), {l, u, l - 0.5, u + 0.5});
    std::vector<int> up(124), down(124);
    tbr_result_t res = {};
    res.up_index = up.data();
    res.down_index = down.data();
    curve_characters(x.data(), 124, nullptr, &res);
    EXPECT_EQ(res.between_count, 122);  // both thresholds themselves are between
    EXPECT_EQ(res.below_count, 1);
    EXPECT_EQ(res.above_count, 1);
    EXPECT_EQ(res.max_value, u + 0.5);
    EXPECT_EQ(res.min_value, l - 0.5);

    // The running extremes start at -1000 and 1000.
    std::vector<double> far(130, -5000.0);
    // The largest value, -3000, never exceeds the starting maximum of -1000, so that start is
    // reported. The record is reused from the call above, which also shows that the extremes are
    // set anew on each call.
    for (int i = 0; i < 130; i += 2) far[i] = -3000.0;
    curve_characters(far.data(), 130, nullptr, &res);
    EXPECT_EQ(res.max_value, -1000.0);
    EXPECT_EQ(res.min_value, -5000.0);
}

TEST(TbrCalReport, Scores) {
    const std::vector<double> base = alternating_baseline();
    double u, l;
    baseline_thresholds(base, &u, &l);
    // Half the distance between the thresholds is the baseline deviation, the unit in which the
    // cases below are built.
    const double s1 = (u - l) / 2;
    // A rest of 80 values alternating around `mean` with sample deviation
    // `sd`, or one value repeated `k` times followed by another.
    auto around = [](double mean, double sd) {
        std::vector<double> r(80);
        // With 80 values at distance h from the mean, the sample variance is 80 * h * h / 79.
        // Scaling by sqrt(79 / 80) makes the sample deviation exactly sd, up to rounding.
        const double h = sd * std::sqrt(79.0 / 80.0);
        for (int i = 0; i < 80; ++i) r[i] = (i % 2) ? mean + h : mean - h;
        return r;
    };
    auto two_values = [](double a, int k, double b) {
        std::vector<double> r(80, b);
        for (int i = 0; i < k; ++i) r[i] = a;
        return r;
    };
    // The low percentage is taken over all 200 values, not the 80 of the rest: 20 low values give
    // 10, 22 give 11 and 25 give 12.5, rounded to 13. Steady needs a reduced spread and at most 10
    // % low, so the second case fails it with 80 / 200 = 40 %. The factors 3 * 0.5 and 3 * 1.5 put
    // the rest mean three of its own deviations away from the baseline mean.
    struct Case {
        const char *what;
        std::vector<double> rest;
        tbr_summary_t want;  // low, mapped, mean shift, spread, steady
    } cases[] = {
        {"unchanged mean and spread", around(1.0, s1), {0, 50, 60, 60, 0}},
        {"mean far below, spread halved", around(1.0 - 3 * 0.5 * s1, 0.5 * s1), {40, 44, 100, 100, 0}},
        {"mean far above, spread grown by half", around(1.0 + 3 * 1.5 * s1, 1.5 * s1), {0, 66, 20, 20, 0}},
        {"steady: spread halved, nothing low", around(1.0, 0.5 * s1), {0, 50, 60, 100, 1}},
        {"values equal to lower count as low: 10 %", two_values(l, 20, 0.8), {10, 48, 83, 100, 1}},
        {"11 % low is not steady", two_values(l, 22, 0.8), {11, 48, 83, 100, 0}},
        {"12.5 % rounds away from zero", two_values(l, 25, 0.8), {13, 48, 84, 100, 0}},
    };
    for (const Case &c : cases) {
        std::vector<double> x = base;
        x.insert(x.end(), c.rest.begin(), c.rest.end());
        // No expected field is negative, so a field that cal_report left unwritten would show up
        // as -1.
        tbr_summary_t s = {-1, -1, -1, -1, -1};
        cal_report(x.data(), 200, &s);
        EXPECT_EQ(s.low_percent, c.want.low_percent) << c.what;
        EXPECT_EQ(s.mapped_mean, c.want.mapped_mean) << c.what;
        EXPECT_EQ(s.mean_shift_score, c.want.mean_shift_score) << c.what;
        EXPECT_EQ(s.spread_score, c.want.spread_score) << c.what;
        EXPECT_EQ(s.steady_flag, c.want.steady_flag) << c.what;
    }
}

TEST(TbrCalReport, DegenerateStatisticsConvertByTheLibraryRule) {
    // Zero-spread baseline: infinite slope, 0/0 spreads -> NaN -> 0.
    std::vector<double> flat(200, 5.0);
    tbr_summary_t s;
    cal_report(flat.data(), 200, &s);
    // With zero spread upper and lower are both 5, and a value equal to lower counts as low.
    EXPECT_EQ(s.low_percent, 100);
    EXPECT_EQ(s.mapped_mean, 0);
    EXPECT_EQ(s.mean_shift_score, 0);
    EXPECT_EQ(s.spread_score, 0);
    EXPECT_EQ(s.steady_flag, 0);

    // Fewer than two values after the baseline: no rest deviation.
    for (int n : {120, 121}) {
        std::vector<double> x = wavy(n);
        cal_report(x.data(), n, &s);
        EXPECT_EQ(s.mean_shift_score, 0) << n;
        EXPECT_EQ(s.spread_score, 0) << n;
        EXPECT_EQ(s.steady_flag, 0) << n;
    }

    Report rep(flat);
    EXPECT_EQ(rep.r.upper, 5.0);
    EXPECT_EQ(rep.r.lower, 5.0);
    EXPECT_EQ(rep.r.between_count, 200);
    // The same 200 values are both between and 100 % low: the zones treat a value equal to lower
    // as between, while the percentage includes it. The two figures are therefore not
    // complementary.
    EXPECT_EQ(rep.r.low_percent, 100);
}

TEST(TbrReport, EmptyInputGivesAZeroRecord) {
    for (int count : {0, -3}) {
        // A count of zero or less is handled before the data pointer is read, so null is allowed.
        // No arrays are handed out, which is why no Report is needed here.
        tbr_result_t r = calculate_tbr(nullptr, count);
        const tbr_result_t zero = {};
        EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0) << count;
        // The library's own record must be cleared as well, including the invalid counts that a
        // clean call would keep.
        EXPECT_EQ(std::memcmp(&result, &zero, sizeof r), 0) << count;
    }
}

TEST(TbrReport, ShortSeriesBaselineIsCompletedByZeros) {
    // 50 values of 1.0: baseline of 50 ones and 70 zeros, mean 5/12.
    Report rep(std::vector<double>(50, 1.0));
    EXPECT_NEAR(rep.r.upper, 5.0 / 12 + 0.49513, 1e-4);
    // The ones lie about 1.2 deviations from the mean, within the limit of two, so they are not
    // tempered. They exceed the upper threshold of about 0.912, and the padding zeros are in no
    // zone count.
    EXPECT_EQ(rep.r.above_count, 50);
    EXPECT_EQ(rep.r.low_percent, 0);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(rep.r.curve[i], 1.0);

    // Too few valid values: the padding zeros take part in the tempering.
    // 100 values of 10 and 20 markers: the zeros lie more than two deviations
    // from the mean 25/3 and are pulled halfway to it.
    std::vector<double> x(120, 10.0);
    for (int i = 100; i < 120; ++i) x[i] = 1000.0;
    Report gap(x);
    // Halfway between 0 and the first mean 25/3. The thresholds are then computed again from 100
    // tens and 20 of these values, which gives a mean near 9.03.
    const double tempered = 25.0 / 6;
    const double mean = (1000.0 + 20 * tempered) / 120;
    EXPECT_NEAR((gap.r.upper + gap.r.lower) / 2, mean, 1e-12);
    EXPECT_NEAR(gap.r.upper - mean, 2.18310, 1e-4);
    // Only the 100 valid values are counted, neither the markers nor the padding.
    EXPECT_EQ(gap.r.between_count, 100);
    EXPECT_EQ(gap.r.curve[110], (gap.r.upper + gap.r.lower) / 2);

    // A single value lies far from the baseline mean 3/120 of itself and
    // the zeros, so it is tempered halfway towards it.
    Report one(std::vector<double>(1, 3.0));
    // The first mean is 3 / 120 = 0.025 and the distance to it 2.975. Half of that distance
    // remains, so the curve shows 1.5125.
    EXPECT_NEAR(one.r.curve[0], 0.025 + 2.975 * 0.5, 1e-12);
    EXPECT_EQ(one.r.above_count, 1);
    Report none(std::vector<double>(130, 1000.0));
    EXPECT_EQ(none.r.invalid_count, 130);
    EXPECT_EQ(none.r.above_count + none.r.between_count + none.r.below_count, 0);
    // With no valid value the extremes keep their starting values, so the maximum is below the
    // minimum.
    EXPECT_EQ(none.r.max_value, -1000.0);
    EXPECT_EQ(none.r.min_value, 1000.0);
    EXPECT_EQ(none.r.low_percent, 0);
    // The baseline is entirely padding zeros, so both thresholds are 0, and so is the middle shown
    // at each marker.
    for (int i = 0; i < 130; ++i) EXPECT_EQ(none.r.curve[i], 0.0);
}

TEST(TbrReport, EachCallHandsOutFreshArrays) {
    const std::vector<double> x = wavy(150);
    Report a(x);
    Report b(x);
    // Both reports are still alive here, so equal pointers would mean shared storage and not
    // memory reused after a free.
    EXPECT_NE(a.r.curve, b.r.curve);
    EXPECT_NE(a.r.up_index, b.r.up_index);
    for (int i = 0; i < 150; ++i) EXPECT_TRUE(algtest::same_bits(a.r.curve[i], b.r.curve[i]));
}

}  // namespace
