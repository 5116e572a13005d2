/*
 * alg_algorithm — EEG analysis for a two-channel, 250 Hz headband.
 *
 * One C interface over the whole library: real-time analysis of 29-sample
 * blocks for up to five headbands, reports over whole recordings, the sleep
 * spindle path and the hexadecimal frame parser.
 *
 * General rules
 *  - Samples are microvolts, 250 Hz.  Two-channel arrays are stored channel
 *    by channel (all of channel 0, then all of channel 1); per-band arrays
 *    band by band, channel 0 before channel 1 within a band.
 *  - Failures are reported in data (codes, flags, marker values), never by
 *    messages.  Arguments are not validated unless a function says so; each
 *    function states the limits its caller must respect.
 *  - The real-time path, the sleep path and the TBR report records are each
 *    one static state: calls into any one of them must not overlap (this
 *    interface is single-threaded there).  All other functions touch only
 *    their arguments and may be called from any thread.  alg_engine.h gives
 *    the same analyses as handles, any number of them, on any threads.
 *  - Arithmetic is IEEE double precision (single precision where stated),
 *    every operation rounded on its own.  Conversions of doubles to int
 *    truncate toward zero, NaN converts to 0 and out-of-range values
 *    saturate.
 */
#ifndef ALG_ALGORITHM_H
#define ALG_ALGORITHM_H

#if defined(_WIN32)
#  define ALG_API
#elif defined(__GNUC__) || defined(__clang__)
#  define ALG_API __attribute__((visibility("default")))
#else
#  define ALG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Sizes
 * ====================================================================== */

#define ALG_SLOTS 5          /* headbands served at once               */
#define ALG_CHANNELS 2       /* electrode channels per headband        */
#define ALG_RATE_HZ 250      /* sample rate                            */
#define ALG_BLOCK 29         /* real-time block, samples per channel   */
#define ALG_RING 541         /* ring length per channel (512 + 29)     */
#define ALG_NFFT 512         /* analysis window and FFT length         */
#define ALG_BANDS 10         /* frequency bands of the band table      */
#define ALG_SLEEP_BLOCK 16   /* sleep-path block, samples per channel  */

/* ======================================================================
 * Device slots and per-device state
 * ====================================================================== */

/* Analysis record of one headband. */
typedef struct alg_cfg_t {
    int result_valid;     /* 1 when the last call produced a fresh band block */
    int step_done;        /* 1 when the last call ran an analysis step        */
    int signal_code[2];   /* contact/artifact code per channel (0 = clean)    */
    double band_rel[20];  /* relative band power in percent, element 2b + k   */
    int amplitude_flag;   /* 1 while a large stage-1 amplitude was seen lately */
    int amplitude_hold;   /* samples since amplitude_flag was last raised     */
} alg_cfg_t;

/* Scheduling record.  Only count and first_pending are per headband. */
typedef struct time_step_t {
    int first_step;       /* samples before the first analysis step (512)     */
    int step;             /* samples between later steps (125)                */
    int count;            /* samples received since the last step boundary    */
    int nfft;             /* analysis window / FFT length (512)               */
    int first_pending;    /* 1 until the first analysis step has run          */
} time_step_t;

/* Store of one slot: filter states and the three rings (3290 doubles). */
typedef struct device_store_t {
    double filt1_zf[36];                 /* stage-1 filter state           */
    double filt2_zf[8];                  /* stage-2 filter state           */
    double data_raw[2 * ALG_RING];       /* raw ring                       */
    double data_filt1[2 * ALG_RING];     /* stage-1 ring                   */
    double data_filt2[2 * ALG_RING];     /* stage-2 ring                   */
} device_store_t;

/* Slot table: names ("dev1".."dev5" at load, "temp" once released), use
 * flags and the number of slots in use.  The table owns its name copies. */
ALG_API extern char *device_name[5];
ALG_API extern int device_meet_mode[5];
ALG_API extern int device_meet_busy;

/* Working state of the real-time pipeline (one for all slots).  Rings hold
 * channel 0's 541 samples then channel 1's, oldest at 0, newest at 540. */
ALG_API extern alg_cfg_t cfg;
ALG_API extern time_step_t cfg_time_step;
ALG_API extern double filt1_zf[36];
ALG_API extern double filt2_zf[8];
ALG_API extern double g_data_raw[2 * ALG_RING];
ALG_API extern double g_data_filt1[2 * ALG_RING];
ALG_API extern double g_data_filt2[2 * ALG_RING];

/* Per-slot records and stores. */
ALG_API extern alg_cfg_t dev0_cfg;
ALG_API extern alg_cfg_t dev1_cfg;
ALG_API extern alg_cfg_t dev2_cfg;
ALG_API extern alg_cfg_t dev3_cfg;
ALG_API extern alg_cfg_t dev4_cfg;
ALG_API extern time_step_t dev0_cfg_time_step;
ALG_API extern time_step_t dev1_cfg_time_step;
ALG_API extern time_step_t dev2_cfg_time_step;
ALG_API extern time_step_t dev3_cfg_time_step;
ALG_API extern time_step_t dev4_cfg_time_step;
ALG_API extern device_store_t data_device0;
ALG_API extern device_store_t data_device1;
ALG_API extern device_store_t data_device2;
ALG_API extern device_store_t data_device3;
ALG_API extern device_store_t data_device4;

/* Resets the scheduling record and the flags/codes of the working record and
 * of all five slots (first step after 512 new samples).  Filter states,
 * rings, band blocks and the amplitude watch are kept.  Call once before the
 * first real-time call. */
ALG_API void initAll(void);

/* Writes the reset values: result_valid 0, step_done 0, both signal codes 1
 * in rec; 512, 125, 0, 512, 1 in sched.  Other fields of rec are kept. */
ALG_API void arg_initial(alg_cfg_t *rec, time_step_t *sched);

/* Claims the first slot (0..4) that is free or already holds this name and
 * returns it; -1 when all five slots are in use or name is NULL.  The name is
 * copied (any length, compared byte for byte). */
ALG_API int add_device(const char *name);

/* Releases the first slot whose name equals name (renaming it "temp") and
 * returns its number; -1 when no slot bears the name or name is NULL.  The
 * slot's state is not cleared: the next headband claimed into the slot
 * inherits its filter states and rings, a non-finite state included (see
 * get_algorithm_result for the cure). */
ALG_API int delete_device(const char *name);

/* Copies one slot into the working state: the whole record, count and
 * first_pending of the schedule, and the store into the working filter
 * states and rings.  first_step, step and nfft of work_sched are kept. */
ALG_API void global_get(alg_cfg_t *work_rec, time_step_t *work_sched,
                        const alg_cfg_t *slot_rec, const time_step_t *slot_sched,
                        const device_store_t *store);

/* Copies the working state back into one slot (the reverse of global_get). */
ALG_API void global_save(const alg_cfg_t *work_rec, const time_step_t *work_sched,
                         alg_cfg_t *slot_rec, time_step_t *slot_sched,
                         device_store_t *store);

/* ======================================================================
 * Real-time result entry point and block pipeline
 * ====================================================================== */

/* Real-time result: eleven doubles, then four ints.  Fields 1-11 are 0 when
 * step_done is 0. */
typedef struct alg_result_t {
    double tbr_corr_index;   /* log_tbr - 2 * inter-channel correlation      */
    double log_tbr;          /* log10 of 4-8 Hz over 13-22 Hz, in [-1, 3]    */
    double alpha_asymmetry;  /* log10 alpha ch1 - log10 alpha ch0            */
    double log_beta_ratio;   /* log10 of 20-37 Hz over 13-37 Hz              */
    double log_slow_fast;    /* log10 of 1-13 Hz over 13-37 Hz               */
    double log_slow_fast_2;  /* same value as log_slow_fast                  */
    double alpha;            /* mean 8-13 Hz relative power, percent         */
    double beta;             /* mean 13-37 Hz relative power, percent        */
    double theta;            /* mean 4-8 Hz relative power, percent          */
    double delta;            /* mean 1-4 Hz relative power, percent          */
    double gamma;            /* mean 37-45 Hz relative power, percent        */
    int result_valid;        /* 1 when this call produced a fresh band block */
    int signal_code[2];      /* per-channel codes; 11/12 flag a bad index    */
    int step_done;           /* 1 when this call ran an analysis step        */
} alg_result_t;

/* Processes one block of 29 samples per channel (58 doubles, channel 0
 * first) for the headband in slot 0..4 and returns the result by value.
 * A slot outside 0..4 processes the block against the working state without
 * restoring or saving any slot.  If initAll has never run, the first call
 * runs it (resetting every slot's schedule), so the analysis window always
 * stays inside the rings.
 * A non-finite sample (NaN, infinity, or one so large that the filters
 * overflow) makes the slot's filter state non-finite for good: every later
 * step of that slot gives NaN bands or codes 11/12, also after delete_device,
 * add_device and initAll, which keep the store.  To cure a slot, clear its
 * state: zero data_deviceN and devN_cfg, then call initAll (or give each
 * headband an alg_headband handle, whose alg_headband_reset does this).
 * The schedule: a step length (cfg_time_step.step) or a first step
 * (first_step) of zero or less runs no analysis step and holds the counter
 * until the host sets a positive length; the counter saturates at INT_MAX,
 * so no length makes it overflow. */
ALG_API alg_result_t get_algorithm_result(const double *samples, int slot);

/* Runs one block (58 doubles, n new samples per channel) through filtering,
 * the rings, the amplitude watch and the step schedule of the working state.
 * band_block (20 doubles) and corr are written only when a fresh band block
 * is produced.  n must be 29: any other count changes nothing and only sets
 * step_done and result_valid to 0.  Resets implicitly like
 * get_algorithm_result when initAll never ran; a schedule whose remainder
 * would place the window outside the rings (step lengths changed by the
 * host), or a step length of zero or less, runs no analysis step. */
ALG_API void EEG_process(const double *block, int n, double *band_block, double *corr);

/* Detection code of one channel's raw window of n samples (n = 512):
 * 0 clean, 1 saturation, 2 peak near 25 Hz, 3 peak near 50 Hz, 4 jump,
 * 5 flat line.  Only x[0..n-1] is read.  For n < 512 each time-domain test
 * covers just the stretches lying inside the window and the peak tests run
 * on the n samples zero-padded to 512 points; for n > 512 the time-domain
 * tests cover all n samples and the peak tests the newest 512. */
ALG_API int eeg_detect(const double *x, int n);

/* Amplitude-squared spectrum of n = 512 mean-removed samples into s (512
 * values); moves *k1 and *k2 onto the largest of each guess and its two
 * neighbours.  s[n..511] is left as it is for n < 512; for n > 512 only the
 * first 512 samples are used.  A guess without both neighbours inside
 * 0..511 is left unchanged. */
ALG_API void sqd_fft(const double *x, int n, int *k1, int *k2, double *s);

/* Position 0, 1 or 2 of the largest of three values; ties go to the lower. */
ALG_API int max3(const double *v);

/* Amplitude watch on the newest 29 stage-1 samples of the working state. */
ALG_API void poor_signal_detect(void);

/* ======================================================================
 * Filtering, FFT, spectrum and channel statistics
 * ====================================================================== */

/* Second-order-section tables, rows of b0 b1 b2 a0 a1 a2 (a0 = 1, unread):
 * stage 1, 2-65 Hz band-pass with a 49-51 Hz stop; stage 2, 22 Hz high-pass. */
ALG_API extern const double filt1_sos[8][6];
ALG_API extern const double filt2_sos[1][6];

/* Cascaded direct-form-I sections over one 29-sample block of one channel.
 * sos: n_sections rows of 6; x: 29 inputs; work: (n_sections + 1) rows of 31
 * doubles, written in full (row r = state pair r then 29 values; the last
 * row's columns 2-30 are the output, columns 29-30 of each row its new
 * state); zi: n_sections + 1 state pairs, older value first. */
ALG_API void sosfilt(const double *sos, const double *x, double *work,
                     const double *zi, int n_sections);

/* Filters both channels of a 2 x 29 block through stage 1 or 2, carrying the
 * stage's working filter state (filt1_zf / filt2_zf).  in may equal out.
 * Any other stage value writes 58 zeros to out and changes no state. */
ALG_API void alg_preprocess(const double *in, double *out, int stage);

/* Forward radix-2 FFT of n = 2^k points (n >= 2), no scaling.  pr/pi: input
 * real and imaginary parts, overwritten (pr with the modulus of every bin,
 * pi with scratch); fr/fi: output spectrum.  All four arrays hold n doubles and must
 * not overlap.  The three names are one routine. */
ALG_API void kfft(double *pr, double *pi, int n, int k, double *fr, double *fi);
ALG_API void kfft_s(double *pr, double *pi, int n, int k, double *fr, double *fi);
ALG_API void kfft_sleep_s(double *pr, double *pi, int n, int k, double *fr, double *fi);

/* 512-point symmetric Hamming window, 6 decimals, and the band table in Hz
 * (low, high) of the ten real-time bands. */
ALG_API extern const double window[512];
ALG_API extern const int pxx_band_hz[10][2];

/* Windowed (and scaled) magnitude spectrum of both channels: in 2 x 512
 * samples, out 2 x 512 moduli. */
ALG_API void alg_fft(const double *in, double *out);

/* Band edges as 1-based bin numbers, first and last per band (10 x 2 ints),
 * for the nfft of the working schedule. */
ALG_API void cfg_pxx_range(int *bins);

/* Band figures of a 2 x 512 one-sided power density: log band power,
 * relative band power (percent), band log index and relative band log index,
 * each 10 x 2 doubles, band by band.  Bins follow the nfft of the working
 * schedule; bin ranges are kept inside the 512 bins of each channel, so an
 * nfft other than 512 never reads outside the density. */
ALG_API void alg_spectrum(const double *density, double *log_power, double *rel_power,
                          double *log_index, double *rel_log_index);

/* Mean and sample standard deviation (divisor n - 1) of n values:
 * out[0] = mean, out[1] = deviation. */
ALG_API void cal_std(const double *x, int n, double *out);

/* Correlation coefficient of the two channels of a 2 x 512 window (Pearson,
 * from cal_std of each channel).  A constant channel gives NaN. */
ALG_API double cal_corr(const double *x);

/* Mean of the two channels' root-mean-square values over a 2 x 512 window. */
ALG_API double cal_rms(const double *x);

/* ======================================================================
 * Index maps, percent maps, focus report, smoothing and quantization
 * ====================================================================== */

/* Line through (xs[0], ys[0]) and (xs[1], ys[1]) evaluated at x, converted to
 * int by truncation (NaN gives 0, saturating).  The intercept is taken from
 * the first point.  Equal x coordinates make the slope infinite or NaN; the
 * result then converts by the same rule (NaN gives 0, an infinity saturates),
 * e.g. xs = {1, 1}, ys = {0, 10} gives 0 at x = 2 but INT_MAX at x = -2. */
ALG_API int getEquation(const double *xs, const double *ys, double x);

/* Piecewise-linear scores 0..100 of one index value (stress and fatigue rise
 * with it, focus falls).  Every input gives a score in range: NaN gives 0,
 * +inf 100 for stress and fatigue and 0 for focus, -inf the opposite. */
ALG_API int mapStress(double x);
ALG_API int mapFocus(double x);
ALG_API int mapFatig(double x);

/* Percent maps of count values into fractional scores 0..99; out must not
 * overlap in.  count <= 0 writes nothing; a NaN value gives a NaN score. */
ALG_API void map100_attention(const double *in, int count, double *out);
ALG_API void map100_fatig(const double *in, int count, double *out);
ALG_API void map100_stress(const double *in, int count, double *out);

typedef struct focus_report_t {
    double mean;   /* mean of the processed score series                 */
    double max;    /* peak of the processed score series, never below 0  */
    int rank;      /* attention rank 0..99 (type 0 only)                 */
} focus_report_t;

/* Focus report of count index values.  type: 0 attention (with rank),
 * 2 stress, 3 fatigue, 4 scores copied as they are; any other type processes
 * out as the caller filled it.  out (count values, distinct from in)
 * receives the outlier-cleaned, smoothed score series; mean_out and max_out
 * are written, rank_out only for type 0.  The record's rank is 0 for types
 * other than 0.  count <= 0 returns a record of zeros and writes nothing. */
ALG_API focus_report_t focus_score_calculate(const double *in, int count, double *out,
                                             double *mean_out, double *max_out,
                                             int *rank_out, int type);

/* Median of count values (x is not reordered; an even count gives the mean
 * of the two middle values).  Any NaN among the values makes the result NaN.
 * count <= 0 gives 0, as does a failure to allocate the working copy. */
ALG_API double median(const double *x, int count);

/* Replaces values farther than 3 scaled median absolute deviations from the
 * median by the median, in place; returns the median before the change.  A
 * near-constant series (deviation median below 0.0001) and a series holding
 * a NaN (median NaN) are left unchanged.  count <= 0 returns 0. */
ALG_API double outlier_pro(double *x, int count);

/* Centred five-point moving average in place over the unsmoothed values;
 * the first and last two values are kept (count < 5: unchanged).  If the
 * working copy cannot be allocated, x is left unchanged. */
ALG_API void index_smooth(double *x, int count);

/* Mean and peak (starting from 0, so never negative) of count values.
 * count <= 0 reports mean 0 and peak 0. */
ALG_API void index_report(const double *x, int count, double *mean_out, double *max_out);

/* Rank 0..99 of an attention index against the reference population: the
 * number of reference values strictly above it, at most 99 (NaN gives 0). */
ALG_API int user_rank(double value);

/* Five-point moving average of x in place (first and last two values kept);
 * y (room for n values, may be x) receives a copy.  n <= 0, or a failure to
 * allocate the working copy, writes nothing. */
ALG_API void smooth_pro(double *x, int n, double *y);

/* Linear map with upper -> 60 and lower -> 40, clamped to 0..100; out may be
 * x itself.  upper equal to lower gives no finite scale.  n <= 0, or a
 * failure to allocate the working array, writes nothing. */
ALG_API void quantization_algorithm(const double *x, int n, double upper, double lower,
                                    double *out);

/* ======================================================================
 * TBR training report, display wave and array smoothing
 * ====================================================================== */

typedef struct tbr_result_t {
    int low_percent;      /* percent of valid values at or below lower       */
    int has_invalid;      /* 1 if an input value was the 1000.0 marker       */
    double *curve;        /* count values: smoothed series, mid at gaps      */
    int *valid_flags;     /* count values: 1 valid, 0 invalid                */
    int invalid_count;    /* invalid values (written when has_invalid)       */
    int above_count;      /* valid values above upper                        */
    int between_count;    /* valid values from lower to upper inclusive      */
    int below_count;      /* valid values below lower                        */
    int invalid_total;    /* invalid values again (written when has_invalid) */
    double max_value;     /* largest smoothed valid value                    */
    double min_value;     /* smallest smoothed valid value                   */
    int *down_index;      /* downward crossings of lower                     */
    int down_count;
    int *up_index;        /* upward crossings of upper                       */
    int up_count;
    double upper;         /* baseline mean + standard deviation              */
    double lower;         /* baseline mean - standard deviation              */
} tbr_result_t;

typedef struct tbr_summary_t {
    int low_percent;
    int mapped_mean;
    int mean_shift_score;
    int spread_score;
    int steady_flag;
} tbr_summary_t;

/* The record of the last calculate_tbr call. */
ALG_API extern tbr_result_t result;

/* TBR training report of count values (the first 120 valid values are the
 * baseline).  A value within 0.001 of 1000.0, or NaN, is invalid and dropped.
 * The four arrays of the returned record (count elements each) are allocated
 * with malloc and belong to the caller, who releases them with free.  With
 * fewer than 120 valid values the baseline is completed by zeros, which take
 * part in the outlier tempering like the values.  count <= 0, or a failed
 * allocation, gives a record of zeros with null arrays (also in result). */
ALG_API tbr_result_t calculate_tbr(const double *tbr, int count);

/* Tempers baseline values more than two deviations from the baseline mean
 * (halfway back to it), then applies a centred five-point average to x[2 ..
 * n-3], in place.  For n < 120 the baseline is x followed by zeros. */
ALG_API void cur_smooth(double *x, int n);

/* Thresholds (baseline mean +/- deviation), zone counts, extremes and the
 * crossings that persist over the next two values into res; res->up_index
 * and res->down_index must have room for n ints.  positions is not read.
 * For n < 120 the baseline is x followed by zeros. */
ALG_API void curve_characters(const double *x, int n, const int *positions, tbr_result_t *res);

/* Five scores of a smoothed TBR series against its 120-value baseline (x
 * followed by zeros when n < 120).  With fewer than two values after the
 * baseline the rest has no deviation: mean_shift_score and spread_score are
 * then 0 (NaN converts to 0).  A zero-spread baseline is not guarded: its
 * infinite slope and divisions by zero give infinities or NaN, which are
 * clamped or converted (NaN to 0) like any other value. */
ALG_API void cal_report(const double *x, int n, tbr_summary_t *summary);

typedef struct tbr_output_t {
    int reserved;         /* always 0                                        */
    int has_invalid;      /* 1 if an input value was the 9.8f marker         */
    int invalid_count;
    int above_count;      /* wave values above high                          */
    int between_count;    /* above low and at most high                      */
    int below_count;      /* at most low                                     */
    float max_value;      /* largest finite wave value, at least -2          */
    float min_value;      /* smallest finite wave value, at most 2           */
    float *wave;          /* count values, gaps filled                       */
    int length;           /* count                                           */
    int *rise_index;      /* room for count / 4 rise positions               */
    int rise_count;
    int *fall_index;      /* room for count / 4 fall positions               */
    int fall_count;       /* also 1 after a failed allocation                */
} tbr_output_t;

/* The record of the last tbr_output_wave call. */
ALG_API extern tbr_output_t tbr_output;

/* TBR display wave of count single-precision values against the band
 * (low, high]; values equal to 9.8f are gaps to fill.  The arrays stay with
 * the library until freePoint; a new call does not release the previous
 * ones, so call freePoint after each result.  count <= 0: no arrays, all
 * counts 0.  A failed allocation releases what the call obtained and returns
 * with fall_count 1 and those pointers null. */
ALG_API tbr_output_t tbr_output_wave(const float *tbr, int count, float high, float low);

/* Releases the arrays of the last tbr_output_wave result and sets the
 * pointers to null, so a repeated call does nothing. */
ALG_API void freePoint(void);

/* Ascending exchange sort of n floats in place. */
ALG_API void lowestToSort(float *values, int n);

/* Outlier cleaning (x changed in place), second-order low-pass and a shift
 * by 25 values to make up for the filter delay; y receives n values, the
 * last 25 repeating y[n-27].  For n < 27 y is the unshifted filter output. */
ALG_API void smooth_array(double *x, int n, double *y);

/* Recursive filter from rest over x[0..last] into y (distinct arrays);
 * a and b hold order + 1 coefficients, a[0] is taken as 1.  Writes exactly
 * y[0..last] (nothing for last < 0). */
ALG_API void filter_s(int order, const double *a, const double *b, int last,
                      const double *x, double *y);

/* ======================================================================
 * Least-squares fit and radar map
 * ====================================================================== */

typedef struct radar_scores_t {
    int spread_score;
    int low_share_score;
    int trend_score;
    int peak_score;
    int mean_score;
} radar_scores_t;

/* Least-squares polynomial of degree m through n points; coef receives
 * m + 1 coefficients, constant term first.  Too few distinct abscissae give
 * non-finite coefficients; if memory runs out, coef is filled with NaN. */
ALG_API void polyfit(int n, const double *x, const double *y, int m, double *coef);

/* Gaussian elimination of an n x n row-major system a * x = b (a and b are
 * overwritten).  Column k pivots on the row among k .. n-2 with the largest
 * own diagonal |a(i,i)|; the last row is never exchanged. */
ALG_API void gauss_solve(int n, double *a, double *x, double *b);

/* Five radar-chart scores of a series of n values (s is outlier-cleaned in
 * place), each rounded half away from zero.  A zero-spread baseline is not
 * guarded: the divisions by zero give infinities or NaN, which are clamped
 * or converted (NaN to 0) like any other value.  n < 179 (shorter than the
 * baseline 59..178): five zeros and s untouched.  If memory for the trend
 * fit runs out, trend_score is 0. */
ALG_API void rader_map(double *s, int n, radar_scores_t *out);

/* Descending bubble sort in place. */
ALG_API void rader_sort(double *v, int count);

/* Mean of n values. */
ALG_API double cal_mean(const double *v, int n);

/* Sample standard deviation (divisor n - 1) of n values, mean first. */
ALG_API double rader_cal_std(const double *v, int n);

/* ======================================================================
 * Inter-channel coherence
 * ====================================================================== */

/* 256-point symmetric Hamming window 0.54 - 0.46 cos(2 pi n / 255), 15
 * significant digits; the second half mirrors the first exactly. */
ALG_API extern const double coherenceWindow[256];

/* Windowed transform of a 256-sample segment (window, then the scale
 * 1.5859999656677246; no mean removed), overwritten with the 256 moduli. */
ALG_API void alg_fft_s(double *segment);

/* As alg_fft_s, also returning the complex spectrum in re and im (256 each). */
ALG_API void alg_fft_cpsd(double *segment, double *re, double *im);

/* Welch auto-spectrum of 512 samples (three 256-sample segments, 50 %
 * overlap) into 129 one-sided bins of 250/256 Hz; DC and Nyquist are not
 * doubled.  Reads exactly 512 values of x. */
ALG_API void pwelch_fun(const double *x, double *pxx);

/* Welch cross-spectrum magnitude of two 512-sample signals into 129 bins;
 * the complex segment spectra are averaged before the magnitude is taken. */
ALG_API void cpsd_fun(const double *x, const double *y, double *pxy);

/* Mean 4-8 Hz coherence (bins 5..8) of samples[0..511] and
 * samples[offset..offset+511]; the caller provides offset + 512 readable
 * values.  A channel that is zero throughout gives NaN.  No state. */
ALG_API double get_alg_coherence(const double *samples, int offset);

/* Magnitude-squared coherence |Pxy|^2 / (Pxx Pyy) of two 512-sample signals
 * into 129 bins (NaN where a spectrum is zero). */
ALG_API void mscohere_fun(const double *x, const double *y, double *coherence);

/* Means of the coherence spectrum over five fixed bin ranges: bins 2-4,
 * 5-8, 9-13, 14-37 and 38-46 (1-4, 4-8, 8-13, 13-37 and 37-45 Hz). */
ALG_API void freq_coh_cal(const double *coherence, double *band1, double *band2,
                          double *band3, double *band4, double *band5);

/* ======================================================================
 * Sleep onset and spindle detection
 * ====================================================================== */

typedef struct sleep_cfg_t {
    int step_done;        /* 1 during a call in which the 16-block step ran  */
    int block_count;      /* blocks since the last 16-block step             */
    int artifact_flag;    /* saturation/jump (or excess 20-45 Hz power) held */
    int artifact_hold;
    int amplitude_flag;   /* large stage-1 amplitude held                    */
    int amplitude_hold;
    int bad_signal;       /* 1 if either flag is set after this block        */
} sleep_cfg_t;

typedef struct spindle_state_t {
    double drop_onset_time;
    double drop_onset_value;
    double steady_onset_time;
    double steady_onset_value;
    int onset_index;              /* sleep onset sample index; 0 = not yet  */
    int spindle_end[6];           /* end times of the last six spindles     */
    double hf_history[360];       /* smoothed 20-45 Hz power per step       */
    double hf_recent[11];         /* raw 20-45 Hz power of the last steps   */
    double current_rms;           /* latest good spindle-band RMS           */
    double rms_history[1875];     /* spindle-band RMS per block             */
    int spindle_start;            /* start of the excursion under way       */
    double rms_threshold;         /* 1.5 x median of rms_history            */
    int sleep_confirm_index;      /* result of sleep_detect; 0 = not yet    */
    double older_half_std;
    double hf_smoothed;
} spindle_state_t;

ALG_API extern int g_time_index;
ALG_API extern double g_data_filt1_s[1024];
ALG_API extern double g_data_filt2_s[1024];
ALG_API extern double filt1_zf_sleep[12];
ALG_API extern double filt2_zf_s[12];
ALG_API extern sleep_cfg_t cfg_s;
ALG_API extern spindle_state_t cfg_spindle;

/* Sleep-path tables: 2-45 Hz and 11-15 Hz band-passes, and the window. */
ALG_API extern const double filt1_sos_s[2][6];
ALG_API extern const double filt2_sos_s[2][6];
ALG_API extern const double window_s[512];

/* Starts a new sleep recording (clears the clock, onset and spindle results;
 * histories, flags and filter states are kept). */
ALG_API void reset_sleep(void);

/* Filters a 2 x 16 block through both sleep stages into the sample buffers. */
ALG_API void eeg_filter_module_s(const double *block);

/* Filters both channels of a 2 x 16 block through sleep stage 1 or 2 and
 * replaces that stage's filter state.  Any other stage writes 32 zeros to out
 * and touches no state. */
ALG_API void alg_preprocess_s(const double *in, double *out, int stage);

/* Section recurrence over 16 samples; work is (n_sections + 1) x 18. */
ALG_API void sosfilt_s(const double *sos, const double *x, double *work,
                       const double *zi, int n_sections);

/* Saturation/jump watch on a raw 2 x 16 block. */
ALG_API void signal_quality_module_s(const double *block);

/* 0 clean, 1 saturation, 4 jump, over n samples of one channel. */
ALG_API int eeg_detect_s(const double *x, int n);

/* Amplitude watch on the newest 16 stage-1 samples of both channels. */
ALG_API void poor_signal_detect_s(void);

/* Per-block feature step (len is not used). */
ALG_API void spindle_feature(const double *block, int len);

/* Windowed, scaled 512-point transform; x is overwritten with the moduli. */
ALG_API void alg_fft_sleep_s(double *x);

/* Root mean square of n values; 0 for n <= 0 (x is not read). */
ALG_API double cal_rms_s(const double *x, int n);

/* Sample standard deviation of n values (divisor n - 1, mean first); NaN for
 * n = 1, and NaN without reading x for n <= 0. */
ALG_API double cal_std_s(const double *x, int n);

/* Ascending bubble sort in place.  Defined for any input: no comparison with
 * a NaN swaps, so a NaN stays where it is and the stretches between NaNs are
 * each sorted. */
ALG_API void sort_ascend_s(double *x, int n);

/* Nearest-rank 20th or 80th percentile of exactly 180 values; -1 for any
 * other p. */
ALG_API double prctile_c(const double *x, int p);

/* Median of n values (the same routine as median): NaN if any value is NaN,
 * 0 for n <= 0 (x is not read). */
ALG_API double median_s(const double *x, int n);

/* Processes one 2 x 16 raw block (32 readable values, channel 0 first);
 * returns 0 until sleep with regular spindles is confirmed, then that sample
 * index, unchanged until reset_sleep.  Blocks must be consecutive, and a
 * recording must stay below 2^31 samples (about 99 days).  A non-finite
 * sample makes the filter states, buffers and histories non-finite for good
 * (reset_sleep keeps them): no onset or spindle is found afterwards.  To
 * cure it, zero the whole sleep state (g_time_index, g_data_filt1_s,
 * g_data_filt2_s, filt1_zf_sleep, filt2_zf_s, cfg_s, cfg_spindle), or use an
 * alg_sleep handle per recording. */
ALG_API int sleep_detect(const double *block);

/* Onset dating and spindle recognition on the sleep state. */
ALG_API void spindle_recognize(void);

/* ======================================================================
 * Mindfulness score
 * ====================================================================== */

typedef struct mindfulness_score_t {
    int stability;
    double potential;
    double percent;
    int score;
} mindfulness_score_t;

/* Mindfulness score of n per-step values (fractions; a value counts as good
 * strictly above 0.38).  getMean and the sum of the good values are kept in
 * single precision.  n <= 0 gives 0 for every figure of every function; with
 * n = 1 the standard deviation is NaN and the stability 0. */
ALG_API mindfulness_score_t getMindfulnessScore(const double *x, int n);
ALG_API double getMean(const double *x, int n);
ALG_API double getMax(const double *x, int n);
ALG_API double getPotential(const double *x, int n);
ALG_API double getPercent(const double *x, int n);
ALG_API int getScore(const double *x, int n);
ALG_API int getStability(const double *x, int n);

/* ======================================================================
 * Frame parsing
 * ====================================================================== */

typedef struct frame_data_t {
    int valid;            /* 1 when the length check passed                 */
    int frame_type;       /* byte 0 of the frame                            */
    int sample_count;     /* sample packets in the frame                    */
    double ch0[50];       /* channel 0 samples, microvolts                  */
    int ch0_flag[50];     /* bit 0x40 of each sample's status byte          */
    double ch1[50];       /* channel 1 samples, microvolts                  */
    int ch1_flag[50];     /* bit 0x20 of each sample's status byte          */
    int has_marker;       /* 1 when the frame held a marker packet          */
    int marker_index;     /* position of the (last) marker packet           */
    int marker_value;     /* marker bytes 2-5, little-endian                */
} frame_data_t;

/* Parses one NUL-terminated hexadecimal text frame into a record returned by
 * value (unfilled fields 0).  The frame is valid when (L - 3) / 8, L the
 * length byte, equals the number of whole 16-character packets after the
 * 6 header and final characters; up to 15 trailing characters are ignored.
 * frame_type is filled for any text of at least 2 characters (0 otherwise,
 * also for NULL).  Several marker packets: the last one's position and value
 * remain. */
ALG_API frame_data_t Split_data_frame(const char *text);

/* Byte value of two hexadecimal digits. */
ALG_API int strToInt(char hi, char lo);

/* Value of one hexadecimal digit. */
ALG_API int chartohex(char c);

#ifdef __cplusplus
}
#endif

#endif /* ALG_ALGORITHM_H */
