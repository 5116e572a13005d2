// alg sleep: 16-sample blocks through a sleep recording of its own
// (alg_sleep_process); the onset, each recognised spindle and the
// confirmation are read from its saved records as they appear.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <CLI/CLI.hpp>

#include "alg_engine.h"
#include "commands.h"
#include "output.h"
#include "progress.h"
#include "readers.h"

namespace algcli {
namespace {

// Turns a two-channel recording into a sleep result and renders it as JSON or text. Samples are
// cut into blocks, and each block goes through a tracker that runs the library, takes a snapshot
// of its state and compares it with the snapshot before, so that events are found as differences
// between two blocks. The results gather in one SleepOutcome, which the tracker fills by
// reference; after the last block the driver adds a reason if nothing was confirmed. The
// formatters only read that finished outcome. The subcommand ties these together and sends its
// closing notes after the result.
constexpr long long kHistorySamples = kSleepHistorySamples;
// The spindle threshold needs 1875 blocks of good signal (120 s).
constexpr long long kThresholdSamples = 1875LL * kSleepBlock;
// What the spindle count counts.
const char *const kSpindleNote =
    "the library counts 11-15 Hz excursions above its threshold lasting more than 1 s (and less than 3 s); expert "
    "scorers also count "
    "spindles of 0.5-1 s, most of the spindles they score, so expert densities (3-4 a minute in N2 sleep on real "
    "nights) run well above this count";
// The sleep path's artifact limit on the 20-45 Hz power of a step.
constexpr double kSleepPowerLimit = 1.0;

std::string seconds_text(long long sample) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(sample) / kRate);
    return buf;
}

}  // namespace

std::string minutes_text(long long samples) {
    // Rounded to tenths of a second first, so that 179.97 s reads 3 min 0.0 s.
    const long long tenths = std::llround(static_cast<double>(samples) * 10.0 / kRate);
    char buf[48];
    // 600 tenths make a minute: 3686 tenths give 3686 / 600 = 6 min and a remainder of 86, printed
    // as 8.6 s.
    std::snprintf(buf, sizeof buf, "%lld min %.1f s", tenths / 600, static_cast<double>(tenths % 600) / 10.0);
    return buf;
}

namespace {

// Reads the next block of 16 samples per channel into `piece` and counts it;
// true at the end of the recording (a last partial block is dropped).
bool read_sleep_block(SampleSource &src, Recording &piece, SleepOutcome &out) {
    piece.ch0.clear();
    piece.ch1.clear();
    piece.flags.clear();
    piece.events.clear();
    size_t have = 0;
    // A source may deliver fewer samples than asked for, so reading goes on until the block is
    // full. Each pass asks only for the rest and relies on read() appending to `piece`, which is
    // cleared once, before the loop.
    while (have < static_cast<size_t>(kSleepBlock)) {
        const size_t got = src.read(piece, kSleepBlock - have);
        if (got == 0) break;
        have += got;
    }
    // The partial block counts in `samples` but not in `blocks`: 40 samples give samples 40,
    // blocks 2 and dropped_samples 8. A recording that ends on a block boundary arrives here with
    // `have` 0 and drops nothing.
    out.samples += static_cast<long long>(have);
    if (have < static_cast<size_t>(kSleepBlock)) {
        out.dropped_samples = static_cast<long long>(have);
        return true;
    }
    ++out.blocks;
    return false;
}

}  // namespace

// Wraps the recording in a source, so that recordings in memory and those read from a file take
// the same path and give the same kind of outcome.
SleepOutcome run_sleep(const Recording &rec) {
    MemorySource src(rec);
    return run_sleep(src);
}

// `quality` and `sp` are snapshots of the library's state, overwritten by each alg_sleep_save.
// Between two calls of feed they hold the state after the previous block, which the next call
// needs for its comparisons.
struct SleepTracker::State {
    // The handle owns the library state and releases it through alg_sleep_destroy, also when an
    // exception unwinds.
    std::unique_ptr<alg_sleep, void (*)(alg_sleep *)> handle{alg_sleep_create(), alg_sleep_destroy};
    sleep_cfg_t quality{};
    spindle_state_t sp{};
    long long blocks = 0;
    // The test that last raised each flag: 0 saturation/jump, 1 the
    // amplitude watch, 2 the 20-45 Hz power test.
    int artifact_cause = 0, amplitude_cause = 1;
};

// `out` is kept by reference and written on every feed, so it must outlive the tracker.
SleepTracker::SleepTracker(SleepOutcome &out, bool keep_steps)
    : out_(out), keep_steps_(keep_steps), s_(std::make_unique<State>()) {
    // Each recording gets a sleep state of its own, fresh as at load time.
    if (!s_->handle) throw std::bad_alloc();
    // Takes a first snapshot before any block, so that the first feed compares against the
    // library's real starting state.
    alg_sleep_save(s_->handle.get(), &s_->quality, &s_->sp);
}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
SleepTracker::~SleepTracker() = default;

// Takes 2 * kSleepBlock values, channel 0 first, and must get the blocks of one recording in
// order, since the clock and the event detection build on the block before. The returned News
// covers this block alone; onset and confirmation are each reported once, spindles every time.
SleepTracker::News SleepTracker::feed(const double *block) {
    State &st = *s_;
    spindle_state_t &sp = st.sp;
    SleepOutcome &out = out_;
    News news;
    // These values must be taken before alg_sleep_process and the save below, which overwrites the
    // snapshot they come from.
    const int start_before = sp.spindle_start;
    int previous_end[6];
    std::memcpy(previous_end, sp.spindle_end, sizeof previous_end);
    // Judged on the state before the block, so the step that finds the onset still counts as part
    // of the search. Without this, its power test would be booked under another cause.
    const bool searching = sp.drop_onset_value == 0.0 && sp.steady_onset_value == 0.0;
    const int confirmed = alg_sleep_process(st.handle.get(), block);
    alg_sleep_save(st.handle.get(), &st.quality, &sp);
    // The sample clock: 16 samples per block.
    const long long now = ++st.blocks * kSleepBlock;
    if (st.quality.bad_signal) ++out.bad_blocks;
    // Which test raised a flag in this block (its hold restarts at 0): the
    // power test at a step raises both flags.
    const sleep_cfg_t &q = st.quality;
    const bool power = q.step_done && searching && sp.hf_recent[10] > kSleepPowerLimit;
    // The cause is set only in the block where the hold is 0 and then remembered, so the later
    // blocks of the same hold are counted under the test that started it.
    if (q.artifact_flag && q.artifact_hold == 0) st.artifact_cause = power ? 2 : 0;
    if (q.amplitude_flag && q.amplitude_hold == 0) st.amplitude_cause = power ? 2 : 1;
    {
        // One mark per cause keeps a block from counting twice under the same one: if the power
        // test raised both flags, both causes are 2 and bad_by_power grows by 1. Flags with
        // different causes count under both.
        bool by[3] = {false, false, false};
        if (q.artifact_flag) by[st.artifact_cause] = true;
        if (q.amplitude_flag) by[st.amplitude_cause] = true;
        out.bad_by_jump += by[0];
        out.bad_by_amplitude += by[1];
        out.bad_by_power += by[2];
    }
    if (st.quality.step_done && keep_steps_)
        out.steps.push_back({now, sp.hf_smoothed, sp.current_rms, sp.rms_threshold, st.quality.bad_signal != 0});
    // The first nonzero index is kept and later blocks cannot change it. It can be negative, so
    // the test is for nonzero and not for a positive value.
    if (out.onset == 0 && sp.onset_index != 0) {
        out.onset = sp.onset_index;
        // The onset index is the library's own sample number; this is the clock at the end of the
        // block in which it showed up.
        out.onset_found_at = now;
        out.by_drop = sp.drop_onset_value != 0.0;
        out.by_steady = sp.steady_onset_value != 0.0;
        news.onset = true;
    }
    // The newest spindle sits in slot 5 and the one before it in slot 4, so a changed end in slot
    // 5 means a new entry.
    if (sp.spindle_end[5] != previous_end[5]) {
        // A spindle was recorded.  If the one before it went missing from
        // the list, it had no neighbour within 30 s and was dropped.
        if (previous_end[5] != 0 && sp.spindle_end[4] != previous_end[5] && !out.spindles.empty())
            out.spindles.back().isolated = true;
        // The start comes from the snapshot before this block, the end from the one after it. A
        // spindle enters as not isolated and is marked only when a later one arrives, so the last
        // of a recording keeps false.
        out.spindles.push_back({start_before, sp.spindle_end[5], false});
        news.spindle = true;
    }
    // Only the first confirmation is kept, but blocks after it are still followed, so the spindle
    // list and the counts cover the whole recording.
    if (confirmed != 0 && out.confirmed == 0) {
        out.confirmed = confirmed;
        out.confirmed_found_at = now;
        news.confirmed = true;
    }
    out.rms_threshold = sp.rms_threshold;
    return news;
}

SleepOutcome run_sleep(SampleSource &src) {
    SleepOutcome out;
    SleepTracker tracker(out);
    Progress progress("sleep", src.total() > 0 ? 1000 : 0);
    double block[2 * kSleepBlock];
    Recording piece;
    for (long long b = 0;; ++b) {
        // Blocks are read as they are needed, so memory stays flat.
        if (read_sleep_block(src, piece, out)) break;
        // `block` has room for exactly one full block per channel, channel 0 first; a partial
        // block never gets here because the loop has already ended.
        std::copy(piece.ch0.begin(), piece.ch0.end(), block);
        std::copy(piece.ch1.begin(), piece.ch1.end(), block + kSleepBlock);
        tracker.feed(block);
        // Progress runs in thousandths, at the first block and then every 1024 blocks (16384
        // samples). The test for a known total also keeps the division from a zero divisor.
        if (src.total() > 0 && (b & 1023) == 0) progress.update(1000 * src.done() / src.total());
    }
    progress.finish();

    // With a confirmation `reason` stays empty. Otherwise the tests below run in order and the
    // first that fits gives the reason, so a short recording is reported as short even if most of
    // its blocks were bad.
    if (out.confirmed) return out;
    // Counts whole blocks only, as the library saw them: of 92170 samples, 5760 blocks or 92160
    // samples are used, which just meets the history length.
    const long long used = out.blocks * kSleepBlock;
    const double bad_share = out.blocks ? static_cast<double>(out.bad_blocks) / static_cast<double>(out.blocks) : 0.0;
    char share[32];
    std::snprintf(share, sizeof share, "%.1f%%", 100.0 * bad_share);
    if (out.onset == 0 && used < kHistorySamples) {
        out.reason = "recording too short: the onset search needs " + minutes_text(kHistorySamples) +
                     " of 20-45 Hz power history (the 6-minute history), the recording has " + minutes_text(used);
    } else if (out.onset == 0 && bad_share > 0.5) {
        out.reason = std::string("too many bad blocks: ") + share + " of the blocks were flagged as artifacts";
    } else if (out.onset == 0) {
        out.reason = "no sleep onset: the 20-45 Hz power neither dropped clearly nor levelled off";
    } else if (out.onset < 0) {
        out.reason = "the onset criterion held within the first 46080 samples, so no spindles are followed";
    } else if (out.rms_threshold == 0.0 || used < kThresholdSamples) {
        out.reason = "no spindle threshold yet: it needs 2 minutes of good signal";
    } else {
        int kept = 0;
        // Isolated spindles stay in the list but are left out of this number, so it can be lower
        // than the spindle count printed elsewhere.
        for (const auto &s : out.spindles) kept += s.isolated ? 0 : 1;
        out.reason = "onset found, but only " + std::to_string(kept) +
                     " regular spindles were recognised after it (six, none more than 30 s from its neighbours, "
                     "are needed)";
        if (bad_share > 0.5) out.reason += std::string("; ") + share + " of the blocks were flagged as artifacts";
    }
    return out;
}

nlohmann::ordered_json sleep_json(const SleepOutcome &s) {
    nlohmann::ordered_json j;
    j["samples"] = s.samples;
    j["seconds"] = static_cast<double>(s.samples) / kRate;
    j["blocks"] = s.blocks;
    j["bad_blocks"] = s.bad_blocks;
    j["bad_blocks_by"] = {{"jump_or_saturation", s.bad_by_jump}, {"amplitude", s.bad_by_amplitude},
                          {"power_20_45hz", s.bad_by_power}};
    j["dropped_samples"] = s.dropped_samples;
    // A negative onset is written as an object too; null stands for no onset at all.
    if (s.onset != 0) {
        j["onset"] = {{"sample", s.onset},
                      {"time_s", static_cast<double>(s.onset) / kRate},
                      {"found_at_sample", s.onset_found_at},
                      {"drop_criterion", s.by_drop},
                      {"steady_criterion", s.by_steady}};
    } else {
        j["onset"] = nullptr;
    }
    j["spindle_count"] = s.spindles.size();
    const double med = median_spindle_seconds(s), rate = spindles_per_minute(s);
    // JSON has no NaN, so a figure that does not exist is written as null, which a
    // default-constructed value is.
    j["median_spindle_s"] = std::isfinite(med) ? nlohmann::ordered_json(med) : nlohmann::ordered_json();
    j["spindle_definition"] = kSpindleNote;
    j["spindles_per_minute_after_onset"] = std::isfinite(rate) ? nlohmann::ordered_json(rate) : nlohmann::ordered_json();
    // Set explicitly so that a recording without spindles gives an empty array instead of null.
    j["spindles"] = nlohmann::ordered_json::array();
    for (const auto &sp : s.spindles)
        j["spindles"].push_back({{"start_sample", sp.start},
                                 {"end_sample", sp.end},
                                 {"start_s", static_cast<double>(sp.start) / kRate},
                                 {"end_s", static_cast<double>(sp.end) / kRate},
                                 {"isolated", sp.isolated}});
    j["rms_threshold"] = s.rms_threshold;
    if (s.confirmed) {
        j["confirmed"] = {{"sample", s.confirmed},
                          {"time_s", static_cast<double>(s.confirmed) / kRate},
                          {"found_at_sample", s.confirmed_found_at}};
    } else {
        j["confirmed"] = nullptr;
        // `reason` is present only without a confirmation.
        j["reason"] = s.reason;
    }
    return j;
}

// Isolated spindles count here as well.
double median_spindle_seconds(const SleepOutcome &s) {
    if (s.spindles.empty()) return NAN;
    std::vector<long long> d;
    for (const auto &sp : s.spindles) d.push_back(sp.end - sp.start);
    std::sort(d.begin(), d.end());
    const size_t m = d.size() / 2;
    // With an even count the two middle values are averaged: for durations of 300, 400, 500 and
    // 700 samples m is 2 and the median is 0.5 * (400 + 500) = 450 samples.
    const double samples = d.size() % 2 ? static_cast<double>(d[m]) : 0.5 * static_cast<double>(d[m - 1] + d[m]);
    return samples / kRate;
}

double spindles_per_minute(const SleepOutcome &s) {
    // Rules out a missing or negative onset and one at or past the end, which would make the time
    // below zero or negative.
    if (s.onset <= 0 || s.samples <= s.onset) return NAN;
    // Uses every listed spindle, isolated or not: 25 of them in the 10 minutes after the onset
    // give 2.5.
    return static_cast<double>(s.spindles.size()) / (static_cast<double>(s.samples - s.onset) / (60.0 * kRate));
}

std::string sleep_text(const SleepOutcome &s, bool list_spindles) {
    std::string t;
    char buf[256];
    std::snprintf(buf, sizeof buf, "recording: %s, %lld blocks of 16 samples, %lld flagged as artifacts (%.1f%%)\n",
                  minutes_text(s.samples).c_str(), s.blocks, s.bad_blocks,
                  s.blocks ? 100.0 * static_cast<double>(s.bad_blocks) / static_cast<double>(s.blocks) : 0.0);
    t += buf;
    if (s.onset != 0) {
        const char *by = s.by_drop && s.by_steady ? "drop and steady criteria" : s.by_drop ? "drop criterion" : "steady criterion";
        t += "sleep onset: " + seconds_text(s.onset) + " (sample " + std::to_string(s.onset) + "), found at " +
             seconds_text(s.onset_found_at) + " by the " + by + "\n";
    } else {
        t += "sleep onset: none\n";
    }
    if (s.spindles.empty()) {
        t += "spindles: none recognised\n";
    } else {
        long long isolated = 0;
        for (const auto &sp : s.spindles) isolated += sp.isolated ? 1 : 0;
        std::snprintf(buf, sizeof buf, "spindles longer than 1 s (the library's definition): %zu, median duration %.2f s",
                      s.spindles.size(), median_spindle_seconds(s));
        t += buf;
        if (std::isfinite(spindles_per_minute(s))) {
            std::snprintf(buf, sizeof buf, ", %.2f per minute after the onset", spindles_per_minute(s));
            t += buf;
        }
        if (isolated) t += ", " + std::to_string(isolated) + " isolated (no neighbour within 30 s)";
        t += "\n";
        // The note is longer than `buf`, so it is appended as a string; snprintf would cut it off.
        t += std::string("  (") + kSpindleNote + ")\n";
    }
    // `list_spindles` is part of the loop condition, so without it no line is written.
    for (size_t i = 0; list_spindles && i < s.spindles.size(); ++i) {
        const auto &sp = s.spindles[i];
        std::snprintf(buf, sizeof buf, "spindle %zu: %.3f s - %.3f s (%.2f s)%s\n", i + 1,
                      static_cast<double>(sp.start) / kRate, static_cast<double>(sp.end) / kRate,
                      static_cast<double>(sp.end - sp.start) / kRate, sp.isolated ? ", isolated: dropped" : "");
        t += buf;
    }
    if (s.confirmed)
        t += "confirmed: sleep with regular spindles at " + seconds_text(s.confirmed) + " (sample " +
             std::to_string(s.confirmed) + "), found at " + seconds_text(s.confirmed_found_at) + "\n";
    else
        t += "not confirmed: " + s.reason + "\n";
    return t;
}

void register_sleep(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("sleep", "Find the sleep onset and regular sleep spindles");
    struct State {
        std::string file, output, format = "text";
        ReadOptions ro;
        bool list = false;
    };
    // The options write into these fields during parsing, after this function has returned. The
    // shared pointer, held by the callback and then by the action, keeps them alive until the
    // analysis has run.
    auto st = std::make_shared<State>();
    cmd->add_option("FILE", st->file, "Recording (frames, CSV or EDF/BDF)")->required();
    add_read_options(cmd, st->ro);
    cmd->add_option("--format", st->format, "Output format")->check(CLI::IsMember({"text", "json"}))->default_val("text");
    cmd->add_option("-o,--output", st->output, "Output file (default: standard output)");
    cmd->add_flag("--spindles", st->list, "List every recognised spindle (text output; JSON always lists them)");
    cmd->footer(
        "Prints the onset time, the number of spindles (median duration, spindles per minute after the onset)\n"
        "and the confirmation time, or why none was found.\n"
        "The onset search needs a little over 6 minutes of signal.\n"
        "Example:\n"
        "  alg simulate --minutes 12 --sleep -o night.csv && alg sleep night.csv\n"
        "  alg sleep night.csv --spindles");
    // Parsing only stores the work in `action`, which must therefore outlive the parse; nothing is
    // read or written until it is called.
    cmd->callback([st, &action] {
        action = [st] {
            // Comes first, so that it runs before the recording is opened and before the output is
            // created.
            check_inputs_and_outputs({st->file}, {{"-o", st->output}});
            const auto src = open_recording(st->file, st->ro);
            print_open_notes(src->info());
            const SleepOutcome s = run_sleep(*src);
            const Recording &rec = src->info();
            // Created after the analysis, so an exception while reading leaves before the output
            // is touched.
            Output out(st->output);
            out.write(st->format == "json" ? sleep_json(s).dump(2) + "\n" : sleep_text(s, st->list));
            out.close();
            print_reader_notes(rec);
            // Goes to stderr, so JSON on standard output stays parseable.
            if (s.dropped_samples)
                std::fprintf(stderr, "%s: the last %lld samples do not fill a 16-sample block and were dropped\n",
                             printable(rec.path).c_str(), s.dropped_samples);
            return kExitOk;
        };
    });
}

}  // namespace algcli
