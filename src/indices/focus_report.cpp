// Focus score report over a whole recording: percent scores, outlier
// cleaning, a five-point moving average, mean and peak, and for attention a
// rank against a reference population.
#include "common/fp_contract.h"
#include <cstdlib>
#include <cstring>

#include "alg_algorithm.h"
#include "common/kernels.h"
#include "common/memory.h"

namespace {

constexpr int kSmoothWidth = 5;
constexpr int kLargestRank = 99;

// Median attention indices of the reference population, ascending.
constexpr double kRankTable[100] = {
    -0.296394, -0.060643, 0.018215, 0.050501, 0.10413,  0.150935, 0.179272, 0.193675, 0.210175, 0.218551,
    0.226344,  0.236536,  0.244415, 0.251926, 0.260509, 0.267749, 0.275162, 0.279568, 0.285926, 0.291533,
    0.296576,  0.302068,  0.309881, 0.315034, 0.320189, 0.326317, 0.330916, 0.337012, 0.344075, 0.349062,
    0.354818,  0.359426,  0.363448, 0.370706, 0.375865, 0.381488, 0.386401, 0.392804, 0.39818,  0.401857,
    0.406054,  0.41156,   0.416905, 0.421997, 0.426208, 0.431985, 0.438335, 0.446298, 0.452212, 0.457924,
    0.464043,  0.469677,  0.474437, 0.479618, 0.485892, 0.489655, 0.494948, 0.500873, 0.506558, 0.511665,
    0.517096,  0.522581,  0.526608, 0.532067, 0.538573, 0.544272, 0.550642, 0.555081, 0.560729, 0.564562,
    0.568901,  0.574791,  0.578926, 0.583295, 0.589161, 0.595508, 0.601645, 0.608636, 0.614069, 0.619524,
    0.626874,  0.635815,  0.648467, 0.656724, 0.665211, 0.671929, 0.67957,  0.688206, 0.698467, 0.708263,
    0.718332,  0.73751,   0.748345, 0.759441, 0.770533, 0.797393, 0.815504, 0.834919, 0.871769, 0.949829,
};

}  // namespace

extern "C" {

focus_report_t focus_score_calculate(const double *in, int count, double *out, double *mean_out,
                                     double *max_out, int *rank_out, int type) {
    focus_report_t rec = {0.0, 0.0, 0};
    if (count <= 0) return rec;

    switch (type) {
    case 0: map100_attention(in, count, out); break;
    case 2: map100_stress(in, count, out); break;
    case 3: map100_fatig(in, count, out); break;
    case 4: std::memcpy(out, in, sizeof(double) * static_cast<size_t>(count)); break;
    default: break;  // out is processed as the caller filled it
    }

    outlier_pro(out, count);
    index_smooth(out, count);
    double mean = 0.0;
    double peak = 0.0;
    index_report(out, count, &mean, &peak);

    if (type == 0) {
        // The rank compares the raw index values, not the scores.
        rec.rank = user_rank(median(in, count));
        *rank_out = rec.rank;
    }
    *max_out = peak;
    *mean_out = mean;
    rec.mean = mean;
    rec.max = peak;
    return rec;
}

void index_smooth(double *x, int count) {
    if (count < kSmoothWidth) return;
    const alg::Buffer<double> c = alg::allocate<double>(count);
    if (!c) return;
    std::memcpy(c.get(), x, sizeof(double) * static_cast<size_t>(count));
    alg::five_point_average(c.get(), x, count);
}

void index_report(const double *x, int count, double *mean_out, double *max_out) {
    *max_out = 0.0;
    if (count <= 0) {
        *mean_out = 0.0;
        return;
    }
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        sum = sum + x[i];
        if (*max_out < x[i]) *max_out = x[i];
    }
    *mean_out = sum / count;
}

int user_rank(double value) {
    // Count the reference values above value, from the top of the table.
    int rank = 0;
    for (int i = 99; i >= 0 && kRankTable[i] > value; --i) ++rank;
    if (rank > kLargestRank) rank = kLargestRank;
    return rank;
}

}  // extern "C"
