// Magnitude-squared coherence of the two channels from the Welch spectra,
// and its means over five fixed frequency bands.
#include <cstring>

#include "alg_algorithm.h"

namespace {

constexpr int kSignal = 512;
constexpr int kBins = 129;

// Mean of coherence bins first..last (inclusive), added in increasing order.
double band_mean(const double *coh, int first, int last, double divisor) {
    double v = 0.0;
    for (int k = first; k <= last; ++k) v = v + coh[k];
    return v / divisor;
}

}  // namespace

extern "C" {

void mscohere_fun(const double *x, const double *y, double *coherence) {
    double pxx[kBins];
    double pyy[kBins];
    pwelch_fun(x, pxx);
    pwelch_fun(y, pyy);
    cpsd_fun(x, y, coherence);
    for (int k = 0; k < kBins; ++k) {
        coherence[k] = (coherence[k] * coherence[k]) / (pxx[k] * pyy[k]);
    }
}

void freq_coh_cal(const double *coherence, double *band1, double *band2, double *band3,
                  double *band4, double *band5) {
    // Bins of 250/256 Hz: 1-4, 4-8, 8-13, 13-37 and 37-45 Hz, sharing no bin.
    *band1 = band_mean(coherence, 2, 4, 3.0);
    *band2 = band_mean(coherence, 5, 8, 4.0);
    *band3 = band_mean(coherence, 9, 13, 5.0);
    *band4 = band_mean(coherence, 14, 37, 24.0);
    *band5 = band_mean(coherence, 38, 46, 9.0);
}

double get_alg_coherence(const double *samples, int offset) {
    double a[kSignal];
    double b[kSignal];
    std::memcpy(a, samples, sizeof a);
    std::memcpy(b, samples + offset, sizeof b);
    double coh[kBins];
    mscohere_fun(a, b, coh);
    double bands[5];
    freq_coh_cal(coh, &bands[0], &bands[1], &bands[2], &bands[3], &bands[4]);
    return bands[1];
}

}  // extern "C"
