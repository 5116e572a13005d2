// Magnitude-squared coherence of the two channels from the Welch spectra,
// and its means over five fixed frequency bands.
#include "common/fp_contract.h"
#include "alg_algorithm.h"
#include "coherence/welch.h"

namespace {

using alg::welch::kBins;
constexpr int kThetaFirst = 5;  // 4-8 Hz in bins of 250/256 Hz
constexpr int kThetaLast = 8;

// |Pxy|^2 / (Pxx Pyy) of bin k.
double bin_coherence(const alg::welch::Segments &sx, const alg::welch::Segments &sy, int k) {
    const double pxy = alg::welch::cross_bin(sx, sy, k);
    return (pxy * pxy) / (alg::welch::auto_bin(sx, k) * alg::welch::auto_bin(sy, k));
}

// Mean of coherence bins first..last (inclusive), added in increasing order.
double band_mean(const double *coh, int first, int last, double divisor) {
    double v = 0.0;
    for (int k = first; k <= last; ++k) v = v + coh[k];
    return v / divisor;
}

}  // namespace

extern "C" {

void mscohere_fun(const double *x, const double *y, double *coherence) {
    // The six segment transforms once, shared by the three spectra.
    alg::welch::Segments sx;
    alg::welch::Segments sy;
    alg::welch::transform(x, y, 0, kBins - 1, &sx, &sy);
    for (int k = 0; k < kBins; ++k) coherence[k] = bin_coherence(sx, sy, k);
}

void freq_coh_cal(const double *coherence, double *band1, double *band2, double *band3,
                  double *band4, double *band5) {
    // Bins of 250/256 Hz: 1-4, 4-8, 8-13, 13-37 and 37-45 Hz, sharing no bin.
    *band1 = band_mean(coherence, 2, 4, 3.0);
    *band2 = band_mean(coherence, kThetaFirst, kThetaLast, 4.0);
    *band3 = band_mean(coherence, 9, 13, 5.0);
    *band4 = band_mean(coherence, 14, 37, 24.0);
    *band5 = band_mean(coherence, 38, 46, 9.0);
}

// Only the 4-8 Hz bins are transformed: the engine computes just the
// butterflies they depend on, with the arithmetic of the full spectra.
double get_alg_coherence(const double *samples, int offset) {
    alg::welch::Segments sx;
    alg::welch::Segments sy;
    alg::welch::transform(samples, samples + offset, kThetaFirst, kThetaLast, &sx, &sy);
    double coh[kBins];
    for (int k = kThetaFirst; k <= kThetaLast; ++k) coh[k] = bin_coherence(sx, sy, k);
    return band_mean(coh, kThetaFirst, kThetaLast, 4.0);
}

}  // extern "C"
