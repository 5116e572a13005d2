// Display wave of a single-precision TBR series against a band (low, high]:
// gaps left by invalid values are filled, the series is counted by zone, and
// pairs of values that rise above the band or fall below it are marked.
// All arithmetic is in single precision.
#include "common/fp_contract.h"
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "alg_engine.h"
#include "common/memory.h"

extern "C" {
// The record of the last tbr_output_wave call; all zero at load.  Its three
// arrays belong to the library until freePoint.
tbr_output_t tbr_output = {};
}

namespace {

constexpr float kInvalidMarker = 9.8f;  // compared for exact equality
constexpr float kStartMax = -2.0f;
constexpr float kStartMin = 2.0f;

enum class Zone { low, middle, high };

// The wave of count values into out, which keeps what this call does not
// write.  False after a failed allocation (fall_count 1, the failed pointer
// null, the arrays this call obtained released).
bool wave_into(tbr_output_t &out, const float *tbr, int count, float high, float low) {
    if (count <= 0) {
        // Nothing to show: no arrays, all counts 0.
        out.has_invalid = 0;
        out.invalid_count = 0;
        out.above_count = 0;
        out.between_count = 0;
        out.below_count = 0;
        out.max_value = kStartMax;
        out.min_value = kStartMin;
        out.wave = nullptr;
        out.length = 0;
        out.rise_index = nullptr;
        out.rise_count = 0;
        out.fall_index = nullptr;
        out.fall_count = 0;
        return true;
    }

    // Allocation order: wave, fall_index, rise_index.  On a failure the
    // arrays this call already obtained are released and forgotten, the
    // failed pointer is null and fall_count is 1; nothing else changes.
    alg::Buffer<float> wave_buf = alg::allocate<float>(count);
    if (!wave_buf) {
        out.wave = nullptr;
        out.fall_count = 1;
        return false;
    }
    alg::Buffer<int> fall_buf = alg::allocate<int>(count / 4);
    if (!fall_buf) {
        out.wave = nullptr;
        out.fall_index = nullptr;
        out.fall_count = 1;
        return false;
    }
    alg::Buffer<int> rise_buf = alg::allocate<int>(count / 4);
    if (!rise_buf) {
        out.wave = nullptr;
        out.fall_index = nullptr;
        out.rise_index = nullptr;
        out.fall_count = 1;
        return false;
    }
    // The three arrays now belong to whoever owns the record.
    float *wave = wave_buf.release();
    int *fall = fall_buf.release();
    int *rise = rise_buf.release();
    out.wave = wave;
    out.fall_index = fall;
    out.rise_index = rise;

    int invalid = 0;
    int above = 0, between = 0, below = 0;
    float vmax = kStartMax;
    float vmin = kStartMin;
    const float mid = (high - low) / 2.0f + low;

    bool prev_invalid = false;
    for (int i = 0; i < count; ++i) {
        if (tbr[i] == kInvalidMarker) {
            ++invalid;
            if (!prev_invalid && i > 0) {
                wave[i] = wave[i - 1];  // hold the last value shown
            } else if (i < count - 1 && tbr[i + 1] != kInvalidMarker) {
                wave[i] = tbr[i + 1];  // end of a gap: show the next value
            } else {
                wave[i] = mid;
            }
            prev_invalid = true;
        } else {
            wave[i] = tbr[i];
            prev_invalid = false;
        }
        const float w = wave[i];
        if (w > vmax && !std::isinf(w)) vmax = w;
        if (w < vmin && !std::isinf(w)) vmin = w;
        if (w > high) {
            ++above;
        } else if (w > low) {
            ++between;
        } else {
            ++below;
        }
    }

    // Rise and fall scan over the pairs (0, 1), (2, 3), ...  A rise needs a
    // non-high state in between, so at most count / 4 rises (and as many
    // falls) occur: the arrays hold them.
    Zone state = wave[0] > high ? Zone::high : (wave[0] > low ? Zone::middle : Zone::low);
    int rises = 0, falls = 0;
    for (int i = 0; i < count - 3; i += 2) {
        const float a = (wave[i] + wave[i + 1]) / 2.0f;
        if (a > high && state != Zone::high) {
            rise[rises++] = i + 2;
            state = Zone::high;
        } else if (low < a && a <= high && state != Zone::middle) {
            state = Zone::middle;
        } else if (a < low && state != Zone::low) {
            fall[falls++] = i + 2;
            state = Zone::low;
        }
    }

    out.has_invalid = invalid > 0 ? 1 : 0;
    out.invalid_count = invalid;
    out.above_count = above;
    out.between_count = between;
    out.below_count = below;
    out.max_value = vmax;
    out.min_value = vmin;
    out.length = count;
    out.rise_count = rises;
    out.fall_count = falls;
    return true;
}

}  // namespace

extern "C" {

tbr_output_t tbr_output_wave(const float *tbr, int count, float high, float low) {
    wave_into(tbr_output, tbr, count, high, low);
    return tbr_output;
}

int alg_tbr_wave(const float *tbr, int count, float high, float low, tbr_output_t *out) {
    if (out == nullptr) return -1;
    std::memset(out, 0, sizeof *out);
    if (tbr == nullptr && count > 0) return -1;
    if (wave_into(*out, tbr, count, high, low)) return 0;
    std::memset(out, 0, sizeof *out);
    return -1;
}

void alg_tbr_wave_free(tbr_output_t *out) {
    if (out == nullptr) return;
    std::free(out->wave);
    std::free(out->rise_index);
    std::free(out->fall_index);
    out->wave = nullptr;
    out->rise_index = nullptr;
    out->fall_index = nullptr;
}

void freePoint(void) {
    std::free(tbr_output.wave);
    std::free(tbr_output.rise_index);
    std::free(tbr_output.fall_index);
    // Forget the arrays, so that a second call releases nothing.
    tbr_output.wave = nullptr;
    tbr_output.rise_index = nullptr;
    tbr_output.fall_index = nullptr;
}

void lowestToSort(float *values, int n) {
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            if (values[i] > values[j]) {
                const float t = values[i];
                values[i] = values[j];
                values[j] = t;
            }
        }
    }
}

}  // extern "C"
