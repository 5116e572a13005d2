// Deterministic test streams for the engine suites: headband blocks with the
// artifacts the detection codes name, and sleep nights that confirm sleep.
#ifndef ALG_TESTS_ENGINE_STREAMS_H
#define ALG_TESTS_ENGINE_STREAMS_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace enginetest {

// A small, fixed generator (the same numbers on every platform).
class Noise {
public:
    explicit Noise(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    double uniform() {  // [0, 1)
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
    }
    double symmetric(double a) { return a * (2.0 * uniform() - 1.0); }

private:
    std::uint64_t state_;
};

// What a headband stream holds besides its rhythms and noise.
enum Artifact : unsigned {
    kNone = 0,
    kBlinks = 1u << 0,      // slow 250 uV pulses (amplitude watch)
    kJumps = 1u << 1,       // 1500 uV steps (jump code)
    kSaturation = 1u << 2,  // stretches at the converter's rail
    kNanBurst = 1u << 3,    // a few NaN samples (the state stays non-finite)
    kMains25 = 1u << 4,     // a 25 Hz line
    kMains50 = 1u << 5,     // a 50 Hz line
    kFlat = 1u << 6,        // stretches of a constant value
    kRandom = 1u << 7,      // white noise only, no rhythms
};

// blocks x 58 samples (channel 0's 29, then channel 1's) of one stream.
inline std::vector<double> headband_stream(unsigned artifacts, std::uint64_t seed, int blocks) {
    Noise noise(seed);
    const double phase = noise.uniform() * 6.283185307179586;
    const double theta = 5.0 + 10.0 * noise.uniform();  // amplitudes vary by seed
    const double alpha = 5.0 + 15.0 * noise.uniform();
    std::vector<double> out(static_cast<size_t>(blocks) * 58);
    for (int b = 0; b < blocks; ++b) {
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < 29; ++i) {
                const int k = b * 29 + i;
                const double t = k / 250.0;
                double v;
                if (artifacts & kRandom) {
                    v = noise.symmetric(60.0);
                } else {
                    v = theta * std::sin(2 * M_PI * 6.0 * t + phase + ch) +
                        alpha * std::sin(2 * M_PI * 10.5 * t + 2 * phase) +
                        4.0 * std::sin(2 * M_PI * 19.0 * t + ch) + noise.symmetric(3.0);
                }
                const int s = k % 5000;  // one event cycle every 20 s
                if ((artifacts & kBlinks) && s >= 700 && s < 800) {
                    v += 250.0 * std::sin(M_PI * (s - 700) / 100.0);
                }
                if ((artifacts & kJumps) && s >= 1500 && s < 1530) v += 1500.0;
                if ((artifacts & kSaturation) && s >= 2500 && s < 2700) v = 250000.0;
                if ((artifacts & kNanBurst) && k >= 9000 && k < 9010 && ch == 1) {
                    v = std::numeric_limits<double>::quiet_NaN();
                }
                if (artifacts & kMains25) v += 40.0 * std::sin(2 * M_PI * 25.0 * t);
                if (artifacts & kMains50) v += 60.0 * std::sin(2 * M_PI * 50.0 * t + ch);
                if ((artifacts & kFlat) && s >= 3500 && s < 3900) v = 12.5;
                out[static_cast<size_t>(b) * 58 + ch * 29 + i] = v;
            }
        }
    }
    return out;
}

// A synthetic night in 2 x 16 blocks: broadband activity that drops after
// awake_seconds, then six 1.5 s bursts at 13 Hz on channel 0, every 20 s
// from first_spindle seconds on.  With the defaults sleep is confirmed after
// about 600 s (9400 blocks).
inline std::vector<double> sleep_night(std::uint64_t seed, int blocks, int awake_seconds = 300,
                                       int first_spindle = 500) {
    Noise noise(seed);
    std::vector<double> out(static_cast<size_t>(blocks) * 32);
    for (int b = 0; b < blocks; ++b) {
        for (int ch = 0; ch < 2; ++ch) {
            for (int i = 0; i < 16; ++i) {
                const int k = b * 16 + i;
                const double amp = k < awake_seconds * 250 ? 15.0 : 3.0;
                double v = noise.symmetric(amp);
                if (ch == 0) {
                    for (int n = 0; n < 6; ++n) {
                        const int j = k - (first_spindle + 20 * n) * 250;
                        if (j >= 0 && j < 375) v += 6.0 * std::sin(2 * M_PI * 13.0 * j / 250.0);
                    }
                }
                out[static_cast<size_t>(b) * 32 + ch * 16 + i] = v;
            }
        }
    }
    return out;
}

}  // namespace enginetest

#endif
