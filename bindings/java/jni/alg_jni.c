/*
 * libalg_jni: the JNI layer of the Java bindings (package alg.algorithm).
 *
 * Each function copies Java arrays into C buffers, calls the library and
 * copies the results back; the Java classes validate values and give the
 * messages.  Lengths are checked here once more before every call, so that
 * nothing passed through this layer can make the library read or write
 * outside an array: a wrong length throws IllegalArgumentException.
 */
#include <jni.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "alg_algorithm.h"
#include "alg_engine.h"

/* Pastes the method name onto the prefix the JVM looks up for a native method of class Native in
   package alg.algorithm: FN(version) becomes Java_alg_algorithm_Native_version. Renaming the
   package, the class or a method on one side only makes the call fail with UnsatisfiedLinkError. */
#define FN(name) Java_alg_algorithm_Native_##name

/* ThrowNew only marks an exception as pending and C execution carries on, so each caller has to
   return soon afterwards without further work on Java objects. The exception surfaces in Java once
   the native function returns. */
static void throw_named(JNIEnv *env, const char *cls, const char *message) {
    jclass c = (*env)->FindClass(env, cls);
    /* When the class can't be found, FindClass has already left its own exception pending, so
       there is still something for Java to see. */
    if (c) (*env)->ThrowNew(env, c, message);
}

/* The array's length is exactly n (or, with at_least, n or more). */
static int length_is(JNIEnv *env, jarray a, jsize n, int at_least) {
    /* The null test comes first because GetArrayLength must not be given a null reference. */
    if (!a) {
        throw_named(env, "java/lang/NullPointerException", "array argument is null");
        return 0;
    }
    const jsize len = (*env)->GetArrayLength(env, a);
    /* With n = 179 and at_least set, 200 values pass and 178 fail; without it, only exactly 179
       pass. */
    if (at_least ? len < n : len != n) {
        throw_named(env, "java/lang/IllegalArgumentException", "array of the wrong length for the library");
        return 0;
    }
    return 1;
}

/* Scratch memory that the caller must free. On NULL an OutOfMemoryError is already pending, so
   callers just clean up and return. */
static void *buffer(JNIEnv *env, size_t bytes) {
    /* malloc(0) may return NULL, which would look like a failure; asking for at least one byte
       keeps NULL meaning out of memory alone. */
    void *p = malloc(bytes ? bytes : 1);
    if (!p) throw_named(env, "java/lang/OutOfMemoryError", "alg_jni: out of memory");
    return p;
}

/* A copy of a double[] (NULL with an exception pending on failure). */
static double *doubles(JNIEnv *env, jdoubleArray a, jsize *n) {
    *n = (*env)->GetArrayLength(env, a);
    /* Widening to size_t before multiplying keeps the byte count from overflowing the 32-bit jsize
       on platforms with a 64-bit size_t. */
    double *p = buffer(env, (size_t)*n * sizeof(double));
    if (p) (*env)->GetDoubleArrayRegion(env, a, 0, *n, p);
    return p;
}

/* A handle is the library object's address held in a Java long. Going through intptr_t keeps the
   conversion valid where pointers are narrower than 64 bits, and a NULL from a create function
   arrives in Java as 0. */
static jlong handle_of(void *p) { return (jlong)(intptr_t)p; }
/* The reverse of handle_of. The cast can't tell a headband from a sleep object, so Java must hand
   each handle back to the functions of its own kind. */
#define HEADBAND(h) ((alg_headband *)(intptr_t)(h))
#define SLEEP(s) ((alg_sleep *)(intptr_t)(s))

JNIEXPORT jstring JNICALL FN(version)(JNIEnv *env, jclass cls) {
    (void)cls;
    return (*env)->NewStringUTF(env, alg_version());
}

JNIEXPORT jstring JNICALL FN(signalCodeName)(JNIEnv *env, jclass cls, jint code, jint channel) {
    (void)cls;
    return (*env)->NewStringUTF(env, alg_signal_code_name(code, channel));
}

JNIEXPORT jint JNICALL FN(selfCheck)(JNIEnv *env, jclass cls) {
    (void)env, (void)cls;
    return alg_self_check();
}

/* ------------------------------------------------------------ headbands */

JNIEXPORT jlong JNICALL FN(headbandCreate)(JNIEnv *env, jclass cls) {
    (void)env, (void)cls;
    /* Nothing is thrown here if creation yields NULL; the Java caller sees handle 0 and has to
       test for it. */
    return handle_of(alg_headband_create());
}

JNIEXPORT void JNICALL FN(headbandDestroy)(JNIEnv *env, jclass cls, jlong h) {
    (void)env, (void)cls;
    /* This layer keeps no list of live handles, so the Java owner must call this once and drop the
       handle afterwards. */
    alg_headband_destroy(HEADBAND(h));
}

JNIEXPORT void JNICALL FN(headbandReset)(JNIEnv *env, jclass cls, jlong h) {
    (void)env, (void)cls;
    alg_headband_reset(HEADBAND(h));
}

/* figures: the eleven doubles of alg_result_t; flags: result_valid,
 * signal_code[0], signal_code[1], step_done. */
JNIEXPORT void JNICALL FN(headbandProcess)(JNIEnv *env, jclass cls, jlong h, jdoubleArray samples,
                                           jdoubleArray figures, jintArray flags) {
    (void)cls;
    /* The chain stops at the first array that fails, so just one exception is raised and neither
       output array has been touched. */
    if (!length_is(env, samples, 2 * ALG_BLOCK, 0) || !length_is(env, figures, 11, 0) || !length_is(env, flags, 4, 0))
        return;
    /* Both channels share one buffer of 2 * ALG_BLOCK doubles, channel 0's samples first and
       channel 1's after them. */
    double block[2 * ALG_BLOCK];
    (*env)->GetDoubleArrayRegion(env, samples, 0, 2 * ALG_BLOCK, block);
    const alg_result_t r = alg_headband_process(HEADBAND(h), block);
    /* The position in this array is the whole contract with Java, which reads the figures by
       index. Reordering an entry here would silently swap two figures there. */
    const double f[11] = {r.tbr_corr_index, r.log_tbr, r.alpha_asymmetry, r.log_beta_ratio, r.log_slow_fast,
                          r.log_slow_fast_2, r.alpha, r.beta, r.theta, r.delta, r.gamma};
    const jint i[4] = {r.result_valid, r.signal_code[0], r.signal_code[1], r.step_done};
    (*env)->SetDoubleArrayRegion(env, figures, 0, 11, f);
    (*env)->SetIntArrayRegion(env, flags, 0, 4, i);
}

JNIEXPORT jint JNICALL FN(headbandAmplitudeFlag)(JNIEnv *env, jclass cls, jlong h) {
    (void)env, (void)cls;
    alg_cfg_t rec;
    /* The record starts zeroed, so a field that the save leaves alone reads as 0 and not as stack
       garbage. */
    memset(&rec, 0, sizeof rec);
    /* Just the configuration record is wanted, so the other two outputs of the save are passed as
       NULL. */
    alg_headband_save(HEADBAND(h), &rec, NULL, NULL);
    return rec.amplitude_flag;
}

/* ------------------------------------------------------------ sleep */

JNIEXPORT jlong JNICALL FN(sleepCreate)(JNIEnv *env, jclass cls) {
    (void)env, (void)cls;
    return handle_of(alg_sleep_create());
}

JNIEXPORT void JNICALL FN(sleepDestroy)(JNIEnv *env, jclass cls, jlong s) {
    (void)env, (void)cls;
    alg_sleep_destroy(SLEEP(s));
}

JNIEXPORT void JNICALL FN(sleepReset)(JNIEnv *env, jclass cls, jlong s) {
    (void)env, (void)cls;
    alg_sleep_reset(SLEEP(s));
}

JNIEXPORT jint JNICALL FN(sleepProcess)(JNIEnv *env, jclass cls, jlong s, jdoubleArray samples) {
    (void)cls;
    /* The 0 returned here is not a result: an exception is pending, and Java never sees the value. */
    if (!length_is(env, samples, 2 * ALG_SLEEP_BLOCK, 0)) return 0;
    double block[2 * ALG_SLEEP_BLOCK];
    (*env)->GetDoubleArrayRegion(env, samples, 0, 2 * ALG_SLEEP_BLOCK, block);
    return alg_sleep_process(SLEEP(s), block);
}

/* quality: the seven ints of sleep_cfg_t in order. */
JNIEXPORT void JNICALL FN(sleepQuality)(JNIEnv *env, jclass cls, jlong s, jintArray quality) {
    (void)cls;
    if (!length_is(env, quality, 7, 0)) return;
    sleep_cfg_t q;
    memset(&q, 0, sizeof q);
    /* Takes the quality record alone; sleepSpindles makes the opposite choice and passes NULL for
       this one. */
    alg_sleep_save(SLEEP(s), &q, NULL);
    const jint v[7] = {q.step_done, q.block_count, q.artifact_flag, q.artifact_hold,
                       q.amplitude_flag, q.amplitude_hold, q.bad_signal};
    (*env)->SetIntArrayRegion(env, quality, 0, 7, v);
}

/* figures: drop_onset_time, drop_onset_value, steady_onset_time,
 * steady_onset_value, current_rms, rms_threshold, older_half_std,
 * hf_smoothed; ints: onset_index, spindle_end[0..5], spindle_start,
 * sleep_confirm_index. */
JNIEXPORT void JNICALL FN(sleepSpindles)(JNIEnv *env, jclass cls, jlong s, jdoubleArray figures, jintArray ints) {
    (void)cls;
    if (!length_is(env, figures, 8, 0) || !length_is(env, ints, 9, 0)) return;
    /* The state record lives on the heap here, so every way out below this line has to free it. */
    spindle_state_t *sp = buffer(env, sizeof *sp);
    if (!sp) return;
    memset(sp, 0, sizeof *sp);
    alg_sleep_save(SLEEP(s), NULL, sp);
    const double f[8] = {sp->drop_onset_time, sp->drop_onset_value, sp->steady_onset_time, sp->steady_onset_value,
                         sp->current_rms, sp->rms_threshold, sp->older_half_std, sp->hf_smoothed};
    /* Slots 1 to 6 are placeholders for the spindle ends copied in next; spindle_start therefore
       sits at index 7 and sleep_confirm_index at 8. */
    jint i[9] = {sp->onset_index, 0, 0, 0, 0, 0, 0, sp->spindle_start, sp->sleep_confirm_index};
    /* Copies raw bytes, which relies on spindle_end being six elements of the same size as jint. A
       longer array in the record would overwrite slots 7 and 8. */
    memcpy(i + 1, sp->spindle_end, sizeof sp->spindle_end);
    /* Everything needed is already in f and i, so the record can go before the JNI calls. */
    free(sp);
    (*env)->SetDoubleArrayRegion(env, figures, 0, 8, f);
    (*env)->SetIntArrayRegion(env, ints, 0, 9, i);
}

/* ------------------------------------------------------------ reports */

/* meanMax: mean and max; rank: the record's rank.  scores: n values. */
JNIEXPORT void JNICALL FN(focus)(JNIEnv *env, jclass cls, jdoubleArray series, jint type, jdoubleArray scores,
                                 jdoubleArray meanMax, jintArray rank) {
    (void)cls;
    jsize n = 0;
    /* An empty series is refused here, before anything is allocated. */
    if (!length_is(env, series, 1, 1)) return;
    n = (*env)->GetArrayLength(env, series);
    if (!length_is(env, scores, n, 0) || !length_is(env, meanMax, 2, 0) || !length_is(env, rank, 1, 0)) return;
    double *x = doubles(env, series, &n);
    /* If the first copy failed, the second allocation is skipped and out is NULL too, so a single
       test covers both. The two frees at the end accept NULL. */
    double *out = x ? buffer(env, (size_t)n * sizeof(double)) : NULL;
    if (out) {
        memset(out, 0, (size_t)n * sizeof(double));
        double mean = 0, max = 0;
        int r = 0;
        const focus_report_t rep = focus_score_calculate(x, n, out, &mean, &max, &r, type);
        /* Mean and max are taken from the returned record; the locals passed by address serve only
           as the call's output arguments. */
        const double mm[2] = {rep.mean, rep.max};
        const jint rk = rep.rank;
        (*env)->SetDoubleArrayRegion(env, scores, 0, n, out);
        (*env)->SetDoubleArrayRegion(env, meanMax, 0, 2, mm);
        (*env)->SetIntArrayRegion(env, rank, 0, 1, &rk);
    }
    free(out);
    free(x);
}

/* curve, validFlags, down, up: n values each (the index arrays are filled
 * up to their counts); ints: low_percent, has_invalid, invalid_count,
 * above_count, between_count, below_count, invalid_total, down_count,
 * up_count; figures: max_value, min_value, upper, lower.  Returns 0, or -1
 * if memory ran out. */
JNIEXPORT jint JNICALL FN(tbrReport)(JNIEnv *env, jclass cls, jdoubleArray series, jdoubleArray curve,
                                     jintArray validFlags, jintArray down, jintArray up, jintArray ints,
                                     jdoubleArray figures) {
    (void)cls;
    /* A -1 from a failed length check comes with an exception pending, so Java gets the exception
       and not the return value. */
    if (!length_is(env, series, 1, 1)) return -1;
    jsize n = (*env)->GetArrayLength(env, series);
    if (!length_is(env, curve, n, 0) || !length_is(env, validFlags, n, 0) || !length_is(env, down, n, 0) ||
        !length_is(env, up, n, 0) || !length_is(env, ints, 9, 0) || !length_is(env, figures, 4, 0))
        return -1;
    double *x = doubles(env, series, &n);
    if (!x) return -1;
    tbr_result_t r;
    const int rc = alg_tbr_report(x, n, &r);
    free(x);
    /* Unlike a failed buffer call, this path raises no exception: the -1 is the only sign of
       failure, and the Java side must check it. */
    if (rc != 0) return -1;
    /* Clamps the count to 0..n, since it sets how many elements are copied into a Java array of n.
       With n = 100, a count of -1 copies nothing and 120 copies 100. */
    const jsize downs = r.down_count < 0 ? 0 : r.down_count > n ? n : r.down_count;
    const jsize ups = r.up_count < 0 ? 0 : r.up_count > n ? n : r.up_count;
    /* The two invalid figures are read only when has_invalid is set, and are otherwise reported as
       0. */
    const jint v[9] = {r.low_percent, r.has_invalid, r.has_invalid ? r.invalid_count : 0, r.above_count,
                       r.between_count, r.below_count, r.has_invalid ? r.invalid_total : 0, r.down_count, r.up_count};
    const double f[4] = {r.max_value, r.min_value, r.upper, r.lower};
    (*env)->SetDoubleArrayRegion(env, curve, 0, n, r.curve);
    (*env)->SetIntArrayRegion(env, validFlags, 0, n, r.valid_flags);
    (*env)->SetIntArrayRegion(env, down, 0, downs, r.down_index);
    (*env)->SetIntArrayRegion(env, up, 0, ups, r.up_index);
    (*env)->SetIntArrayRegion(env, ints, 0, 9, v);
    (*env)->SetDoubleArrayRegion(env, figures, 0, 4, f);
    /* The arrays in r are the source of the copies above, so they may be released only now. */
    alg_tbr_report_free(&r);
    return 0;
}

/* wave: n values; rise, fall: n / 4 each (filled up to their counts);
 * ints: reserved, has_invalid, invalid_count, above_count, between_count,
 * below_count, length, rise_count, fall_count; extremes: max_value,
 * min_value.  Returns 0, or -1 if memory ran out. */
JNIEXPORT jint JNICALL FN(tbrWave)(JNIEnv *env, jclass cls, jfloatArray series, jfloat high, jfloat low,
                                   jfloatArray wave, jintArray rise, jintArray fall, jintArray ints,
                                   jfloatArray extremes) {
    (void)cls;
    if (!length_is(env, series, 1, 1)) return -1;
    const jsize n = (*env)->GetArrayLength(env, series);
    /* The division rounds down: a series of 10 values needs rise and fall arrays of exactly 2, and
       one of 3 values needs arrays of length 0. */
    if (!length_is(env, wave, n, 0) || !length_is(env, rise, n / 4, 0) || !length_is(env, fall, n / 4, 0) ||
        !length_is(env, ints, 9, 0) || !length_is(env, extremes, 2, 0))
        return -1;
    float *x = buffer(env, (size_t)n * sizeof(float));
    if (!x) return -1;
    (*env)->GetFloatArrayRegion(env, series, 0, n, x);
    tbr_output_t r;
    const int rc = alg_tbr_wave(x, n, high, low, &r);
    free(x);
    if (rc != 0) return -1;
    /* The limit is n / 4 here, the length checked for the Java array, where tbrReport uses n. */
    const jsize rises = r.rise_count < 0 ? 0 : r.rise_count > n / 4 ? n / 4 : r.rise_count;
    const jsize falls = r.fall_count < 0 ? 0 : r.fall_count > n / 4 ? n / 4 : r.fall_count;
    const jint v[9] = {r.reserved, r.has_invalid, r.invalid_count, r.above_count, r.between_count,
                       r.below_count, r.length, r.rise_count, r.fall_count};
    const float e[2] = {r.max_value, r.min_value};
    (*env)->SetFloatArrayRegion(env, wave, 0, n, r.wave);
    /* With no entries the copy is skipped, so the index pointer isn't used at all in that case. */
    if (rises) (*env)->SetIntArrayRegion(env, rise, 0, rises, r.rise_index);
    if (falls) (*env)->SetIntArrayRegion(env, fall, 0, falls, r.fall_index);
    (*env)->SetIntArrayRegion(env, ints, 0, 9, v);
    (*env)->SetFloatArrayRegion(env, extremes, 0, 2, e);
    alg_tbr_wave_free(&r);
    return 0;
}

/* The five scores into scores; false (nothing written) when the baseline,
 * values 59..178, has no spread after outlier cleaning: every score would
 * then be a division by zero. */
JNIEXPORT jboolean JNICALL FN(radar)(JNIEnv *env, jclass cls, jdoubleArray series, jintArray scores) {
    (void)cls;
    /* 179 is the least length that holds the baseline: it starts at index 59 and has 120 values,
       so it ends at index 178. */
    if (!length_is(env, series, 179, 1) || !length_is(env, scores, 5, 0)) return JNI_FALSE;
    jsize n = 0;
    double *x = doubles(env, series, &n);
    double *cleaned = x ? buffer(env, (size_t)n * sizeof(double)) : NULL;
    jboolean ok = JNI_FALSE;
    if (cleaned) {
        memcpy(cleaned, x, (size_t)n * sizeof(double));
        /* Cleaning works in place, so it gets a copy; rader_map below is given the uncleaned
           series x. */
        outlier_pro(cleaned, n);
        /* Tests the spread before rader_map runs, so a flat baseline leaves ok false and scores
           untouched. */
        if (rader_cal_std(cleaned + 59, 120) != 0.0) {
            radar_scores_t r;
            memset(&r, 0, sizeof r);
            rader_map(x, n, &r);
            const jint v[5] = {r.spread_score, r.low_share_score, r.trend_score, r.peak_score, r.mean_score};
            (*env)->SetIntArrayRegion(env, scores, 0, 5, v);
            /* Set only after the scores are written. JNI_FALSE also comes back after a failed
               length check or allocation, but then an exception is pending, which sets those cases
               apart from a flat baseline. */
            ok = JNI_TRUE;
        }
    }
    free(cleaned);
    free(x);
    return ok;
}

/* ints: stability, score; figures: potential, percent. */
JNIEXPORT void JNICALL FN(mindfulness)(JNIEnv *env, jclass cls, jdoubleArray series, jintArray ints,
                                       jdoubleArray figures) {
    (void)cls;
    if (!length_is(env, series, 1, 1) || !length_is(env, ints, 2, 0) || !length_is(env, figures, 2, 0)) return;
    jsize n = 0;
    double *x = doubles(env, series, &n);
    if (!x) return;
    /* The scores come back by value, so the copy of the series can be freed at once. */
    const mindfulness_score_t r = getMindfulnessScore(x, n);
    free(x);
    const jint v[2] = {r.stability, r.score};
    const double f[2] = {r.potential, r.percent};
    (*env)->SetIntArrayRegion(env, ints, 0, 2, v);
    (*env)->SetDoubleArrayRegion(env, figures, 0, 2, f);
}

JNIEXPORT void JNICALL FN(smooth)(JNIEnv *env, jclass cls, jdoubleArray series, jdoubleArray out) {
    (void)cls;
    if (!length_is(env, series, 1, 1)) return;
    /* The output must match the input's length exactly, because n values are written back. A null
       out is caught by the same check. */
    if (!length_is(env, out, (*env)->GetArrayLength(env, series), 0)) return;
    jsize n = 0;
    double *x = doubles(env, series, &n);
    double *y = x ? buffer(env, (size_t)n * sizeof(double)) : NULL;
    if (y) {
        /* Clears the output first, so an element that the smoothing doesn't write reaches Java as
           0. */
        memset(y, 0, (size_t)n * sizeof(double));
        smooth_pro(x, n, y);
        (*env)->SetDoubleArrayRegion(env, out, 0, n, y);
    }
    free(y);
    free(x);
}

JNIEXPORT void JNICALL FN(quantize)(JNIEnv *env, jclass cls, jdoubleArray series, jdouble upper, jdouble lower,
                                    jdoubleArray out) {
    (void)cls;
    if (!length_is(env, series, 1, 1)) return;
    if (!length_is(env, out, (*env)->GetArrayLength(env, series), 0)) return;
    jsize n = 0;
    double *x = doubles(env, series, &n);
    /* Same pattern as smooth: y is NULL if either allocation failed, and the caller's array is
       then left as it was. */
    double *y = x ? buffer(env, (size_t)n * sizeof(double)) : NULL;
    if (y) {
        memset(y, 0, (size_t)n * sizeof(double));
        quantization_algorithm(x, n, upper, lower, y);
        (*env)->SetDoubleArrayRegion(env, out, 0, n, y);
    }
    free(y);
    free(x);
}

/* Windows of 512 samples starting hop apart over two channels of equal
 * length; out: per window the 4-8 Hz coherence and the five band means. */
JNIEXPORT void JNICALL FN(coherence)(JNIEnv *env, jclass cls, jdoubleArray ch0, jdoubleArray ch1, jint hop,
                                     jdoubleArray out) {
    (void)cls;
    if (!length_is(env, ch0, 512, 1) || hop < 1) {
        if (hop < 1) throw_named(env, "java/lang/IllegalArgumentException", "hop below 1");
        return;
    }
    const jsize n = (*env)->GetArrayLength(env, ch0);
    /* With n = 1000 and hop = 100 this gives 488 / 100 + 1 = 5 windows, starting at 0, 100, 200,
       300 and 400. The last ends at 912, and the 88 samples after it are not used. */
    const jsize windows = (n - 512) / hop + 1;
    if (!length_is(env, ch1, n, 0) || !length_is(env, out, 6 * windows, 0)) return;
    /* Results gather in a C buffer and go to Java in one copy after the loop, so a failed
       allocation leaves out unchanged. */
    double *rows = buffer(env, (size_t)windows * 6 * sizeof(double));
    if (!rows) return;
    /* both holds the two channels' windows back to back, 512 samples each, and is refilled for
       every window. */
    double both[1024], spectrum[129];
    for (jsize w = 0; w < windows; ++w) {
        /* The largest start is (windows - 1) * hop, which is at most n - 512, so the reads below
           stay inside both channels. */
        const jsize at = w * hop;
        double *r = rows + 6 * w;
        (*env)->GetDoubleArrayRegion(env, ch0, at, 512, both);
        (*env)->GetDoubleArrayRegion(env, ch1, at, 512, both + 512);
        /* Index 0 of the row is the 4-8 Hz coherence, computed from the joined buffer. Indexes 1
           to 5 are the band means, which freq_coh_cal derives from the spectrum that mscohere_fun
           must fill first. */
        r[0] = get_alg_coherence(both, 512);
        mscohere_fun(both, both + 512, spectrum);
        freq_coh_cal(spectrum, r + 1, r + 2, r + 3, r + 4, r + 5);
    }
    (*env)->SetDoubleArrayRegion(env, out, 0, 6 * windows, rows);
    free(rows);
}
