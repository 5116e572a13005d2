// The analysis step of the real-time path with its four transforms side by
// side: the interference-peak spectra of both raw windows and the band
// spectra of both stage-1 windows run as lanes of one FFT engine pass,
// computing only the bins 2 .. 104 that the peak tests (41 .. 104) and the
// band table (2 .. 92) read.  Every figure is the one eeg_detect, alg_fft,
// the band figures and cal_corr give on the cut windows: each lane runs
// kfft's arithmetic, and the windows are read in place in the rings.
//
// The band spectra are transformed along with the peak spectra whenever the
// time-domain tests pass on both channels; if a peak test then fires, their
// bins are simply not used.
#include "common/fp_contract.h"
#include <cstring>

#include "alg_algorithm.h"
#include "common/kernel_set.h"
#include "dsp/fft_engine.h"
#include "realtime/detection_scan.h"
#include "realtime/step_kernels.h"

namespace {

constexpr int kN = ALG_NFFT;
constexpr int kFirstBin = 2;    // lowest bin the band table reads
constexpr int kLastBin = 104;   // highest bin the peak tests read

const alg::fft::Plan &step_plan() {
    static const alg::fft::Plan *const plan = alg::fft::make_plan(kN, kFirstBin, kLastBin);
    return *plan;
}

}  // namespace

void alg::analysis_step(const HeadbandState &s, int start, double *band_block, double *corr) {
    alg_cfg_t &rec = *s.rec;
    const double *raw[2] = {s.raw + start, s.raw + s.stride + start};
    const double *w1[2] = {s.filt1 + start, s.filt1 + s.stride + start};
    const double *w2[2] = {s.filt2 + start, s.filt2 + s.stride + start};
    const int nfft = s.sched->nfft;

    // The four sums over the windows that start the peak inputs (the raw
    // means) and the correlation (the stage-2 means), each added in index
    // order as sqd_fft and channel_correlation add them, in one pass
    // with the screens of the time-domain tests; a raw window on which a
    // screen was raised gets the literal tests.
    // The band lanes' inputs are windowed along the scan, in the shadow of
    // its sums, before it is known whether both channels come out clean:
    // when the previous step found both clean (a channel that failed, an
    // electrode without contact held at one value, often has a stage-1
    // window of subnormal numbers, slow to multiply, and fails again).
    int first_band_bin;
    int last_band_bin;
    band_bin_span(nfft, &first_band_bin, &last_band_bin);
    const bool bands_in_plan = first_band_bin >= kFirstBin && last_band_bin <= kLastBin;
    const bool windowed_ahead = bands_in_plan && rec.signal_code[0] == 0 && rec.signal_code[1] == 0;
    double band_input[2][kN];
    const BandWindowing windowing{{w1[0], w1[1]}, window, kSpectrumWindowScale, {band_input[0], band_input[1]}};
    WindowScan scan;
    const KernelSet &k = kernels();
    k.scan_windows(raw, w2, windowed_ahead ? &windowing : nullptr, &scan);
    const double raw_mean[2] = {scan.raw_sum[0] / kN, scan.raw_sum[1] / kN};
    const double w2_mean[2] = {scan.w2_sum[0] / kN, scan.w2_sum[1] / kN};

    int code[2] = {scan.raised[0] ? screened_time_domain_code(raw[0], scan.raised[0]) : 0,
                   scan.raised[1] ? screened_time_domain_code(raw[1], scan.raised[1]) : 0};
    const bool band_lanes = code[0] == 0 && code[1] == 0 && bands_in_plan;

    double input[2][kN];
    const double *lane_in[4];
    fft::LaneOut lane_out[4];
    double peak_mod[2][kN];
    double band_mod[2][kN];
    int lanes = 0;
    for (int ch = 0; ch < 2; ++ch) {
        if (code[ch] != 0) continue;
        k.mean_removed(raw[ch], raw_mean[ch], input[lanes]);
        lane_in[lanes] = input[lanes];
        lane_out[lanes] = {peak_mod[ch], nullptr, nullptr};
        ++lanes;
    }
    if (band_lanes) {
        for (int ch = 0; ch < 2; ++ch) {
            if (!windowed_ahead) spectrum_input(w1[ch], band_input[ch]);
            lane_in[lanes] = band_input[ch];
            lane_out[lanes] = {band_mod[ch], nullptr, nullptr};
            ++lanes;
        }
    }
    // With both channels clean the correlation is needed unless a peak test
    // fires; it runs inside the transforms, in the shadow of their
    // butterflies.
    fft::Correlation side{w2[0], w2[1], w2_mean[0], w2_mean[1], 0.0};
    if (lanes > 0) fft::lanes(step_plan(), lanes, lane_in, lane_out, band_lanes ? &side : nullptr);

    for (int ch = 0; ch < 2; ++ch) {
        if (code[ch] != 0) continue;
        double sq[kN];
        k.peak_squares(peak_mod[ch], kFirstBin, kLastBin, sq);
        code[ch] = peak_code(sq);
    }
    rec.signal_code[0] = code[0];
    rec.signal_code[1] = code[1];
    rec.step_done = 1;
    if (code[0] != 0 || code[1] != 0) return;

    double density[2 * kN];  // the channels interleaved, bin by bin
    if (band_lanes) {
        const double *const mod[2] = {band_mod[0], band_mod[1]};
        k.band_density(mod, first_band_bin, last_band_bin, density);
    } else {
        // An analysis length other than 512 (set by the host) reads bins
        // outside the plan: the whole spectrum, as alg_fft gives it.
        double win[2 * kN];
        double mag[2 * kN];
        std::memcpy(win, w1[0], sizeof(double) * kN);
        std::memcpy(win + kN, w1[1], sizeof(double) * kN);
        alg_fft(win, mag);
        const double *const mod[2] = {mag, mag + kN};
        k.band_density(mod, 0, kN - 1, density);
    }

    band_relative_power(nfft, density, band_block);
    *corr = band_lanes ? side.value : correlation_from_means(w2[0], w2[1], w2_mean[0], w2_mean[1]);
    rec.result_valid = 1;
}
