// Welch estimates of the auto- and cross-spectra of 512-sample signals:
// three Hamming-windowed segments of 256 samples with 50 % overlap, each
// transformed by the shared FFT, made one-sided and averaged.
#include "common/fp_contract.h"
#include <cmath>
#include <cstring>

#include "alg_algorithm.h"
#include "coherence/welch.h"
#include "dsp/fft_engine.h"

extern "C" {

// Symmetric 256-point Hamming window 0.54 - 0.46 cos(2 pi n / 255), stored
// to 15 significant digits.  The first half is the formula evaluated in
// double precision; the second half mirrors it, so the table is exactly
// symmetric.
const double coherenceWindow[256] = {
    0.08, 0.0801396320901791, 0.0805584435906266, 0.0812561802425375,
    0.0822324184527504, 0.0834865655509096, 0.0850178601492729, 0.086825372604947,
    0.0889080055842703, 0.0912644947289992, 0.0938934094238956, 0.0967931536652478,
    0.0999619670297972, 0.103397925743485, 0.107098943849369, 0.111062774473996,
    0.115287011191475, 0.119769089484404, 0.124506288300781, 0.129495731705944,
    0.134734390628539, 0.140219084699457, 0.145946484182623, 0.151913111996467,
    0.158115345824847, 0.164549420316138, 0.171211429369169, 0.178097328504598,
    0.185202937320297, 0.192523942029263, 0.200055898078497, 0.207794232847276,
    0.215734248423172, 0.223871124454139, 0.232199921074925, 0.240715581906049,
    0.249412937123505, 0.258286706597345, 0.267331503097225, 0.276541835562968,
    0.285912112438167, 0.295436645064799, 0.305109651136783, 0.314925258210395,
    0.32487750726941, 0.334960356342792, 0.345167684172755, 0.355493293930949,
    0.365930916980537, 0.376474216681854, 0.387116792239357, 0.397852182587524,
    0.408673870313343, 0.419575285613002, 0.430549810280395, 0.441590781725011,
    0.45269149701676, 0.4638452169553, 0.475045170161378, 0.486284557187706,
    0.497556554646881, 0.508854319353835, 0.520170992480304, 0.5314997037188,
    0.542833575453544, 0.554165726935838, 0.565489278461346, 0.576797355546729,
    0.588083093103121, 0.599339639603894, 0.610560161244195, 0.621737846089724,
    0.632865908212225, 0.643937591809204, 0.654946175305346, 0.665884975433158,
    0.676747351290353, 0.687526708371517, 0.698216502571607, 0.708810244158849,
    0.719301501714632, 0.729683906037996, 0.739951154012344, 0.750097012432047,
    0.760115321786592, 0.77, 0.779745046123229, 0.789344543977327,
    0.798792665745119, 0.808083675509254, 0.817211932734458, 0.826171895691878,
    0.834958124823446, 0.843565286044212, 0.851988153980648, 0.860221615142946,
    0.868260671029406, 0.876100441160999, 0.88373616604429, 0.891163210060907,
    0.898377064281809, 0.905373349204632, 0.912147817412476, 0.91869635615249,
    0.92501498983271, 0.931099882435623, 0.936947339846999, 0.942553812098577,
    0.947915895523229, 0.953030334821319, 0.957894025036981, 0.962504013443125,
    0.966857501334024, 0.970951845724403, 0.974784560953977, 0.978353320196492,
    0.981655956872329, 0.984690465963826, 0.987455005232518, 0.989947896337551,
    0.992167625854595, 0.994112846194642, 0.995782376422118, 0.997175202971826,
    0.998290480264278, 0.99912753121904, 0.999685847665791, 0.999965090652822,
    0.999965090652822, 0.999685847665791, 0.99912753121904, 0.998290480264278,
    0.997175202971826, 0.995782376422118, 0.994112846194642, 0.992167625854595,
    0.989947896337551, 0.987455005232518, 0.984690465963826, 0.981655956872329,
    0.978353320196492, 0.974784560953977, 0.970951845724403, 0.966857501334024,
    0.962504013443125, 0.957894025036981, 0.953030334821319, 0.947915895523229,
    0.942553812098577, 0.936947339846999, 0.931099882435623, 0.92501498983271,
    0.91869635615249, 0.912147817412476, 0.905373349204632, 0.898377064281809,
    0.891163210060907, 0.88373616604429, 0.876100441160999, 0.868260671029406,
    0.860221615142946, 0.851988153980648, 0.843565286044212, 0.834958124823446,
    0.826171895691878, 0.817211932734458, 0.808083675509254, 0.798792665745119,
    0.789344543977327, 0.779745046123229, 0.77, 0.760115321786592,
    0.750097012432047, 0.739951154012344, 0.729683906037996, 0.719301501714632,
    0.708810244158849, 0.698216502571607, 0.687526708371517, 0.676747351290353,
    0.665884975433158, 0.654946175305346, 0.643937591809204, 0.632865908212225,
    0.621737846089724, 0.610560161244195, 0.599339639603894, 0.588083093103121,
    0.576797355546729, 0.565489278461346, 0.554165726935838, 0.542833575453544,
    0.5314997037188, 0.520170992480304, 0.508854319353835, 0.497556554646881,
    0.486284557187706, 0.475045170161378, 0.4638452169553, 0.45269149701676,
    0.441590781725011, 0.430549810280395, 0.419575285613002, 0.408673870313343,
    0.397852182587524, 0.387116792239357, 0.376474216681854, 0.365930916980537,
    0.355493293930949, 0.345167684172755, 0.334960356342792, 0.32487750726941,
    0.314925258210395, 0.305109651136783, 0.295436645064799, 0.285912112438167,
    0.276541835562968, 0.267331503097225, 0.258286706597345, 0.249412937123505,
    0.240715581906049, 0.232199921074925, 0.223871124454139, 0.215734248423172,
    0.207794232847276, 0.200055898078497, 0.192523942029263, 0.185202937320297,
    0.178097328504598, 0.171211429369169, 0.164549420316138, 0.158115345824847,
    0.151913111996467, 0.145946484182623, 0.140219084699457, 0.134734390628539,
    0.129495731705944, 0.124506288300781, 0.119769089484404, 0.115287011191475,
    0.111062774473996, 0.107098943849369, 0.103397925743485, 0.0999619670297972,
    0.0967931536652478, 0.0938934094238956, 0.0912644947289992, 0.0889080055842703,
    0.086825372604947, 0.0850178601492729, 0.0834865655509096, 0.0822324184527504,
    0.0812561802425375, 0.0805584435906266, 0.0801396320901791, 0.08,
};

}  // extern "C"

namespace {

using alg::welch::kBins;
using alg::welch::kSegment;
using alg::welch::kSegments;
// The base-2 logarithm of kSegment (2^8 = 256), handed to kfft_s next to the length itself, so the
// two have to change together.
constexpr int kLog2Segment = 8;
// Half a segment, which gives the 50 % overlap: the segments start at samples 0, 128 and 256, and
// the last one ends at sample 511, so a signal must hold at least 512 values.
constexpr int kHop = 128;
// Window power correction: the single-precision value of 1.586, widened.
constexpr double kWindowScale = 1.5859999656677246;
// The two divisors of the density scaling, kept as doubles and applied one after the other (first
// 256, then 250). Folding them into one factor could round differently and change the last bits of
// every spectrum.
constexpr double kNfft = 256.0;
constexpr double kRate = 250.0;

// Windows and scales a segment into the FFT's real input, zeroes the
// imaginary input, transforms, and leaves the moduli in seg.
void windowed_fft(double *seg, double *re, double *im) {
    // The work happens in local copies, so seg stays readable until the transform is done and is
    // overwritten only at the end.
    double pr[kSegment];
    double pi[kSegment];
    for (int n = 0; n < kSegment; ++n) {
        // Sample times window first, then the scale: transform() multiplies in the same order, and
        // both must keep it for the single-segment routines and the spectra to agree to the last
        // bit.
        pr[n] = seg[n] * coherenceWindow[n] * kWindowScale;
        pi[n] = 0.0;
    }
    kfft_s(pr, pi, kSegment, kLog2Segment, re, im);
    // pr is an array here, not a pointer, so sizeof covers all 256 doubles: the caller gets the
    // moduli of the whole transform, not just the 129 one-sided bins.
    std::memcpy(seg, pr, sizeof pr);
}

}  // namespace

extern "C" {

// Works in place: the 256 samples are replaced by their moduli, and the complex spectrum lands in
// local buffers that are dropped.
void alg_fft_s(double *segment) {
    double re[kSegment];
    double im[kSegment];
    windowed_fft(segment, re, im);
}

// As alg_fft_s, but the caller keeps the complex spectrum in re and im; segment is still
// overwritten with the moduli.
void alg_fft_cpsd(double *segment, double *re, double *im) { windowed_fft(segment, re, im); }

// Writes 129 values to pxx. The null second signal makes transform skip its half of the work,
// which is why the second Segments pointer may be null as well.
void pwelch_fun(const double *x, double *pxx) {
    alg::welch::Segments s;
    alg::welch::transform(x, nullptr, 0, kBins - 1, &s, nullptr);
    for (int k = 0; k < kBins; ++k) pxx[k] = alg::welch::auto_bin(s, k);
}

// Writes 129 real, non-negative values to pxy: cross_bin returns a magnitude, so the phase between
// the signals is not available here.
void cpsd_fun(const double *x, const double *y, double *pxy) {
    alg::welch::Segments sx;
    alg::welch::Segments sy;
    alg::welch::transform(x, y, 0, kBins - 1, &sx, &sy);
    for (int k = 0; k < kBins; ++k) pxy[k] = alg::welch::cross_bin(sx, sy, k);
}

}  // extern "C"

namespace alg {
namespace welch {

// The segments (hop 128) windowed and scaled as windowed_fft does, then up to
// six transforms side by side, each with kfft_s's exact arithmetic.
void transform(const double *x, const double *y, int first, int last, Segments *sx, Segments *sy) {
    // The plans callers use: every one-sided bin, and the 4-8 Hz bins.
    static const fft::Plan *const one_sided = fft::make_plan(kSegment, 0, kBins - 1);
    // The range 5 to 8 repeats kThetaFirst and kThetaLast of coherence.cpp. If those moved without
    // this line, the request would fall through to the general make_plan call below, made anew on
    // each call.
    static const fft::Plan *const theta = fft::make_plan(kSegment, 5, 8);
    const fft::Plan *plan = first == 0 && last == kBins - 1 ? one_sided
                            : first == 5 && last == 8        ? theta
                                                             : fft::make_plan(kSegment, first, last);
    // Six rows of 256 doubles, about 12 KiB of stack. The in pointers refer to these rows, so they
    // have to stay untouched until the engine returns.
    double windowed[2 * kSegments][kSegment];
    const double *in[2 * kSegments];
    fft::LaneOut out[2 * kSegments];
    // Counts the lanes filled so far: x takes lanes 0 to 2 and y lanes 3 to 5, so the engine gets
    // 3 lanes for one signal and 6 for two.
    int count = 0;
    for (int signal = 0; signal < 2; ++signal) {
        const double *v = signal == 0 ? x : y;
        Segments *s = signal == 0 ? sx : sy;
        // Skipping before s is dereferenced is what allows sy to be null together with y.
        if (v == nullptr) continue;
        for (int seg = 0; seg < kSegments; ++seg) {
            const double *part = v + kHop * seg;
            for (int n = 0; n < kSegment; ++n) {
                windowed[count][n] = part[n] * coherenceWindow[n] * kWindowScale;
            }
            in[count] = windowed[count];
            // The engine writes straight into the caller's Segments, one row per segment. Bins
            // outside the plan are not to be read afterwards.
            out[count] = {s->modulus[seg], s->re[seg], s->im[seg]};
            ++count;
        }
    }
    fft::lanes(*plan, count, in, out);
}

// One-sided power density of bin k, which must lie in the range given to transform. With a modulus
// of 160 in each segment, 25600 doubles to 51200, becomes 200 after 256 and 0.8 after 250; at bin
// 0 or 128 it is halved to 0.4.
double auto_bin(const Segments &s, int k) {
    double col[kSegments];
    for (int seg = 0; seg < kSegments; ++seg) {
        const double m = s.modulus[seg][k];
        col[seg] = ((m * m) + (m * m)) / kNfft / kRate;
        // DC and Nyquist have no mirror image: they keep the single weight.
        if (k == 0 || k == kBins - 1) col[seg] = col[seg] / 2.0;
    }
    // The sum is written out for exactly three segments in a fixed order; a different kSegments
    // would need this line and its twins in cross_bin changed too.
    return ((col[0] + col[1]) + col[2]) / 3.0;
}

// Uses the doubling, divisors and edge-bin halving of auto_bin, so these factors cancel in the
// coherence quotient.
double cross_bin(const Segments &x, const Segments &y, int k) {
    // 2 X conj(Y) / (256 * 250) per segment.
    double re[kSegments];
    double im[kSegments];
    for (int seg = 0; seg < kSegments; ++seg) {
        const double xr = x.re[seg][k], xi = x.im[seg][k];
        const double yr = y.re[seg][k], yi = y.im[seg][k];
        // Real part of X conj(Y). For X = 3 + 4i and Y = 1 + 2i it is 3 + 8 = 11, and the
        // imaginary part below is -6 + 4 = -2.
        double r = (xr * yr + xi * yi);
        r = (r + r) / kNfft / kRate;
        double i = ((-xr) * yi + xi * yr);
        i = (i + i) / kNfft / kRate;
        if (k == 0 || k == kBins - 1) {
            r = r / 2.0;
            i = i / 2.0;
        }
        re[seg] = r;
        im[seg] = i;
    }
    // The complex parts are averaged before the magnitude is taken, so phase
    // that wanders between segments lowers |Pxy|.
    const double mre = ((re[0] + re[1]) + re[2]) / 3.0;
    // For example, real parts 1, -1 and 1 with zero imaginary parts average to a magnitude of 1/3,
    // although each segment alone has magnitude 1.
    const double mim = ((im[0] + im[1]) + im[2]) / 3.0;
    return std::sqrt(mre * mre + mim * mim);
}

}  // namespace welch
}  // namespace alg
