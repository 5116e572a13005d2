// Internal: one pass over both channels' analysis windows that adds up the
// four window sums of the analysis step and, along the way, settles the
// time-domain tests of both raw windows wherever no test can fire (and, if
// asked, windows the band lanes' inputs).
//
// The sums are latency-bound chains (each value added to the one before, in
// index order from 0.0), the test screens are throughput-bound: run in one
// loop, the screens cost next to nothing beside the chains.
//
// The screens are necessary conditions of the tests (a window none of whose
// screens is raised is clean; for any other the literal tests decide, from
// the first one that may fire):
//   saturation  a sample of 257 .. 511 above the rail (the test needs more
//               than 128 of them);
//   jump        a difference |x[j] - x[j-1]| above the limit for j in
//               1 .. 256 or 258 .. 511 (the newest part tests 258 .. 511,
//               the stretches of the older half 1 .. 256; difference 257 is
//               only ever summed);
//   flat line   for a stretch ending at i = 20 .. 511, a sum of 16 of its
//               20 differences below kFlatScreen (the AVX2 scan takes the
//               16 before i's group of four, d[4g-16 .. 4g-1] for i in
//               4g .. 4g+3; the 128-bit scan the newest 16, d[i-15 .. i]), added
//               in a tree.  The terms are non-negative: a sum of them in any
//               order comes within a relative 19 * 2^-53 of its exact value,
//               and the exact sum of all 20 is at least that of any 16, so a
//               tree sum at or above 5 * (1 + 2^-30) leaves the literal sum
//               at or above 5.  An infinite difference makes both infinite.
// A NaN sample or difference fails every comparison, as in the literal
// tests (the masks use the ordered, quiet predicates); a NaN among the 16
// differences makes the tree sum NaN, and the literal sum of the stretch
// holding them NaN too: such a stretch is never flat.
//
// No standard-library header may be included here (the AVX2 kernel
// includes this file).
#ifndef ALG_REALTIME_DETECTION_SCAN_H
#define ALG_REALTIME_DETECTION_SCAN_H

namespace alg {

constexpr int kSaturationCount = 128;  // saturation: more than this many of 255 at the rail
constexpr int kFlatLimit = 5;          // flat line: a stretch's sum below this
constexpr double kFlatScreen = 5.0 * (1.0 + 0x1p-30);  // the flat screen's bound

// The screens raised on a raw window (0: no time-domain test fires).
enum : int {
    kScreenRail = 1,  // a sample at the rail
    kScreenJump = 2,  // a jump candidate
    kScreenFlat = 4,  // a possible flat stretch
};

// The band lanes' inputs, windowed along the scan where they fit into the
// shadow of its sums: out[ch][n] = x[ch][n] * window[n] * scale, the two
// multiplications in that order, n = 0 .. 511.
struct BandWindowing {
    const double *x[2];
    const double *window;
    double scale;
    double *out[2];
};

struct WindowScan {
    double raw_sum[2];  // the raw windows' 512 samples, added in index order
    double w2_sum[2];   // the stage-2 windows' 512 samples, the same way
    int raised[2];      // the screens raised on each raw window
};

// The window scan, kernels().scan_windows(raw, w2, bands, out): raw[ch] and
// w2[ch] point at 512 samples each; bands (when not null) is carried out
// along the way.

// The time-domain code of a 512-sample raw window on which the screens in
// raised (not 0) were raised.  Jump candidates alone make it a jump: one of
// the newest part fires as such, and with no flat stretch anywhere, one of
// the older part is reached by the older part's tests.  A possible flat
// stretch alone leaves only the stretches' sums to look at; anything else
// gets the literal tests.
int screened_time_domain_code(const double *x, int raised);

// The peak lanes' input, kernels().mean_removed(x, mean, out):
// out[i] = x[i] - mean, i = 0 .. 511.  The amplitude-squared spectrum the
// peak tests read, kernels().peak_squares(mod, first, last, sq), from a
// peak lane's transform magnitudes: t = (mod[b] + mod[b]) / 512,
// sq[b] = t * t for b = first .. last.

namespace detail {
void mean_removed_avx2(const double *x, double mean, double *out);
void band_density_avx2(const double *const *mod, int first, int last, double *density);
void peak_squares_avx2(const double *mod, int first, int last, double *sq);
void scan_windows_avx2(const double *const *raw, const double *const *w2, const BandWindowing *bands,
                       WindowScan *out);
}  // namespace detail

}  // namespace alg

#endif
