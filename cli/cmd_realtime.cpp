// alg realtime: every file is one headband, fed block by block (29 samples
// per channel) as the file is read.
#include <cmath>
#include <cstdio>

#include <CLI/CLI.hpp>

#include "alg_engine.h"
#include "bands.h"
#include "events.h"
#include "commands.h"
#include "notch.h"
#include "output.h"
#include "progress.h"
#include "readers.h"

namespace algcli {

// The library's own words for the codes, so the tool and the library never
// disagree on what a code means.
const char *signal_word(int code, int channel) { return alg_signal_code_name(code, channel); }

// Builds the header in the same order in which realtime_cells writes its values: 18 fixed columns,
// the optional band shares, then amplitude_flag and settling. Nothing here ties a name to a value
// except position, so a column added here needs its cell at the same place there. The caller
// appends blinks, muscle and events after these.
std::vector<std::string> realtime_columns(bool per_channel) {
    std::vector<std::string> columns = {"time_s",         "sample",          "file",          "step_done",
                                        "result_valid",   "signal_code_0",   "signal_code_1", "tbr_corr_index",
                                        "log_tbr",        "alpha_asymmetry", "log_beta_ratio", "log_slow_fast",
                                        "log_slow_fast_2", "alpha",          "beta",          "theta",
                                        "delta",          "gamma"};
    // Band is the outer loop and channel the inner one, so both channels of a band sit side by
    // side: column k of this group is band k / 2, channel k % 2. With ten bands that makes 20
    // columns, and k = 3 is theta_1.
    if (per_channel)
        for (int b = 0; b < ALG_BANDS; ++b)
            for (int c = 0; c < 2; ++c) columns.push_back(band_column(b, c));
    columns.insert(columns.end(), {"amplitude_flag", "settling"});
    return columns;
}

// Writes the cells that match realtime_columns and leaves the row open: the caller adds the event
// cells and ends the row. per_channel must be the value the columns were built with, or every
// later cell shifts.
void realtime_cells(TableWriter &t, const RealtimeRow &row, bool per_channel) {
    const alg_result_t &r = row.result;
    // sample marks the end of the analysis window, so time_s is the time of the window's end, not
    // its start.
    t.num(static_cast<double>(row.sample) / kRate).integer(row.sample).integer(row.file);
    t.integer(r.step_done).integer(r.result_valid);
    t.integer(r.signal_code[0]).integer(r.signal_code[1]);
    // The words go out as extras beside the numeric codes, so they have no entry in
    // realtime_columns. Before the first step there is no verdict to name yet, hence no_step_yet
    // instead of the word for whatever the code field holds.
    t.json_extra("signal_0", row.stepped_before ? signal_word(r.signal_code[0], 0) : "no_step_yet");
    t.json_extra("signal_1", row.stepped_before ? signal_word(r.signal_code[1], 1) : "no_step_yet");
    t.num(r.tbr_corr_index).num(r.log_tbr).num(r.alpha_asymmetry).num(r.log_beta_ratio);
    t.num(r.log_slow_fast).num(r.log_slow_fast_2);
    t.num(r.alpha).num(r.beta).num(r.theta).num(r.delta).num(r.gamma);
    if (per_channel)
        for (int k = 0; k < 2 * ALG_BANDS; ++k) t.num(row.stepped_before ? row.band_rel[k] : NAN);
    // settling describes a step's window, so rows before the first step report 0 whatever the
    // row's own flag says.
    t.integer(row.amplitude_flag).integer(row.stepped_before && row.settling ? 1 : 0);
}

void register_realtime(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("realtime", "Real-time analysis: one row per analysis step (twice a second)");
    struct State {
        std::vector<std::string> files;
        ReadOptions ro;
        std::string output, format = "csv";
        bool every_block = false, per_channel = false, events = false;
        int notch = 0;
    };
    // CLI11 keeps references to the option variables and fills them during parsing, after this
    // function has returned. The shared pointer, copied into the callback and then into the
    // action, keeps them alive until the run ends.
    auto st = std::make_shared<State>();
    cmd->add_option("FILE", st->files, "Recordings, one headband each ('-' = standard input, with --input-format)")
        ->required();
    add_read_options(cmd, st->ro);
    cmd->add_option("--format", st->format, "Output format")->check(CLI::IsMember({"csv", "jsonl"}))->default_val("csv");
    cmd->add_option("-o,--output", st->output, "Output file (default: standard output)");
    cmd->add_flag("--every-block", st->every_block, "One row per 29-sample block, not only per analysis step");
    cmd->add_flag("--per-channel", st->per_channel,
                  "Add the ten band shares of each channel (delta_0, delta_1, theta_0, ...; percent)");
    cmd->add_flag("--events", st->events,
                  "Add the eye blinks and muscle bursts in each step's window (columns blinks, muscle); the "
                  "recording is read whole first, so not for standard input");
    // Only 50 and 60 pass the check, which leaves the initial 0 free to mean that no filter was
    // asked for.
    cmd->add_option("--notch", st->notch, "Remove mains at 50 or 60 Hz with a notch filter before the library (off by default)")
        ->check(CLI::IsMember({50, 60}));
    cmd->footer(
        "Columns: time_s, sample (end of the analysis window), file (0 = the first FILE), step_done, result_valid,\n"
        "  signal_code_0, signal_code_1 (0 clean, 1 saturation, 2 peak near 25 Hz, 3 peak near 50 Hz,\n"
        "  4 jump, 5 flat line; 11/12 a bad correlation or log_tbr), tbr_corr_index, log_tbr,\n"
        "  alpha_asymmetry, log_beta_ratio, log_slow_fast, log_slow_fast_2, alpha, beta, theta, delta,\n"
        "  gamma (band means of both channels in percent), amplitude_flag, settling (1 while the step's\n"
        "  window still holds the filters' settling: the first 4 steps), events (markers).\n"
        "  --per-channel adds <band>_0 and <band>_1 for the ten bands below; --events adds blinks and muscle\n"
        "  (events with a sample in the step's window).  JSON Lines add signal_0/signal_1 words.\n" +
        bands_help() +
        "Examples:\n"
        "  alg realtime session.csv -o steps.csv\n"
        "  alg realtime left.frames right.frames --format jsonl\n"
        "  alg realtime night.edf --channels Fp1,Fp2\n"
        "  alg realtime session.csv --per-channel --events -o steps.csv\n"
        "  device-bridge | alg realtime --input-format frames -   (live: one row per step as it happens)");
    // Parsing only stores the work in action; files are opened when the caller runs it. action is
    // held by reference and must outlive the parse.
    cmd->callback([st, &action] {
        action = [st] {
            const TableFormat fmt = parse_table_format(st->format);
            check_inputs_and_outputs(st->files, {{"-o", st->output}});
            // sources owns the readers and ptrs lends them to run_realtime; both follow the order
            // of the FILE arguments, the same index that row.file and stats use.
            std::vector<std::unique_ptr<SampleSource>> sources;
            std::vector<SampleSource *> ptrs;
            bool live = false;
            for (const auto &f : st->files) {
                sources.push_back(open_recording(f, st->ro));
                // The filter takes over the reader before its pointer is taken, so the event
                // search and the analysis both see the filtered signal.
                if (st->notch) sources.back() = std::make_unique<NotchSource>(std::move(sources.back()), st->notch);
                ptrs.push_back(sources.back().get());
                print_open_notes(sources.back()->info());
                // One live input makes the whole run live: rows are flushed one by one, and
                // --events is refused for all files.
                live = live || sources.back()->live();
            }
            // The blink and muscle detectors judge a recording against its
            // own spread: each is read whole, searched, then analysed from
            // memory.
            std::vector<Recording> whole;
            std::vector<std::vector<alg_event_t>> found;
            std::vector<std::unique_ptr<SampleSource>> memory;
            if (st->events) {
                if (live)
                    throw UsageError("--events needs whole recordings (the detectors judge each against its own "
                                     "spread); standard input and pipes cannot be read ahead");
                // Sized once before the loop, because growing it file by file could move
                // recordings from which earlier MemorySource objects were already built.
                whole.resize(sources.size());
                for (size_t f = 0; f < sources.size(); ++f) {
                    Recording &w = whole[f];
                    w = sources[f]->info();
                    while (sources[f]->read(w, 1 << 16) > 0) {
                    }
                    found.push_back(find_events(w));
                    memory.push_back(std::make_unique<MemorySource>(w));
                    // The file's reader is now at its end, so the analysis has to take its samples
                    // from the copy in memory.
                    ptrs[f] = memory.back().get();
                }
            }
            std::vector<std::string> columns = realtime_columns(st->per_channel);
            if (st->events) columns.insert(columns.end(), {"blinks", "muscle"});
            columns.push_back("events");
            Output out(st->output);
            TableWriter t(out, fmt, columns);
            // A live source: every row goes out as soon as it exists.
            if (live) out.flush();
            const auto stats = run_realtime(ptrs, st->every_block, [&](const RealtimeRow &row) {
                realtime_cells(t, row, st->per_channel);
                if (st->events) {
                    const auto &ev = found[static_cast<size_t>(row.file)];
                    // A step row looks back over the full analysis window of ALG_NFFT samples; a
                    // row without a step, as --every-block gives, covers just its own block. Such
                    // a row at sample 290 looks from 261 to 290.
                    const long long a = row.sample - (row.result.step_done ? ALG_NFFT : ALG_BLOCK);
                    t.integer(row.stepped_before ? events_in(ev, ALG_EVENT_BLINK, a, row.sample) : 0);
                    t.integer(row.stepped_before ? events_in(ev, ALG_EVENT_MUSCLE, a, row.sample) : 0);
                }
                t.list(row.events);
                t.end_row();
                if (live) out.flush();
            });
            out.close();
            for (size_t f = 0; f < sources.size(); ++f) {
                // The notes come from the original reader even with --events, since that is the
                // one that went through the file.
                const Recording &info = sources[f]->info();
                print_reader_notes(info);
                const auto &s = stats[f];
                // Only full blocks are analysed: 100 samples make 3 blocks of 29, and the
                // remaining 13 are reported here.
                if (s.dropped_samples)
                    std::fprintf(stderr, "%s: the last %lld samples do not fill a %d-sample block and were dropped\n",
                                 printable(info.path).c_str(), s.dropped_samples, ALG_BLOCK);
                // The length is rebuilt from full blocks plus the dropped rest, 3 * 29 + 13 = 100
                // in the same example. Such a file can get both messages.
                if (s.steps == 0)
                    std::fprintf(stderr,
                                 "%s: too short for an analysis step: %lld samples (%.3f s), the first step needs %d "
                                 "blocks of %d samples (%.3f s); no rows were written for it\n",
                                 printable(info.path).c_str(), s.blocks * ALG_BLOCK + s.dropped_samples,
                                 static_cast<double>(s.blocks * ALG_BLOCK + s.dropped_samples) / kRate,
                                 kFirstStepBlocks, ALG_BLOCK, kFirstStepBlocks * ALG_BLOCK / static_cast<double>(kRate));
            }
            // A recording too short for a step is only reported on standard error; it does not
            // change the exit code.
            return kExitOk;
        };
    });
}

}  // namespace algcli
