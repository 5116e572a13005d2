// Windowed power spectrum of the real-time analysis window and the ten
// band figures derived from it.
//
// The 512-sample stage-1 window of each channel is weighted by a symmetric
// Hamming window and the factor 1.586 (which makes up for the power the window
// takes away), transformed, and turned by the caller into a one-sided power
// density.  The density is summed over ten fixed bands; the five bands 1-4,
// 4-8, 8-13, 13-37 and 37-45 Hz make up the total of the relative figures.
#include "common/fp_contract.h"
#include "common/simd128.h"

#include <cmath>
#include <cstring>

#include "alg_algorithm.h"
#include "common/eeg_constants.h"
#include "common/log10.h"
#include "common/numeric.h"
#include "dsp/fft_engine.h"
#include "realtime/headband_state.h"
#include "realtime/step_kernels.h"

namespace {

constexpr int kN = ALG_NFFT;
constexpr double kRate = 250.0;
constexpr double kWindowScale = alg::kSpectrumWindowScale;
using alg::kTotalBands;  // the bands that add up to the total, in summing order

// Band edges as 1-based bins for an analysis length of nfft samples.
void band_bins(int nfft, int *bins) {
    const double r = nfft / kRate;
    for (int i = 0; i < ALG_BANDS; ++i) {
        bins[2 * i + 0] = alg::round_to_int(pxx_band_hz[i][0] * r + 1.0);
        bins[2 * i + 1] = alg::round_to_int(pxx_band_hz[i][1] * r + 1.0);
    }
}

// The band edges of the usual analysis length, worked out once.
struct BandBins {
    int bins[2 * ALG_BANDS];
    explicit BandBins(int nfft) { band_bins(nfft, bins); }
};

// The band edges for nfft: those worked out once, or scratch filled.
const int *bins_for(int nfft, int *scratch) {
    static const BandBins usual(kN);
    if (nfft == kN) return usual.bins;
    band_bins(nfft, scratch);
    return scratch;
}

}  // namespace

extern "C" {

// 0.54 - 0.46 cos(2 pi n / 511), n = 0..511, rounded to 6 decimals.
const double window[512] = {
#include "dsp/hamming512.inc"
};

const int pxx_band_hz[10][2] = {
    {1, 4}, {4, 8}, {8, 13}, {8, 10}, {10, 13}, {13, 15}, {13, 37}, {20, 37}, {37, 45}, {13, 22},
};

// Both channels' transforms run side by side on the FFT engine (each with
// kfft's exact arithmetic), every bin kept.
void alg_fft(const double *in, double *out) {
    static const alg::fft::Plan *const every_bin = alg::fft::make_plan(kN, 0, kN - 1);
    double pr[2][kN];
    for (int ch = 0; ch < 2; ++ch) {
        alg::spectrum_input(in + ch * kN, pr[ch]);
    }
    const double *lanes_in[2] = {pr[0], pr[1]};
    const alg::fft::LaneOut lanes_out[2] = {{out, nullptr, nullptr}, {out + kN, nullptr, nullptr}};
    alg::fft::lanes(*every_bin, 2, lanes_in, lanes_out);
}

void cfg_pxx_range(int *bins) { band_bins(cfg_time_step.nfft, bins); }

void alg_spectrum(const double *density, double *log_power, double *rel_power,
                  double *log_index, double *rel_log_index) {
    alg::band_figures(cfg_time_step.nfft, density, log_power, rel_power, log_index,
                      rel_log_index);
}

}  // extern "C"

void alg::spectrum_input(const double *x, double *out) {
    for (int n = 0; n < kN; ++n) out[n] = x[n] * window[n] * kWindowScale;
}

namespace {

// 0-based inclusive bin range of band i, kept inside the 512 bins of each
// channel (an nfft other than 512 can map the edges beyond them).
void band_range(const int *bins, int i, int *lo, int *hi) {
    *lo = bins[2 * i + 0] - 1;
    *hi = bins[2 * i + 1] - 1;
    if (*lo < 0) *lo = 0;
    if (*lo > kN - 1) *lo = kN - 1;
    if (*hi < 0) *hi = 0;
    if (*hi > kN - 1) *hi = kN - 1;
}

}  // namespace

void alg::band_bin_span(int nfft, int *first, int *last) {
    int scratch[2 * ALG_BANDS];
    const int *bins = bins_for(nfft, scratch);
    *first = kN - 1;
    *last = 0;
    for (int i = 0; i < ALG_BANDS; ++i) {
        int lo;
        int hi;
        band_range(bins, i, &lo, &hi);
        if (lo < *first) *first = lo;
        if (hi > *last) *last = hi;
    }
}

namespace {

// The sums of up to four bands (lo[j], count[j] bins each, count in
// descending order) advancing together, each in bin order with both
// channels side by side in one register: the chains of additions overlap
// where one band's sum alone would wait on each addition.
void sum_bands(const double *density, const int *lo, const int *count, int n, __m128d *sum) {
    __m128d s0 = _mm_setzero_pd();
    __m128d s1 = _mm_setzero_pd();
    __m128d s2 = _mm_setzero_pd();
    __m128d s3 = _mm_setzero_pd();
    const double *d0 = density + 2 * lo[0];
    const double *d1 = density + 2 * lo[1 % n];
    const double *d2 = density + 2 * lo[2 % n];
    const double *d3 = density + 2 * lo[3 % n];
    const int c1 = n > 1 ? count[1] : 0;
    const int c2 = n > 2 ? count[2] : 0;
    const int c3 = n > 3 ? count[3] : 0;
    int k = 0;
    for (; k < c3; ++k) {
        s0 = _mm_add_pd(s0, _mm_loadu_pd(d0 + 2 * k));
        s1 = _mm_add_pd(s1, _mm_loadu_pd(d1 + 2 * k));
        s2 = _mm_add_pd(s2, _mm_loadu_pd(d2 + 2 * k));
        s3 = _mm_add_pd(s3, _mm_loadu_pd(d3 + 2 * k));
    }
    for (; k < c2; ++k) {
        s0 = _mm_add_pd(s0, _mm_loadu_pd(d0 + 2 * k));
        s1 = _mm_add_pd(s1, _mm_loadu_pd(d1 + 2 * k));
        s2 = _mm_add_pd(s2, _mm_loadu_pd(d2 + 2 * k));
    }
    for (; k < c1; ++k) {
        s0 = _mm_add_pd(s0, _mm_loadu_pd(d0 + 2 * k));
        s1 = _mm_add_pd(s1, _mm_loadu_pd(d1 + 2 * k));
    }
    for (; k < count[0]; ++k) s0 = _mm_add_pd(s0, _mm_loadu_pd(d0 + 2 * k));
    sum[0] = s0;
    sum[1] = s1;
    sum[2] = s2;
    sum[3] = s3;
}

}  // namespace

void alg::band_relative_power(int nfft, const double *density, double *rel_power) {
    int scratch[2 * ALG_BANDS];
    const int *bins = bins_for(nfft, scratch);
    int lo[ALG_BANDS];
    int count[ALG_BANDS];
    for (int i = 0; i < ALG_BANDS; ++i) {
        int hi;
        band_range(bins, i, &lo[i], &hi);
        count[i] = hi >= lo[i] ? hi - lo[i] + 1 : 0;
    }
    // The bands in groups of up to four, by length: 13-37, 20-37, 13-22 and
    // 37-45 Hz; 8-13, 4-8, 1-4 and 10-13 Hz; 8-10 and 13-15 Hz.  Within a
    // group they are taken longest first, whatever the analysis length.
    static const int groups[3][4] = {{6, 7, 9, 8}, {2, 1, 0, 4}, {3, 5, 0, 0}};
    static const int sizes[3] = {4, 4, 2};
    const __m128d df = _mm_set1_pd(kRate / nfft);
    double power[2 * ALG_BANDS];
    for (int g = 0; g < 3; ++g) {
        int band[4];
        int glo[4] = {0, 0, 0, 0};  // (all set below; zeros keep every compiler sure of it)
        int gcount[4] = {0, 0, 0, 0};
        const int n = sizes[g];
        for (int j = 0; j < n; ++j) {
            int at = j;  // insertion by descending length
            while (at > 0 && count[band[at - 1]] < count[groups[g][j]]) {
                band[at] = band[at - 1];
                --at;
            }
            band[at] = groups[g][j];
        }
        for (int j = 0; j < n; ++j) {
            glo[j] = lo[band[j]];
            gcount[j] = count[band[j]];
        }
        __m128d sum[4];
        sum_bands(density, glo, gcount, n, sum);
        for (int j = 0; j < n; ++j) _mm_storeu_pd(power + 2 * band[j], _mm_mul_pd(sum[j], df));
    }
    // Both channels' totals and shares side by side.
    __m128d total = _mm_loadu_pd(power + 2 * kTotalBands[0]);
    for (int t = 1; t < 5; ++t) total = _mm_add_pd(total, _mm_loadu_pd(power + 2 * kTotalBands[t]));
    const __m128d hundred = _mm_set1_pd(100.0);
    for (int i = 0; i < ALG_BANDS; ++i) {
        _mm_storeu_pd(rel_power + 2 * i, _mm_div_pd(_mm_mul_pd(_mm_loadu_pd(power + 2 * i), hundred), total));
    }
}

void alg::band_figures(int nfft, const double *density, double *log_power, double *rel_power,
                       double *log_index, double *rel_log_index) {
    int bins[2 * ALG_BANDS];
    band_bins(nfft, bins);
    const double df = kRate / nfft;

    double power[2 * ALG_BANDS];
    for (int i = 0; i < ALG_BANDS; ++i) {
        int lo;
        int hi;
        band_range(bins, i, &lo, &hi);
        const int count = hi - lo + 1;
        for (int ch = 0; ch < 2; ++ch) {
            const double *d = density + ch * kN;
            double sum = 0.0;
            for (int b = lo; b <= hi; ++b) sum = sum + d[b];
            power[2 * i + ch] = sum * df;
            log_power[2 * i + ch] = alg::log10(sum * df);
            log_index[2 * i + ch] = alg::log10(sum) / count;
        }
    }

    for (int ch = 0; ch < 2; ++ch) {
        double total = power[2 * kTotalBands[0] + ch];
        double log_total = log_index[2 * kTotalBands[0] + ch];
        for (int t = 1; t < 5; ++t) {
            total = total + power[2 * kTotalBands[t] + ch];
            log_total = log_total + log_index[2 * kTotalBands[t] + ch];
        }
        for (int i = 0; i < ALG_BANDS; ++i) {
            rel_power[2 * i + ch] = power[2 * i + ch] * 100 / total;
            rel_log_index[2 * i + ch] = log_index[2 * i + ch] * 100 / log_total;
        }
    }
}
