// Display utilities for index series: a centred five-point moving average
// and a linear 0..100 scale on which an upper value lands on 60 and a lower
// value on 40.
#include "common/fp_contract.h"
#include <cstdlib>
#include <cstring>

#include "alg_algorithm.h"
#include "common/kernels.h"
#include "common/memory.h"

extern "C" {

void smooth_pro(double *x, int n, double *y) {
    if (n <= 0) return;
    const alg::Buffer<double> c = alg::allocate<double>(n);
    if (!c) return;
    std::memcpy(c.get(), x, sizeof(double) * static_cast<size_t>(n));
    // With fewer than five values there is no interior point: x stays as it is.
    alg::five_point_average(c.get(), x, n);
    std::memmove(y, x, sizeof(double) * static_cast<size_t>(n));  // y may be x itself
}

void quantization_algorithm(const double *x, int n, double upper, double lower, double *out) {
    if (n <= 0) return;
    const alg::Buffer<double> w = alg::allocate<double>(n);
    if (!w) return;
    const double k = (60.0 - 40.0) / (upper - lower);
    const double b = 60.0 - k * upper;
    for (int i = 0; i < n; ++i) {
        double v = x[i] * k + b;
        if (v > 100.0) v = 100.0;
        if (v < 0.0) v = 0.0;
        w[i] = v;
    }
    // Built aside and copied at the end, so out may be x itself.
    std::memmove(out, w.get(), sizeof(double) * static_cast<size_t>(n));
}

}  // extern "C"
