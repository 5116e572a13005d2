// The band table's description against the library's own band edges and
// filter, and the analyses beside the real-time path: mean-removed
// coherence and the blink and muscle search.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alg_extras.h"

namespace {

// Gain of the stage-1 sections at f Hz, in dB.
double prefilter_gain_db(double f) {
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * f / ALG_RATE_HZ);
    std::complex<double> h = 1.0;
    for (const auto &s : filt1_sos)
        h *= (s[0] + s[1] * z + s[2] * z * z) / (1.0 + s[4] * z + s[5] * z * z);
    return 20.0 * std::log10(std::abs(h));
}

TEST(BandTable, BinsAndEdgesAreThoseTheSpectrumSums) {
    initAll();
    int bins[2 * ALG_BANDS];
    cfg_pxx_range(bins);
    std::set<std::string> names;
    int in_total = 0;
    for (int b = 0; b < ALG_BANDS; ++b) {
        const alg_band_info_t &i = alg_band_table[b];
        SCOPED_TRACE(i.name);
        EXPECT_EQ(i.low_hz, pxx_band_hz[b][0]);
        EXPECT_EQ(i.high_hz, pxx_band_hz[b][1]);
        EXPECT_EQ(i.first_bin, bins[2 * b] - 1);  // cfg_pxx_range is 1-based
        EXPECT_EQ(i.last_bin, bins[2 * b + 1] - 1);
        EXPECT_EQ(i.first_bin_hz, i.first_bin * 250.0 / 512);
        EXPECT_EQ(i.last_bin_hz, i.last_bin * 250.0 / 512);
        EXPECT_EQ(std::string(i.label).rfind(std::string(i.name) + ": ", 0), 0u);
        // The pre-filter passes the effective edges (-3 dB or better).
        EXPECT_GE(prefilter_gain_db(i.effective_low_hz), -3.02);
        names.insert(i.name);
        in_total += i.in_total;
    }
    EXPECT_EQ(names.size(), static_cast<size_t>(ALG_BANDS));
    EXPECT_EQ(in_total, 5);
    // delta's nominal lower edge is cut by the high-pass; its effective one is not.
    EXPECT_LT(prefilter_gain_db(alg_band_table[0].low_hz), -20.0);
}

TEST(BandTable, PrefilterFigures) {
    EXPECT_NEAR(prefilter_gain_db(1.0), alg_prefilter.gain_db_1hz, 0.05);
    EXPECT_NEAR(prefilter_gain_db(2.0), alg_prefilter.gain_db_2hz, 0.05);
    EXPECT_NEAR(prefilter_gain_db(alg_prefilter.low_hz), -3.0, 0.05);
    EXPECT_NEAR(prefilter_gain_db(alg_prefilter.high_hz), -3.0, 0.05);
    EXPECT_LT(prefilter_gain_db(50.0), -100.0);
}

// The settling count follows from the stage-1 step response: the windows
// of the first ALG_SETTLING_STEPS steps begin before it has settled to 0.1 %,
// the next one after.
TEST(BandTable, SettlingStepsFromTheStepResponse) {
    std::vector<double> y(3000);
    std::vector<double> state(2 * 9, 0.0);  // direct form I: (x1, x2) per stage input
    for (size_t n = 0; n < y.size(); ++n) {
        double v = 1.0;
        for (int s = 0; s < 8; ++s) {
            const double *c = filt1_sos[s];
            double *in = &state[2 * s], *out = &state[2 * (s + 1)];
            const double w = c[0] * v + c[1] * in[0] + c[2] * in[1] - c[4] * out[0] - c[5] * out[1];
            in[1] = in[0];
            in[0] = v;
            v = w;
        }
        state[16 + 1] = state[16];
        state[16] = v;
        y[n] = v;
    }
    size_t settled = y.size();
    while (settled > 0 && std::fabs(y[settled - 1]) < 1e-3) --settled;
    EXPECT_EQ(settled, 450u);
    EXPECT_LT((ALG_SETTLING_STEPS - 1) * 125, static_cast<int>(settled));
    EXPECT_GE(ALG_SETTLING_STEPS * 125, static_cast<int>(settled));
}

std::vector<double> noise_pair(unsigned seed, double offset, int n = 512) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 10.0);
    std::vector<double> x(2 * n);
    for (double &v : x) v = g(rng) + offset;
    return x;
}

TEST(MeanRemovedCoherence, IsTheLibraryRoutineOnCentredWindows) {
    const std::vector<double> x = noise_pair(3, 0.0);
    // Noise with a mean of zero to the last bit: the same figure.
    std::vector<double> centred = x;
    for (int c = 0; c < 2; ++c) {
        double sum = 0;
        for (int i = 0; i < 512; ++i) sum = sum + centred[c * 512 + i];
        for (int i = 0; i < 512; ++i) centred[c * 512 + i] -= sum / 512;
    }
    double bands[5], expect[5], spectrum[129];
    EXPECT_EQ(alg_coherence_mean_removed(x.data(), 512, bands), get_alg_coherence(centred.data(), 512));
    mscohere_fun(centred.data(), centred.data() + 512, spectrum);
    freq_coh_cal(spectrum, &expect[0], &expect[1], &expect[2], &expect[3], &expect[4]);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(bands[k], expect[k]);
    EXPECT_TRUE(std::isnan(alg_coherence_mean_removed(nullptr, 512, nullptr)));
}

TEST(MeanRemovedCoherence, AnOffsetNoLongerRaisesIt) {
    double with = 0, without = 0, removed = 0, centred_without = 0;
    for (unsigned s = 0; s < 20; ++s) {
        const std::vector<double> a = noise_pair(s, 0.0), b = noise_pair(s, 60000.0);
        without += get_alg_coherence(a.data(), 512) / 20;
        with += get_alg_coherence(b.data(), 512) / 20;
        removed += alg_coherence_mean_removed(b.data(), 512, nullptr) / 20;
        centred_without += alg_coherence_mean_removed(a.data(), 512, nullptr) / 20;
    }
    EXPECT_GT(with, without + 0.3);  // the offset leaks into the 4-8 Hz bins
    EXPECT_NEAR(removed, centred_without, 1e-9);
    EXPECT_NEAR(removed, without, 1e-4);
}

TEST(Events, ArgumentsAndRoom) {
    alg_event_t e[4];
    std::vector<double> x = noise_pair(1, 0.0, 5000);
    EXPECT_EQ(alg_find_events(nullptr, x.data(), 10, e, 4), -1);
    EXPECT_EQ(alg_find_events(x.data(), nullptr, 10, e, 4), -1);
    EXPECT_EQ(alg_find_events(x.data(), x.data() + 5000, -1, e, 4), -1);
    EXPECT_EQ(alg_find_events(x.data(), x.data() + 5000, 5000, nullptr, 1), -1);
    EXPECT_EQ(alg_find_events(x.data(), x.data() + 5000, 5000, e, -1), -1);
    EXPECT_EQ(alg_find_events(nullptr, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(alg_find_events(x.data(), x.data() + 499, 499, e, 4), 0);  // shorter than 2 s
    // Three blinks on both channels; room for two: three counted, two written.
    for (int at : {1000, 2500, 4000})
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 75; ++k) x[c * 5000 + at + k] += 150 * (0.5 - 0.5 * std::cos(2 * M_PI * k / 75));
    alg_event_t room[3] = {};
    ASSERT_EQ(alg_find_events(x.data(), x.data() + 5000, 5000, room, 2), 3);
    EXPECT_EQ(room[2].kind, 0);
    ASSERT_EQ(alg_find_events(x.data(), x.data() + 5000, 5000, room, 3), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(room[i].kind, ALG_EVENT_BLINK);
        EXPECT_EQ(room[i].channel, -1);
        EXPECT_NEAR(static_cast<double>(room[i].peak), 1000 + 1500 * i + 37, 6);
        EXPECT_LE(room[i].start, 1000 + 1500 * i + 20);
        EXPECT_GE(room[i].end, 1000 + 1500 * i + 55);
        EXPECT_GT(room[i].size, 100);
    }
}

// A non-finite channel gives no events of its own; the other still does.
// Neither detector reports next to a contact fault.
TEST(Events, NonFiniteChannelsAndContactFaults) {
    std::vector<double> x = noise_pair(2, 0.0, 5000);
    for (int k = 0; k < 75; ++k) x[5000 + 2500 + k] += 150 * (0.5 - 0.5 * std::cos(2 * M_PI * k / 75));
    x[10] = NAN;
    alg_event_t e[4];
    ASSERT_EQ(alg_find_events(x.data(), x.data() + 5000, 5000, e, 4), 1);
    EXPECT_EQ(e[0].channel, 1);
    // An electrode pop just before the blink: no blink reported there.
    for (int k = 2400; k < 5000; ++k) x[5000 + k] += 3000 * std::exp(-(k - 2400) / 60.0);
    EXPECT_EQ(alg_find_events(x.data(), x.data() + 5000, 5000, e, 4), 0);
}

}  // namespace
