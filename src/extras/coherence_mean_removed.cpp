// Coherence of two windows with their means removed: the library's own
// coherence routines on a copy of the windows from which each window's mean
// has been subtracted.
#include "common/fp_contract.h"
#include <cmath>

#include "alg_extras.h"

namespace {

constexpr int kWindow = 512;

void copy_without_mean(const double *x, double *out) {
    double sum = 0.0;
    for (int i = 0; i < kWindow; ++i) sum = sum + x[i];
    const double mean = sum / kWindow;
    for (int i = 0; i < kWindow; ++i) out[i] = x[i] - mean;
}

}  // namespace

extern "C" double alg_coherence_mean_removed(const double *samples, int offset, double *bands) {
    if (samples == nullptr) return NAN;
    double both[2 * kWindow];
    copy_without_mean(samples, both);
    copy_without_mean(samples + offset, both + kWindow);
    if (bands != nullptr) {
        double spectrum[129];
        mscohere_fun(both, both + kWindow, spectrum);
        freq_coh_cal(spectrum, &bands[0], &bands[1], &bands[2], &bands[3], &bands[4]);
    }
    return get_alg_coherence(both, kWindow);
}
