// Small statistics of the sleep path (also used by the mindfulness score).
#include <cmath>

#include "alg_algorithm.h"

extern "C" {

// Sample standard deviation in two passes (mean first).  n = 1 gives NaN
// (0 / 0), as the formula does; n <= 0 gives NaN without reading x.
double cal_std_s(const double *x, int n) {
    if (n <= 0) return NAN;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + x[i];
    const double mean = sum / n;
    double acc = 0.0;
    for (int i = 0; i < n; ++i) acc = acc + (x[i] - mean) * (x[i] - mean);
    return std::sqrt(acc / (n - 1));
}

}  // extern "C"
