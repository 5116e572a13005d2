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
    double next() {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double n = static_cast<double>(seed >> 11) / 9007199254740992.0 - 0.5;
        const double v = amplitude * std::sin(6.283185307179586 * hz * static_cast<double>(t) / 250.0);
        ++t;
        return v + noise * n;
    }
};

}  // namespace algfuzz

#endif
