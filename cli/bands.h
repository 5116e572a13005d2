// The band table as the tool shows it: the JSON metadata of the session
// summary and the lines of --help, both drawn from the library's own
// description of its bands (alg_extras.h).
#ifndef ALG_CLI_BANDS_H
#define ALG_CLI_BANDS_H

#include <string>

#include <nlohmann/json.hpp>

#include "alg_extras.h"

namespace algcli {

// {"prefilter": {...}, "table": [{name, edges, bins, ...}, ...], "note": ...}
nlohmann::ordered_json bands_json();

// One line per band ("  delta: 1-4 Hz bins ..."), then how the shares are
// formed, for --help.
std::string bands_help();

// Column names of the per-channel shares: "delta_0", "delta_1", ... in the
// order band 0 of channel 0, band 0 of channel 1, band 1 of channel 0, ...
// (the order of band_rel).
std::string band_column(int band, int channel);

// The first sample after the stage-1 filter's settling: steps whose window
// begins earlier are marked "settling".
constexpr long long kSettledSample = 450;
inline bool settling_window(long long window_end) { return window_end - ALG_NFFT < kSettledSample; }

}  // namespace algcli

#endif
