/*
 * alg_engine — any number of headbands and sleep recordings, on any threads.
 *
 * The slot interface of alg_algorithm.h serves five headbands and one sleep
 * recording through one process-wide working state.  This header gives the
 * same analysis as objects: a handle holds the whole state of one headband
 * or one sleep recording, and a handle's results are bit for bit those of a
 * slot fed the same blocks.  The two report forms below hand their result
 * through the caller's record instead of a library-wide one.
 *
 * Threads
 *  - Different handles may be used on different threads at the same time,
 *    without any lock.  One handle must be used by one thread at a time
 *    (the library takes no lock on it).
 *  - The functions of this header touch no library-wide state, and neither
 *    does any function of alg_algorithm.h except those of the slot
 *    interface (device slots, the working state, get_algorithm_result,
 *    EEG_process, poor_signal_detect, cfg_pxx_range, alg_spectrum,
 *    alg_preprocess), the sleep path's globals (reset_sleep,
 *    eeg_filter_module_s, alg_preprocess_s, signal_quality_module_s,
 *    poor_signal_detect_s, spindle_feature, spindle_recognize, sleep_detect)
 *    and the record-returning reports (calculate_tbr, tbr_output_wave,
 *    freePoint).  All others may be called from any thread.  The slot
 *    interface, the sleep globals and those reports stay single-threaded.
 *  - Tables the library builds for itself (transform twiddles and bit
 *    reversals) are built once, safely, whichever thread needs them first.
 *
 * NULL
 *  Every function here accepts NULL for a handle or a pointer argument and
 *  then does nothing harmful, as each one states.
 *
 * Memory
 *  A headband handle holds about 47 KiB, a sleep handle about 35 KiB; both
 *  are obtained with malloc and returned with the matching destroy.
 */
#ifndef ALG_ENGINE_H
#define ALG_ENGINE_H

#include "alg_algorithm.h"
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version of the library, e.g. "1.0.0" (major.minor.patch; the major number
 * is the soname's).  A static string: never released, safe from any thread. */
ALG_API const char *alg_version(void);

/* Short word for a per-channel signal code of alg_result_t: "clean" (0),
 * "saturation" (1), "peak_25hz" (2), "peak_50hz" (3), "jump" (4),
 * "flat_line" (5), for 11 "correlation_nan" on channel 0 and "log_tbr_nan"
 * on channel 1, "correlation_infinite" (12), "unknown" for any other code.
 * A static string, safe from any thread. */
ALG_API const char *alg_signal_code_name(int code, int channel);

/* ======================================================================
 * Headbands
 * ====================================================================== */

/* The real-time state of one headband: the analysis record, the schedule
 * (its step lengths included), both filter states and the three rings. */
typedef struct alg_headband alg_headband;

/* A fresh headband: the state a never-used slot has after initAll in a
 * freshly loaded library (zero rings and filter states; signal codes 1,
 * step lengths 512 and 125, nfft 512, first step pending).  NULL if memory
 * runs out. */
ALG_API alg_headband *alg_headband_create(void);

/* Releases a headband.  NULL is a no-op. */
ALG_API void alg_headband_destroy(alg_headband *h);

/* Puts a headband back to the fresh state of alg_headband_create, whatever
 * it held (non-finite filter states included).  NULL is a no-op. */
ALG_API void alg_headband_reset(alg_headband *h);

/* Processes one block of 29 samples per channel (58 doubles, channel 0
 * first) exactly as get_algorithm_result does for a slot, and returns the
 * result by value.  The schedule is the handle's own: a step length or a
 * first step of zero or less (set through alg_headband_load) runs no
 * analysis step and holds the counter, and the counter never overflows.
 * h or samples NULL: a record of zeros (step_done 0), nothing changes. */
ALG_API alg_result_t alg_headband_process(alg_headband *h, const double *samples);

/* Writes the whole state in the slot layout: rec and sched as a slot's
 * devN_cfg and devN_cfg_time_step (all five schedule fields, the step
 * lengths included), store as its data_deviceN.  Any of rec, sched, store
 * may be NULL to skip it; h NULL writes nothing. */
ALG_API void alg_headband_save(const alg_headband *h, alg_cfg_t *rec, time_step_t *sched,
                               device_store_t *store);

/* Replaces the state with one in the slot layout (the reverse of
 * alg_headband_save), so that a session can be resumed, moved to another
 * process or copied from a slot.  A NULL part leaves that part of the state
 * as it is; h NULL changes nothing.  Values are not checked: a step length
 * of zero or less stops the analysis steps (see alg_headband_process). */
ALG_API void alg_headband_load(alg_headband *h, const alg_cfg_t *rec, const time_step_t *sched,
                               const device_store_t *store);

/* ======================================================================
 * Sleep recordings
 * ====================================================================== */

/* The state of one sleep recording: sample clock, filter states and
 * buffers, step and artifact bookkeeping, histories and spindle results. */
typedef struct alg_sleep alg_sleep;

/* A sleep recording in the state the sleep globals have when the library is
 * loaded (everything zero).  NULL if memory runs out. */
ALG_API alg_sleep *alg_sleep_create(void);

/* Releases a sleep recording.  NULL is a no-op. */
ALG_API void alg_sleep_destroy(alg_sleep *s);

/* Starts a new recording on this handle, as reset_sleep does for the
 * globals: the clock, onset and spindle results are cleared; histories,
 * flags, filter states and buffers are kept, so the baselines stay settled.
 * (After a non-finite sample those kept parts stay non-finite: start over
 * with a new handle from alg_sleep_create.)  NULL is a no-op. */
ALG_API void alg_sleep_reset(alg_sleep *s);

/* Processes one 2 x 16 raw block (32 values, channel 0 first) as
 * sleep_detect does: 0 until sleep with regular spindles is confirmed, then
 * that sample index, unchanged until alg_sleep_reset.  Blocks must be
 * consecutive; a recording must stay below 2^31 samples (about 99 days).
 * s or block NULL: returns 0, nothing changes. */
ALG_API int alg_sleep_process(alg_sleep *s, const double *block);

/* Copies the records a host reads: quality as cfg_s, spindles as
 * cfg_spindle after the same blocks.  Either may be NULL to skip it; s NULL
 * writes nothing. */
ALG_API void alg_sleep_save(const alg_sleep *s, sleep_cfg_t *quality, spindle_state_t *spindles);

/* The whole state of a sleep recording (clock, filter states and buffers,
 * both records) as alg_sleep_state_size() bytes in this build's layout, so
 * that a night can be resumed later or in another process by the same
 * build.  alg_sleep_export copies it out (s or state NULL: nothing).
 * alg_sleep_import checks a state and takes it in (0), or refuses it and
 * changes nothing (-1): a clock that is not a whole number of blocks from 0
 * to 2^31 - 32 samples, a flag other than 0 or 1, a block count outside
 * 0..15, a hold outside 0..2^20, or an onset, spindle or confirmation time
 * beyond the clock (no block could have reached it, and the times' sums
 * and differences would leave the range of an int). */
ALG_API size_t alg_sleep_state_size(void);
/* The recording's clock: samples per channel fed since alg_sleep_create or
 * alg_sleep_reset (0 for NULL). */
ALG_API int alg_sleep_clock(const alg_sleep *s);
ALG_API void alg_sleep_export(const alg_sleep *s, void *state);
ALG_API int alg_sleep_import(alg_sleep *s, const void *state);

/* ======================================================================
 * Reports into the caller's record
 * ====================================================================== */

/* The TBR training report of calculate_tbr, written into *out: the same
 * fields and arrays (invalid_count and invalid_total 0 without invalid
 * values).  The four arrays (count elements each) are owned by *out and
 * released with alg_tbr_report_free.  count <= 0: a record of zeros, no
 * arrays, returns 0.  Returns 0 on success; -1 if memory runs out or tbr is
 * NULL with count > 0, with *out zeroed and nothing allocated.  out NULL:
 * returns -1. */
ALG_API int alg_tbr_report(const double *tbr, int count, tbr_result_t *out);

/* Releases the arrays of a record filled by alg_tbr_report and sets their
 * pointers to NULL, so a second call does nothing.  NULL is a no-op. */
ALG_API void alg_tbr_report_free(tbr_result_t *out);

/* The TBR display wave of tbr_output_wave, written into *out: the same
 * fields and arrays (reserved 0).  The three arrays are owned by *out and
 * released with alg_tbr_wave_free.  count <= 0: no arrays, counts 0,
 * max_value -2, min_value 2, returns 0.  Returns 0 on success; -1 if memory
 * runs out or tbr is NULL with count > 0, with *out zeroed and nothing
 * allocated.  out NULL: returns -1. */
ALG_API int alg_tbr_wave(const float *tbr, int count, float high, float low, tbr_output_t *out);

/* Releases the arrays of a record filled by alg_tbr_wave and sets their
 * pointers to NULL, so a second call does nothing.  NULL is a no-op. */
ALG_API void alg_tbr_wave_free(tbr_output_t *out);

/* ======================================================================
 * Self-check
 * ====================================================================== */

/* Runs a short built-in recording (about three minutes of real-time input
 * and four of sleep input, made without any library function) through the
 * real-time, sleep and report paths on handles of its own, and compares
 * every figure, bit for bit, with the results of the reference build
 * compiled in.  Returns 0 when every bit agrees, otherwise the number of the
 * first stage that differs: 1 real time (alg_headband_process and its saved
 * state), 2 sleep (alg_sleep_process and its records), 3 reports
 * (alg_tbr_report and alg_tbr_wave of the real-time stage's log_tbr
 * series); also that stage's number if memory runs out in it.  Takes a few
 * tens of milliseconds, touches no library-wide state and may be called from
 * any thread.  The first test an application's own CI should run on every
 * platform it ships: a build with other compiler flags, another compiler or
 * another processor that changes any result fails here. */
ALG_API int alg_self_check(void);

#ifdef __cplusplus
}
#endif

#endif /* ALG_ENGINE_H */
