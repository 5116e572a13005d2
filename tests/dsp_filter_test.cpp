// Second-order-section filtering: stream continuity across blocks, channel
// independence, the behaviour of both stages on simple signals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

// The filters keep their history in the globals filt1_zf and filt2_zf between calls. Clearing them
// before each test makes the streams start from rest and keeps tests independent of their order.
class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { algtest::zero_realtime_state(); }
};

// Plain direct-form-I cascade over a whole stream from rest, one section after
// the other, in the documented grouping.
std::vector<double> cascade(const double (*sos)[6], int sections, std::vector<double> x) {
    for (int j = 0; j < sections; ++j) {
        const double *c = sos[j];
        std::vector<double> y(x.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t n = 0; n < x.size(); ++n) {
            // c[0] to c[2] weight the inputs and c[4], c[5] the past outputs. c[3] is not read, so
            // the result is not divided by it. The brackets matter for the bit comparison.
            y[n] = ((c[0] * x[n] + c[1] * x1) + c[2] * x2) - (c[4] * y1 + c[5] * y2);
            // The older value must be saved before the newer one is overwritten, or both delays
            // would hold the same sample.
            x2 = x1;
            x1 = x[n];
            y2 = y1;
            y1 = y[n];
        }
        x = y;
    }
    return x;
}

std::vector<double> test_signal(size_t n, double f, double offset) {
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = offset + 30.0 * std::sin(f * static_cast<double>(i)) +
               7.0 * std::cos(0.37 * static_cast<double>(i * i % 101));
    return x;
}

// Filters two channel streams block by block through one stage.
void run_blocks(const std::vector<double> &c0, const std::vector<double> &c1, int stage,
                std::vector<double> &o0, std::vector<double> &o1) {
    // A block has 29 samples per channel, channel 1 following channel 0. Samples after the last
    // full block are dropped.
    const size_t blocks = c0.size() / 29;
    o0.assign(blocks * 29, 0.0);
    o1.assign(blocks * 29, 0.0);
    for (size_t b = 0; b < blocks; ++b) {
        double in[58];
        double out[58];
        std::memcpy(in, &c0[b * 29], 29 * sizeof(double));
        std::memcpy(in + 29, &c1[b * 29], 29 * sizeof(double));
        // State carries over from the previous call, so blocks have to go through in stream order.
        // The stages have separate states, so a whole stream can pass stage 1 before stage 2
        // starts.
        alg_preprocess(in, out, stage);
        std::memcpy(&o0[b * 29], out, 29 * sizeof(double));
        std::memcpy(&o1[b * 29], out + 29, 29 * sizeof(double));
    }
}

TEST_F(FilterTest, BlocksEqualOneStreamForBothStagesBitExact) {
    const auto c0 = test_signal(29 * 120, 0.25, 40.0);
    const auto c1 = test_signal(29 * 120, 1.1, -300.0);
    std::vector<double> s1a, s1b, s2a, s2b;
    run_blocks(c0, c1, 1, s1a, s1b);
    run_blocks(s1a, s1b, 2, s2a, s2b);
    const auto w1a = cascade(filt1_sos, 8, c0);
    const auto w1b = cascade(filt1_sos, 8, c1);
    const auto w2a = cascade(filt2_sos, 1, w1a);
    const auto w2b = cascade(filt2_sos, 1, w1b);
    for (size_t i = 0; i < c0.size(); ++i) {
        // Bit equality needs the same operations in the same order on both sides. Regrouping a sum
        // in the filter would fail here even if the result stayed accurate.
        ASSERT_TRUE(algtest::same_bits(s1a[i], w1a[i])) << i;
        ASSERT_TRUE(algtest::same_bits(s1b[i], w1b[i])) << i;
        ASSERT_TRUE(algtest::same_bits(s2a[i], w2a[i])) << i;
        ASSERT_TRUE(algtest::same_bits(s2b[i], w2b[i])) << i;
    }
}

TEST_F(FilterTest, ZeroBlockFromRestStaysZero) {
    double in[58] = {};
    double out[58];
    for (int stage = 1; stage <= 2; ++stage) {
        // Bytes of 0xff form NaNs, which never equal 0.0, so an output the call leaves unwritten
        // is caught.
        std::memset(out, 0xff, sizeof out);
        alg_preprocess(in, out, stage);
        for (double v : out) EXPECT_EQ(v, 0.0);
    }
    for (double v : filt1_zf) EXPECT_EQ(v, 0.0);
    for (double v : filt2_zf) EXPECT_EQ(v, 0.0);
}

TEST_F(FilterTest, ChannelsAreIndependent) {
    double in[58] = {};
    for (int i = 0; i < 29; ++i) in[i] = 100.0 * std::sin(0.4 * i) + 20.0;
    double out[58];
    for (int rep = 0; rep < 3; ++rep) alg_preprocess(in, out, 1);
    for (int i = 29; i < 58; ++i) EXPECT_EQ(out[i], 0.0);
    // Channel 1's state entries are (r * 2 + 1) * 2 + k.
    for (int r = 0; r < 9; ++r) {
        // There are nine rows for eight sections: the input of the first, then the output of each.
        // Row 0 keeps channel 0 in entries 0 and 1 and channel 1 in 2 and 3.
        EXPECT_EQ(filt1_zf[(r * 2 + 1) * 2], 0.0);
        EXPECT_EQ(filt1_zf[(r * 2 + 1) * 2 + 1], 0.0);
        EXPECT_NE(filt1_zf[(r * 2) * 2 + 1], 0.0);
    }
    for (double v : filt2_zf) EXPECT_EQ(v, 0.0);  // stage 2 untouched
}

TEST_F(FilterTest, ConstantDecaysAndSinesPassOrStop) {
    struct Case {
        double omega;    // radians per sample
        double offset;
        int stage;       // 1: stage 1 alone, 2: stage 1 then stage 2
        double lo, hi;   // expected ratio of output to input amplitude
    };
    const double w = 2.0 * M_PI / 250.0;
    const Case cases[] = {
        {0.0, 1000.0, 2, 0.0, 1e-6},   // DC is removed by both stages
        {0.0, 1000.0, 1, 0.0, 1e-6},
        {50 * w, 0.0, 1, 0.0, 0.01},   // mains stop
        {10 * w, 0.0, 1, 0.99, 1.01},  // pass band
        {10 * w, 0.0, 2, 0.17, 0.21},  // 22 Hz high-pass leaves about a fifth
    };
    for (const Case &c : cases) {
        // SetUp runs once per test, not per case, so the previous case's history has to be cleared
        // here.
        algtest::zero_realtime_state();
        const size_t n = 29 * 300;
        std::vector<double> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = c.offset + (c.omega > 0 ? 50.0 * std::sin(c.omega * i) : 0.0);
        std::vector<double> y0, y1, z0, z1;
        run_blocks(x, x, 1, y0, y1);
        if (c.stage == 2) {
            run_blocks(y0, y1, 2, z0, z1);
            y0 = z0;
        }
        double peak = 0.0;
        // Only the last 40 blocks, 1160 samples, are measured, after the start-up transient has
        // died away. At 10 Hz there are 25 samples per cycle, so the sampled peak is at most about
        // 0.2 percent below the crest, inside the 0.99 limit.
        for (size_t i = n - 29 * 40; i < n; ++i) peak = std::fmax(peak, std::fabs(y0[i]));
        // A constant input has no sine amplitude, so its output is compared with the offset
        // instead.
        const double ratio = peak / (c.omega > 0 ? 50.0 : c.offset);
        EXPECT_GE(ratio, c.lo) << c.omega << " stage " << c.stage;
        EXPECT_LE(ratio, c.hi) << c.omega << " stage " << c.stage;
    }
}

TEST_F(FilterTest, SosfiltWritesTheWholeWorkMatrix) {
    double x[29];
    for (int i = 0; i < 29; ++i) x[i] = i + 1.0;
    // The first pair holds the two previous inputs and the second pair the two previous outputs,
    // older value first.
    const double zi[4] = {0.5, -0.25, 1.5, 2.0};
    // One section needs two rows, input and output. Each row has 2 history values followed by 29
    // samples, hence 31.
    double work[2 * 31];
    std::memset(work, 0xff, sizeof work);  // NaN pattern everywhere
    sosfilt(&filt2_sos[0][0], x, work, zi, 1);
    EXPECT_EQ(work[0], 0.5);
    EXPECT_EQ(work[1], -0.25);
    EXPECT_EQ(work[31], 1.5);
    EXPECT_EQ(work[32], 2.0);
    for (int i = 0; i < 29; ++i) EXPECT_EQ(work[2 + i], x[i]);
    const double *c = filt2_sos[0];
    // The previous input is -0.25 and the one before it 0.5; the previous outputs are 2.0 and 1.5.
    // The result lands at 31 + 2 = 33, just after the output row's history.
    const double first = ((c[0] * 1.0 + c[1] * -0.25) + c[2] * 0.5) - (c[4] * 2.0 + c[5] * 1.5);
    EXPECT_TRUE(algtest::same_bits(work[33], first));
    for (double v : work) EXPECT_FALSE(std::isnan(v));
}

// Only stages 1 and 2 exist: another value writes a zero block and leaves
// both filter states alone.
TEST_F(FilterTest, UnknownStageChangesNoState) {
    // Non-zero values that differ from entry to entry make any clearing, shifting or overwriting
    // of the state visible.
    for (int i = 0; i < 36; ++i) filt1_zf[i] = i + 0.5;
    for (int i = 0; i < 8; ++i) filt2_zf[i] = -i - 0.5;
    double in[58];
    for (int i = 0; i < 58; ++i) in[i] = i;
    double out[58];
    std::memset(out, 0xff, sizeof out);
    for (int stage : {0, 3, -1}) {
        alg_preprocess(in, out, stage);
        for (double v : out) EXPECT_EQ(v, 0.0);
    }
    for (int i = 0; i < 36; ++i) EXPECT_EQ(filt1_zf[i], i + 0.5);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(filt2_zf[i], -i - 0.5);
}

}  // namespace
