// Shared helpers of the fuzz targets: a byte reader over the fuzzer's input,
// hostile sample values, and exact-size heap arrays (so AddressSanitizer
// reports any access one element outside what the interface allows).
#ifndef ALG_FUZZ_INPUT_H
#define ALG_FUZZ_INPUT_H

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace algfuzz {

// Aborts with a message (libFuzzer then saves the input as a crash).
#define ALG_FUZZ_CHECK(cond)                                                      \
    do {                                                                          \
        if (!(cond)) {                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                         #cond);                                                  \
            std::abort();                                                         \
        }                                                                         \
    } while (0)

// The signal generators below run for every sample an input makes; their
// loops say nothing about the input that the library's coverage does not,
// so they carry no coverage instrumentation (which took a tenth of an
// execution), only the address checks.
#if defined(__clang__)
#define ALG_FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define ALG_FUZZ_UNTRACED
#endif

class Bytes {
public:
    Bytes(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
    bool empty() const { return p_ >= end_; }
    size_t left() const { return static_cast<size_t>(end_ - p_); }
    uint8_t u8() { return empty() ? 0 : *p_++; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    double raw_double() {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(u8()) << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    float raw_float() {
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(u8()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

// True for one input in `one_in` (a power of two), chosen by a hash of all
// its bytes: a costly check made on a sample of the inputs.  The choice
// changes with almost every mutation, so a corpus cannot drift towards the
// inputs that take the costly path (their doubled hit counts look like new
// coverage), and an input that fails is chosen again when it is replayed.
ALG_FUZZ_UNTRACED inline bool sampled(const uint8_t *data, size_t size, uint32_t one_in) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    h ^= h >> 16;
    return h % one_in == 0;
}

// Values a broken electrode, a corrupt file or a careless host can produce.
inline double special(uint8_t k) {
    static const double table[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        DBL_MAX,
        -DBL_MAX,
        1e300,
        -1e300,
        201600.0,
        201601.0,
        -201601.0,
        1000.0,
        DBL_MIN,
        DBL_TRUE_MIN,
        -0.0,
        0.0,
        2147483648.0,
        -2147483649.0,
        1e-300,
    };
    return table[k % (sizeof table / sizeof table[0])];
}

// One value: mostly an ordinary number scaled by the byte, sometimes a
// hostile one, sometimes any bit pattern at all.
inline double value(Bytes &in, double scale) {
    const uint8_t k = in.u8();
    if (k < 160) return (static_cast<int>(k) - 80) * scale;
    if (k < 224) return special(k);
    return in.raw_double();
}

// Heap array of exactly n elements (n >= 1 bytes are always allocated so a
// zero-length request is still a valid pointer that must not be touched).
template <typename T>
T *exact(size_t n) {
    void *p = std::malloc(n ? n * sizeof(T) : 1);
    if (p == nullptr) std::abort();
    return static_cast<T *>(p);
}

// A deterministic EEG-like stretch: a sine of the chosen amplitude and
// frequency over small pseudo-random noise, so that the contact checks
// pass often enough for the spectral code to run.
struct Signal {
    double amplitude = 20.0;
    double hz = 10.0;
    double noise = 4.0;
    unsigned long long seed = 1;
    long long t = 0;
    ALG_FUZZ_UNTRACED double next() {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double n = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
        const double v = amplitude * std::sin(6.283185307179586 * hz * static_cast<double>(t) / 250.0);
        ++t;
        return v + noise * n;
    }
};

// A sine by rotation (two multiplications and additions per sample, no
// library call), so a generator can run minutes of signal per input.
class Osc {
public:
    void tune(double hz) {
        const double w = 6.283185307179586 * hz / 250.0;
        dc_ = std::cos(w);
        ds_ = std::sin(w);
    }
    ALG_FUZZ_UNTRACED double next() {
        const double v = s_;
        const double c = c_ * dc_ - s_ * ds_;
        s_ = s_ * dc_ + c_ * ds_;
        c_ = c;
        return v;
    }

private:
    double c_ = 1.0, s_ = 0.0, dc_ = 1.0, ds_ = 0.0;
};

// A deterministic two-channel EEG-like generator at 250 Hz: alpha, theta and
// delta rhythms common to both channels, broadband noise (which sets the
// 20-45 Hz power the sleep path watches), sleep spindles (11-15 Hz bursts
// of a chosen length), mains hum, and artifacts: blinks, electrode pops
// (jumps), a flat line, the converter rail, and single hostile values at
// chosen samples.  Everything is a function of its settings and the sample
// clock, so the same settings give the same samples in every run.
struct Eeg {
    // Rhythm amplitudes in microvolts; noise is the standard deviation.
    double alpha = 20.0, theta = 6.0, delta = 8.0, noise = 5.0;
    double alpha_hz = 10.0, theta_hz = 6.0;
    double hum = 0.0;             // 50 Hz amplitude
    double noise_swing = 0.0;     // slow modulation of the noise, 0..1
    double offset = 0.0;          // channel 1's DC offset
    unsigned long long seed = 1;
    long long t = 0;

    Eeg() { retune(); }
    // Call after changing alpha_hz or theta_hz.
    void retune() {
        alpha_osc_.tune(alpha_hz);
        theta_osc_.tune(theta_hz);
        delta_osc_.tune(1.5);
        hum_osc_.tune(50.0);
        swing_osc_.tune(1.0 / 40.0);
        spindle_osc_.tune(13.0);
    }
    // A spindle of len samples and amplitude amp starting now.
    void spindle(int len, double amp) {
        spindle_len_ = len > 0 ? len : 0;
        spindle_pos_ = 0;
        spindle_amp_ = amp;
    }
    void blink() { blink_pos_ = 0; }
    void jump(double step) { jump_ += step; }
    void flat(int len) { flat_left_ = len; }
    void rail(int len) { rail_left_ = len; }

    // n samples per channel into out (channel 0's n, then channel 1's).
    ALG_FUZZ_UNTRACED void fill(double *out, int n) {
        for (int i = 0; i < n; ++i) {
            double common = alpha * alpha_osc_.next() + theta * theta_osc_.next() + delta * delta_osc_.next();
            if (spindle_pos_ < spindle_len_) {
                const double env = std::sin(3.141592653589793 * spindle_pos_ / spindle_len_);
                common += spindle_amp_ * env * spindle_osc_.next();
                ++spindle_pos_;
            }
            if (blink_pos_ < 75) {
                common += 150.0 * std::sin(3.141592653589793 * blink_pos_ / 75.0);
                ++blink_pos_;
            }
            const double hum_v = hum * hum_osc_.next();
            const double sd = noise * (1.0 + noise_swing * swing_osc_.next());
            double a = common + sd * gauss() + hum_v + jump_;
            double b = 0.8 * common + sd * gauss() + hum_v + offset;
            if (flat_left_ > 0) {
                a = b = 0.0;
                --flat_left_;
            }
            if (rail_left_ > 0) {
                a = 201700.0;
                --rail_left_;
            }
            out[i] = a;
            out[n + i] = b;
            ++t;
        }
    }

private:
    // Sum of three uniforms, scaled to unit variance: cheap and bell-shaped.
    ALG_FUZZ_UNTRACED double gauss() {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            sum += static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
        }
        return sum * 2.0;
    }
    Osc alpha_osc_, theta_osc_, delta_osc_, hum_osc_, swing_osc_, spindle_osc_;
    int spindle_len_ = 0, spindle_pos_ = 0;
    double spindle_amp_ = 0.0;
    int blink_pos_ = 1 << 30;
    double jump_ = 0.0;
    int flat_left_ = 0, rail_left_ = 0;
};

}  // namespace algfuzz

#endif
