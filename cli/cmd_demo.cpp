// alg demo: simulates an awake session with artifacts and a short nap and
// runs `alg session` on them: the same analyses, diagnostics and summary as
// on recorded files.  No files and no hardware are needed.
#include <map>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "session.h"
#include "simulator.h"

namespace algcli {
namespace {

// Builds two simulated recordings from one seed and passes them to run_session, so the demo
// exercises the session code without input files. The options are filled during parsing and read
// by run_demo when the stored action runs. run_demo also composes a title that states what was
// injected and gives the commands for the same recordings, so its text and its simulation settings
// must change together.
struct DemoOptions {
    uint64_t seed = 1;
    std::string html, json;
};

int run_demo(const DemoOptions &d) {
    SimOptions so;
    so.seed = d.seed;
    so.minutes = 3.0;
    so.blinks = so.jumps = so.saturation = true;
    so.lines = {50};
    so.marker_seconds = 30.0;
    Simulation awake = simulate(so);
    awake.rec.path = "awake session";
    // Counts the simulator's ground truth by kind. Looking up a kind that did not occur yields 0,
    // so the title can name each kind without checking for it first.
    std::map<std::string, int> injected;
    for (const auto &t : awake.truth) injected[t.kind]++;

    SimOptions sn;
    // Both recordings use the same seed, which lets a single --seed value in the printed commands
    // stand for the pair.
    sn.seed = d.seed;
    sn.minutes = 9.0;
    sn.sleep = true;
    // This onset is repeated as text in the title, in the description of the nap and in its
    // command line.
    sn.sleep_onset_minutes = 3.5;
    Simulation nap = simulate(sn);
    nap.rec.path = "nap";

    SessionOutputs out;
    out.html = d.html;
    out.json = d.json;
    out.title = "alg demo: alg session on two simulated recordings, no files or hardware needed (seed " +
                std::to_string(d.seed) + ")\n";
    out.title += "  1. 'awake session': 3 minutes awake with " + std::to_string(injected["blink"]) + " eye blinks, " +
                 std::to_string(injected["jump"]) + " electrode pops, " + std::to_string(injected["saturation"]) +
                 " saturation stretches, " + std::to_string(injected["line50"]) + " bursts of 50 Hz hum and " +
                 std::to_string(awake.rec.events.size()) + " markers\n";
    out.title += "  2. 'nap': 9 minutes, asleep from minute 3.5\n";
    // These commands spell out the settings of so and sn by hand: 3 minutes, 50 Hz and markers
    // every 30 seconds for the first, 9 minutes with onset 3.5 for the second. A changed setting
    // needs the same change here.
    out.title += "The same files: alg simulate --seed " + std::to_string(d.seed) +
                 " --minutes 3 --blinks --jumps --saturation --line 50 --markers 30 -o awake.csv\n"
                 "                alg simulate --seed " + std::to_string(d.seed) +
                 " --minutes 9 --sleep --sleep-onset 3.5 -o nap.csv\n"
                 "and then: alg session awake.csv nap.csv --html report.html\n";
    // Default session options keep the result equal to that of the plain session command printed
    // in the title.
    return run_session({awake.rec, nap.rec}, SessionOptions{}, out);
}

}  // namespace

void register_demo(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("demo", "Simulate two sessions and run 'alg session' on them (no files needed)");
    auto d = std::make_shared<DemoOptions>();
    cmd->add_option("--seed", d->seed, "Seed of the simulated sessions")->default_val(1);
    cmd->add_option("--html", d->html, "Also write the HTML report of the two sessions");
    cmd->add_option("--json", d->json, "Also write the summary as JSON");
    cmd->footer("Examples:\n  alg demo\n  alg demo --html demo.html");
    cmd->callback([d, &action] { action = [d] { return run_demo(*d); }; });
}

}  // namespace algcli
