// Robust statistics shared by the reports: the median and the
// median-absolute-deviation outlier filter.
#include "common/fp_contract.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "alg_algorithm.h"
#include "common/memory.h"

namespace {

constexpr double kMadToSigma = 1.482602;   // MAD -> standard deviation (normal data)
constexpr double kOutlierLimit = 3.0;      // in scaled deviations
constexpr double kSmallestMad = 0.0001;    // below this the series counts as constant

// Median of a scratch copy that may be reordered.  The middle element(s) of
// the descending order are found by selection, which gives exactly the
// elements a full sort would put there.
double median_of_scratch(double *v, int count) {
    const int mid = count / 2;
    std::nth_element(v, v + mid, v + count, std::greater<double>());
    if (count % 2 == 1) return v[mid];
    // Even count: the other middle element is the smallest of the larger half.
    const double b = v[mid];
    const double a = *std::min_element(v, v + mid);
    return (a + b) / 2;
}

}  // namespace

extern "C" {

double median(const double *x, int count) {
    if (count <= 0) return 0.0;
    for (int i = 0; i < count; ++i) {
        if (std::isnan(x[i])) return NAN;  // no order exists: the median is undefined
    }
    const alg::Buffer<double> copy = alg::allocate<double>(count);
    if (!copy) return 0.0;
    std::memcpy(copy.get(), x, sizeof(double) * static_cast<size_t>(count));
    return median_of_scratch(copy.get(), count);
}

double median_s(const double *x, int n) { return median(x, n); }

double outlier_pro(double *x, int count) {
    if (count <= 0) return 0.0;
    const double m = median(x, count);
    double mad;
    {
        const alg::Buffer<double> dev = alg::allocate<double>(count);
        if (!dev) return m;
        for (int i = 0; i < count; ++i) dev[i] = std::fabs(x[i] - m);
        mad = median(dev.get(), count);
    }
    if (mad < kSmallestMad) return m;
    const double sigma = mad * kMadToSigma;
    for (int i = 0; i < count; ++i) {
        if (std::fabs(x[i] - m) > kOutlierLimit * sigma) x[i] = m;
    }
    return m;
}

}  // extern "C"
