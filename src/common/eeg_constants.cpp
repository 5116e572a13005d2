// Words for the signal codes, for hosts and the command-line tool.
#include "common/fp_contract.h"
#include "common/eeg_constants.h"

#include "alg_engine.h"

namespace {

struct CodeWord {
    int code;
    const char *word;
};

// Code 11 names the index that came out NaN: the correlation on channel 0,
// log_tbr on channel 1.
constexpr CodeWord kWords[] = {
    {alg::kClean, "clean"},         {alg::kSaturation, "saturation"},
    {alg::kPeak25Hz, "peak_25hz"},  {alg::kPeak50Hz, "peak_50hz"},
    {alg::kJump, "jump"},           {alg::kFlatLine, "flat_line"},
    {alg::kIndexInfinite, "correlation_infinite"},
};

}  // namespace

const char *alg::signal_code_word(int code, int channel) {
    if (code == kIndexNan) return channel == 0 ? "correlation_nan" : "log_tbr_nan";
    for (const CodeWord &w : kWords) {
        if (w.code == code) return w.word;
    }
    return "unknown";
}

extern "C" const char *alg_signal_code_name(int code, int channel) {
    return alg::signal_code_word(code, channel);
}
