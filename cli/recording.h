// Shared types of the alg tool: a two-channel recording in microvolts with
// its events, and the error type that every bad input turns into.
#ifndef ALG_CLI_RECORDING_H
#define ALG_CLI_RECORDING_H

#include <algorithm>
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
    std::string path;                  // as given; "-" is standard input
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

    // EDF+ annotations whose onset lies before the first sample or after the
    // last one: kept with their own time (`sample` may be negative or beyond
    // the end) but never attached to a sample of the recording.
    std::vector<Event> outside_events;

    // What the reader decided while opening the file (which columns hold the
    // channels, a unit that looks wrong); said on stderr before the analysis.
    std::vector<std::string> notes;

    long long size() const { return static_cast<long long>(ch0.size()); }
    double seconds() const { return static_cast<double>(ch0.size()) / kRate; }
};

// A recording read piece by piece, so that memory stays flat whatever its
// length and a live source (a pipe) is analysed as it arrives.  info() holds
// the path, format, labels and the reader's counters (no samples); they are
// complete once read() has returned 0.
class SampleSource {
public:
    virtual ~SampleSource() = default;
    // Appends up to `max` samples to dst.ch0/dst.ch1 (and dst.flags for device
    // frames) and the events met on the way to dst.events, with indices
    // counted from the start of the recording.  Returns the number of samples
    // appended; 0 means the recording has ended (events at its very end
    // arrive with that last call).  Bad data throws InputError.
    virtual size_t read(Recording &dst, size_t max) = 0;
    virtual const Recording &info() const = 0;
    // True for pipes and terminals: the data arrives as it is produced, so
    // rows are written as soon as they exist and nothing is read ahead.
    virtual bool live() const { return false; }
    // Samples read() can hand out now without waiting for more input.
    virtual size_t ready() const { return 0; }
    // Progress through a file (bytes or samples) and its total; total 0 when
    // unknown.
    virtual long long done() const { return 0; }
    virtual long long total() const { return 0; }
};

// A recording already in memory as a source (simulated sessions).
class MemorySource : public SampleSource {
public:
    explicit MemorySource(const Recording &rec) : rec_(rec) {
        info_.path = rec.path;
        info_.format = rec.format;
        info_.labels[0] = rec.labels[0];
        info_.labels[1] = rec.labels[1];
    }
    size_t read(Recording &dst, size_t max) override {
        const size_t n = static_cast<size_t>(std::min<long long>(static_cast<long long>(max), rec_.size() - pos_));
        const long long end = pos_ + static_cast<long long>(n);
        for (; ev_ < rec_.events.size() && (rec_.events[ev_].sample < end || n == 0); ++ev_)
            dst.events.push_back(rec_.events[ev_]);
        const auto from = rec_.ch0.begin() + pos_;
        dst.ch0.insert(dst.ch0.end(), from, from + static_cast<long long>(n));
        dst.ch1.insert(dst.ch1.end(), rec_.ch1.begin() + pos_, rec_.ch1.begin() + end);
        if (!rec_.flags.empty()) dst.flags.insert(dst.flags.end(), rec_.flags.begin() + pos_, rec_.flags.begin() + end);
        pos_ = end;
        return n;
    }
    const Recording &info() const override { return info_; }
    long long done() const override { return pos_; }
    long long total() const override { return rec_.size(); }

private:
    const Recording &rec_;
    Recording info_;
    long long pos_ = 0;
    size_t ev_ = 0;
};

}  // namespace algcli

#endif
