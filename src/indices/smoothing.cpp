// Display utilities for index series: a centred five-point moving average
// and a linear 0..100 scale on which an upper value lands on 60 and a lower
// value on 40.
#include <cstdlib>
#include <cstring>

#include "alg_algorithm.h"
#include "common/kernels.h"

namespace {

double *alloc_doubles(int n) {
    return static_cast<double *>(std::malloc(sizeof(double) * static_cast<size_t>(n)));
}

}  // namespace

extern "C" {

void smooth_pro(double *x, int n, double *y) {
    if (n <= 0) return;
    double *c = alloc_doubles(n);
    if (c == nullptr) return;
    std::memcpy(c, x, sizeof(double) * static_cast<size_t>(n));
    // With fewer than five values there is no interior point: x stays as it is.
    alg::five_point_average(c, x, n);
    std::free(c);
    std::memmove(y, x, sizeof(double) * static_cast<size_t>(n));  // y may be x itself
}

void quantization_algorithm(const double *x, int n, double upper, double lower, double *out) {
    if (n <= 0) return;
    double *w = alloc_doubles(n);
    if (w == nullptr) return;
    const double k = (60.0 - 40.0) / (upper - lower);
    const double b = 60.0 - k * upper;
    for (int i = 0; i < n; ++i) {
        double v = x[i] * k + b;
        if (v > 100.0) v = 100.0;
        if (v < 0.0) v = 0.0;
        w[i] = v;
    }
    // Built aside and copied at the end, so out may be x itself.
    std::memmove(out, w, sizeof(double) * static_cast<size_t>(n));
    std::free(w);
}

}  // extern "C"
