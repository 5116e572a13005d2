// The real-time path used without initAll: the library resets itself on the
// first call, as if initAll had run.  (One test only: it needs a library that
// has never been initialised in this process.)
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alg_algorithm.h"

namespace {

TEST(FirstUseTest, ResetsImplicitly) {
    ASSERT_EQ(cfg_time_step.step, 0);  // as loaded
    std::vector<double> b(58);
    std::vector<int> steps;
    for (int call = 1; call <= 30; ++call) {
        for (int i = 0; i < 58; ++i) b[i] = 20.0 * std::sin(0.21 * (call * 29 + i % 29) + i / 29) + (i % 7);
        const alg_result_t r = get_algorithm_result(b.data(), 3);
        if (r.step_done) steps.push_back(call);
    }
    EXPECT_EQ(steps, (std::vector<int>{18, 22, 27}));
    EXPECT_EQ(cfg_time_step.first_step, 512);
    EXPECT_EQ(cfg_time_step.step, 125);
    EXPECT_EQ(cfg_time_step.nfft, 512);
    EXPECT_EQ(dev0_cfg_time_step.first_pending, 1);  // every slot was reset
    EXPECT_EQ(dev0_cfg.signal_code[0], 1);
}

}  // namespace
