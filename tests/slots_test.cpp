// Slot table and the copies between a slot and the working state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "alg_algorithm.h"
#include "support.h"

namespace {

// Gives each slot test an empty table. The slot names, in-use flags and busy count are globals
// that outlive a test, so SetUp releases whatever an earlier test left claimed. The tests then
// claim and release names through add_device and delete_device and check the returned slot against
// those globals. The SlotsState tests leave the table alone and cover the schedules, records and
// sample stores copied between a slot and the working state.
class Slots : public ::testing::Test {
protected:
    void SetUp() override {
        // Free every slot so each test starts from an empty table.
        for (int i = 0; i < 5; ++i) {
            if (device_meet_mode[i]) {
                // Deleting a slot replaces its stored name with "temp", so the name is copied
                // first rather than passed as a pointer into the table.
                const std::string name = device_name[i];
                delete_device(name.c_str());
            }
        }
        ASSERT_EQ(device_meet_busy, 0);
    }
};

// Needs the names untouched since load, so it must run before any test that claims or deletes a
// slot; a released slot reads "temp", not its initial name.
TEST(SlotsAtLoad, InitialNamesAndFreeSlots) {
    const char *names[] = {"dev1", "dev2", "dev3", "dev4", "dev5"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(device_name[i], names[i]);
        EXPECT_EQ(device_meet_mode[i], 0);
    }
    EXPECT_EQ(device_meet_busy, 0);
    // Deleting an initial name of a free slot reports the slot and changes nothing else.
    EXPECT_EQ(delete_device("dev3"), 2);
    EXPECT_STREQ(device_name[2], "temp");
    EXPECT_EQ(device_meet_busy, 0);
    EXPECT_EQ(device_meet_mode[2], 0);
}

TEST_F(Slots, AddReturnsSameSlotForSameName) {
    EXPECT_EQ(add_device("A"), 0);
    EXPECT_EQ(add_device("B"), 1);
    EXPECT_EQ(add_device("A"), 0);
    EXPECT_EQ(device_meet_busy, 2);
}

// Fullness is decided before names are compared, so a name that already holds a slot gets -1 too.
TEST_F(Slots, FullTableRefusesEveryName) {
    const char *names[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(add_device(names[i]), i);
    EXPECT_EQ(add_device("f"), -1);
    for (const char *n : names) EXPECT_EQ(add_device(n), -1) << n;  // even known names
    EXPECT_EQ(device_meet_busy, 5);
}

TEST_F(Slots, DeleteFreesSlotForNextName) {
    ASSERT_EQ(add_device("A"), 0);
    ASSERT_EQ(add_device("B"), 1);
    EXPECT_EQ(delete_device("A"), 0);
    EXPECT_STREQ(device_name[0], "temp");
    EXPECT_EQ(device_meet_mode[0], 0);
    EXPECT_EQ(device_meet_busy, 1);
    EXPECT_EQ(add_device("C"), 0);
    // An unknown name leaves the count at 2: "C" in slot 0 and "B" in slot 1.
    EXPECT_EQ(delete_device("nobody"), -1);
    EXPECT_EQ(device_meet_busy, 2);
}

// The scan stops at the first slot that is free or holds the name, so one name can occupy two
// slots and count twice in device_meet_busy.
TEST_F(Slots, NameHoldingLaterSlotTakesEarlierFreeSlot) {
    ASSERT_EQ(add_device("X"), 0);
    ASSERT_EQ(add_device("A"), 1);
    ASSERT_EQ(delete_device("X"), 0);
    EXPECT_EQ(add_device("A"), 0);  // slot 0 is free and comes first in the scan
    EXPECT_EQ(device_meet_busy, 2);
    EXPECT_STREQ(device_name[0], "A");
    EXPECT_STREQ(device_name[1], "A");
    EXPECT_EQ(delete_device("A"), 0);  // the first match is released first
    EXPECT_EQ(device_meet_mode[1], 1);
}

TEST_F(Slots, NamesAreCopiedAndCompareByteForByte) {
    std::string long_name(1000, 'x');
    char buffer[16];
    std::strcpy(buffer, "Band");
    ASSERT_EQ(add_device(buffer), 0);
    std::strcpy(buffer, "Gone");  // the table keeps its own copy
    EXPECT_STREQ(device_name[0], "Band");
    EXPECT_EQ(add_device("band"), 1);  // case-sensitive
    EXPECT_EQ(add_device(long_name.c_str()), 2);
    EXPECT_EQ(std::string(device_name[2]), long_name);
    EXPECT_EQ(add_device(long_name.c_str()), 2);
}

TEST_F(Slots, NullNamesAreRefused) {
    EXPECT_EQ(add_device(nullptr), -1);
    EXPECT_EQ(delete_device(nullptr), -1);
    EXPECT_EQ(device_meet_busy, 0);
}

// Rounds 0 to 4 fill slots 0 to 4, then round 4 empties the table, so round 5 starts at slot 0
// again; 100 rounds make 20 such cycles.
TEST_F(Slots, RepeatedClaimAndReleaseKeepsCounts) {
    // Run under LeakSanitizer in CI: replacing stored copies must not leak.
    for (int round = 0; round < 100; ++round) {
        const std::string name = "band-" + std::to_string(round);
        ASSERT_EQ(add_device(name.c_str()), round % 5);
        if (round % 5 == 4) {
            for (int i = 0; i < 5; ++i) {
                const std::string held = device_name[i];
                ASSERT_EQ(delete_device(held.c_str()), i);
            }
        }
    }
    EXPECT_EQ(device_meet_busy, 0);
}

TEST(SlotsState, InitAllResetsScheduleAndCodesOnly) {
    algtest::zero_realtime_state();
    // Non-zero marks show what initAll leaves alone; signal_code starts at 0 here, so the 1s found
    // later must come from initAll.
    dev3_cfg.band_rel[5] = 7.0;
    dev3_cfg.amplitude_flag = 1;
    dev3_cfg.amplitude_hold = 58;
    dev3_cfg.result_valid = 1;
    dev3_cfg_time_step.count = 17;
    data_device3.data_raw[100] = 42.0;
    initAll();
    for (const time_step_t *s : {&cfg_time_step, &dev0_cfg_time_step, &dev4_cfg_time_step, &dev3_cfg_time_step}) {
        EXPECT_EQ(s->first_step, 512);
        EXPECT_EQ(s->step, 125);
        EXPECT_EQ(s->count, 0);
        EXPECT_EQ(s->nfft, 512);
        EXPECT_EQ(s->first_pending, 1);
    }
    EXPECT_EQ(dev3_cfg.result_valid, 0);
    EXPECT_EQ(dev3_cfg.signal_code[0], 1);
    EXPECT_EQ(dev3_cfg.signal_code[1], 1);
    EXPECT_EQ(dev3_cfg.band_rel[5], 7.0);
    EXPECT_EQ(dev3_cfg.amplitude_flag, 1);
    EXPECT_EQ(dev3_cfg.amplitude_hold, 58);
    EXPECT_EQ(data_device3.data_raw[100], 42.0);
}

TEST(SlotsState, GetThenSaveRoundTripsAndIgnoresSlotStepLengths) {
    algtest::zero_realtime_state();
    initAll();
    device_store_t &store = data_device1;
    double *values = reinterpret_cast<double *>(&store);
    // Every double gets a different value, so a copy to the wrong place shows: data_raw[0] is
    // element 44 and holds 0.5 * 44 - 3 = 19. This relies on the store being nothing but doubles.
    for (size_t i = 0; i < sizeof store / sizeof(double); ++i) values[i] = 0.5 * static_cast<double>(i) - 3.0;
    dev1_cfg.band_rel[19] = 1.25;
    dev1_cfg.signal_code[1] = 4;
    dev1_cfg_time_step = {999, 998, 13, 997, 0};  // step lengths of a slot are never read
    const device_store_t before = store;
    const alg_cfg_t rec_before = dev1_cfg;

    // Working state comes first and the slot second in both calls; the function, not the argument
    // order, sets the direction.
    global_get(&cfg, &cfg_time_step, &dev1_cfg, &dev1_cfg_time_step, &data_device1);
    EXPECT_EQ(cfg_time_step.first_step, 512);
    EXPECT_EQ(cfg_time_step.step, 125);
    EXPECT_EQ(cfg_time_step.nfft, 512);
    EXPECT_EQ(cfg_time_step.count, 13);
    // initAll left this at 1, so 0 proves it came from the slot, as count did.
    EXPECT_EQ(cfg_time_step.first_pending, 0);
    EXPECT_EQ(filt1_zf[35], before.filt1_zf[35]);
    EXPECT_EQ(filt2_zf[0], before.filt2_zf[0]);
    EXPECT_EQ(g_data_raw[0], before.data_raw[0]);
    EXPECT_EQ(g_data_filt1[1081], before.data_filt1[1081]);
    EXPECT_EQ(g_data_filt2[540], before.data_filt2[540]);
    EXPECT_EQ(0, std::memcmp(&cfg, &rec_before, sizeof cfg));

    // Clearing the store first means the comparison passes only if global_save rewrites all of it.
    std::memset(&store, 0, sizeof store);
    global_save(&cfg, &cfg_time_step, &dev1_cfg, &dev1_cfg_time_step, &data_device1);
    EXPECT_EQ(0, std::memcmp(&store, &before, sizeof store));
    EXPECT_EQ(0, std::memcmp(&dev1_cfg, &rec_before, sizeof dev1_cfg));
    EXPECT_EQ(dev1_cfg_time_step.first_step, 999);  // untouched by the save as well
    EXPECT_EQ(dev1_cfg_time_step.count, 13);
}

// 36 + 8 filter-state values and three buffers of 1082 samples: 44 + 3246 = 3290. An exact total
// leaves no room for padding, which the round-trip test needs when it fills the store as one flat
// array.
TEST(SlotsState, StoreLayoutIs3290Doubles) {
    EXPECT_EQ(sizeof(device_store_t), 3290 * sizeof(double));
    EXPECT_EQ(offsetof(device_store_t, filt2_zf), 36 * sizeof(double));
    EXPECT_EQ(offsetof(device_store_t, data_raw), 44 * sizeof(double));
    EXPECT_EQ(offsetof(device_store_t, data_filt2), (44 + 2 * 1082) * sizeof(double));
}

}  // namespace
