// Mindfulness score and its parts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

using Series = std::vector<double>;

struct Expected {
    Series x;
    int stability;
    double potential_lo, potential_hi;  // closed interval
    double percent;
    int score;
};

TEST(Mindfulness, ScoresOfShortExercises) {
    const Expected cases[] = {
        {Series(10, 0.5), 50, 50.0, 50.0, 100.0, 65},
        {{0.2, 0.6}, 28, 69.9999, 69.99999999, 50.0, 57},  // the mean is a hair above 0.4
        {{0.1, 0.2, 0.3}, 18, 59.9999, 59.99999999, 0.0, 0},
        {{0.9, 0.95, 1.0, 0.2}, 47, 73.7500001, 73.7501, 75.0, 88},
        {{1.0, 0.0}, 14, 100.0, 100.0, 50.0, 85},  // potential capped
        {{0.38, 0.39}, 38, 50.5000001, 50.5001, 50.0, 42},  // 0.38 itself is not good
        {{-0.5, -0.2}, -27, 84.9999, 84.99999999, 0.0, 0},  // the maximum is floored at 0
        // A single good value kept in single precision: 0.499999999 becomes
        // 0.5, the level 50 and the score 65 (a double sum would give 64);
        // the potential falls just under 50 against the single-precision mean.
        {{0.499999999}, 0, 49.9999999, 49.9999999, 100.0, 65},
    };
    for (const auto &c : cases) {
        const int n = static_cast<int>(c.x.size());
        SCOPED_TRACE(testing::Message() << "first value " << c.x[0] << ", n " << n);
        const mindfulness_score_t r = getMindfulnessScore(c.x.data(), n);
        EXPECT_EQ(r.stability, c.stability);
        EXPECT_GE(r.potential, c.potential_lo);
        EXPECT_LE(r.potential, c.potential_hi);
        EXPECT_EQ(r.percent, c.percent);
        EXPECT_EQ(r.score, c.score);
        // The record is made of the parts.
        EXPECT_EQ(r.stability, getStability(c.x.data(), n));
        EXPECT_TRUE(algtest::same_bits(r.potential, getPotential(c.x.data(), n)));
        EXPECT_TRUE(algtest::same_bits(r.percent, getPercent(c.x.data(), n)));
        EXPECT_EQ(r.score, getScore(c.x.data(), n));
    }
}

TEST(Mindfulness, MeanIsASinglePrecisionSum) {
    const double tiny = std::ldexp(1.0, -24) + std::ldexp(1.0, -50);
    struct Case {
        Series x;
        double mean;
    } cases[] = {
        {{0.2, 0.6}, static_cast<double>(0.4f)},
        // 1 + 3e-8 rounds back to 1 in single precision at every step, so the
        // 3e-8 are lost: a double sum would give 0.100000027.
        {{1.0, 3e-8, 3e-8, 3e-8, 3e-8, 3e-8, 3e-8, 3e-8, 3e-8, 3e-8}, static_cast<double>(0.1f)},
        // The addition is made in double before rounding: 1 + 2^-24 + 2^-50
        // rounds up to 1 + 2^-23, whereas a float addend (2^-24) would tie
        // back to 1.
        {{1.0, tiny}, 0.5 + std::ldexp(1.0, -24)},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(algtest::same_bits(getMean(c.x.data(), static_cast<int>(c.x.size())), c.mean))
            << getMean(c.x.data(), static_cast<int>(c.x.size()));
    }
    EXPECT_GT(getMean(cases[0].x.data(), 2), 0.4);
}

TEST(Mindfulness, SingleValueAndEmptySeries) {
    const double one = 0.5;
    const mindfulness_score_t r1 = getMindfulnessScore(&one, 1);
    EXPECT_EQ(r1.stability, 0);  // the standard deviation of one value is NaN
    EXPECT_EQ(r1.potential, 50.0);
    EXPECT_EQ(r1.percent, 100.0);
    EXPECT_EQ(r1.score, 65);

    for (int n : {0, -1}) {
        const mindfulness_score_t r = getMindfulnessScore(&one, n);
        EXPECT_EQ(r.stability, 0);
        EXPECT_EQ(r.potential, 0.0);
        EXPECT_EQ(r.percent, 0.0);
        EXPECT_EQ(r.score, 0);
        EXPECT_EQ(getMean(&one, n), 0.0);
        EXPECT_EQ(getMax(&one, n), 0.0);
        EXPECT_EQ(getPotential(&one, n), 0.0);
        EXPECT_EQ(getPercent(&one, n), 0.0);
        EXPECT_EQ(getScore(&one, n), 0);
        EXPECT_EQ(getStability(&one, n), 0);
    }
}

}  // namespace
