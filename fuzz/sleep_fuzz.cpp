// The sleep path driven by a small input: the input picks a starting point
// and shapes a few seconds of EEG-like signal from a deterministic generator.
//
// Reaching the onset search needs a six-minute power history and the
// spindle watch needs an onset, far more blocks than one input can afford,
// so the states at a few points of a typical night are built once (from the
// generator, through sleep_detect itself) and each input starts from one of
// them: the load state, two minutes awake (RMS history full), awake then
// drowsy with the power drop three steps away, after the onset, five
// spindles on record (one more confirms), sleep confirmed, two spindles far
// apart (a spindle ending more than 2.2 s on is isolated, a sooner one is
// not), and a steady low power three steps before it fills the history.
// From there the input's bytes choose stretches of awake-to-drowsy signal,
// spindles of any length and strength, blinks, jumps, flat and railed
// stretches, mains hum, hostile values (NaN, infinities, huge, any bit
// pattern) at chosen samples, and restarts, for at most 96 blocks (six
// steps).
//
// Checked on every call: the clock advances by 16, the flags are 0 or 1 and
// bad_signal is their union outside the 16-block steps, the step counter
// stays below 16, a non-zero result never changes until the next
// reset_sleep and lies within the recording, the onset is dated 180 steps
// back, the spindle ends on record are in order, and while every sample
// since the starting point was finite and within 10^6 uV the RMS, the
// threshold and the power history stay finite.  On one input in eight
// (chosen by a hash of its bytes) a sleep handle, loaded with the state a
// handle had at the same starting point, follows the globals and must give
// the same result and records at every block.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"
#include "alg_engine.h"
#include "fuzz_input.h"

namespace {

using algfuzz::Bytes;
using algfuzz::Eeg;

struct Snapshot {
    int time;
    double filt1[1024], filt2[1024], zf1[12], zf2[12];
    sleep_cfg_t c;
    spindle_state_t s;
    void save() {
        time = g_time_index;
        std::memcpy(filt1, g_data_filt1_s, sizeof filt1);
        std::memcpy(filt2, g_data_filt2_s, sizeof filt2);
        std::memcpy(zf1, filt1_zf_sleep, sizeof zf1);
        std::memcpy(zf2, filt2_zf_s, sizeof zf2);
        c = cfg_s;
        s = cfg_spindle;
    }
    void load() const {
        g_time_index = time;
        std::memcpy(g_data_filt1_s, filt1, sizeof filt1);
        std::memcpy(g_data_filt2_s, filt2, sizeof filt2);
        std::memcpy(filt1_zf_sleep, zf1, sizeof zf1);
        std::memcpy(filt2_zf_s, zf2, sizeof zf2);
        cfg_s = c;
        cfg_spindle = s;
    }
};

enum Start { kLoad, kAwake, kDrowsy, kOnset, kSpindles, kSparse, kSteady, kConfirmed, kStarts };
const char *const kStartNames[] = {"load", "awake", "drowsy", "onset", "spindles", "sparse", "steady", "confirmed"};

void set_awake(Eeg &g) {
    g.alpha = 20.0, g.theta = 5.0, g.noise = 6.0, g.noise_swing = 0.6;
}
void set_drowsy(Eeg &g) {
    g.alpha = 3.0, g.theta = 10.0, g.noise = 1.5, g.noise_swing = 0.05;
}

// The globals and a handle side by side (the handle's state is kept with
// each starting point, so that an input can check it from there too).
struct Night {
    alg_sleep *handle = alg_sleep_create();
    void run(Eeg &g, long blocks) {
        double b[32];
        for (long i = 0; i < blocks; ++i) {
            g.fill(b, 16);
            sleep_detect(b);
            alg_sleep_process(handle, b);
        }
    }
};

struct Starts {
    Snapshot at[kStarts];
    Eeg gen[kStarts];  // the generator as it was at each point
    std::vector<unsigned char> handle[kStarts];  // a handle's exported state there
};

void zero_sleep_state() {
    g_time_index = 0;
    std::memset(g_data_filt1_s, 0, sizeof g_data_filt1_s);
    std::memset(g_data_filt2_s, 0, sizeof g_data_filt2_s);
    std::memset(filt1_zf_sleep, 0, sizeof filt1_zf_sleep);
    std::memset(filt2_zf_s, 0, sizeof filt2_zf_s);
    std::memset(&cfg_s, 0, sizeof cfg_s);
    std::memset(&cfg_spindle, 0, sizeof cfg_spindle);
}

// Built once per process; the same every time (nothing but the generator
// and the library go into it).
const Starts &starts() {
    static Starts *st = [] {
        auto *p = new Starts;
        const bool verbose = std::getenv("ALG_FUZZ_VERBOSE") != nullptr;
        Night n;
        auto keep = [&](Start at, const Eeg &g) {
            p->at[at].save();
            p->gen[at] = g;
            p->handle[at].resize(alg_sleep_state_size());
            alg_sleep_export(n.handle, p->handle[at].data());
        };
        auto back_to = [&](Start at, Eeg &g) {
            p->at[at].load();
            g = p->gen[at];
            ALG_FUZZ_CHECK(alg_sleep_import(n.handle, p->handle[at].data()) == 0);
        };
        zero_sleep_state();
        Eeg g;
        set_awake(g);
        keep(kLoad, g);
        n.run(g, 1900);  // the RMS history (1875 blocks) is full
        keep(kAwake, g);
        n.run(g, 16 * 230 - 1900);
        set_drowsy(g);
        n.run(g, 16 * 130);  // the drop is three steps away
        keep(kDrowsy, g);
        int steps_to_onset = 0;
        for (; steps_to_onset < 200 && cfg_spindle.onset_index == 0; ++steps_to_onset) n.run(g, 16);
        n.run(g, 16 * 20);
        keep(kOnset, g);
        for (int k = 0; k < 5; ++k) {
            g.spindle(400, 25.0);
            n.run(g, 125);  // 8 s apart
        }
        keep(kSpindles, g);
        // One more spindle confirms sleep: from here on the result stands.
        g.spindle(400, 25.0);
        n.run(g, 125);
        keep(kConfirmed, g);
        // Two spindles 35 s apart, then 26 s of quiet: a spindle a few
        // seconds on is isolated on both sides.
        back_to(kOnset, g);
        g.spindle(400, 25.0);
        n.run(g, 547);
        g.spindle(400, 25.0);
        n.run(g, 462);
        keep(kSparse, g);

        zero_sleep_state();
        alg_sleep_destroy(n.handle);
        n.handle = alg_sleep_create();
        Eeg q;
        set_drowsy(q);
        q.noise_swing = 0.0;
        n.run(q, 16 * 357);
        keep(kSteady, q);
        int steady_steps = 0;
        if (verbose) {
            for (; steady_steps < 100 && cfg_spindle.onset_index == 0; ++steady_steps) n.run(q, 16);
            std::fprintf(stderr, "steady: the onset came %d steps on\n", steady_steps);
        }
        alg_sleep_destroy(n.handle);
        if (verbose) {
            std::fprintf(stderr, "drowsy: the onset came %d steps on\n", steps_to_onset);
            for (int i = 0; i < kStarts; ++i) {
                const spindle_state_t &s = p->at[i].s;
                std::fprintf(stderr, "%-9s t=%d onset=%d drop=%g steady=%g old_std=%g thr=%g rms=%g ends=%d,%d,%d,%d,%d,%d hf=%g confirmed=%d\n",
                             kStartNames[i], p->at[i].time, s.onset_index, s.drop_onset_value, s.steady_onset_value,
                             s.older_half_std, s.rms_threshold, s.current_rms, s.spindle_end[0], s.spindle_end[1],
                             s.spindle_end[2], s.spindle_end[3], s.spindle_end[4], s.spindle_end[5], s.hf_smoothed,
                             s.sleep_confirm_index);
            }
        }
        return p;
    }();
    return *st;
}

bool flag(int v) { return v == 0 || v == 1; }

// Field by field (the record has padding), doubles bit for bit.
template <typename T>
bool same(const T &a, const T &b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_spindles(const spindle_state_t &a, const spindle_state_t &b) {
    return same(a.drop_onset_time, b.drop_onset_time) && same(a.drop_onset_value, b.drop_onset_value) &&
           same(a.steady_onset_time, b.steady_onset_time) && same(a.steady_onset_value, b.steady_onset_value) &&
           a.onset_index == b.onset_index && same(a.spindle_end, b.spindle_end) && same(a.hf_history, b.hf_history) &&
           same(a.hf_recent, b.hf_recent) && same(a.current_rms, b.current_rms) && same(a.rms_history, b.rms_history) &&
           a.spindle_start == b.spindle_start && same(a.rms_threshold, b.rms_threshold) &&
           a.sleep_confirm_index == b.sleep_confirm_index && same(a.older_half_std, b.older_half_std) &&
           same(a.hf_smoothed, b.hf_smoothed);
}
bool moderate(double v) { return v == v && v <= 1e6 && v >= -1e6; }
bool finite(double v) { return v - v == 0.0; }

// With ALG_FUZZ_VERBOSE set, how often the inputs reached each stage (to
// see that a corpus still reaches them).
struct Reached {
    long inputs = 0, followed = 0, steps = 0, onsets = 0, spindles = 0, confirmed = 0;
    ~Reached() {
        if (std::getenv("ALG_FUZZ_VERBOSE"))
            std::fprintf(stderr, "inputs %ld (%ld followed by a handle), steps %ld, onsets dated %ld, spindles %ld, confirmations %ld\n",
                         inputs, followed, steps, onsets, spindles, confirmed);
    }
} reached;

struct Watch {
    int confirmed;
    int onset;
    alg_sleep *handle;  // follows the globals (or null)
    bool clean = true;  // every sample since the start finite and within 10^6 uV

    void call(const double *block) {
        for (int i = 0; i < 32; ++i) clean = clean && moderate(block[i]);
        const int clock = g_time_index;
        const int got = sleep_detect(block);
        ALG_FUZZ_CHECK(g_time_index == clock + 16);
        ALG_FUZZ_CHECK(got == cfg_spindle.sleep_confirm_index);
        if (handle) {
            // The records in full at every step (their histories are long).
            ALG_FUZZ_CHECK(alg_sleep_process(handle, block) == got);
            sleep_cfg_t q;
            static spindle_state_t sp;
            alg_sleep_save(handle, &q, cfg_s.step_done ? &sp : nullptr);
            ALG_FUZZ_CHECK(std::memcmp(&q, &cfg_s, sizeof q) == 0);
            if (cfg_s.step_done) ALG_FUZZ_CHECK(same_spindles(sp, cfg_spindle));
        }
        if (confirmed != 0) ALG_FUZZ_CHECK(got == confirmed);
        if (confirmed == 0 && got != 0) ++reached.confirmed;
        reached.steps += cfg_s.step_done;
        if (cfg_spindle.spindle_end[5] == g_time_index) ++reached.spindles;
        ALG_FUZZ_CHECK(got == 0 || (got > 0 && got <= g_time_index));
        confirmed = got;
        if (cfg_spindle.onset_index != onset) {
            ALG_FUZZ_CHECK(onset == 0 && cfg_s.step_done == 1);
            ALG_FUZZ_CHECK(cfg_spindle.onset_index == g_time_index - 46080);
            onset = cfg_spindle.onset_index;
            ++reached.onsets;
        }
        const int *e = cfg_spindle.spindle_end;
        for (int i = 0; i < 6; ++i) {
            ALG_FUZZ_CHECK(e[i] >= 0 && e[i] <= g_time_index);
            if (i > 0 && e[i - 1] != 0) ALG_FUZZ_CHECK(e[i - 1] < e[i]);
        }
        ALG_FUZZ_CHECK(flag(cfg_s.step_done) && flag(cfg_s.artifact_flag) && flag(cfg_s.amplitude_flag) &&
                       flag(cfg_s.bad_signal));
        // A step may raise both flags after bad_signal was set (excess
        // 20-45 Hz power); outside steps bad_signal is exactly their union.
        if (!cfg_s.step_done) ALG_FUZZ_CHECK(cfg_s.bad_signal == (cfg_s.artifact_flag | cfg_s.amplitude_flag));
        ALG_FUZZ_CHECK(cfg_s.block_count >= 0 && cfg_s.block_count < 16);
        if (clean) {
            ALG_FUZZ_CHECK(finite(cfg_spindle.current_rms) && finite(cfg_spindle.rms_threshold));
            ALG_FUZZ_CHECK(finite(cfg_spindle.hf_history[359]) && finite(cfg_spindle.rms_history[1874]));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Starts &st = starts();
    Bytes in(data, size);
    // The first byte chooses the starting point.  On one input in eight a
    // handle loaded with the state of that point follows the globals (it
    // doubles the work of an input).
    const int start = in.u8() % kStarts;
    const bool follow = algfuzz::sampled(data, size, 8);
    st.at[start].load();
    Eeg g = st.gen[start];
    static alg_sleep *handle = alg_sleep_create();
    if (follow) ALG_FUZZ_CHECK(alg_sleep_import(handle, st.handle[start].data()) == 0);
    Watch w{cfg_spindle.sleep_confirm_index, cfg_spindle.onset_index, follow ? handle : nullptr};
    ++reached.inputs;
    reached.followed += follow;
    // Blocks per input (6 s, six steps): each starting point lies at most
    // three steps before the next onset, spindle or confirmation.
    long budget = 96;
    double block[32];
    int hostile_at = -1, hostile_pos = 0;
    double hostile = 0.0;
    while (!in.empty() && budget > 0) {
        const uint8_t op = in.u8();
        long blocks = 0;
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // Between awake (0) and drowsy (255), with the noise's swing.
            const double d = in.u8() / 255.0;
            g.alpha = 20.0 - 17.0 * d;
            g.theta = 5.0 + 5.0 * d;
            g.noise = 6.0 - 4.5 * d + (in.u8() % 16) * 0.25;
            g.noise_swing = (in.u8() % 8) * 0.1;
            blocks = 1 + in.u8();
            if (op & 0x80) blocks *= 4;
            break;
        }
        case 4:  // a spindle: 0.6 to 4.7 s, up to 64 uV
            g.spindle(150 + in.u8() * 4, in.u8() * 0.25);
            blocks = in.u8() % 64;
            break;
        case 5: {
            const uint8_t k = in.u8();
            const int len = in.u8() * 4;
            switch (k % 6) {
            case 0: g.blink(); break;
            case 1: g.jump((k & 0x40) ? 1500.0 : -1500.0); break;
            case 2: g.flat(len); break;
            case 3: g.rail(len); break;
            case 4: g.hum = (k >> 3) * 2.0; break;
            default:
                g.alpha_hz = 8.0 + (k >> 3) * 0.25;
                g.theta_hz = 4.0 + (len % 16) * 0.25;
                g.retune();
                break;
            }
            blocks = in.u8() % 32;
            break;
        }
        case 6:  // a hostile value in a coming block
            hostile_at = in.u8() % 64;
            hostile_pos = in.u8() % 32;
            hostile = algfuzz::value(in, 2000.0);
            blocks = hostile_at + 1;
            break;
        default:
            reset_sleep();
            alg_sleep_reset(w.handle);
            ALG_FUZZ_CHECK(g_time_index == 0 && cfg_spindle.sleep_confirm_index == 0 && cfg_spindle.onset_index == 0);
            w.confirmed = 0;
            w.onset = 0;
            continue;
        }
        if (blocks > budget) blocks = budget;
        budget -= blocks;
        for (long b = 0; b < blocks; ++b) {
            g.fill(block, 16);
            if (hostile_at == 0) block[hostile_pos] = hostile;
            --hostile_at;
            w.call(block);
        }
    }
    return 0;
}
