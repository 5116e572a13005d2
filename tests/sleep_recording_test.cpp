// A whole synthetic night through sleep_detect, from a freshly loaded state:
// five minutes of broadband activity that then drops (the drop criterion
// dates the onset), and six 1.5 s bursts at 13 Hz, 20 s apart, well above
// the spindle threshold.  The same samples drive an independent Python model
// of the path in tests/reference/test_sleep_recording.py, which checks these
// figures and the whole state bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "alg_algorithm.h"
#include "sleep_support.h"

namespace {

constexpr int kAwakeSeconds = 300;
constexpr double kAwakeAmplitude = 15.0;   // uniform noise in [-a, a] microvolts
constexpr double kAsleepAmplitude = 3.0;
constexpr int kSpindleSeconds[6] = {500, 520, 540, 560, 580, 600};
constexpr int kSpindleSamples = 375;
constexpr double kSpindleHz = 13.0;
constexpr double kSpindleAmplitude = 6.0;
constexpr int kRecordingBlocks = 9600;

// What the path gives for this night.
constexpr int kOnset = 76288;             // 305.2 s: the drop came at 300 s
constexpr int kOnsetFoundAt = 122368;     // the step that found it
constexpr int kResult = 145456;           // end of the fifth burst ...
constexpr int kResultAt = 150448;         // ... given when the sixth ends
constexpr int kEnds[6] = {125456, 130448, 135456, 140480, 145456, 150448};

class Recording {
public:
    std::vector<double> block() {
        std::vector<double> out(32);
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < 16; ++i) out[ch * 16 + i] = value(sample_ + i, ch);
        }
        sample_ += 16;
        return out;
    }

private:
    double uniform() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
    }
    double value(int k, int channel) {
        const double amp = k < kAwakeSeconds * 250 ? kAwakeAmplitude : kAsleepAmplitude;
        double v = amp * (2.0 * uniform() - 1.0);
        if (channel == 0) {
            for (int start : kSpindleSeconds) {
                const int j = k - start * 250;
                if (j >= 0 && j < kSpindleSamples) {
                    v = v + kSpindleAmplitude * std::sin(2.0 * M_PI * kSpindleHz * j / 250.0);
                }
            }
        }
        return v;
    }
    std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
    int sample_ = 0;
};

TEST(SleepRecording, SyntheticNightConfirmsSleep) {
    sleeptest::zero_sleep_state();
    Recording night;
    int threshold_from = 0, onset_seen_at = 0, result_at = 0;
    for (int b = 0; b < kRecordingBlocks; ++b) {
        const std::vector<double> blk = night.block();
        const int r = sleep_detect(blk.data());
        const int t = g_time_index;
        ASSERT_EQ(t, 16 * (b + 1));
        if (threshold_from == 0 && cfg_spindle.rms_threshold != 0.0) threshold_from = t;
        if (onset_seen_at == 0 && cfg_spindle.onset_index != 0) onset_seen_at = t;
        if (r != 0 && result_at == 0) result_at = t;
        ASSERT_EQ(r, t < kResultAt ? 0 : kResult) << "at " << t;
        ASSERT_EQ(cfg_s.bad_signal, 0) << "at " << t;
    }
    // The baseline: 1875 RMS values, the first from the first block, so the
    // history is full after 1875 blocks; the threshold follows in the block
    // after the next 16-block step.
    EXPECT_EQ(threshold_from, 16 * 1889);
    EXPECT_EQ(onset_seen_at, kOnsetFoundAt);
    EXPECT_EQ(cfg_spindle.onset_index, kOnset);
    EXPECT_EQ(kOnsetFoundAt - 46080, kOnset);
    EXPECT_EQ(cfg_spindle.drop_onset_time, static_cast<double>(kOnset));
    EXPECT_GT(cfg_spindle.drop_onset_value, 0.0);
    EXPECT_EQ(cfg_spindle.steady_onset_time, 0.0);
    EXPECT_EQ(result_at, kResultAt);
    EXPECT_EQ(kEnds[5], kResultAt);
    EXPECT_EQ(cfg_spindle.sleep_confirm_index, kResult);
    EXPECT_EQ(std::vector<int>(cfg_spindle.spindle_end, cfg_spindle.spindle_end + 6),
              std::vector<int>(kEnds, kEnds + 6));
}

}  // namespace
