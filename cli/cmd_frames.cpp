// alg frames: device frames to CSV (or JSON Lines) samples with their status
// flags; each marker packet becomes a row of its own with empty samples.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "output.h"
#include "readers.h"

namespace algcli {

void register_frames(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("frames", "Parse device frames into samples in microvolts with flags and markers");
    struct State {
        std::string file, output, format = "csv";
        bool strict = false;
    };
    auto st = std::make_shared<State>();
    cmd->add_option("FILE", st->file, "Text file of hexadecimal frames, one per line")->required();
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
            ReadOptions ro;
            ro.format = "frames";
            ro.strict = st->strict;
            const Recording rec = read_recording(st->file, ro);
            Output out(st->output);
            TableWriter t(out, parse_table_format(st->format),
                          {"sample", "time_s", "ch0_uv", "ch1_uv", "ch0_flag", "ch1_flag", "marker"});
            size_t ev = 0;
            auto events_until = [&](long long i) {
                for (; ev < rec.events.size() && rec.events[ev].sample <= i; ++ev) {
                    const long long s = rec.events[ev].sample;
                    t.integer(s).num(static_cast<double>(s) / kRate).empty().empty().empty().empty().text(rec.events[ev].label);
                    t.end_row();
                }
            };
            for (long long i = 0; i < rec.size(); ++i) {
                events_until(i);
                const size_t k = static_cast<size_t>(i);
                t.integer(i).num(static_cast<double>(i) / kRate).num(rec.ch0[k]).num(rec.ch1[k]);
                t.integer(rec.flags[k] & 1).integer((rec.flags[k] >> 1) & 1).empty();
                t.end_row();
            }
            events_until(rec.size());
            out.close();
            print_reader_notes(rec);
            return kExitOk;
        };
    });
}

}  // namespace algcli
