// The series reader of `alg report`: one column of numbers, either one value
// per line or a column of a CSV file.  Failures throw InputError with the
// file and line.
#ifndef ALG_CLI_SERIES_H
#define ALG_CLI_SERIES_H

#include <string>
#include <vector>

#include "recording.h"

namespace algcli {

// One column of numbers: one value per line, or a column of a CSV file
// (by name or 0-based index; default the first).  A header row is skipped.
std::vector<double> read_series(const std::string &path, const std::string &column,
                                const std::string &sep);

}  // namespace algcli

#endif
