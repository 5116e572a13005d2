// Handles on many threads: 8 threads, each serving 16 headbands (or 16 sleep
// recordings) block by block in turn, give exactly what each stream gives
// when fed alone.  The threads start first, so the library's shared tables
// are built under contention too.  Built with ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "alg_engine.h"
#include "engine_streams.h"

namespace {

// Work is split by index: handle j of thread t serves stream t * kPerThread + j, so handle 5 of
// thread 2 has stream 37. No two threads share a stream, which is why results are stored without a
// lock.
constexpr int kThreads = 8;
constexpr int kPerThread = 16;
constexpr int kStreams = kThreads * kPerThread;

// A different stream for every headband: the artifact mix and the seed vary.
std::vector<double> stream_for(int i, int blocks) {
    // With 16 streams per thread and eight mixes, each thread meets every mix twice; the seed 100
    // + i keeps the two apart.
    const unsigned mixes[] = {enginetest::kNone,    enginetest::kBlinks,  enginetest::kJumps,
                              enginetest::kMains50, enginetest::kMains25, enginetest::kFlat,
                              enginetest::kRandom,  enginetest::kSaturation | enginetest::kBlinks};
    return enginetest::headband_stream(mixes[i % 8], 100 + i, blocks);
}

template <typename T>
bool same_bytes(const T &a, const T &b) {
    // Comparing bytes lets a NaN equal the same NaN, which == would reject, and tells 0.0 from
    // -0.0. Padding bytes count too.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// One stream's results and final state. Until alg_headband_save fills them, rec, sched and the
// store's contents are indeterminate. The owned store makes an Outcome movable but not copyable.
struct Outcome {
    std::vector<alg_result_t> results;
    alg_cfg_t rec;
    time_step_t sched;
    std::unique_ptr<device_store_t> store{new device_store_t};
};

TEST(EngineThreads, HeadbandsOnEightThreadsEqualEachStreamAlone) {
    constexpr int kBlocks = 300;
    std::vector<std::vector<double>> streams;
    for (int i = 0; i < kStreams; ++i) streams.push_back(stream_for(i, kBlocks));

    // Sized before the threads start, because growing it would move elements that other threads
    // are writing.
    std::vector<Outcome> threaded(kStreams);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value since the loop goes on changing it. Everything else is captured
        // by reference and must outlive the join.
        pool.emplace_back([&, t] {
            std::vector<alg_headband *> mine;
            for (int j = 0; j < kPerThread; ++j) mine.push_back(alg_headband_create());
            // Blocks are the outer loop, so the other 15 handles run between two blocks of one
            // stream. State leaking from one handle to another would then show up as a difference.
            for (int b = 0; b < kBlocks; ++b) {
                for (int j = 0; j < kPerThread; ++j) {
                    const int i = t * kPerThread + j;
                    threaded[i].results.push_back(
                        alg_headband_process(mine[j], streams[i].data() + 58 * b));
                }
            }
            for (int j = 0; j < kPerThread; ++j) {
                Outcome &o = threaded[t * kPerThread + j];
                alg_headband_save(mine[j], &o.rec, &o.sched, o.store.get());
                alg_headband_destroy(mine[j]);
            }
        });
    }
    for (std::thread &th : pool) th.join();

    // The reference run starts after the join, one handle at a time on this thread.
    int steps = 0;
    for (int i = 0; i < kStreams; ++i) {
        alg_headband *h = alg_headband_create();
        for (int b = 0; b < kBlocks; ++b) {
            const alg_result_t want = alg_headband_process(h, streams[i].data() + 58 * b);
            ASSERT_TRUE(same_bytes(want, threaded[i].results[b])) << "stream " << i << " block " << b;
            steps += want.step_done;
        }
        Outcome alone;
        alg_headband_save(h, &alone.rec, &alone.sched, alone.store.get());
        alg_headband_destroy(h);
        EXPECT_TRUE(same_bytes(alone.rec, threaded[i].rec)) << i;
        EXPECT_TRUE(same_bytes(alone.sched, threaded[i].sched)) << i;
        EXPECT_TRUE(same_bytes(*alone.store, *threaded[i].store)) << i;
    }
    // With the default lengths, 300 blocks are 8700 samples: a first step at 512, then 65 more of
    // 125, so 66 per stream.
    EXPECT_GT(steps, kStreams * 60);
}

TEST(EngineThreads, SleepRecordingsOnEightThreadsEqualEachNightAlone) {
    // Past the first full RMS history (1875 blocks), so the threshold and
    // the power steps run as well.
    constexpr int kBlocks = 1950;
    std::vector<std::vector<double>> nights;
    for (int i = 0; i < kStreams; ++i) nights.push_back(enginetest::sleep_night(200 + i, kBlocks));

    // Each thread appends only to the inner vectors of its own streams; the outer vectors keep
    // their size.
    std::vector<std::vector<int>> returned(kStreams);
    std::vector<spindle_state_t> spindles(kStreams);
    std::vector<sleep_cfg_t> quality(kStreams);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            std::vector<alg_sleep *> mine;
            for (int j = 0; j < kPerThread; ++j) mine.push_back(alg_sleep_create());
            for (int b = 0; b < kBlocks; ++b) {
                for (int j = 0; j < kPerThread; ++j) {
                    const int i = t * kPerThread + j;
                    returned[i].push_back(alg_sleep_process(mine[j], nights[i].data() + 32 * b));
                }
            }
            for (int j = 0; j < kPerThread; ++j) {
                const int i = t * kPerThread + j;
                alg_sleep_save(mine[j], &quality[i], &spindles[i]);
                alg_sleep_destroy(mine[j]);
            }
        });
    }
    for (std::thread &th : pool) th.join();

    for (int i = 0; i < kStreams; ++i) {
        alg_sleep *s = alg_sleep_create();
        for (int b = 0; b < kBlocks; ++b) {
            ASSERT_EQ(alg_sleep_process(s, nights[i].data() + 32 * b), returned[i][b]) << i;
        }
        sleep_cfg_t q;
        spindle_state_t sp;
        alg_sleep_save(s, &q, &sp);
        alg_sleep_destroy(s);
        EXPECT_TRUE(same_bytes(q, quality[i])) << i;
        EXPECT_TRUE(same_bytes(sp, spindles[i])) << i;
        // A threshold still at zero would mean the run ended before that stage, and the equalities
        // above would prove less.
        EXPECT_NE(sp.rms_threshold, 0.0) << i;
    }
}

// The report forms need no lock either.
TEST(EngineThreads, ReportFormsOnEightThreads) {
    std::vector<double> x(800);
    // The base cycles through 11 values from 1.0 to about 1.36, with a spike at every 97th sample:
    // i = 5 gives 185 % 11 = 9, so about 1000.33.
    for (int i = 0; i < 800; ++i) x[i] = 1.0 + 0.4 * ((i * 37) % 11) / 11.0 + (i % 97 == 5 ? 999.0 : 0.0);
    tbr_result_t want;
    ASSERT_EQ(alg_tbr_report(x.data(), 800, &want), 0);
    // One counter per thread. Elements of vector<int> are separate objects, whereas vector<bool>
    // may pack several into one word and make these writes race.
    std::vector<int> same(kThreads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            for (int k = 0; k < 20; ++k) {
                tbr_result_t r;
                // Leaving early keeps this thread's count below 20, so the check at the end
                // reports the failure.
                if (alg_tbr_report(x.data(), 800, &r) != 0) return;
                same[t] += r.low_percent == want.low_percent && r.up_count == want.up_count &&
                           std::memcmp(r.curve, want.curve, sizeof(double) * 800) == 0;
                alg_tbr_report_free(&r);
            }
        });
    }
    for (std::thread &th : pool) th.join();
    // Released only after the join, because the threads compare against want.curve.
    alg_tbr_report_free(&want);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(same[t], 20) << t;
}

}  // namespace
