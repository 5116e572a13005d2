// Integer index maps and percent maps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

// Pins two families of piecewise-linear maps from an index to a score. The integer maps are
// checked through tables of input and expected score, the percent maps one value at a time through
// map_one, which wraps their array interface. Stress and fatigue rise with the index while focus
// and attention fall, so an infinity ends at opposite limits. NaN also separates the families: the
// integer maps turn it into 0, the percent maps pass it on.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

struct MapCase {
    double x;
    int score;
};

TEST(IndexMaps, GetEquationTruncatesTowardZeroAndSaturates) {
    const double xs[2] = {0.0, 1.0};
    const double ys[2] = {0.0, 10.0};
    // The line through the two points is 10x, so 0.55 gives 5.5 and becomes 5. The negative twin
    // gives -5.5 and must become -5, where rounding down would give -6.
    EXPECT_EQ(getEquation(xs, ys, 0.55), 5);
    EXPECT_EQ(getEquation(xs, ys, -0.55), -5);
    EXPECT_EQ(getEquation(xs, ys, 0.299), 2);
    EXPECT_EQ(getEquation(xs, ys, -0.299), -2);
    EXPECT_EQ(getEquation(xs, ys, kNaN), 0);
    // A double outside the range of int has no defined conversion in C++, so the limits have to be
    // applied before the cast.
    EXPECT_EQ(getEquation(xs, ys, 1e300), std::numeric_limits<int>::max());
    EXPECT_EQ(getEquation(xs, ys, -1e300), std::numeric_limits<int>::min());
    // Equal x coordinates: slope and intercept are infinities of opposite
    // sign (or NaN), the line value is NaN and converts to 0.
    const double flat[2] = {1.0, 1.0};
    EXPECT_EQ(getEquation(flat, ys, 2.0), 0);
    EXPECT_EQ(getEquation(flat, flat, 2.0), 0);
}

TEST(IndexMaps, StressBreakpoints) {
    // -0.3: the middle line gives 20 exactly after truncation and the lower
    // segment is taken; 0.0: middle 90 >= 80 switches to the upper segment.
    const MapCase cases[] = {{-1.0, 0}, {-0.5, 0},       {-0.4, 10}, {-0.3, 20}, {-0.171671, 50},
                             {-0.1, 66}, {0.0, 85},      {0.05, 92}, {0.1, 99},  {0.2, 100},
                             {kNaN, 0},  {kInf, 100},    {-kInf, 0}};
    // -0.1 shows the truncation: from 20 at -0.3 to 50 at -0.171671 the middle line climbs about
    // 234 per unit, which puts -0.1 near 66.8 and the score at 66.
    for (const auto &c : cases) EXPECT_EQ(mapStress(c.x), c.score) << c.x;
}

TEST(IndexMaps, FocusBreakpoints) {
    // 0.4593 lies in the middle range but the segment evaluates a hair below
    // 50 there, and truncation drops it to 49.
    const MapCase cases[] = {{-1.0, 100}, {-0.5, 99}, {0.0, 92}, {0.2182, 90}, {0.3, 76},
                             {0.4593, 49}, {0.5, 48}, {1.0, 35}, {2.0, 10},    {3.0, 0},
                             {kNaN, 0},    {kInf, 0}, {-kInf, 100}};
    for (const auto &c : cases) EXPECT_EQ(mapFocus(c.x), c.score) << c.x;
}

TEST(IndexMaps, FatigueBreakpoints) {
    // The integer score runs on to 100 at 2.0, whereas map100_fatig stops at 99 for large values.
    const MapCase cases[] = {{-1.0, 0},      {-0.5, 5},  {0.0, 10},  {0.1, 18},   {0.479253, 50},
                             {0.9585, 90},   {1.0, 90},  {1.5, 99},  {2.0, 100},  {kNaN, 0},
                             {kInf, 100},    {-kInf, 0}};
    for (const auto &c : cases) EXPECT_EQ(mapFatig(c.x), c.score) << c.x;
}

TEST(IndexMaps, ScoresStayInRangeAndMonotone) {
    // Start values just outside 0..100 let the first step of the sweep pass its comparisons.
    int prev_stress = -1, prev_fatig = -1, prev_focus = 101;
    for (int i = 0; i <= 4000; ++i) {
        // Computing x from i keeps rounding errors from adding up over the 4001 steps. The fine
        // grid catches a jump in the wrong direction where two segments meet, which the tables
        // could miss.
        const double x = -1.5 + i * 0.001;
        const int s = mapStress(x), f = mapFocus(x), g = mapFatig(x);
        ASSERT_TRUE(s >= 0 && s <= 100 && f >= 0 && f <= 100 && g >= 0 && g <= 100) << x;
        EXPECT_GE(s, prev_stress) << x;
        EXPECT_GE(g, prev_fatig) << x;
        EXPECT_LE(f, prev_focus) << x;
        prev_stress = s;
        prev_fatig = g;
        prev_focus = f;
    }
}

// ---------------------------------------------------------------- percent maps

using PercentMapFn = void (*)(const double *, int, double *);

double map_one(PercentMapFn f, double v) {
    // The start value lies far outside the score range, so a map that writes nothing fails the
    // caller's comparison.
    double out = -12345.0;
    f(&v, 1, &out);
    return out;
}

TEST(PercentMaps, AttentionLines) {
    EXPECT_EQ(map_one(map100_attention, -2.0), 99.0);                  // upper line, capped
    const double at_half = map_one(map100_attention, -0.5);
    // At -0.5 the upper line ends just short of the cap, so this value comes from the line and not
    // from the clamp.
    EXPECT_LT(at_half, 99.0);
    EXPECT_GT(at_half, 98.99);
    EXPECT_EQ(map_one(map100_attention, 0.0), 92.7343);                // upper intercept
    // Middle score just under 90 is not above the threshold: middle line kept.
    const double at_break = map_one(map100_attention, 0.2182);
    EXPECT_TRUE(algtest::same_bits(at_break, -81.8777 * 0.2182 + 107.8657));
    EXPECT_LT(at_break, 90.0);
    EXPECT_NEAR(map_one(map100_attention, 0.5), 66.9268, 1e-4);
    EXPECT_NEAR(map_one(map100_attention, 1.0), 28.5986, 1e-4);         // lower line
    // Half the value at 1.0: the lower line loses 28.5986 per unit and so reaches zero at 2.0,
    // where the floor takes over.
    EXPECT_NEAR(map_one(map100_attention, 1.5), 14.29925, 1e-5);
    EXPECT_EQ(map_one(map100_attention, 2.0), 0.0);                    // floored
    EXPECT_EQ(map_one(map100_attention, 5.0), 0.0);
}

TEST(PercentMaps, FatigueLines) {
    EXPECT_EQ(map_one(map100_fatig, -1.0), 0.0);
    EXPECT_EQ(map_one(map100_fatig, -3.0), 0.0);
    // The lower line is 10x + 10, which meets zero at -1.0 and gives 5 here.
    EXPECT_EQ(map_one(map100_fatig, -0.5), 5.0);
    EXPECT_EQ(map_one(map100_fatig, 0.0), 10.0);  // exactly the threshold: middle line
    EXPECT_NEAR(map_one(map100_fatig, 0.2), 26.69264, 1e-5);
    EXPECT_NEAR(map_one(map100_fatig, 1.0), 90.6897, 1e-4);  // upper line
    EXPECT_EQ(map_one(map100_fatig, 1.5), 99.0);
    EXPECT_EQ(map_one(map100_fatig, 4.0), 99.0);
}

TEST(PercentMaps, StressLines) {
    EXPECT_EQ(map_one(map100_stress, -0.5), 0.0);
    EXPECT_EQ(map_one(map100_stress, -0.9), 0.0);
    EXPECT_NEAR(map_one(map100_stress, -0.4), 10.0, 1e-12);
    // The middle line gives just under 20 at -0.3, so the lower line is used.
    EXPECT_TRUE(algtest::same_bits(map_one(map100_stress, -0.3), 100.0 * -0.3 + 50.0));
    // At zero the slope drops out, leaving the intercept of the upper line.
    EXPECT_EQ(map_one(map100_stress, 0.0), 85.745);
    EXPECT_EQ(map_one(map100_stress, 0.1), 99.0);
    EXPECT_EQ(map_one(map100_stress, 1.0), 99.0);
}

TEST(PercentMaps, NonFiniteInputs) {
    struct Case {
        PercentMapFn f;
        // Expected results at plus and minus infinity; attention has them swapped because its
        // score falls as the index rises.
        double pos_inf, neg_inf;
    } cases[] = {{map100_attention, 0.0, 99.0}, {map100_fatig, 99.0, 0.0}, {map100_stress, 99.0, 0.0}};
    for (const auto &c : cases) {
        EXPECT_TRUE(std::isnan(map_one(c.f, kNaN)));
        EXPECT_EQ(map_one(c.f, kInf), c.pos_inf);
        EXPECT_EQ(map_one(c.f, -kInf), c.neg_inf);
    }
}

TEST(PercentMaps, SeriesIsElementwiseAndCountZeroWritesNothing) {
    const std::vector<double> in = {-2.0, -0.3, 0.0, 0.2182, 0.5, 1.0, 1.5, 3.0};
    for (PercentMapFn f : {map100_attention, map100_fatig, map100_stress}) {
        std::vector<double> out(in.size());
        f(in.data(), static_cast<int>(in.size()), out.data());
        // Mapping each value alone must give the same bits, so no element may depend on its
        // neighbours.
        for (size_t i = 0; i < in.size(); ++i) EXPECT_TRUE(algtest::same_bits(out[i], map_one(f, in[i])));
        double untouched = 7.0;
        f(in.data(), 0, &untouched);
        f(in.data(), -3, &untouched);
        EXPECT_EQ(untouched, 7.0);
    }
}

}  // namespace
