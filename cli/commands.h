// The subcommands of alg.  Each has a register_* function that adds it to
// the command line (with its --help text and example) and, where `demo`
// reuses it, a run_* function that does the analysis without any output.
#ifndef ALG_CLI_COMMANDS_H
#define ALG_CLI_COMMANDS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "alg_algorithm.h"
#include "analysis.h"
#include "recording.h"

namespace CLI {
class App;
}

namespace algcli {

class TableWriter;

// The action main() runs after the command line has been parsed.
using Action = std::function<int()>;
void register_realtime(CLI::App &app, Action &action);
void register_sleep(CLI::App &app, Action &action);
void register_coherence(CLI::App &app, Action &action);
void register_report(CLI::App &app, Action &action);
void register_frames(CLI::App &app, Action &action);
void register_simulate(CLI::App &app, Action &action);
void register_demo(CLI::App &app, Action &action);
void register_session(CLI::App &app, Action &action);
void register_live(CLI::App &app, Action &action);

// ---------------------------------------------------------------- realtime

// The columns of a real-time row up to `settling` and their cells in that
// order (with per_channel, each channel's ten bands after the means):
// `alg realtime` writes them, `alg live` the same after its stream and
// timestamp; the events list comes after them.
std::vector<std::string> realtime_columns(bool per_channel);
void realtime_cells(TableWriter &t, const RealtimeRow &row, bool per_channel);

// ------------------------------------------------------------------- sleep

struct Spindle {
    long long start = 0, end = 0;  // sample indices
    bool isolated = false;         // dropped: no neighbour within 30 s
};

// The sleep state after each 16-block step (every 256 samples), for charts.
struct SleepStep {
    long long sample = 0;      // samples fed so far
    double hf = 0;             // smoothed 20-45 Hz power of the step
    double rms = 0;            // latest good 11-15 Hz (spindle band) RMS
    double threshold = 0;      // spindle threshold, 0 until it exists
    bool bad = false;          // the block was flagged as an artifact
};

// The onset search needs a full power history: 360 steps of 256 samples.
constexpr long long kSleepHistorySamples = 360LL * 256;

// "6 min 8.6 s": a number of samples as minutes and seconds.
std::string minutes_text(long long samples);

struct SleepOutcome {
    long long samples = 0, blocks = 0, bad_blocks = 0, dropped_samples = 0;
    int onset = 0;                 // onset_index (sample), 0 = none
    long long onset_found_at = 0;  // sample at which the onset was found
    bool by_drop = false, by_steady = false;
    std::vector<Spindle> spindles;
    int confirmed = 0;             // sleep_detect's result, 0 = none
    long long confirmed_found_at = 0;
    double rms_threshold = 0;
    std::string reason;            // why nothing was confirmed
    std::vector<SleepStep> steps;
    // Bad blocks by the test whose flag made them bad (a block flagged by two
    // counts under both): a saturated sample or a jump in the raw block, the
    // stage-1 amplitude watch (over 100 uV), the 20-45 Hz power above the
    // artifact limit at a step.  Each flag is held for 512 samples.
    long long bad_by_jump = 0, bad_by_amplitude = 0, bad_by_power = 0;
};

// One sleep recording followed block by block (16 samples per channel,
// channel 0 first): fills `out` as `alg sleep` does and says what each block
// brought.  `alg sleep` reads a file through it, `alg live` a stream.
class SleepTracker {
public:
    explicit SleepTracker(SleepOutcome &out, bool keep_steps = true);
    ~SleepTracker();
    SleepTracker(const SleepTracker &) = delete;
    SleepTracker &operator=(const SleepTracker &) = delete;
    struct News {
        bool onset = false, spindle = false, confirmed = false;
    };
    News feed(const double *block);

private:
    struct State;
    SleepOutcome &out_;
    bool keep_steps_;
    std::unique_ptr<State> s_;
};

SleepOutcome run_sleep(const Recording &rec);
SleepOutcome run_sleep(SampleSource &src);  // reads the blocks as it goes
nlohmann::ordered_json sleep_json(const SleepOutcome &s);
// The onset, the spindle count with its median duration and rate after the
// onset, and the confirmation; list_spindles adds a line per spindle.
std::string sleep_text(const SleepOutcome &s, bool list_spindles = false);
// Median spindle duration in seconds (NaN without spindles) and spindles per
// minute from the onset to the end of the recording (NaN without an onset).
double median_spindle_seconds(const SleepOutcome &s);
double spindles_per_minute(const SleepOutcome &s);

// ------------------------------------------------------------------ report

struct ReportParams {
    std::string type = "attention";  // focus
    double high = 0, low = 0;        // wave
    double upper = 0, lower = 0;     // quantize
};

// One report routine over a series; the JSON holds every field of the record.
nlohmann::ordered_json run_report(const std::string &kind, std::vector<double> values, const ReportParams &p);

// ---------------------------------------------------------------- simulate

struct SimOptions;
// Writes a simulated recording in the given format ("frames", "csv", "edf",
// "bdf"); path "" or "-" is stdout (not for EDF/BDF).
void write_simulation(const SimOptions &opts, const std::string &format, const std::string &path,
                      const std::string &unit, const std::string &labels);
// Publishes a simulated recording as an LSL stream NAME (type EEG) and, with
// markers, NAME-markers; `speed` times real time; waits for a consumer first
// when `wait`.  Builds without live streaming throw UsageError.
// linger: seconds the outlets stay open after the last sample, for slow
// consumers to take the rest (Ctrl-C ends the wait sooner).
void publish_simulation_lsl(const SimOptions &opts, const std::string &name, double speed, bool wait, double linger);

}  // namespace algcli

#endif
