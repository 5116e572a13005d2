// The series reader of `alg report`: one column of numbers, either one value
// per line or a column of a CSV file.  Failures throw InputError with the
// file and line.
#ifndef ALG_CLI_SERIES_H
#define ALG_CLI_SERIES_H

#include <string>
#include <vector>

#include "recording.h"

namespace algcli {

struct SeriesOptions {
    std::string column;  // by header name or 0-based index; empty = the first
    std::string sep;     // separator; empty = detect
    int file = -1;       // realtime output: the rows of this input file (0-based); -1 = the only one
};

struct Series {
    std::vector<double> values;    // a field "nan" is kept as NaN
    std::vector<long long> lines;  // the line of each value
    // Output of `alg realtime` (a header with result_valid and signal_code_*
    // columns): 1 where the row holds a fresh valid result (result_valid 1).
    bool realtime = false;
    std::vector<unsigned char> fresh;
};

// Reads the column ("-" is standard input).  A header row (a row with a field that is not a number;
// nan and inf count as numbers) is skipped, and so are blank and '#' lines.
// Infinite values are an error.  Realtime output holding several headbands
// needs opts.file.
Series read_series(const std::string &path, const SeriesOptions &opts);

}  // namespace algcli

#endif
