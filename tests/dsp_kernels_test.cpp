// FFT, windowed spectrum, band figures and channel statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"
#include "common/log10.h"
#include "support.h"

namespace {

// Work arrays for one transform of length n, which must equal 1 << k for the k given to run(). The
// input goes into pr and pi; afterwards fr and fi hold the spectrum, while pr has been overwritten
// with the modulus and pi with the twiddle table, so the input must be filled in again before
// another run.
struct Fft {
    std::vector<double> pr, pi, fr, fi;
    explicit Fft(int n) : pr(n, 0.0), pi(n, 0.0), fr(n, 0.0), fi(n, 0.0) {}
    void run(int k) { kfft(pr.data(), pi.data(), static_cast<int>(pr.size()), k, fr.data(), fi.data()); }
};

TEST(FftTest, ImpulseIsFlat) {
    for (int k : {9, 8, 1}) {
        Fft f(1 << k);
        f.pr[0] = 1.0;
        f.run(k);
        for (size_t j = 0; j < f.fr.size(); ++j) {
            EXPECT_EQ(f.fr[j], 1.0) << j;
            EXPECT_EQ(f.fi[j], 0.0) << j;
            EXPECT_EQ(f.pr[j], 1.0) << j;  // modulus left in the first array
        }
    }
}

TEST(FftTest, ConstantGoesToBinZero) {
    Fft f(512);
    for (double &v : f.pr) v = -2.5;
    f.run(9);
    EXPECT_EQ(f.fr[0], -1280.0);
    EXPECT_EQ(f.fi[0], 0.0);
    EXPECT_EQ(f.pr[0], 1280.0);
    for (int j = 1; j < 512; ++j) EXPECT_LT(f.pr[j], 1e-9) << j;
}

// With no 1/N scaling, a unit cosine puts N/2 = 256 into bin 10 and into its mirror, 512 - 10 =
// 502.
TEST(FftTest, CosineOfTenCyclesIsUnscaled) {
    Fft f(512);
    for (int t = 0; t < 512; ++t) f.pr[t] = std::cos(2.0 * M_PI * 10.0 * t / 512.0);
    f.run(9);
    for (int j : {10, 502}) {
        EXPECT_NEAR(f.fr[j], 256.0, 1e-6);
        EXPECT_NEAR(f.fi[j], 0.0, 1e-5);
        EXPECT_NEAR(f.pr[j], 256.0, 1e-6);
    }
    for (int j = 0; j < 512; ++j) {
        if (j == 10 || j == 502) continue;
        EXPECT_LT(f.pr[j], 1e-5) << j;
    }
}

TEST(FftTest, ThreeNamesOneRoutine) {
    Fft a(256), b(256), c(256);
    for (int t = 0; t < 256; ++t) a.pr[t] = b.pr[t] = c.pr[t] = std::sin(0.3 * t * t) * 40.0;
    a.run(8);
    kfft_s(b.pr.data(), b.pi.data(), 256, 8, b.fr.data(), b.fi.data());
    kfft_sleep_s(c.pr.data(), c.pi.data(), 256, 8, c.fr.data(), c.fi.data());
    // Comparing bytes rather than values demands identical rounding, and even tells -0.0 from 0.0.
    EXPECT_EQ(0, std::memcmp(a.fr.data(), b.fr.data(), 256 * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(a.fi.data(), c.fi.data(), 256 * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(a.pr.data(), c.pr.data(), 256 * sizeof(double)));
    // The second array holds the twiddle table afterwards: -sin of the
    // angle 6.283185306 / 256 at index 1.
    EXPECT_EQ(a.pi[1], -std::sin(6.283185306 / 256));
}

TEST(StatisticsTest, Values) {
    const double x[4] = {1, 2, 3, 4};
    double st[2];
    cal_std(x, 4, st);
    EXPECT_EQ(st[0], 2.5);
    // The squared deviations from 2.5 add up to 5 and are divided by n - 1 = 3. With a single
    // value that divisor is 0, hence the NaN expected below.
    EXPECT_EQ(st[1], std::sqrt(5.0 / 3.0));
    cal_std(x, 1, st);
    EXPECT_EQ(st[0], 1.0);
    EXPECT_TRUE(std::isnan(st[1]));

    // Two channels of 512 samples lie end to end. Correlation ignores offset and the size of the
    // gain; only the sign of the gain shows.
    std::vector<double> w(1024);
    for (int i = 0; i < 512; ++i) w[i] = std::sin(0.1 * i) * 30.0 + i * 0.01;
    struct Case {
        double gain, shift, want;
    } cases[] = {{1.0, 0.0, 1.0}, {-1.0, 0.0, -1.0}, {1.0, 1234.5, 1.0}, {3.0, -7.0, 1.0}};
    for (const Case &c : cases) {
        for (int i = 0; i < 512; ++i) w[512 + i] = c.gain * w[i] + c.shift;
        EXPECT_NEAR(cal_corr(w.data()), c.want, 1e-12) << c.gain << " " << c.shift;
    }
    for (int i = 0; i < 512; ++i) w[512 + i] = 5.0;
    EXPECT_TRUE(std::isnan(cal_corr(w.data())));  // constant channel

    for (int i = 0; i < 512; ++i) {
        w[i] = 3.0;
        w[512 + i] = -1.0;
    }
    // The channel RMS values are 3 and 1, and 2 is their average; pooling all 1024 squares would
    // give sqrt(5) instead.
    EXPECT_EQ(cal_rms(w.data()), 2.0);
}

class SpectrumTest : public ::testing::Test {
protected:
    // Runs before each test because the tables and settings are global: one test below leaves
    // cfg_time_step.nfft at 4096.
    void SetUp() override {
        algtest::zero_realtime_state();
        initAll();
    }
    void run(const std::vector<double> &density) {
        alg_spectrum(density.data(), logp, rel, logi, rell);
    }
    // Ten bands by two channels, interleaved: band b of channel c is at 2 * b + c.
    double logp[20], rel[20], logi[20], rell[20];
};

TEST_F(SpectrumTest, WindowTable) {
    EXPECT_EQ(window[0], 0.08);
    EXPECT_EQ(window[1], 0.080035);
    EXPECT_EQ(window[2], 0.080139);
    EXPECT_EQ(window[255], 0.999991);
    EXPECT_EQ(window[256], 0.999991);
    for (int n = 0; n < 512; ++n) {
        EXPECT_EQ(window[n], window[511 - n]) << n;
        // The table is a Hamming window rounded to six decimals, so the tolerance is half a unit
        // of the sixth. With an even length the peak falls between 255 and 256, and no entry
        // reaches 1.
        EXPECT_NEAR(window[n], 0.54 - 0.46 * std::cos(2 * M_PI * n / 511), 5e-7) << n;
    }
}

TEST_F(SpectrumTest, BandEdges) {
    int bins[20];
    cfg_pxx_range(bins);
    // First and last bin of each band, counted from 1 and both included: 3, 9 means indices 2 to
    // 8, seven bins. Neighbouring bands share their edge bin.
    const int want[20] = {3, 9, 9, 17, 17, 28, 17, 21, 21, 28, 28, 32, 28, 77, 42, 77, 77, 93, 28, 46};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(bins[i], want[i]) << i;
}

TEST_F(SpectrumTest, UnitDensity) {
    run(std::vector<double>(1024, 1.0));
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(algtest::same_bits(logp[0 + c], alg::log10(7.0 * (250.0 / 512))));
        // logp takes the log of the sum times the bin width; logi takes the log of the bare sum
        // and then divides by the bin count.
        EXPECT_TRUE(algtest::same_bits(logi[0 + c], alg::log10(7.0) / 7));
        EXPECT_TRUE(algtest::same_bits(logp[12 + c], alg::log10(50.0 * (250.0 / 512))));
        EXPECT_TRUE(algtest::same_bits(logi[12 + c], alg::log10(50.0) / 50));
        // Five-band total 7 + 9 + 12 + 50 + 17 bins.
        EXPECT_NEAR(rel[12 + c], 50.0 * 100 / 95, 1e-12);
    }
}

TEST_F(SpectrumTest, PowerOnlyInAlphaBins) {
    std::vector<double> d(1024, 0.0);
    // Alpha covers indices 16 to 27, but 16 also belongs to band 1 and 27 to band 6. Leaving both
    // at zero keeps the other bands empty, so their logp is log10(0), minus infinity.
    for (int b = 17; b <= 26; ++b) d[b] = d[512 + b] = 1.0 + b;
    run(d);
    double total = 0.0;
    for (int b = 17; b <= 26; ++b) total += 1.0 + b;
    double b3 = 0.0, b4 = 0.0;
    for (int b = 17; b <= 20; ++b) b3 += 1.0 + b;
    // Index 20 counts in both sub-bands, so their shares overlap: 78 / 225 and 168 / 225 add up to
    // more than 100 percent.
    for (int b = 20; b <= 26; ++b) b4 += 1.0 + b;
    for (int c = 0; c < 2; ++c) {
        EXPECT_NEAR(rel[4 + c], 100.0, 1e-12);
        for (int band : {0, 1, 6, 8}) {
            EXPECT_EQ(rel[2 * band + c], 0.0) << band;
            EXPECT_TRUE(std::isinf(logp[2 * band + c]) && logp[2 * band + c] < 0) << band;
        }
        EXPECT_NEAR(rel[6 + c], b3 * 100 / total, 1e-12);
        EXPECT_NEAR(rel[8 + c], b4 * 100 / total, 1e-12);
    }
}

// Only the 512 bins of each channel are read, whatever nfft the working
// schedule holds.
TEST_F(SpectrumTest, OtherFftLengthStaysInsideTheDensity) {
    std::vector<double> d(1024, 1.0);
    for (int nfft : {4096, 0, -512}) {
        cfg_time_step.nfft = nfft;
        run(d);  // ASan would flag a read past the 1024 values
    }
    // With nfft 4096 band 8 (37-45 Hz) maps to bins 607-737: only the last
    // bin, 511, is summed.
    cfg_time_step.nfft = 4096;
    run(d);
    // The one bin sums to 1, whose log is 0; in logp only the bin width 250 / 4096 remains.
    EXPECT_EQ(logi[16], 0.0);
    EXPECT_TRUE(algtest::same_bits(logp[16], alg::log10(250.0 / 4096)));
}

TEST_F(SpectrumTest, ChannelsOfAlgFftAreIndependent) {
    std::vector<double> in(1024), solo(1024, 0.0), out(1024), out_solo(1024);
    for (int i = 0; i < 1024; ++i) in[i] = std::sin(0.05 * i * i) * 20.0 + (i < 512 ? 5.0 : -3.0);
    // Channel 0 stays silent here, so any leak between channels would change the bits of channel
    // 1.
    std::memcpy(&solo[512], &in[512], 512 * sizeof(double));
    alg_fft(in.data(), out.data());
    alg_fft(solo.data(), out_solo.data());
    EXPECT_EQ(0, std::memcmp(&out[512], &out_solo[512], 512 * sizeof(double)));
    // Channel 0 by hand: sample * window * 1.586, then the FFT.
    Fft f(512);
    // Keep this order of multiplication: regrouping the factors can change the last bit and fail
    // the byte comparison. The result is compared with pr, so alg_fft returns the modulus, not its
    // square.
    for (int n = 0; n < 512; ++n) f.pr[n] = in[n] * window[n] * 1.586;
    f.run(9);
    EXPECT_EQ(0, std::memcmp(out.data(), f.pr.data(), 512 * sizeof(double)));
}

}  // namespace
