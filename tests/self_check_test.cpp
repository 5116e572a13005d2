// alg_self_check: 0 on this build (whatever kernel set it runs), and the
// same on several threads at once (it uses handles only).  On a failure the
// test prints this build's digests, which is also how the digests compiled
// into src/engine/self_check.cpp are made (from the reference build).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "alg_engine.h"

namespace alg {
bool self_check_digests(uint64_t digests[3]);
}

TEST(SelfCheck, EveryStageAgrees) {
    const int failed = alg_self_check();
    if (failed != 0) {
        uint64_t d[3] = {0, 0, 0};
        ASSERT_TRUE(alg::self_check_digests(d));
        std::printf("this build's digests: %016" PRIx64 " %016" PRIx64 " %016" PRIx64 "\n", d[0], d[1], d[2]);
    }
    EXPECT_EQ(failed, 0);
}

TEST(SelfCheck, OnSeveralThreadsAtOnce) {
    std::vector<int> results(4, -1);
    std::vector<std::thread> threads;
    for (int &r : results) threads.emplace_back([&r] { r = alg_self_check(); });
    for (std::thread &t : threads) t.join();
    for (int r : results) EXPECT_EQ(r, 0);
}
