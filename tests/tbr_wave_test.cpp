// TBR display wave: gap filling, zones, extremes, the rise/fall scan and the
// lifetime of the arrays the library keeps until freePoint.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "alg_algorithm.h"

namespace {

// Compared for exact equality, so it must be this float; its closest neighbours on either side
// count as valid values.
const float M = 9.8f;  // invalid marker

// Every wave is released after the test, as the host must do.
class TbrWave : public ::testing::Test {
protected:
    void TearDown() override { freePoint(); }

    // Releases the previous wave first so that a test can call this repeatedly. The pointers in an
    // earlier result are dead from then on.
    tbr_output_t run(const std::vector<float> &x, float high = 1.0f, float low = 0.3f) {
        freePoint();
        return tbr_output_wave(x.data(), static_cast<int>(x.size()), high, low);
    }
    // Copies out of the library's array, so the vector remains usable after the next release.
    static std::vector<float> wave(const tbr_output_t &r) {
        return std::vector<float>(r.wave, r.wave + r.length);
    }
    static std::vector<int> rises(const tbr_output_t &r) {
        return std::vector<int>(r.rise_index, r.rise_index + r.rise_count);
    }
    static std::vector<int> falls(const tbr_output_t &r) {
        return std::vector<int>(r.fall_index, r.fall_index + r.fall_count);
    }
};

TEST_F(TbrWave, RiseFallAndZones) {
    // The scan takes values in pairs and records the index just behind the pair: the high pair (2,
    // 3) gives a rise at 4, and the low pair (6, 7) gives a fall at 8. The middle pair (4, 5)
    // records nothing and does not prevent the fall after it.
    const tbr_output_t r = run({0.5f, 0.5f, 2.0f, 2.0f, 0.5f, 0.5f, 0.1f, 0.1f, 0.1f, 0.1f});
    EXPECT_EQ(rises(r), std::vector<int>({4}));
    EXPECT_EQ(falls(r), std::vector<int>({8}));
    EXPECT_EQ(r.above_count, 2);
    EXPECT_EQ(r.between_count, 4);
    EXPECT_EQ(r.below_count, 4);
    EXPECT_EQ(r.max_value, 2.0f);
    EXPECT_EQ(r.min_value, 0.1f);
    EXPECT_EQ(r.has_invalid, 0);
    EXPECT_EQ(r.length, 10);
    EXPECT_EQ(r.reserved, 0);
    // The returned copy and the library's record agree.
    EXPECT_EQ(std::memcmp(&r, &tbr_output, sizeof r), 0);
}

TEST_F(TbrWave, MarkerFilling) {
    // Written as float steps in this order because the waves are compared byte by byte below;
    // another way of computing 0.65 could differ in the last bit.
    const float mid = (1.0f - 0.3f) / 2 + 0.3f;
    // In a run of markers the first repeats the value before it, the last takes the value after
    // it, and those between become mid. A lone marker prefers its predecessor. At the start or end
    // of the series, where one neighbour is absent, the marker that would have used it falls back
    // to mid, unless a lone marker can use the other side.
    struct Case {
        const char *what;
        std::vector<float> in, want;
    } cases[] = {
        {"run inside: last value, mid, next value", {0.5f, M, M, M, 0.7f, 0.6f},
         {0.5f, 0.5f, mid, 0.7f, 0.7f, 0.6f}},
        {"single marker repeats its predecessor", {0.4f, M, 0.6f}, {0.4f, 0.4f, 0.6f}},
        {"marker first takes the next value", {M, 0.4f, 0.5f}, {0.4f, 0.4f, 0.5f}},
        {"two markers first: mid, then the next value", {M, M, 0.4f, 0.5f}, {mid, 0.4f, 0.4f, 0.5f}},
        {"marker last repeats the previous value", {0.4f, 0.5f, M}, {0.4f, 0.5f, 0.5f}},
        {"two markers last: held, then mid", {0.4f, M, M}, {0.4f, 0.4f, mid}},
        {"only markers", {M, M, M}, {mid, mid, mid}},
        {"only the exact marker is invalid", {std::nextafter(M, 10.0f), std::nextafter(M, 0.0f)},
         {std::nextafter(M, 10.0f), std::nextafter(M, 0.0f)}},
    };
    for (const Case &c : cases) {
        const tbr_output_t r = run(c.in);
        const std::vector<float> w = wave(r);
        ASSERT_EQ(w.size(), c.want.size()) << c.what;
        EXPECT_EQ(std::memcmp(w.data(), c.want.data(), w.size() * sizeof(float)), 0) << c.what;
        int markers = 0;
        for (float v : c.in) markers += v == M;
        EXPECT_EQ(r.invalid_count, markers) << c.what;
        EXPECT_EQ(r.has_invalid, markers > 0 ? 1 : 0) << c.what;
    }
}

TEST_F(TbrWave, ExtremesStartAtTwoAndSkipInfinities) {
    const float inf = std::numeric_limits<float>::infinity();
    // The maximum starts at -2 and the minimum at 2, so a series of fives reports a minimum of 2
    // that never occurred in it. Infinities are left out of the extremes but still counted in
    // their zones.
    struct Case {
        std::vector<float> in;
        float max, min;
        int above, between, below;
    } cases[] = {
        {{5.0f, 5.0f, 5.0f, 5.0f}, 5.0f, 2.0f, 4, 0, 0},
        {{-5.0f, -5.0f, -5.0f}, -2.0f, -5.0f, 0, 0, 3},
        {{inf, -inf, 0.5f}, 0.5f, 0.5f, 1, 1, 1},
        {{1.0f, 0.3f}, 1.0f, 0.3f, 0, 1, 1},  // high is between, low is below
    };
    for (const Case &c : cases) {
        const tbr_output_t r = run(c.in);
        EXPECT_EQ(r.max_value, c.max);
        EXPECT_EQ(r.min_value, c.min);
        EXPECT_EQ(r.above_count, c.above);
        EXPECT_EQ(r.between_count, c.between);
        EXPECT_EQ(r.below_count, c.below);
    }
}

TEST_F(TbrWave, ScanStatesAndPairs) {
    // The first value alone sets the starting state, and pair averages are then compared strictly
    // with high and low. In the third case the start is low and the first pair averages 1.05,
    // above 1, so the rise is at 2. Pairs start at even indexes below count - 3: with 8 values the
    // pair at 4 is scanned, with 7 it is not.
    struct Case {
        const char *what;
        std::vector<float> in;
        std::vector<int> rises, falls;
    } cases[] = {
        {"fewer than four values: no pair", {0.0f, 5.0f, 5.0f}, {}, {}},
        {"starting high: high pairs never rise", {2.0f, 2.0f, 2.0f, 2.0f, 0.5f, 0.5f}, {}, {}},
        {"first value decides the start", {0.0f, 2.1f, 0.5f, 0.5f}, {2}, {}},
        {"pair average equal to low changes nothing", {2.0f, 2.0f, 0.0f, 0.6f, 0.0f, 0.0f}, {}, {}},
        {"pair average below low falls", {2.0f, 2.0f, 0.0f, 0.5f, 0.0f, 0.0f}, {}, {4}},
        {"middle re-arms a rise", {0, 0, 2, 2, 0.5f, 0.5f, 2, 2, 0, 0}, {4, 8}, {}},
        {"high to low directly", {0.5f, 0.5f, 2, 2, 0, 0, 2, 2, 0, 0}, {4, 8}, {6}},
        {"even count: pair (count - 4, count - 3) is scanned", {0.5f, 0.5f, 0.5f, 0.5f, 2, 2, 0, 0},
         {6}, {}},
        {"odd count: the pair at count - 3 is not", {0.5f, 0.5f, 0.5f, 0.5f, 2, 2, 0}, {}, {}},
    };
    for (const Case &c : cases) {
        const tbr_output_t r = run(c.in, 1.0f, 0.3f);
        EXPECT_EQ(rises(r), c.rises) << c.what;
        EXPECT_EQ(falls(r), c.falls) << c.what;
    }
}

TEST_F(TbrWave, MostRisesAndFallsFitTheArrays) {
    // Pairs alternate high and low; the first pair rises (or falls) at once.
    // This reaches count / 4 entries, the room of each array.
    for (int count = 4; count <= 41; ++count) {
        for (int start_high = 0; start_high < 2; ++start_high) {
            std::vector<float> x(count);
            for (int i = 0; i < count; ++i) {
                // Without start_high the even-numbered pairs are high, with it the odd-numbered
                // ones, so neighbouring pairs always differ and each scanned pair changes the
                // state.
                const bool high_pair = ((i / 2) % 2 == 0) != (start_high == 1);
                x[i] = high_pair ? 2.0f : 0.0f;
            }
            x[0] = start_high ? 2.0f : 0.0f;
            // The averages are 2 and 0, on the other side from x[0], so the first pair already
            // counts. For count = 8 without start_high, the pairs at 0 and 4 rise, which gives 2 =
            // 8 / 4.
            x[1] = start_high ? -2.0f : 4.0f;  // first pair opposite to the start state
            const tbr_output_t r = run(x);
            const int most = start_high ? r.fall_count : r.rise_count;
            EXPECT_EQ(most, count / 4) << count << " " << start_high;
            EXPECT_LE(r.rise_count, count / 4);
            EXPECT_LE(r.fall_count, count / 4);
        }
    }
}

TEST_F(TbrWave, EmptySeriesHasNoArrays) {
    for (int count : {0, -1}) {
        // Called directly and not through run, to pass a null pointer together with a count of
        // zero or less.
        const tbr_output_t r = tbr_output_wave(nullptr, count, 1.0f, 0.3f);
        EXPECT_EQ(r.wave, nullptr);
        EXPECT_EQ(r.rise_index, nullptr);
        EXPECT_EQ(r.fall_index, nullptr);
        EXPECT_EQ(r.length, 0);
        // Counts are not negative, so a sum of zero means that each of them is zero.
        EXPECT_EQ(r.invalid_count + r.above_count + r.between_count + r.below_count, 0);
        EXPECT_EQ(r.rise_count + r.fall_count, 0);
    }
}

TEST_F(TbrWave, FreePointForgetsTheArrays) {
    run({0.5f, 2.0f, 2.0f, 0.1f});
    // Ensures that there was something to release; otherwise the null checks below would hold
    // without freePoint doing anything.
    ASSERT_NE(tbr_output.wave, nullptr);
    freePoint();
    EXPECT_EQ(tbr_output.wave, nullptr);
    EXPECT_EQ(tbr_output.rise_index, nullptr);
    EXPECT_EQ(tbr_output.fall_index, nullptr);
    freePoint();  // a second release does nothing
}

// Needs no fixture because sorting works in place on the caller's array and keeps nothing. The
// inputs cover odd and even lengths, negative values and a duplicate.
TEST(TbrLowestToSort, Ascending) {
    std::vector<float> v = {3, 1, 2};
    lowestToSort(v.data(), 3);
    EXPECT_EQ(v, std::vector<float>({1, 2, 3}));
    std::vector<float> w = {0.5f, -1, 7, 0.5f, -3, 2};
    lowestToSort(w.data(), 6);
    EXPECT_EQ(w, std::vector<float>({-3, -1, 0.5f, 0.5f, 2, 7}));
    // A count of zero is a permitted call.
    lowestToSort(w.data(), 0);
}

}  // namespace
