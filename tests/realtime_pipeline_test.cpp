// The block pipeline and the real-time entry point: step schedule, analysis
// window, failing and clean steps, the derived indices, slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "alg_algorithm.h"
#include "common/log10.h"
#include "support.h"

namespace {

// Two channels of EEG-like signal (rhythms plus noise), 29 samples per block.
class Eeg {
public:
    explicit Eeg(unsigned seed, double offset = 0.0) : gen_(seed), noise_(0.0, 4.0), offset_(offset) {}
    std::vector<double> block() {
        std::vector<double> b(58);
        for (int i = 0; i < 29; ++i, ++t_) {
            const double s = t_ / 250.0;
            b[i] = offset_ + 15 * std::sin(2 * M_PI * 10.2 * s) + 8 * std::sin(2 * M_PI * 5.9 * s) +
                   5 * std::sin(2 * M_PI * 19.0 * s) + noise_(gen_);
            b[29 + i] = offset_ + 12 * std::sin(2 * M_PI * 9.7 * s + 1) +
                        6 * std::sin(2 * M_PI * 23.0 * s) + noise_(gen_);
        }
        return b;
    }

private:
    std::mt19937 gen_;
    std::normal_distribution<double> noise_;
    double offset_;
    long t_ = 0;
};

bool same_result(const alg_result_t &a, const alg_result_t &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        algtest::zero_realtime_state();
        initAll();
    }
};

TEST_F(PipelineTest, StepSchedule) {
    Eeg eeg(3);
    std::vector<int> steps;
    for (int call = 1; call <= 53; ++call) {
        const auto b = eeg.block();
        const alg_result_t r = get_algorithm_result(b.data(), 0);
        if (r.step_done) steps.push_back(call);
        if (call == 18) {
            EXPECT_EQ(dev0_cfg_time_step.count, 10);
        } else if (call == 22) {
            EXPECT_EQ(dev0_cfg_time_step.count, 1);
        }
        if (!r.step_done) {
            EXPECT_EQ(r.result_valid, 0);
            const double *fields = &r.tbr_corr_index;
            for (int f = 0; f < 11; ++f) EXPECT_EQ(fields[f], 0.0) << call << " " << f;
        } else {
            EXPECT_EQ(r.result_valid, 1) << call;
        }
    }
    EXPECT_EQ(steps, (std::vector<int>{18, 22, 27, 31, 35, 40, 44, 48, 53}));
    EXPECT_EQ(dev0_cfg_time_step.first_pending, 0);
}

// The first window is ring positions 19-530: the 19 older positions (zeros
// from before the first block) and the 10 samples after the step boundary
// stay out; the second, 28-539, leaves out the newest sample only.  A jump
// at either side would otherwise give code 4.
TEST_F(PipelineTest, AnalysisWindowsEndAtTheStepBoundary) {
    struct Case {
        int step_call;   // 18: first step, 22: second
        int first, last; // channel-0 positions of that block raised by 3000
        int want;
    } cases[] = {{18, 19, 28, 0}, {18, 18, 28, 4}, {22, 28, 28, 0}, {22, 27, 28, 4}};
    for (const Case &c : cases) {
        algtest::zero_realtime_state();
        initAll();
        Eeg eeg(4, 5000.0);  // a 5000 uV offset: a jump from the zero history
        double band[20];
        double corr = 0.0;
        for (int call = 1; call <= c.step_call; ++call) {
            auto b = eeg.block();
            if (call == c.step_call) {
                for (int i = c.first; i <= c.last; ++i) b[i] += 3000.0;
            }
            EEG_process(b.data(), 29, band, &corr);
        }
        EXPECT_EQ(cfg.step_done, 1) << c.step_call << " " << c.first;
        EXPECT_EQ(cfg.signal_code[0], c.want) << c.step_call << " " << c.first;
        EXPECT_EQ(cfg.signal_code[1], 0);
        EXPECT_EQ(cfg.result_valid, c.want == 0 ? 1 : 0);
    }
}

// Spectrum and correlation depend only on the 512 samples up to the step
// boundary; the last sample before it is part of them.
TEST_F(PipelineTest, StepUsesOnlySamplesUpToTheBoundary) {
    auto run = [](int changed_sample, double delta, double *band, double *corr) {
        algtest::zero_realtime_state();
        initAll();
        Eeg eeg(5);
        for (int call = 1; call <= 18; ++call) {
            auto b = eeg.block();
            const int first = (call - 1) * 29;
            if (changed_sample >= first && changed_sample < first + 29) {
                b[changed_sample - first] += delta;
                b[29 + changed_sample - first] -= delta;
            }
            EEG_process(b.data(), 29, band, corr);
        }
        EXPECT_EQ(cfg.result_valid, 1);
    };
    double base[20], other[20], corr_base = 0, corr_other = 0;
    run(-1, 0.0, base, &corr_base);
    for (int sample : {512, 516, 521}) {
        run(sample, 300.0, other, &corr_other);
        EXPECT_EQ(0, std::memcmp(base, other, sizeof base)) << sample;
        EXPECT_TRUE(algtest::same_bits(corr_base, corr_other)) << sample;
    }
    run(511, 300.0, other, &corr_other);
    EXPECT_NE(0, std::memcmp(base, other, sizeof base));
    EXPECT_FALSE(algtest::same_bits(corr_base, corr_other));
}

TEST_F(PipelineTest, FailingStepKeepsBandBlockAndCorr) {
    const std::vector<double> zero(58, 0.0);
    double band[20];
    for (double &v : band) v = 7.5;
    double corr = -3.0;
    for (int call = 1; call <= 18; ++call) EEG_process(zero.data(), 29, band, &corr);
    EXPECT_EQ(cfg.step_done, 1);
    EXPECT_EQ(cfg.result_valid, 0);
    EXPECT_EQ(cfg.signal_code[0], 5);
    EXPECT_EQ(cfg.signal_code[1], 5);
    for (double v : band) EXPECT_EQ(v, 7.5);
    EXPECT_EQ(corr, -3.0);
    for (double v : g_data_raw) EXPECT_EQ(v, 0.0);
    for (double v : g_data_filt2) EXPECT_EQ(v, 0.0);

    // One channel failing replaces both codes, the clean one with 0.
    algtest::zero_realtime_state();
    initAll();
    Eeg eeg(6);
    for (int call = 1; call <= 30; ++call) {
        auto b = eeg.block();
        for (int i = 29; i < 58; ++i) b[i] = 0.0;
        EEG_process(b.data(), 29, band, &corr);
        if (cfg.step_done) {
            EXPECT_EQ(cfg.signal_code[0], 0);
            EXPECT_EQ(cfg.signal_code[1], 5);
        }
    }
    for (double v : band) EXPECT_EQ(v, 7.5);
}

struct Snapshot {
    alg_cfg_t rec;
    time_step_t sched;
    double z1[36], z2[8], raw[1082], f1[1082], f2[1082];
    void take() {
        rec = cfg;
        sched = cfg_time_step;
        std::memcpy(z1, filt1_zf, sizeof z1);
        std::memcpy(z2, filt2_zf, sizeof z2);
        std::memcpy(raw, g_data_raw, sizeof raw);
        std::memcpy(f1, g_data_filt1, sizeof f1);
        std::memcpy(f2, g_data_filt2, sizeof f2);
    }
    bool same_state() const {
        return std::memcmp(&sched, &cfg_time_step, sizeof sched) == 0 &&
               std::memcmp(z1, filt1_zf, sizeof z1) == 0 && std::memcmp(z2, filt2_zf, sizeof z2) == 0 &&
               std::memcmp(raw, g_data_raw, sizeof raw) == 0 &&
               std::memcmp(f1, g_data_filt1, sizeof f1) == 0 &&
               std::memcmp(f2, g_data_filt2, sizeof f2) == 0 &&
               std::memcmp(rec.signal_code, cfg.signal_code, sizeof rec.signal_code) == 0 &&
               std::memcmp(rec.band_rel, cfg.band_rel, sizeof rec.band_rel) == 0 &&
               rec.amplitude_flag == cfg.amplitude_flag && rec.amplitude_hold == cfg.amplitude_hold;
    }
};

// A block of another length than 29 would write past the rings or leave stale
// samples in them: it changes nothing and reports no step.
TEST_F(PipelineTest, OtherBlockLengthsChangeNothing) {
    Eeg eeg(8);
    double band[20] = {};
    double corr = 0.0;
    for (int call = 1; call <= 17; ++call) EEG_process(eeg.block().data(), 29, band, &corr);
    cfg.step_done = 1;
    cfg.result_valid = 1;
    cfg.amplitude_flag = 1;
    Snapshot snap;
    snap.take();
    std::vector<double> big(200, 50.0);
    for (int n : {28, 30, 0, -29, 100}) {
        EEG_process(big.data(), n, band, &corr);
        EXPECT_TRUE(snap.same_state()) << n;
        EXPECT_EQ(cfg.step_done, 0);
        EXPECT_EQ(cfg.result_valid, 0);
        for (double v : band) EXPECT_EQ(v, 0.0);
    }
    EEG_process(eeg.block().data(), 29, band, &corr);  // the 18th real block
    EXPECT_EQ(cfg.step_done, 1);
}

TEST_F(PipelineTest, StageTwoRingIsStageTwoOfTheStageOneStream) {
    Eeg eeg(9);
    double band[20], corr;
    std::vector<double> s1, s2;
    for (int call = 0; call < 40; ++call) {
        EEG_process(eeg.block().data(), 29, band, &corr);
        s1.insert(s1.end(), g_data_filt1 + 512, g_data_filt1 + 541);
        s2.insert(s2.end(), g_data_filt2 + 512, g_data_filt2 + 541);
    }
    const double *c = filt2_sos[0];
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (size_t n = 0; n < s1.size(); ++n) {
        const double y = ((c[0] * s1[n] + c[1] * x1) + c[2] * x2) - (c[4] * y1 + c[5] * y2);
        ASSERT_TRUE(algtest::same_bits(y, s2[n])) << n;
        x2 = x1;
        x1 = s1[n];
        y2 = y1;
        y1 = y;
    }
}

// A schedule the host corrupted (step lengths 0) must not move the window out
// of the rings: a step length of zero never comes due and the counter stands.
TEST_F(PipelineTest, CorruptScheduleStaysInsideTheRings) {
    cfg_time_step.first_step = 0;
    cfg_time_step.step = 0;
    cfg_time_step.first_pending = 0;
    Eeg eeg(10);
    double band[20], corr;
    int steps = 0;
    for (int call = 0; call < 50; ++call) {
        EEG_process(eeg.block().data(), 29, band, &corr);
        steps += cfg.step_done;
    }
    EXPECT_EQ(steps, 0);
    EXPECT_EQ(cfg_time_step.count, 0);
}

// The indices, on a band block planted in the slot and a step that fails (a
// zero signal), so that B is the planted block and corr is 0.
class IndicesTest : public PipelineTest {
protected:
    alg_result_t step_with(const double *band) {
        std::memcpy(dev0_cfg.band_rel, band, sizeof dev0_cfg.band_rel);
        const std::vector<double> zero(58, 0.0);
        alg_result_t r{};
        for (int call = 1; call <= 18; ++call) r = get_algorithm_result(zero.data(), 0);
        EXPECT_EQ(r.step_done, 1);
        EXPECT_EQ(r.result_valid, 0);
        return r;
    }
};

TEST_F(IndicesTest, MeansAndRatios) {
    // The planted values pass through a volatile, so the expected figures
    // below are computed at run time by the same log10 the library calls,
    // not folded by the compiler (whose rounding may differ in the last bit).
    volatile double spacing = 0.75;
    double B[20];
    for (int i = 0; i < 20; ++i) B[i] = 1.0 + i * spacing;
    const alg_result_t r = step_with(B);
    auto b = [&](int band, int ch) { return B[2 * band + ch]; };
    EXPECT_EQ(r.delta, (b(0, 0) + b(0, 1)) / 2);
    EXPECT_EQ(r.theta, (b(1, 0) + b(1, 1)) / 2);
    EXPECT_EQ(r.alpha, (b(2, 0) + b(2, 1)) / 2);
    EXPECT_EQ(r.beta, (b(6, 0) + b(6, 1)) / 2);
    EXPECT_EQ(r.gamma, (b(8, 0) + b(8, 1)) / 2);
    const double lt = alg::log10((b(1, 0) / b(9, 0) + b(1, 1) / b(9, 1)) / 2);
    EXPECT_EQ(r.log_tbr, lt);
    EXPECT_EQ(r.tbr_corr_index, lt);  // corr 0 on a failed step
    EXPECT_EQ(r.alpha_asymmetry, alg::log10(b(2, 1)) - alg::log10(b(2, 0)));
    EXPECT_EQ(r.log_beta_ratio, alg::log10((b(7, 0) / b(6, 0) + b(7, 1) / b(6, 1)) / 2));
    EXPECT_EQ(r.log_slow_fast,
              alg::log10(((b(0, 0) + b(1, 0) + b(2, 0)) / b(6, 0) + (b(0, 1) + b(1, 1) + b(2, 1)) / b(6, 1)) / 2));
    EXPECT_TRUE(algtest::same_bits(r.log_slow_fast_2, r.log_slow_fast));
    EXPECT_EQ(r.signal_code[0], 5);
    EXPECT_EQ(0, std::memcmp(dev0_cfg.band_rel, B, sizeof B));  // kept for later calls
}

TEST_F(IndicesTest, LogTbrZeroAndClamps) {
    struct Case {
        double theta, band9;  // both channels
        double want;
    } cases[] = {{5.0, 0.0, 0.0}, {1e5, 1.0, 3.0}, {3e5, 1.0, 3.0}, {1e-3, 1.0, -1.0},
                 {1e-6, 1.0, -1.0}, {10.0, 1.0, 1.0}};
    for (const Case &c : cases) {
        SetUp();
        double B[20];
        for (double &v : B) v = 2.0;
        B[2] = B[3] = c.theta;
        B[18] = B[19] = c.band9;
        const alg_result_t r = step_with(B);
        EXPECT_EQ(r.log_tbr, c.want) << c.theta << " / " << c.band9;
        EXPECT_EQ(r.tbr_corr_index, c.want);
    }
}

TEST_F(IndicesTest, FailBeforeAnyFreshBlock) {
    const double zeros[20] = {};
    const alg_result_t r = step_with(zeros);
    EXPECT_EQ(r.log_tbr, 0.0);
    EXPECT_EQ(r.tbr_corr_index, 0.0);
    for (double v : {r.alpha, r.beta, r.theta, r.delta, r.gamma}) EXPECT_EQ(v, 0.0);
    for (double v : {r.alpha_asymmetry, r.log_slow_fast, r.log_slow_fast_2, r.log_beta_ratio})
        EXPECT_TRUE(std::isnan(v));
}

// A NaN sample in channel 0 passes detection (every comparison with it is
// false) and makes the band block and the correlation NaN: codes 11 and 11.
TEST_F(PipelineTest, NanCorrelationGivesCode11) {
    Eeg eeg(11);
    alg_result_t r{};
    for (int call = 1; call <= 18; ++call) {
        auto b = eeg.block();
        if (call == 10) b[3] = NAN;
        r = get_algorithm_result(b.data(), 2);
    }
    EXPECT_EQ(r.step_done, 1);
    EXPECT_EQ(r.result_valid, 1);
    EXPECT_EQ(r.signal_code[0], 11);
    EXPECT_EQ(r.signal_code[1], 11);
    EXPECT_EQ(r.tbr_corr_index, 0.0);
    EXPECT_TRUE(std::isnan(r.log_tbr));
    EXPECT_EQ(dev2_cfg.signal_code[0], 11);  // kept in the slot until the next step
}

TEST_F(PipelineTest, InterleavedSlotsEqualEachAlone) {
    const int calls = 120;
    std::vector<std::vector<double>> a, b;
    Eeg ea(21), eb(22, -40.0);
    for (int i = 0; i < calls; ++i) {
        a.push_back(ea.block());
        b.push_back(eb.block());
    }
    std::vector<alg_result_t> alone_a, alone_b;
    for (int i = 0; i < calls; ++i) alone_a.push_back(get_algorithm_result(a[i].data(), 0));
    algtest::zero_realtime_state();
    initAll();
    for (int i = 0; i < calls; ++i) alone_b.push_back(get_algorithm_result(b[i].data(), 1));
    algtest::zero_realtime_state();
    initAll();
    int fresh = 0;
    for (int i = 0; i < calls; ++i) {
        const alg_result_t ra = get_algorithm_result(a[i].data(), 0);
        const alg_result_t rb = get_algorithm_result(b[i].data(), 1);
        EXPECT_TRUE(same_result(ra, alone_a[i])) << i;
        EXPECT_TRUE(same_result(rb, alone_b[i])) << i;
        fresh += ra.result_valid + rb.result_valid;
    }
    EXPECT_GE(fresh, 2 * 20);
}

TEST_F(PipelineTest, SlotOutsideTheTableTouchesNoSlot) {
    Eeg eeg(12);
    for (int call = 0; call < 5; ++call) get_algorithm_result(eeg.block().data(), 4);
    const device_store_t before = data_device4;
    const alg_cfg_t rec_before = dev4_cfg;
    const time_step_t sched_before = dev4_cfg_time_step;
    for (int slot : {5, -1, 100}) {
        const alg_result_t r = get_algorithm_result(eeg.block().data(), slot);
        EXPECT_EQ(r.step_done, 0);
    }
    EXPECT_EQ(0, std::memcmp(&before, &data_device4, sizeof before));
    EXPECT_EQ(0, std::memcmp(&rec_before, &dev4_cfg, sizeof rec_before));
    EXPECT_EQ(0, std::memcmp(&sched_before, &dev4_cfg_time_step, sizeof sched_before));
    // The working state moved on by the three blocks.
    EXPECT_EQ(cfg_time_step.count, dev4_cfg_time_step.count + 3 * 29);
}

}  // namespace
