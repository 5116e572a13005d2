// The handle interface against the slot interface: a headband handle and a
// never-used slot fed the same blocks agree bit for bit, in every returned
// record and in the whole saved state after every call; the same for a sleep
// handle against the sleep globals, and for the report forms against the
// record-returning reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alg_engine.h"
#include "engine_streams.h"
#include "sleep_support.h"
#include "support.h"

namespace {

using enginetest::headband_stream;

struct HeadbandDeleter {
    void operator()(alg_headband *h) const { alg_headband_destroy(h); }
};
using Headband = std::unique_ptr<alg_headband, HeadbandDeleter>;
struct SleepDeleter {
    void operator()(alg_sleep *s) const { alg_sleep_destroy(s); }
};
using Sleep = std::unique_ptr<alg_sleep, SleepDeleter>;

template <typename T>
bool same_bytes(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The whole state of a handle in the slot layout.
struct Saved {
    alg_cfg_t rec;
    time_step_t sched;
    device_store_t store;
};

Saved save(const alg_headband *h) {
    Saved s;
    alg_headband_save(h, &s.rec, &s.sched, &s.store);
    return s;
}

// The slot-interface state as a freshly loaded library has it after initAll.
void fresh_slots() {
    algtest::zero_realtime_state();
    initAll();
}

struct StreamCase {
    const char *name;
    unsigned artifacts;
};

const StreamCase kStreams[] = {
    {"random", enginetest::kRandom},
    {"rhythms", enginetest::kNone},
    {"blinks", enginetest::kBlinks},
    {"jumps", enginetest::kJumps},
    {"saturation", enginetest::kSaturation},
    {"nan_burst", enginetest::kNanBurst},
    {"mains_25", enginetest::kMains25},
    {"mains_50", enginetest::kMains50},
    {"flat", enginetest::kFlat},
    {"everything", enginetest::kBlinks | enginetest::kJumps | enginetest::kSaturation |
                       enginetest::kMains25 | enginetest::kFlat},
};

constexpr int kBlocks = 700;  // 81 s: about 160 analysis steps

TEST(HeadbandHandle, MatchesANeverUsedSlotAfterEveryBlock) {
    const int slot = 2;
    alg_cfg_t *slot_rec = &dev2_cfg;
    time_step_t *slot_sched = &dev2_cfg_time_step;
    device_store_t *slot_store = &data_device2;
    for (const StreamCase &c : kStreams) {
        SCOPED_TRACE(c.name);
        fresh_slots();
        Headband h(alg_headband_create());
        ASSERT_NE(h, nullptr);
        {
            const Saved s = save(h.get());
            ASSERT_TRUE(same_bytes(s.rec, *slot_rec));
            ASSERT_TRUE(same_bytes(s.sched, *slot_sched));
            ASSERT_TRUE(same_bytes(s.store, *slot_store));
        }
        const std::vector<double> x = headband_stream(c.artifacts, 7, kBlocks);
        int steps = 0, valid = 0;
        for (int b = 0; b < kBlocks; ++b) {
            const double *block = x.data() + 58 * b;
            const alg_result_t want = get_algorithm_result(block, slot);
            const alg_result_t got = alg_headband_process(h.get(), block);
            ASSERT_TRUE(same_bytes(want, got)) << "block " << b;
            const Saved s = save(h.get());
            ASSERT_TRUE(same_bytes(s.rec, *slot_rec)) << "block " << b;
            ASSERT_TRUE(same_bytes(s.sched, *slot_sched)) << "block " << b;
            ASSERT_TRUE(same_bytes(s.store, *slot_store)) << "block " << b;
            steps += got.step_done;
            valid += got.result_valid;
        }
        EXPECT_GT(steps, 150);
        if (c.artifacts == enginetest::kNone) {
            EXPECT_EQ(valid, steps);
        }
    }
}

// The streams reach what they are meant to: every detection code and the
// amplitude watch occur, so the identity above covers those branches.
TEST(HeadbandHandle, StreamsReachEveryCode) {
    std::vector<int> codes(13, 0);
    int amplitude = 0;
    for (const StreamCase &c : kStreams) {
        Headband h(alg_headband_create());
        const std::vector<double> x = headband_stream(c.artifacts, 7, kBlocks);
        for (int b = 0; b < kBlocks; ++b) {
            const alg_result_t r = alg_headband_process(h.get(), x.data() + 58 * b);
            if (r.step_done) {
                codes[r.signal_code[0]] += 1;
                codes[r.signal_code[1]] += 1;
            }
            alg_cfg_t rec;
            alg_headband_save(h.get(), &rec, nullptr, nullptr);
            amplitude += rec.amplitude_flag;
        }
    }
    for (int code : {0, 1, 2, 3, 4, 5, 11}) EXPECT_GT(codes[code], 0) << "code " << code;
    EXPECT_GT(amplitude, 0);
}

// The slot interface keeps working on the exported globals: a handle in use
// changes none of them.
TEST(HeadbandHandle, LeavesTheSlotStateAlone) {
    fresh_slots();
    const alg_cfg_t rec = cfg;
    const time_step_t sched = cfg_time_step;
    const device_store_t store = data_device0;
    Headband h(alg_headband_create());
    const std::vector<double> x = headband_stream(enginetest::kNone, 3, 40);
    for (int b = 0; b < 40; ++b) alg_headband_process(h.get(), x.data() + 58 * b);
    EXPECT_TRUE(same_bytes(rec, cfg));
    EXPECT_TRUE(same_bytes(sched, cfg_time_step));
    EXPECT_TRUE(same_bytes(store, data_device0));
    for (double v : g_data_raw) ASSERT_EQ(v, 0.0);
}

// Save in the middle of a stream, load into another handle (and a slot's
// state into a handle): both continue bit for bit.
TEST(HeadbandHandle, SaveAndLoadMidStreamContinueIdentically) {
    const std::vector<double> x =
        headband_stream(enginetest::kBlinks | enginetest::kMains50, 11, 400);
    fresh_slots();
    Headband a(alg_headband_create());
    for (int b = 0; b < 173; ++b) {
        alg_headband_process(a.get(), x.data() + 58 * b);
        get_algorithm_result(x.data() + 58 * b, 4);
    }
    Saved mid = save(a.get());
    Headband b(alg_headband_create());
    alg_headband_load(b.get(), &mid.rec, &mid.sched, &mid.store);
    Headband from_slot(alg_headband_create());
    alg_headband_load(from_slot.get(), &dev4_cfg, &dev4_cfg_time_step, &data_device4);
    for (int k = 173; k < 400; ++k) {
        const double *block = x.data() + 58 * k;
        const alg_result_t ra = alg_headband_process(a.get(), block);
        const alg_result_t rb = alg_headband_process(b.get(), block);
        const alg_result_t rs = alg_headband_process(from_slot.get(), block);
        const alg_result_t want = get_algorithm_result(block, 4);
        ASSERT_TRUE(same_bytes(ra, rb)) << k;
        ASSERT_TRUE(same_bytes(want, rs)) << k;
        ASSERT_TRUE(same_bytes(want, ra)) << k;
    }
    const Saved sa = save(a.get()), sb = save(b.get());
    EXPECT_TRUE(same_bytes(sa.rec, sb.rec) && same_bytes(sa.sched, sb.sched) &&
                same_bytes(sa.store, sb.store));
}

// A handle's rings start further on in their buffers block by block and
// move back to the front when the room runs out.  Whatever that phase, a
// saved state continues exactly as in a slot: loaded into a handle (itself
// at any phase), across the next moves back, in every result and in the
// state saved after every block; and a load without a store keeps a
// handle's rings where they are.  The 70 consecutive save points span more
// phases than a handle has.
TEST(HeadbandHandle, SaveAndLoadAtEveryRingPhaseMatchTheSlot) {
    constexpr int kFirst = 40, kPoints = 70, kAfter = 60;
    const std::vector<double> x =
        headband_stream(enginetest::kBlinks | enginetest::kJumps | enginetest::kMains25, 13,
                        kFirst + kPoints + kAfter);
    const std::vector<double> other = headband_stream(enginetest::kRandom, 14, 23);
    fresh_slots();
    Headband a(alg_headband_create());
    Headband b(alg_headband_create());
    Headband kept(alg_headband_create());
    for (int k = 0; k < kFirst; ++k) {
        alg_headband_process(a.get(), x.data() + 58 * k);
        alg_headband_process(kept.get(), x.data() + 58 * k);
    }
    for (int p = 0; p < kPoints; ++p) {
        SCOPED_TRACE(p);
        const int at = kFirst + p;
        const Saved mid = save(a.get());
        dev3_cfg = mid.rec;
        dev3_cfg_time_step = mid.sched;
        std::memcpy(&data_device3, &mid.store, sizeof mid.store);
        alg_headband_load(b.get(), &mid.rec, &mid.sched, &mid.store);
        alg_headband_load(kept.get(), &mid.rec, &mid.sched, nullptr);
        for (int k = at; k < at + kAfter; ++k) {
            const double *block = x.data() + 58 * k;
            const alg_result_t want = get_algorithm_result(block, 3);
            ASSERT_TRUE(same_bytes(want, alg_headband_process(b.get(), block))) << k;
            const Saved sb = save(b.get());
            ASSERT_TRUE(same_bytes(sb.rec, dev3_cfg) && same_bytes(sb.sched, dev3_cfg_time_step) &&
                        same_bytes(sb.store, data_device3))
                << k;
            if (k == at) {
                ASSERT_TRUE(same_bytes(want, alg_headband_process(a.get(), block)));
                ASSERT_TRUE(same_bytes(want, alg_headband_process(kept.get(), block)));
                const Saved sk = save(kept.get());
                ASSERT_TRUE(same_bytes(sk.rec, dev3_cfg) && same_bytes(sk.sched, dev3_cfg_time_step) &&
                            same_bytes(sk.store, data_device3));
            }
        }
        // b moves on by a varying number of blocks of another stream, so
        // that the next load meets it at another phase.
        for (int k = 0; k < p % 23; ++k) alg_headband_process(b.get(), other.data() + 58 * k);
    }
}

// A handle poisoned by a NaN sample is clean again after reset, and then
// agrees with a new handle.
TEST(HeadbandHandle, ResetGivesTheFreshState) {
    Headband h(alg_headband_create());
    const std::vector<double> bad = headband_stream(enginetest::kNanBurst, 5, 400);
    for (int b = 0; b < 400; ++b) alg_headband_process(h.get(), bad.data() + 58 * b);
    alg_headband_reset(h.get());
    Headband fresh(alg_headband_create());
    const Saved s = save(h.get()), f = save(fresh.get());
    EXPECT_TRUE(same_bytes(s.rec, f.rec) && same_bytes(s.sched, f.sched) &&
                same_bytes(s.store, f.store));
    const std::vector<double> x = headband_stream(enginetest::kNone, 5, 60);
    int valid = 0;
    for (int b = 0; b < 60; ++b) valid += alg_headband_process(h.get(), x.data() + 58 * b).result_valid;
    EXPECT_GT(valid, 0);
}

TEST(HeadbandHandle, NullHandleOrSamplesChangeNothing) {
    Headband h(alg_headband_create());
    const std::vector<double> x = headband_stream(enginetest::kNone, 2, 30);
    for (int b = 0; b < 30; ++b) alg_headband_process(h.get(), x.data() + 58 * b);
    const Saved before = save(h.get());

    alg_result_t zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_TRUE(same_bytes(alg_headband_process(nullptr, x.data()), zero));
    EXPECT_TRUE(same_bytes(alg_headband_process(h.get(), nullptr), zero));
    alg_headband_reset(nullptr);
    alg_headband_destroy(nullptr);
    alg_headband_load(nullptr, &before.rec, &before.sched, &before.store);
    alg_headband_load(h.get(), nullptr, nullptr, nullptr);

    Saved out;
    std::memset(&out, 0x5a, sizeof out);
    const Saved untouched = out;
    alg_headband_save(nullptr, &out.rec, &out.sched, &out.store);
    EXPECT_TRUE(same_bytes(out.rec, untouched.rec) && same_bytes(out.sched, untouched.sched));
    alg_headband_save(h.get(), nullptr, nullptr, nullptr);

    const Saved after = save(h.get());
    EXPECT_TRUE(same_bytes(before.rec, after.rec) && same_bytes(before.sched, after.sched) &&
                same_bytes(before.store, after.store));
}

// Step lengths a host may set: a length of zero or less (or a first step of
// zero or less) never runs an analysis step and leaves the counter standing;
// a huge length saturates the counter instead of overflowing it.  Run under
// UBSan in the sanitizer build, where an overflow would stop the test.
TEST(HeadbandHandle, ScheduleLengthsNeverOverflow) {
    struct Case {
        const char *name;
        time_step_t sched;
        int blocks;
        int steps;
        int count_after;
    };
    const Case cases[] = {
        {"no first step", {0, 125, 0, 512, 1}, 100, 0, 0},
        {"negative first step", {-1000000000, 125, 7, 512, 1}, 100, 0, 7},
        // The first step after 18 blocks leaves 10 samples; then it stands.
        {"no step", {512, 0, 0, 512, 1}, 100, 1, 10},
        {"negative step", {512, -1000000000, 0, 512, 1}, 100, 1, 10},
        {"most negative step", {512, INT_MIN, 0, 512, 0}, 100, 0, 0},
        // Saturated in block 2, so the step is due; 98 more blocks of 29
        // samples are 22 steps of 125 and 92 left over.
        {"longest first step", {INT_MAX, 125, INT_MAX - 40, 512, 1}, 100, 23, 92},
        {"longest step", {512, INT_MAX, INT_MAX - 30, 512, 0}, 3, 1, 29},
        {"negative counter", {512, 125, INT_MIN, 512, 0}, 5, 0, INT_MIN + 5 * 29},
        // 18 blocks to the first step (10 left), then 82 x 29 + 10 = 19 x 125 + 13.
        {"default lengths", {512, 125, 0, 512, 1}, 100, 20, 13},
    };
    const std::vector<double> x = headband_stream(enginetest::kNone, 9, 100);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Headband h(alg_headband_create());
        alg_headband_load(h.get(), nullptr, &c.sched, nullptr);
        int steps = 0;
        for (int b = 0; b < c.blocks; ++b) steps += alg_headband_process(h.get(), x.data() + 58 * b).step_done;
        time_step_t after;
        alg_headband_save(h.get(), nullptr, &after, nullptr);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(after.count, c.count_after);
    }

    // The slot interface runs the same schedule on its working record.
    fresh_slots();
    cfg_time_step.step = -1000000000;
    int steps = 0;
    for (int b = 0; b < 100; ++b) steps += get_algorithm_result(x.data() + 58 * b, 0).step_done;
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(dev0_cfg_time_step.count, 10);
}

// ---------------------------------------------------------------- sleep

constexpr int kNightBlocks = 9600;  // 614 s: sleep is confirmed at 150448

TEST(SleepHandle, MatchesTheSleepGlobalsOverANight) {
    sleeptest::zero_sleep_state();
    Sleep s(alg_sleep_create());
    ASSERT_NE(s, nullptr);
    const std::vector<double> night = enginetest::sleep_night(1, kNightBlocks);
    int confirmed = 0;
    for (int b = 0; b < kNightBlocks; ++b) {
        const double *block = night.data() + 32 * b;
        const int want = sleep_detect(block);
        const int got = alg_sleep_process(s.get(), block);
        ASSERT_EQ(want, got) << b;
        sleep_cfg_t q;
        spindle_state_t sp;
        alg_sleep_save(s.get(), &q, &sp);
        ASSERT_TRUE(same_bytes(q, cfg_s)) << b;
        ASSERT_TRUE(same_bytes(sp, cfg_spindle)) << b;
        if (confirmed == 0) confirmed = got;
    }
    EXPECT_GT(confirmed, 0);
    EXPECT_GT(cfg_spindle.onset_index, 0);

    // A new recording on both, continued for a while: still identical.
    reset_sleep();
    alg_sleep_reset(s.get());
    const std::vector<double> more = enginetest::sleep_night(2, 500);
    for (int b = 0; b < 500; ++b) {
        ASSERT_EQ(sleep_detect(more.data() + 32 * b), alg_sleep_process(s.get(), more.data() + 32 * b));
    }
    spindle_state_t sp;
    alg_sleep_save(s.get(), nullptr, &sp);
    EXPECT_TRUE(same_bytes(sp, cfg_spindle));
    EXPECT_EQ(sp.sleep_confirm_index, 0);
}

TEST(SleepHandle, NullHandleOrBlockChangeNothing) {
    Sleep s(alg_sleep_create());
    const std::vector<double> night = enginetest::sleep_night(3, 40);
    for (int b = 0; b < 40; ++b) alg_sleep_process(s.get(), night.data() + 32 * b);
    sleep_cfg_t q0;
    spindle_state_t sp0;
    alg_sleep_save(s.get(), &q0, &sp0);

    EXPECT_EQ(alg_sleep_process(nullptr, night.data()), 0);
    EXPECT_EQ(alg_sleep_process(s.get(), nullptr), 0);
    alg_sleep_reset(nullptr);
    alg_sleep_destroy(nullptr);
    sleep_cfg_t q;
    std::memset(&q, 0x5a, sizeof q);
    const sleep_cfg_t untouched = q;
    alg_sleep_save(nullptr, &q, nullptr);
    EXPECT_TRUE(same_bytes(q, untouched));
    alg_sleep_save(s.get(), nullptr, nullptr);

    spindle_state_t sp1;
    alg_sleep_save(s.get(), &q, &sp1);
    EXPECT_TRUE(same_bytes(q, q0));
    EXPECT_TRUE(same_bytes(sp1, sp0));
}

// A night exported mid-way and imported into a new handle continues as the
// original does, to the confirmation; a state with a field out of its range
// is refused and leaves the handle as it was.
TEST(SleepHandle, ExportAndImportContinueIdentically) {
    Sleep a(alg_sleep_create()), b(alg_sleep_create());
    const std::vector<double> night = enginetest::sleep_night(1, kNightBlocks);
    std::vector<unsigned char> state(alg_sleep_state_size());
    int confirmed = 0;
    for (int k = 0; k < kNightBlocks; ++k) {
        if (k % 997 == 500) {
            alg_sleep_export(a.get(), state.data());
            ASSERT_EQ(alg_sleep_import(b.get(), state.data()), 0) << k;
            EXPECT_EQ(alg_sleep_clock(b.get()), 16 * k);
        }
        const int want = alg_sleep_process(a.get(), night.data() + 32 * k);
        if (k >= 500) {
            ASSERT_EQ(alg_sleep_process(b.get(), night.data() + 32 * k), want) << k;
        }
        if (confirmed == 0) confirmed = want;
    }
    EXPECT_GT(confirmed, 0);
    spindle_state_t sa, sb;
    alg_sleep_save(a.get(), nullptr, &sa);
    alg_sleep_save(b.get(), nullptr, &sb);
    EXPECT_TRUE(same_bytes(sa, sb));

    // The records are found inside the exported state by their bytes, the
    // clock by its value, so that the test does not depend on the layout.
    alg_sleep_export(a.get(), state.data());
    const std::vector<unsigned char> good = state;
    sleep_cfg_t q;
    alg_sleep_save(a.get(), &q, &sa);
    const auto find = [&](const void *record, size_t size) {
        const auto *p = static_cast<const unsigned char *>(record);
        const auto at = std::search(good.begin(), good.end(), p, p + size);
        EXPECT_NE(at, good.end());
        return static_cast<size_t>(at - good.begin());
    };
    const size_t quality = find(&q, sizeof q), spindles = find(&sa, sizeof sa);
    const int clock = alg_sleep_clock(a.get());
    size_t clock_at = 0;
    while (clock_at + sizeof clock <= good.size() && std::memcmp(good.data() + clock_at, &clock, sizeof clock) != 0)
        clock_at += alignof(int);
    const auto field = [&](const void *in, const void *base) {
        return static_cast<size_t>(static_cast<const char *>(in) - static_cast<const char *>(base));
    };
    struct Case {
        size_t offset;  // of an int field in the exported state
        int value;
    };
    const Case cases[] = {
        {clock_at, -16}, {clock_at, clock + 1}, {clock_at, INT_MAX - 15},
        {quality + field(&q.block_count, &q), 16},
        {quality + field(&q.artifact_flag, &q), 2},
        {quality + field(&q.amplitude_hold, &q), -1},
        {spindles + field(&sa.spindle_start, &sa), INT_MIN},
        {spindles + field(&sa.spindle_end[3], &sa), clock + 16},
        {spindles + field(&sa.onset_index, &sa), -46081},
        {spindles + field(&sa.sleep_confirm_index, &sa), -1},
    };
    std::vector<unsigned char> before(alg_sleep_state_size()), after(alg_sleep_state_size());
    alg_sleep_export(b.get(), before.data());
    for (const Case &c : cases) {
        state = good;
        std::memcpy(state.data() + c.offset, &c.value, sizeof c.value);
        EXPECT_EQ(alg_sleep_import(b.get(), state.data()), -1) << c.offset << " " << c.value;
    }
    alg_sleep_export(b.get(), after.data());
    EXPECT_EQ(after, before);
    EXPECT_EQ(alg_sleep_import(b.get(), good.data()), 0);
    EXPECT_EQ(alg_sleep_import(nullptr, good.data()), -1);
    EXPECT_EQ(alg_sleep_import(b.get(), nullptr), -1);
}

// ---------------------------------------------------------------- poisoned state

// One NaN sample leaves a slot's filter state non-finite for good, even
// across delete_device / add_device / initAll; clearing the slot's store, as
// the header advises, gives it the analysis of a fresh headband again.
TEST(PoisonedState, ClearingTheSlotStoreCuresIt) {
    fresh_slots();
    const std::vector<double> bad = headband_stream(enginetest::kNanBurst, 4, 330);
    for (int b = 0; b < 330; ++b) get_algorithm_result(bad.data() + 58 * b, 0);
    ASSERT_TRUE(std::isnan(data_device0.filt1_zf[36 - 1]));  // the last section's output

    const std::vector<double> x = headband_stream(enginetest::kNone, 4, 100);
    const int slot = add_device("poisoned-band");
    ASSERT_EQ(slot, 0);
    delete_device("poisoned-band");
    ASSERT_EQ(add_device("next-band"), 0);
    initAll();
    // A clean step: fresh, finite bands, no code.
    auto clean = [](const alg_result_t &r) {
        return r.result_valid == 1 && r.signal_code[0] == 0 && r.signal_code[1] == 0 &&
               std::isfinite(r.alpha);
    };
    int valid = 0;
    for (int b = 0; b < 100; ++b) valid += clean(get_algorithm_result(x.data() + 58 * b, 0));
    EXPECT_EQ(valid, 0);  // as documented: the store keeps the NaN

    std::memset(&data_device0, 0, sizeof data_device0);  // the cure
    std::memset(&dev0_cfg, 0, sizeof dev0_cfg);
    initAll();
    Headband fresh(alg_headband_create());
    for (int b = 0; b < 100; ++b) {
        const alg_result_t want = alg_headband_process(fresh.get(), x.data() + 58 * b);
        ASSERT_TRUE(same_bytes(want, get_algorithm_result(x.data() + 58 * b, 0))) << b;
        valid += clean(want);
    }
    EXPECT_GT(valid, 0);
    delete_device("next-band");
}

// The sleep path likewise: reset_sleep keeps the non-finite histories;
// zeroing the sleep state (filter states, buffers and both records) cures it.
TEST(PoisonedState, ClearingTheSleepStateCuresIt) {
    sleeptest::zero_sleep_state();
    const std::vector<double> night = enginetest::sleep_night(5, kNightBlocks);
    std::vector<double> poisoned(night.begin(), night.begin() + 32 * 2000);
    poisoned[32 * 100 + 3] = std::numeric_limits<double>::quiet_NaN();
    for (int b = 0; b < 2000; ++b) sleep_detect(poisoned.data() + 32 * b);
    reset_sleep();
    EXPECT_TRUE(std::isnan(cfg_spindle.rms_history[1874]) || std::isnan(filt1_zf_sleep[0]) ||
                std::isnan(cfg_spindle.rms_threshold));

    sleeptest::zero_sleep_state();  // the cure
    Sleep fresh(alg_sleep_create());
    int confirmed = 0;
    for (int b = 0; b < kNightBlocks; ++b) {
        const int want = alg_sleep_process(fresh.get(), night.data() + 32 * b);
        ASSERT_EQ(want, sleep_detect(night.data() + 32 * b)) << b;
        confirmed = want;
    }
    EXPECT_GT(confirmed, 0);
}

// ---------------------------------------------------------------- reports

// Series for both report forms: long and short, with invalid values (the
// marker and NaN), none at all, all invalid, and nothing.
std::vector<double> tbr_series(int n, int every_invalid, std::uint64_t seed) {
    enginetest::Noise noise(seed);
    std::vector<double> x(static_cast<size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        x[i] = 1.0 + 0.5 * std::sin(i * 0.05) + noise.symmetric(0.3) - (i > 200 ? 0.4 : 0.0);
        if (every_invalid > 0 && i % every_invalid == 3 % every_invalid) x[i] = i % 2 ? 1000.0 : NAN;
    }
    return x;
}

struct ReportCase {
    const char *name;
    int count;
    int every_invalid;
};

const ReportCase kReports[] = {
    {"long", 600, 0},      {"long_gaps", 600, 17}, {"short", 50, 7},
    {"all_invalid", 40, 1}, {"one", 1, 0},          {"empty", 0, 0},
};

template <typename T>
bool same_array(const T *a, const T *b, int n) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::memcmp(a, b, sizeof(T) * static_cast<size_t>(n)) == 0;
}

TEST(ReportForms, TbrReportMatchesCalculateTbr) {
    for (const ReportCase &c : kReports) {
        SCOPED_TRACE(c.name);
        const std::vector<double> x = tbr_series(c.count, c.every_invalid, 3);
        tbr_result_t mine;
        ASSERT_EQ(alg_tbr_report(x.data(), c.count, &mine), 0);
        const tbr_result_t want = calculate_tbr(x.data(), c.count);
        // calculate_tbr's record keeps the invalid counts of an earlier call
        // when this one has none; the caller's record starts from zeros.
        tbr_result_t expect = want;
        if (want.has_invalid == 0) expect.invalid_count = expect.invalid_total = 0;
        tbr_result_t scalars = mine;
        scalars.curve = expect.curve;
        scalars.valid_flags = expect.valid_flags;
        scalars.down_index = expect.down_index;
        scalars.up_index = expect.up_index;
        EXPECT_TRUE(same_bytes(scalars, expect));
        EXPECT_TRUE(same_array(mine.curve, want.curve, c.count));
        EXPECT_TRUE(same_array(mine.valid_flags, want.valid_flags, c.count));
        EXPECT_TRUE(same_array(mine.down_index, want.down_index, mine.down_count));
        EXPECT_TRUE(same_array(mine.up_index, want.up_index, mine.up_count));
        if (c.count > 0) {
            EXPECT_NE(mine.curve, want.curve);  // the caller's own arrays
        }
        alg_tbr_report_free(&mine);
        EXPECT_EQ(mine.curve, nullptr);
        alg_tbr_report_free(&mine);  // a second release does nothing
        std::free(want.curve);
        std::free(want.valid_flags);
        std::free(want.down_index);
        std::free(want.up_index);
    }
}

TEST(ReportForms, TbrWaveMatchesTbrOutputWave) {
    for (const ReportCase &c : kReports) {
        SCOPED_TRACE(c.name);
        const std::vector<double> d = tbr_series(c.count, c.every_invalid, 4);
        std::vector<float> x(d.size());
        for (size_t i = 0; i < d.size(); ++i) x[i] = std::isnan(d[i]) || d[i] == 1000.0 ? 9.8f : static_cast<float>(d[i]);
        tbr_output_t mine;
        ASSERT_EQ(alg_tbr_wave(x.data(), c.count, 1.2f, 0.8f, &mine), 0);
        const tbr_output_t want = tbr_output_wave(x.data(), c.count, 1.2f, 0.8f);
        tbr_output_t scalars = mine;
        scalars.wave = want.wave;
        scalars.rise_index = want.rise_index;
        scalars.fall_index = want.fall_index;
        EXPECT_TRUE(same_bytes(scalars, want));
        EXPECT_TRUE(same_array(mine.wave, want.wave, c.count));
        EXPECT_TRUE(same_array(mine.rise_index, want.rise_index, mine.rise_count));
        EXPECT_TRUE(same_array(mine.fall_index, want.fall_index, mine.fall_count));
        alg_tbr_wave_free(&mine);
        EXPECT_EQ(mine.wave, nullptr);
        alg_tbr_wave_free(&mine);
        freePoint();
    }
}

TEST(ReportForms, NullArgumentsReturnMinusOne) {
    tbr_result_t r;
    std::memset(&r, 0x5a, sizeof r);
    EXPECT_EQ(alg_tbr_report(nullptr, 10, &r), -1);
    tbr_result_t zero_r;
    std::memset(&zero_r, 0, sizeof zero_r);
    EXPECT_TRUE(same_bytes(r, zero_r));
    const double one = 1.0;
    EXPECT_EQ(alg_tbr_report(&one, 1, nullptr), -1);
    alg_tbr_report_free(nullptr);

    tbr_output_t w;
    std::memset(&w, 0x5a, sizeof w);
    EXPECT_EQ(alg_tbr_wave(nullptr, 10, 1.0f, 0.5f, &w), -1);
    tbr_output_t zero_w;
    std::memset(&zero_w, 0, sizeof zero_w);
    EXPECT_TRUE(same_bytes(w, zero_w));
    const float f = 1.0f;
    EXPECT_EQ(alg_tbr_wave(&f, 1, 1.0f, 0.5f, nullptr), -1);
    alg_tbr_wave_free(nullptr);
}

TEST(SignalCodeNames, NameEveryCodeAndNothingElse) {
    struct Case {
        int code, channel;
        const char *word;
    };
    const Case cases[] = {
        {0, 0, "clean"},        {1, 1, "saturation"},       {2, 0, "peak_25hz"},
        {3, 1, "peak_50hz"},    {4, 0, "jump"},             {5, 1, "flat_line"},
        {11, 0, "correlation_nan"}, {11, 1, "log_tbr_nan"}, {12, 0, "correlation_infinite"},
        {6, 0, "unknown"},      {-1, 0, "unknown"},         {INT_MIN, 1, "unknown"},
    };
    for (const Case &c : cases) EXPECT_STREQ(alg_signal_code_name(c.code, c.channel), c.word) << c.code;
}

TEST(Version, IsTheProjectVersion) {
    const std::string v = alg_version();
    EXPECT_EQ(v, ALG_TEST_PROJECT_VERSION);
}

}  // namespace
