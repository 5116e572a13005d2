// What is wrong with a recording, told in the user's terms: figures of the
// raw samples (mains share, offset, drift, the converter rails, the sample
// size), the codes and the amplitude watch the real-time path reported, and
// the analyses a short recording leaves out.  Each diagnostic says what was
// found, what it means for the results and what to do.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <functional>
#include <memory>
#include <new>

#include "alg_extras.h"
#include "circle_tables.h"
#include "session.h"
#include "spool.h"

namespace algcli {
namespace {


// The converter's full scale; the library counts samples from 201600 uV up
// as saturation (the positive rail only).
constexpr double kRail = 201600.0;

// Mains share: 512-sample stretches, linear trend removed, Hann window
// (detrended_hann).
constexpr int kSegment = 512;
static_assert(kSegment == kCircleSegment, "the circle tables are tabulated for this stretch");
// A stretch with a sample at the rail or a jump between two samples (the
// library's jump threshold) is left out, so that its power does not hide the
// hum.
constexpr double kJump = 1000.0;
// A mains share from 5 % of the power on is reported.
constexpr double kMainsShare = 0.05;
// A median beyond 500 uV, or medians of 10 s stretches spreading over more
// than 500 uV: the headband's front end is AC-coupled and delivers neither.
constexpr double kOffset = 500.0;
// Coherence and a DC offset: the coherence windows keep their mean, so an
// offset leaks into the 4-8 Hz bins through the window's side lobes.  On
// simulated EEG (independent channels, 0.335 without offset) the mean 4-8 Hz
// coherence rose by 0.002 at 1 mV, 0.005 at 3 mV, 0.007 at 10 mV, 0.09 at
// 20 mV and 0.43 at 60 mV.  The diagnostic compares the recording's own
// figures: the library's own one against the mean-removed one.
constexpr double kCoherenceOffset = 5000.0;  // an offset that can move coherence (uV)
constexpr double kCoherenceRise = 0.02;      // a rise worth telling (mean 4-8 Hz coherence)
constexpr double kDrift = 500.0;
constexpr int kDriftStretch = 10 * kRate;
// Samples this close together (median absolute deviation) are not EEG in
// microvolts: EEG varies by several microvolts from sample to sample.
constexpr double kTinyMad = 0.5;
// Share of the samples at a rail, and of the steps with a code, from which
// on a channel is reported.
constexpr double kRailShare = 0.01;
constexpr double kCodeShare = 0.05;
// The amplitude watch raised in more than half the steps.
constexpr double kAmplitudeShare = 0.5;
// Steps before "never passes detection" is judged (two seconds).
constexpr int kMinSteps = 4;

// Takes its argument by value because nth_element reorders it. Returns 0 for an empty list.
double median_of(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    double m = v[mid];
    // nth_element leaves nothing larger than m in front of it, so the largest value there is the
    // lower of the two middle ones. For 4, 1, 3, 2 the element at index 2 is 3, the largest before
    // it is 2, and the median is 2.5.
    if (v.size() % 2 == 0) m = 0.5 * (m + *std::max_element(v.begin(), v.begin() + static_cast<long>(mid)));
    return m;
}

// DFT bins whose centre lies in [lo, hi] Hz.
std::vector<int> bins(double lo, double hi) {
    std::vector<int> k;
    // Bin 0 and the bin at half the sample rate are left out. The other bins each have a mirror
    // image in the spectrum, which is what the factor 2 in the band sum relies on.
    for (int b = 1; b < kSegment / 2; ++b) {
        // The bins are 250 / 512 = 0.488 Hz apart, so 49-51 Hz takes bins 101 to 104 and 59-61 Hz
        // takes bins 121 to 124.
        const double f = static_cast<double>(b) * kRate / kSegment;
        if (f >= lo && f <= hi) k.push_back(b);
    }
    return k;
}

// Mains shares of a channel: the power of each 512-sample stretch in
// 49-51 Hz and 59-61 Hz against its whole power, summed over the stretches
// in order.  Stretches with a sample at the rail or a jump are left out.
class MainsShares {
public:
    MainsShares() {
        for (int i = 0; i < kSegment; ++i) {
            cosines_[i] = kCircle[i].cos_angle;
            sines_[i] = kCircle[i].sin_angle;
        }
    }

    void add(const double *seg) {
        ++segments_;
        bool artifact = false;
        for (int i = 0; i < kSegment && !artifact; ++i)
            artifact = std::fabs(seg[i]) >= kRail || (i > 0 && std::fabs(seg[i] - seg[i - 1]) > kJump);
        // A stretch left out adds zeros.
        double energy = 0, p50 = 0, p60 = 0;
        if (!artifact) {
            detrended_hann(seg, w_);
            for (int i = 0; i < kSegment; ++i) energy += w_[i] * w_[i];
            p50 = band(k50_);
            p60 = band(k60_);
        }
        total_ += energy;
        sum50_ += p50;
        sum60_ += p60;
    }

    void finish(ChannelMeasures &m, long long &segments) const {
        segments = segments_;
        m.mains50 = total_ > 0 ? sum50_ / total_ : 0.0;
        m.mains60 = total_ > 0 ? sum60_ / total_ : 0.0;
    }

private:
    // exp(-2 pi i m / N) for m = k * i mod N.
    double band(const std::vector<int> &ks) const {
        double p = 0;
        for (int k : ks) {
            double re = 0, im = 0;
            for (int i = 0; i < kSegment; ++i) {
                const int m = (k * i) % kSegment;
                re += w_[i] * cosines_[m];
                im -= w_[i] * sines_[m];
            }
            p += re * re + im * im;
        }
        // One-sided share of the energy (Parseval: sum |X|^2 = N sum w^2).
        return 2.0 * p / kSegment;
    }

    const std::vector<int> k50_ = bins(49.0, 51.0), k60_ = bins(59.0, 61.0);
    double cosines_[kSegment], sines_[kSegment], w_[kSegment];
    double total_ = 0, sum50_ = 0, sum60_ = 0;
    long long segments_ = 0;
};

}  // namespace

void for_each_stretch(const SampleSpool &spool, int channel, long long length,
                      const std::function<void(const double *)> &fn) {
    // Whole stretches only, read a few hundred thousand samples at a time.
    const long long per_read = std::max(1LL, (1LL << 18) / length) * length;
    std::vector<double> a(static_cast<size_t>(per_read)), b(static_cast<size_t>(per_read));
    const long long whole = spool.size() / length * length;
    for (long long at = 0; at < whole; at += per_read) {
        const long long k = std::min(per_read, whole - at);
        spool.read(at, k, a.data(), b.data());
        const double *x = channel == 0 ? a.data() : b.data();
        for (long long s = 0; s < k; s += length) fn(x + s);
    }
}

SignalMeasures measure_signal(const SampleSpool &spool) {
    SignalMeasures out;
    const long long n = spool.size();
    for (int c = 0; c < 2; ++c) {
        ChannelMeasures &m = out.ch[c];
        if (n == 0) continue;
        // The median and its absolute deviation exactly, in passes over the
        // kept samples rather than from a sorted copy.
        const int got = alg_median_mad_paged(SampleSpool::read_samples, const_cast<SampleSpool *>(&spool), n, c,
                                             &m.median, &m.mad);
        if (got == -4) throw InputError(spool.error());
        if (got != 0) throw std::bad_alloc();
        double lo = INFINITY, hi = -INFINITY;
        for_each_stretch(spool, c, kDriftStretch, [&](const double *x) {
            const double med = median_of(std::vector<double>(x, x + kDriftStretch));
            lo = std::min(lo, med);
            hi = std::max(hi, med);
        });
        m.drift = hi > lo ? hi - lo : 0.0;
        // Rails over every sample, the last partial stretch included.
        constexpr long long kPiece = 1 << 16;
        std::vector<double> a(kPiece), b(kPiece);
        for (long long at = 0; at < n; at += kPiece) {
            const long long k = std::min(kPiece, n - at);
            spool.read(at, k, a.data(), b.data());
            const double *x = c == 0 ? a.data() : b.data();
            for (long long i = 0; i < k; ++i) {
                m.positive_rail += x[i] >= kRail ? 1 : 0;
                m.negative_rail += x[i] <= -kRail ? 1 : 0;
            }
        }
        auto mains = std::make_unique<MainsShares>();
        for_each_stretch(spool, c, kSegment, [&](const double *seg) { mains->add(seg); });
        mains->finish(m, out.segments);
    }
    return out;
}

void diagnose(SessionRecording &r) {
    std::vector<Diagnostic> &d = r.diagnostics;
    d.clear();
    const char *ch[2] = {r.labels[0].c_str(), r.labels[1].c_str()};
    const long long steps = static_cast<long long>(r.steps.size());

    // Codes per channel over the steps.
    long long code_steps[2][13] = {}, amplitude = 0;
    for (const StepRow &s : r.steps) {
        for (int c = 0; c < 2; ++c) code_steps[c][std::clamp(s.result.signal_code[c], 0, 12)]++;
        amplitude += s.amplitude_flag ? 1 : 0;
    }
    auto share = [&](long long k) { return steps ? static_cast<double>(k) / static_cast<double>(steps) : 0.0; };

    // ------------------------------------------------------------ units
    for (int c = 0; c < 2; ++c) {
        const ChannelMeasures &m = r.raw.ch[c];
        if (r.samples == 0 || m.mad >= kTinyMad) continue;
        Diagnostic g;
        g.id = "units";
        g.severity = "warning";
        if (m.mad == 0.0) {
            g.title = fmt("%s: more than half the samples have the same value (%.6g)", ch[c], m.median);
            g.meaning = "The channel carries no EEG: an unconnected input, a disabled channel or a column that is not a signal.";
            g.action = "Check that the right columns or signals were read (--columns, --channels) and that the electrode is connected.";
        } else {
            g.title = fmt("%s: median absolute deviation %.3g (EEG in microvolts has several)", ch[c], m.mad);
            g.meaning = "The samples look like volts or millivolts. The library expects microvolts: its thresholds (100 uV amplitude, "
                        "1000 uV jumps) never fire and the flat-line test fires on every step.";
            g.action = "Give the unit of a CSV file with --unit mV or --unit V, or convert the recording to microvolts "
                       "(volts times 1e6, millivolts times 1e3).";
        }
        g.figures = {{"channel", c}, {"label", r.labels[c]}, {"median_absolute_deviation", m.mad}};
        d.push_back(g);
    }

    // ------------------------------------------------------------ mains
    for (int hz : {50, 60}) {
        double worst = 0;
        for (int c = 0; c < 2; ++c) worst = std::max(worst, hz == 50 ? r.raw.ch[c].mains50 : r.raw.ch[c].mains60);
        if (worst < kMainsShare) continue;
        Diagnostic g;
        g.id = hz == 50 ? "mains_50hz" : "mains_60hz";
        g.severity = "warning";
        const double s0 = hz == 50 ? r.raw.ch[0].mains50 : r.raw.ch[0].mains60;
        const double s1 = hz == 50 ? r.raw.ch[1].mains50 : r.raw.ch[1].mains60;
        g.title = fmt("mains interference at %d Hz: %.1f%% of the power of %s and %.1f%% of %s lies in %d-%d Hz", hz,
                      100.0 * s0, ch[0], 100.0 * s1, ch[1], hz - 1, hz + 1);
        const long long peak50 = code_steps[0][3] + code_steps[1][3];
        if (hz == 50) {
            g.meaning = fmt("The library's 49-51 Hz stop band removes 50 Hz from the filtered signal, so the band powers are "
                            "not affected, but the raw-window detector marks steps with a strong 50 Hz peak (code 3, "
                            "'peak near 50 Hz') as artifacts and gives no result for them: %lld channel-steps here.", peak50);
            const bool lost = steps > 0 && static_cast<double>(peak50) > kCodeShare * static_cast<double>(2 * steps);
            g.action = r.notch == 50 ? "The samples were notched at 50 Hz (--notch 50) before the library."
                       : lost ? "Move cables away from mains wiring and check the reference electrode. Rerun with "
                                "--notch 50 to recover the steps lost to code 3 (the results are then those of the "
                                "notched signal)."
                              : "Move cables away from mains wiring and check the reference electrode. Few steps were "
                                "lost to code 3, so --notch 50 would change little.";
        } else {
            g.meaning = fmt("60 Hz lies outside the library's 49-51 Hz stop band: it passes the 2-65 Hz stage-1 filter and "
                            "adds to the stage-1 amplitude that the amplitude watch judges (raised in %lld of %lld steps "
                            "here). The band powers end at 45 Hz and barely change, and the detector's peak tests look "
                            "at 25 and 50 Hz only, so no step is flagged for it.",
                            amplitude, steps);
            g.action = r.notch == 60 ? "The samples were notched at 60 Hz (--notch 60) before the library."
                                     : "Rerun with --notch 60 to remove it before the library (the results are then "
                                       "those of the notched signal); move cables away from mains wiring.";
        }
        g.figures = {{"hz", hz}, {"share", {s0, s1}}, {"steps_with_code_3", peak50}, {"notch", r.notch}};
        d.push_back(g);
    }

    // ------------------------------------------------------ offset, drift
    {
        const ChannelMeasures &m0 = r.raw.ch[0], &m1 = r.raw.ch[1];
        const bool off = std::fabs(m0.median) > kOffset || std::fabs(m1.median) > kOffset;
        const bool drift = m0.drift > kDrift || m1.drift > kDrift;
        if (r.samples > 0 && (off || drift)) {
            Diagnostic g;
            g.id = "dc_offset";
            g.severity = "warning";
            g.title = fmt("%s: median %.0f uV on %s and %.0f uV on %s, drift %.0f uV and %.0f uV (range of the 10 s medians)",
                          off && drift ? "DC offset and drift" : off ? "DC offset" : "drift", m0.median, ch[0], m1.median,
                          ch[1], m0.drift, m1.drift);
            g.meaning = "The headband's front end delivers samples centred on 0 uV. An offset or drift this "
                        "size comes from a DC-coupled amplifier, a poor electrode contact or a polarised electrode. The "
                        "library's 2 Hz high-pass removes it from the band powers, but it brings the signal closer to the "
                        "converter rail and the filters need a moment to settle at the start.";
            g.action = "Check the electrode contact and the reference; with a DC-coupled amplifier, high-pass the "
                       "recording (or subtract its median) before the analysis.";
            g.figures = {{"median_uv", {m0.median, m1.median}}, {"drift_uv", {m0.drift, m1.drift}}};
            d.push_back(g);
        }
    }

    // ------------------------------------------------- coherence and DC
    if (r.coherence.windows) {
        const double a = r.coherence.both_plain, b = r.coherence.both_removed;
        const long long n = r.coherence.both;
        const double plain = n ? a / static_cast<double>(n) : NAN, removed = n ? b / static_cast<double>(n) : NAN;
        const double worst = std::max(std::fabs(r.raw.ch[0].median), std::fabs(r.raw.ch[1].median));
        if (n && plain - removed >= kCoherenceRise) {
            Diagnostic g;
            g.id = "coherence_dc";
            g.severity = "warning";
            g.title = fmt("coherence inflated by the DC offset: mean 4-8 Hz coherence %.3f, %.3f with each window's mean "
                          "removed (offset %.0f uV)",
                          plain, removed, worst);
            g.meaning = "The library's coherence windows keep their mean (that is its definition), so a DC offset leaks into the 4-8 Hz bins "
                        "through the window's side lobes and makes the channels look more alike than they are. Offsets "
                        "under about 5 mV move it by less than 0.01; tens of millivolts can double it.";
            g.action = "Read the mean-removed figure (alg coherence --detrend, coherence(..., detrend=True) in Python), "
                       "or subtract each channel's median before the analysis.";
            g.figures = {{"coherence", plain}, {"coherence_mean_removed", removed}, {"offset_uv", worst},
                         {"offset_threshold_uv", kCoherenceOffset}};
            d.push_back(g);
        } else if (worst > kCoherenceOffset && n) {
            // An offset large enough to matter that did not move this recording's coherence: say so in the offset
            // diagnostic's figures.
            for (Diagnostic &g : d)
                if (g.id == "dc_offset")
                    g.figures["coherence"] = {{"coherence", plain}, {"coherence_mean_removed", removed}};
        }
    }

    // ------------------------------------------------------------ rails
    for (int c = 0; c < 2; ++c) {
        const ChannelMeasures &m = r.raw.ch[c];
        for (int sign : {1, -1}) {
            const long long k = sign > 0 ? m.positive_rail : m.negative_rail;
            if (r.samples == 0 || static_cast<double>(k) < kRailShare * static_cast<double>(r.samples)) continue;
            Diagnostic g;
            g.id = sign > 0 ? "positive_rail" : "negative_rail";
            g.severity = "warning";
            g.title = fmt("%s: %.1f%% of the samples (%.1f s) at the converter's %s rail", ch[c],
                          100.0 * static_cast<double>(k) / static_cast<double>(r.samples), static_cast<double>(k) / kRate,
                          sign > 0 ? "positive" : "negative");
            g.meaning = sign > 0 ? "The amplifier was driven to full scale: the electrode lost contact or moved. "
                                   "The library marks those steps 'saturation' (code 1) and gives no result for them."
                                 : "The amplifier was driven to its negative full scale. The library counts only the "
                                   "positive rail as saturation, so these stretches are judged as ordinary signal "
                                   "(a jump or a flat line at best) and can give results from a dead input.";
            g.action = "Check the electrode's contact and cable; discard or cut the stretches at the rail.";
            g.figures = {{"channel", c}, {"label", r.labels[c]}, {"samples", k}};
            d.push_back(g);
        }
    }

    // ------------------------------------------------- real-time codes
    if (steps > 0 && share(amplitude) > kAmplitudeShare) {
        Diagnostic g;
        g.id = "amplitude_watch";
        g.severity = "warning";
        g.title = fmt("the amplitude watch was raised in %.0f%% of the steps (%lld of %lld)", 100.0 * share(amplitude),
                      amplitude, steps);
        g.meaning = "The stage-1 signal exceeded 100 uV within the last 512 samples in most steps: eye movements, "
                    "muscle, movement, strong interference or wrong units. Indices computed on such steps are unreliable.";
        g.action = "Ask the wearer to relax and keep still, check the electrodes, and look at the mains and unit "
                   "diagnostics above.";
        g.figures = {{"steps", steps}, {"raised", amplitude}};
        d.push_back(g);
    }
    for (int c = 0; c < 2 && steps > 0; ++c) {
        for (int code : {1, 5}) {
            const long long k = code_steps[c][code];
            if (share(k) <= kCodeShare) continue;
            Diagnostic g;
            g.id = code == 1 ? "saturation" : "flat_line";
            g.severity = "warning";
            g.title = fmt("%s: %s in %.0f%% of the steps (%lld of %lld)", ch[c], code == 1 ? "saturation" : "flat line",
                          100.0 * share(k), k, steps);
            g.meaning = code == 1 ? "The amplifier sat at its rail in these steps: a lost or moving electrode."
                                  : "The channel barely changed in these steps: a disconnected electrode, a stuck "
                                    "amplifier, or samples in volts or millivolts.";
            g.action = "Check the electrode's contact and cable before recording again.";
            g.figures = {{"channel", c}, {"label", r.labels[c]}, {"code", code}, {"steps", k}};
            d.push_back(g);
        }
        if (steps >= kMinSteps && code_steps[c][0] == 0) {
            int worst = 1;
            for (int k = 1; k < 13; ++k)
                if (code_steps[c][k] > code_steps[c][worst]) worst = k;
            Diagnostic g;
            g.id = "never_clean";
            g.severity = "warning";
            g.title = fmt("%s never passed detection: no clean step in %lld (most often '%s')", ch[c], steps,
                          signal_word(worst, c));
            g.meaning = "The library gives no result for a step in which either channel fails detection, so nothing "
                        "of this recording was analysed.";
            g.action = "Fix the channel named in the diagnostics above (contact, cable, units) and record again.";
            g.figures = {{"channel", c}, {"label", r.labels[c]}, {"most_common_code", worst}};
            d.push_back(g);
        }
    }

    diagnose_recording(r);

    // The same finding on both channels is told once.
    for (size_t i = 0; i < d.size(); ++i)
        for (size_t j = i + 1; j < d.size(); ++j)
            if (d[j].id == d[i].id && d[j].meaning == d[i].meaning && d[j].action == d[i].action) {
                d[i].title += "; " + d[j].title;
                d[i].figures = d[i].figures.is_array() ? d[i].figures : ojson::array({d[i].figures});
                d[i].figures.push_back(d[j].figures);
                d.erase(d.begin() + static_cast<long>(j));
                --j;
            }

    // ---------------------------------------------------- skipped analyses
    if (!r.skipped.empty()) {
        Diagnostic g;
        g.id = "too_short";
        bool realtime = false;
        std::string names;
        ojson list = ojson::array();
        for (const Skipped &s : r.skipped) {
            realtime = realtime || s.analysis == "realtime";
            names += (names.empty() ? "" : ", ") + s.analysis;
            g.details.push_back(s.analysis + ": " + s.reason);
            list.push_back(s.analysis);
        }
        g.severity = realtime ? "warning" : "note";
        g.title = fmt("recording too short for %zu analys%s: %s", r.skipped.size(), r.skipped.size() == 1 ? "is" : "es",
                      names.c_str());
        g.meaning = "These analyses need more signal than the recording holds; they were skipped and their figures are "
                    "left out of the summary.";
        g.action = "Record for longer to get them.";
        g.figures = {{"skipped", list}};
        d.push_back(g);
    }
}

}  // namespace algcli
