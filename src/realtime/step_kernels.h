// Internal: the pieces of the real-time analysis step, so that the step can
// run both channels' detection and spectra together (analysis_step.cpp).
// Each piece computes exactly what the exported routine it comes from does.
#ifndef ALG_REALTIME_STEP_KERNELS_H
#define ALG_REALTIME_STEP_KERNELS_H

#include "realtime/headband_state.h"

namespace alg {

// The time-domain tests of eeg_detect on a 512-sample raw window
// (saturation, jump, flat line); 0 when none fires.
int time_domain_code(const double *x);

// The interference-peak tests of eeg_detect on the amplitude-squared
// spectrum s of the window (only bins 41 .. 104 are read): 0, or the code of
// a peak near 25 or 50 Hz.
int peak_code(const double *s);

// The transform input alg_fft builds from a 512-sample stage-1 window:
// windowed and scaled, x[n] * window[n] * kSpectrumWindowScale.
constexpr double kSpectrumWindowScale = 1.586;  // makes up for the power the window takes away
void spectrum_input(const double *x, double *out);

// The 0-based bins the band figures read for an analysis length of nfft
// samples (the union of the bands' ranges, kept inside the 512 bins).
void band_bin_span(int nfft, int *first, int *last);

// The relative band powers of band_figures alone (its other figures are not
// computed).  density holds the two channels' densities interleaved, bin b of
// channel ch at density[2 * b + ch], and is read only at band_bin_span's bins.
void band_relative_power(int nfft, const double *density, double *rel_power);

// The one-sided power density of bins first .. last from the two channels'
// transform magnitudes mod[ch], interleaved as band_relative_power reads it,
// is kernels().band_density(mod, first, last, density):
// m = mod[ch][b] * mod[ch][b], density[2 * b + ch] = ((m + m) / 512) / 250.

// cal_corr of two separate 512-sample channels, and the same from their
// means (each channel's sum over its 512 samples in index order, / 512).
double channel_correlation(const double *x0, const double *x1);
double correlation_from_means(const double *x0, const double *x1, double mean0, double mean1);

// process_block for a block of 29 samples per channel whose rings have
// already been moved on by one block (positions 0 .. 511 hold what 29 .. 540
// held): the new samples are placed at 512 .. 540 and the rest runs as there.
void process_moved_block(const HeadbandState &s, const double *block, double *band_block,
                         double *corr);

// headband_result for a block whose rings have already been moved on; block
// is the caller's copy of the 58 samples.
alg_result_t moved_headband_result(const HeadbandState &s, const double *block);

// get_algorithm_result for slot refs (not null), with the slot's store moved
// on and copied into the working state in one pass, when the samples lie
// outside the working state; false (nothing done) when they do not.
bool fused_slot_result(const SlotRefs &slot, const double *samples, alg_result_t *res);

// The analysis step of process_block once the window starts at ring
// position start: detection codes, then the band block and correlation when
// both channels are clean.  Sets step_done, the codes and result_valid.
void analysis_step(const HeadbandState &s, int start, double *band_block, double *corr);

}  // namespace alg

#endif
