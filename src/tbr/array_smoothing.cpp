// Display smoothing of a series: median-based outlier cleaning, a
// second-order Butterworth low-pass (cutoff 0.01 of the series' rate) run
// forward from rest, and a shift of 25 values that makes up for its delay.
#include "common/fp_contract.h"
#include "alg_algorithm.h"

namespace {

constexpr int kOrder = 2;
constexpr int kDelay = 25;
// Second-order Butterworth low-pass, cutoff 0.02 of Nyquist.
constexpr double kNum[kOrder + 1] = {0.000944691843840162, 0.00188938368768032,
                                     0.000944691843840162};
constexpr double kDen[kOrder + 1] = {1.0, -1.91119706742607, 0.914975834801433};

}  // namespace

extern "C" {

void filter_s(int order, const double *a, const double *b, int last, const double *x,
              double *y) {
    if (last < 0) return;
    y[0] = b[0] * x[0];
    for (int i = 1; i <= last; ++i) {
        const int m = i < order ? i : order;
        double acc = 0.0;
        for (int k = 0; k <= m; ++k) acc = acc + b[k] * x[i - k];
        for (int k = 1; k <= m; ++k) acc = acc - a[k] * y[i - k];
        y[i] = acc;
    }
}

void smooth_array(double *x, int n, double *y) {
    if (n <= 0) return;
    outlier_pro(x, n);
    filter_s(kOrder, kDen, kNum, n - 1, x, y);
    // Too short to shift by the delay and keep a tail: the filter output
    // stands as it is.
    if (n < kDelay + 2) return;
    for (int i = kDelay; i < n; ++i) y[i - kDelay] = y[i];
    // The tail repeats the value at n - 27 (not the last shifted one).
    for (int i = n - kDelay; i < n; ++i) y[i] = y[n - 27];
}

}  // extern "C"
