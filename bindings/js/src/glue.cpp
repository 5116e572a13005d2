// The C entry points of the WebAssembly module, called by alg_algorithm.mjs.
//
// Each function moves numbers between the module's memory and the library
// (or the alg tool's own analyses, for the whole-recording functions and the
// session summary), and writes what it produces into buffers the caller
// sized.  Values are checked in JavaScript, which gives the messages; sizes
// are checked here once more, so that nothing passed in can make the library
// read or write outside a buffer.  A failure leaves its message in
// algjs_error() and returns -1.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "alg_algorithm.h"
#include "alg_engine.h"
#include "analysis.h"
#include "commands.h"
#include "progress.h"
#include "readers.h"
#include "recording.h"
#include "session.h"

namespace {

std::string g_error;
std::string g_text[3];  // the last session: JSON, HTML, text

int fail(const std::string &message) {
    g_error = message;
    return -1;
}

// Runs f, turning the tool's and the allocator's exceptions into -1 and a message.
template <class F>
int guarded(F &&f) {
    try {
        return f();
    } catch (const algcli::InputError &e) {
        return fail(e.what());
    } catch (const algcli::UsageError &e) {
        return fail(e.what());
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}

algcli::Recording recording_of(const double *ch0, const double *ch1, int n) {
    algcli::Recording rec;
    rec.path = "samples";
    rec.format = "array";
    rec.ch0.assign(ch0, ch0 + n);
    rec.ch1.assign(ch1, ch1 + n);
    return rec;
}

// A step row as the JavaScript side reads it: 13 doubles (sample, time_s,
// the eleven figures) and 5 ints (step_done, result_valid, both codes,
// amplitude_flag).
void put_row(const algcli::RealtimeRow &row, double *f, int32_t *i) {
    const alg_result_t &r = row.result;
    const double v[13] = {static_cast<double>(row.sample), static_cast<double>(row.sample) / ALG_RATE_HZ,
                          r.tbr_corr_index, r.log_tbr, r.alpha_asymmetry, r.log_beta_ratio, r.log_slow_fast,
                          r.log_slow_fast_2, r.alpha, r.beta, r.theta, r.delta, r.gamma};
    std::memcpy(f, v, sizeof v);
    i[0] = r.step_done;
    i[1] = r.result_valid;
    i[2] = r.signal_code[0];
    i[3] = r.signal_code[1];
    i[4] = row.amplitude_flag;
}

// One headband fed any number of samples: the tool's per-block analysis
// behind a buffer for the samples that do not fill a block yet.
struct JsHeadband {
    std::unique_ptr<algcli::Headband> analysis = std::make_unique<algcli::Headband>();
    double block[2 * ALG_BLOCK] = {};
    int pending = 0;
    long long fed = 0;  // samples per channel handed over, pending ones included
};

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *algjs_error() { return g_error.c_str(); }
EMSCRIPTEN_KEEPALIVE const char *algjs_version() { return alg_version(); }
EMSCRIPTEN_KEEPALIVE int algjs_self_check() { return alg_self_check(); }
EMSCRIPTEN_KEEPALIVE const char *algjs_signal_code_name(int code, int channel) {
    return alg_signal_code_name(code, channel);
}

// ------------------------------------------------------------ headbands

EMSCRIPTEN_KEEPALIVE JsHeadband *algjs_headband_create() {
    try {
        return new JsHeadband;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

EMSCRIPTEN_KEEPALIVE void algjs_headband_destroy(JsHeadband *h) { delete h; }

EMSCRIPTEN_KEEPALIVE int algjs_headband_reset(JsHeadband *h) {
    return guarded([&] {
        h->analysis = std::make_unique<algcli::Headband>();
        h->pending = 0;
        h->fed = 0;
        return 0;
    });
}

EMSCRIPTEN_KEEPALIVE int algjs_headband_pending(const JsHeadband *h) { return h->pending; }
EMSCRIPTEN_KEEPALIVE double algjs_headband_fed(const JsHeadband *h) { return static_cast<double>(h->fed); }

// Samples of both channels (n each) into blocks; rows for the steps (or
// every block) into f (13 doubles a row) and i (5 ints a row), at most
// capacity rows.  Returns the rows written.
EMSCRIPTEN_KEEPALIVE int algjs_headband_feed(JsHeadband *h, const double *ch0, const double *ch1, int n, int every_block,
                                             double *f, int32_t *i, int capacity) {
    if (n < 0 || capacity < (h->pending + n) / ALG_BLOCK) return fail("algjs_headband_feed: room for too few rows");
    int rows = 0, at = 0;
    algcli::RealtimeRow row;
    while (at < n) {
        const int take = std::min(ALG_BLOCK - h->pending, n - at);
        std::memcpy(h->block + h->pending, ch0 + at, sizeof(double) * take);
        std::memcpy(h->block + ALG_BLOCK + h->pending, ch1 + at, sizeof(double) * take);
        h->pending += take;
        h->fed += take;
        at += take;
        if (h->pending < ALG_BLOCK) break;
        h->pending = 0;
        h->analysis->process(h->block, row);
        if (!row.result.step_done && !every_block) continue;
        put_row(row, f + 13 * rows, i + 5 * rows);
        ++rows;
    }
    return rows;
}

// One block of 58 values, channel 0's 29 then channel 1's; one row.
EMSCRIPTEN_KEEPALIVE int algjs_headband_block(JsHeadband *h, const double *block, double *f, int32_t *i) {
    if (h->pending != 0) return fail("algjs_headband_block: samples are waiting for a block");
    algcli::RealtimeRow row;
    h->analysis->process(block, row);
    h->fed += ALG_BLOCK;
    put_row(row, f, i);
    return 1;
}

// A whole recording through the tool's real-time analysis (a fresh
// headband); rows as for algjs_headband_feed.
EMSCRIPTEN_KEEPALIVE int algjs_realtime(const double *ch0, const double *ch1, int n, int every_block, double *f,
                                        int32_t *i, int capacity) {
    return guarded([&] {
        const algcli::Recording rec = recording_of(ch0, ch1, n);
        int rows = 0;
        algcli::run_realtime({&rec}, every_block != 0, [&](const algcli::RealtimeRow &row) {
            if (rows >= capacity) throw std::length_error("algjs_realtime: room for too few rows");
            put_row(row, f + 13 * rows, i + 5 * rows);
            ++rows;
        });
        return rows;
    });
}

// ------------------------------------------------------------ sleep

EMSCRIPTEN_KEEPALIVE alg_sleep *algjs_sleep_create() { return alg_sleep_create(); }
EMSCRIPTEN_KEEPALIVE void algjs_sleep_destroy(alg_sleep *s) { alg_sleep_destroy(s); }
EMSCRIPTEN_KEEPALIVE void algjs_sleep_reset(alg_sleep *s) { alg_sleep_reset(s); }
EMSCRIPTEN_KEEPALIVE int algjs_sleep_process(alg_sleep *s, const double *block) { return alg_sleep_process(s, block); }

// quality: the seven ints of sleep_cfg_t; f: drop_onset_time,
// drop_onset_value, steady_onset_time, steady_onset_value, current_rms,
// rms_threshold, older_half_std, hf_smoothed; i: onset_index,
// spindle_end[0..5], spindle_start, sleep_confirm_index.
EMSCRIPTEN_KEEPALIVE int algjs_sleep_state(const alg_sleep *s, int32_t *quality, double *f, int32_t *i) {
    auto sp = std::make_unique<spindle_state_t>();
    sleep_cfg_t q{};
    alg_sleep_save(s, &q, sp.get());
    const int32_t qv[7] = {q.step_done, q.block_count, q.artifact_flag, q.artifact_hold,
                           q.amplitude_flag, q.amplitude_hold, q.bad_signal};
    std::memcpy(quality, qv, sizeof qv);
    const double fv[8] = {sp->drop_onset_time, sp->drop_onset_value, sp->steady_onset_time, sp->steady_onset_value,
                          sp->current_rms, sp->rms_threshold, sp->older_half_std, sp->hf_smoothed};
    std::memcpy(f, fv, sizeof fv);
    i[0] = sp->onset_index;
    std::memcpy(i + 1, sp->spindle_end, sizeof sp->spindle_end);
    i[7] = sp->spindle_start;
    i[8] = sp->sleep_confirm_index;
    return 0;
}

// A whole night through the tool's sleep analysis; its JSON record (the
// one `alg sleep --json` writes) in algjs_text(0).
EMSCRIPTEN_KEEPALIVE int algjs_sleep_night(const double *ch0, const double *ch1, int n) {
    return guarded([&] {
        const algcli::SleepOutcome out = algcli::run_sleep(recording_of(ch0, ch1, n));
        g_text[0] = algcli::sleep_json(out).dump();
        return 0;
    });
}

// ------------------------------------------------------------ coherence

// Windows of 512 samples every hop samples; out: 6 doubles per window (the
// 4-8 Hz coherence, then the five band means).  Returns the windows.
EMSCRIPTEN_KEEPALIVE int algjs_coherence(const double *ch0, const double *ch1, int n, int hop, double *out,
                                         int capacity) {
    if (n < ALG_NFFT || hop < 1) return fail("algjs_coherence: too few samples or a hop below 1");
    const int windows = (n - ALG_NFFT) / hop + 1;
    if (capacity < windows) return fail("algjs_coherence: room for too few windows");
    double both[2 * ALG_NFFT], spectrum[129];
    for (int w = 0; w < windows; ++w) {
        const int at = w * hop;
        double *r = out + 6 * w;
        std::memcpy(both, ch0 + at, sizeof(double) * ALG_NFFT);
        std::memcpy(both + ALG_NFFT, ch1 + at, sizeof(double) * ALG_NFFT);
        r[0] = get_alg_coherence(both, ALG_NFFT);
        mscohere_fun(both, both + ALG_NFFT, spectrum);
        freq_coh_cal(spectrum, r + 1, r + 2, r + 3, r + 4, r + 5);
    }
    return windows;
}

// ------------------------------------------------------------ reports

// f: mean, max; rank: the record's rank; scores: n values.
EMSCRIPTEN_KEEPALIVE int algjs_focus(const double *x, int n, int type, double *scores, double *f, int32_t *rank) {
    if (n < 1) return fail("algjs_focus: an empty series");
    double mean = 0, max = 0;
    int r = 0;
    std::fill(scores, scores + n, 0.0);
    const focus_report_t rep = focus_score_calculate(x, n, scores, &mean, &max, &r, type);
    f[0] = rep.mean;
    f[1] = rep.max;
    *rank = rep.rank;
    return 0;
}

// curve, flags, down, up: n each; i: low_percent, has_invalid,
// invalid_count, above_count, between_count, below_count, invalid_total,
// down_count, up_count; f: max_value, min_value, upper, lower.
EMSCRIPTEN_KEEPALIVE int algjs_tbr_report(const double *x, int n, double *curve, int32_t *flags, int32_t *down,
                                          int32_t *up, int32_t *i, double *f) {
    if (n < 1) return fail("algjs_tbr_report: an empty series");
    tbr_result_t r;
    if (alg_tbr_report(x, n, &r) != 0) return fail("out of memory");
    const int downs = std::clamp(r.down_count, 0, n), ups = std::clamp(r.up_count, 0, n);
    std::memcpy(curve, r.curve, sizeof(double) * n);
    std::memcpy(flags, r.valid_flags, sizeof(int) * n);
    std::memcpy(down, r.down_index, sizeof(int) * downs);
    std::memcpy(up, r.up_index, sizeof(int) * ups);
    const int32_t v[9] = {r.low_percent, r.has_invalid, r.has_invalid ? r.invalid_count : 0, r.above_count,
                          r.between_count, r.below_count, r.has_invalid ? r.invalid_total : 0, r.down_count,
                          r.up_count};
    std::memcpy(i, v, sizeof v);
    const double fv[4] = {r.max_value, r.min_value, r.upper, r.lower};
    std::memcpy(f, fv, sizeof fv);
    alg_tbr_report_free(&r);
    return 0;
}

// wave: n; rise, fall: n / 4 each; i: reserved, has_invalid, invalid_count,
// above_count, between_count, below_count, length, rise_count, fall_count;
// e: max_value, min_value.
EMSCRIPTEN_KEEPALIVE int algjs_tbr_wave(const float *x, int n, float high, float low, float *wave, int32_t *rise,
                                        int32_t *fall, int32_t *i, float *e) {
    if (n < 1) return fail("algjs_tbr_wave: an empty series");
    tbr_output_t r;
    if (alg_tbr_wave(x, n, high, low, &r) != 0) return fail("out of memory");
    const int rises = std::clamp(r.rise_count, 0, n / 4), falls = std::clamp(r.fall_count, 0, n / 4);
    std::memcpy(wave, r.wave, sizeof(float) * n);
    std::memcpy(rise, r.rise_index, sizeof(int) * rises);
    std::memcpy(fall, r.fall_index, sizeof(int) * falls);
    const int32_t v[9] = {r.reserved, r.has_invalid, r.invalid_count, r.above_count, r.between_count,
                          r.below_count, r.length, r.rise_count, r.fall_count};
    std::memcpy(i, v, sizeof v);
    e[0] = r.max_value;
    e[1] = r.min_value;
    alg_tbr_wave_free(&r);
    return 0;
}

// The five scores; 1 (nothing written) when the baseline, values 59..178,
// has no spread after outlier cleaning: every score would be a division by
// zero.
EMSCRIPTEN_KEEPALIVE int algjs_radar(const double *x, int n, int32_t *scores) {
    if (n < 179) return fail("algjs_radar: fewer than 179 values");
    std::vector<double> s(x, x + n), cleaned(x, x + n);
    outlier_pro(cleaned.data(), n);
    if (rader_cal_std(cleaned.data() + 59, 120) == 0.0) return 1;
    radar_scores_t r{};
    rader_map(s.data(), n, &r);
    const int32_t v[5] = {r.spread_score, r.low_share_score, r.trend_score, r.peak_score, r.mean_score};
    std::memcpy(scores, v, sizeof v);
    return 0;
}

// i: stability, score; f: potential, percent.
EMSCRIPTEN_KEEPALIVE int algjs_mindfulness(const double *x, int n, int32_t *i, double *f) {
    if (n < 1) return fail("algjs_mindfulness: an empty series");
    const mindfulness_score_t r = getMindfulnessScore(x, n);
    i[0] = r.stability;
    i[1] = r.score;
    f[0] = r.potential;
    f[1] = r.percent;
    return 0;
}

EMSCRIPTEN_KEEPALIVE int algjs_smooth(const double *x, int n, double *y) {
    if (n < 1) return fail("algjs_smooth: an empty series");
    std::vector<double> s(x, x + n);
    std::fill(y, y + n, 0.0);
    smooth_pro(s.data(), n, y);
    return 0;
}

EMSCRIPTEN_KEEPALIVE int algjs_quantize(const double *x, int n, double upper, double lower, double *y) {
    if (n < 1) return fail("algjs_quantize: an empty series");
    std::fill(y, y + n, 0.0);
    quantization_algorithm(x, n, upper, lower, y);
    return 0;
}

// ------------------------------------------------------------ frames

// i: valid, frame_type, sample_count, has_marker, marker_index,
// marker_value; samples: ch0[50] then ch1[50]; flags: ch0_flag[50] then
// ch1_flag[50].
EMSCRIPTEN_KEEPALIVE int algjs_parse_frame(const char *text, int32_t *i, double *samples, int32_t *flags) {
    const frame_data_t fr = Split_data_frame(text);
    const int32_t v[6] = {fr.valid, fr.frame_type, fr.sample_count, fr.has_marker, fr.marker_index, fr.marker_value};
    std::memcpy(i, v, sizeof v);
    std::memcpy(samples, fr.ch0, sizeof fr.ch0);
    std::memcpy(samples + 50, fr.ch1, sizeof fr.ch1);
    std::memcpy(flags, fr.ch0_flag, sizeof fr.ch0_flag);
    std::memcpy(flags + 50, fr.ch1_flag, sizeof fr.ch1_flag);
    return 0;
}

// ------------------------------------------------------------ the session

// The recording at path (in the module's file system) read as `alg
// session` reads it (format "auto", "csv" or "frames") and summarised: the
// JSON `alg session --json` writes in algjs_text(0), the report page in
// algjs_text(1) when html is set, the text summary in algjs_text(2).
EMSCRIPTEN_KEEPALIVE int algjs_session(const char *path, const char *format, int notch, int html) {
    return guarded([&] {
        algcli::set_progress_enabled(false);
        algcli::ReadOptions ro;
        ro.format = format;
        const algcli::Recording rec = algcli::read_recording(path, ro);
        algcli::SessionOptions so;
        so.notch = notch;
        const std::vector<algcli::SessionRecording> results{algcli::analyse_recording(rec, so)};
        g_text[0] = algcli::session_json(results, so).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        g_text[1] = html ? algcli::session_html(results, so) : std::string();
        g_text[2] = algcli::session_text(results[0]);
        return 0;
    });
}

EMSCRIPTEN_KEEPALIVE const char *algjs_text(int which) { return which >= 0 && which < 3 ? g_text[which].c_str() : ""; }
EMSCRIPTEN_KEEPALIVE int algjs_text_length(int which) {
    return which >= 0 && which < 3 ? static_cast<int>(g_text[which].size()) : 0;
}

}  // extern "C"
