// alg live: real-time analysis of live headband streams.  Inputs are LSL
// EEG streams (pulled by the main loop) and device frames or CSV from
// standard input, a serial device or a file (each read by a thread of its
// own through the tool's readers, which hands what it parsed to the main
// loop).  The main loop feeds every stream's headband, writes the outputs
// and the status line, and ends cleanly on Ctrl-C.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "live_lsl.h"
#include "live_stream.h"
#include "output.h"
#include "readers.h"

namespace algcli {
namespace {

// How often the main loop looks at the LSL inlets (liblsl offers nothing
// to wait on): every half sample period, so a step goes out at most 2 ms
// after its last sample reached the inlet's queue.  Looking every 1 ms costs
// about 1.5 % of a core more with 64 streams and gains nothing at 2 steps a
// second.
constexpr int kLslPollMicros = 2000;
// Without samples for this long a stream counts as lost.
constexpr double kLossSeconds = 2.0;
// With --exit-on-loss, a stream not found (or not flowing) this long after
// the start ends alg live; without it alg live looks for as long as it runs.
constexpr double kFindSeconds = 10.0;

// Asks the main loop and the LSL openers to end. The signal handler sets it, and so does run_live
// itself when it finishes or fails. The FdInput readers do not look at it, so one of them may
// still be blocked on its input at the end.
std::atomic<int> g_stop{0};
// The eventfd the main loop waits on, or -1 before run_live has made it.
int g_wake_fd = -1;

// Runs in signal context, so it keeps to an atomic store and write(), which POSIX allows there.
// The flag is set before the wake-up, so the loop finds it when its wait ends.
void on_signal(int) {
    g_stop.store(1);
    if (g_wake_fd >= 0) {
        const uint64_t one = 1;
        const ssize_t w = ::write(g_wake_fd, &one, sizeof one);
        (void)w;
    }
}

// The single clock for arrivals, pacing, deadlines and latencies; times from different threads can
// be compared only because they all come from here.
double now_seconds() { return lsl_local_clock(); }

// Adds one to the eventfd counter. Several wake-ups before the main loop reads it merge into one,
// which is enough because the loop looks at every input on each pass. The result is ignored: a
// write refused because the counter is full leaves the descriptor readable anyway.
void wake(int fd) {
    const uint64_t one = 1;
    const ssize_t w = ::write(fd, &one, sizeof one);
    (void)w;
}

// termios takes its own constants, not plain numbers, so a speed outside this list is a usage
// error. make_raw comes here only for a speed other than 0.
speed_t baud_constant(int baud) {
    switch (baud) {
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: throw UsageError("--baud: expected 9600, 19200, 38400, 57600, 115200, 230400, 460800 or 921600");
    }
}

// A serial device (or a terminal) in raw mode: bytes as they come, no line
// editing, echo or translation.  The descriptor stays open for the session
// so that the settings hold while the reader has the device open.
int make_raw(const std::string &path, int baud) {
    // O_NOCTTY keeps the device from becoming the controlling terminal, whose hang-up would signal
    // this process; O_NONBLOCK keeps the open from waiting for a modem's carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw InputError(path + ": cannot open the device: " + std::strerror(errno));
    termios t{};
    // Also the test that this is a terminal at all, since the call fails on other files.
    if (::tcgetattr(fd, &t) != 0) {
        // Kept aside because close() may overwrite errno before the message is built.
        const int e = errno;
        ::close(fd);
        throw InputError(path + ": not a serial device or terminal: " + std::strerror(e));
    }
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD turns
    // the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN 1 and VTIME 0 a blocking read returns as soon as one byte is there, without a
    // timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // A speed of 0 means that --baud was not given, and the device keeps the speed it has.
    if (baud) {
        ::cfsetispeed(&t, baud_constant(baud));
        ::cfsetospeed(&t, baud_constant(baud));
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        const int e = errno;
        ::close(fd);
        throw InputError(path + ": cannot set raw mode: " + std::strerror(e));
    }
    // The caller owns the descriptor; run_live keeps it in raw_fd and closes it at the end.
    return fd;
}

// Standard input given as '-' counts as no terminal path, so its settings are left alone. A path
// that cannot be opened gives false as well, which leaves the error to open_recording. O_NONBLOCK
// keeps the probe from waiting on a FIFO without a writer or a line without carrier.
bool is_terminal_path(const std::string &path) {
    if (path == "-") return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    const bool tty = ::isatty(fd) != 0;
    ::close(fd);
    return tty;
}

// A source read on a thread of its own: frames or CSV from standard input,
// a serial device or a file (paced on request).
struct FdInput {
    std::string path, name;
    // Used by run_live only until the thread starts; from then on it belongs to the reader thread,
    // which is why it needs no lock.
    std::unique_ptr<SampleSource> src;
    // The descriptor from make_raw, or -1 for an input that is not a terminal.
    int raw_fd = -1;
    double pace = 0;  // samples per second to replay a file at; 0 = as it comes
    std::thread thread;
    std::mutex m;
    struct Chunk {
        Recording piece;
        double arrival = 0;
    };
    // Filled by the reader and emptied by the main loop with a swap, both under m, so the lock is
    // held only briefly and never during analysis.
    std::vector<Chunk> chunks;
    bool ended = false;          // the reader has finished (under m)
    std::string error;           // why it stopped, if it failed
    std::vector<std::string> notes;
    // Set after the reader's last use of m; run_live decides by it whether the thread can be
    // joined without blocking.
    std::atomic<bool> done{false};
    int wake_fd = -1;

    // The body of the reader thread. It waits for one sample, adds what is already parsed, holds
    // the chunk back until it is due when pacing, and then queues it and wakes the main loop. Any
    // exception that gets out of the loop becomes the error text, so it never leaves the thread,
    // where it would end the program; run_live throws it again on its own thread.
    void run() {
        long long handed = 0;
        const double start = now_seconds();
        int errors_in_row = 0;
        try {
            for (;;) {
                Chunk c;
                size_t got = 0;
                try {
                    got = src->read(c.piece, 1);
                    // What is already parsed goes along without waiting.
                    const size_t cap = pace > 0 ? 10 : 4096;
                    // Asking for no more than ready() keeps this from waiting, and cap - got keeps
                    // the chunk within its cap. When pacing, that is 10 samples, so a replay moves
                    // in steps of 40 ms of signal instead of large bursts.
                    while (got > 0 && got < cap && src->ready() > 0)
                        got += src->read(c.piece, std::min(src->ready(), cap - got));
                    // A readable row ends the run of bad ones, so only more than 1000 bad rows in
                    // a row stop the reader.
                    errors_in_row = 0;
                } catch (const InputError &e) {
                    // A bad row of a live CSV stream: a sample that cannot be
                    // used, which makes its steps invalid; reading goes on.
                    if (handed == 0 || ++errors_in_row > 1000) throw;
                    {
                        std::lock_guard<std::mutex> lock(m);
                        notes.push_back(e.what());
                    }
                    c.piece.ch0.push_back(std::nan(""));
                    c.piece.ch1.push_back(std::nan(""));
                    got = 1;
                }
                // The end of the input. Markers that came after the last sample are still handed
                // over, as a chunk without samples.
                if (got == 0) {
                    std::lock_guard<std::mutex> lock(m);
                    if (!c.piece.events.empty()) chunks.push_back(std::move(c));
                    break;
                }
                if (pace > 0) {
                    // Sample i is due at start + i / pace.
                    const double due = start + static_cast<double>(handed + static_cast<long long>(got) - 1) / pace;
                    // The chunk waits for its last sample. At a pace of 1000 a second, with 990
                    // samples handed over and 10 in hand, it is due 0.999 s after the start.
                    // Counting from the start, not from the previous chunk, keeps small delays
                    // from adding up; a reader that is behind does not sleep.
                    const double wait = due - now_seconds();
                    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
                }
                handed += static_cast<long long>(got);
                // Taken after the pacing wait, so a replayed sample arrives when it is due and the
                // wait does not count as latency.
                c.arrival = now_seconds();
                {
                    std::lock_guard<std::mutex> lock(m);
                    chunks.push_back(std::move(c));
                }
                wake(wake_fd);
            }
        } catch (const std::exception &e) {
            std::lock_guard<std::mutex> lock(m);
            error = e.what();
        }
        {
            // Set under the same lock that guards chunks: when the main loop sees ended, the swap
            // in that same locked block has given it the last chunk.
            std::lock_guard<std::mutex> lock(m);
            ended = true;
        }
        done.store(true);
        wake(wake_fd);
    }
};

// An LSL EEG input.  Finding the stream, checking it and opening it wait on
// the network (its description, the time correction), so a thread of its
// own does that while the main loop keeps serving the other streams.
struct LslInput {
    // Passed between the threads by phase: the opener has it in phases 0 and 2, the main loop in 1
    // and 3. Only query() is read by the main loop whatever the phase. A new call on the inlet has
    // to respect this, as no lock covers it.
    std::unique_ptr<LslEegInlet> inlet;
    std::string name;                 // --name, or the stream's own
    // An index is needed because the LSL streams are appended in the order they are found, behind
    // those of the sources.
    int stream = -1;                  // index into the streams once open
    // Stays 0 until the main loop first polls the flowing stream, so the loss timer does not count
    // the time spent finding it.
    double last_data = 0;             // when samples last came
    // Makes one loss give one message and one event; cleared when samples come again.
    bool warned_lost = false;
    std::vector<double> ch0, ch1, stamps;
    // 0 looking for it; 1 found and checked (the main loop creates its
    // outputs); 2 outputs ready; 3 data flowing; -1 refused (error says why).
    std::atomic<int> phase{0};
    // Written before phase becomes -1 and read only after the main loop has seen -1. The atomic
    // store and load give the order, so the string needs no lock.
    std::string error;
    std::thread opener;
    int wake_fd = -1;
    double give_up_at = 0;            // --exit-on-loss: when a stream not yet flowing counts as not found
    std::mutex m;
    std::vector<std::string> notes;   // for the main loop to print (under m)

    // The opener does not print by itself: its texts go through the main loop, the one place that
    // also draws the status line. The lock is released before the wake-up so that the main loop
    // does not run straight into it.
    void note(const std::string &text) {
        {
            std::lock_guard<std::mutex> lock(m);
            notes.push_back(text);
        }
        wake(wake_fd);
    }
    // A wait that timed out: noted, and tried again (or, past the deadline
    // of --exit-on-loss, the end).
    void timed_out(const LslTimeout &t) {
        // The exception leaves through the last handler of open_in_background, so the main loop
        // sees it as phase -1.
        if (give_up_at > 0 && now_seconds() > give_up_at) throw InputError(t.message + " (--exit-on-loss)");
        note(t.message);
    }

    // The body of the opener thread. It tries until the inlet is open, reports phase 1, waits
    // until the main loop has made the outputs and set phase 2, then starts the data and reports
    // phase 3. A timeout is noted and tried again; other failures fill error and set phase -1. A
    // stop request returns with the phase as it stands, and the thread is then joined by
    // join_openers.
    void open_in_background() {
        try {
            for (;;) {
                if (g_stop.load()) return;
                try {
                    // False means not found yet, which is no error: it looks again 50 ms later.
                    if (inlet->try_open()) break;
                } catch (const LslTimeout &t) {
                    timed_out(t);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            phase.store(1);
            wake(wake_fd);
            while (phase.load() != 2 && !g_stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            for (;;) {
                if (g_stop.load()) return;
                try {
                    // Started only after phase 2, when the LiveStream and its recording are there
                    // to take the first sample.
                    inlet->start();
                    break;
                } catch (const LslTimeout &t) {
                    timed_out(t);
                }
            }
            phase.store(3);
        } catch (const StreamLost &lost) {
            error = lost.message + " (--exit-on-loss)";
            phase.store(-1);
        } catch (const std::exception &e) {
            error = e.what();
            phase.store(-1);
        }
        wake(wake_fd);
    }
};

// The default stream name: "/data/session.frames" gives "session" and "a.tar.gz" gives "a.tar". A
// dot in first place is kept, so ".frames" does not become an empty name.
std::string base_name(const std::string &path) {
    if (path == "-") return "stdin";
    std::string b = path.substr(path.find_last_of('/') + 1);
    const size_t dot = b.find_last_of('.');
    if (dot != std::string::npos && dot > 0) b = b.substr(0, dot);
    return b;
}

// Empty parts are kept so that positions still match the inputs: "a,,b" gives three names, the
// middle one empty, and "a," gives two. An empty text gives no names at all, which run_live takes
// as --name not given.
std::vector<std::string> split_names(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// FILE.bdf for one stream; with several, FILE-<name>.bdf (or {name} in FILE).
std::string record_path(const std::string &record, const std::string &name, bool several) {
    if (record.empty()) return "";
    const size_t brace = record.find("{name}");
    // Replaces the first {name}, 6 characters long, even when there is only one stream.
    if (brace != std::string::npos) return record.substr(0, brace) + name + record.substr(brace + 6);
    if (!several) return record;
    const size_t dot = record.find_last_of('.');
    const size_t slash = record.find_last_of('/');
    // A dot before the last slash belongs to a directory: "/data.d/rec" becomes
    // "/data.d/rec-Amp1", whereas "/data.d/rec.bdf" becomes "/data.d/rec-Amp1.bdf".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return record + "-" + name;
    return record.substr(0, dot) + "-" + name + record.substr(dot);
}

// Gives the value at the nearest rank, without interpolation. For five values, p = 0.5 gives 0.5 *
// 4 + 0.5 = 2.5, cut to index 2, the middle one; p = 1 gives the largest. The vector is taken by
// value because nth_element reorders it, and the caller's latencies must stay in step order for
// the latency file. An empty list gives 0.
double percentile(std::vector<float> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// The parsed options, filled by register_live and only read by run_live.
struct State {
    std::vector<std::string> sources;
    std::vector<std::string> lsl_in, markers_in;
    ReadOptions ro;
    std::string names, format = "none", osc, clock = "arrival", on_gap = "reset", record, latency_file;
    bool pace = false, sleep = false, quiet = false, exit_on_loss = false, no_lsl_out = false;
    // A duration of 0 sets no limit.
    double speed = 1.0, duration = 0;
    int baud = 0;
};

// Builds the outputs and opens the sources, then starts one thread per input and runs the loop
// that feeds every LiveStream. Streams are fed and outputs written on this thread alone; the
// others only read, or open inlets. The loop ends on a signal, at --duration, when all sources
// have ended and there is no LSL input, or by an exception, and the outputs are closed in each
// case. When a reader is still blocked at the end, the process exits from here instead of
// returning.
int run_live(const State &st) {
    if (st.sources.empty() && st.lsl_in.empty())
        throw UsageError("live: give a source (a file, '-' or a serial device) or --lsl-in QUERY");
    if (st.speed != 1.0 && !st.pace) throw UsageError("--speed applies to --pace (a file replayed in real time)");
    const std::vector<std::string> names = split_names(st.names);
    const size_t n_inputs = st.sources.size() + st.lsl_in.size();
    if (!names.empty() && names.size() != n_inputs)
        throw UsageError("--name: " + std::to_string(names.size()) + " names for " + std::to_string(n_inputs) +
                         " inputs (give one per input: the --lsl-in streams first, then the sources)");
    // Counts the inputs asked for, not those open so far: an LSL stream may appear much later, and
    // the recording names must not depend on that.
    const bool several = n_inputs > 1;

    LiveShared shared;
    shared.reset_on_gap = st.on_gap == "reset";
    shared.sleep = st.sleep;
    shared.lsl_out = !st.no_lsl_out;
    std::unique_ptr<Output> out;
    std::unique_ptr<TableWriter> steps_table, events_table;
    if (st.format == "jsonl") {
        out = std::make_unique<Output>("");
        std::vector<std::string> cols = {"stream", "timestamp"};
        for (const auto &c : realtime_columns(false)) cols.push_back(c);
        cols.push_back("events");
        // Both tables write to the same Output, so step rows and event lines come out interleaved
        // in the order they happen.
        steps_table = std::make_unique<TableWriter>(*out, TableFormat::jsonl, cols);
        events_table = std::make_unique<TableWriter>(*out, TableFormat::jsonl,
                                                     std::vector<std::string>{"stream", "timestamp", "sample", "event"});
        // Borrowed pointers: the unique_ptrs of this function own the objects. They are declared
        // before the streams and therefore outlive them.
        shared.out = out.get();
        shared.steps = steps_table.get();
        shared.events = events_table.get();
    }
    if (!st.osc.empty()) {
        // The last colon separates the port, so a host may contain colons itself. "localhost:9000"
        // splits at index 9; an empty host or port is refused.
        const size_t colon = st.osc.rfind(':');
        if (colon == std::string::npos || colon == 0 || colon + 1 == st.osc.size())
            throw UsageError("--osc: expected HOST:PORT, e.g. --osc 127.0.0.1:9000");
        shared.osc = lo_address_new(st.osc.substr(0, colon).c_str(), st.osc.substr(colon + 1).c_str());
        if (!shared.osc) throw UsageError("--osc: cannot use " + st.osc + " as an OSC destination");
    }
    // Frees the address on return and on an exception alike. It is declared before the streams, so
    // it is destroyed after them and the address stays valid for as long as they exist.
    struct OscFree {
        lo_address a;
        ~OscFree() {
            if (a) lo_address_free(a);
        }
    } osc_free{shared.osc};

    // Non-blocking, because the main loop reads it until nothing is left and would otherwise hang
    // on the second read.
    const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd < 0) throw InputError(std::string("eventfd: ") + std::strerror(errno));
    // Set before the handlers are installed, so that even the first signal can end a wait.
    g_wake_fd = wake_fd;
    // Ctrl-C and SIGTERM now ask for an orderly end instead of killing the process before the
    // outputs are closed.
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    std::vector<std::unique_ptr<LiveStream>> streams;
    LslDiscovery discovery;  // before the inlets it serves: it outlives them
    std::vector<std::unique_ptr<LslInput>> lsl;
    std::vector<std::unique_ptr<FdInput>> fds;
    std::vector<std::unique_ptr<LslMarkerInlet>> markers;
    std::vector<std::string> used_names;
    // Two inputs may have the same name, but outlets and recording files are named after it: a
    // second "Amp" becomes "Amp-2" and a third "Amp-3". Names are compared after stream_safe_name,
    // since two different names may become equal there.
    auto unique_name = [&](std::string n) {
        n = stream_safe_name(n);
        std::string u = n;
        for (int k = 2; std::find(used_names.begin(), used_names.end(), u) != used_names.end(); ++k)
            u = n + "-" + std::to_string(k);
        used_names.push_back(u);
        return u;
    };

    for (size_t i = 0; i < st.lsl_in.size(); ++i) {
        auto in = std::make_unique<LslInput>();
        in->inlet = std::make_unique<LslEegInlet>(discovery, parse_lsl_query(st.lsl_in[i]), st.ro.channels,
                                                  st.ro.unit, !st.exit_on_loss);
        // The name is made unique only when the stream is found; without --name it comes from the
        // stream itself.
        if (!names.empty()) in->name = names[i];
        lsl.push_back(std::move(in));
    }
    for (const auto &q : st.markers_in)
        markers.push_back(std::make_unique<LslMarkerInlet>(discovery, parse_lsl_query(q), !st.exit_on_loss));
    discovery.start();

    // The readers' own checks (format, columns, rate) come before anything
    // is analysed.
    for (size_t i = 0; i < st.sources.size(); ++i) {
        const std::string &path = st.sources[i];
        auto in = std::make_unique<FdInput>();
        in->path = path;
        in->wake_fd = wake_fd;
        ReadOptions ro = st.ro;
        // In this command --channels selects LSL channels, so it is not passed on to the file
        // readers.
        ro.channels.clear();
        const bool tty = is_terminal_path(path);
        // Before open_recording, so that the reader finds the line already in raw mode.
        if (tty) in->raw_fd = make_raw(path, st.baud);
        // Only the automatic choice is replaced; a format given by the user stands.
        if ((tty || path == "-") && ro.format == "auto") ro.format = "frames";
        in->src = open_recording(path, ro);
        print_open_notes(in->src->info());
        if (st.pace) {
            if (in->src->live())
                throw UsageError("--pace replays a file; " + path + " is a pipe or device (it gives its own pace)");
            // Samples per second: 250 at --speed 1 and 1000 at --speed 4.
            in->pace = kRate * st.speed;
        }
        in->name = unique_name(names.empty() ? base_name(path) : names[st.lsl_in.size() + i]);
        const Recording &info = in->src->info();
        const std::string labels[2] = {info.labels[0], info.labels[1]};
        // All sources get their streams here, before the loop adds any LSL stream, so streams[i]
        // belongs to fds[i]. The main loop relies on this.
        streams.push_back(std::make_unique<LiveStream>(static_cast<int>(streams.size()), in->name, labels, shared,
                                                       record_path(st.record, in->name, several), false, path));
        fds.push_back(std::move(in));
    }

    // The openers end within 50 ms of the stop (or after the network wait
    // they are in, at most 5 s).
    auto join_openers = [&]() {
        // Needed when the loop ended by itself, for example at --duration: the openers leave their
        // loops only on this flag, and join() would otherwise wait for a stream that may never
        // come.
        g_stop.store(1);
        for (auto &in : lsl)
            if (in->opener.joinable()) in->opener.join();
    };
    // The order matters: first the openers stop, then every stream finishes, and the shared output
    // closes last because the tables write into it.
    auto cleanup = [&]() {
        join_openers();
        for (auto &s : streams) s->finish();
        if (out) out->close();
    };

    int status = kExitOk;
    try {
        // The threads start only after every source has been opened and checked, so a refused
        // source ends the command with no reader or opener running.
        for (size_t i = 0; i < fds.size(); ++i) {
            FdInput *in = fds[i].get();
            in->thread = std::thread([in] { in->run(); });
        }
        for (auto &inp : lsl) {
            LslInput *in = inp.get();
            in->wake_fd = wake_fd;
            if (st.exit_on_loss) in->give_up_at = now_seconds() + kFindSeconds;
            in->opener = std::thread([in] { in->open_in_background(); });
        }
        // The origin for --duration and for the time allowed to find a stream.
        const double start = now_seconds();
        double next_status = start + 1.0;
        const bool clock_samples = st.clock == "samples";
        std::vector<double> stamps;
        std::vector<LslMarkerInlet::Marker> got_markers;
        bool status_tty = ::isatty(STDERR_FILENO) != 0;
        size_t status_width = 0;
        while (!g_stop.load()) {
            pollfd p{wake_fd, POLLIN, 0};
            // With sources only, the readers wake the loop through wake_fd, and 200 ms just bounds
            // how late the status line and --duration are noticed. LSL inlets and markers have to
            // be polled, so 0 selects the short ppoll() below.
            const int timeout_ms = lsl.empty() && markers.empty() ? 200 : 0;
            if (timeout_ms == 0) {
                // ppoll(): the wake-ups of the readers and signals end the wait early.
                timespec ts{0, kLslPollMicros * 1000L};
                const int r = ::ppoll(&p, 1, &ts, nullptr);
                (void)r;
            } else {
                ::poll(&p, 1, timeout_ms);
            }
            if (p.revents & POLLIN) {
                uint64_t v;
                // Empties the counter before the queues are looked at. A chunk queued after this
                // wakes the next wait at once; emptying it after the swap could swallow that
                // wake-up and leave the chunk lying until the timeout.
                while (::read(wake_fd, &v, sizeof v) > 0) {
                }
            }
            const double now = now_seconds();
            // ---- frames and CSV from their reader threads
            bool all_fd_done = true;
            for (size_t i = 0; i < fds.size(); ++i) {
                FdInput &in = *fds[i];
                std::vector<FdInput::Chunk> chunks;
                std::vector<std::string> notes;
                bool ended;
                std::string error;
                {
                    std::lock_guard<std::mutex> lock(in.m);
                    // Everything shared is taken in one short locked step, and the analysis then
                    // runs without the lock, so a slow step does not hold up the reader.
                    chunks.swap(in.chunks);
                    notes.swap(in.notes);
                    ended = in.ended;
                    error = in.error;
                }
                LiveStream &s = *streams[i];
                for (const auto &n : notes)
                    std::fprintf(stderr, "alg live: stream '%s': %s (taken as an invalid sample)\n", s.name().c_str(),
                                 n.c_str());
                for (auto &c : chunks) {
                    // Read before feed() advances it: with 500 samples received, the second sample
                    // of this chunk is number 501 and gets 501 / 250 = 2.004 s under --clock
                    // samples.
                    const long long base = s.received();
                    // Given before the samples, so a marker is known by the time the step that
                    // covers it is computed.
                    for (const Event &e : c.piece.events) s.marker_at(e.sample, e.label);
                    const size_t n = c.piece.ch0.size();
                    stamps.resize(n);
                    for (size_t k = 0; k < n; ++k)
                        stamps[k] = clock_samples ? static_cast<double>(base + static_cast<long long>(k)) / kRate
                                                  : c.arrival;
                    s.feed(c.piece.ch0.data(), c.piece.ch1.data(), stamps.data(), n, c.arrival);
                }
                // Only after the chunks have been fed, so the samples read before the failure are
                // still analysed and written.
                if (ended && !error.empty()) throw InputError(error);
                all_fd_done = all_fd_done && ended;
            }
            // ---- markers, before the samples they go with
            for (auto &mk : markers) {
                try {
                    // An open inlet skips the search. One not found yet is tried again on the next
                    // pass, and the other inputs go on meanwhile.
                    if (!mk->open() && !mk->try_open()) continue;
                } catch (const LslTimeout &t) {
                    if (st.exit_on_loss && now - start > kFindSeconds) throw InputError(t.message + " (--exit-on-loss)");
                    std::fprintf(stderr, "alg live: %s\n", t.message.c_str());
                    continue;
                }
                got_markers.clear();
                try {
                    mk->pull(got_markers);
                } catch (const StreamLost &lost) {
                    throw InputError(lost.message + " (--exit-on-loss)");
                }
                // A marker carries a time, not a sample index, so each stream that exists at this
                // moment gets it and places it by its own timestamps.
                for (const auto &m : got_markers)
                    for (auto &s : streams) s->marker_time(m.stamp, m.label);
            }
            // ---- LSL inlets
            for (auto &inp : lsl) {
                LslInput &in = *inp;
                // Read once, so that all the tests below judge the same state even if the opener
                // moves on meanwhile.
                const int phase = in.phase.load();
                {
                    std::vector<std::string> notes;
                    {
                        std::lock_guard<std::mutex> lock(in.m);
                        notes.swap(in.notes);
                    }
                    for (const auto &n : notes) std::fprintf(stderr, "alg live: %s\n", n.c_str());
                }
                if (phase == -1) throw InputError(in.error);
                if (phase == 0) {
                    if (st.exit_on_loss && now - start > kFindSeconds)
                        throw InputError(stream_words(in.inlet->query(), "") + ": not found within " +
                                         std::to_string(static_cast<int>(kFindSeconds)) + " s (--exit-on-loss)");
                    continue;
                }
                // The opener is inside start() on this inlet, so the main loop leaves it alone
                // until phase 3.
                if (phase == 2) continue;
                if (phase == 1) {
                    // Found and checked: its outputs exist before its data flows.
                    for (const auto &n : in.inlet->notes()) std::fprintf(stderr, "alg live: %s\n", n.c_str());
                    // Without --name, or with an empty part in it, the stream's own name is used.
                    if (in.name.empty()) in.name = in.inlet->stream_name();
                    in.name = unique_name(in.name);
                    const std::string labels[2] = {in.inlet->label(0), in.inlet->label(1)};
                    in.stream = static_cast<int>(streams.size());
                    streams.push_back(std::make_unique<LiveStream>(in.stream, in.name, labels, shared,
                                                                   record_path(st.record, in.name, several), true,
                                                                   in.inlet->stream_name()));
                    if (!st.quiet)
                        std::fprintf(stderr, "alg live: stream '%s' found (%s): channels '%s' and '%s'\n",
                                     in.name.c_str(), in.inlet->query().text.c_str(), labels[0].c_str(),
                                     labels[1].c_str());
                    // Releases the opener, so it has to come after the LiveStream is made. The
                    // reference s taken from streams is looked up anew on each pass because this
                    // vector grows here.
                    in.phase.store(2);
                    continue;
                }
                if (in.last_data == 0) in.last_data = now;
                in.ch0.clear();
                in.ch1.clear();
                in.stamps.clear();
                size_t n = 0;
                try {
                    n = in.inlet->pull(in.ch0, in.ch1, in.stamps);
                } catch (const StreamLost &lost) {
                    throw InputError(lost.message + " (--exit-on-loss)");
                }
                // Taken after the pull, so the latency counts from when the samples were in hand.
                const double arrival = now_seconds();
                LiveStream &s = *streams[static_cast<size_t>(in.stream)];
                if (n) {
                    // The length of the outage needs the old last_data, so the message comes
                    // before the update.
                    if (in.warned_lost && !st.quiet)
                        std::fprintf(stderr, "alg live: stream '%s' is back after %.1f s\n", s.name().c_str(),
                                     arrival - in.last_data);
                    in.warned_lost = false;
                    in.last_data = arrival;
                    s.feed(in.ch0.data(), in.ch1.data(), in.stamps.data(), n, arrival);
                } else if (arrival - in.last_data > kLossSeconds) {
                    if (st.exit_on_loss)
                        throw InputError("stream '" + s.name() + "': no samples for " +
                                         std::to_string(static_cast<int>(kLossSeconds)) + " s (--exit-on-loss)");
                    if (!in.warned_lost) {
                        std::fprintf(stderr, "alg live: stream '%s': no samples for %.0f s; waiting for it to come back\n",
                                     s.name().c_str(), kLossSeconds);
                        // The loss also goes out as an event, so those who read only the outputs
                        // learn of it.
                        s.event("stream lost");
                        in.warned_lost = true;
                    }
                }
            }
            // Tested after the chunks of this pass have been fed, so nothing queued is lost. With
            // an LSL input the loop goes on, since such a stream has no end of its own.
            if (!fds.empty() && lsl.empty() && all_fd_done) break;  // every source has ended
            if (st.duration > 0 && now - start >= st.duration) break;
            // ---- status line
            if (!st.quiet && now >= next_status) {
                // Counted from now, not from the time that was due, so a late pass is not followed
                // by several lines at once.
                next_status = now + 1.0;
                std::string line;
                long long total_steps = 0;
                for (auto &inp : lsl)
                    if (inp->phase.load() < 3)
                        line += (line.empty() ? "" : " | ") + stream_words(inp->inlet->query(), "") + " waiting";
                // More than four streams are summed up in one figure each, to keep the line
                // readable; waiting and lost ones are still named.
                const bool brief = streams.size() > 4;
                for (size_t i = 0; i < streams.size(); ++i) {
                    const LiveStats &x = streams[i]->stats();
                    total_steps += x.steps;
                    if (brief) continue;
                    const float lat = x.latency_us.empty() ? 0.0f : x.latency_us.back();
                    char buf[256];
                    std::snprintf(buf, sizeof buf, "%s: %lld samples, %lld steps, %.0f%% clean, %lld dropped, %.0f us",
                                  streams[i]->name().c_str(), x.samples, x.steps,
                                  x.steps ? 100.0 * static_cast<double>(x.clean_steps) / static_cast<double>(x.steps) : 0.0,
                                  x.dropped, static_cast<double>(lat));
                    line += (line.empty() ? "" : " | ") + std::string(buf);
                }
                for (auto &inp : lsl)
                    if (inp->warned_lost && inp->stream >= 0) line += " | " + streams[static_cast<size_t>(inp->stream)]->name() + " LOST (waiting)";
                if (brief) {
                    long long dropped = 0, samples = 0;
                    for (auto &s : streams) dropped += s->stats().dropped, samples += s->stats().samples;
                    char buf[160];
                    std::snprintf(buf, sizeof buf, "%zu streams: %lld samples, %lld steps, %lld dropped", streams.size(),
                                  samples, total_steps, dropped);
                    line = std::string(buf) + (line.empty() ? "" : " | " + line);
                }
                line = "alg live: " + line;
                if (status_tty) {
                    std::string padded = line;
                    // The carriage return only moves the cursor back. If the last line had 80
                    // characters and this one has 60, 20 spaces wipe out the rest of the old one.
                    if (padded.size() < status_width) padded.append(status_width - padded.size(), ' ');
                    status_width = line.size();
                    std::fprintf(stderr, "\r%s", padded.c_str());
                } else {
                    std::fprintf(stderr, "%s\n", line.c_str());
                }
                std::fflush(stderr);
            }
        }
        if (status_tty && status_width) std::fprintf(stderr, "\n");
    } catch (...) {
        g_stop.store(1);
        try {
            // A second failure while closing is dropped, so that the caller gets the first one,
            // which is the cause.
            cleanup();
        } catch (...) {
        }
        for (auto &in : fds)
            if (in->thread.joinable()) in->thread.detach();
        throw;
    }
    cleanup();
    if (!st.quiet) {
        for (auto &s : streams) {
            const LiveStats &x = s->stats();
            std::fprintf(stderr,
                         "alg live: stream '%s': %lld samples, %lld steps (%lld valid, %lld clean), %lld dropped in %lld "
                         "gaps, %lld invalid samples, %lld out of order, %lld events; latency median %.1f us, p99 %.1f us, "
                         "max %.1f us\n",
                         s->name().c_str(), x.samples, x.steps, x.valid_steps, x.clean_steps, x.dropped, x.gaps,
                         x.bad_samples, x.out_of_order, x.events, percentile(x.latency_us, 0.5), percentile(x.latency_us, 0.99),
                         percentile(x.latency_us, 1.0));
        }
    }
    if (!st.latency_file.empty()) {
        Output lat(st.latency_file);
        // One line per latency kept in the stream's statistics, grouped by stream and in the order
        // they were recorded.
        lat.write("stream,latency_us\n");
        std::string line;
        for (auto &s : streams)
            for (float us : s->stats().latency_us) {
                line = s->name() + ",";
                append_number(line, static_cast<double>(us));
                line.push_back('\n');
                lat.write(line);
            }
        lat.close();
    }
    // All or nothing: the threads are joined only if every reader has finished. A single blocked
    // one means leaving through _exit() below.
    bool threads_done = true;
    for (auto &in : fds) threads_done = threads_done && in->done.load();
    for (auto &in : fds) {
        if (threads_done) in->thread.join();
        else in->thread.detach();
    }
    for (auto &in : fds)
        if (in->raw_fd >= 0) ::close(in->raw_fd);
    if (!threads_done) {
        // A reader is still blocked on its input (standard input, a device):
        // everything is written and closed, so leave without waiting for it.
        std::fflush(stdout);
        // _exit() runs no destructors and does not flush stdio, so both streams are flushed by
        // hand first.
        std::fflush(stderr);
        ::_exit(status);
    }
    return status;
}

}  // namespace

// Declares the options of alg live and stores an action that calls run_live once parsing is done.
// Checks on a single value are attached to the options here; those that depend on several options,
// or on the kind of input, are made in run_live.
void register_live(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("live", "Real-time analysis of live streams: LSL in and out, OSC, JSON Lines");
    // Held by the stored lambdas as well, so the values the options write into are still there
    // when the action runs after this function has returned.
    auto st = std::make_shared<State>();
    cmd->add_option("SOURCE", st->sources,
                    "Device frames or CSV: '-' (standard input, frames unless --input-format csv), a serial device "
                    "(/dev/tty*, read in raw mode) or a file (with --pace: replayed in real time)");
    cmd->add_option("--lsl-in", st->lsl_in,
                    "An LSL EEG stream: name=NAME, type=TYPE, source_id=ID, a bare name or an LSL predicate "
                    "(repeatable: one headband per stream; looked for until it appears, however late its source "
                    "starts; on a loaded machine a wait for it that times out is said and tried again)");
    cmd->add_option("--markers-in", st->markers_in,
                    "An LSL marker stream (e.g. type=Markers); its markers go with the step rows of every stream "
                    "(repeatable)");
    add_read_options(cmd, st->ro);
    cmd->get_option("--channels")->description(
        "LSL: the two channels by label or 0-based index (default: the first two of type EEG, else the first two)");
    cmd->get_option("--unit")->description(
        "The unit of the samples (LSL: overrides the stream's metadata; CSV: default uV)");
    cmd->add_option("--name", st->names,
                    "Names of the streams in the outputs, comma-separated, one per input (the --lsl-in streams "
                    "first); default: the LSL stream's name or the file's");
    cmd->add_flag("--pace", st->pace, "Replay the files in real time (250 samples a second)");
    cmd->add_option("--speed", st->speed, "With --pace: this many times faster than real time")
        ->check(CLI::Range(0.01, 1000.0));
    // Has no check here: an unsupported speed is refused by baud_constant when a device is set up,
    // and the option has no effect on a file.
    cmd->add_option("--baud", st->baud, "Serial devices: the line speed (default: as the device is set)");
    cmd->add_option("--format", st->format, "Step rows and events on standard output (jsonl) or none")
        ->check(CLI::IsMember({"none", "jsonl"}))
        ->default_val("none");
    cmd->add_option("--osc", st->osc, "Send OSC messages to HOST:PORT (UDP)");
    cmd->add_flag("--no-lsl-out", st->no_lsl_out, "No LSL outlets (alg.<name>.steps and alg.<name>.events)");
    cmd->add_option("--clock", st->clock,
                    "Timestamps of frames and CSV: arrival (this host's monotonic LSL clock) or samples (sample / 250 "
                    "from the start)")
        ->check(CLI::IsMember({"arrival", "samples"}))
        ->default_val("arrival");
    cmd->add_option("--on-gap", st->on_gap,
                    "After dropped samples in an LSL stream: reset the headband (every row is then the analysis of "
                    "gap-free signal) or continue across the gap")
        ->check(CLI::IsMember({"reset", "continue"}))
        ->default_val("reset");
    cmd->add_option("--record", st->record,
                    "Record the raw input to this BDF+ file as it arrives (with several streams FILE-<name>.bdf, or "
                    "{name} in FILE)");
    cmd->add_flag("--sleep", st->sleep, "Also follow each stream's sleep: onset, spindles and confirmation as events");
    cmd->add_flag("--quiet", st->quiet, "No status line and no summary on standard error");
    cmd->add_flag("--exit-on-loss", st->exit_on_loss,
                  "Exit (status 1) when a stream is lost or not found within 10 s, instead of waiting for it");
    cmd->add_option("--latency-file", st->latency_file,
                    "At the end, write every step's latency (microseconds from the arrival of the sample that "
                    "completed it to the end of its outputs) to this CSV file");
    cmd->add_option("--duration", st->duration, "Stop after this many seconds (default: run until Ctrl-C)")
        ->check(CLI::NonNegativeNumber);
    cmd->footer(
        "Every analysis step goes out on the LSL outlet alg.<name>.steps (type EEGFeatures, 24 double channels:\n"
        "  ch0_delta..ch0_gamma, ch1_delta..ch1_gamma, delta..gamma (their means), tbr_corr_index, log_tbr,\n"
        "  alpha_asymmetry, log_beta_ratio, log_slow_fast, signal_code_0, signal_code_1, amplitude_flag,\n"
        "  result_valid), timestamped with the newest sample of its window in the source's clock; events go out\n"
        "  on alg.<name>.events (type Markers); --osc sends /alg/<name>/bands, /indices, /quality and /event;\n"
        "  --format jsonl writes the rows of `alg realtime` with stream and timestamp, and event lines.\n"
        "LSL finds streams on every network interface: on a shared network, limit it to this machine with an\n"
        "  lsl_api.cfg (see the README) given through LSLAPICFG.  Ctrl-C ends cleanly (exit status 0).\n"
        "Examples:\n"
        "  alg live --lsl-in type=EEG --osc 127.0.0.1:9000\n"
        "  alg live --lsl-in name=Amp1 --lsl-in name=Amp2 --markers-in type=Markers --format jsonl\n"
        "  alg live /dev/ttyUSB0 --baud 115200 --record session.bdf\n"
        "  alg live session.frames --pace --speed 4 --format jsonl\n"
        "  alg simulate --lsl sim &   alg live --lsl-in name=sim --format jsonl");
    // The action captures only the shared State, not the reference to action, so it depends on
    // nothing local to this function.
    cmd->callback([st, &action] {
        action = [st] { return run_live(*st); };
    });
}

}  // namespace algcli
