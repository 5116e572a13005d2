/*
 * Presents the library's own band table and pre-filter figures as JSON, help text and column
 * names. All three functions read alg_band_table when called, so a change to the table shows in
 * each of them. They keep no state and can be called in any order.
 */
#include "bands.h"

namespace algcli {

using ojson = nlohmann::ordered_json;

// The ordered JSON type keeps keys in the order written here, so reordering the entries changes
// the output.
ojson bands_json() {
    ojson table = ojson::array();
    for (int b = 0; b < ALG_BANDS; ++b) {
        const alg_band_info_t &i = alg_band_table[b];
        table.push_back({{"name", i.name},
                         {"low_hz", i.low_hz},
                         {"high_hz", i.high_hz},
                         {"first_bin", i.first_bin},
                         {"last_bin", i.last_bin},
                         {"first_bin_hz", i.first_bin_hz},
                         {"last_bin_hz", i.last_bin_hz},
                         {"effective_low_hz", i.effective_low_hz},
                         {"effective_high_hz", i.effective_high_hz},
                         {"in_total", i.in_total != 0},
                         {"label", i.label}});
    }
    const alg_prefilter_info_t &p = alg_prefilter;
    // The cast makes the bin width a floating-point quotient, so a fraction of a hertz is not cut
    // off.
    return {{"prefilter",
             {{"pass_band_hz", {p.low_hz, p.high_hz}},
              {"stop_band_hz", {p.stop_low_hz, p.stop_high_hz}},
              {"gain_db_1hz", p.gain_db_1hz},
              {"gain_db_2hz", p.gain_db_2hz}}},
            {"bin_hz", static_cast<double>(ALG_RATE_HZ) / ALG_NFFT},
            {"table", table},
            {"note", "Each band sums the one-sided power density of the 512-point spectrum from its first to its last "
                     "bin, both included, after the pre-filter; a bin on an edge counts in both bands. Shares are "
                     "percent of the sum of delta, theta, alpha, beta and gamma."}};
}

std::string bands_help() {
    std::string o = "Bands (percent of delta + theta + alpha + beta + gamma; a bin on an edge counts in both bands):\n";
    for (int b = 0; b < ALG_BANDS; ++b) o += std::string("  ") + alg_band_table[b].label + "\n";
    return o;
}

// Joins the table's name and the channel number: a band named theta on channel 1 gives theta_1.
// band indexes the table unchecked, so it must be from 0 to ALG_BANDS - 1.
std::string band_column(int band, int channel) {
    return std::string(alg_band_table[band].name) + "_" + std::to_string(channel);
}

}  // namespace algcli
