// alg session: every analysis of the library on a whole recording, what is
// wrong with the recording (diagnostics), and the summary as text, JSON and
// an HTML report.  `alg demo` runs the same code on simulated recordings.
#ifndef ALG_CLI_SESSION_H
#define ALG_CLI_SESSION_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alg_extras.h"
#include "analysis.h"
#include "commands.h"
#include "recording.h"

namespace algcli {

using ojson = nlohmann::ordered_json;

// printf into a string, of any length (the texts of the diagnostics and
// the summary).
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));

// ------------------------------------------------------------ raw signal

// Figures of the raw samples of one channel, before any notch and before
// the library: what the diagnostics judge.
struct ChannelMeasures {
    double median = 0;       // microvolts
    double mad = 0;          // median absolute deviation from the median
    double drift = 0;        // range of the medians of 10 s stretches
    double mains50 = 0;      // share of the 1-124 Hz power in 49-51 Hz
    double mains60 = 0;      // share in 59-61 Hz
    long long positive_rail = 0, negative_rail = 0;  // samples at either converter rail
};

struct SignalMeasures {
    ChannelMeasures ch[2];
    long long segments = 0;  // 512-sample stretches the mains shares are taken over
};

class SampleSpool;
SignalMeasures measure_signal(const SampleSpool &spool);

// Calls fn with each whole stretch of `length` samples of the channel, in
// order (a last partial stretch is left out).
void for_each_stretch(const SampleSpool &spool, int channel, long long length,
                      const std::function<void(const double *)> &fn);

// Where the spectrum of the raw samples ends: the frequency above which
// less than 1e-5 of the 2-124 Hz power lies (Hann-windowed 512-sample
// stretches without contact faults, both channels).
struct BandLimit {
    double top_hz = 0;       // 0 until measured
    double share_above = 0;  // share of the power above top_hz
    long long segments = 0;
};

BandLimit measure_band_limit(const SampleSpool &spool);

// --------------------------------------------------------- the analyses

struct StepRow {
    long long sample = 0;  // end of the analysis window
    alg_result_t result{};
    int amplitude_flag = 0;
    bool settling = false;  // the window still holds the filters' settling
};

// Each channel's ten band shares (percent) over the clean steps past the
// settling, summed as the steps arrive, so that the steps themselves need
// not keep them (a day holds 172,800 steps).
struct BandShares {
    long long steps = 0;                   // clean steps past the settling
    double sum[2][ALG_BANDS] = {};         // all their shares, summed in order
    double finite_sum[2][ALG_BANDS] = {};  // the finite ones, summed in order
    long long finite[2][ALG_BANDS] = {};   // and how many there were
    // band_rel: band b of channel k at 2b + k, as the headband's record has it.
    void add(const double *band_rel) {
        ++steps;
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < ALG_BANDS; ++b) {
                const double v = band_rel[2 * b + c];
                sum[c][b] += v;
                if (!std::isfinite(v)) continue;
                finite_sum[c][b] += v;
                ++finite[c][b];
            }
    }
};

struct Skipped {
    std::string analysis;  // "realtime", "coherence", "tbr", "radar", ...
    std::string reason;
};

struct Diagnostic {
    std::string id;        // e.g. "mains_60hz", "dc_offset", "too_short"
    std::string severity;  // "warning": results are affected; "note": for information
    std::string title;     // what was found, with the figures
    std::string meaning;   // what it means for the results
    std::string action;    // what to do about it
    std::vector<std::string> details;  // one line per item (the skipped analyses)
    ojson figures = ojson::object();
};

struct SessionOptions {
    int notch = 0;         // 0, 50 or 60
    // Samples kept in memory before the copy of a recording read from a file
    // moves to a temporary file, and the memory the eye blink and muscle
    // search may take before its working signals do (tests set both to 0).
    long long spool_memory_samples = 1LL << 21;   // about 2.3 hours
    long long event_memory_bytes = 32LL << 20;
};

// Finite values summed in order (the same figures a sum in any language
// gives over the same rows), with their least and greatest.
struct Range {
    double lo = INFINITY, hi = -INFINITY, sum = 0;
    long long n = 0;
    void add(double v) {
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        ++n;
    }
    double mean() const { return n ? sum / static_cast<double>(n) : NAN; }
    ojson json() const {
        if (!n) return nullptr;
        return {{"mean", mean()}, {"min", lo}, {"max", hi}};
    }
};

// The coherence windows' figures, summed as the windows arrive (a day holds
// 86,400 of them).
struct CoherenceFigures {
    long long windows = 0;
    Range coherence, bands[5], mean_removed, mean_removed_bands[5];
    // The windows where both 4-8 Hz figures are finite, and their sums.
    long long both = 0;
    double both_plain = 0, both_removed = 0;
    void add(const CoherenceRow &c) {
        ++windows;
        coherence.add(c.coherence);
        mean_removed.add(c.mean_removed);
        for (int k = 0; k < 5; ++k) {
            bands[k].add(c.bands[k]);
            mean_removed_bands[k].add(c.mean_removed_bands[k]);
        }
        if (!std::isfinite(c.coherence) || !std::isfinite(c.mean_removed)) return;
        both_plain += c.coherence;
        both_removed += c.mean_removed;
        ++both;
    }
};

// Channel labels as the text and the report show them: valid UTF-8 (an
// invalid sequence becomes U+FFFD), at most kShownLabelChars characters (a longer label keeps its first 63 and ends in
// "…"), and "EEG (1)", "EEG (2)" where both channels would show the same.
// The JSON summary keeps the labels in full.
constexpr size_t kShownLabelChars = 64;
std::string cut_label(const std::string &label, size_t max_chars = kShownLabelChars);
void shown_labels(const std::string full[2], std::string shown[2]);

struct SessionRecording {
    std::string path, format;
    std::string labels[2];       // as shown (see shown_labels)
    std::string full_labels[2];  // as the recording gives them
    long long samples = 0;
    int notch = 0;
    std::vector<Event> events;
    SignalMeasures raw;
    BandLimit band_limit;

    // Real-time path: one row per analysis step.
    std::vector<StepRow> steps;
    BandShares band_shares;
    RealtimeFileStats stats;
    // Coherence on 512-sample windows every second: the figures, and the
    // 4-8 Hz coherence of each window (its first sample, value) for the chart.
    CoherenceFigures coherence;
    std::vector<std::pair<long long, double>> coherence_series;
    // Eye blinks and muscle bursts (alg_find_events), ordered by start.
    std::vector<alg_event_t> found;
    // The reports fed from the steps (null when skipped): the figures of the
    // records `alg report` prints for the same series, without their
    // per-value arrays (a day's would take tens of megabytes as JSON values).
    ojson focus, tbr, wave, quantize, radar, mindfulness;
    // The arrays the charts draw, kept as plain vectors: the TBR report's
    // curve, its valid flags and crossings (indices into the valid values),
    // and the focus scores.
    std::vector<double> tbr_curve, focus_scores;
    std::vector<int> tbr_valid, tbr_up, tbr_down;
    std::vector<double> tbr_series;  // log_tbr per step, 1000 where no fresh band block
    // Sleep path, when the recording is long enough for its onset search.
    bool sleep_run = false;
    SleepOutcome sleep;

    std::vector<Skipped> skipped;
    std::vector<Diagnostic> diagnostics;
};

// A recording in memory.
SessionRecording analyse_recording(const Recording &rec, const SessionOptions &opts);
// A recording read once from its source: the samples are kept in memory for
// a short recording and in a temporary file for a long one, so memory holds
// the results (a few MB an hour), not the samples.  info receives what the
// reader found (its notes and counters, the events), without samples.
SessionRecording analyse_source(SampleSource &src, const SessionOptions &opts, Recording &info);

// Fills in r.diagnostics from the measures, the steps and the skipped analyses.
void diagnose(SessionRecording &r);
// The diagnostics of recordings made elsewhere (a band-limited spectrum, the
// sleep path's flags on an awake recording, the amplitude watch's cause);
// diagnose() calls it.
void diagnose_recording(SessionRecording &r);

// ------------------------------------------------------------ the output

std::string session_text(const SessionRecording &r);
ojson session_json(const std::vector<SessionRecording> &recs, const SessionOptions &opts);
// JSON text made safe to stand inside a <script> element of a page.
std::string json_for_script(const std::string &json);
// The report page: the diagnostics, then the charts of every recording.
std::string session_html(const std::vector<SessionRecording> &recs, const SessionOptions &opts);

struct SessionOutputs {
    std::string html, json;  // paths, "" = not written
    std::string title;       // first line of the text summary
};

// Analyses every recording, prints the summary and writes the files asked for.
int run_session(const std::vector<Recording> &recs, const SessionOptions &opts, const SessionOutputs &out);
// The same over recordings read piece by piece, one after the other.
int run_session(const std::vector<std::unique_ptr<SampleSource>> &sources, const SessionOptions &opts,
                const SessionOutputs &out);

}  // namespace algcli

#endif
