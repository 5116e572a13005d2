// One live headband stream of alg live: samples in microvolts with their
// timestamps go in as they arrive; blocks of 29 go through the stream's own
// headband (and, on request, 16-sample blocks through its own sleep
// recording); every analysis step goes out to the LSL outlet, OSC and JSON
// Lines with the timestamp of the newest sample of its window, and events
// (markers, artifacts, gaps, bad samples, sleep) go out on the events lane.
#ifndef ALG_CLI_LIVE_STREAM_H
#define ALG_CLI_LIVE_STREAM_H

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <lo/lo.h>

#include "analysis.h"
#include "bdf_recorder.h"
#include "commands.h"
#include "live_lsl.h"
#include "output.h"

namespace algcli {

// What every stream of one alg live process shares.
struct LiveShared {
    bool reset_on_gap = true;      // --on-gap reset (the default) or continue
    bool sleep = false;            // --sleep: an alg_sleep per stream too
    bool lsl_out = true;           // the alg.<name>.steps/events outlets
    lo_address osc = nullptr;      // --osc HOST:PORT
    TableWriter *steps = nullptr;  // --format jsonl: step rows
    TableWriter *events = nullptr; // --format jsonl: event lines
    Output *out = nullptr;
};

struct LiveStats {
    long long samples = 0, blocks = 0, steps = 0, valid_steps = 0, clean_steps = 0;
    long long dropped = 0, gaps = 0, bad_samples = 0, events = 0, out_of_order = 0;
    std::vector<float> latency_us;  // arrival of the completing sample -> outputs done, per step
};

class LiveStream {
public:
    // name: the stream's name in the outputs (alg.<name>.steps); labels:
    // the two input channels; record: a BDF+ path or "".  gap_check: the
    // timestamps are the source's (LSL), so gaps in them are dropped samples.
    LiveStream(int index, const std::string &name, const std::string labels[2], const LiveShared &shared,
               const std::string &record, bool gap_check, const std::string &source);
    ~LiveStream();
    LiveStream(const LiveStream &) = delete;
    LiveStream &operator=(const LiveStream &) = delete;

    // n samples per channel (microvolts) and their timestamps in the
    // source's clock; `arrival` is when they reached this process
    // (lsl_local_clock seconds), for the latency figures.
    void feed(const double *ch0, const double *ch1, const double *stamps, size_t n, double arrival);
    // A marker before the sample with this index (device frames, CSV).
    void marker_at(long long sample, const std::string &label);
    // A marker at a time of the source's clock (an LSL marker stream).
    void marker_time(double stamp, const std::string &label);
    // An event of the stream itself (out on the events lane now).
    void event(const std::string &label);
    // Closes the outlets and the recording; says what was left out.
    void finish();

    const std::string &name() const { return name_; }
    const LiveStats &stats() const { return stats_; }
    double last_arrival() const { return last_arrival_; }
    long long received() const { return received_; }

private:
    void block_done(double arrival);
    void step_out(RealtimeRow &row, double arrival);
    void emit(const std::string &label, long long sample, double stamp);
    double stamp_of(long long sample) const;
    void gap(long long missing, double from, double to);
    void code_events(const RealtimeRow &row, double stamp);

    int index_;
    std::string name_, source_;
    const LiveShared &shared_;
    bool gap_check_;
    Headband headband_;
    long long headband_base_ = 0;    // stream sample at which the headband started
    double block_[2 * kRealtimeBlock];
    int in_block_ = 0;
    long long received_ = 0;         // samples of this stream so far
    std::vector<double> stamps_;     // ring of the latest samples' timestamps
    double last_stamp_ = 0;
    bool have_stamp_ = false;
    double last_arrival_ = 0;
    double last_good_[2] = {0, 0};
    long long last_bad_ = -1;        // latest replaced sample
    std::deque<Event> pending_;      // markers waiting for their step row
    struct TimedMarker {
        double stamp;
        std::string label;
    };
    std::deque<TimedMarker> timed_;  // markers newer than the newest sample
    int last_code_[2] = {0, 0};
    int last_amplitude_ = 0;
    bool stepped_ = false;
    // sleep
    std::unique_ptr<SleepOutcome> sleep_out_;
    std::unique_ptr<SleepTracker> sleep_;
    double sleep_block_[2 * kSleepBlock];
    int in_sleep_block_ = 0;
    // outputs
    std::unique_ptr<LslOutlet> steps_out_, events_out_;
    std::string osc_prefix_;
    std::unique_ptr<BdfRecorder> record_;
    LiveStats stats_;
};

// A name fit for LSL stream names and OSC addresses: letters, digits, '-',
// '_' and '.'; anything else becomes '_'.
std::string stream_safe_name(const std::string &name);

// The outlet channels of alg.<name>.steps, in order.
std::vector<LslChannel> step_channels();

}  // namespace algcli

#endif
