// Channel statistics over sample windows.
#include "common/fp_contract.h"
#include "common/simd128.h"

#include <cmath>

#include "alg_algorithm.h"
#include "common/kernels.h"
#include "realtime/step_kernels.h"

namespace {
constexpr int kWindow = 512;
}

extern "C" {

void cal_std(const double *x, int n, double *out) {
    const alg::MeanSd m = alg::sample_mean_sd(x, n);
    out[0] = m.mean;
    out[1] = m.sd;
}

double cal_corr(const double *x) { return alg::channel_correlation(x, x + kWindow); }

double cal_rms(const double *x) {
    double total = 0.0;
    for (int c = 0; c < 2; ++c) {
        double sq = 0.0;
        for (int i = 0; i < kWindow; ++i) sq = sq + x[c * kWindow + i] * x[c * kWindow + i];
        total = total + std::sqrt(sq / kWindow);
    }
    return total / 2.0;
}

}  // extern "C"

// Pearson correlation from each channel's mean and sample deviation (as
// sample_mean_sd computes them); the two channels' independent sums are
// advanced together.
double alg::channel_correlation(const double *x0, const double *x1) {
    double sum0 = 0.0, sum1 = 0.0;
    for (int i = 0; i < kWindow; ++i) {
        sum0 = sum0 + x0[i];
        sum1 = sum1 + x1[i];
    }
    return correlation_from_means(x0, x1, sum0 / kWindow, sum1 / kWindow);
}

// The deviations of both channels side by side, then the standardised
// products two at a time (the divisions are the costly part; each is still
// the same rounded operation) and their sum in index order.
double alg::correlation_from_means(const double *x0, const double *x1, double mean0, double mean1) {
    double acc0 = 0.0, acc1 = 0.0;
    for (int i = 0; i < kWindow; ++i) {
        acc0 = acc0 + (x0[i] - mean0) * (x0[i] - mean0);
        acc1 = acc1 + (x1[i] - mean1) * (x1[i] - mean1);
    }
    const double sd0 = std::sqrt(acc0 / (static_cast<double>(kWindow) - 1.0));
    const double sd1 = std::sqrt(acc1 / (static_cast<double>(kWindow) - 1.0));
    const __m128d m0 = _mm_set1_pd(mean0), d0 = _mm_set1_pd(sd0);
    const __m128d m1 = _mm_set1_pd(mean1), d1 = _mm_set1_pd(sd1);
    // The divisions of the next pair overlap the additions of this one.
    double acc = 0.0;
    for (int i = 0; i < kWindow; i += 2) {
        const __m128d z0 = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(x0 + i), m0), d0);
        const __m128d z1 = _mm_div_pd(_mm_sub_pd(_mm_loadu_pd(x1 + i), m1), d1);
        const __m128d p = _mm_mul_pd(z0, z1);
        acc = acc + _mm_cvtsd_f64(p);
        acc = acc + _mm_cvtsd_f64(_mm_unpackhi_pd(p, p));
    }
    return acc / (kWindow - 1);
}
