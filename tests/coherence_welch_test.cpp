// Welch spectra and inter-channel coherence.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "alg_algorithm.h"
#include "support.h"

namespace {

using Signal = std::vector<double>;
// A 256-sample segment has 256 / 2 + 1 = 129 one-sided bins, 0 to 128, spaced 250 / 256 = 0.977 Hz
// apart.
constexpr int kBins = 129;

// The fixed seed makes a signal repeatable within one standard library, but the output of
// normal_distribution differs between libraries. Expected values are therefore computed from the
// signal itself, not stored.
Signal noise(unsigned seed, double scale = 20.0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, scale);
    Signal x(512);
    for (auto &v : x) v = d(rng);
    return x;
}

// A 10 Hz rhythm plus noise, like an EEG channel.
Signal eeg_like(unsigned seed) {
    Signal x = noise(seed);
    // The seed doubles as a phase in radians, so two channels with different seeds differ in the
    // rhythm's phase as well as in the noise.
    for (int n = 0; n < 512; ++n) x[n] += 30.0 * std::sin(2 * M_PI * 10.0 * n / 250.0 + seed);
    return x;
}

Signal pxx_of(const Signal &x) {
    Signal p(kBins);
    pwelch_fun(x.data(), p.data());
    return p;
}

Signal pxy_of(const Signal &x, const Signal &y) {
    Signal p(kBins);
    cpsd_fun(x.data(), y.data(), p.data());
    return p;
}

Signal coh_of(const Signal &x, const Signal &y) {
    Signal c(kBins);
    mscohere_fun(x.data(), y.data(), c.data());
    return c;
}

TEST(CoherenceWindow, SymmetricHammingToFifteenDigits) {
    EXPECT_EQ(coherenceWindow[0], 0.08);
    EXPECT_EQ(coherenceWindow[1], 0.0801396320901791);
    EXPECT_EQ(coherenceWindow[2], 0.0805584435906266);
    EXPECT_EQ(coherenceWindow[3], 0.0812561802425375);
    EXPECT_EQ(coherenceWindow[127], 0.999965090652822);
    EXPECT_EQ(coherenceWindow[128], 0.999965090652822);
    EXPECT_EQ(coherenceWindow[255], 0.08);
    for (int n = 0; n < 256; ++n) {
        EXPECT_EQ(coherenceWindow[n], coherenceWindow[255 - n]) << n;
        // The divisor is 255, not 256, which makes the window symmetric: n = 0 and n = 255 both
        // give 0.54 - 0.46 = 0.08.
        EXPECT_NEAR(coherenceWindow[n], 0.54 - 0.46 * std::cos(2 * M_PI * n / 255), 1e-15) << n;
    }
}

TEST(WelchSpectra, SegmentTransformsAgree) {
    const Signal x = eeg_like(3);
    // Both transforms work in place and leave the modulus in their input, so each needs its own
    // copy of the segment.
    Signal a(x.begin(), x.begin() + 256), b = a, re(256), im(256);
    alg_fft_s(a.data());
    alg_fft_cpsd(b.data(), re.data(), im.data());
    for (int k = 0; k < 256; ++k) {
        EXPECT_TRUE(algtest::same_bits(a[k], b[k])) << k;
        EXPECT_TRUE(algtest::same_bits(b[k], std::sqrt(re[k] * re[k] + im[k] * im[k]))) << k;
    }
    // Bin 0 is the sum of the windowed, scaled samples (no mean is removed).
    double dc = 0.0;
    // This factor differs from a plain 1.586 by about 2e-8 relative, more than the 1e-9 allowed
    // below, so the two are not interchangeable here.
    for (int n = 0; n < 256; ++n) dc += x[n] * coherenceWindow[n] * 1.5859999656677246;
    EXPECT_NEAR(re[0], dc, 1e-9 * std::fabs(dc) + 1e-9);
}

TEST(WelchSpectra, ZeroSignal) {
    const Signal zero(512, 0.0), y = eeg_like(1);
    for (double v : pxx_of(zero)) EXPECT_EQ(v, 0.0);
    for (double v : pxy_of(zero, y)) EXPECT_EQ(v, 0.0);
    for (double v : pxy_of(y, zero)) EXPECT_EQ(v, 0.0);
}

TEST(WelchSpectra, ScalingByTwoIsExact) {
    const Signal x = eeg_like(5), y = eeg_like(6);
    Signal x2 = x;
    // Doubling changes just the exponent, so rounding is unaffected. Auto power grows with the
    // square, 4, while the cross spectrum has one scaled factor and grows by 2.
    for (auto &v : x2) v *= 2.0;
    const Signal p = pxx_of(x), p2 = pxx_of(x2), c = pxy_of(x, y), c2 = pxy_of(x2, y);
    for (int k = 0; k < kBins; ++k) {
        EXPECT_TRUE(algtest::same_bits(p2[k], 4.0 * p[k])) << k;
        EXPECT_TRUE(algtest::same_bits(c2[k], 2.0 * c[k])) << k;
    }
}

TEST(WelchSpectra, CrossSpectrumOfASignalWithItselfIsItsAutoSpectrum) {
    const Signal x = eeg_like(7);
    const Signal p = pxx_of(x), c = pxy_of(x, x);
    for (int k = 0; k < kBins; ++k) EXPECT_NEAR(c[k], p[k], 1e-13 * p[k]) << k;
}

TEST(WelchSpectra, DcAndNyquistCarryHalfWeight) {
    // Period 128: the three segments are identical, so every Welch bin is
    // the weighted |X|^2 of one segment.
    Signal x(512);
    const Signal base = noise(9);
    // Segments start at 0, 128 and 256, so a period of 128 gives them equal samples. The offset of
    // 5 puts clear power into bin 0, whose weight is under test.
    for (int n = 0; n < 512; ++n) x[n] = base[n % 128] + 5.0;
    Signal m(x.begin(), x.begin() + 256);
    alg_fft_s(m.data());
    const Signal p = pxx_of(x);
    for (int k = 0; k < kBins; ++k) {
        // m already holds the modulus. The factor 2 folds in the mirrored negative frequency, as
        // bin 1 stands for 1 and 255; bins 0 and 128 have no mirror and lose it.
        const double full = 2.0 * m[k] * m[k] / 256.0 / 250.0;
        const double expect = (k == 0 || k == 128) ? full / 2.0 : full;
        EXPECT_NEAR(p[k], expect, 1e-13 * expect + 1e-300) << k;
    }
}

TEST(Coherence, IdenticalAndProportionalChannelsGiveOne) {
    const Signal x = eeg_like(11);
    Signal y = x;
    // A gain cancels between the cross spectrum and the auto spectra, and so does its sign, so
    // -0.37 must still give 1.
    for (auto &v : y) v *= -0.37;
    for (const Signal &other : {x, y}) {
        for (double v : coh_of(x, other)) EXPECT_NEAR(v, 1.0, 1e-12);
    }
    Signal both = x;
    both.insert(both.end(), y.begin(), y.end());
    EXPECT_NEAR(get_alg_coherence(both.data(), 0), 1.0, 1e-12);    // offset 0: the same samples
    // The second argument is the sample index in the array where the second channel starts; the
    // first channel starts at 0.
    EXPECT_NEAR(get_alg_coherence(both.data(), 512), 1.0, 1e-12);
}

TEST(Coherence, SymmetricInTheChannelsAndBounded) {
    const Signal x = eeg_like(12), y = eeg_like(13);
    const Signal a = coh_of(x, y), b = coh_of(y, x);
    for (int k = 0; k < kBins; ++k) {
        EXPECT_TRUE(algtest::same_bits(a[k], b[k])) << k;
        EXPECT_GE(a[k], 0.0);
        EXPECT_LE(a[k], 1.0 + 1e-12);
    }
    Signal xy = x;
    xy.insert(xy.end(), y.begin(), y.end());
    Signal yx = y;
    yx.insert(yx.end(), x.begin(), x.end());
    EXPECT_TRUE(algtest::same_bits(get_alg_coherence(xy.data(), 512), get_alg_coherence(yx.data(), 512)));
    // The entry point is the 4-8 Hz band of the spectrum.
    EXPECT_TRUE(algtest::same_bits(get_alg_coherence(xy.data(), 512), (((a[5] + a[6]) + a[7]) + a[8]) / 4.0));
}

TEST(Coherence, ChannelOffsetSelectsTheSecondChannel) {
    // Second channel at an arbitrary place in the array.
    const Signal x = eeg_like(14), y = eeg_like(15);
    // The huge filler would change the result if samples 512 to 599, between the channels, were
    // read.
    Signal buf(1200, 1e6);
    std::copy(x.begin(), x.end(), buf.begin());
    std::copy(y.begin(), y.end(), buf.begin() + 600);
    Signal xy = x;
    xy.insert(xy.end(), y.begin(), y.end());
    EXPECT_TRUE(algtest::same_bits(get_alg_coherence(buf.data(), 600), get_alg_coherence(xy.data(), 512)));
}

TEST(Coherence, ZeroChannelGivesNaN) {
    Signal both = eeg_like(16);
    // Growing to 1024 appends 512 zeros as the second channel. Its auto spectrum is zero, so each
    // bin is 0 / 0 and the band mean becomes NaN, which callers have to expect.
    both.resize(1024, 0.0);
    EXPECT_TRUE(std::isnan(get_alg_coherence(both.data(), 512)));
}

TEST(Coherence, BandMeansUseTheirOwnBins) {
    struct Band {
        // Both ends are inclusive and the bands adjoin without sharing a bin, covering 2 to 46.
        int first, last;
    } bands[5] = {{2, 4}, {5, 8}, {9, 13}, {14, 37}, {38, 46}};
    for (int b = 0; b < 5; ++b) {
        Signal c(kBins, 0.0);
        for (int k = bands[b].first; k <= bands[b].last; ++k) c[k] = 1.0;
        c[0] = c[1] = c[47] = c[128] = 1e6;  // bins outside every band are never read
        double out[5];
        freq_coh_cal(c.data(), &out[0], &out[1], &out[2], &out[3], &out[4]);
        // Ones average to exactly 1 and the other bands to exactly 0, so an edge that is off by
        // one bin shows up in some mean.
        for (int o = 0; o < 5; ++o) EXPECT_EQ(out[o], o == b ? 1.0 : 0.0) << b << " " << o;
    }
    // Plain means, added in increasing bin order.
    Signal c(kBins);
    // Most of these fractions are inexact in binary, so the rounded sum can depend on the order of
    // addition. Band 3 has 37 - 14 + 1 = 24 bins.
    for (int k = 0; k < kBins; ++k) c[k] = 1.0 / (k + 3);
    double out[5];
    freq_coh_cal(c.data(), &out[0], &out[1], &out[2], &out[3], &out[4]);
    double sum = 0.0;
    for (int k = 14; k <= 37; ++k) sum += c[k];
    EXPECT_TRUE(algtest::same_bits(out[3], sum / 24.0));
}

}  // namespace
