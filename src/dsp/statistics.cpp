// Channel statistics over sample windows.
#include <cmath>

#include "alg_algorithm.h"
#include "common/kernels.h"

namespace {
constexpr int kWindow = 512;
}

extern "C" {

void cal_std(const double *x, int n, double *out) {
    const alg::MeanSd m = alg::sample_mean_sd(x, n);
    out[0] = m.mean;
    out[1] = m.sd;
}

double cal_corr(const double *x) {
    const double *x0 = x;
    const double *x1 = x + kWindow;
    double st0[2];
    double st1[2];
    cal_std(x0, kWindow, st0);
    cal_std(x1, kWindow, st1);
    double acc = 0.0;
    for (int i = 0; i < kWindow; ++i) {
        const double z0 = (x0[i] - st0[0]) / st0[1];
        const double z1 = (x1[i] - st1[0]) / st1[1];
        acc = acc + z0 * z1;
    }
    return acc / (kWindow - 1);
}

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
