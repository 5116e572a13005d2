// Five radar-chart scores of one recording: the spread of the later course
// against a 120-value baseline, the share of low values, the slope of a
// straight-line trend, and the peak and mean of the series on the baseline
// scale (baseline mean 60, one deviation below 70, one above 50).
#include "common/fp_contract.h"
#include <cmath>
#include <cstdlib>

#include "alg_algorithm.h"
#include "common/kernels.h"
#include "common/memory.h"
#include "common/numeric.h"

namespace {

constexpr int kMinLength = 179;    // the baseline ends at element 178
constexpr int kBaseStart = 59;     // baseline 59..178, tail 59..n-1
constexpr int kBaseLength = 120;
constexpr int kEarlyLength = 57;   // early stretch 59..115
constexpr int kTrim = 5;           // largest and smallest dropped from it
constexpr int kTrimmed = kEarlyLength - 2 * kTrim;
constexpr int kCountFrom = 10;     // counting range 10..n-1

double clamp_top(double d, double top) { return d > top ? top : d; }

}  // namespace

extern "C" {

void rader_sort(double *v, int count) {
    for (int i = 0; i + 1 < count; ++i) {
        for (int j = 0; j + 1 < count - i; ++j) {
            if (v[j] < v[j + 1]) {
                const double t = v[j];
                v[j] = v[j + 1];
                v[j + 1] = t;
            }
        }
    }
}

double cal_mean(const double *v, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + v[i];
    return sum / n;
}

double rader_cal_std(const double *v, int n) { return alg::sample_mean_sd(v, n).sd; }

void rader_map(double *s, int n, radar_scores_t *out) {
    if (n < kMinLength) {
        // Too short for the baseline: no scores, the series is left alone.
        *out = radar_scores_t{0, 0, 0, 0, 0};
        return;
    }
    outlier_pro(s, n);

    const double *base = s + kBaseStart;
    const double *tail = s + kBaseStart;
    const int tail_len = n - kBaseStart;

    // Spread of the tail against the baseline.
    double d = rader_cal_std(tail, tail_len) / rader_cal_std(base, kBaseLength) * (-80.0) + 156.0;
    if (d > 100) {
        d = 100;
    } else if (d < 0) {
        d = 0;
    }
    out->spread_score = alg::round_to_int(d);

    // Share of values at or below a low limit taken from the trimmed early
    // stretch; twice the percentage, capped at 100.
    double early[kEarlyLength];
    for (int i = 0; i < kEarlyLength; ++i) early[i] = s[kBaseStart + i];
    rader_sort(early, kEarlyLength);
    const double *trimmed = early + kTrim;
    const double centre = (median(trimmed, kTrimmed) + cal_mean(trimmed, kTrimmed)) / 2;
    const double limit = rader_cal_std(trimmed, kTrimmed) * (-0.5) + centre;
    int low = 0;
    for (int i = kCountFrom; i < n; ++i) {
        if (s[i] <= limit) ++low;
    }
    d = static_cast<double>(low) / (n - kCountFrom) * 100;
    d = d + d;
    out->low_share_score = alg::round_to_int(clamp_top(d, 100));

    // Trend: slope of the straight line through (1, s[59]), (2, s[60]), ...
    double coef[2] = {NAN, NAN};
    const alg::Buffer<double> abscissae = alg::allocate<double>(tail_len);
    if (abscissae) {
        for (int i = 0; i < tail_len; ++i) abscissae[i] = i + 1;
        polyfit(tail_len, abscissae.get(), tail, 1, coef);
    }
    d = coef[1] * (-25925.925925) + 61.111111;
    if (d > 100) {
        d = 100;
    } else if (d < 30) {
        d = 30;
    }
    out->trend_score = alg::round_to_int(d);

    // Peak and mean on the baseline scale, each mapped value clamped to 0..100.
    const double sigma = rader_cal_std(base, kBaseLength);
    const double m = cal_mean(base, kBaseLength);
    const double lo = m - sigma;
    const double hi = m + sigma;
    const double k = (70.0 - 50.0) / (lo - hi);
    const double b = 70.0 - k * lo;
    double peak = 0;
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        double v = s[i] * k + b;
        if (v > 100) {
            v = 100;
        } else if (v < 0) {
            v = 0;
        }
        if (v > peak) peak = v;
        sum = sum + v;
    }
    out->peak_score = alg::round_to_int(peak);
    out->mean_score = alg::round_to_int(sum / n);
}

}  // extern "C"
