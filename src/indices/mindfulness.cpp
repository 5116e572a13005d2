// Mindfulness score of an exercise: the per-step values are fractions, and
// steps strictly above 0.38 count as good.  The two sums that the score is
// defined with are kept in single precision (each addition done in double,
// then rounded to float); everything else is double precision.
#include "common/fp_contract.h"
#include "alg_algorithm.h"
#include "common/numeric.h"

namespace {

constexpr double kGoodLevel = 0.38;
constexpr double kPotentialOffset = 50.0;
constexpr double kPotentialCap = 100.0;
constexpr double kShareWeight = 0.3;
constexpr double kLevelWeight = 0.7;

// s = float(double(s) + v): the single-precision running sum.
inline float add_single(float s, double v) { return static_cast<float>(static_cast<double>(s) + v); }

}  // namespace

extern "C" {

double getMean(const double *x, int n) {
    if (n <= 0) return 0.0;
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s = add_single(s, x[i]);
    const float q = s / static_cast<float>(n);
    return static_cast<double>(q);
}

double getMax(const double *x, int n) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) {
        if (x[i] > m) m = x[i];
    }
    return m;
}

double getPotential(const double *x, int n) {
    if (n <= 0) return 0.0;
    double p = (getMax(x, n) - getMean(x, n)) * 100.0;
    p = p + kPotentialOffset;
    if (p > kPotentialCap) p = kPotentialCap;
    return p;
}

double getPercent(const double *x, int n) {
    if (n <= 0) return 0.0;
    int c = 0;
    for (int i = 0; i < n; ++i) {
        if (x[i] > kGoodLevel) ++c;
    }
    return c * 100.0 / n;
}

int getScore(const double *x, int n) {
    if (n <= 0) return 0;
    int c = 0;
    float s = 0.0f;
    for (int i = 0; i < n; ++i) {
        if (x[i] > kGoodLevel) {
            ++c;
            s = add_single(s, x[i]);
        }
    }
    const double share = c * 100.0 / n;
    const double level = c == 0 ? 0.0 : static_cast<double>(s) * 100.0 / c;
    return alg::to_int(share * kShareWeight + level * kLevelWeight);
}

int getStability(const double *x, int n) {
    if (n <= 0) return 0;
    const double d = cal_std_s(x, n);
    const double m = getMean(x, n);
    return alg::to_int(((1.0 - d) * m) * 100.0);
}

mindfulness_score_t getMindfulnessScore(const double *x, int n) {
    mindfulness_score_t r = {0, 0.0, 0.0, 0};
    if (n <= 0) return r;
    r.potential = getPotential(x, n);
    r.percent = getPercent(x, n);
    r.score = getScore(x, n);
    r.stability = getStability(x, n);
    return r;
}

}  // extern "C"
