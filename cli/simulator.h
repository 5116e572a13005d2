// A deterministic synthetic two-channel EEG recording: a 1/f background with
// alpha (~10 Hz) and theta (~6 Hz) rhythms and some 20-45 Hz muscle
// activity, in tens of microvolts, and on request eye blinks, muscle bursts, electrode
// pops (jumps), converter saturation, 25/50/60 Hz mains lines, a DC offset, markers, and a
// sleep stretch with an onset (the 20-45 Hz power drops) and spindle bursts.
#ifndef ALG_CLI_SIMULATOR_H
#define ALG_CLI_SIMULATOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording.h"

namespace algcli {

struct SimOptions {
    uint64_t seed = 1;
    double minutes = 2.0;
    int rate = kRate;             // other rates only to exercise readers
    bool blinks = false;          // eye blinks, about 12 a minute, while awake
    bool muscle = false;          // bursts of muscle activity (jaw clenches), about 4 a minute, while awake
    bool jumps = false;           // electrode pops, about 2 a minute
    bool saturation = false;      // 1.5 s at the converter rail, once a minute
    std::vector<int> lines;       // 25, 50 and/or 60: mains hum in 8 s bursts, once a minute
    bool sleep = false;           // fall asleep at sleep_onset_minutes
    double sleep_onset_minutes = 4.0;
    double marker_seconds = 0;    // a marker every so many seconds (0 = none)
    double dc = 0;                // offset added to both channels, microvolts (a DC-coupled front end)
};

// What was put where, for summaries and tests.
struct SimTruth {
    std::string kind;      // "blink", "muscle", "jump", "saturation", "line25", "line50", "line60", "spindle", "sleep"
    long long start = 0;   // first sample
    long long end = 0;     // one past the last sample
    int channel = -1;      // -1 = both
};

struct Simulation {
    Recording rec;                 // microvolts; flags set during saturation
    std::vector<SimTruth> truth;
};

// The whole recording in memory (the demo, tests).
Simulation simulate(const SimOptions &opts);

// The same recording generated piece by piece, sample for sample equal to
// simulate()'s: memory stays small whatever the length.  Each component is
// generated twice, once for its RMS and once for the samples.
class SimulationStream : public SampleSource {
public:
    explicit SimulationStream(const SimOptions &opts);
    ~SimulationStream() override;
    size_t read(Recording &dst, size_t max) override;
    const Recording &info() const override { return info_; }
    long long done() const override;
    long long total() const override;
    long long size() const;
    const std::vector<SimTruth> &truth() const;  // complete from the start

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    Recording info_;
};

}  // namespace algcli

#endif
