// Cosines and sines of the tool's own analyses as constants: the C
// library's cos/sin differ between platforms in the last bit, and with
// these tables the session figures and the notch are the same on every one.
// Generated and checked by scripts/gen_circle_tables.py.
#ifndef ALG_CLI_CIRCLE_TABLES_H
#define ALG_CLI_CIRCLE_TABLES_H

namespace algcli {

#include "circle_tables.inc"

// A stretch of kCircleSegment samples for a spectrum: its mean and its
// least-squares line removed (centred abscissa), then the Hann window.
inline void detrended_hann(const double *seg, double *out) {
    constexpr double ic = (kCircleSegment - 1) / 2.0;
    static const double sxx = [] {
        double s = 0;
        for (int i = 0; i < kCircleSegment; ++i) s += (i - ic) * (i - ic);
        return s;
    }();
    double mean = 0, sxy = 0;
    for (int i = 0; i < kCircleSegment; ++i) mean += seg[i];
    mean /= kCircleSegment;
    for (int i = 0; i < kCircleSegment; ++i) sxy += (i - ic) * (seg[i] - mean);
    const double slope = sxy / sxx;
    for (int i = 0; i < kCircleSegment; ++i)
        out[i] = (seg[i] - mean - slope * (i - ic)) * (0.5 - 0.5 * kCircle[i].cos_angle);
}

}  // namespace algcli

#endif
