// Percent maps: series of index values to fractional scores 0..99.
//
// Each map is a middle line with an upper and a lower line that take over
// when the middle score leaves its range.  The coefficients are the printed
// four-decimal values; they define the maps and are not recomputed from the
// breakpoints.
#include "common/fp_contract.h"
#include "alg_algorithm.h"

namespace {

struct PercentMap {
    double mid_slope, mid_intercept;
    double upper_threshold, upper_slope, upper_intercept;
    double lower_threshold, lower_slope, lower_intercept;
};

constexpr PercentMap kAttention = {-81.8777, 107.8657, 90.0, -12.5313, 92.7343,
                                   30.0,     -28.5987, 57.1973};
constexpr PercentMap kFatigue = {83.4632, 10.0, 90.0, 16.6207, 74.069, 10.0, 10.0, 10.0};
constexpr PercentMap kStress = {233.7741, 90.1322, 80.0, 132.5501, 85.745, 20.0, 100.0, 50.0};

// The middle score is stored first and the other lines are evaluated on the
// input value afterwards, which is why out must not overlap in.
void apply(const PercentMap &m, const double *in, int count, double *out) {
    for (int i = 0; i < count; ++i) {
        const double v = in[i];
        out[i] = m.mid_slope * v + m.mid_intercept;
        if (out[i] > m.upper_threshold) {
            out[i] = m.upper_slope * v + m.upper_intercept;
            if (out[i] > 99.0) out[i] = 99.0;
        } else if (out[i] < m.lower_threshold) {
            out[i] = m.lower_slope * v + m.lower_intercept;
            if (out[i] < 0.0) out[i] = 0.0;
        }
    }
}

}  // namespace

extern "C" {

void map100_attention(const double *in, int count, double *out) { apply(kAttention, in, count, out); }

void map100_fatig(const double *in, int count, double *out) { apply(kFatigue, in, count, out); }

void map100_stress(const double *in, int count, double *out) { apply(kStress, in, count, out); }

}  // extern "C"
