// alg live in a build without live streaming (ALG_BUILD_LIVE=OFF, as
// scripts/demo.sh builds): the command is listed and says how to get it.
#include <CLI/CLI.hpp>

#include "commands.h"
#include "simulator.h"

namespace algcli {

void register_live(CLI::App &app, Action &action) {
    auto *cmd = app.add_subcommand("live", "Real-time analysis of live streams (LSL, OSC): not in this build");
    cmd->allow_extras();
    cmd->footer("This alg was built with -DALG_BUILD_LIVE=OFF (scripts/demo.sh leaves live streaming out to stay\n"
                "quick).  Build with scripts/test.sh, or configure with -DALG_BUILD_LIVE=ON.");
    cmd->callback([&action] {
        action = [] () -> int {
            throw UsageError("alg live is not in this build: configure with -DALG_BUILD_LIVE=ON (scripts/demo.sh "
                             "leaves live streaming out to stay quick; scripts/test.sh builds it)");
        };
    });
}

void publish_simulation_lsl(const SimOptions &, const std::string &, double, bool, double) {
    throw UsageError("alg simulate --lsl is not in this build: configure with -DALG_BUILD_LIVE=ON (scripts/demo.sh "
                     "leaves live streaming out to stay quick; scripts/test.sh builds it)");
}

}  // namespace algcli
