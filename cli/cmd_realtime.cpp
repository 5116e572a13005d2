// alg realtime: every file is one headband in its own slot, fed block by
// block (29 samples per channel) through get_algorithm_result.
#include <cstdio>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "output.h"
#include "progress.h"
#include "readers.h"

namespace algcli {
namespace {

alg_cfg_t *const kSlotRecord[ALG_SLOTS] = {&dev0_cfg, &dev1_cfg, &dev2_cfg, &dev3_cfg, &dev4_cfg};
time_step_t *const kSlotSchedule[ALG_SLOTS] = {&dev0_cfg_time_step, &dev1_cfg_time_step, &dev2_cfg_time_step,
                                               &dev3_cfg_time_step, &dev4_cfg_time_step};

// The first analysis step needs 512 samples: 18 blocks of 29.
constexpr int kFirstStepBlocks = (ALG_NFFT + ALG_BLOCK - 1) / ALG_BLOCK;

}  // namespace

const char *signal_word(int code, int channel) {
    switch (code) {
        case 0: return "clean";
        case 1: return "saturation";
        case 2: return "peak_25hz";
        case 3: return "peak_50hz";
        case 4: return "jump";
        case 5: return "flat_line";
        case 11: return channel == 0 ? "correlation_nan" : "log_tbr_nan";
        case 12: return "correlation_infinite";
        default: return "unknown";
    }
}

std::vector<RealtimeFileStats> run_realtime(const std::vector<const Recording *> &recs, bool every_block,
                                            const std::function<void(const RealtimeRow &)> &sink) {
    if (recs.size() > ALG_SLOTS)
        throw UsageError("at most " + std::to_string(ALG_SLOTS) + " files at once (the library serves five headbands)");
    const size_t nf = recs.size();
    initAll();
    std::vector<int> slot(nf);
    std::vector<std::string> names(nf);
    long long max_blocks = 0, total_blocks = 0;
    std::vector<RealtimeFileStats> stats(nf);
    for (size_t f = 0; f < nf; ++f) {
        // Names are unique even when the same file is given twice.
        names[f] = std::to_string(f + 1) + ":" + recs[f]->path;
        slot[f] = add_device(names[f].c_str());
        if (slot[f] < 0) throw InputError(recs[f]->path + ": no free device slot");
        stats[f].blocks = recs[f]->size() / ALG_BLOCK;
        stats[f].dropped_samples = recs[f]->size() % ALG_BLOCK;
        max_blocks = std::max(max_blocks, stats[f].blocks);
        total_blocks += stats[f].blocks;
    }
    Progress progress("realtime", total_blocks);
    long long done = 0;
    std::vector<size_t> next_event(nf, 0);
    std::vector<bool> stepped(nf, false);
    std::vector<RealtimeRow> last(nf);
    double block[2 * ALG_BLOCK];
    RealtimeRow row;
    for (long long b = 0; b < max_blocks; ++b) {
        for (size_t f = 0; f < nf; ++f) {
            if (b >= stats[f].blocks) continue;
            const Recording &rec = *recs[f];
            const size_t at = static_cast<size_t>(b * ALG_BLOCK);
            std::copy(rec.ch0.begin() + at, rec.ch0.begin() + at + ALG_BLOCK, block);
            std::copy(rec.ch1.begin() + at, rec.ch1.begin() + at + ALG_BLOCK, block + ALG_BLOCK);
            row.result = get_algorithm_result(block, slot[f]);
            row.file = static_cast<int>(f);
            row.slot = slot[f];
            row.amplitude_flag = kSlotRecord[slot[f]]->amplitude_flag;
            const long long fed = (b + 1) * ALG_BLOCK;
            // At a step the window ends `count` samples before the newest one.
            row.sample = row.result.step_done ? fed - kSlotSchedule[slot[f]]->count : fed;
            if (row.result.step_done) {
                ++stats[f].steps;
                if (row.result.result_valid) ++stats[f].valid_steps;
            }
            row.stepped_before = stepped[f] || row.result.step_done;
            stepped[f] = row.stepped_before;
            const bool last_block = b + 1 == stats[f].blocks;
            const bool has_rest = next_event[f] < rec.events.size();
            if (row.result.step_done || every_block || (last_block && has_rest)) {
                row.events.clear();
                // Events at the end of the recording go with its last row.
                const long long upto = last_block ? rec.size() : row.sample;
                for (size_t &e = next_event[f]; e < rec.events.size() && rec.events[e].sample <= upto; ++e)
                    row.events.push_back(rec.events[e].label);
                sink(row);
            }
            if (last_block) delete_device(names[f].c_str());
            progress.update(++done);
        }
    }
    progress.finish();
    return stats;
}

void register_realtime(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("realtime", "Real-time analysis: one row per analysis step (twice a second)");
    struct State {
        std::vector<std::string> files;
        ReadOptions ro;
        std::string output, format = "csv";
        bool every_block = false;
    };
    auto st = std::make_shared<State>();
    cmd->add_option("FILE", st->files, "Recordings, one headband each (up to five)")->required()->expected(1, ALG_SLOTS);
    add_read_options(cmd, st->ro);
    cmd->add_option("--format", st->format, "Output format")->check(CLI::IsMember({"csv", "jsonl"}))->default_val("csv");
    cmd->add_option("-o,--output", st->output, "Output file (default: standard output)");
    cmd->add_flag("--every-block", st->every_block, "One row per 29-sample block, not only per analysis step");
    cmd->footer(
        "Columns: time_s, sample (end of the analysis window), slot, step_done, result_valid,\n"
        "  signal_code_0, signal_code_1 (0 clean, 1 saturation, 2 peak near 25 Hz, 3 peak near 50 Hz,\n"
        "  4 jump, 5 flat line; 11/12 a bad correlation or log_tbr), tbr_corr_index, log_tbr,\n"
        "  alpha_asymmetry, log_beta_ratio, log_slow_fast, log_slow_fast_2, alpha, beta, theta, delta,\n"
        "  gamma (band means in percent), amplitude_flag, events.  JSON Lines add signal_0/signal_1 words.\n"
        "Examples:\n"
        "  alg realtime session.csv -o steps.csv\n"
        "  alg realtime left.frames right.frames --format jsonl\n"
        "  alg realtime night.edf --channels Fp1,Fp2");
    cmd->callback([st, &action] {
        action = [st] {
            if (st->files.size() > ALG_SLOTS) throw UsageError("at most five files at once");
            const TableFormat fmt = parse_table_format(st->format);
            std::vector<Recording> recs;
            for (const auto &f : st->files) recs.push_back(read_recording(f, st->ro));
            std::vector<const Recording *> ptrs;
            for (const auto &r : recs) ptrs.push_back(&r);
            Output out(st->output);
            TableWriter t(out, fmt,
                          {"time_s", "sample", "slot", "step_done", "result_valid", "signal_code_0", "signal_code_1",
                           "tbr_corr_index", "log_tbr", "alpha_asymmetry", "log_beta_ratio", "log_slow_fast",
                           "log_slow_fast_2", "alpha", "beta", "theta", "delta", "gamma", "amplitude_flag", "events"});
            const auto stats = run_realtime(ptrs, st->every_block, [&](const RealtimeRow &row) {
                const alg_result_t &r = row.result;
                t.num(static_cast<double>(row.sample) / kRate).integer(row.sample).integer(row.slot);
                t.integer(r.step_done).integer(r.result_valid);
                t.integer(r.signal_code[0]).integer(r.signal_code[1]);
                t.json_extra("signal_0", row.stepped_before ? signal_word(r.signal_code[0], 0) : "no_step_yet");
                t.json_extra("signal_1", row.stepped_before ? signal_word(r.signal_code[1], 1) : "no_step_yet");
                t.num(r.tbr_corr_index).num(r.log_tbr).num(r.alpha_asymmetry).num(r.log_beta_ratio);
                t.num(r.log_slow_fast).num(r.log_slow_fast_2);
                t.num(r.alpha).num(r.beta).num(r.theta).num(r.delta).num(r.gamma);
                t.integer(row.amplitude_flag).list(row.events);
                t.end_row();
            });
            out.close();
            for (size_t f = 0; f < recs.size(); ++f) {
                print_reader_notes(recs[f]);
                const auto &s = stats[f];
                if (s.dropped_samples)
                    std::fprintf(stderr, "%s: the last %lld samples do not fill a %d-sample block and were dropped\n",
                                 recs[f].path.c_str(), s.dropped_samples, ALG_BLOCK);
                if (s.steps == 0)
                    std::fprintf(stderr, "%s: too short for an analysis step (the first needs %d blocks of %d samples, %.3f s)\n",
                                 recs[f].path.c_str(), kFirstStepBlocks, ALG_BLOCK,
                                 kFirstStepBlocks * ALG_BLOCK / static_cast<double>(kRate));
            }
            return kExitOk;
        };
    });
}

}  // namespace algcli
