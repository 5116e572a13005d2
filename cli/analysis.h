// The analyses behind the subcommands, over sample sources: a file read
// piece by piece, a pipe, or a recording in memory.  `realtime`, `sleep`,
// `coherence`, `demo` and `session` share them, so that every command feeds
// the library the same way.
#ifndef ALG_CLI_ANALYSIS_H
#define ALG_CLI_ANALYSIS_H

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alg_algorithm.h"
#include "recording.h"

namespace algcli {

// ---------------------------------------------------------------- realtime

struct RealtimeRow {
    int file = 0;                 // index into the sources
    long long sample = 0;         // step: end of the analysis window; else end of the block
    alg_result_t result{};
    int amplitude_flag = 0;       // the headband's amplitude watch after this block
    bool stepped_before = false;  // an analysis step has run for this headband
    // Relative power of the ten bands of each channel (band b of channel k
    // at 2b + k, percent), as the step left them in the headband's record.
    double band_rel[2 * ALG_BANDS] = {};
    // The latest step's window still holds the filters' settling (see bands.h).
    bool settling = false;
    std::vector<std::string> events;  // events since the previous row of this file
};

struct RealtimeFileStats {
    long long blocks = 0;
    long long steps = 0;
    long long valid_steps = 0;
    long long dropped_samples = 0;  // the last partial block
};

// One headband's real-time analysis: blocks of ALG_BLOCK samples per channel
// go in, one row per block comes out (most of them without a step).
class Headband {
public:
    Headband();
    ~Headband();
    Headband(const Headband &) = delete;
    Headband &operator=(const Headband &) = delete;

    // block: ALG_BLOCK samples of channel 0, then ALG_BLOCK of channel 1.
    // Fills row.result, row.sample, row.amplitude_flag and row.stepped_before
    // (not file or events).
    void process(const double *block, RealtimeRow &row);
    // Starts over as a fresh headband (after a gap in a live stream).
    void reset();

private:
    struct State;
    std::unique_ptr<State> s_;
};

using RealtimeSink = std::function<void(const RealtimeRow &)>;

// Moves the labels of the pending events at or before sample `upto` into
// out (cleared first): an event goes with the first row at or after it.
void attach_events(std::deque<Event> &pending, long long upto, std::vector<std::string> &out);

// Feeds every source through its own headband, one block of each in turn,
// and calls sink for every analysis step (or every block with every_block).
// An event goes with the first row of its file at or after its sample;
// events after the last row go with a final row for the last block.
// Samples are read as they are needed, so memory stays flat and a live
// source gives its rows as soon as they exist.
std::vector<RealtimeFileStats> run_realtime(const std::vector<SampleSource *> &sources, bool every_block,
                                            const RealtimeSink &sink);
std::vector<RealtimeFileStats> run_realtime(const std::vector<const Recording *> &recs, bool every_block,
                                            const RealtimeSink &sink);

// Word for a signal code of channel 0 or 1 ("clean", "jump", ...).
const char *signal_word(int code, int channel);

// The first analysis step needs 512 samples: 18 blocks of 29.
constexpr int kFirstStepBlocks = (ALG_NFFT + ALG_BLOCK - 1) / ALG_BLOCK;

// --------------------------------------------------------------- coherence

struct CoherenceRow {
    long long start = 0;      // first sample of the window
    double coherence = 0;     // get_alg_coherence: mean 4-8 Hz coherence
    double bands[5] = {};     // freq_coh_cal: 1-4, 4-8, 8-13, 13-37, 37-45 Hz
    // The same figures of the windows with their means removed
    // (alg_coherence_mean_removed): free of a DC offset's leakage.
    double mean_removed = 0;
    double mean_removed_bands[5] = {};
};

struct CoherenceStats {
    long long samples = 0;    // read from the source
    long long windows = 0;
};

// Windows of kCoherenceWindow samples every `hop` samples, read as needed.
CoherenceStats run_coherence(SampleSource &src, int hop, const std::function<void(const CoherenceRow &)> &sink);
std::vector<CoherenceRow> run_coherence(const Recording &rec, int hop);

}  // namespace algcli

#endif
