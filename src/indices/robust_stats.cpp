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

// The element at position rank of x sorted in descending order, given that
// it is a zero: the sign a stable sort gives it.  Values that compare equal
// have the same bits except +0 and -0, so only there can two sorts (or two
// standard libraries' selections) disagree; a stable sort puts the zeros
// after the positive values, in their input order.
double zero_at_rank(const double *x, int count, int rank) {
    int skip = rank;
    for (int i = 0; i < count; ++i) skip -= x[i] > 0.0 ? 1 : 0;
    for (int i = 0; i < count; ++i) {
        if (x[i] == 0.0 && skip-- == 0) return x[i];
    }
    return 0.0;  // not reached: the element at rank is a zero of x
}

// Median of x (no NaN), v a scratch copy of it that may be reordered.  The
// middle element(s) of the descending order are found by selection, which
// gives the values a full sort would put there; a zero takes the sign the
// stable sort gives it, on every standard library.
double median_of(const double *x, double *v, int count) {
    const int mid = count / 2;
    std::nth_element(v, v + mid, v + count, std::greater<double>());
    double b = v[mid];
    if (b == 0.0) b = zero_at_rank(x, count, mid);
    if (count % 2 == 1) return b;
    // Even count: the other middle element is the smallest of the larger half.
    double a = *std::min_element(v, v + mid);
    if (a == 0.0) a = zero_at_rank(x, count, mid - 1);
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
    return median_of(x, copy.get(), count);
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
