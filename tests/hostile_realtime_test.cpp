// Hostile input to the real-time path and its kernels: non-finite and huge
// samples, slots outside the table, the shortest windows the detection
// accepts, coherence at every offset.  Every array handed to the library is
// an exact-size heap block, so AddressSanitizer reports any access outside
// what the interface allows.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Exact-size heap copy of a vector (freed by the unique_ptr).
struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
std::unique_ptr<T[], FreeDeleter> heap_copy(const std::vector<T> &v) {
    T *p = static_cast<T *>(std::malloc(v.empty() ? 0 : v.size() * sizeof(T)));
    if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(T));
    return std::unique_ptr<T[], FreeDeleter>(p);
}

// Deterministic EEG-like blocks (alpha, theta and beta rhythms over a
// pseudo-random wobble), 29 samples per channel, that pass every contact check.
std::vector<double> eeg_block(int index, double phase) {
    std::vector<double> b(58);
    for (int i = 0; i < 29; ++i) {
        const double t = (index * 29 + i) / 250.0;
        const double wobble = std::sin(t * 377.0 + phase) * std::sin(t * 91.0);
        b[i] = 15 * std::sin(2 * M_PI * 10.2 * t + phase) + 8 * std::sin(2 * M_PI * 5.9 * t) +
               5 * std::sin(2 * M_PI * 19.0 * t) + 4 * wobble;
        b[29 + i] = 12 * std::sin(2 * M_PI * 9.7 * t + 1 + phase) + 6 * std::sin(2 * M_PI * 23.0 * t) +
                    4 * wobble;
    }
    return b;
}

alg_result_t feed(const std::vector<double> &block, int slot) {
    auto exact = heap_copy(block);
    return get_algorithm_result(exact.get(), slot);
}

bool known_code(int c) { return (c >= 0 && c <= 5) || c == 11 || c == 12; }

// What every result must satisfy whatever the input was.
void expect_well_formed(const alg_result_t &r) {
    EXPECT_TRUE(known_code(r.signal_code[0]) && known_code(r.signal_code[1]));
    EXPECT_TRUE(std::isfinite(r.tbr_corr_index)) << "NaN and infinity are turned into codes";
    EXPECT_TRUE(algtest::same_bits(r.log_slow_fast, r.log_slow_fast_2));
    if (!r.step_done) {
        const double *f = &r.tbr_corr_index;
        for (int i = 0; i < 11; ++i) EXPECT_EQ(f[i], 0.0);
    }
}

bool all_finite(const double *x, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// Stage-1 state values of one channel (9 pairs, layout [pair][channel][2]).
bool channel_state_finite(const double *zf, int pairs, int channel) {
    for (int r = 0; r < pairs; ++r)
        for (int k = 0; k < 2; ++k)
            if (!std::isfinite(zf[(r * 2 + channel) * 2 + k])) return false;
    return true;
}

class HostileRealtime : public ::testing::Test {
protected:
    void SetUp() override {
        algtest::zero_realtime_state();
        initAll();
    }
};

struct PoisonCase {
    const char *name;
    double value;
    int position;     // 0..57 within the block (channel = position / 29)
    bool non_finite;  // the filter state of that channel must stay non-finite
};

// One slot receives a block with one hostile sample, another slot is fed
// clean blocks alongside: the clean slot's results are bit for bit those of
// a run without the hostile slot, the hostile slot never crashes and never
// returns an ill-formed record, and a non-finite sample stays in that
// channel's filter state (nothing resets it) while the other channel and the
// raw ring recover.
TEST_F(HostileRealtime, PoisonedSlotLeavesTheOtherSlotsAlone) {
    const PoisonCase cases[] = {
        {"NaN in channel 0", kNaN, 3, true},
        {"+inf in channel 1", kInf, 29 + 28, true},
        {"-inf in channel 0", -kInf, 28, true},
        {"DBL_MAX in channel 1", DBL_MAX, 40, true},   // overflows in the high-pass gain
        {"-1e300 in channel 0", -1e300, 0, false},
        {"smallest denormal", DBL_TRUE_MIN, 10, false},
    };
    constexpr int kBlocks = 60;
    constexpr int kPoisoned = 20;

    // Slot 0 alone.
    std::vector<alg_result_t> alone;
    for (int b = 0; b < kBlocks; ++b) alone.push_back(feed(eeg_block(b, 0.0), 0));

    for (const PoisonCase &c : cases) {
        SCOPED_TRACE(c.name);
        algtest::zero_realtime_state();
        initAll();
        const int channel = c.position / 29;
        int steps_after = 0;
        for (int b = 0; b < kBlocks; ++b) {
            std::vector<double> hostile = eeg_block(b, 0.7);
            if (b == kPoisoned) hostile[c.position] = c.value;
            const alg_result_t r1 = feed(hostile, 1);
            expect_well_formed(r1);
            const alg_result_t r0 = feed(eeg_block(b, 0.0), 0);
            EXPECT_EQ(0, std::memcmp(&r0, &alone[b], sizeof r0)) << "block " << b;
            if (b > kPoisoned && r1.step_done) ++steps_after;
        }
        EXPECT_GT(steps_after, 4);
        // 39 clean blocks (1131 samples) later the raw ring holds only clean
        // samples; the filter state of the hit channel does not recover.
        EXPECT_TRUE(all_finite(data_device1.data_raw, 2 * ALG_RING));
        EXPECT_TRUE(channel_state_finite(data_device1.filt1_zf, 9, 1 - channel));
        EXPECT_EQ(channel_state_finite(data_device1.filt1_zf, 9, channel), !c.non_finite);
        // Slots nobody used are still at their reset state.
        for (const device_store_t *s : {&data_device2, &data_device3, &data_device4})
            EXPECT_TRUE(all_finite(s->filt1_zf, 36) && s->data_raw[0] == 0.0);
    }
}

// A sample that is not a number reaches the analysis as a NaN spectrum and a
// NaN correlation: every later step of that slot reports codes 11 and 11
// (correlation and log_tbr not a number) with a combined index of 0.  An
// infinite sample is a jump (code 4) while it lies in the raw window.
TEST_F(HostileRealtime, NonFiniteSampleShowsInTheCodes) {
    struct Row {
        double value;
        int first_code;  // code of the hit channel at the first step after
    } rows[] = {{kNaN, 11}, {kInf, 4}, {-kInf, 4}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        algtest::zero_realtime_state();
        initAll();
        std::vector<alg_result_t> steps;
        for (int b = 0; b < 80; ++b) {
            std::vector<double> block = eeg_block(b, 0.0);
            if (b == 25) block[5] = row.value;
            const alg_result_t r = feed(block, 2);
            if (b >= 25 && r.step_done) steps.push_back(r);
        }
        ASSERT_GT(steps.size(), 10u);
        EXPECT_EQ(steps.front().signal_code[0], row.first_code);
        // Once the raw window is clean again the filtered signal still is not.
        const alg_result_t &last = steps.back();
        EXPECT_EQ(last.result_valid, 1);
        EXPECT_EQ(last.signal_code[0], 11);
        EXPECT_EQ(last.signal_code[1], 11);
        EXPECT_EQ(last.tbr_corr_index, 0.0);
    }
}

// Blocks sent to slots outside 0..4 work on the working state only: however
// hostile the block, no slot's store or records change, and the next call
// for a real slot continues exactly where that slot left off.
TEST_F(HostileRealtime, OutOfRangeSlotsNeverReachASlot) {
    std::vector<alg_result_t> alone;
    for (int b = 0; b < 45; ++b) alone.push_back(feed(eeg_block(b, 0.0), 3));
    algtest::zero_realtime_state();
    initAll();

    const int slots[] = {-1, 5, 6, -5, 1000, INT_MIN, INT_MAX};
    std::vector<double> garbage(58, kNaN);
    garbage[7] = kInf;
    garbage[40] = -DBL_MAX;
    auto before = std::make_unique<device_store_t[]>(5);
    for (int b = 0; b < 45; ++b) {
        const alg_result_t r = feed(eeg_block(b, 0.0), 3);
        EXPECT_EQ(0, std::memcmp(&r, &alone[b], sizeof r)) << "block " << b;
        const device_store_t *stores[] = {&data_device0, &data_device1, &data_device2, &data_device3,
                                          &data_device4};
        for (int i = 0; i < 5; ++i) before[i] = *stores[i];
        const alg_cfg_t rec3 = dev3_cfg;
        const time_step_t sched3 = dev3_cfg_time_step;
        const int slot = slots[b % 7];
        expect_well_formed(feed(garbage, slot));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(0, std::memcmp(&before[i], stores[i], sizeof(device_store_t))) << "slot " << i;
        EXPECT_EQ(0, std::memcmp(&rec3, &dev3_cfg, sizeof rec3));
        EXPECT_EQ(0, std::memcmp(&sched3, &dev3_cfg_time_step, sizeof sched3));
    }
}

// The time-domain tests of the detection accept windows from 275 samples
// (saturation and jump scans over the newest 255, flat stretches of 20
// differences); 512 is the pipeline's length.  Exact-size windows: nothing
// outside them is read.
TEST(HostileDetection, ShortestWindows) {
    struct Row {
        int n;
        const char *shape;
        int code;
    } rows[] = {
        {275, "flat", 5},
        {275, "jump at the newest sample", 4},
        {275, "saturated newest half", 1},
        {512, "flat", 5},
        {512, "jump at the oldest pair", 4},
        {512, "saturated newest half", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.n) + " " + row.shape);
        std::vector<double> x(row.n);
        for (int i = 0; i < row.n; ++i) x[i] = 30 * std::sin(i * 0.37) + 7 * std::sin(i * 1.9);
        const std::string shape = row.shape;
        if (shape == "flat") std::fill(x.begin(), x.end(), 3.0);
        if (shape == "jump at the newest sample") x[row.n - 1] += 2000;
        if (shape == "jump at the oldest pair") x[0] += 2000;
        if (shape == "saturated newest half")
            for (int i = row.n - 129; i < row.n; ++i) x[i] = 201601.0;
        auto exact = heap_copy(x);
        EXPECT_EQ(eeg_detect(exact.get(), row.n), row.code);
        EXPECT_EQ(0, std::memcmp(exact.get(), x.data(), x.size() * sizeof(double))) << "input is read only";
    }
    // A lively window of the shortest length runs the spectral tests too.
    std::vector<double> lively(275);
    for (int i = 0; i < 275; ++i) lively[i] = 30 * std::sin(i * 0.37) + 7 * std::sin(i * 1.9);
    auto exact = heap_copy(lively);
    const int code = eeg_detect(exact.get(), 275);
    EXPECT_TRUE(code >= 0 && code <= 5);
}

// Windows holding NaN or infinity still get a code; a NaN window is clean to
// the detection (every comparison with NaN is false), an infinity is a jump.
TEST(HostileDetection, NonFiniteWindows) {
    struct Row {
        double value;
        int position;
        int code;
    } rows[] = {{kNaN, 300, 0}, {kNaN, 511, 0}, {kInf, 511, 4}, {-kInf, 100, 4}, {kInf, 0, 4}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.value) + " at " + std::to_string(row.position));
        std::vector<double> x(512);
        for (int i = 0; i < 512; ++i) x[i] = 30 * std::sin(i * 0.37) + 7 * std::sin(i * 1.9);
        x[row.position] = row.value;
        auto exact = heap_copy(x);
        EXPECT_EQ(eeg_detect(exact.get(), 512), row.code);
    }
}

// get_alg_coherence reads exactly samples[0..511] and
// samples[offset..offset+511]: an array of offset + 512 values suffices for
// every offset.  Identical channels give 1; a silent or NaN channel NaN.
TEST(HostileCoherence, EveryOffsetReadsOnlyItsWindows) {
    std::vector<double> base(1024);
    for (int i = 0; i < 1024; ++i) base[i] = 20 * std::sin(i * 0.15) + 9 * std::sin(i * 0.71 + 0.3) + std::sin(i * i * 0.001);
    for (int offset : {0, 1, 255, 511, 512}) {
        std::vector<double> v(base.begin(), base.begin() + offset + 512);
        auto exact = heap_copy(v);
        const double c = get_alg_coherence(exact.get(), offset);
        if (offset == 0) {
            EXPECT_NEAR(c, 1.0, 1e-12);
        } else {
            EXPECT_TRUE(c >= 0.0 && c <= 1.0 + 1e-12) << offset << ": " << c;
        }
    }
    std::vector<double> silent(base.begin(), base.end());
    std::fill(silent.begin() + 512, silent.end(), 0.0);
    EXPECT_TRUE(std::isnan(get_alg_coherence(heap_copy(silent).get(), 512)));
    std::vector<double> poisoned(base.begin(), base.end());
    poisoned[700] = kNaN;
    EXPECT_TRUE(std::isnan(get_alg_coherence(heap_copy(poisoned).get(), 512)));
}

}  // namespace
