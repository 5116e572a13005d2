// One live headband stream: blocks, analysis steps, events and outputs.
#include "live_stream.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "alg_algorithm.h"
#include "alg_engine.h"
#include "readers.h"

namespace algcli {
namespace {

// A sample's timestamp sits at its index modulo this size. At 250 Hz the ring reaches back 2048 /
// 250 = 8.192 s, and older stamps are overwritten.
constexpr size_t kStampRing = 2048;  // > window (512) + block (29) + step remainder
// 2 x 5 channel bands + 5 combined bands + 5 indices + 4 quality values. step_channels() and the
// array filled in step_out() must both keep to this count and to the same order.
constexpr int kStepChannels = 24;
const char *const kBandNames[5] = {"delta", "theta", "alpha", "beta", "gamma"};
// The band table rows of those five bands (pxx_band_hz order).
constexpr int kBandRows[5] = {0, 1, 2, 6, 8};

// The band edges as the library computes them for its 512-point window:
// 1-based first and last bins of each band, and their frequencies.
void describe_bands(lsl_xml_ptr desc) {
    // The analysis length of a fresh headband, and the band edges the slot
    // interface's band table gives for it.
    alg_headband *h = alg_headband_create();
    // Zeroed, so that nfft reads 0 unless the save call fills it in; the fallback to ALG_NFFT
    // below depends on that.
    time_step_t sched{};
    alg_headband_save(h, nullptr, &sched, nullptr);
    alg_headband_destroy(h);
    const int nfft = sched.nfft > 0 ? sched.nfft : ALG_NFFT;
    int bins[2 * ALG_BANDS];
    // The length reaches cfg_pxx_range() through this global, not as an argument, so the old value
    // is kept and put back straight after the call.
    const int saved = cfg_time_step.nfft;
    cfg_time_step.nfft = nfft;
    cfg_pxx_range(bins);
    cfg_time_step.nfft = saved;
    lsl_xml_ptr bands = lsl_append_child(desc, "bands");
    lsl_append_child_value(bands, "window_samples", std::to_string(nfft).c_str());
    char step[32];
    // With 512 samples at 250 Hz this writes 0.48828125, which ten significant digits hold
    // exactly.
    std::snprintf(step, sizeof step, "%.10g", static_cast<double>(kRate) / nfft);
    lsl_append_child_value(bands, "bin_hz", step);
    for (int i = 0; i < 5; ++i) {
        // The library's row is not the loop index: beta is i = 3 but row 6. Bins and nominal edges
        // must both be looked up by row.
        const int row = kBandRows[i];
        lsl_xml_ptr b = lsl_append_child(bands, "band");
        lsl_append_child_value(b, "label", kBandNames[i]);
        lsl_append_child_value(b, "nominal_low_hz", std::to_string(pxx_band_hz[row][0]).c_str());
        lsl_append_child_value(b, "nominal_high_hz", std::to_string(pxx_band_hz[row][1]).c_str());
        lsl_append_child_value(b, "first_bin", std::to_string(bins[2 * row]).c_str());
        lsl_append_child_value(b, "last_bin", std::to_string(bins[2 * row + 1]).c_str());
        // Bin b (1-based) lies at (b - 1) * 250 / 512 Hz.
        char hz[32];
        // The subtraction turns the 1-based bin into a multiple of the bin width: a first bin of 9
        // would give 8 x 0.48828125 = 3.90625 Hz.
        std::snprintf(hz, sizeof hz, "%.8g", (bins[2 * row] - 1) * (static_cast<double>(kRate) / nfft));
        lsl_append_child_value(b, "low_hz", hz);
        std::snprintf(hz, sizeof hz, "%.8g", (bins[2 * row + 1] - 1) * (static_cast<double>(kRate) / nfft));
        lsl_append_child_value(b, "high_hz", hz);
    }
}

}  // namespace

// Works byte by byte, so a two-byte UTF-8 letter turns into two underscores. Different names can
// end up equal: "a b" and "a/b" both give "a_b".
std::string stream_safe_name(const std::string &name) {
    std::string out;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
        out.push_back(ok ? c : '_');
    }
    // An empty name would leave an empty part in the outlet names and the OSC path.
    return out.empty() ? std::string("stream") : out;
}

// Receivers find values by position, so this list must change together with step_out(): ch0_delta
// to ch0_gamma, ch1_delta to ch1_gamma, the unprefixed bands, the indices, then the quality
// values.
std::vector<LslChannel> step_channels() {
    std::vector<LslChannel> c;
    for (int k = 0; k < 2; ++k)
        for (const char *b : kBandNames) c.push_back({"ch" + std::to_string(k) + "_" + b, "percent", "RelativeBandPower"});
    for (const char *b : kBandNames) c.push_back({b, "percent", "RelativeBandPower"});
    c.push_back({"tbr_corr_index", "", "Index"});
    c.push_back({"log_tbr", "log10", "Index"});
    c.push_back({"alpha_asymmetry", "log10", "Index"});
    c.push_back({"log_beta_ratio", "log10", "Index"});
    c.push_back({"log_slow_fast", "log10", "Index"});
    c.push_back({"signal_code_0", "code", "SignalQuality"});
    c.push_back({"signal_code_1", "code", "SignalQuality"});
    c.push_back({"amplitude_flag", "boolean", "SignalQuality"});
    c.push_back({"result_valid", "boolean", "SignalQuality"});
    return c;
}

// Only a reference to shared is kept, so it must outlive the stream. The cleaned name is set first
// because the outlet names and the OSC prefix are built from it.
LiveStream::LiveStream(int index, const std::string &name, const std::string labels[2], const LiveShared &shared,
                       const std::string &record, bool gap_check, const std::string &source)
    : index_(index), name_(stream_safe_name(name)), source_(source), shared_(shared), gap_check_(gap_check),
      stamps_(kStampRing, 0.0) {
    if (shared_.sleep) {
        // The tracker writes its findings into this object and feed() reads them from there, so it
        // is created first; being declared first, it is also destroyed last.
        sleep_out_ = std::make_unique<SleepOutcome>();
        sleep_ = std::make_unique<SleepTracker>(*sleep_out_, false);
    }
    if (shared_.lsl_out) {
        // The description callback captures these by reference, so they are valid for it only
        // until this block ends.
        const std::string in0 = labels[0], in1 = labels[1], src = source_;
        steps_out_ = std::make_unique<LslOutlet>(
            "alg." + name_ + ".steps", "EEGFeatures", LSL_IRREGULAR_RATE, cft_double64, "alg." + name_ + ".steps",
            step_channels(), [&](lsl_xml_ptr desc) {
                describe_bands(desc);
                lsl_xml_ptr s = lsl_append_child(desc, "source");
                lsl_append_child_value(s, "stream", src.c_str());
                lsl_append_child_value(s, "channel_0", in0.c_str());
                lsl_append_child_value(s, "channel_1", in1.c_str());
                lsl_append_child_value(s, "timestamps", "the newest sample of each step's window, in the source's clock");
            });
        events_out_ = std::make_unique<LslOutlet>("alg." + name_ + ".events", "Markers", LSL_IRREGULAR_RATE, cft_string,
                                                  "alg." + name_ + ".events",
                                                  std::vector<LslChannel>{{"event", "", "Marker"}});
    }
    // Ends in a slash, so that each message only adds its last part: a stream named "left ear"
    // sends to /alg/left_ear/bands.
    osc_prefix_ = "/alg/" + name_ + "/";
    if (!record.empty()) record_ = std::make_unique<BdfRecorder>(record, labels);
}

// Does not call finish(): the count of unattached markers and the recording's summary line appear
// only if the owner calls it.
LiveStream::~LiveStream() = default;

// Clamps instead of failing: a negative index or an empty stream gives 0.0, an index not yet
// received gives the newest stamp, and one that has left the ring gives the oldest stamp kept.
double LiveStream::stamp_of(long long sample) const {
    if (sample < 0 || received_ == 0) return 0.0;
    if (sample >= received_) sample = received_ - 1;
    // With 5000 samples received, a request for sample 100 becomes 5000 - 2048 = 2952, which is
    // slot 904.
    if (received_ - sample > static_cast<long long>(kStampRing)) sample = received_ - static_cast<long long>(kStampRing);
    return stamps_[static_cast<size_t>(sample) % kStampRing];
}

// Sends one event to whichever of the LSL outlet, OSC and the event table are in use. It is
// counted once, even when none of them is.
void LiveStream::emit(const std::string &label, long long sample, double stamp) {
    ++stats_.events;
    if (events_out_) events_out_->push(label, stamp);
    if (shared_.osc) {
        lo_message m = lo_message_new();
        lo_message_add_double(m, stamp);
        lo_message_add_string(m, label.c_str());
        lo_send_message(shared_.osc, (osc_prefix_ + "event").c_str(), m);
        lo_message_free(m);
    }
    if (shared_.events) {
        TableWriter &t = *shared_.events;
        t.text(name_).num(stamp).integer(sample).text(label);
        t.end_row();
    }
}

// The index is that of the next sample to come, while the time is that of the newest one received,
// or 0.0 before the first sample.
void LiveStream::event(const std::string &label) { emit(label, received_, stamp_of(received_ - 1)); }

// Called before the sample that ends the gap is stored, so received_ is that sample's index and
// `to` its time. Missing samples never advance received_: indices count accepted samples, not
// elapsed time.
void LiveStream::gap(long long missing, double from, double to) {
    stats_.dropped += missing;
    ++stats_.gaps;
    char text[160];
    std::snprintf(text, sizeof text, "gap %lld samples (%.1f ms without samples)%s", missing, (to - from) * 1e3,
                  shared_.reset_on_gap ? ", headband reset" : "");
    std::fprintf(stderr, "alg live: stream '%s': %lld samples dropped before sample %lld (the timestamps jump by %.1f ms)%s\n",
                 name_.c_str(), missing, received_, (to - from) * 1e3,
                 shared_.reset_on_gap ? "; the headband starts over (--on-gap reset)" : "; analysis continues (--on-gap continue)");
    emit(text, received_, to);
    if (record_) record_->annotate(text);
    if (shared_.reset_on_gap) {
        headband_.reset();
        // After a reset the headband counts samples from zero again; block_done() adds this base
        // to get back to stream indices. The partly filled block is discarded, so no block spans
        // the gap.
        headband_base_ = received_;
        in_block_ = 0;
        stepped_ = false;
        // An artifact present after the reset is therefore announced as a new onset.
        last_code_[0] = last_code_[1] = 0;
    }
}

// Takes each sample through the same order: timestamp checks, markers that are due, replacement of
// unusable values, recording, then the sleep and headband blocks. Chunks may have any length,
// since partly filled blocks carry over to the next call.
void LiveStream::feed(const double *ch0, const double *ch1, const double *stamps, size_t n, double arrival) {
    if (n) last_arrival_ = arrival;
    for (size_t i = 0; i < n; ++i) {
        const double stamp = stamps[i];
        if (gap_check_ && have_stamp_) {
            const double dt = stamp - last_stamp_;
            // At 250 Hz the limit is 6 ms, so smaller backward jitter is accepted. A skipped
            // sample leaves last_stamp_ alone, and the next one is compared with the last accepted
            // sample.
            if (dt < -1.5 / kRate) {
                // Older than the sample before it: a sample out of order
                // (or repeated by a reconnection) is left out.
                if (stats_.out_of_order++ == 0)
                    std::fprintf(stderr,
                                 "alg live: stream '%s': a sample %.1f ms older than the one before it was left out "
                                 "(the count of such samples is in the summary)\n",
                                 name_.c_str(), -dt * 1e3);
                continue;
            }
            if (dt > 1.5 / kRate) {
                // A jump of 20 ms is 5 sample periods, so 4 samples are missing. Just over 6 ms
                // rounds to 2 periods and gives 1.
                const long long missing = std::llround(dt * kRate) - 1;
                if (missing >= 1) gap(missing, last_stamp_, stamp);
            }
        }
        last_stamp_ = stamp;
        have_stamp_ = true;
        // received_ is not yet incremented here, so it is this sample's own index.
        stamps_[static_cast<size_t>(received_) % kStampRing] = stamp;
        // Markers from a marker stream whose time has come.
        while (!timed_.empty() && timed_.front().stamp <= stamp + 0.25 / kRate) {
            // timed_ is sorted by time, so the loop can stop at the first marker still ahead. The
            // marker takes the index of the current sample; a quarter period (1 ms) of tolerance
            // absorbs small clock differences.
            pending_.push_back({received_, timed_.front().label});
            timed_.pop_front();
        }
        double v[2] = {ch0[i], ch1[i]};
        int bad_channel = -1;
        // Runs downwards so that bad_channel ends as the lowest bad channel: when both are bad,
        // the message names channel 0.
        for (int k = 1; k >= 0; --k) {
            if (std::isfinite(v[k]) && std::fabs(v[k]) <= kMaxMicrovolts) {
                // Kept per channel and 0 at the start, so a channel that has had no usable value
                // yet is filled with 0.
                last_good_[k] = v[k];
                continue;
            }
            // Never fed to the library (its filters would stay non-finite):
            // the previous sample stands in, and the steps whose window
            // holds it are marked invalid.
            bad_channel = k;
        }
        if (bad_channel >= 0) {
            const double x = v[bad_channel];
            if (last_bad_ != received_ - 1) {
                char text[160];
                std::snprintf(text, sizeof text, "invalid samples from sample %lld (channel %d: %s)", received_,
                              bad_channel, std::isnan(x) ? "NaN" : std::isfinite(x) ? "beyond 1e6 uV" : "infinite");
                std::fprintf(stderr, "alg live: stream '%s': %s; the steps whose window holds them are invalid\n",
                             name_.c_str(), text);
                emit(text, received_, stamp);
                if (record_) record_->annotate(text);
            }
            for (int k = 0; k < 2; ++k)
                if (!(std::isfinite(v[k]) && std::fabs(v[k]) <= kMaxMicrovolts)) v[k] = last_good_[k];
            last_bad_ = received_;
            ++stats_.bad_samples;
        }
        // Comes after the replacement, so the recording holds the values the analysis was given.
        // Samples left out as out of order are not in it.
        if (record_) record_->sample(v[0], v[1]);
        block_[in_block_] = v[0];
        // Blocks are planar: all of channel 0, then all of channel 1.
        block_[kRealtimeBlock + in_block_] = v[1];
        ++in_block_;
        // Must precede the block handling below, which takes received_ - 1 as the newest sample.
        ++received_;
        ++stats_.samples;
        // Sleep blocks fill independently of the headband's blocks, and a gap reset does not touch
        // them.
        if (sleep_) {
            sleep_block_[in_sleep_block_] = v[0];
            sleep_block_[kSleepBlock + in_sleep_block_] = v[1];
            if (++in_sleep_block_ == kSleepBlock) {
                in_sleep_block_ = 0;
                const SleepTracker::News news = sleep_->feed(sleep_block_);
                const SleepOutcome &so = *sleep_out_;
                if (news.onset)
                    emit("sleep_onset at sample " + std::to_string(so.onset), received_, stamp);
                if (news.spindle)
                    emit("spindle samples " + std::to_string(so.spindles.back().start) + "-" +
                             std::to_string(so.spindles.back().end),
                         received_, stamp);
                if (news.confirmed)
                    emit("sleep_confirmed at sample " + std::to_string(so.confirmed), received_, stamp);
            }
        }
        // Runs after the sleep part, so when one sample completes both blocks the sleep events go
        // out first.
        if (in_block_ == kRealtimeBlock) block_done(arrival);
    }
}

// The marker is not emitted as an event; it waits in pending_ for a step row. Searching from the
// back keeps the queue sorted by sample, and markers on the same sample stay in order of arrival.
void LiveStream::marker_at(long long sample, const std::string &label) {
    auto at = pending_.end();
    while (at != pending_.begin() && std::prev(at)->sample > sample) --at;
    pending_.insert(at, Event{sample, label});
    if (record_) record_->annotate(label);
}

// Finds the sample for a timed marker. One that is ahead of the stream, or arrives before any
// sample, waits in timed_ until feed() reaches its time; others are placed by walking back through
// the ring.
void LiveStream::marker_time(double stamp, const std::string &label) {
    if (record_) record_->annotate(label);
    if (!have_stamp_ || stamp > last_stamp_ + 0.25 / kRate) {
        auto at = timed_.end();
        while (at != timed_.begin() && std::prev(at)->stamp > stamp) --at;
        timed_.insert(at, TimedMarker{stamp, label});
        return;
    }
    // A marker at or before the newest sample: the first sample at or after it.
    long long s = received_;
    // Stamps below this index are overwritten, so an older marker lands on the oldest sample kept.
    // Example: samples 0 to 2 at 10.000, 10.004 and 10.008 s and a marker at 10.003 s; the walk
    // goes from 3 to 2 to 1 and stops, as 10.000 is below 10.002.
    const long long oldest = std::max(0LL, received_ - static_cast<long long>(kStampRing));
    while (s > oldest && stamps_[static_cast<size_t>(s - 1) % kStampRing] >= stamp - 0.25 / kRate) --s;
    auto at = pending_.end();
    while (at != pending_.begin() && std::prev(at)->sample > s) --at;
    pending_.insert(at, Event{s, label});
}

// Reports changes only, separately per channel. A switch from one non-zero code to another gives
// an end for the old code and then an onset for the new one.
void LiveStream::code_events(const RealtimeRow &row, double stamp) {
    for (int k = 0; k < 2; ++k) {
        const int code = row.result.signal_code[k];
        if (code == last_code_[k]) continue;
        if (last_code_[k] != 0)
            emit("artifact_end ch" + std::to_string(k) + " " + alg_signal_code_name(last_code_[k], k), row.sample, stamp);
        if (code != 0)
            emit("artifact_onset ch" + std::to_string(k) + " " + alg_signal_code_name(code, k), row.sample, stamp);
        last_code_[k] = code;
    }
}

// Runs the headband on a full block. The amplitude flag is checked after every block, so its
// events can come between steps; everything else waits for a block that completes a step.
void LiveStream::block_done(double arrival) {
    in_block_ = 0;
    RealtimeRow row;
    row.file = index_;
    headband_.process(block_, row);
    // Must come before step_out(), which compares this index with last_bad_ and looks up
    // timestamps by it.
    row.sample += headband_base_;
    ++stats_.blocks;
    if (row.amplitude_flag != last_amplitude_) {
        const double stamp = stamp_of(received_ - 1);
        emit(row.amplitude_flag ? "amplitude_onset" : "amplitude_end", received_, stamp);
        last_amplitude_ = row.amplitude_flag;
    }
    if (!row.result.step_done) return;
    step_out(row, arrival);
}

void LiveStream::step_out(RealtimeRow &row, double arrival) {
    // A reference into the row, so clearing result_valid also reaches the table cells written from
    // the row. That is why it is settled before the counts and outputs.
    alg_result_t &r = row.result;
    // A replaced sample inside the window makes the step invalid.
    if (last_bad_ >= 0 && last_bad_ >= row.sample - ALG_NFFT && last_bad_ < row.sample) r.result_valid = 0;
    ++stats_.steps;
    if (r.result_valid) ++stats_.valid_steps;
    if (r.result_valid && r.signal_code[0] == 0 && r.signal_code[1] == 0) ++stats_.clean_steps;
    // Done whichever outputs are open, as pending_ is emptied nowhere else; finish() counts what
    // is left in it.
    attach_events(pending_, row.sample, row.events);
    const double stamp = stamp_of(row.sample - 1);
    if (steps_out_) {
        double v[kStepChannels];
        int c = 0;
        // band_rel holds the two channels side by side for each library row: beta (row 6) of
        // channel 1 is at 2 x 6 + 1 = 13.
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 5; ++i) v[c++] = row.band_rel[2 * kBandRows[i] + k];
        v[c++] = r.delta;
        v[c++] = r.theta;
        v[c++] = r.alpha;
        v[c++] = r.beta;
        v[c++] = r.gamma;
        v[c++] = r.tbr_corr_index;
        v[c++] = r.log_tbr;
        v[c++] = r.alpha_asymmetry;
        v[c++] = r.log_beta_ratio;
        v[c++] = r.log_slow_fast;
        v[c++] = r.signal_code[0];
        v[c++] = r.signal_code[1];
        v[c++] = row.amplitude_flag;
        v[c++] = r.result_valid;
        steps_out_->push(v, stamp);
    }
    if (shared_.osc) {
        lo_message m = lo_message_new();
        // The time stays a double: near 100000 s a float moves in steps of about 7.8 ms, coarser
        // than the 4 ms between samples.
        lo_message_add_double(m, stamp);
        // The OSC order differs from the LSL outlet's: here the combined bands come before those
        // of each channel.
        const double means[5] = {r.delta, r.theta, r.alpha, r.beta, r.gamma};
        for (double x : means) lo_message_add_float(m, static_cast<float>(x));
        for (int k = 0; k < 2; ++k)
            for (int i = 0; i < 5; ++i) lo_message_add_float(m, static_cast<float>(row.band_rel[2 * kBandRows[i] + k]));
        lo_send_message(shared_.osc, (osc_prefix_ + "bands").c_str(), m);
        lo_message_free(m);
        m = lo_message_new();
        lo_message_add_double(m, stamp);
        const double idx[5] = {r.tbr_corr_index, r.log_tbr, r.alpha_asymmetry, r.log_beta_ratio, r.log_slow_fast};
        for (double x : idx) lo_message_add_float(m, static_cast<float>(x));
        lo_send_message(shared_.osc, (osc_prefix_ + "indices").c_str(), m);
        lo_message_free(m);
        m = lo_message_new();
        lo_message_add_double(m, stamp);
        lo_message_add_int32(m, r.signal_code[0]);
        lo_message_add_int32(m, r.signal_code[1]);
        lo_message_add_int32(m, row.amplitude_flag);
        lo_message_add_int32(m, r.result_valid);
        lo_send_message(shared_.osc, (osc_prefix_ + "quality").c_str(), m);
        lo_message_free(m);
    }
    if (shared_.steps) {
        TableWriter &t = *shared_.steps;
        t.text(name_).num(stamp);
        realtime_cells(t, row, false);
        t.list(row.events);
        t.end_row();
        // Lets a reader of the output see the row now and not when a buffer fills. shared_.out
        // must be set whenever shared_.steps is.
        shared_.out->flush();
    }
    // Taken after the step outputs, so their cost is included, but that of the artifact events
    // below is not. One entry is added per step for as long as the stream runs.
    stats_.latency_us.push_back(static_cast<float>((lsl_local_clock() - arrival) * 1e6));
    // Placed after the outputs so that a step goes out before the artifact events derived from it.
    code_events(row, stamp);
    stepped_ = true;
}

// A partly filled block is not analysed here, so markers close to the end can remain in either
// queue; both are counted before closing.
void LiveStream::finish() {
    if (!pending_.empty() || !timed_.empty())
        std::fprintf(stderr, "alg live: stream '%s': %zu markers after the last analysis step were not attached to a row\n",
                     name_.c_str(), pending_.size() + timed_.size());
    if (steps_out_) steps_out_->close();
    if (events_out_) events_out_->close();
    if (record_) {
        const long long left = record_->close();
        // The temporary string behind c_str() lives until the whole call ends, so it must stay
        // inside the argument list.
        std::fprintf(stderr, "alg live: stream '%s': recorded %lld s to %s%s\n", name_.c_str(), record_->records(),
                     record_->path().c_str(),
                     left ? (" (the last " + std::to_string(left) + " samples did not fill a one-second record)").c_str()
                          : "");
    }
}

}  // namespace algcli
