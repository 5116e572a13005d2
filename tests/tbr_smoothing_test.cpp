// Array smoothing: the recursive filter from rest, the delay shift, the
// tail fill and the outlier step.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

// These must equal the library's coefficients to the last digit, because the tests compare
// smooth_array with this filter for identical bits. The sums of kB and kA are both about
// 0.0037788, which gives a gain of one for a constant input.
const double kB[3] = {0.000944691843840162, 0.00188938368768032, 0.000944691843840162};
const double kA[3] = {1.0, -1.91119706742607, 0.914975834801433};

// The fourth argument is the last index, not the count, hence size - 1. No outlier step runs here,
// so the result matches smooth_array only for series in which nothing is replaced.
std::vector<double> lowpass(const std::vector<double> &x) {
    std::vector<double> y(x.size());
    filter_s(2, kA, kB, static_cast<int>(x.size()) - 1, x.data(), y.data());
    return y;
}

TEST(TbrFilter, ImpulseThroughFirstOrderSection) {
    const double a[2] = {1, -0.5};
    const double b[2] = {1, 0};
    const double x[4] = {1, 0, 0, 0};
    double y[4];
    // Feedback coefficients are subtracted, so -0.5 gives y[n] = x[n] + 0.5 * y[n - 1]. The
    // results are powers of two and can be compared exactly.
    filter_s(1, a, b, 3, x, y);
    EXPECT_EQ(y[0], 1.0);
    EXPECT_EQ(y[1], 0.5);
    EXPECT_EQ(y[2], 0.25);
    EXPECT_EQ(y[3], 0.125);
}

TEST(TbrFilter, WritesOnlyUpToLast) {
    const double x[3] = {1, 2, 3};
    for (int last : {-1, 0, 1}) {
        double y[3] = {-7, -7, -7};
        filter_s(2, kA, kB, last, x, y);
        // The filter output for these inputs is small and positive, so -7 can only mean an
        // untouched element. With last = -1 nothing is written.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(y[i] == -7, i > last) << last << " " << i;
    }
}

TEST(TbrSmoothArray, ConstantSeriesShiftAndTail) {
    const int n = 200;
    const std::vector<double> ones(n, 1.0);
    const std::vector<double> f = lowpass(ones);
    EXPECT_EQ(f[0], kB[0]);  // the filter starts from rest
    double peak = 0;
    for (double v : f) peak = std::fmax(peak, v);
    EXPECT_GT(peak, 1.0);  // a small overshoot ...
    EXPECT_LT(peak, 1.1);
    EXPECT_NEAR(f[n - 1], 1.0, 1e-3);  // ... and unit gain at zero frequency

    std::vector<double> x = ones, y(n);
    smooth_array(x.data(), n, y.data());
    // The output is moved 25 places forward to make up for the filter's delay. For n = 200 this
    // runs to y[174] = f[199], the last filtered value.
    for (int i = 0; i <= n - 26; ++i) EXPECT_TRUE(algtest::same_bits(y[i], f[i + 25])) << i;
    // The 25 places left without a source repeat y[n - 27], here y[173] = f[198], and not the
    // final shifted value next to them.
    for (int i = n - 25; i < n; ++i) EXPECT_TRUE(algtest::same_bits(y[i], y[n - 27])) << i;
    EXPECT_FALSE(algtest::same_bits(y[n - 26], y[n - 27]));  // n - 26 keeps its shifted value
}

// 27 is the smallest length for which y[n - 27] exists. Two values are shifted, and the other 25
// repeat y[0].
TEST(TbrSmoothArray, ShortestShiftedSeries) {
    std::vector<double> x(27), y(27);
    for (int i = 0; i < 27; ++i) x[i] = 1.0 + 0.01 * i;
    const std::vector<double> f = lowpass(x);
    smooth_array(x.data(), 27, y.data());
    EXPECT_TRUE(algtest::same_bits(y[0], f[25]));
    EXPECT_TRUE(algtest::same_bits(y[1], f[26]));
    for (int i = 2; i < 27; ++i) EXPECT_TRUE(algtest::same_bits(y[i], f[25])) << i;
}

TEST(TbrSmoothArray, TooShortToShiftGivesTheFilterOutput) {
    for (int n : {1, 10, 26}) {
        // Four extra elements behind the output detect writes past n. At n = 26 the tail source
        // would already have index -1, so the filter output is kept unshifted.
        std::vector<double> x(n), y(n + 4, -7.0);
        for (int i = 0; i < n; ++i) x[i] = std::sin(i * 0.4);
        const std::vector<double> f = lowpass(x);
        smooth_array(x.data(), n, y.data());
        for (int i = 0; i < n; ++i) EXPECT_TRUE(algtest::same_bits(y[i], f[i])) << n << " " << i;
        for (int i = n; i < n + 4; ++i) EXPECT_EQ(y[i], -7.0);
    }
}

TEST(TbrSmoothArray, OutlierIsReplacedByTheMedianFirst) {
    const int n = 120;
    std::vector<double> clean(n);
    for (int i = 0; i < n; ++i) clean[i] = 2.0 + 0.1 * std::sin(i * 0.2);
    std::vector<double> x = clean;
    x[60] = 1e6;
    // Taken before the call, because smooth_array changes x.
    const double m = median(x.data(), n);  // the median the spike gives way to
    std::vector<double> y(n);
    smooth_array(x.data(), n, y.data());
    EXPECT_EQ(x[60], m);  // the caller's series is cleaned
    for (int i = 0; i < n; ++i) {
        if (i != 60) {
            EXPECT_EQ(x[i], clean[i]) << i;
        }
    }
    // The reference run starts with the replacement already in place. Equal results show that the
    // outlier step comes before the filter.
    clean[60] = m;
    std::vector<double> want(n);
    smooth_array(clean.data(), n, want.data());
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(algtest::same_bits(y[i], want[i])) << i;
        // The first filter weight alone would turn a spike of 1e6 into about 945, so a limit of 3
        // over a series near 2 is enough.
        EXPECT_LT(y[i], 3.0) << i;  // the spike does not show
    }
}

}  // namespace
