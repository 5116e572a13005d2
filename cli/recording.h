// Shared types of the alg tool: a two-channel recording in microvolts with
// its events, and the error type that every bad input turns into.
#ifndef ALG_CLI_RECORDING_H
#define ALG_CLI_RECORDING_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace algcli {

constexpr int kRate = 250;                         // the headband's sample rate
constexpr double kMicrovoltsPerCount = 0.02404054005940755;  // device quantisation
constexpr int kRealtimeBlock = 29;
constexpr int kSleepBlock = 16;
constexpr int kCoherenceWindow = 512;

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitInput = 1;   // a file could not be read or holds bad data
constexpr int kExitUsage = 2;   // bad command line

// A bad input or a failed write.  The message names the file and, where it
// applies, the line or record and what was expected; main() prints it and
// exits with kExitInput.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A bad combination of arguments found after parsing (exit kExitUsage).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Something that happened at a sample: a marker packet of the headband, a
// marker column of a CSV file or an annotation of an EDF+ file.  `sample` is
// the index of the first sample after the event (events lie between samples).
struct Event {
    long long sample = 0;
    std::string label;
};

struct Recording {
    std::string path;
    std::string format;                // "frames", "csv", "edf", "edf+", "bdf", "bdf+"
    std::string labels[2] = {"ch0", "ch1"};
    std::vector<double> ch0, ch1;      // microvolts, 250 Hz
    std::vector<uint8_t> flags;        // frames only: bit 0 = ch0 flag, bit 1 = ch1 flag
    std::vector<Event> events;         // in sample order

    // Device frames: how many lines held a frame and which were rejected.
    long long frames_total = 0;
    long long frames_invalid = 0;
    std::vector<std::string> invalid_notes;  // "line N: reason" of the first few
    long long markers_lost = 0;              // extra marker packets in one frame

    long long size() const { return static_cast<long long>(ch0.size()); }
    double seconds() const { return static_cast<double>(ch0.size()) / kRate; }
};

}  // namespace algcli

#endif
