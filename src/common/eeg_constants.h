// Names for the numbers that carry meaning across the library: the bands of
// the real-time band table, the transform bins of the interference tests,
// the signal codes, and the artifact thresholds shared by the real-time and
// sleep paths.  Internal to the library.
#ifndef ALG_COMMON_EEG_CONSTANTS_H
#define ALG_COMMON_EEG_CONSTANTS_H

namespace alg {

// The ten bands of pxx_band_hz, in table order (a band block holds band b of
// channel k at 2b + k).
enum Band : int {
    kDelta = 0,      // 1-4 Hz
    kTheta = 1,      // 4-8 Hz
    kAlpha = 2,      // 8-13 Hz
    kLowAlpha = 3,   // 8-10 Hz
    kHighAlpha = 4,  // 10-13 Hz
    kSmr = 5,        // 13-15 Hz, sensorimotor rhythm
    kBeta = 6,       // 13-37 Hz
    kHighBeta = 7,   // 20-37 Hz
    kGamma = 8,      // 37-45 Hz
    kLowBeta = 9,    // 13-22 Hz, the denominator of the theta/beta ratio
};

// The bands that add up to the total of the relative figures, in summing
// order: together they cover 1-45 Hz once.
constexpr Band kTotalBands[5] = {kDelta, kTheta, kAlpha, kBeta, kGamma};

// Bins of the 512-point transform at 250 Hz (250/512 Hz apart) where the
// interference tests start looking for their peaks.
constexpr int kBin25Hz = 51;   // 24.9 Hz
constexpr int kBin50Hz = 102;  // 49.8 Hz

// Per-channel signal codes of an analysis step (alg_result_t.signal_code).
enum SignalCode : int {
    kClean = 0,
    kSaturation = 1,      // more than half the newest 256 samples at the rail
    kPeak25Hz = 2,        // narrow interference peak near 25 Hz
    kPeak50Hz = 3,        // narrow interference peak near 50 Hz (mains)
    kJump = 4,            // a step between neighbouring samples
    kFlatLine = 5,        // a stretch without activity (no contact)
    kIndexNan = 11,       // NaN correlation (channel 0) or log_tbr (channel 1)
    kIndexInfinite = 12,  // infinite correlation index (channel 0)
};

// Short words for the codes ("clean", "saturation", "peak_25hz", ...);
// code 11 names the index that failed on that channel.  "unknown" for any
// other code.
const char *signal_code_word(int code, int channel);

// Artifact thresholds of both paths, in microvolts of the raw or stage-1
// signal.
constexpr double kSaturationLevel = 201600.0;  // just below the converter's full scale
constexpr double kJumpLimit = 1000.0;          // largest step between neighbours
constexpr double kAmplitudeLimit = 100.0;      // largest stage-1 magnitude
constexpr int kHoldLimit = 512;                // a hold beyond this releases its flag

}  // namespace alg

#endif
