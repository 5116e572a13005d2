// The reader layer: device frames, CSV and EDF/EDF+/BDF files become two
// channels of microvolts at 250 Hz plus events.  Every subcommand that takes
// a recording goes through read_recording() (report series: series.h).
// All failures throw InputError with file and line/record.
#ifndef ALG_CLI_READERS_H
#define ALG_CLI_READERS_H

#include <string>
#include <vector>

#include "recording.h"

namespace CLI {
class App;
}

namespace algcli {

struct ReadOptions {
    std::string format = "auto";  // auto, frames, csv, edf
    bool strict = false;          // frames: the first invalid frame is an error
    std::string columns;          // csv: two columns by name or 0-based index
    std::string sep;              // csv: separator; empty = detect
    std::string channels;         // edf: two signals by label or 0-based index
};

// Adds --input-format, --strict, --columns, --sep and --channels.
void add_read_options(CLI::App *cmd, ReadOptions &opts);

Recording read_recording(const std::string &path, const ReadOptions &opts);

// Notes on stderr about what a reader skipped (invalid frames, lost markers).
void print_reader_notes(const Recording &rec);

// Parses a whole field as a finite double (leading '+' allowed).
bool parse_number(const std::string &text, double &value);

}  // namespace algcli

#endif
