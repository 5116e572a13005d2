// alg coherence: inter-channel coherence on 512-sample windows.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "output.h"
#include "progress.h"
#include "readers.h"

namespace algcli {

std::vector<CoherenceRow> run_coherence(const Recording &rec, int hop) {
    std::vector<CoherenceRow> rows;
    if (rec.size() < kCoherenceWindow) return rows;
    const long long windows = (rec.size() - kCoherenceWindow) / hop + 1;
    Progress progress("coherence", windows);
    double both[2 * kCoherenceWindow];
    double spectrum[129];
    for (long long w = 0; w < windows; ++w) {
        CoherenceRow row;
        row.start = w * hop;
        const size_t at = static_cast<size_t>(row.start);
        std::copy(rec.ch0.begin() + at, rec.ch0.begin() + at + kCoherenceWindow, both);
        std::copy(rec.ch1.begin() + at, rec.ch1.begin() + at + kCoherenceWindow, both + kCoherenceWindow);
        row.coherence = get_alg_coherence(both, kCoherenceWindow);
        mscohere_fun(both, both + kCoherenceWindow, spectrum);
        freq_coh_cal(spectrum, &row.bands[0], &row.bands[1], &row.bands[2], &row.bands[3], &row.bands[4]);
        rows.push_back(row);
        progress.update(w + 1);
    }
    return rows;
}

void register_coherence(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("coherence", "Inter-channel coherence on 512-sample windows");
    struct State {
        std::string file, output, format = "csv";
        int hop = kCoherenceWindow;
        ReadOptions ro;
    };
    auto st = std::make_shared<State>();
    cmd->add_option("FILE", st->file, "Recording (frames, CSV or EDF/BDF)")->required();
    add_read_options(cmd, st->ro);
    cmd->add_option("--hop", st->hop, "Samples from one window to the next")->default_val(kCoherenceWindow)->check(CLI::Range(1, 1 << 30));
    cmd->add_option("--format", st->format, "Output format")->check(CLI::IsMember({"csv", "jsonl"}))->default_val("csv");
    cmd->add_option("-o,--output", st->output, "Output file (default: standard output)");
    cmd->footer(
        "Columns: time_s and sample (window start), coherence (the library's 4-8 Hz result),\n"
        "  coh_1_4, coh_4_8, coh_8_13, coh_13_37, coh_37_45 (mean coherence per band).\n"
        "Example:\n"
        "  alg coherence session.csv --hop 250");
    cmd->callback([st, &action] {
        action = [st] {
            const TableFormat fmt = parse_table_format(st->format);
            const Recording rec = read_recording(st->file, st->ro);
            if (rec.size() < kCoherenceWindow)
                throw InputError(rec.path + ": " + std::to_string(rec.size()) +
                                 " samples; coherence needs at least one window of 512");
            const auto rows = run_coherence(rec, st->hop);
            Output out(st->output);
            TableWriter t(out, fmt, {"time_s", "sample", "coherence", "coh_1_4", "coh_4_8", "coh_8_13", "coh_13_37", "coh_37_45"});
            for (const auto &r : rows) {
                t.num(static_cast<double>(r.start) / kRate).integer(r.start).num(r.coherence);
                for (double b : r.bands) t.num(b);
                t.end_row();
            }
            out.close();
            print_reader_notes(rec);
            const long long covered = rows.empty() ? 0 : rows.back().start + kCoherenceWindow;
            if (covered < rec.size())
                std::fprintf(stderr, "%s: the last %lld samples do not fill a window and were dropped\n", rec.path.c_str(),
                             rec.size() - covered);
            return kExitOk;
        };
    });
}

}  // namespace algcli
