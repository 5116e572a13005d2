// alg demo: simulates an awake session with artifacts and a short nap, runs
// the real-time path, coherence, the reports and the sleep path on them, and
// prints a readable summary.  No files and no hardware are needed.
#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <map>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "output.h"
#include "simulator.h"

namespace algcli {
namespace {

struct Range {
    double lo = INFINITY, hi = -INFINITY, sum = 0;
    long long n = 0;
    void add(double v) {
        if (!std::isfinite(v)) return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        ++n;
    }
    double mean() const { return n ? sum / static_cast<double>(n) : NAN; }
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

int run_demo(uint64_t seed) {
    std::string o;
    o += "alg demo: two simulated sessions, no files or hardware needed (seed " + std::to_string(seed) + ")\n\n";

    // ---------------------------------------------------------- awake session
    SimOptions so;
    so.seed = seed;
    so.minutes = 3.0;
    so.blinks = so.jumps = so.saturation = true;
    so.lines = {50};
    so.marker_seconds = 30.0;
    Simulation awake = simulate(so);
    awake.rec.path = "awake session";
    std::map<std::string, int> injected;
    for (const auto &t : awake.truth) injected[t.kind]++;
    o += "Session 1: 3 minutes awake, two channels at 250 Hz, with\n";
    o += fmt("  %d eye blinks, %d electrode pops, %d saturation stretches, %d bursts of 50 Hz hum, %zu markers\n\n",
             injected["blink"], injected["jump"], injected["saturation"], injected["line50"], awake.rec.events.size());

    long long steps = 0, clean = 0, amp_rows = 0, events = 0;
    int codes[2][13] = {};
    Range band[5], idx[5];
    std::vector<double> attention, tbr_series, alpha_share;
    run_realtime({&awake.rec}, false, [&](const RealtimeRow &row) {
        const alg_result_t &r = row.result;
        events += static_cast<long long>(row.events.size());
        if (!r.step_done) return;
        ++steps;
        amp_rows += row.amplitude_flag ? 1 : 0;
        for (int c = 0; c < 2; ++c) codes[c][std::clamp(r.signal_code[c], 0, 12)]++;
        if (r.result_valid) {
            ++clean;
            const double b[5] = {r.delta, r.theta, r.alpha, r.beta, r.gamma};
            for (int k = 0; k < 5; ++k) band[k].add(b[k]);
            const double x[5] = {r.log_tbr, r.tbr_corr_index, r.alpha_asymmetry, r.log_beta_ratio, r.log_slow_fast};
            for (int k = 0; k < 5; ++k) idx[k].add(x[k]);
            attention.push_back(r.log_tbr);
            alpha_share.push_back(r.alpha / 100.0);
        }
        // The TBR report marks steps without a fresh band block with 1000.
        tbr_series.push_back(r.result_valid ? r.log_tbr : 1000.0);
    });
    o += "Real-time analysis (get_algorithm_result, blocks of 29 samples):\n";
    o += fmt("  %lld analysis steps, %lld clean (%.1f%%), %lld markers passed through\n", steps, clean,
             steps ? 100.0 * static_cast<double>(clean) / static_cast<double>(steps) : 0.0, events);
    o += "  artifacts detected            ch0    ch1\n";
    static const int kShown[] = {1, 2, 3, 4, 5, 11, 12};
    static const char *const kNames[] = {"saturation", "peak near 25 Hz", "peak near 50 Hz", "jump", "flat line",
                                         "bad index (11)", "bad index (12)"};
    for (int i = 0; i < 7; ++i)
        if (codes[0][kShown[i]] || codes[1][kShown[i]])
            o += fmt("    %-24s %6d %6d steps\n", kNames[i], codes[0][kShown[i]], codes[1][kShown[i]]);
    o += fmt("  amplitude flag (blinks, large swings) raised at %lld of the steps\n", amp_rows);
    o += fmt("  band means over clean steps: delta %.1f%%, theta %.1f%%, alpha %.1f%%, beta %.1f%%, gamma %.1f%%\n",
             band[0].mean(), band[1].mean(), band[2].mean(), band[3].mean(), band[4].mean());
    static const char *const kIdx[] = {"log_tbr", "tbr_corr_index", "alpha_asymmetry", "log_beta_ratio", "log_slow_fast"};
    o += "  index ranges over clean steps:\n";
    for (int k = 0; k < 5; ++k)
        o += fmt("    %-16s %8.3f .. %8.3f  (mean %.3f)\n", kIdx[k], idx[k].lo, idx[k].hi, idx[k].mean());

    const auto coh = run_coherence(awake.rec, kRate);
    Range c4;
    for (const auto &r : coh) c4.add(r.coherence);
    o += fmt("\nCoherence (get_alg_coherence, 512-sample windows every second): 4-8 Hz mean %.3f, range %.3f .. %.3f\n",
             c4.mean(), c4.lo, c4.hi);

    o += "\nReports on the session's steps:\n";
    if (!attention.empty()) {
        ReportParams p;
        const auto f = run_report("focus", attention, p);
        o += fmt("  focus (attention from log_tbr): mean %.1f, peak %.1f, rank %d of 0..99\n",
                 f["mean"].get<double>(), f["max"].get<double>(), f["rank"].get<int>());
    }
    long long tbr_valid = 0;
    for (double v : tbr_series) tbr_valid += v == 1000.0 ? 0 : 1;
    double upper = NAN, lower = NAN;
    if (tbr_valid >= 122) {
        const auto t = run_report("tbr", tbr_series, {});
        upper = t["upper"].get<double>();
        lower = t["lower"].get<double>();
        o += fmt("  tbr (log_tbr, %d steps without a fresh band marked invalid): thresholds %.3f / %.3f,\n"
                 "      %d%% at or below the lower one, %d upward and %d downward crossings\n",
                 t["invalid_count"].get<int>(), upper, lower, t["low_percent"].get<int>(), t["up_count"].get<int>(),
                 t["down_count"].get<int>());
        std::vector<double> w = tbr_series;
        for (double &v : w)
            if (v == 1000.0) v = static_cast<double>(9.8f);
        ReportParams wp;
        wp.high = upper;
        wp.low = lower;
        const auto wj = run_report("wave", w, wp);
        o += fmt("  wave: %d rises above and %d falls below the band\n", wj["rise_count"].get<int>(),
                 wj["fall_count"].get<int>());
        ReportParams qp;
        qp.upper = upper;
        qp.lower = lower;
        std::vector<double> valid;
        for (double v : tbr_series)
            if (v != 1000.0) valid.push_back(v);
        const auto q = run_report("quantize", valid, qp);
        Range qr;
        for (double v : q["series"]) qr.add(v);
        o += fmt("  quantize (log_tbr onto 0..100, upper -> 60, lower -> 40): mean %.1f\n", qr.mean());
        if (valid.size() >= 179) {
            const auto r = run_report("radar", valid, {});
            o += fmt("  radar: spread %d, low share %d, trend %d, peak %d, mean %d\n", r["spread_score"].get<int>(),
                     r["low_share_score"].get<int>(), r["trend_score"].get<int>(), r["peak_score"].get<int>(),
                     r["mean_score"].get<int>());
        }
    }
    if (!alpha_share.empty()) {
        const auto m = run_report("mindfulness", alpha_share, {});
        o += fmt("  mindfulness (alpha share): stability %d, potential %.1f, %.1f%% above 0.38, score %d\n",
                 m["stability"].get<int>(), m["potential"].get<double>(), m["percent"].get<double>(),
                 m["score"].get<int>());
    }

    // ------------------------------------------------------------ the nap
    SimOptions sn;
    sn.seed = seed;
    sn.minutes = 9.0;
    sn.sleep = true;
    sn.sleep_onset_minutes = 3.5;
    Simulation nap = simulate(sn);
    nap.rec.path = "nap";
    o += "\nSession 2: a 9-minute nap, asleep from minute 3.5 (sleep_detect, blocks of 16 samples):\n";
    const SleepOutcome s = run_sleep(nap.rec);
    // List the first spindles only; the rest are counted.
    SleepOutcome shown = s;
    constexpr size_t kListed = 8;
    if (shown.spindles.size() > kListed) shown.spindles.resize(kListed);
    std::string text = sleep_text(shown);
    if (s.spindles.size() > kListed) {
        // Before the last line, which gives the confirmation or its absence.
        const size_t at = text.rfind('\n', text.size() - 2) + 1;
        text.insert(at, fmt("... and %zu more spindles\n", s.spindles.size() - kListed));
    }
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        o += "  " + text.substr(pos, end - pos + 1);
        pos = end + 1;
    }
    o += "\nEvery step can be reproduced from files: see 'alg simulate --help' and 'alg COMMAND --help'.\n";
    Output out("");
    out.write(o);
    out.close();
    return kExitOk;
}

}  // namespace

void register_demo(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("demo", "Simulate sessions and show every analysis on them (no files needed)");
    auto seed = std::make_shared<uint64_t>(1);
    cmd->add_option("--seed", *seed, "Seed of the simulated sessions")->default_val(1);
    cmd->footer("Example:\n  alg demo");
    cmd->callback([seed, &action] { action = [seed] { return run_demo(*seed); }; });
}

}  // namespace algcli
