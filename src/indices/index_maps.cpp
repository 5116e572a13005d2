// Piecewise-linear maps from one index value to an integer score 0..100.
//
// Each map is three straight segments through fixed breakpoints.  A segment
// is evaluated from its two points, the intercept taken from the first one,
// and the score is truncated to int; the breakpoint scores depend on that
// exact order of operations, so the segments below keep their point order.
#include "common/fp_contract.h"
#include "alg_algorithm.h"
#include "common/numeric.h"

namespace {

struct Segment {
    double xs[2];
    double ys[2];
};

int clamp_score(int s) {
    if (s < 0) return 0;
    if (s > 100) return 100;
    return s;
}

// Stress: the middle segment fixes the line; the upper and lower segments
// start where that line reaches 80 and 20.
constexpr Segment kStressMiddle = {{-0.171671, -0.3}, {50.0, 20.0}};

// Focus: the segment is chosen by the input value.
constexpr Segment kFocusMiddle = {{0.2182, 0.4593}, {90.0, 50.0}};
constexpr Segment kFocusHigh = {{0.4593, 2.0}, {50.0, 10.0}};
constexpr Segment kFocusLow = {{-0.5, 0.2182}, {99.0, 90.0}};

// Fatigue: chosen by the middle segment's score, as for stress.
constexpr Segment kFatigMiddle = {{0.479253, 0.9585}, {50.0, 90.0}};
constexpr Segment kFatigUpper = {{0.9585, 1.5}, {90.0, 99.0}};
constexpr Segment kFatigLower = {{-1.0, 0.0}, {0.0, 10.0}};

int eval(const Segment &s, double x) { return getEquation(s.xs, s.ys, x); }

}  // namespace

extern "C" {

int getEquation(const double *xs, const double *ys, double x) {
    const double k = (ys[0] - ys[1]) / (xs[0] - xs[1]);
    const double c = ys[0] - xs[0] * k;
    const double y = k * x + c;
    return alg::to_int(y);
}

int mapStress(double x) {
    const Segment &mid = kStressMiddle;
    const double k = (mid.ys[0] - mid.ys[1]) / (mid.xs[0] - mid.xs[1]);
    const double c = mid.ys[0] - mid.xs[0] * k;
    const double x80 = (80.0 - c) / k;
    const double x20 = (20.0 - c) / k;
    const Segment upper = {{0.1, x80}, {99.0, 80.0}};
    const Segment lower = {{x20, -0.5}, {20.0, 0.0}};

    int s = eval(mid, x);
    if (s >= 80) s = eval(upper, x);
    if (s <= 20) s = eval(lower, x);
    return clamp_score(s);
}

int mapFocus(double x) {
    if (0.2182 <= x && x <= 0.4593) return eval(kFocusMiddle, x);
    if (x > 0.4593) {
        const int s = eval(kFocusHigh, x);
        return s < 0 ? 0 : s;
    }
    // Below the middle range, or not a number.
    const int s = eval(kFocusLow, x);
    return s > 100 ? 100 : s;
}

int mapFatig(double x) {
    int s = eval(kFatigMiddle, x);
    if (s >= 90) s = eval(kFatigUpper, x);
    if (s <= 10) s = eval(kFatigLower, x);
    return clamp_score(s);
}

}  // extern "C"
