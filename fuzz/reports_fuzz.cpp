// The report routines on arbitrary series: ordinary values with NaN,
// infinities, huge values and arbitrary bit patterns mixed in, every count
// from the shortest each routine accepts upwards, exact-size heap arrays.
// The allocating routines run under LeakSanitizer with what they hand out
// released as the caller must (free for calculate_tbr, freePoint for the
// TBR wave).
//
// Checked: scores stay in their ranges, const inputs stay unchanged, the
// outlier step only ever writes the median, sorts sort, and the TBR counts
// add up.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"
#include "fuzz_input.h"
#include "support.h"

namespace {

using algfuzz::Bytes;
using algfuzz::exact;

// A fuzzer-chosen series of n values with a fuzzer-chosen scale.
double *series(Bytes &in, int n, std::vector<double> &copy) {
    // The scale runs from 0.01 to 2.56 and is never zero, so the ramp below always rises.
    const double scale = (1 + in.u8()) * 0.01;
    double *x = exact<double>(n);
    // Emptiness is tested for every element, so a short input still fills all n values: with scale
    // 0.01 and the bytes used up before index 3, x[3] is 0.03, x[4] is 0.04 and so on.
    for (int i = 0; i < n; ++i) x[i] = in.empty() ? i * scale : algfuzz::value(in, scale);
    copy.assign(x, x + n);
    return x;
}

bool same(const double *x, const std::vector<double> &copy) {
    return copy.empty() || std::memcmp(x, copy.data(), copy.size() * sizeof(double)) == 0;
}

bool any_nan(const std::vector<double> &v) {
    return std::any_of(v.begin(), v.end(), [](double d) { return std::isnan(d); });
}

// Written with negations so that NaN passes: both comparisons with NaN are false. in_range(100, 0,
// 99) fails, as does either infinity, but a NaN score from a NaN input is accepted.
bool in_range(double v, double lo, double hi) { return !(v < lo) && !(v > hi); }

// The upper end is lo + span - 1: a call with 1 and 300 gives 1 to 300, one with -2 and 300 gives
// -2 to 297.
int count_from(Bytes &in, int lo, int span) { return lo + in.u16() % span; }

void maps(Bytes &in) {
    const int n = static_cast<int>(in.u8()) - 8;  // -8 .. 247
    std::vector<double> copy;
    // A negative n is clamped only for the allocations. The map100 routines below still receive it
    // as it is, with zero-length arrays, so any access at all would be out of bounds.
    double *x = series(in, n > 0 ? n : 0, copy);
    double *out = exact<double>(n > 0 ? n : 0);
    void (*fns[])(const double *, int, double *) = {map100_attention, map100_fatig, map100_stress};
    for (auto fn : fns) {
        fn(x, n, out);
        for (int i = 0; i < n; ++i) ALG_FUZZ_CHECK(in_range(out[i], 0.0, 99.0));
    }
    for (int i = 0; i < n; ++i) {
        // Plain comparisons, unlike in_range: a NaN would fail here, so the single-value mappers
        // must give a number in range even for a NaN or infinite x[i].
        ALG_FUZZ_CHECK(mapStress(x[i]) >= 0 && mapStress(x[i]) <= 100);
        ALG_FUZZ_CHECK(mapFocus(x[i]) >= 0 && mapFocus(x[i]) <= 100);
        ALG_FUZZ_CHECK(mapFatig(x[i]) >= 0 && mapFatig(x[i]) <= 100);
        ALG_FUZZ_CHECK(user_rank(x[i]) >= 0 && user_rank(x[i]) <= 99);
    }
    ALG_FUZZ_CHECK(same(x, copy));
    std::free(x);
    std::free(out);
}

void robust(Bytes &in) {
    // At least one value is needed: the extremes below are read through min_element and
    // max_element, which return end() for an empty series.
    const int n = count_from(in, 1, 300);
    std::vector<double> copy;
    double *x = series(in, n, copy);
    const double m = median(x, n);
    ALG_FUZZ_CHECK(same(x, copy));
    // NaN is handled first because it breaks the ordering that min_element and max_element rely
    // on; a single one must make the whole median NaN.
    if (any_nan(copy)) {
        ALG_FUZZ_CHECK(std::isnan(m));
    } else {
        // Between the extremes, except that the mean of two middle values
        // beyond half the double range overflows (the sum comes first).
        const double lo = *std::min_element(copy.begin(), copy.end());
        const double hi = *std::max_element(copy.begin(), copy.end());
        // For example, two middle values of 1.7e308 add up to infinity before the halving,
        // although both are finite. An infinite element also satisfies this test.
        if (std::isinf(m)) ALG_FUZZ_CHECK(std::fabs(lo) > DBL_MAX / 2 || std::fabs(hi) > DBL_MAX / 2);
        else ALG_FUZZ_CHECK(m >= lo && m <= hi);
    }
    // Works on x in place, so from here on x may differ from copy and the later steps see the
    // series with its outliers replaced.
    const double m2 = outlier_pro(x, n);
    ALG_FUZZ_CHECK(algtest::same_bits(m, m2));
    for (int i = 0; i < n; ++i)
        ALG_FUZZ_CHECK(algtest::same_bits(x[i], copy[i]) || algtest::same_bits(x[i], m));

    double mean = 0, peak = 0;
    index_report(x, n, &mean, &peak);
    ALG_FUZZ_CHECK(!(peak < 0.0));
    index_smooth(x, n);
    // Taken before smooth_pro is given x, so the quantization below runs on what index_smooth
    // left, whatever smooth_pro does to its input.
    std::vector<double> smoothed(x, x + n);
    double *y = exact<double>(n);
    smooth_pro(x, n, y);
    ALG_FUZZ_CHECK(std::memcmp(x, y, n * sizeof(double)) == 0);
    quantization_algorithm(smoothed.data(), n, algfuzz::value(in, 0.1), algfuzz::value(in, 0.1), y);
    for (int i = 0; i < n; ++i) ALG_FUZZ_CHECK(in_range(y[i], 0.0, 100.0));
    std::free(x);
    std::free(y);
}

void focus(Bytes &in) {
    const int n = count_from(in, -2, 300);
    // Covers -1 to 6, so values on both sides of type 0, the one type whose rank is checked as a
    // score, are tried.
    const int type = static_cast<int>(in.u8() % 8) - 1;
    std::vector<double> copy;
    double *x = series(in, n > 0 ? n : 0, copy);
    double *out = exact<double>(n > 0 ? n : 0);
    // Filled before the call so that anything the routine reads from out, or leaves there, is an
    // arbitrary but initialised value.
    for (int i = 0; i < n; ++i) out[i] = algfuzz::value(in, 1.0);
    double mean = -7, peak = -7;
    // -7 lies outside the 0 to 99 of a real rank, so finding it still there shows that the other
    // types left rank alone.
    int rank = -7;
    const focus_report_t r = focus_score_calculate(x, n, out, &mean, &peak, &rank, type);
    ALG_FUZZ_CHECK(same(x, copy));
    if (n > 0) {
        ALG_FUZZ_CHECK(algtest::same_bits(r.mean, mean) && algtest::same_bits(r.max, peak));
        ALG_FUZZ_CHECK(!(r.max < 0.0));
        if (type == 0) ALG_FUZZ_CHECK(rank == r.rank && rank >= 0 && rank <= 99);
        else ALG_FUZZ_CHECK(rank == -7);
    }
    std::free(x);
    std::free(out);
}

void tbr(Bytes &in) {
    const int n = count_from(in, 120, 400);
    std::vector<double> copy;
    double *x = exact<double>(n);
    const double base = (1 + in.u8()) * 0.02;
    for (int i = 0; i < n; ++i) {
        const uint8_t k = in.u8();
        // Bytes below 200 spread from base - 1.00 to base + 0.99: with base 1.0, k = 150 gives
        // 1.5. Bytes 200 to 229 give exactly 1000.0, and the remaining 26 give special values.
        x[i] = k < 200 ? base + (k - 100) * 0.01 : (k < 230 ? 1000.0 : algfuzz::special(k));
    }
    copy.assign(x, x + n);
    tbr_result_t r = calculate_tbr(x, n);
    ALG_FUZZ_CHECK(same(x, copy));
    ALG_FUZZ_CHECK(r.low_percent >= 0 && r.low_percent <= 100);
    ALG_FUZZ_CHECK(r.down_count >= 0 && r.down_count <= n && r.up_count >= 0 && r.up_count <= n);
    // The flags and index arrays are read only when valid_flags was handed out. The releases
    // further down need no such test, since free accepts null.
    if (r.valid_flags != nullptr) {
        int valid = 0;
        for (int i = 0; i < n; ++i) {
            ALG_FUZZ_CHECK(r.valid_flags[i] == 0 || r.valid_flags[i] == 1);
            valid += r.valid_flags[i];
        }
        // An upper bound, not an equality: a valid sample may be in none of the three classes, but
        // no class may count an invalid one.
        ALG_FUZZ_CHECK(r.above_count + r.between_count + r.below_count <= valid);
        for (int i = 0; i < r.down_count; ++i) ALG_FUZZ_CHECK(r.down_index[i] >= 0 && r.down_index[i] < n);
        for (int i = 0; i < r.up_count; ++i) ALG_FUZZ_CHECK(r.up_index[i] >= 0 && r.up_index[i] < n);
    }
    std::free(r.curve);
    std::free(r.valid_flags);
    std::free(r.down_index);
    std::free(r.up_index);
    std::free(x);

    // The wave of the same series in single precision, with 9.8 markers.
    const int m = count_from(in, 1, 400);
    float *f = exact<float>(m);
    for (int i = 0; i < m; ++i) {
        const uint8_t k = in.u8();
        f[i] = k < 200 ? 0.5f + (k - 100) * 0.02f : (k < 230 ? 9.8f : static_cast<float>(algfuzz::special(k)));
    }
    // high lies in 0.5 to 3.05 and low in -2.05 to 0.5, so high is never below low; they meet at
    // 0.5 when both bytes are 0.
    const float high = 0.5f + in.u8() * 0.01f, low = 0.5f - in.u8() * 0.01f;
    const tbr_output_t w = tbr_output_wave(f, m, high, low);
    if (w.wave != nullptr) {
        ALG_FUZZ_CHECK(w.length == m);
        // Integer division: a wave of 7 samples may have one rise at most, and one shorter than 4
        // none.
        ALG_FUZZ_CHECK(w.rise_count >= 0 && w.rise_count <= m / 4);
        ALG_FUZZ_CHECK(w.fall_count >= 0 && w.fall_count <= m / 4);
        ALG_FUZZ_CHECK(w.above_count + w.between_count + w.below_count <= m);
        for (int i = 0; i < w.rise_count; ++i) ALG_FUZZ_CHECK(w.rise_index[i] >= 0 && w.rise_index[i] < m);
        for (int i = 0; i < w.fall_count; ++i) ALG_FUZZ_CHECK(w.fall_index[i] >= 0 && w.fall_index[i] < m);
    }
    std::free(f);
    // Releases what tbr_output_wave handed out, so the pointers in w must not be read after this;
    // the checks on them have to stay above.
    freePoint();
    if (in.u8() & 1) freePoint();  // a second release must do nothing

    float *g = exact<float>(m);
    for (int i = 0; i < m; ++i) g[i] = static_cast<float>(algfuzz::value(in, 0.5));
    lowestToSort(g, m);
    bool nan = false;
    for (int i = 0; i < m; ++i) nan = nan || std::isnan(g[i]);
    // NaN compares false with everything and has no place in an order, so a series holding one is
    // sorted only for the sanitizers to watch.
    if (!nan) for (int i = 1; i < m; ++i) ALG_FUZZ_CHECK(g[i - 1] <= g[i]);
    std::free(g);
}

void smoothing(Bytes &in) {
    const int n = count_from(in, 27, 400);
    std::vector<double> copy;
    double *x = series(in, n, copy);
    double *y = exact<double>(n);
    smooth_array(x, n, y);
    std::free(y);

    const int order = in.u8() % 6;
    // last is an inclusive index and never below order, hence the last + 1 and order + 1 elements
    // allocated for the arrays.
    const int last = order + in.u8() % 64;
    double *a = exact<double>(order + 1), *b = exact<double>(order + 1);
    for (int i = 0; i <= order; ++i) {
        a[i] = algfuzz::value(in, 0.01);
        b[i] = algfuzz::value(in, 0.01);
    }
    double *xx = exact<double>(last + 1), *yy = exact<double>(last + 1);
    // last can reach 68 while n can be as small as 27, so the samples past the end of x are padded
    // with zeros.
    for (int i = 0; i <= last; ++i) xx[i] = i < n ? x[i] : 0.0;
    filter_s(order, a, b, last, xx, yy);
    std::free(a);
    std::free(b);
    std::free(xx);
    std::free(yy);
    std::free(x);
}

void radar(Bytes &in) {
    const int n = count_from(in, 179, 300);
    std::vector<double> copy;
    double *x = series(in, n, copy);
    radar_scores_t s;
    rader_map(x, n, &s);
    // Walks the scores as five adjacent ints beginning at spread_score; a change to the layout of
    // radar_scores_t changes what this loop checks.
    const int *v = &s.spread_score;
    for (int i = 0; i < 5; ++i) ALG_FUZZ_CHECK(v[i] >= 0 && v[i] <= 100);
    rader_sort(x, n);
    bool nan = false;
    for (int i = 0; i < n; ++i) nan = nan || std::isnan(x[i]);
    // Descending, the opposite of the other sorts checked here. x stays sorted for the statistics
    // and the fit below.
    if (!nan) for (int i = 1; i < n; ++i) ALG_FUZZ_CHECK(x[i - 1] >= x[i]);
    (void)cal_mean(x, n);
    if (n >= 2) (void)rader_cal_std(x, n);

    // A small least-squares fit over the same values.
    const int m = in.u8() % 4;
    // Up to 40 points against m + 1 coefficients, m being 0 to 3, so a fit with fewer points than
    // coefficients, such as one point for a cubic, is tried too.
    const int pts = 1 + in.u8() % 40;
    double *px = exact<double>(pts), *py = exact<double>(pts), *coef = exact<double>(m + 1);
    for (int i = 0; i < pts; ++i) {
        px[i] = algfuzz::value(in, 0.5);
        py[i] = x[i % n];
    }
    polyfit(pts, px, py, m, coef);
    std::free(px);
    std::free(py);
    std::free(coef);
    std::free(x);
}

void mindful(Bytes &in) {
    const int n = count_from(in, 1, 300);
    std::vector<double> copy;
    double *x = series(in, n, copy);
    (void)getMindfulnessScore(x, n);
    (void)getMean(x, n);
    ALG_FUZZ_CHECK(!(getMax(x, n) < 0.0));
    const double pct = getPercent(x, n);
    ALG_FUZZ_CHECK(in_range(pct, 0.0, 100.0));
    // Only the upper limit is checked; a negative potential or a NaN passes.
    ALG_FUZZ_CHECK(!(getPotential(x, n) > 100.0));
    // One comparison after all five calls covers each of them, since none may write to x.
    ALG_FUZZ_CHECK(same(x, copy));
    std::free(x);

    // Sleep-path statistics on the same kind of series.
    double *s = exact<double>(180);
    for (int i = 0; i < 180; ++i) s[i] = algfuzz::value(in, 0.01);
    // p runs from -20 to 235. Only 20 and 80 are computed percentiles; every other value must
    // return exactly -1.0.
    const int p = static_cast<int>(in.u8()) - 20;
    const double q = prctile_c(s, p);
    if (p != 20 && p != 80) ALG_FUZZ_CHECK(q == -1.0);
    (void)cal_rms_s(s, 180);
    (void)cal_std_s(s, 180);
    (void)median_s(s, 180);
    // Comes last because it reorders s, so the statistics above see the values in their original
    // order.
    sort_ascend_s(s, 180);
    bool nan = false;
    for (int i = 0; i < 180; ++i) nan = nan || std::isnan(s[i]);
    if (!nan) for (int i = 1; i < 180; ++i) ALG_FUZZ_CHECK(s[i - 1] <= s[i]);
    std::free(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in(data, size);
    int ops = 0;
    // The operations share one cursor, each reading on from where the previous one stopped. At
    // most eight run, which bounds the time spent on a long input.
    while (!in.empty() && ops++ < 8) {
        switch (in.u8() % 8) {
        case 0: maps(in); break;
        case 1: robust(in); break;
        case 2: focus(in); break;
        case 3: tbr(in); break;
        case 4: smoothing(in); break;
        case 5: radar(in); break;
        // Takes both 6 and 7, so mindful is chosen by twice as many byte values as any other
        // routine.
        default: mindful(in); break;
        }
    }
    return 0;
}
