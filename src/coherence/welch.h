// Welch segment spectra shared by the exported spectra and the coherence
// routines.  Internal.
#ifndef ALG_COHERENCE_WELCH_H
#define ALG_COHERENCE_WELCH_H

namespace alg {
namespace welch {

constexpr int kSegment = 256;
constexpr int kSegments = 3;
constexpr int kBins = 129;  // one-sided: DC .. Nyquist

// The transforms of the three windowed, scaled segments of one signal:
// moduli and complex spectra, filled at the bins of the plan only.
struct Segments {
    double modulus[kSegments][kSegment];
    double re[kSegments][kSegment];
    double im[kSegments][kSegment];
};

// Transforms the segments of x (and of y unless it is null) at bins
// first .. last (0 <= first <= last < 129), all on the FFT engine at once.
void transform(const double *x, const double *y, int first, int last, Segments *sx, Segments *sy);

// Welch auto-spectrum and cross-spectrum magnitude of bin k, exactly as
// pwelch_fun and cpsd_fun compute them.
double auto_bin(const Segments &s, int k);
double cross_bin(const Segments &x, const Segments &y, int k);

}  // namespace welch
}  // namespace alg

#endif
