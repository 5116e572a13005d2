// alg: runs the alg_algorithm library on headband recordings (device frames,
// CSV, EDF/EDF+/BDF) and on simulated sessions.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "alg_engine.h"
#include "commands.h"
#include "output.h"
#include "readers.h"

namespace {

// Help and version text go through std::cout; a failed write (a full disk,
// /dev/full) is an error, a reader that went away is not.
int finish_stdout(int status) {
    std::cout.flush();
    const bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || !std::cout;
    if (!failed) return status;
    const int err = errno ? errno : EIO;
    if (err == EPIPE) return algcli::kExitOk;
    std::fprintf(stderr, "alg: error: standard output: write error: %s\n", std::strerror(err));
    return algcli::kExitInput;
}

std::string version_text() {
    return std::string("alg ") + ALG_VERSION + " (alg_algorithm library " + alg_version() + ")";
}

}  // namespace

int main(int argc, char **argv) {
    using namespace algcli;
    CLI::App app{"alg - EEG analysis of two-channel 250 Hz headband recordings", "alg"};
    // A closed output pipe shows as EPIPE on the write, handled there.
    std::signal(SIGPIPE, SIG_IGN);
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", version_text(), "Print the version of alg and of the library");
    app.footer(
        "Start with:  alg demo\n"
        "alg live (LSL and OSC streaming) is in the full build (scripts/test.sh, or -DALG_BUILD_LIVE=ON);\n"
        "  scripts/demo.sh leaves it out to stay quick.\n"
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
    register_live(app, action);
    for (CLI::App *sub : app.get_subcommands({})) sub->footer(sub->get_footer() + "\n");
    if (argc > 1 && argv[1][0] != '-') {
        // (--help and --version are options; anything else must be a command.)
        bool known = false;
        std::string names;
        for (const CLI::App *sub : app.get_subcommands({})) {
            known = known || sub->get_name() == argv[1];
            names += (names.empty() ? "" : ", ") + sub->get_name();
        }
        if (!known) {
            std::fprintf(stderr, "alg: unknown command '%s' (expected one of: %s)\n", printable(argv[1]).c_str(),
                         names.c_str());
            return kExitUsage;
        }
    }
    errno = 0;  // so that a failed write of the help text can say why
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return finish_stdout(app.exit(e));
    } catch (const CLI::CallForAllHelp &e) {
        return finish_stdout(app.exit(e));
    } catch (const CLI::CallForVersion &e) {
        return finish_stdout(app.exit(e));
    } catch (const CLI::ParseError &e) {
        // The message may quote an argument: printed with its control bytes escaped.
        std::ostringstream out, err;
        app.exit(e, out, err);
        std::fputs(printable(out.str(), true).c_str(), stdout);
        std::fputs(printable(err.str(), true).c_str(), stderr);
        return kExitUsage;
    }
    try {
        return finish_stdout(action ? action() : kExitUsage);
    } catch (const OutputClosed &) {
        return kExitOk;
    } catch (const UsageError &e) {
        std::fprintf(stderr, "alg: %s\n", printable(e.what()).c_str());
        return kExitUsage;
    } catch (const InputError &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "alg: error: %s\n", printable(e.what()).c_str());
        return kExitInput;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "alg: error: out of memory\n");
        return kExitInput;
    }
}
