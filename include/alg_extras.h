/*
 * alg_extras — what the real-time figures mean, and analyses beside them.
 *
 * Nothing here changes a figure of alg_algorithm.h or alg_engine.h: these
 * are descriptions of the band table and the pre-filter, and analyses of a
 * whole recording that run next to the real-time path (eye blinks, muscle
 * bursts, coherence with each window's mean removed).  The alg tool and the
 * Python package report them through these functions, so every front end
 * gives the same figures.
 *
 * All functions touch only their arguments and may be called from any
 * thread.  Their arithmetic is IEEE double precision with every operation
 * rounded on its own (no fused multiply-adds, no C library functions other
 * than sqrt), so the results are the same on every platform.
 *
 * The band table
 *  Each real-time band sums the one-sided power density of the 512-point
 *  spectrum (bins 250/512 Hz apart) from its first to its last bin, both
 *  included, after the stage-1 pre-filter: a 2-65 Hz band-pass (-3 dB at 2
 *  and 65 Hz, -24.1 dB at 1 Hz, -48 dB at 0.5 Hz) with a 49-51 Hz stop.  A bin
 *  on an edge between two bands counts in both.  The shares (percent) divide
 *  by the sum of delta, theta, alpha, beta and gamma, which counts the bins
 *  at 3.9, 7.8, 13.2 and 37.1 Hz twice.
 *
 *   name        edges     bins      bin frequencies    effective
 *   delta       1-4 Hz    2-8       0.98-3.91 Hz       2-4 Hz
 *   theta       4-8 Hz    8-16      3.91-7.81 Hz       4-8 Hz
 *   alpha       8-13 Hz   16-27     7.81-13.18 Hz      8-13 Hz
 *   low_alpha   8-10 Hz   16-20     7.81-9.77 Hz       8-10 Hz
 *   high_alpha  10-13 Hz  20-27     9.77-13.18 Hz      10-13 Hz
 *   smr         13-15 Hz  27-31     13.18-15.14 Hz     13-15 Hz
 *   beta        13-37 Hz  27-76     13.18-37.11 Hz     13-37 Hz
 *   high_beta   20-37 Hz  41-76     20.02-37.11 Hz     20-37 Hz
 *   gamma       37-45 Hz  76-92     37.11-44.92 Hz     37-45 Hz
 *   low_beta    13-22 Hz  27-45     13.18-21.97 Hz     13-22 Hz
 *
 *  "Effective" is where the band gets power on a real recording: the
 *  pre-filter's high-pass removes most of the power below 2 Hz, so delta is
 *  in effect a 2-4 Hz band (its share is well below a plain periodogram's
 *  1-4 Hz share, and the other shares are raised to match).
 */
#ifndef ALG_EXTRAS_H
#define ALG_EXTRAS_H

#include "alg_algorithm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Band table and pre-filter
 * ====================================================================== */

typedef struct alg_band_info_t {
    const char *name;          /* "delta", "theta", ... (table above)           */
    int low_hz, high_hz;       /* the band's edges, as in pxx_band_hz          */
    int first_bin, last_bin;   /* 0-based bins summed, both included           */
    double first_bin_hz;       /* frequency of the first bin (bin * 250 / 512) */
    double last_bin_hz;        /* frequency of the last bin                    */
    double effective_low_hz;   /* lower edge once the pre-filter has acted     */
    double effective_high_hz;  /* upper edge once the pre-filter has acted     */
    int in_total;              /* 1 for the five bands whose sum is the total  */
    const char *label;         /* one line saying what is computed             */
} alg_band_info_t;

/* The ten bands in the order of pxx_band_hz and of the band blocks
 * (band_rel[2b + k] is band b of channel k). */
ALG_API extern const alg_band_info_t alg_band_table[ALG_BANDS];

typedef struct alg_prefilter_info_t {
    double low_hz, high_hz;            /* -3 dB edges of the stage-1 band-pass   */
    double stop_low_hz, stop_high_hz;  /* its mains stop band                    */
    double gain_db_1hz;                /* its gain at 1 Hz (dB, one decimal)     */
    double gain_db_2hz;                /* its gain at 2 Hz (dB, one decimal)     */
} alg_prefilter_info_t;

/* The stage-1 pre-filter (filt1_sos) that every band sees. */
ALG_API extern const alg_prefilter_info_t alg_prefilter;

/* Analysis steps at the start of a headband's stream whose 512-sample
 * window still holds the stage-1 filter's settling: the filter's step
 * response stays within 0.1 % of the step only from sample 450 on (its
 * impulse response has 99.99 % of its energy in the first 426 samples), and
 * the first four windows (ending at samples 512, 637, 762 and 887) begin
 * before it.  Their band shares are dominated by the start-up transient
 * (delta near 90 % on recordings with a DC offset).  An offset of tens of
 * millivolts leaves a transient of a few microvolts for about a second more. */
#define ALG_SETTLING_STEPS 4

/* ======================================================================
 * Coherence of mean-removed windows
 * ====================================================================== */

/* get_alg_coherence on the same two 512-sample windows (samples[0..511]
 * and samples[offset..offset+511]) after each window's mean has been
 * subtracted (the mean summed in order and divided by 512).  The windows of
 * the coherence are not detrended, so a DC offset leaks into the 4-8 Hz bins
 * through the window's side lobes and raises the coherence of two channels
 * that share the offset; this figure does not have that bias.  bands, when
 * not NULL, receives the five freq_coh_cal band means (1-4, 4-8, 8-13, 13-37,
 * 37-45 Hz) of mscohere_fun on the same mean-removed windows.  A NULL
 * samples gives NaN. */
ALG_API double alg_coherence_mean_removed(const double *samples, int offset, double *bands);

/* ======================================================================
 * Eye blinks and muscle bursts
 * ====================================================================== */

#define ALG_EVENT_BLINK 1   /* an eye blink on the frontal channels        */
#define ALG_EVENT_MUSCLE 2  /* a burst of muscle activity (jaw, forehead)  */

typedef struct alg_event_t {
    int kind;             /* ALG_EVENT_BLINK or ALG_EVENT_MUSCLE             */
    int channel;          /* 0 or 1: the channel it was found on; -1 both    */
    long long start;      /* first sample                                    */
    long long peak;       /* sample of the largest deflection or score       */
    long long end;        /* one past the last sample                        */
    double size;          /* blink: 1-10 Hz peak in microvolts;
                             muscle: peak of the combined z-score            */
} alg_event_t;

/* Finds eye blinks and muscle bursts in a whole recording of n samples per
 * channel (ch0 and ch1: n samples each; microvolts, 250 Hz).
 *
 * Blinks: each channel is band-passed at 1-10 Hz (fourth-order Butterworth,
 * run forwards and backwards); its polarity is that of its larger extreme
 * (the 0.5 and 99.5 percentiles); a blink is a stretch above half the
 * threshold whose peak exceeds the threshold, 5 robust standard deviations
 * (1.4826 median absolute deviations) of the filtered channel and at least
 * 40 uV; peaks closer than 0.3 s are one blink.  It spans the samples around
 * its peak above a tenth of the peak (at most 0.5 s either side).  Blinks of
 * both channels that overlap are one event (channel -1).
 *
 * Muscle: each channel is band-passed at 70-95 Hz (fourth-order
 * Butterworth with 50 and 60 Hz notches, forwards and backwards: clear of
 * mains hum and its harmonics), its
 * envelope taken (magnitude of the analytic signal, a 31-tap Hilbert
 * transformer), z-scored against the recording's own median and robust
 * standard deviation (1.4826 median absolute deviations); the sum of both
 * channels' scores over sqrt(2), low-passed at 4 Hz, marks a burst where it
 * exceeds 4 for at least 0.1 s; good stretches shorter than 0.1 s between
 * bursts join them.
 *
 * Neither detector reports within 1 s before or 1.5 s after a contact fault
 * (a jump of more than 1000 uV between neighbours, or a sample at the
 * converter's rail), nor within 0.2 s of that stretch: the detection codes
 * cover those; the stretch is bridged by a straight line before filtering.
 *
 * Events are ordered by start (blinks before muscle at the same start).  Up
 * to capacity events are written to events (which may be NULL when capacity
 * is 0); the return value is the number found, so a caller whose room was
 * too small can call again.  Recordings shorter than 2 s hold no events.
 * Returns -1 for a NULL channel with n > 0, n < 0, capacity < 0 or a NULL
 * events with capacity > 0, and -2 when memory runs out.  Non-finite samples
 * give no events on their channel.  Working memory: up to about three times
 * the length of a channel in doubles (a channel's 8 hours take 58 MB);
 * alg_find_events_paged finds the same events in a few megabytes. */
ALG_API long long alg_find_events(const double *ch0, const double *ch1, long long n, alg_event_t *events,
                                  long long capacity);

/* ======================================================================
 * Recordings too long to hold in memory
 * ====================================================================== */

/* A recording read piece by piece: copies samples first .. first + count - 1
 * of both channels into ch0 and ch1 (count doubles each) and returns 0;
 * nonzero makes the caller stop and return -4.  Calls may ask for any
 * stretch within the n samples, any number of times, and must give a sample
 * the same value every time. */
typedef int (*alg_read_samples_fn)(void *context, long long first, long long count, double *ch0, double *ch1);

/* Receives the events of a search one at a time, in the order
 * alg_find_events gives them. */
typedef void (*alg_event_sink_fn)(void *context, const alg_event_t *event);

/* alg_find_events over n samples read through read_samples: the same events,
 * bit for bit.  Working signals up to memory_bytes in all are kept in memory,
 * larger ones in scratch files (created in scratch_dir, NULL or "" = $TMPDIR or else
 * /tmp, and unlinked at once, so nothing is left behind whatever happens);
 * the rest of the working memory is a few megabytes whatever n.  Returns the
 * number of events given to sink; -1 for bad arguments (NULL read_samples or
 * sink, n < 0, memory_bytes < 0), -2 when memory runs out, -3 when a scratch
 * file cannot be made, written or read (disk full), -4 when read_samples failed.
 *
 * The working signals are at most two channels' length in doubles at a time
 * (16 bytes a sample: 346 MB for 24 hours), so memory_bytes = 0 keeps every
 * one in files and LLONG_MAX every one in memory; the medians and
 * quantiles collect values in what the budget leaves (at least 2 MB, beside
 * counters of 512 KB each).  Each sample
 * is read six to ten times, in stretches of up to 65536 samples, besides
 * single samples beside contact faults; nothing is read for n < 500 (no
 * events).  The events reach sink only once the recording has been read
 * for the last time; a scratch file that fails after that (-3) leaves the
 * events already given incomplete.  A read_samples whose samples change
 * between calls gives meaningless events, or -4 where passes over the
 * recording disagree.  Searches on several threads may run at once, each
 * with its own reader and sink. */
ALG_API long long alg_find_events_paged(alg_read_samples_fn read_samples, void *context, long long n,
                                        long long memory_bytes, const char *scratch_dir,
                                        alg_event_sink_fn sink, void *sink_context);

/* Median and median absolute deviation (from that median) of channel 0 or 1
 * of n samples read through read_samples, exact: of an even count the median
 * is 0.5 * (upper middle + lower middle); -0 counts as below +0.  Fixed
 * memory (a few MB) whatever n; reads the samples a few times.  n = 0
 * gives 0 and 0.  Returns 0; -1 for bad arguments, -2 memory, -4 read failed.
 *
 * Bad arguments: NULL read_samples, median or mad, n < 0, channel other than
 * 0 or 1.  Samples are ordered as < orders them, -0 below +0; a NaN lies
 * above +inf (below -inf with its sign bit set), so a channel with NaNs has
 * a definite median (a NaN once they are the middle).  Each sample is read
 * two to ten times (six for a day of EEG), in stretches of up to 65536
 * samples; passes over the recording that disagree give -4.  median and
 * mad are left as they were on failure.  Any thread. */
ALG_API int alg_median_mad_paged(alg_read_samples_fn read_samples, void *context, long long n, int channel,
                                 double *median, double *mad);

#ifdef __cplusplus
}
#endif

#endif /* ALG_EXTRAS_H */
