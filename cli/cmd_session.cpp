// alg session: runs every analysis on each recording (the real-time path,
// coherence, the reports fed from the steps and, when the recording is long
// enough, the sleep path), prints the diagnostics and a summary, and writes
// the summary as JSON and the charts as an HTML report on request.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <functional>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>

#include "alg_engine.h"
#include "bands.h"
#include "events.h"
#include "notch.h"
#include "output.h"
#include "readers.h"
#include "session.h"
#include "spool.h"

namespace algcli {
namespace {

// A report needs this many values: the TBR report a 120-value baseline and
// two more, the radar map its baseline at values 59-178.
constexpr long long kTbrMinimum = 122;
constexpr long long kRadarMinimum = 179;
// log_tbr of a step without a fresh band block enters the TBR report as this
// marker, the display wave as 9.8 (its own invalid marker, a float).
constexpr double kTbrInvalid = 1000.0;
constexpr float kWaveInvalid = 9.8f;

// The order of these names is the order of the arrays in band_value and, for kIndexNames, in
// index_value. A name and its value are paired by position alone, so both have to be changed
// together.
const char *const kBandNames[5] = {"delta", "theta", "alpha", "beta", "gamma"};
const char *const kIndexNames[5] = {"log_tbr", "tbr_corr_index", "alpha_asymmetry", "log_beta_ratio", "log_slow_fast"};
// Paired by position with the bands and mean_removed_bands arrays of the coherence figures.
const char *const kCohBands[5] = {"coh_1_4", "coh_4_8", "coh_8_13", "coh_13_37", "coh_37_45"};

// "1.2 s", "3 min 0 s", "8 h 0 min": whole units below the largest, rounded.
std::string duration_text(long long samples) {
    const double s = static_cast<double>(samples) / kRate;
    // The test looks at the rounded tenths, so that no "60.0 s" appears: 59.94 s gives 599 and
    // prints "59.9 s", 59.96 s gives 600 and goes on to print "1 min 0 s".
    if (std::round(s * 10) < 600) return fmt("%.1f s", s);
    const long long sec = std::llround(s);
    if (sec < 3600) return fmt("%lld min %lld s", sec / 60, sec % 60);
    // Minutes are rounded from the full duration, not from sec. A recording of 3599.6 s has sec =
    // 3600, skips the minute form and prints "1 h 0 min".
    const long long min = std::llround(s / 60);
    return fmt("%lld h %lld min", min / 60, min % 60);
}

// k runs from 0 to 4 in the order of kBandNames and is not checked. This is not the numbering of
// alg_band_table, which BandShares uses.
double band_value(const alg_result_t &r, int k) {
    const double b[5] = {r.delta, r.theta, r.alpha, r.beta, r.gamma};
    return b[k];
}

double index_value(const alg_result_t &r, int k) {
    const double x[5] = {r.log_tbr, r.tbr_corr_index, r.alpha_asymmetry, r.log_beta_ratio, r.log_slow_fast};
    return x[k];
}

// A report record without its per-value arrays: the figures of the summary.
ojson scalars(const ojson &report) {
    // An analysis that did not run is a null record and stays null. Calling this on an already
    // reduced record changes nothing, which session_json relies on when it applies it again.
    if (report.is_null()) return nullptr;
    ojson j = ojson::object();
    for (auto it = report.begin(); it != report.end(); ++it)
        if (!it.value().is_array()) j[it.key()] = it.value();
    return j;
}


// The TBR report and display wave through the re-entrant forms, as the
// records `alg report tbr` and `alg report wave` print.
ojson tbr_report(const std::vector<double> &x) {
    // The caller has to make sure of the 122 valid values, because unlike the report command's
    // tbr() this form does not count them. Running out of memory ends as bad_alloc rather than as
    // an error about the input.
    const int n = static_cast<int>(x.size());
    tbr_result_t t{};
    if (alg_tbr_report(x.data(), n, &t) != 0) throw std::bad_alloc();
    // Owns the arrays inside t, not t itself, which lives on the stack. They are released after
    // the returned JSON has been built from them, and also when building it throws. The guard is
    // set up only once the call has succeeded.
    std::unique_ptr<tbr_result_t, void (*)(tbr_result_t *)> owner(&t, alg_tbr_report_free);
    return {{"kind", "tbr"},
            {"count", n},
            {"low_percent", t.low_percent},
            {"has_invalid", t.has_invalid},
            {"invalid_count", t.has_invalid ? t.invalid_count : 0},
            {"invalid_total", t.has_invalid ? t.invalid_total : 0},
            {"above_count", t.above_count},
            {"between_count", t.between_count},
            {"below_count", t.below_count},
            {"max_value", t.max_value},
            {"min_value", t.min_value},
            {"upper", t.upper},
            {"lower", t.lower},
            {"down_count", t.down_count},
            {"down_index", std::vector<int>(t.down_index, t.down_index + t.down_count)},
            {"up_count", t.up_count},
            {"up_index", std::vector<int>(t.up_index, t.up_index + t.up_count)},
            {"curve", std::vector<double>(t.curve, t.curve + n)},
            {"valid_flags", std::vector<int>(t.valid_flags, t.valid_flags + n)}};
}

// Expects the series already in float with 9.8 in place of the TBR marker. As in tbr_report, the
// guard releases the arrays after their contents have been copied into the result.
ojson tbr_wave(const std::vector<float> &x, double high, double low) {
    const int n = static_cast<int>(x.size());
    tbr_output_t w{};
    if (alg_tbr_wave(x.data(), n, static_cast<float>(high), static_cast<float>(low), &w) != 0) throw std::bad_alloc();
    std::unique_ptr<tbr_output_t, void (*)(tbr_output_t *)> owner(&w, alg_tbr_wave_free);
    return {{"kind", "wave"},
            {"count", n},
            {"high", static_cast<float>(high)},
            {"low", static_cast<float>(low)},
            {"has_invalid", w.has_invalid},
            {"invalid_count", w.invalid_count},
            {"above_count", w.above_count},
            {"between_count", w.between_count},
            {"below_count", w.below_count},
            {"max_value", w.max_value},
            {"min_value", w.min_value},
            {"length", w.length},
            {"rise_count", w.rise_count},
            {"rise_index", std::vector<int>(w.rise_index, w.rise_index + w.rise_count)},
            {"fall_count", w.fall_count},
            {"fall_index", std::vector<int>(w.fall_index, w.fall_index + w.fall_count)},
            {"wave", std::vector<double>(w.wave, w.wave + n)}};
}

}  // namespace

// Formats in two passes, the first to measure and the second to write, so the result has no length
// limit. Arguments pass through C varargs, so strings have to be given as c_str(). A formatting
// error gives an empty string.
std::string fmt(const char *f, ...) {
    va_list ap, again;
    va_start(ap, f);
    // The first vsnprintf uses up ap, so the second pass needs a copy taken before it.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, f, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The size includes one byte more than the text for the terminating null, which lands on the
    // terminator the string already has.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, f, again);
    va_end(again);
    return out;
}

// ----------------------------------------------------------- the analyses

std::string cut_label(const std::string &label, size_t max_chars) {
    // Characters are UTF-8 sequences; a byte that starts none counts as one.
    size_t at = 0, chars = 0, cut = std::string::npos;
    // Walks the label one character at a time and stops as soon as one more than allowed turns up.
    // With max_chars 4, "alphabet" becomes "alp" and the ellipsis, four characters in all, while a
    // label of exactly four is returned whole. max_chars must be at least 1.
    while (at < label.size()) {
        // Remembers the byte offset where the last allowed character starts. That character gives
        // way to the ellipsis if the label proves too long, and the cut falls between characters,
        // not inside a multi-byte one.
        if (chars == max_chars - 1) cut = at;
        if (chars == max_chars) return label.substr(0, cut) + "\xe2\x80\xa6";  // U+2026, the ellipsis
        const auto b = static_cast<unsigned char>(label[at]);
        // The leading bits give the sequence length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
        // 14, so three; 0xF0 >> 3 is 30, so four. A stray continuation byte matches none of these
        // and advances by one.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        // A sequence cut off by the end of the label counts as a single byte, which also keeps at
        // + k in the next loop inside the string.
        if (at + len > label.size()) len = 1;
        // If a following byte is not of the form 10xxxxxx the lead byte stands alone. Setting len
        // to 1 also ends the loop, as k is then no longer below it.
        for (size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(label[at + k]) & 0xc0) != 0x80) len = 1;
        at += len;
        ++chars;
    }
    return label;
}

// Derives the two names used in the text and the signal section from the labels as read. The
// originals in full stay unchanged and go into the JSON.
void shown_labels(const std::string full[2], std::string shown[2]) {
    // Invalid UTF-8 (EDF labels need not be UTF-8) shown as U+FFFD, as the
    // JSON writer would write it.
    for (int c = 0; c < 2; ++c) {
        // Dumping with the replace handler puts U+FFFD where the bytes are invalid, and parsing
        // that text back gives a valid string. The default handler would throw on such a label.
        const std::string valid = nlohmann::json::parse(nlohmann::json(full[c]).dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace)).get<std::string>();
        shown[c] = cut_label(valid);
    }
    // Compared after shortening, because two long labels may differ only in the part that was cut
    // off. The numbers then keep the channels apart.
    if (shown[0] == shown[1]) {
        shown[0] += " (1)";
        shown[1] += " (2)";
    }
}

namespace {

// Runs the paged event search over the spool, collecting what it reports through a callback, and
// translates its negative return codes into exceptions.
std::vector<alg_event_t> find_events(const SampleSpool &spool, long long memory_bytes) {
    std::vector<alg_event_t> found;
    // The engine's interface is plain C: the spool travels as an untyped pointer, hence the
    // const_cast, and the lambda captures nothing so that it can become a function pointer. The
    // vector to fill is handed over as the last argument.
    const long long got = alg_find_events_paged(
        SampleSpool::read_samples, const_cast<SampleSpool *>(&spool), spool.size(), memory_bytes, nullptr,
        [](void *to, const alg_event_t *e) { static_cast<std::vector<alg_event_t> *>(to)->push_back(*e); }, &found);
    // -4 means the samples could not be read, and the spool holds the reason. -3 concerns the
    // working files, and any other negative value is treated as lack of memory.
    if (got == -4) throw InputError(spool.error());
    if (got == -3)
        throw InputError("the eye blink and muscle search could not write its working files in the temporary folder "
                         "($TMPDIR, else /tmp): it needs about 16 bytes a sample there");
    if (got < 0) throw std::bad_alloc();
    return found;
}

// Every analysis over the kept samples of one recording; info gives its
// path, format, labels and events.
SessionRecording analyse_spool(const SampleSpool &raw, const Recording &info, const SessionOptions &opts) {
    // Fills one record step by step: measures of the untouched signal, the optional notch, the
    // event search, the real-time steps, the series taken from these, the reports on the series,
    // and the sleep path. What cannot run leaves its field empty and adds an entry to skipped, so
    // a short recording still gives a result.
    SessionRecording r;
    r.path = info.path;
    r.format = info.format;
    r.full_labels[0] = info.labels[0];
    r.full_labels[1] = info.labels[1];
    shown_labels(r.full_labels, r.labels);
    r.samples = raw.size();
    r.events = info.events;
    r.notch = opts.notch;
    // Measured on raw even when a notch is set, so that these figures describe the recording as it
    // was delivered, mains included. The analyses below read the notched copy instead.
    r.raw = measure_signal(raw);
    r.band_limit = measure_band_limit(raw);

    // The notch runs over the recording once, in order, into a copy of its own.
    std::unique_ptr<SampleSpool> notched;
    if (opts.notch) {
        notched = std::make_unique<SampleSpool>(opts.spool_memory_samples);
        Notch notch(opts.notch);
        constexpr long long kPiece = 1 << 16;
        std::vector<double> a, b;
        // Works in pieces of 65,536 samples to bound the memory; 150,000 samples make two full
        // pieces and one of 18,928. The pieces have to follow in order, through the one Notch
        // object made above.
        for (long long at = 0; at < raw.size(); at += kPiece) {
            const long long k = std::min(kPiece, raw.size() - at);
            a.resize(static_cast<size_t>(k));
            b.resize(static_cast<size_t>(k));
            raw.read(at, k, a.data(), b.data());
            notch.run(a, 0, 0);
            notch.run(b, 0, 1);
            notched->append(a.data(), b.data(), static_cast<size_t>(k));
        }
    }
    // From here on the code reads in and not raw, whether or not there is a notch. The reference
    // points into notched, which therefore has to live to the end of the function.
    const SampleSpool &in = notched ? *notched : raw;
    // The event search first: its working memory is gone before the results
    // of the other analyses accumulate.
    r.found = find_events(in, opts.event_memory_bytes);

    // Real-time path.  run_realtime gives each recording a fresh headband of
    // its own, so it is analysed from the state of a never-used one whatever
    // ran before it.  A step every half second (125 samples) after the first
    // window: room for them from the start, as a day holds 172,800.
    r.steps.reserve(static_cast<size_t>(in.size() / 125 + 2));
    // Each analysis that reads through a source gets a new one over the same spool, so it starts
    // at the first sample again.
    SpoolSource src(in, info);
    // Called with a single source, so the figures of this recording are the first element of what
    // comes back.
    r.stats = run_realtime({&src}, false, [&](const RealtimeRow &row) {
                  StepRow s;
                  s.sample = row.sample;
                  s.result = row.result;
                  s.amplitude_flag = row.amplitude_flag;
                  s.settling = row.settling;
                  // The per-channel shares are summed here because StepRow does not keep band_rel.
                  // The condition is the same as in step_figures, so that the channel means and
                  // the overall means cover the same steps.
                  if (row.result.result_valid && !row.settling) r.band_shares.add(row.band_rel);
                  r.steps.push_back(s);
              }).at(0);
    // The report series: log_tbr (attention, TBR, radar, quantize) and the
    // alpha share (mindfulness) of the steps with a fresh result; the TBR
    // report and wave also take the other steps, marked invalid.
    std::vector<double> valid_tbr, alpha_share;
    // Builds two kinds of series. valid_tbr and alpha_share hold the fresh steps only and are
    // equally long; tbr_series has one entry per step, so crossings found in it can be placed on
    // the time axis of the steps.
    for (const StepRow &row : r.steps) {
        const alg_result_t &x = row.result;
        if (x.result_valid) {
            valid_tbr.push_back(x.log_tbr);
            // alpha is a percentage, while the mindfulness report takes fractions: 38 becomes
            // 0.38.
            alpha_share.push_back(x.alpha / 100.0);
        }
        r.tbr_series.push_back(x.result_valid ? x.log_tbr : kTbrInvalid);
    }
    // Without a single step one entry covers all the reports. The branches further down test for
    // steps before adding their own reasons, so that the reports are not listed a second time.
    if (r.steps.empty()) {
        r.skipped.push_back({"realtime", fmt("the first analysis step needs %d samples (%d blocks of %d, %.3f s), the "
                                             "recording has %lld",
                                             kFirstStepBlocks * ALG_BLOCK, kFirstStepBlocks, ALG_BLOCK,
                                             kFirstStepBlocks * ALG_BLOCK / static_cast<double>(kRate), r.samples)});
        r.skipped.push_back({"reports", "focus, tbr, wave, quantize, radar and mindfulness are fed from the analysis "
                                        "steps, and there are none"});
    }

    // Coherence, one 512-sample window every second.
    if (in.size() >= kCoherenceWindow) {
        SpoolSource again(in, info);
        // The number of windows that fit: 1012 samples give (1012 - 512) / 250 + 1 = 3, starting
        // at samples 0, 250 and 500.
        r.coherence_series.reserve(static_cast<size_t>((in.size() - kCoherenceWindow) / kRate + 1));
        run_coherence(again, kRate, [&](const CoherenceRow &row) {
            r.coherence.add(row);
            r.coherence_series.push_back({row.start, row.coherence});
        });
    }
    else
        r.skipped.push_back({"coherence", fmt("it needs one window of %d samples, the recording has %lld",
                                              kCoherenceWindow, r.samples)});

    // The reports over the steps with a fresh result.
    const long long valid = static_cast<long long>(valid_tbr.size());
    // One fresh step is enough for these two reports.
    if (valid > 0) {
        r.focus = run_report("focus", valid_tbr, {});
        // The scores have to be taken out before scalars drops the arrays from the record in the
        // next statement.
        r.focus_scores = r.focus["scores"].get<std::vector<double>>();
        r.focus = scalars(r.focus);
        r.mindfulness = scalars(run_report("mindfulness", alpha_share, {}));
    } else if (!r.steps.empty()) {
        r.skipped.push_back({"focus", "no step gave a fresh result (every step failed detection)"});
        r.skipped.push_back({"mindfulness", "no step gave a fresh result (every step failed detection)"});
    }
    // The gate counts fresh steps, but the report is given tbr_series with the marked steps
    // included. 200 steps of which 100 are fresh are therefore not enough.
    if (valid >= kTbrMinimum) {
        r.tbr = tbr_report(r.tbr_series);
        // The curve, flags and crossings are copied into fields of their own first, because
        // scalars below removes them from the record. The thresholds are single values and survive
        // it, so the wave and quantize reports can still read them.
        r.tbr_curve = r.tbr["curve"].get<std::vector<double>>();
        r.tbr_valid = r.tbr["valid_flags"].get<std::vector<int>>();
        r.tbr_up = r.tbr["up_index"].get<std::vector<int>>();
        r.tbr_down = r.tbr["down_index"].get<std::vector<int>>();
        r.tbr = scalars(r.tbr);
        std::vector<float> w(r.tbr_series.begin(), r.tbr_series.end());
        // The wave has its own marker, so the TBR one is exchanged after the narrowing to float.
        // 1000 is exact in float, which makes the equality test reliable.
        for (float &v : w)
            if (v == static_cast<float>(kTbrInvalid)) v = kWaveInvalid;
        // The display band is the pair of thresholds the TBR report has just derived from this
        // recording, so the wave cannot run without it.
        r.wave = scalars(tbr_wave(w, r.tbr["upper"].get<double>(), r.tbr["lower"].get<double>()));
        ReportParams wp;
        wp.high = r.tbr["upper"].get<double>();
        wp.low = r.tbr["lower"].get<double>();
        ReportParams qp;
        qp.upper = wp.high;
        qp.lower = wp.low;
        // Takes valid_tbr, not tbr_series: this report has no marker for invalid steps, and a 1000
        // among the values would be scored like any other.
        r.quantize = run_report("quantize", valid_tbr, qp);
        // The mean is worked out while the series is still in the record and stored as an extra
        // key. session_text prints that key, which the quantize report itself does not supply.
        Range q;
        for (double v : r.quantize["series"]) q.add(v);
        r.quantize["mean"] = q.mean();
        r.quantize = scalars(r.quantize);
    } else if (!r.steps.empty()) {
        // The shortest time is one step per 125 samples plus the first window: 122 * 125 = 15,250
        // samples, or 61 s at 250 samples a second, and ALG_NFFT samples on top.
        const std::string why = fmt("the TBR report needs a baseline of 120 values and two more (%lld steps with a "
                                    "fresh result, at least %s), the recording has %lld",
                                    kTbrMinimum, duration_text(kTbrMinimum * 125 + ALG_NFFT).c_str(), valid);
        r.skipped.push_back({"tbr", why});
        r.skipped.push_back({"wave", "it uses the TBR report's thresholds, which need 122 steps with a fresh result"});
        r.skipped.push_back({"quantize", "it uses the TBR report's thresholds, which need 122 steps with a fresh result"});
    }
    if (valid >= kRadarMinimum) {
        // Enough values do not guarantee scores: a baseline without spread raises InputError. It
        // is caught here so that one flat series costs only the radar report and not the whole
        // session.
        try {
            r.radar = scalars(run_report("radar", valid_tbr, {}));
        } catch (const InputError &e) {
            r.skipped.push_back({"radar", e.what()});
        }
    } else if (!r.steps.empty()) {
        r.skipped.push_back({"radar", fmt("the radar map needs %lld values (its baseline is values 59-178), the "
                                          "recording has %lld steps with a fresh result",
                                          kRadarMinimum, valid)});
    }

    // Sleep path.
    if (in.size() >= kSleepHistorySamples) {
        // The flag tells the summary that r.sleep holds a result. Without it the text leaves the
        // section out and the JSON writes null.
        r.sleep_run = true;
        SpoolSource again(in, info);
        r.sleep = run_sleep(again);
    } else {
        r.skipped.push_back({"sleep", "the onset search needs " + minutes_text(kSleepHistorySamples) +
                                          " of 20-45 Hz power history (360 steps of 256 samples), the recording has " +
                                          minutes_text(r.samples)});
    }
    // Comes last because it is given the record itself and can rely on the figures above being in
    // place.
    diagnose(r);
    return r;
}

}  // namespace

// For a recording already held in memory. It gets a spool of its own, so from there on it takes
// the same path as one read from a source.
SessionRecording analyse_recording(const Recording &rec, const SessionOptions &opts) {
    const SampleSpool spool(rec);
    return analyse_spool(spool, rec, opts);
}

// info is an output: it receives what the reader knows once the whole file has been read, together
// with the events gathered on the way.
SessionRecording analyse_source(SampleSource &src, const SessionOptions &opts, Recording &info) {
    // One reading of the file, into the spool: memory holds what the
    // analyses keep, not the samples of a long recording.
    SampleSpool spool(opts.spool_memory_samples);
    Recording piece;
    std::vector<Event> events;
    // The events are collected before the test for the end, so markers delivered along with the
    // final empty read are kept.
    for (;;) {
        // The buffers are emptied on each pass and reused, so that piece holds no more than one
        // read of at most 65,536 samples.
        piece.ch0.clear();
        piece.ch1.clear();
        piece.flags.clear();
        const size_t got = src.read(piece, 1 << 16);
        for (Event &e : piece.events) events.push_back(std::move(e));
        // Moving the events out leaves empty shells in the vector; without the clear they would be
        // collected again on the next pass.
        piece.events.clear();
        if (got == 0) break;
        spool.append(piece.ch0.data(), piece.ch1.data(), got);
    }
    // Taken after the last read, so that counts the reader builds up along the way are complete.
    // The assignment replaces the whole of info, therefore the collected events have to be put in
    // after it.
    info = src.info();
    info.events = std::move(events);
    return analyse_spool(spool, info, opts);
}

// ------------------------------------------------------------ the summary

namespace {

long long code_count(const SessionRecording &r, int channel, int code) {
    long long k = 0;
    for (const StepRow &s : r.steps) k += s.result.signal_code[channel] == code ? 1 : 0;
    return k;
}

// These steps count whether or not their result is fresh, so the number can exceed the clean steps
// left out of the means.
long long settling_steps(const SessionRecording &r) {
    long long k = 0;
    for (const StepRow &s : r.steps) k += s.settling ? 1 : 0;
    return k;
}

long long event_count(const SessionRecording &r, int kind) {
    long long k = 0;
    for (const alg_event_t &e : r.found) k += e.kind == kind ? 1 : 0;
    return k;
}

// Steps whose window holds an event of the kind.
long long steps_with(const SessionRecording &r, int kind) {
    long long k = 0;
    // A step's window is the ALG_NFFT samples that end at its sample. The step counts once however
    // many events lie in it, and one event can count for several overlapping windows.
    for (const StepRow &s : r.steps) k += events_in(r.found, kind, s.sample - ALG_NFFT, s.sample) > 0 ? 1 : 0;
    return k;
}

// Band and index figures of the clean steps past the settling.
struct StepFigures {
    // A Range that received nothing has no meaningful mean, so users check used, or the range's
    // own n, first.
    Range band[5], idx[5];
    long long used = 0;
};

// Mean of channel c's band b over the clean steps past the settling (its
// finite values); null where there were none.
ojson band_share_mean(const BandShares &s, int c, int b) {
    // c is the channel, b a position in alg_band_table. Only finite values enter the sum and the
    // count, so an undefined share at one step does not spoil the mean.
    return s.finite[c][b] ? ojson(s.finite_sum[c][b] / static_cast<double>(s.finite[c][b])) : ojson();
}

// The same mean for the text, where a number is needed: a missing one is NaN instead of null.
double band_share_value(const BandShares &s, int c, int b) {
    return s.finite[c][b] ? s.finite_sum[c][b] / static_cast<double>(s.finite[c][b]) : NAN;
}

StepFigures step_figures(const SessionRecording &r) {
    StepFigures f;
    for (const StepRow &s : r.steps) {
        // A step is left out if its result is not fresh or its window reaches into the settling of
        // the filters. The collection of band_shares in analyse_spool applies the same rule and
        // has to be kept in line with it.
        if (!s.result.result_valid || s.settling) continue;
        ++f.used;
        for (int k = 0; k < 5; ++k) f.band[k].add(band_value(s.result, k));
        for (int k = 0; k < 5; ++k) f.idx[k].add(index_value(s.result, k));
    }
    return f;
}

long long amplitude_steps(const SessionRecording &r) {
    long long k = 0;
    for (const StepRow &s : r.steps) k += s.amplitude_flag ? 1 : 0;
    return k;
}

}  // namespace

// Builds the readable summary from the finished record without analysing anything further.
// Sections without data are dropped, and the text is returned as a string so that write_session
// can decide whether it is printed.
std::string session_text(const SessionRecording &r) {
    std::string o;
    // The temporary strings behind the c_str() calls live until the end of this statement, which
    // covers the formatting.
    o += fmt("%s (%s): %s, channels %s and %s, %zu markers%s\n", r.path.c_str(), r.format.c_str(),
             duration_text(r.samples).c_str(), r.labels[0].c_str(), r.labels[1].c_str(), r.events.size(),
             r.notch ? fmt(", notched at %d Hz before the analysis", r.notch).c_str() : "");

    o += "\nDiagnostics:\n";
    if (r.diagnostics.empty()) o += "  none: the recording looks clean\n";
    // The title carries a mark for its severity, "!" for a warning and "-" for the rest, followed
    // by the details, the meaning and the advice in that order.
    for (const Diagnostic &d : r.diagnostics) {
        o += (d.severity == "warning" ? "  ! " : "  - ") + d.title + "\n";
        for (const std::string &line : d.details) o += "      " + line + "\n";
        o += "      " + d.meaning + "\n";
        o += "      What to do: " + d.action + "\n";
    }

    if (!r.steps.empty()) {
        const long long steps = static_cast<long long>(r.steps.size());
        const long long valid = r.stats.valid_steps;
        o += "\nReal-time analysis (blocks of 29 samples):\n";
        o += fmt("  %lld analysis steps, %lld clean (%.1f%%)\n", steps, valid, 100.0 * static_cast<double>(valid) / static_cast<double>(steps));
        // Codes and names are paired by position and the loop below runs over 7 of them. Code 0 is
        // not listed, as the table shows artifacts; the JSON does count it.
        static const int kShown[] = {1, 2, 3, 4, 5, 11, 12};
        static const char *const kNames[] = {"saturation", "peak near 25 Hz", "peak near 50 Hz", "jump", "flat line",
                                             "bad index (11)", "bad index (12)"};
        std::string rows;
        for (int i = 0; i < 7; ++i) {
            const long long a = code_count(r, 0, kShown[i]), b = code_count(r, 1, kShown[i]);
            // A code gets a row if either channel had it, and the heading with the channel names
            // is added only when there is at least one row.
            if (a || b) rows += fmt("    %-24s %6lld %6lld steps\n", kNames[i], a, b);
        }
        if (!rows.empty()) o += fmt("  artifacts detected          %6s %6s\n", r.labels[0].substr(0, 6).c_str(), r.labels[1].substr(0, 6).c_str()) + rows;
        o += fmt("  amplitude flag (blinks, large swings) raised at %lld of the steps\n", amplitude_steps(r));
        const StepFigures f = step_figures(r);
        const long long settling = settling_steps(r);
        // With no clean step past the settling the means and ranges would have no values behind
        // them, so this part is omitted.
        if (f.used) {
            o += fmt("  band means over clean steps: delta %.1f%%, theta %.1f%%, alpha %.1f%%, beta %.1f%%, gamma %.1f%%\n",
                     f.band[0].mean(), f.band[1].mean(), f.band[2].mean(), f.band[3].mean(), f.band[4].mean());
            // The shares are indexed by position in alg_band_table, not by kBandNames, hence 6 for
            // beta and 8 for gamma. Labels are limited to ten bytes to keep the columns aligned.
            for (int c = 0; c < 2; ++c)
                o += fmt("    %-10s delta %.1f%%, theta %.1f%%, alpha %.1f%%, beta %.1f%%, gamma %.1f%%\n",
                         r.labels[c].substr(0, 10).c_str(), band_share_value(r.band_shares, c, 0),
                         band_share_value(r.band_shares, c, 1), band_share_value(r.band_shares, c, 2),
                         band_share_value(r.band_shares, c, 6), band_share_value(r.band_shares, c, 8));
            o += "    (delta: 1-4 Hz bins after the 2-65 Hz pre-filter, in effect 2-4 Hz; see alg realtime --help)\n";
            o += "  index ranges over clean steps:\n";
            for (int k = 0; k < 5; ++k)
                o += fmt("    %-16s %8.3f .. %8.3f  (mean %.3f)\n", kIndexNames[k], f.idx[k].lo, f.idx[k].hi, f.idx[k].mean());
        }
        if (settling)
            o += fmt("  the first %lld steps (windows starting before %.1f s, the filters' settling) are left out of "
                     "these means and ranges\n",
                     settling, static_cast<double>(kSettledSample) / kRate);
    }
    // From two seconds on the section appears even with zero events, since finding none is then a
    // result. A shorter recording gets it only if something was found.
    if (!r.found.empty() || r.samples >= 2 * kRate) {
        const long long blinks = event_count(r, ALG_EVENT_BLINK), muscle = event_count(r, ALG_EVENT_MUSCLE);
        double muscle_s = 0;
        // Events are given as start and end samples, so a burst of 500 samples adds 500 / 250 = 2
        // s.
        for (const alg_event_t &e : r.found)
            if (e.kind == ALG_EVENT_MUSCLE) muscle_s += static_cast<double>(e.end - e.start) / kRate;
        // The rate relates the blinks to the whole recording: 30 of them in 30,000 samples, which
        // is 120 s, make 15.0 a minute. An empty recording gives 0 instead of a division by zero.
        o += fmt("\nEye blinks and muscle (beside the detection codes, which do not catch them):\n"
                 "  %lld eye blinks (%.1f a minute), in the window of %lld steps\n"
                 "  %lld muscle bursts (%.1f s in all), in the window of %lld steps\n",
                 blinks, r.samples ? 60.0 * static_cast<double>(blinks) / (static_cast<double>(r.samples) / kRate) : 0.0,
                 steps_with(r, ALG_EVENT_BLINK), muscle, muscle_s, steps_with(r, ALG_EVENT_MUSCLE));
    }
    if (r.coherence.windows) {
        const Range &c4 = r.coherence.coherence, &m4 = r.coherence.mean_removed;
        o += fmt("\nCoherence (512-sample windows every second): 4-8 Hz mean %.3f, range %.3f .. %.3f\n"
                 "  (%.3f with each window's mean removed)\n",
                 c4.mean(), c4.lo, c4.hi, m4.mean());
    }
    if (!r.focus.is_null() || !r.tbr.is_null()) o += "\nReports on the session's steps:\n";
    if (!r.focus.is_null())
        o += fmt("  focus (attention from log_tbr): mean %.1f, peak %.1f, rank %d of 0..99\n", r.focus["mean"].get<double>(),
                 r.focus["max"].get<double>(), r.focus["rank"].get<int>());
    // Testing tbr covers the wave and quantize lines too, because analyse_spool fills the three in
    // the same branch.
    if (!r.tbr.is_null()) {
        o += fmt("  tbr (log_tbr, %d steps without a fresh band marked invalid): thresholds %.3f / %.3f,\n"
                 "      %d%% at or below the lower one, %d upward and %d downward crossings\n",
                 r.tbr["invalid_count"].get<int>(), r.tbr["upper"].get<double>(), r.tbr["lower"].get<double>(),
                 r.tbr["low_percent"].get<int>(), r.tbr["up_count"].get<int>(), r.tbr["down_count"].get<int>());
        o += fmt("  wave: %d rises above and %d falls below the band\n", r.wave["rise_count"].get<int>(),
                 r.wave["fall_count"].get<int>());
        o += fmt("  quantize (log_tbr onto 0..100, upper -> 60, lower -> 40): mean %.1f\n", r.quantize["mean"].get<double>());
    }
    // This can be missing although tbr is present: it needs 179 fresh steps instead of 122, and a
    // baseline with spread.
    if (!r.radar.is_null())
        o += fmt("  radar: spread %d, low share %d, trend %d, peak %d, mean %d\n", r.radar["spread_score"].get<int>(),
                 r.radar["low_share_score"].get<int>(), r.radar["trend_score"].get<int>(), r.radar["peak_score"].get<int>(),
                 r.radar["mean_score"].get<int>());
    if (!r.mindfulness.is_null())
        o += fmt("  mindfulness (alpha share): stability %d, potential %.1f, %.1f%% above 0.38, score %d\n",
                 r.mindfulness["stability"].get<int>(), r.mindfulness["potential"].get<double>(),
                 r.mindfulness["percent"].get<double>(), r.mindfulness["score"].get<int>());
    if (r.sleep_run) {
        o += "\nSleep path (blocks of 16 samples):\n";
        const std::string text = sleep_text(r.sleep);
        size_t pos = 0;
        // Indents the sleep summary line by line under its heading. The loop finds the lines by
        // their newline, so sleep_text has to end with one.
        while (pos < text.size()) {
            const size_t end = text.find('\n', pos);
            o += "  " + text.substr(pos, end - pos + 1);
            pos = end + 1;
        }
    }
    // File names and labels may hold control bytes.
    return printable(o, true);
}

// Writes the same findings as session_text in a fixed layout: an analysis that did not run keeps
// its key with the value null, so a reader can tell it from one that found nothing. Figures over
// steps come from the same helpers, which keeps both forms in agreement.
ojson session_json(const std::vector<SessionRecording> &recs, const SessionOptions &opts) {
    ojson all;
    all["tool"] = "alg session";
    all["notch_hz"] = opts.notch ? ojson(opts.notch) : ojson();
    all["bands"] = bands_json();
    all["recordings"] = ojson::array();
    for (const SessionRecording &r : recs) {
        ojson j;
        j["file"] = r.path;
        j["format"] = r.format;
        // These are the labels as read, which may contain invalid UTF-8. Whoever dumps the result
        // has to use the replace error handler, as write_session does.
        j["labels"] = {r.full_labels[0], r.full_labels[1]};
        j["samples"] = r.samples;
        j["seconds"] = static_cast<double>(r.samples) / kRate;
        // Counts the markers that came with the recording. The key "events" further down holds the
        // blinks and muscle bursts found by the search instead.
        j["markers"] = r.events.size();
        ojson diags = ojson::array();
        for (const Diagnostic &d : r.diagnostics)
            diags.push_back({{"id", d.id}, {"severity", d.severity}, {"title", d.title}, {"details", d.details},
                             {"meaning", d.meaning}, {"action", d.action}, {"figures", d.figures}});
        j["diagnostics"] = diags;
        ojson sig = ojson::array();
        // These measures come from the signal before the notch, so the mains shares are not
        // lowered by it.
        for (int c = 0; c < 2; ++c) {
            const ChannelMeasures &m = r.raw.ch[c];
            sig.push_back({{"label", r.labels[c]},
                           {"median_uv", m.median},
                           {"median_absolute_deviation_uv", m.mad},
                           {"drift_uv", m.drift},
                           {"mains_50hz_share", m.mains50},
                           {"mains_60hz_share", m.mains60},
                           {"positive_rail_samples", m.positive_rail},
                           {"negative_rail_samples", m.negative_rail}});
        }
        j["signal"] = sig;
        if (!r.steps.empty()) {
            ojson rt;
            rt["blocks"] = r.stats.blocks;
            rt["steps"] = r.stats.steps;
            rt["valid_steps"] = r.stats.valid_steps;
            rt["dropped_samples"] = r.stats.dropped_samples;
            rt["amplitude_flag_steps"] = amplitude_steps(r);
            ojson codes = ojson::array();
            for (int c = 0; c < 2; ++c) {
                ojson k = ojson::object();
                // Includes 0, the code the text table leaves out. Codes that did not occur are
                // omitted, so an absent key means zero steps.
                for (int code : {0, 1, 2, 3, 4, 5, 11, 12}) {
                    const long long n = code_count(r, c, code);
                    if (n) k[signal_word(code, c)] = n;
                }
                codes.push_back(k);
            }
            rt["signal_codes"] = codes;
            const StepFigures f = step_figures(r);
            // The nested object comes into being with the first assignment. A band without values
            // is written as null, which the check of n provides.
            for (int k = 0; k < 5; ++k) rt["band_means"][kBandNames[k]] = f.band[k].n ? ojson(f.band[k].mean()) : ojson();
            ojson per = ojson::array();
            for (int c = 0; c < 2; ++c) {
                ojson m = ojson::object();
                // Lists the whole band table for the channel, where the text prints five of its
                // entries.
                for (int b = 0; b < ALG_BANDS; ++b)
                    m[alg_band_table[b].name] = band_share_mean(r.band_shares, c, b);
                per.push_back(m);
            }
            rt["band_means_per_channel"] = per;
            for (int k = 0; k < 5; ++k) rt["indices"][kIndexNames[k]] = f.idx[k].json();
            rt["settling_steps"] = settling_steps(r);
            rt["settling_note"] = fmt("means and ranges are over the clean steps whose window starts at %.1f s or later; "
                                      "earlier windows hold the filters' settling",
                                      static_cast<double>(kSettledSample) / kRate);
            j["realtime"] = rt;
        } else {
            j["realtime"] = nullptr;
        }
        if (r.coherence.windows) {
            const CoherenceFigures &f = r.coherence;
            ojson coh = {{"windows", f.windows}, {"hop", kRate}, {"coherence", f.coherence.json()}};
            for (int k = 0; k < 5; ++k) coh[kCohBands[k]] = f.bands[k].json();
            // The second set of figures is computed with the mean of each window removed. It uses
            // the same band names and is nested under its own key to keep the two apart.
            ojson mr = {{"coherence", f.mean_removed.json()}};
            for (int k = 0; k < 5; ++k) mr[kCohBands[k]] = f.mean_removed_bands[k].json();
            coh["mean_removed"] = mr;
            j["coherence"] = coh;
        } else {
            j["coherence"] = nullptr;
        }
        {
            ojson list = ojson::array();
            for (const alg_event_t &e : r.found) list.push_back(event_json(e));
            j["events"] = {{"blinks", event_count(r, ALG_EVENT_BLINK)},
                           {"muscle", event_count(r, ALG_EVENT_MUSCLE)},
                           {"blink_steps", steps_with(r, ALG_EVENT_BLINK)},
                           {"muscle_steps", steps_with(r, ALG_EVENT_MUSCLE)},
                           {"list", list}};
        }
        // The records were reduced when they were stored, so this second pass only makes sure that
        // no array gets in; null records stay null.
        j["reports"] = {{"focus", scalars(r.focus)}, {"tbr", scalars(r.tbr)}, {"wave", scalars(r.wave)},
                        {"quantize", scalars(r.quantize)}, {"radar", scalars(r.radar)},
                        {"mindfulness", scalars(r.mindfulness)}};
        j["sleep"] = r.sleep_run ? sleep_json(r.sleep) : ojson();
        ojson sk = ojson::array();
        for (const Skipped &s : r.skipped) sk.push_back({{"analysis", s.analysis}, {"reason", s.reason}});
        j["skipped"] = sk;
        all["recordings"].push_back(j);
    }
    return all;
}

namespace {

// Analyses every recording (analyse(i, info) gives recording i and what its
// reader found), prints the summary and writes the files asked for.
int write_session(size_t count, const std::function<SessionRecording(size_t, Recording &)> &analyse,
                  const SessionOptions &opts, const SessionOutputs &outs) {
    // The output files exist (as temporary files) from the start, so that an
    // interrupted analysis leaves every older file as it was.
    std::optional<Output> json_file, html_file;
    // A path of "-" is handed to Output like any other. An empty path means that the file was not
    // asked for, and the optional then stays empty.
    if (!outs.json.empty()) json_file.emplace(outs.json);
    if (!outs.html.empty()) html_file.emplace(outs.html);
    std::vector<SessionRecording> results;
    // Sized in advance so that the analysis of recording i can write its reader's findings into
    // its own slot.
    std::vector<Recording> infos(count);
    // All recordings are analysed before anything is written or printed. An error in the last one
    // therefore ends the run without a partial summary.
    for (size_t i = 0; i < count; ++i) results.push_back(analyse(i, infos[i]));
    std::string text = outs.title;
    for (size_t i = 0; i < results.size(); ++i) {
        if (!text.empty()) text += "\n";
        // The heading has no line break, so the first line of session_text, with the path,
        // continues it. A single recording gets no heading.
        if (results.size() > 1) text += fmt("=== Recording %zu of %zu: ", i + 1, results.size());
        text += session_text(results[i]);
    }
    // `--json -` puts the JSON on standard output in place of the text.
    const bool json_out = outs.json == "-";
    if (!outs.json.empty()) {
        // Labels and annotations of EDF files need not be UTF-8.
        json_file->write(session_json(results, opts).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        json_file->close();
        // Added after the file has been closed, so the text does not announce a file that failed
        // to be written.
        if (!json_out) text += "\nSummary written to " + outs.json + "\n";
    }
    if (!outs.html.empty()) {
        html_file->write(session_html(results, opts));
        html_file->close();
        // The blank line that separates these messages from the summary is put before the first of
        // them: if the JSON message already has it, this one follows directly.
        text += (outs.json.empty() ? "\n" : "") + std::string("Report written to ") + outs.html + "\n";
    }
    // An empty name stands for standard output. With the JSON there, the text is not printed at
    // all, so that the output stays one parseable document.
    if (!json_out) {
        Output out("");
        out.write(text);
        out.close();
    }
    // Left to the end so that the readers' notes follow the summary instead of breaking into it.
    for (const Recording &info : infos) print_reader_notes(info);
    return kExitOk;
}

}  // namespace

// The form for recordings already in memory. The lambda supplies both things write_session asks
// for, the analysed record and the reader's findings.
int run_session(const std::vector<Recording> &recs, const SessionOptions &opts, const SessionOutputs &outs) {
    return write_session(
        recs.size(),
        [&](size_t i, Recording &info) {
            SessionRecording r = analyse_recording(recs[i], opts);
            // What the reader found, without the samples.
            info.path = recs[i].path;
            // Copied field by field because assigning the whole Recording would duplicate its
            // samples as well. A note that needs another field has to have it added here.
            info.frames_total = recs[i].frames_total;
            info.frames_invalid = recs[i].frames_invalid;
            info.invalid_notes = recs[i].invalid_notes;
            info.markers_lost = recs[i].markers_lost;
            info.outside_events = recs[i].outside_events;
            return r;
        },
        opts, outs);
}

// The form used by the command. analyse_source fills info itself, and a source is read only when
// its turn comes, so the recordings pass through one after another.
int run_session(const std::vector<std::unique_ptr<SampleSource>> &sources, const SessionOptions &opts,
                const SessionOutputs &outs) {
    return write_session(
        sources.size(), [&](size_t i, Recording &info) { return analyse_source(*sources[i], opts, info); }, opts,
        outs);
}

void register_session(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("session", "Every analysis on whole recordings, with diagnostics and a visual report");
    struct State {
        std::vector<std::string> files;
        ReadOptions ro;
        std::string html, json;
        int notch = 0;
    };
    // Shared by the parser, the callback and the stored action, because the options are written
    // into it after this function has returned.
    auto st = std::make_shared<State>();
    cmd->add_option("FILE", st->files, "Recordings (frames, CSV or EDF/BDF), each analysed on its own")->required();
    add_read_options(cmd, st->ro);
    cmd->add_option("--html", st->html, "Write a self-contained HTML report with the charts (opens offline)");
    cmd->add_option("--json", st->json, "Write the summary and the diagnostics as JSON ('-': to standard output, instead of the text)");
    // The value stays 0 when the option is not given, and 0 means no notch throughout. The check
    // applies to a given value only, so the default does not conflict with it.
    cmd->add_option("--notch", st->notch,
                    "Remove mains at 50 or 60 Hz with a notch filter before the analysis (off by default: the "
                    "results are then those of the filtered signal)")
        ->check(CLI::IsMember({50, 60}));
    cmd->footer(
        "Runs the real-time path, coherence, the focus, TBR, wave, quantize, radar and mindfulness reports\n"
        "and, from about 6 minutes on, the sleep path.  Diagnostics come first: mains interference, DC\n"
        "offset and drift, the converter rails, volts or millivolts instead of microvolts, channels that\n"
        "fail detection, the amplitude watch, and the analyses a short recording leaves out.\n"
        "Each recording is read once; one of more than about 2.3 hours is kept for the analyses in a\n"
        "temporary file ($TMPDIR, else /tmp; 16 bytes a sample, removed however the program ends), so\n"
        "memory stays under 100 MB for a day.\n"
        "Examples:\n"
        "  alg session night.edf --html night.html\n"
        "  alg session left.csv right.csv --json summary.json\n"
        "  alg session session.csv --notch 60 --html session.html");
    // Parsing only stores the action; files are opened when it is run.
    cmd->callback([st, &action] {
        action = [st] {
            // For --json a "-" is allowed because it replaces the text on standard output. The
            // HTML report has no such arrangement.
            if (st->html == "-") throw UsageError("--html needs a file name (the report is one HTML file)");
            // Both outputs are compared with the list of recordings before any of them is opened.
            check_inputs_and_outputs(st->files, {{"--json", st->json}, {"--html", st->html}});
            // Every file is opened (its header checked) before the first is
            // analysed; the samples are then read one recording at a time.
            std::vector<std::unique_ptr<SampleSource>> sources;
            // A file that cannot be opened or has a bad header stops the command here, before time
            // is spent on analysing the ones ahead of it.
            for (const auto &f : st->files) sources.push_back(open_recording(f, st->ro));
            // Only the notch is set from the command line; the memory limits for the spool and the
            // event search keep the defaults of SessionOptions.
            SessionOptions o;
            o.notch = st->notch;
            SessionOutputs out;
            out.html = st->html;
            out.json = st->json;
            return run_session(sources, o, out);
        };
    });
}

}  // namespace algcli
