// alg: runs the alg_algorithm library on headband recordings (device frames,
// CSV, EDF/EDF+/BDF) and on simulated sessions.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"

int main(int argc, char **argv) {
    using namespace algcli;
    CLI::App app{"alg - EEG analysis of two-channel 250 Hz headband recordings", "alg"};
    app.require_subcommand(1, 1);
    app.footer(
        "Start with:  alg demo\n"
        "Exit status: 0 success, 1 unreadable or bad input, 2 bad command line.\n"
        "Run 'alg COMMAND --help' for the options and an example of each command.");
    Action action;
    register_realtime(app, action);
    register_sleep(app, action);
    register_coherence(app, action);
    register_report(app, action);
    register_frames(app, action);
    register_simulate(app, action);
    register_demo(app, action);
    register_session(app, action);
    for (CLI::App *sub : app.get_subcommands({})) sub->footer(sub->get_footer() + "\n");
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        std::string names;
        for (const CLI::App *sub : app.get_subcommands({})) {
            known = known || sub->get_name() == argv[1];
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (!known) {
            std::fprintf(stderr, "alg: unknown command '%s' (expected one of: %s)\n", argv[1], names.c_str());
            return kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return kExitUsage;
    }
    try {
        return action ? action() : kExitUsage;
    } catch (const UsageError &e) {
        std::fprintf(stderr, "alg: %s\n", e.what());
        return kExitUsage;
    } catch (const InputError &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "alg: error: %s\n", e.what());
        return kExitInput;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "alg: error: out of memory\n");
        return kExitInput;
    }
}
