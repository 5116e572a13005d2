// Small statistics of the sleep path (also used by the mindfulness score).
#include "common/fp_contract.h"
#include <cmath>

#include "alg_algorithm.h"
#include "common/kernels.h"

extern "C" {

// Sample standard deviation in two passes (mean first).  n = 1 gives NaN
// (0 / 0), as the formula does; n <= 0 gives NaN without reading x.
double cal_std_s(const double *x, int n) {
    if (n <= 0) return NAN;
    return alg::sample_mean_sd(x, n).sd;
}

}  // extern "C"
