// alg simulate: writes a synthetic recording as device frames, CSV or
// EDF+/BDF+.
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <edflib.h>

#include "commands.h"
#include "output.h"
#include "simulator.h"

namespace algcli {
namespace {

// Only sample packets count towards this limit; markers take extra room. Ten samples and one
// marker make 11 packets, so the length byte is 8 * 11 + 3 = 91 (0x5b).
constexpr int kSamplesPerFrame = 10;  // sample packets per frame
// At 31 packets the length is 251; at 32 it would be 259, which no longer fits in one byte.
constexpr int kMaxPackets = 31;       // the length byte allows 8 * 31 + 3 bytes

// Appends two lowercase hex digits for the low 8 bits of b. Higher bits are dropped silently, so
// callers must split wider values themselves.
void hex_byte(std::string &out, int b) {
    static const char digits[] = "0123456789abcdef";
    out.push_back(digits[(b >> 4) & 15]);
    out.push_back(digits[b & 15]);
}

// Rounds to the nearest device count, then limits the result to the signed 24-bit range. The clamp
// comes before the cast because converting a double that does not fit in an int is undefined.
int to_count(double microvolts) {
    const double c = std::nearbyint(microvolts / kMicrovoltsPerCount);
    return static_cast<int>(std::clamp(c, -8388608.0, 8388607.0));
}

// Writes a count as three bytes, most significant first, in two's complement. The mask keeps the
// low 24 bits, so -1 becomes ffffff and -2 becomes fffffe.
void sample_bytes(std::string &out, int count) {
    const unsigned v = static_cast<unsigned>(count) & 0xffffffu;
    hex_byte(out, static_cast<int>(v >> 16));
    hex_byte(out, static_cast<int>((v >> 8) & 0xff));
    hex_byte(out, static_cast<int>(v & 0xff));
}

// Frame text: type 01, length byte, packets, final byte.
void flush_frame(Output &out, std::vector<std::string> &packets, std::string &line) {
    // With nothing collected no frame is written, so the closing call in write_frames does no harm
    // when the last sample has just completed a frame.
    if (packets.empty()) return;
    line.clear();
    hex_byte(line, 0x01);
    hex_byte(line, 8 * static_cast<int>(packets.size()) + 3);
    for (const auto &p : packets) line += p;
    hex_byte(line, 0x00);
    line.push_back('\n');
    out.write(line);
    // Only the packet list is reset here. The sample counter belongs to write_frames, which has to
    // zero it after a flush inside its loops.
    packets.clear();
}

// Samples are read from the stream this many at a time.
constexpr size_t kPiece = 1 << 14;

// Turns the stream into hex lines. Each sample becomes an 8-byte packet, and markers due at or
// before a sample go in ahead of it, so the order of packets carries the timing of the markers.
void write_frames(SampleSource &src, Output &out) {
    std::vector<std::string> packets;
    std::string line, p;
    int samples_in_frame = 0;
    // Markers that have been read but whose sample has not been reached yet. The queue outlives a
    // piece, and its front is tested first, so it relies on events arriving in sample order.
    std::deque<Event> pending;
    auto markers_up_to = [&](long long i) {
        for (; !pending.empty() && pending.front().sample <= i; pending.pop_front()) {
            // A marker that would be packet 32 starts a new frame instead, and the sample count
            // starts again with it.
            if (packets.size() + 1 > static_cast<size_t>(kMaxPackets)) {
                flush_frame(out, packets, line);
                samples_in_frame = 0;
            }
            // Marker packet: status 0x80, the value in bytes 2-5, little-endian.
            const unsigned v = static_cast<unsigned>(std::stol(pending.front().label));
            p.clear();
            hex_byte(p, 0x80);
            hex_byte(p, 0x00);
            for (int b = 0; b < 4; ++b) hex_byte(p, static_cast<int>((v >> (8 * b)) & 0xff));
            hex_byte(p, 0x00);
            hex_byte(p, 0x00);
            packets.push_back(p);
        }
    };
    Recording piece;
    long long at = 0;  // index of piece.ch0[0]
    for (;;) {
        piece.ch0.clear();
        piece.ch1.clear();
        piece.flags.clear();
        piece.events.clear();
        const size_t got = src.read(piece, kPiece);
        // Events are queued before the end test, so markers delivered together with an empty final
        // read are still kept for the call after the loop.
        for (Event &e : piece.events) pending.push_back(std::move(e));
        if (got == 0) break;
        for (size_t k = 0; k < got; ++k) {
            markers_up_to(at + static_cast<long long>(k));
            // A piece may come without flags, in which case every sample in it counts as
            // unflagged.
            const uint8_t f = piece.flags.empty() ? 0 : piece.flags[k];
            p.clear();
            // Flag bit 0 becomes status 0x40 and bit 1 becomes 0x20; a sample with both set has
            // status 0x60.
            hex_byte(p, (f & 1 ? 0x40 : 0) | (f & 2 ? 0x20 : 0));
            hex_byte(p, 0x00);
            sample_bytes(p, to_count(piece.ch0[k]));
            sample_bytes(p, to_count(piece.ch1[k]));
            packets.push_back(p);
            if (++samples_in_frame == kSamplesPerFrame || packets.size() == static_cast<size_t>(kMaxPackets)) {
                flush_frame(out, packets, line);
                samples_in_frame = 0;
            }
        }
        at += static_cast<long long>(got);
    }
    // Markers right after the last sample.
    markers_up_to(at);
    // Writes the last, shorter frame when the sample count does not fill a whole one.
    flush_frame(out, packets, line);
}

// Writes one row per sample, with both channels to four decimals. The marker column stays empty
// unless an event falls due on that row.
void write_csv(SampleSource &src, Output &out) {
    out.write("ch0_uv,ch1_uv,marker\n");
    std::string line;
    std::deque<Event> pending;
    Recording piece;
    long long at = 0;
    for (;;) {
        piece.ch0.clear();
        piece.ch1.clear();
        piece.flags.clear();
        piece.events.clear();
        const size_t got = src.read(piece, kPiece);
        for (Event &e : piece.events) pending.push_back(std::move(e));
        if (got == 0) break;
        for (size_t k = 0; k < got; ++k) {
            const long long i = at + static_cast<long long>(k);
            line.clear();
            append_fixed(line, piece.ch0[k], 4);
            line.push_back(',');
            append_fixed(line, piece.ch1[k], 4);
            line.push_back(',');
            bool first = true;
            // Takes every event due by this row, so several share one cell: labels 1 and 2 on the
            // same sample give "1;2".
            for (; !pending.empty() && pending.front().sample <= i; pending.pop_front()) {
                if (!first) line.push_back(';');
                line += pending.front().label;
                first = false;
            }
            line.push_back('\n');
            out.write(line);
        }
        at += static_cast<long long>(got);
    }
}

// Works in stages: choose the physical range, set up the header, write one record per second, add
// the annotations, close, then reopen the file to check it. Only a file that passes every stage is
// committed.
void write_edf(const SimOptions &opts, bool bdf, OutputFile &file, const std::string &unit,
               const std::string labels[2]) {
    const int rate = opts.rate;
    const std::string &path = file.name();
    // The factor is applied to the samples and to the physical limits alike, so the choice of unit
    // does not change the scaling to digital values.
    const double scale = unit == "mV" ? 1e-3 : 1.0;
    const int dmax = bdf ? 8388607 : 32767, dmin = bdf ? -8388608 : -32768;
    double pmax, pmin;
    if (bdf) {
        // One digital step per device count.
        pmax = 8388607 * kMicrovoltsPerCount;
        pmin = -8388608 * kMicrovoltsPerCount;
    } else {
        // The physical range covers the largest sample: a first pass.
        double peak = 0;
        // This pass uses its own stream, because reading consumes it. The range fits only if the
        // second stream, built from the same options, yields the same samples.
        SimulationStream first(opts);
        Recording piece;
        while (first.read(piece, kPiece) > 0) {
            for (size_t i = 0; i < piece.ch0.size(); ++i) peak = std::max({peak, std::fabs(piece.ch0[i]), std::fabs(piece.ch1[i])});
            // The peak loop scans the whole piece, so without these clears earlier samples would
            // be scanned again and the recording would pile up in memory.
            piece.ch0.clear();
            piece.ch1.clear();
            piece.flags.clear();
            piece.events.clear();
        }
        // Adds 5 % headroom, rounds up to the next 100 and keeps at least 500. A peak of 730 gives
        // 766.5 and so 800; a peak of 100 gives 500.
        pmax = std::max(500.0, std::ceil(peak * 1.05 / 100.0) * 100.0);
        pmin = -pmax;
    }
    // EDFlib opens the file by name (the temporary file).
    file.release_fd();
    // The library works on this path, while error messages use path, the name the user knows.
    const std::string &wpath = file.write_path();
    // Cleared so that the message below cannot report an errno left over from an earlier call.
    errno = 0;
    const int h = edfopen_file_writeonly(wpath.c_str(), bdf ? EDFLIB_FILETYPE_BDFPLUS : EDFLIB_FILETYPE_EDFPLUS, 2);
    if (h < 0)
        throw InputError(path + ": cannot create the EDF/BDF file" +
                         (errno ? std::string(": ") + std::strerror(errno) : " (EDFlib error " + std::to_string(h) + ")"));
    int first_errno = 0;
    // Passes its argument through and, on failure, records errno, or EIO if none was set. Only the
    // first failure is kept, as later ones are often just its consequences.
    auto step = [&](bool fine) {
        if (!fine && first_errno == 0) first_errno = errno ? errno : EIO;
        return fine;
    };
    bool ok = true;
    // EDFlib accepts these settings only before the first samples are written. The && chain skips
    // everything after the first failure.
    for (int s = 0; s < 2; ++s) {
        ok = ok && edf_set_samplefrequency(h, s, rate) == 0;
        ok = ok && edf_set_physical_maximum(h, s, pmax * scale) == 0;
        ok = ok && edf_set_physical_minimum(h, s, pmin * scale) == 0;
        ok = ok && edf_set_digital_maximum(h, s, dmax) == 0;
        ok = ok && edf_set_digital_minimum(h, s, dmin) == 0;
        ok = ok && edf_set_label(h, s, labels[s].c_str()) == 0;
        ok = ok && edf_set_physical_dimension(h, s, unit.c_str()) == 0;
    }
    ok = ok && edf_set_equipment(h, "alg simulate") == 0;
    // One data record per second.
    std::vector<double> buf(static_cast<size_t>(rate));
    SimulationStream stream(opts);
    const long long seconds = stream.size() / rate;
    std::vector<Event> events;
    Recording second;
    for (long long sec = 0; ok && sec < seconds; ++sec) {
        // second.events is deliberately not cleared with the rest: it gathers the markers of the
        // whole recording, which are written after the loop.
        second.ch0.clear();
        second.ch1.clear();
        second.flags.clear();
        stream.read(second, static_cast<size_t>(rate));
        // EDFlib expects the signals of a record in turn, one full buffer for channel 0 and then
        // one for channel 1.
        for (int s = 0; s < 2 && ok; ++s) {
            const std::vector<double> &x = s == 0 ? second.ch0 : second.ch1;
            for (int k = 0; k < rate; ++k) buf[static_cast<size_t>(k)] = x[static_cast<size_t>(k)] * scale;
            errno = 0;
            ok = step(edfwrite_physical_samples(h, buf.data()) == 0);
        }
    }
    // Reads on until the stream reports its end, so that events it still hands out join
    // second.events. Samples read here are not written.
    while (ok && stream.read(second, kPiece) > 0) {
    }
    events = std::move(second.events);
    for (const Event &e : events) {
        // Onsets in units of 100 microseconds.
        const long long onset = e.sample * 10000 / rate;
        ok = ok && edfwrite_annotation_utf8(h, onset, -1, e.label.c_str()) == 0;
    }
    errno = 0;
    // Runs even after an earlier failure, because the handle has to be released either way.
    const bool closed = step(edfclose_file(h) == 0);
    // EDFlib may report a failed fclose() only through errno.
    const int close_errno = errno;
    // EDFlib buffers its writes, so a full disk may show only in the file:
    // read the header back and let EDFlib check the size against it.
    bool complete = false;
    if (ok && closed) {
        edf_hdr_struct hdr;
        std::memset(&hdr, 0, sizeof hdr);
        errno = 0;
        if (edfopen_file_readonly(wpath.c_str(), &hdr, EDFLIB_DO_NOT_READ_ANNOTATIONS) == 0) {
            // The header must hold as many records as the seconds that were to be written, since
            // each record covers one second.
            complete = hdr.datarecords_in_file == seconds;
            edfclose_file(hdr.handle);
        }
        if (!complete && first_errno == 0) first_errno = close_errno;
    }
    if (!ok || !closed || !complete) {
        struct statvfs fs;
        // When no call left an error code, a file system without free blocks is taken as the
        // reason.
        if (first_errno == 0 && ::statvfs(wpath.c_str(), &fs) == 0 && fs.f_bavail == 0) first_errno = ENOSPC;
        // The file is discarded before the throw, and the message mentions the removal only if it
        // succeeded.
        const bool removed = file.discard();
        throw InputError(path + ": writing the EDF/BDF file failed: " +
                         (first_errno ? std::strerror(first_errno) : "the file on disk is incomplete") +
                         (removed ? " (the partial file was removed)" : ""));
    }
    file.commit();
}

}  // namespace

// Checks that the options fit together before it opens any output, so a usage error leaves an
// existing file untouched. Any format other than edf, bdf or frames is written as CSV.
void write_simulation(const SimOptions &opts, const std::string &format, const std::string &path,
                      const std::string &unit, const std::string &labels_text) {
    const bool edf = format == "edf" || format == "bdf";
    if (edf && (path.empty() || path == "-")) throw UsageError("--format " + format + " needs an output file (-o FILE)");
    if (!edf && opts.rate != kRate) throw UsageError("--rate applies to --format edf or bdf only (the headband runs at 250 Hz)");
    if (!edf && unit != "uV") throw UsageError("--unit applies to --format edf or bdf only");
    std::string labels[2] = {"Fp1", "Fp2"};
    if (!labels_text.empty()) {
        const size_t comma = labels_text.find(',');
        if (comma == std::string::npos) throw UsageError("--labels: expected two labels, e.g. --labels Fp1,Fp2");
        // Splits at the first comma only, so "A,B,C" gives the labels "A" and "B,C".
        labels[0] = labels_text.substr(0, comma);
        labels[1] = labels_text.substr(comma + 1);
    }
    if (edf) {
        OutputFile file(path);
        write_edf(opts, format == "bdf", file, unit, labels);
        return;
    }
    Output out(path);
    SimulationStream stream(opts);
    if (format == "frames")
        write_frames(stream, out);
    else
        write_csv(stream, out);
    out.close();
}

namespace {

// The ground truth of a simulation, one row per injected event.
void write_truth(const std::vector<SimTruth> &truth, int rate, const std::string &path) {
    Output out(path);
    TableWriter t(out, TableFormat::csv, {"kind", "start", "end", "channel", "start_s", "end_s"});
    for (const SimTruth &e : truth) {
        t.text(e.kind).integer(e.start).integer(e.end).integer(e.channel);
        // The cast avoids integer division: sample 375 at 250 Hz is 1.5 s, not 1.
        t.num(static_cast<double>(e.start) / rate).num(static_cast<double>(e.end) / rate);
        t.end_row();
    }
    out.close();
}

}  // namespace

void register_simulate(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("simulate", "Write a deterministic synthetic two-channel recording");
    struct State {
        SimOptions o;
        std::string format = "csv", output, unit = "uV", labels, truth;
        std::string lsl;
        double speed = 1.0;
        bool no_wait = false;
        double linger = 1.0;
    };
    // The options store into this object while parsing, and the action reads it after this
    // function has returned. Shared ownership through the lambdas keeps it alive until then.
    auto st = std::make_shared<State>();
    cmd->add_option("--seed", st->o.seed, "Seed of the pseudo-random generator")->default_val(1);
    // The range runs from one second (1/60 minute) to one day (1440 minutes).
    cmd->add_option("--minutes", st->o.minutes, "Length in minutes (rounded to whole seconds)")
        ->default_val(2.0)
        ->check(CLI::Range(1.0 / 60.0, 24.0 * 60.0));
    cmd->add_option("--format", st->format, "Output format")
        ->check(CLI::IsMember({"frames", "csv", "edf", "bdf"}))
        ->default_val("csv");
    cmd->add_option("-o,--output", st->output, "Output file (default: standard output; required for edf/bdf)");
    cmd->add_flag("--blinks", st->o.blinks, "Add eye blinks (about 12 a minute while awake)");
    cmd->add_flag("--muscle", st->o.muscle, "Add bursts of muscle activity, jaw clenches of 0.5-2 s (about 4 a minute while awake)");
    cmd->add_option("--truth", st->truth, "Also write what was put where as CSV: kind, start, end (samples, end "
                                          "exclusive), channel (-1 = both), start_s, end_s");
    cmd->add_flag("--jumps", st->o.jumps, "Add electrode pops (about 2 a minute)");
    cmd->add_flag("--saturation", st->o.saturation, "Put one electrode at the converter rail for 1.5 s once a minute");
    cmd->add_option("--line", st->o.lines, "Add mains hum at 25, 50 and/or 60 Hz in 8 s bursts (repeatable)")
        ->check(CLI::IsMember({25, 50, 60}));
    cmd->add_option("--dc", st->o.dc, "Add a DC offset in microvolts to both channels (a DC-coupled amplifier)")
        ->default_val(0.0)
        ->check(CLI::Range(-200000.0, 200000.0));
    cmd->add_flag("--sleep", st->o.sleep, "Fall asleep: the 20-45 Hz power drops and spindles appear");
    cmd->add_option("--sleep-onset", st->o.sleep_onset_minutes, "Minute at which sleep begins (with --sleep)")
        ->default_val(4.0)
        ->check(CLI::PositiveNumber);
    cmd->add_option("--markers", st->o.marker_seconds, "A marker every so many seconds (0 = none)")
        ->default_val(0.0)
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("--rate", st->o.rate, "Sample rate in Hz (edf/bdf only; alg itself needs 250)")
        ->default_val(250)
        ->check(CLI::Range(1, 100000));
    cmd->add_option("--unit", st->unit, "Physical unit written to edf/bdf")
        ->check(CLI::IsMember({"uV", "mV"}))
        ->default_val("uV");
    cmd->add_option("--labels", st->labels, "Channel labels written to edf/bdf (default Fp1,Fp2)");
    // The pointer is kept so that the options below can name --lsl as required; CLI11 rejects them
    // when it is absent.
    auto *lsl = cmd->add_option("--lsl", st->lsl,
                                "Publish the recording as an LSL stream of this name (type EEG, 250 Hz, microvolts; "
                                "with --markers also NAME-markers, type Markers) instead of writing it");
    cmd->add_option("--speed", st->speed, "With --lsl: this many times faster than real time")
        ->default_val(1.0)
        ->check(CLI::Range(0.01, 1000.0))
        ->needs(lsl);
    cmd->add_flag("--no-wait", st->no_wait, "With --lsl: start at once instead of waiting for a first consumer")
        ->needs(lsl);
    cmd->add_option("--linger", st->linger,
                    "With --lsl: keep the stream open this many seconds after its last sample, so that a slow "
                    "consumer takes the rest (Ctrl-C ends it sooner)")
        ->default_val(1.0)
        ->check(CLI::Range(0.0, 1e6))
        ->needs(lsl);
    cmd->footer(
        "Examples:\n"
        "  alg simulate --minutes 10 --blinks --jumps --line 50 --markers 30 -o session.csv\n"
        "  alg simulate --minutes 5 --blinks --muscle --truth truth.csv -o session.csv\n"
        "  alg simulate --minutes 12 --sleep --format bdf -o night.bdf\n"
        "  alg simulate --seed 7 --format frames -o session.frames\n"
        "  alg simulate --lsl sim --minutes 60 --markers 10   (alg live --lsl-in name=sim reads it)");
    // Parsing only stores the action, and the work is done when the caller runs it. Since action
    // is captured by reference, it has to outlive the parse.
    cmd->callback([st, &action] {
        action = [st] {
            if (!st->lsl.empty()) {
                if (!st->output.empty()) throw UsageError("--lsl publishes a stream; it writes no file (-o)");
                publish_simulation_lsl(st->o, st->lsl, st->speed, !st->no_wait, st->linger);
                return kExitOk;
            }
            // Both output paths are checked together before either is written.
            check_inputs_and_outputs({}, {{"-o", st->output}, {"--truth", st->truth}});
            write_simulation(st->o, st->format, st->output, st->unit, st->labels);
            // Builds a fresh stream from the same options just to ask for its event list, without
            // reading any samples. The rows match the recording because both come from the same
            // seed and settings.
            if (!st->truth.empty()) write_truth(SimulationStream(st->o).truth(), st->o.rate, st->truth);
            return kExitOk;
        };
    });
}

}  // namespace algcli
