// Hostile calls of the report routines, the sleep path and the kernels that
// take a count: counts of 0 and below, the shortest lengths each accepts,
// non-finite series.  Every array is an exact-size heap block (a count of 0
// gets a zero-size block, which AddressSanitizer reports on any access), and
// everything the allocating routines hand out is released as the caller
// must, so the leak checker sees every allocation of these calls.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "alg_algorithm.h"
#include "sleep_support.h"
#include "support.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// An exact-size heap array of n elements holding `values` (cycled).
template <typename T>
class Exact {
public:
    explicit Exact(int n, std::vector<T> values = {T(0)}) : n_(n > 0 ? n : 0) {
        p_ = static_cast<T *>(std::malloc(n_ * sizeof(T)));  // malloc(0) for n <= 0
        for (int i = 0; i < n_; ++i) p_[i] = values[i % values.size()];
    }
    ~Exact() { std::free(p_); }
    Exact(const Exact &) = delete;
    Exact &operator=(const Exact &) = delete;
    T *get() { return p_; }
    T &operator[](int i) { return p_[i]; }
    std::vector<T> vec() const { return std::vector<T>(p_, p_ + n_); }

private:
    int n_;
    T *p_;
};

// A varied series around 0.5 (index-like values), n values.
std::vector<double> series(int n) {
    std::vector<double> v(n);
    for (int i = 0; i < n; ++i) v[i] = 0.5 + 0.2 * std::sin(i * 0.7) + 0.05 * std::sin(i * 2.3);
    return v;
}

// Counts of 0 and below: each row calls one routine with zero-size arrays
// and checks the documented outcome.  Any access to the arrays is an
// AddressSanitizer report.
struct CountRow {
    const char *name;
    std::function<void(int)> call;
};

std::vector<CountRow> count_rows() {
    return {
        {"map100_*: nothing written", [](int c) {
             Exact<double> in(0), out(0);
             map100_attention(in.get(), c, out.get());
             map100_fatig(in.get(), c, out.get());
             map100_stress(in.get(), c, out.get());
         }},
        {"median, median_s, outlier_pro: 0", [](int c) {
             Exact<double> x(0);
             EXPECT_EQ(median(x.get(), c), 0.0);
             EXPECT_EQ(median_s(x.get(), c), 0.0);
             EXPECT_EQ(outlier_pro(x.get(), c), 0.0);
         }},
        {"index_smooth, smooth_pro, quantization_algorithm: nothing written", [](int c) {
             Exact<double> x(0), y(0);
             index_smooth(x.get(), c);
             smooth_pro(x.get(), c, y.get());
             quantization_algorithm(x.get(), c, 2.0, 1.0, y.get());
         }},
        {"index_report: mean 0, peak 0", [](int c) {
             Exact<double> x(0);
             double mean = -1, peak = -1;
             index_report(x.get(), c, &mean, &peak);
             EXPECT_EQ(mean, 0.0);
             EXPECT_EQ(peak, 0.0);
         }},
        {"focus_score_calculate: record of zeros, outputs untouched", [](int c) {
             Exact<double> in(0), out(0);
             for (int type : {0, 2, 3, 4, 9}) {
                 double mean = -1, peak = -1;
                 int rank = -1;
                 const focus_report_t r = focus_score_calculate(in.get(), c, out.get(), &mean, &peak, &rank, type);
                 EXPECT_EQ(r.mean, 0.0);
                 EXPECT_EQ(r.max, 0.0);
                 EXPECT_EQ(r.rank, 0);
                 EXPECT_EQ(mean, -1.0);
                 EXPECT_EQ(peak, -1.0);
                 EXPECT_EQ(rank, -1);
             }
         }},
        {"calculate_tbr: record of zeros, no arrays", [](int c) {
             Exact<double> x(0);
             const tbr_result_t r = calculate_tbr(x.get(), c);
             EXPECT_EQ(r.curve, nullptr);
             EXPECT_EQ(r.valid_flags, nullptr);
             EXPECT_EQ(r.down_index, nullptr);
             EXPECT_EQ(r.up_index, nullptr);
             EXPECT_EQ(r.low_percent, 0);
             EXPECT_EQ(r.down_count + r.up_count + r.above_count + r.below_count + r.between_count, 0);
             EXPECT_EQ(result.curve, nullptr);
         }},
        {"tbr_output_wave: no arrays, counts 0", [](int c) {
             Exact<float> x(0);
             const tbr_output_t w = tbr_output_wave(x.get(), c, 1.0f, 0.3f);
             EXPECT_EQ(w.wave, nullptr);
             EXPECT_EQ(w.rise_index, nullptr);
             EXPECT_EQ(w.fall_index, nullptr);
             EXPECT_EQ(w.length, 0);
             EXPECT_EQ(w.rise_count + w.fall_count + w.above_count + w.between_count + w.below_count, 0);
             freePoint();
         }},
        {"sorts: nothing touched", [](int c) {
             Exact<float> f(0);
             Exact<double> d(0);
             lowestToSort(f.get(), c);
             rader_sort(d.get(), c);
             sort_ascend_s(d.get(), c);
         }},
        {"filter_s: last below 0 writes nothing", [](int c) {
             Exact<double> a(3, {1.0, -0.5, 0.1}), b(3, {0.2, 0.3, 0.2}), x(0), y(0);
             const int last = c > INT_MIN ? c - 1 : c;  // index of the last value: count - 1
             filter_s(2, a.get(), b.get(), last, x.get(), y.get());
         }},
        {"cal_rms_s 0, cal_std_s NaN, x not read", [](int c) {
             Exact<double> x(0);
             EXPECT_EQ(cal_rms_s(x.get(), c), 0.0);
             EXPECT_TRUE(std::isnan(cal_std_s(x.get(), c)));
         }},
        {"mindfulness: every figure 0", [](int c) {
             Exact<double> x(0);
             const mindfulness_score_t m = getMindfulnessScore(x.get(), c);
             EXPECT_EQ(m.stability, 0);
             EXPECT_EQ(m.potential, 0.0);
             EXPECT_EQ(m.percent, 0.0);
             EXPECT_EQ(m.score, 0);
             EXPECT_EQ(getMean(x.get(), c), 0.0);
             EXPECT_EQ(getMax(x.get(), c), 0.0);
             EXPECT_EQ(getPotential(x.get(), c), 0.0);
             EXPECT_EQ(getPercent(x.get(), c), 0.0);
             EXPECT_EQ(getScore(x.get(), c), 0);
             EXPECT_EQ(getStability(x.get(), c), 0);
         }},
        {"rader_map: five zeros", [](int c) {
             Exact<double> s(0);
             radar_scores_t out = {7, 7, 7, 7, 7};
             rader_map(s.get(), c, &out);
             EXPECT_EQ(out.spread_score + out.low_share_score + out.trend_score + out.peak_score + out.mean_score, 0);
         }},
    };
}

TEST(HostileCounts, ZeroAndNegativeCounts) {
    for (const CountRow &row : count_rows()) {
        for (int c : {0, -1, -100}) {
            SCOPED_TRACE(std::string(row.name) + ", count " + std::to_string(c));
            row.call(c);
        }
    }
}

// The most negative count: a loop bound written as count - 1 overflows
// there (undefined behaviour that in practice runs the loop over 2^31
// elements); bounds written as i + 1 < count do not.
TEST(HostileCounts, MostNegativeCount) {
    for (const CountRow &row : count_rows()) {
        SCOPED_TRACE(row.name);
        row.call(INT_MIN);
    }
}

// The shortest input each routine accepts, in an exact-size array, with
// the result the routine defines for it.
TEST(HostileCounts, ShortestLengths) {
    {  // one value: it is its own median and no outlier
        Exact<double> x(1, {5.0});
        EXPECT_EQ(median(x.get(), 1), 5.0);
        EXPECT_EQ(median_s(x.get(), 1), 5.0);
        EXPECT_EQ(outlier_pro(x.get(), 1), 5.0);
        EXPECT_EQ(x[0], 5.0);
        EXPECT_EQ(cal_rms_s(x.get(), 1), 5.0);
        EXPECT_TRUE(std::isnan(cal_std_s(x.get(), 1)));
        Exact<double> y(1);
        smooth_pro(x.get(), 1, y.get());
        EXPECT_EQ(y[0], 5.0);
        quantization_algorithm(x.get(), 1, 5.0, 4.0, y.get());
        EXPECT_EQ(y[0], 60.0);
        map100_stress(x.get(), 1, y.get());
        EXPECT_EQ(y[0], 99.0);
        const mindfulness_score_t m = getMindfulnessScore(x.get(), 1);
        EXPECT_EQ(m.stability, 0);  // the deviation of one value is NaN
    }
    {  // five values: the shortest series the five-point average changes
        Exact<double> x(5, {0, 0, 5, 0, 0});
        index_smooth(x.get(), 5);
        EXPECT_EQ(x.vec(), (std::vector<double>{0, 0, 1, 0, 0}));
        Exact<double> four(4, {0, 9, 0, 9});
        index_smooth(four.get(), 4);
        EXPECT_EQ(four.vec(), (std::vector<double>{0, 9, 0, 9}));
    }
    {  // 27 values: the filter output at 25 and 26, then 25 copies of the first
        Exact<double> x(27, {1.0});
        Exact<double> y(27);
        smooth_array(x.get(), 27, y.get());
        for (int i = 2; i < 27; ++i) EXPECT_EQ(y[i], y[0]) << i;
        EXPECT_TRUE(std::isfinite(y[0]) && std::isfinite(y[1]));
    }
    {  // filter_s computes positions 0..order: last = order is the shortest run
        Exact<double> a(2, {1.0, -0.5}), b(2, {1.0, 0.0}), x(2, {1.0, 0.0}), y(2);
        filter_s(1, a.get(), b.get(), 1, x.get(), y.get());
        EXPECT_EQ(y.vec(), (std::vector<double>{1.0, 0.5}));
    }
    {  // polyfit through exactly m + 1 points; gauss_solve of one equation
        Exact<double> x(2, {1.0, 3.0}), y(2, {2.0, 6.0}), c(2);
        polyfit(2, x.get(), y.get(), 1, c.get());
        EXPECT_NEAR(c[0], 0.0, 1e-12);
        EXPECT_NEAR(c[1], 2.0, 1e-12);
        Exact<double> one_x(1, {4.0}), one_y(1, {7.0}), c0(1);
        polyfit(1, one_x.get(), one_y.get(), 0, c0.get());
        EXPECT_EQ(c0[0], 7.0);
        Exact<double> a(1, {2.0}), b(1, {4.0}), s(1);
        gauss_solve(1, a.get(), s.get(), b.get());
        EXPECT_EQ(s[0], 2.0);
    }
    {  // the two-point FFT
        Exact<double> pr(2, {1.0, 2.0}), pi(2, {0.0}), fr(2), fi(2);
        kfft(pr.get(), pi.get(), 2, 1, fr.get(), fi.get());
        EXPECT_EQ(fr.vec(), (std::vector<double>{3.0, -1.0}));
        EXPECT_EQ(pr.vec(), (std::vector<double>{3.0, 1.0}));
    }
    {  // cal_std: n = 1 has no deviation, n = 0 no mean (x not read)
        Exact<double> x(1, {4.0}), none(0);
        double out[2];
        cal_std(x.get(), 1, out);
        EXPECT_EQ(out[0], 4.0);
        EXPECT_TRUE(std::isnan(out[1]));
        cal_std(none.get(), 0, out);
        EXPECT_TRUE(std::isnan(out[0]));
    }
    {  // prctile_c reads exactly 180 values
        std::vector<double> v(180);
        for (int i = 0; i < 180; ++i) v[i] = 180 - i;
        Exact<double> x(180, v);
        EXPECT_EQ(prctile_c(x.get(), 20), 36.0);
        EXPECT_EQ(prctile_c(x.get(), 80), 144.0);
        for (int p : {0, 50, -20, INT_MIN}) EXPECT_EQ(prctile_c(x.get(), p), -1.0);
        EXPECT_EQ(x.vec(), v) << "the sort works on a copy";
    }
}

// The TBR routines at their shortest and with hostile values; what they
// hand out is released the way the caller must (free; freePoint).
TEST(HostileCounts, TbrReportsAtTheirLimits) {
    for (int n : {1, 119, 120, 121, 122}) {
        SCOPED_TRACE(n);
        Exact<double> x(n, series(n));
        const std::vector<double> before = x.vec();
        const tbr_result_t r = calculate_tbr(x.get(), n);
        EXPECT_EQ(x.vec(), before) << "the series is read only";
        ASSERT_NE(r.curve, nullptr);
        for (int i = 0; i < n; ++i) EXPECT_EQ(r.valid_flags[i], 1);
        EXPECT_EQ(r.has_invalid, 0);
        EXPECT_TRUE(r.low_percent >= 0 && r.low_percent <= 100);
        std::free(r.curve);
        std::free(r.valid_flags);
        std::free(r.down_index);
        std::free(r.up_index);
    }
    {  // every value a marker or NaN: nothing valid, every flag 0
        Exact<double> x(130, {1000.0, kNaN, 1000.0005});
        const tbr_result_t r = calculate_tbr(x.get(), 130);
        ASSERT_NE(r.valid_flags, nullptr);
        for (int i = 0; i < 130; ++i) EXPECT_EQ(r.valid_flags[i], 0);
        EXPECT_EQ(r.has_invalid, 1);
        EXPECT_EQ(r.above_count + r.between_count + r.below_count, 0);
        std::free(r.curve);
        std::free(r.valid_flags);
        std::free(r.down_index);
        std::free(r.up_index);
    }
    // Fewer than four values have no scan pair: no rises, no falls.
    for (int n : {1, 2, 3}) {
        Exact<float> f(n, {0.1f, 2.0f, 9.8f});
        const tbr_output_t w = tbr_output_wave(f.get(), n, 1.0f, 0.3f);
        ASSERT_NE(w.wave, nullptr);
        EXPECT_EQ(w.length, n);
        EXPECT_EQ(w.rise_count, 0);
        EXPECT_EQ(w.fall_count, 0);
        freePoint();
        freePoint();  // a repeated release does nothing
        EXPECT_EQ(tbr_output.wave, nullptr);
    }
    {  // non-finite values count in the zones but never become the extremes
        Exact<float> f(8, {0.5f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           0.7f});
        const tbr_output_t w = tbr_output_wave(f.get(), 8, 1.0f, 0.3f);
        EXPECT_EQ(w.above_count + w.between_count + w.below_count, 8);
        EXPECT_TRUE(std::isfinite(w.max_value) && std::isfinite(w.min_value));
        freePoint();
    }
}

// The radar map below, at and above its shortest series; the fit and the
// medians allocate inside the call and must release everything.
TEST(HostileCounts, RadarMapAtItsLimit) {
    {
        Exact<double> s(178, series(178));
        const std::vector<double> before = s.vec();
        radar_scores_t out = {7, 7, 7, 7, 7};
        rader_map(s.get(), 178, &out);
        EXPECT_EQ(out.spread_score + out.low_share_score + out.trend_score + out.peak_score + out.mean_score, 0);
        EXPECT_EQ(s.vec(), before) << "a series that is too short is left untouched";
    }
    for (const std::vector<double> &fill : {series(179), std::vector<double>{0.4}, std::vector<double>{kNaN}}) {
        Exact<double> s(179, fill);
        radar_scores_t out;
        rader_map(s.get(), 179, &out);
        const int *v = &out.spread_score;
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(v[i] >= 0 && v[i] <= 100) << i << ": " << v[i];
    }
}

// Non-finite series through the report routines: every score stays in its
// documented range (NaN scores only where the routine passes NaN through).
TEST(HostileCounts, NonFiniteSeries) {
    const std::vector<double> hostile = {0.5, kNaN, kInf, -kInf, 1e308, -1e308, 0.2, 0.9, 0.4, 0.6};
    const int n = static_cast<int>(hostile.size());
    Exact<double> in(n, hostile), out(n);
    map100_attention(in.get(), n, out.get());
    for (int i = 0; i < n; ++i) EXPECT_TRUE(std::isnan(out[i]) || (out[i] >= 0 && out[i] <= 99)) << i;
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_TRUE(std::isnan(median(in.get(), n)));
    double mean, peak;
    int rank;
    const focus_report_t r = focus_score_calculate(in.get(), n, out.get(), &mean, &peak, &rank, 0);
    EXPECT_TRUE(rank >= 0 && rank <= 99);
    EXPECT_FALSE(r.max < 0.0);
    quantization_algorithm(in.get(), n, 2.0, 1.0, out.get());
    for (int i = 0; i < n; ++i) EXPECT_TRUE(std::isnan(out[i]) || (out[i] >= 0 && out[i] <= 100)) << i;
    const mindfulness_score_t m = getMindfulnessScore(in.get(), n);
    EXPECT_TRUE(m.percent >= 0 && m.percent <= 100);
    EXPECT_FALSE(m.potential > 100.0);
}

// The sleep path on hostile blocks: nothing crashes, the clock advances,
// no result is reported on a recording too short for the onset search, an
// infinity is flagged as an artifact while a NaN passes every test, and a
// non-finite sample stays in the filter state.
TEST(HostileSleep, NonFiniteBlocks) {
    struct Row {
        double value;
        bool flagged;
    } rows[] = {{kNaN, false}, {kInf, true}, {-kInf, true}, {1e300, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        sleeptest::zero_sleep_state();
        reset_sleep();
        for (int b = 0; b < 400; ++b) {
            std::vector<double> block(32);
            for (int i = 0; i < 32; ++i) block[i] = 10 * std::sin((b * 16 + i % 16) * 0.33) + (i < 16 ? 0 : 3);
            if (b == 100) block[7] = row.value;
            Exact<double> exact(32, block);
            EXPECT_EQ(sleep_detect(exact.get()), 0);
            if (b == 100) {
                EXPECT_EQ(cfg_s.artifact_flag, row.flagged ? 1 : 0);
            }
        }
        EXPECT_EQ(g_time_index, 400 * 16);
        bool finite = true;
        for (double v : filt1_zf_sleep) finite = finite && std::isfinite(v);
        if (std::isnan(row.value) || std::isinf(row.value)) {
            EXPECT_FALSE(finite);
        }
    }
}

}  // namespace
