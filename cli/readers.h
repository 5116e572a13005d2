// The reader layer: device frames, CSV (including the open-EEG text layout
// with '%' header lines) and EDF/EDF+/BDF files become two channels of
// microvolts at 250 Hz plus events.  Every subcommand that takes a recording
// goes through open_recording() (piece by piece) or read_recording() (all of
// it); report series have their own reader (series.h).  All failures throw
// InputError with file and line/record.
#ifndef ALG_CLI_READERS_H
#define ALG_CLI_READERS_H

#include <memory>
#include <string>
#include <string_view>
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
    std::string unit;             // csv: uV, mV or V; empty = microvolts, with a check
};

// No EEG front end produces more than this; a larger sample is an error.
constexpr double kMaxMicrovolts = 1e6;

// Adds --input-format, --strict, --columns, --sep, --channels and --unit.
void add_read_options(CLI::App *cmd, ReadOptions &opts);

// Opens a recording for reading piece by piece; "-" is standard input
// (then opts.format must name the format).  Header problems, a wrong rate or
// a missing column are reported here, before any sample is handed out.
std::unique_ptr<SampleSource> open_recording(const std::string &path, const ReadOptions &opts);

// The whole recording in memory (tests, fuzzing, short files).
Recording read_recording(const std::string &path, const ReadOptions &opts);

// What the reader decided while opening (the columns it took, a unit that
// looks wrong), on stderr; said before the analysis starts.
void print_open_notes(const Recording &info);

// Notes on stderr about what a reader skipped (invalid frames, lost
// markers, annotations outside the recording).
void print_reader_notes(const Recording &rec);

// A field of a file for an error message: at most about 60 bytes, quoted,
// control bytes and NUL escaped as \xNN, and the length said when cut.
std::string quote_field(std::string_view field);

// Text safe to print on a terminal: control bytes (ESC, CR, BEL, NUL, ...)
// written \xNN, so that no file name, label or field can move the cursor,
// clear the screen or change the title.  keep_newlines leaves '\n' as it is
// (for text of several lines).
std::string printable(std::string_view text, bool keep_newlines = false);

// No text recording or series has longer lines.
constexpr size_t kMaxTextLine = 1 << 20;

// A whole field that is a number too large (1e400) or too small for a
// double: still a number, so a row of such fields is data, never a header.
bool is_number_beyond_range(std::string_view field);

// ---- fields of text recordings and series (CSV and the like)
// ASCII letters in lower case.
std::string lowercase(std::string_view s);
// Without leading and trailing white space.
std::string_view trim(std::string_view s);
// The separator of a line: tab, ';', ',' or '|' (the first found in that
// order), else '\0' for runs of white space.
char detect_separator(std::string_view line);
// --sep: a character, "tab", "space", "comma" or "semicolon"; empty gives
// kDetectSeparator (detect from the first data line).  Throws UsageError.
constexpr char kDetectSeparator = 0x7f;
char parse_separator(const std::string &given);
// The fields of a line, trimmed and without enclosing double quotes;
// sep '\0' splits at runs of white space.
void split_fields(std::string_view line, char sep, std::vector<std::string_view> &out);
// A whole field as a number, nan and inf included (leading '+' allowed).
bool parse_any_number(std::string_view s, double &v);

// Parses a whole field as a finite double (leading '+' allowed).
bool parse_number(const std::string &text, double &value);

// The factor from a voltage unit to microvolts: uV (also with the micro
// sign), mV, V, nV or the words (microvolts, millivolts, volts, nanovolts).
// False for anything else.
bool unit_to_microvolts(const std::string &unit, double &factor);
// The factor from an EDF/BDF signal's physical dimension to microvolts: uV
// (also with the micro sign in UTF-8 or Latin-1), mV, V or nV.
bool physical_unit_factor(const std::string &dim, double &factor);

}  // namespace algcli

#endif
