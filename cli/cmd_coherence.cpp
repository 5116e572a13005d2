// alg coherence: inter-channel coherence on 512-sample windows.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "output.h"
#include "progress.h"
#include "readers.h"

namespace algcli {

// Registers the coherence subcommand in two steps: the options are parsed into a State, and the
// callback then stores an action that does the work after parsing. That action checks the paths,
// opens the recording, and lets run_coherence hand over one CoherenceRow at a time, which becomes
// one table row straight away. With --detrend the same columns carry the mean-removed figures.
// Samples left over at the end are counted on standard error, so the table itself holds only full
// windows.
void register_coherence(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("coherence", "Inter-channel coherence on 512-sample windows");
    struct State {
        std::string file, output, format = "csv";
        int hop = kCoherenceWindow;
        bool detrend = false;
        ReadOptions ro;
    };
    // Shared ownership, because the options write into this State during parsing and the action
    // reads it after this function has returned.
    auto st = std::make_shared<State>();
    cmd->add_option("FILE", st->file, "Recording (frames, CSV or EDF/BDF; '-' = standard input)")->required();
    add_read_options(cmd, st->ro);
    cmd->add_option("--hop", st->hop, "Samples from one window to the next")->default_val(kCoherenceWindow)->check(CLI::Range(1, 1 << 30));
    cmd->add_option("--format", st->format, "Output format")->check(CLI::IsMember({"csv", "jsonl"}))->default_val("csv");
    cmd->add_option("-o,--output", st->output, "Output file (default: standard output)");
    cmd->add_flag("--detrend", st->detrend,
                  "Remove each window's mean first (the same routines on mean-removed windows): a DC offset then "
                  "no longer raises the coherence");
    cmd->footer(
        "Columns: time_s and sample (window start), coherence (the library's 4-8 Hz result),\n"
        "  coh_1_4, coh_4_8, coh_8_13, coh_13_37, coh_37_45 (mean coherence per band).\n"
        "The library's windows keep their mean, so a DC offset of several millivolts raises every figure\n"
        "(two independent channels with 60 mV: 0.76 instead of 0.34); --detrend gives the figures of the\n"
        "mean-removed windows.\n"
        "Examples:\n"
        "  alg coherence session.csv --hop 250\n"
        "  alg coherence dc-coupled.edf --detrend");
    cmd->callback([st, &action] {
        action = [st] {
            const TableFormat fmt = parse_table_format(st->format);
            check_inputs_and_outputs({st->file}, {{"-o", st->output}});
            const auto src = open_recording(st->file, st->ro);
            const Recording &info = src->info();
            print_open_notes(info);
            const bool live = src->live();
            Output out(st->output);
            TableWriter t(out, fmt, {"time_s", "sample", "coherence", "coh_1_4", "coh_4_8", "coh_8_13", "coh_13_37", "coh_37_45"});
            // On a live input the column names go out before the first window has filled.
            if (live) out.flush();
            const CoherenceStats cs = run_coherence(*src, st->hop, [&](const CoherenceRow &r) {
                t.num(static_cast<double>(r.start) / kRate).integer(r.start);
                t.num(st->detrend ? r.mean_removed : r.coherence);
                for (double b : st->detrend ? r.mean_removed_bands : r.bands) t.num(b);
                t.end_row();
                if (live) out.flush();
            });
            out.close();
            print_reader_notes(info);
            // No window is still a success with an empty table, and returning here keeps the count
            // below from starting at minus one window.
            if (cs.windows == 0) {
                std::fprintf(stderr, "%s: too short for coherence: %lld samples (%.3f s), a window needs %d (%.3f s); "
                             "no rows were written\n", printable(info.path).c_str(), cs.samples,
                             static_cast<double>(cs.samples) / kRate, kCoherenceWindow,
                             static_cast<double>(kCoherenceWindow) / kRate);
                return kExitOk;
            }
            // The end of the last window. With 1100 samples and a hop of 250, three windows start
            // at 0, 250 and 500, so 2 * 250 + 512 = 1012 samples are covered and 88 are reported
            // as dropped.
            const long long covered = (cs.windows - 1) * static_cast<long long>(st->hop) + kCoherenceWindow;
            if (covered < cs.samples)
                std::fprintf(stderr, "%s: the last %lld samples do not fill a window and were dropped\n", printable(info.path).c_str(),
                             cs.samples - covered);
            return kExitOk;
        };
    });
}

}  // namespace algcli
