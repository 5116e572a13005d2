// Small kernels shared by several routines, each written once so that every
// caller rounds the same way: the sample standard deviation, the centred
// five-point average, and the artifact watches of the real-time and sleep
// paths.  Each keeps the operation order its callers have always had.
// Internal to the library.
#ifndef ALG_COMMON_KERNELS_H
#define ALG_COMMON_KERNELS_H

#include <cmath>

#include "common/eeg_constants.h"

namespace alg {

// ---------------------------------------------------------------- statistics

struct MeanSd {
    double mean;
    double sd;
};

// Mean and sample standard deviation (divisor n - 1) of n values in two
// passes: the mean first, then the squared deviations, each sum in index
// order.  No guard: n = 1 gives a NaN deviation (0 / 0), n = 0 a NaN mean.
// The divisor is formed in double, so that even n = INT_MIN does not
// overflow; for every other n it is the same value as the int n - 1.
inline MeanSd sample_mean_sd(const double *x, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum = sum + x[i];
    const double mean = sum / n;
    double acc = 0.0;
    for (int i = 0; i < n; ++i) acc = acc + (x[i] - mean) * (x[i] - mean);
    return {mean, std::sqrt(acc / (static_cast<double>(n) - 1.0))};
}

// ---------------------------------------------------------------- smoothing

// Centred five-point average of the values in[0..n-1] into out[2..n-3]
// (out[0], out[1], out[n-2], out[n-1] are not written; nothing for n < 5).
// Each output is ((((a + b) + c) + d) + e) / 5 over the unsmoothed values.
// in may equal out: the two values behind the one being replaced are kept
// aside, the ones ahead are not written yet.
inline void five_point_average(const double *in, double *out, int n) {
    if (n < 5) return;
    double c2 = in[0];
    double c1 = in[1];
    for (int i = 2; i <= n - 3; ++i) {
        const double c0 = in[i];
        out[i] = ((((c2 + c1) + c0) + in[i + 1]) + in[i + 2]) / 5;
        c2 = c1;
        c1 = c0;
    }
}

// ---------------------------------------------------------------- artifact watches

// Advances a hold by one block of block samples: a raised flag is released
// once its hold exceeds the limit (tested before the block's own detection,
// which may raise it again).
inline void advance_hold(int &flag, int &hold, int block) {
    if (flag == 1) {
        if (hold > kHoldLimit) {
            flag = 0;
        } else {
            hold += block;
        }
    }
}

// True if any of n samples has a magnitude above the amplitude limit.
inline bool exceeds_amplitude(const double *x, int n) {
    for (int i = 0; i < n; ++i) {
        if (std::fabs(x[i]) > kAmplitudeLimit) return true;
    }
    return false;
}

// The amplitude watch on the newest stage-1 block of both channels.
// Channel 1 is looked at only while no hold is running, so an amplitude
// artifact in channel 1 alone does not extend a running hold.
inline void amplitude_watch(int &flag, int &hold, const double *ch0, const double *ch1, int n) {
    advance_hold(flag, hold, n);
    if (exceeds_amplitude(ch0, n)) {
        flag = 1;
        hold = 0;
    }
    if (flag != 1 && exceeds_amplitude(ch1, n)) {
        flag = 1;
        hold = 0;
    }
}

// Saturation: more than limit of the samples x[newest] down to x[oldest]
// lie above the rail, counted from the newest.
inline bool saturated(const double *x, int newest, int oldest, int limit) {
    int over = 0;
    for (int i = newest; i >= oldest; --i) {
        if (x[i] > kSaturationLevel) {
            over += 1;
            if (over > limit) return true;
        }
    }
    return false;
}

// A jump: some step x[i] - x[i - 1], i from newest down to oldest (>= 1),
// larger in magnitude than the jump limit.
inline bool jumps(const double *x, int newest, int oldest) {
    for (int i = newest; i >= oldest; --i) {
        if (std::fabs(x[i] - x[i - 1]) > kJumpLimit) return true;
    }
    return false;
}

}  // namespace alg

#endif
