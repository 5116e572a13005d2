// alg frames: device frames to CSV (or JSON Lines) samples with their status
// flags; each marker packet becomes a row of its own with empty samples.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "output.h"
#include "readers.h"

namespace algcli {

// Registers the frames subcommand, whose action streams a recording piece by piece instead of
// loading it whole. Each pass clears one reused Recording, reads into it, and merges its samples
// and its markers into a single table ordered by sample index. The running index at turns
// positions within a piece into positions in the whole recording, so it may advance only after the
// piece has been written.
void register_frames(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("frames", "Parse device frames into samples in microvolts with flags and markers");
    struct State {
        std::string file, output, format = "csv";
        bool strict = false;
    };
    auto st = std::make_shared<State>();
    cmd->add_option("FILE", st->file, "Text file of hexadecimal frames, one per line ('-' = standard input)")->required();
    cmd->add_flag("--strict", st->strict, "Stop at the first invalid frame");
    cmd->add_option("--format", st->format, "Output format")->check(CLI::IsMember({"csv", "jsonl"}))->default_val("csv");
    cmd->add_option("-o,--output", st->output, "Output file (default: standard output)");
    cmd->footer(
        "Columns: sample, time_s, ch0_uv, ch1_uv, ch0_flag (status bit 0x40), ch1_flag (bit 0x20), marker.\n"
        "A marker row has empty sample fields; its sample is that of the next sample.\n"
        "Example:\n"
        "  alg frames session.frames -o session.csv");
    cmd->callback([st, &action] {
        action = [st] {
            check_inputs_and_outputs({st->file}, {{"-o", st->output}});
            ReadOptions ro;
            // The format is fixed here, so the input is not tried as CSV or EDF.
            ro.format = "frames";
            ro.strict = st->strict;
            const auto src = open_recording(st->file, ro);
            const bool live = src->live();
            Output out(st->output);
            TableWriter t(out, parse_table_format(st->format),
                          {"sample", "time_s", "ch0_uv", "ch1_uv", "ch0_flag", "ch1_flag", "marker"});
            Recording piece;
            long long at = 0;  // index of piece.ch0[0]
            auto marker_row = [&](const Event &e) {
                t.integer(e.sample).num(static_cast<double>(e.sample) / kRate).empty().empty().empty().empty().text(e.label);
                t.end_row();
            };
            for (;;) {
                piece.ch0.clear();
                piece.ch1.clear();
                piece.flags.clear();
                piece.events.clear();
                // Small pieces keep a live input prompt: 10 samples are 40 ms at 250 samples a
                // second, while a file is read 16384 at a time.
                const size_t got = src->read(piece, live ? 10 : 1 << 14);
                size_t ev = 0;
                for (size_t k = 0; k < got; ++k) {
                    const long long i = at + static_cast<long long>(k);
                    // A marker at sample i comes out just before the row of sample i; ev moves on
                    // only, so each marker is written once.
                    for (; ev < piece.events.size() && piece.events[ev].sample <= i; ++ev) marker_row(piece.events[ev]);
                    t.integer(i).num(static_cast<double>(i) / kRate).num(piece.ch0[k]).num(piece.ch1[k]);
                    // Bit 0 belongs to channel 0 and bit 1 to channel 1: a value of 2 gives 0 and
                    // 1.
                    t.integer(piece.flags[k] & 1).integer((piece.flags[k] >> 1) & 1).empty();
                    t.end_row();
                }
                // Markers past the last sample of this piece, including those that arrive with the
                // final empty read, which is why the loop ends only below.
                for (; ev < piece.events.size(); ++ev) marker_row(piece.events[ev]);
                at += static_cast<long long>(got);
                if (live) out.flush();
                if (got == 0) break;
            }
            out.close();
            print_reader_notes(src->info());
            return kExitOk;
        };
    });
}

}  // namespace algcli
