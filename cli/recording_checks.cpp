// Diagnostics for recordings made elsewhere: a spectrum that ends well below
// 125 Hz (a recording resampled from a lower rate), an awake recording on
// the sleep path, and what raises the amplitude watch on forehead channels.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "alg_algorithm.h"
#include "circle_tables.h"
#include "events.h"
#include "session.h"
#include "spool.h"

namespace algcli {
namespace {

// The FFT call in SpectrumSum passes 9 as its exponent (2^9 = 512), so this length, that exponent
// and the circle tables have to change together.
constexpr int kSegment = ALG_NFFT;
static_assert(kSegment == kCircleSegment, "the circle tables are tabulated for this stretch");
constexpr double kRail = 201600.0;
constexpr double kJump = 1000.0;
// 250 Hz over 512 samples makes a bin about 0.488 Hz wide, so bins 4 and 254 stand for 1.95 Hz and
// 124.0 Hz.
constexpr double kBinHz = static_cast<double>(kRate) / kSegment;
// Power summed over 2-124 Hz; the spectrum ends where less than this share
// of it lies above.
constexpr int kFirstBin = 4, kLastBin = 254;
constexpr double kEmptyShare = 1e-5;
// A spectrum that ends below this is that of a lower rate: a recording at
// 250 Hz keeps its noise floor up to its anti-aliasing filter (about 100 Hz
// and above).
constexpr double kBandLimitHz = 80.0;
// The comparison is strict: exactly half of the blocks flagged raises no diagnostic.
constexpr double kMostBlocks = 0.5;  // the sleep path flagging most of its blocks
constexpr double kCauseShare = 0.5;  // a cause present in most raised steps
constexpr double kMainsCause = 0.05; // mains share that raises the stage-1 amplitude

// Power spectrum (Hann window, mean and trend removed) summed over the
// 512-sample stretches of a channel without a contact fault.
class SpectrumSum {
public:
    // Keeps references to both totals, so they must outlive this object, and power needs at least
    // kSegment / 2 + 1 = 257 entries.
    explicit SpectrumSum(std::vector<double> &power, long long &segments) : power_(power), segments_(segments) {}

    // Adds one stretch of kSegment samples to the sum, or drops it whole if a single sample is not
    // finite, reaches the rail or jumps by more than kJump from its neighbour. One step would
    // spread power over the whole spectrum and hide where it ends. The jump across the border of
    // two stretches is not looked at.
    void add(const double *seg) {
        bool fault = false;
        for (int i = 0; i < kSegment && !fault; ++i)
            fault = !std::isfinite(seg[i]) || std::fabs(seg[i]) >= kRail ||
                    (i > 0 && std::fabs(seg[i] - seg[i - 1]) > kJump);
        if (fault) return;
        detrended_hann(seg, pr_.data());
        // The signal is real, so the imaginary input is zero. It is refilled for each stretch
        // because the work buffers are reused.
        std::fill(pi_.begin(), pi_.end(), 0.0);
        kfft(pr_.data(), pi_.data(), kSegment, 9, fr_.data(), fi_.data());
        // The spectrum of a real signal is symmetric, so bins 0 to 256 hold all of it. The sums
        // stay unscaled, which is enough because they are used as ratios.
        for (int k = 0; k <= kSegment / 2; ++k)
            power_[static_cast<size_t>(k)] += fr_[static_cast<size_t>(k)] * fr_[static_cast<size_t>(k)] +
                                              fi_[static_cast<size_t>(k)] * fi_[static_cast<size_t>(k)];
        ++segments_;
    }

private:
    std::vector<double> &power_;
    long long &segments_;
    // The other three buffers are copies of pr_, so pr_ must stay declared first: members are
    // initialised in the order of declaration.
    std::vector<double> pr_ = std::vector<double>(kSegment), pi_ = pr_, fr_ = pr_, fi_ = pr_;
};

}  // namespace

// Sums the spectra of both channels, then walks down from the top bin to find where the power
// begins. When no stretch is usable or the sum is not positive, top_hz and share_above keep their
// 0.
BandLimit measure_band_limit(const SampleSpool &spool) {
    BandLimit b;
    std::vector<double> power(kSegment / 2 + 1, 0.0);
    // Channel 0's stretches, then channel 1's, into one sum.
    SpectrumSum sum(power, b.segments);
    for (int c = 0; c < 2; ++c) for_each_stretch(spool, c, kSegment, [&](const double *seg) { sum.add(seg); });
    double total = 0;
    for (int k = kFirstBin; k <= kLastBin; ++k) total += power[static_cast<size_t>(k)];
    // Written as !(total > 0) so that a NaN total returns here too, as does a zero one that would
    // be divided by below.
    if (b.segments == 0 || !(total > 0)) return b;
    // From the top down: the lowest bin above which less than kEmptyShare of
    // the power lies.
    double above = 0;
    int k = kLastBin;
    // The bin is tested together with what lies above it before it is passed, so above stays under
    // the limit. With a total of 1,000,000 the limit is 10: if bins 205 to 254 hold 5 together and
    // bin 204 holds 50, the walk stops at k = 204 because 55 is over 10. That gives 99.6 Hz and a
    // share of 5e-6.
    while (k > kFirstBin && (above + power[static_cast<size_t>(k)]) / total < kEmptyShare) {
        above += power[static_cast<size_t>(k)];
        --k;
    }
    b.top_hz = k * kBinHz;
    b.share_above = above / total;
    return b;
}

// Besides adding entries, this rewrites the "flat_line" and "amplitude_watch" entries in place, so
// those must already be in r.diagnostics when it is called.
void diagnose_recording(SessionRecording &r) {
    std::vector<Diagnostic> &d = r.diagnostics;
    const long long steps = static_cast<long long>(r.steps.size());
    const char *ch[2] = {r.labels[0].c_str(), r.labels[1].c_str()};

    // ------------------------------------------------ a resampled recording
    if (r.band_limit.segments > 0 && r.band_limit.top_hz < kBandLimitHz) {
        // Signal code 5 is the one counted as flat line, separately for each channel.
        long long flat[2] = {0, 0};
        for (const StepRow &s : r.steps)
            for (int c = 0; c < 2; ++c) flat[c] += s.result.signal_code[c] == 5 ? 1 : 0;
        // A recording without steps gets a share of 0 instead of a division by zero.
        const double share0 = steps ? static_cast<double>(flat[0]) / static_cast<double>(steps) : 0.0;
        const double share1 = steps ? static_cast<double>(flat[1]) / static_cast<double>(steps) : 0.0;
        // Twice the top of the spectrum, to the nearest 5 Hz (a resampler's
        // anti-aliasing filter ends a little below half the rate).
        const double rate = 5.0 * std::round(2.0 * r.band_limit.top_hz / 5.0);
        Diagnostic g;
        g.id = "band_limited";
        // More than 5% flat-line steps on either channel means lost results, hence a warning;
        // otherwise the finding is for information.
        g.severity = share0 > 0.05 || share1 > 0.05 ? "warning" : "note";
        // A spectrum ending at bin 120 (58.6 Hz) is reported as about 115 Hz: 2 x 58.6 / 5 = 23.4,
        // rounded to 23, times 5.
        g.title = fmt("almost no power above %.1f Hz (%.2g of the 2-124 Hz power): probably recorded at about %.0f Hz "
                      "and resampled to 250 Hz",
                      r.band_limit.top_hz, r.band_limit.share_above, rate);
        g.meaning = fmt("A recording resampled from a lower rate holds nothing above half that rate, so neighbouring "
                        "samples differ little: the flat-line test (20 successive differences adding up to less than "
                        "5 uV) fires on quiet stretches that still hold signal. Flat line here: %.0f%% of the steps of "
                        "%s and %.0f%% of %s; those steps give no result, although the electrodes were connected. "
                        "The band powers of the other steps are not affected (the bands end at 45 Hz).",
                        100.0 * share0, ch[0], 100.0 * share1, ch[1]);
        g.action = "Read the flat-line codes of this recording as a consequence of the resampling, not as lost "
                   "contact. Where the original recording exists at 250 Hz or more, analyse that one.";
        // Each pair that starts with a string becomes a member of a JSON object, while the two
        // flat-line counts become an array, channel 0 first.
        g.figures = {{"top_hz", r.band_limit.top_hz},
                     {"share_above", r.band_limit.share_above},
                     {"original_rate_hz", rate},
                     {"flat_line_steps", {flat[0], flat[1]}},
                     {"steps", steps}};
        // Pushed before the loop below takes references into d, since push_back may move the
        // elements.
        d.push_back(g);
        // The flat-line diagnostic's reading (a disconnected electrode) does
        // not apply here.
        for (Diagnostic &f : d)
            if (f.id == "flat_line")
                f.action = "The recording looks resampled from a lower rate (see the band-limited diagnostic): "
                           "the flat-line codes come from the smooth signal, not from the contact.";
    }

    // ------------------------------------------------- the sleep path flags
    if (r.sleep_run && r.sleep.blocks > 0 &&
        static_cast<double>(r.sleep.bad_blocks) > kMostBlocks * static_cast<double>(r.sleep.blocks)) {
        const SleepOutcome &s = r.sleep;
        const double blocks = static_cast<double>(s.blocks);
        // Shares of all blocks, not of the flagged ones: with 200 blocks, 120 flagged and 90 of
        // them by power, the title says 60% flagged and 45% by the power test.
        const double jump = static_cast<double>(s.bad_by_jump) / blocks,
                     amplitude = static_cast<double>(s.bad_by_amplitude) / blocks,
                     power = static_cast<double>(s.bad_by_power) / blocks;
        Diagnostic g;
        g.id = "sleep_flags";
        g.severity = "warning";
        g.title = fmt("the sleep path flagged %.0f%% of its blocks: %.0f%% by its amplitude watch (stage-1 signal over "
                      "100 uV), %.0f%% by the 20-45 Hz power test, %.0f%% by saturation or jumps",
                      100.0 * static_cast<double>(s.bad_blocks) / blocks, 100.0 * amplitude, 100.0 * power, 100.0 * jump);
        long long blinks = 0, muscle = 0;
        // An event of any kind other than a blink is counted as muscle, so a new event kind would
        // need its own case here.
        for (const alg_event_t &e : r.found) (e.kind == ALG_EVENT_BLINK ? blinks : muscle)++;
        std::string why;
        // The largest share picks the explanation. On a tie the power test goes before the
        // amplitude watch, and that before jumps.
        if (power >= amplitude && power >= jump)
            why = fmt("Most flags come from the 20-45 Hz power test: power in that band above the sleep path's artifact "
                      "limit is muscle activity, which is high while the wearer is awake and tense (%lld muscle bursts "
                      "were found) and falls as they fall asleep.",
                      muscle);
        else if (amplitude >= jump)
            why = fmt("Most flags come from the amplitude watch: the stage-1 signal goes over 100 uV with eye blinks "
                      "and movements of an awake wearer (%lld blinks were found), and each flag is held for 512 "
                      "samples.",
                      blinks);
        else
            why = "Most flags come from saturation or jumps in the raw signal: the electrodes lost contact or moved.";
        g.meaning = why + " A flagged block adds no spindle-band RMS of its own to the history (it repeats the "
                          "previous one), so spindles cannot be followed through stretches like these.";
        g.action = "The sleep path is made for a wearer falling asleep; on an awake recording these flags are what it "
                   "should do. If the wearer did sleep, check the electrode contact and look at the muscle and "
                   "amplitude diagnostics.";
        g.figures = {{"blocks", s.blocks},
                     {"bad_blocks", s.bad_blocks},
                     {"by_jump_or_saturation", s.bad_by_jump},
                     {"by_amplitude", s.bad_by_amplitude},
                     {"by_power_20_45hz", s.bad_by_power}};
        d.push_back(g);
    }

    // --------------------------------- what raises the amplitude watch
    for (Diagnostic &g : d) {
        // The first entry with this id is completed, and the break at the end of the body leaves
        // the loop after it.
        if (g.id != "amplitude_watch") continue;
        long long raised = 0, with_blink = 0, with_muscle = 0;
        for (const StepRow &s : r.steps) {
            if (!s.amplitude_flag) continue;
            ++raised;
            // The window of a step is the ALG_NFFT samples that end at s.sample: for sample 2000
            // the search runs from 1488 to 2000. A step counts once however many events it holds,
            // but it can count for both blinks and muscle, so the two shares may add up to more
            // than 100%.
            with_blink += events_in(r.found, ALG_EVENT_BLINK, s.sample - ALG_NFFT, s.sample) > 0 ? 1 : 0;
            with_muscle += events_in(r.found, ALG_EVENT_MUSCLE, s.sample - ALG_NFFT, s.sample) > 0 ? 1 : 0;
        }
        // Without raised steps there are no shares to take, and the entry stays as it was.
        if (raised == 0) break;
        const double mains60 = std::max(r.raw.ch[0].mains60, r.raw.ch[1].mains60);
        std::vector<std::string> causes;
        ojson found = ojson::array();
        // The mains share is measured on the raw samples, before any notch, so it stays high even
        // when the 60 Hz notch has removed the hum. The test of r.notch keeps hum from being named
        // as the cause then.
        if (mains60 >= kMainsCause && r.notch != 60) {
            causes.push_back(fmt("60 Hz mains hum (%.0f%% of the power; it passes the pre-filter, whose stop band is "
                                 "49-51 Hz)",
                                 100.0 * mains60));
            found.push_back("mains_60hz");
        }
        // With 25 of 40 raised steps holding a blink the share is 0.625, which reaches kCauseShare
        // and names blinks as a cause.
        const double blink_share = static_cast<double>(with_blink) / static_cast<double>(raised);
        if (blink_share >= kCauseShare) {
            causes.push_back(fmt("eye blinks (a blink lies in the window of %.0f%% of the raised steps)", 100.0 * blink_share));
            found.push_back("blinks");
        }
        const double muscle_share = static_cast<double>(with_muscle) / static_cast<double>(raised);
        if (muscle_share >= kCauseShare) {
            causes.push_back(fmt("muscle bursts (in %.0f%% of the raised steps)", 100.0 * muscle_share));
            found.push_back("muscle");
        }
        if (!causes.empty()) {
            std::string list;
            // Joins the causes as "a", "a and b" or "a, b and c".
            for (size_t i = 0; i < causes.size(); ++i) list += (i ? (i + 1 == causes.size() ? " and " : ", ") : "") + causes[i];
            g.title += "; cause: " + list;
            // One hint at most is put before the existing action, and hum goes before blinks.
            // Muscle alone changes the title but not the action.
            if (mains60 >= kMainsCause && r.notch != 60)
                g.action = "Rerun with --notch 60 so that the hum no longer counts. " + g.action;
            else if (blink_share >= kCauseShare)
                g.action = "On forehead electrodes blinks raise the watch in most steps: read it there as a blink "
                           "indicator (the blink events say which steps), not as a fault. " + g.action;
        }
        // Written even when no cause was found; the empty array then says that none reached its
        // threshold.
        g.figures["causes"] = found;
        g.figures["raised_steps_with_blink"] = with_blink;
        g.figures["raised_steps_with_muscle"] = with_muscle;
        break;
    }
}

}  // namespace algcli
