// The real-time path driven by a small input: each slot's headband is a
// deterministic EEG-like generator whose rhythms, noise, mains hum and
// artifacts (blinks, jumps, flat and railed stretches) the input shapes,
// with hostile values (NaN, infinities, huge, any bit pattern) at chosen
// samples.  Blocks go to fuzzer-chosen slots (out-of-range ones included),
// interleaved with claiming and releasing slots, initAll and host-changed
// step lengths (zero and negative ones included).  An input starts from one
// of four states made once per process, so that short inputs reach the
// later steps without replaying what leads there: the load state, every
// slot a block or two before its first analysis step, every slot past it,
// and every slot past it with a different fault in its windows (no contact,
// the converter rail, mains hum, a 25 Hz peak, an electrode pop).
//
// Checked on every call: the result record's flags and codes are in range,
// fields 1-11 are 0 when no analysis step ran, the combined index is always
// finite, the two slow/fast values are the same, the step counter stays
// within the schedule, the slot holds what the working state holds, and a
// fresh band block from a slot that only ever saw finite samples within
// 10^6 uV has finite figures, and a step length or first step of zero or
// less runs no step.  One slot is watched: a headband handle loaded with its
// starting state follows it through the same blocks, schedule changes and
// resets, and must give the same results bit for bit and end in the same
// state.  The handle sees none of the other slots' traffic, so this also
// shows that one slot's results do not depend on the others'.  One input in
// eight (chosen by a hash of its bytes) runs a second time through the slots
// with the blocks of every other slot left out, and the watched slot's
// results and final state must again be the same.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "alg_algorithm.h"
#include "alg_engine.h"
#include "fuzz_input.h"
#include "support.h"

namespace {

using algfuzz::Bytes;
using algfuzz::Eeg;

alg_cfg_t *const kRecs[5] = {&dev0_cfg, &dev1_cfg, &dev2_cfg, &dev3_cfg, &dev4_cfg};
time_step_t *const kScheds[5] = {&dev0_cfg_time_step, &dev1_cfg_time_step, &dev2_cfg_time_step,
                                 &dev3_cfg_time_step, &dev4_cfg_time_step};
device_store_t *const kStores[5] = {&data_device0, &data_device1, &data_device2, &data_device3,
                                    &data_device4};

// Every piece of the real-time state a host can see.
struct Snapshot {
    alg_cfg_t work;
    time_step_t work_sched;
    double zf1[36], zf2[8], raw[2 * ALG_RING], f1[2 * ALG_RING], f2[2 * ALG_RING];
    alg_cfg_t rec[5];
    time_step_t sched[5];
    device_store_t store[5];
    void save() {
        work = cfg;
        work_sched = cfg_time_step;
        std::memcpy(zf1, filt1_zf, sizeof zf1);
        std::memcpy(zf2, filt2_zf, sizeof zf2);
        std::memcpy(raw, g_data_raw, sizeof raw);
        std::memcpy(f1, g_data_filt1, sizeof f1);
        std::memcpy(f2, g_data_filt2, sizeof f2);
        for (int i = 0; i < 5; ++i) {
            rec[i] = *kRecs[i];
            sched[i] = *kScheds[i];
            store[i] = *kStores[i];
        }
    }
    void load() const {
        cfg = work;
        cfg_time_step = work_sched;
        std::memcpy(filt1_zf, zf1, sizeof zf1);
        std::memcpy(filt2_zf, zf2, sizeof zf2);
        std::memcpy(g_data_raw, raw, sizeof raw);
        std::memcpy(g_data_filt1, f1, sizeof f1);
        std::memcpy(g_data_filt2, f2, sizeof f2);
        for (int i = 0; i < 5; ++i) {
            *kRecs[i] = rec[i];
            *kScheds[i] = sched[i];
            *kStores[i] = store[i];
        }
    }
};

void release_all() {
    for (int i = 0; i < 5; ++i) {
        if (device_meet_mode[i]) {
            char name[64];
            std::snprintf(name, sizeof name, "%s", device_name[i]);
            delete_device(name);
        }
    }
}

// Generators of the five headbands (and of the out-of-range slots, which
// share the last one), each with its own rhythm.
struct Band {
    Eeg gen[6];
    Band() {
        for (int i = 0; i < 6; ++i) {
            gen[i].alpha = 12.0 + 3.0 * i;
            gen[i].alpha_hz = 9.0 + 0.5 * i;
            gen[i].noise = 3.0 + i;
            gen[i].seed = 11 + i;
            gen[i].retune();
        }
    }
};

enum Start { kCold, kPrimed, kWarm, kTroubled, kStarts };

struct Starts {
    Snapshot at[kStarts];
    Band band[kStarts];
};

// Every slot's generator on for the given blocks, slot after slot.
void feed(Band &b, int blocks) {
    double block[58];
    for (int k = 0; k < blocks; ++k) {
        for (int s = 0; s < 5; ++s) {
            b.gen[s].fill(block, 29);
            get_algorithm_result(block, s);
        }
    }
}

// Built once per process; the same every time (nothing but the generators
// and the library go into it).
const Starts &starts() {
    static Starts *st = [] {
        auto *p = new Starts;
        release_all();
        algtest::zero_realtime_state();
        initAll();
        Band b;
        p->at[kCold].save();
        p->band[kCold] = b;
        feed(b, 16);  // 464 samples: the first step is two blocks away
        p->at[kPrimed].save();
        p->band[kPrimed] = b;
        feed(b, 8);   // 696 samples: every slot past its first step
        p->at[kWarm].save();
        p->band[kWarm] = b;
        // A fault per slot, long enough to fill the next windows.
        b.gen[0].flat(600);
        b.gen[1].rail(600);
        b.gen[2].hum = 80.0;
        b.gen[3].alpha_hz = 25.0;
        b.gen[3].alpha = 60.0;
        b.gen[3].retune();
        b.gen[4].jump(1500.0);
        feed(b, 18);
        p->at[kTroubled].save();
        p->band[kTroubled] = b;
        if (std::getenv("ALG_FUZZ_VERBOSE")) {
            for (int s = 0; s < 5; ++s)
                std::fprintf(stderr, "troubled slot %d: codes %d %d, amplitude flag %d\n", s, p->at[kTroubled].rec[s].signal_code[0],
                             p->at[kTroubled].rec[s].signal_code[1], p->at[kTroubled].rec[s].amplitude_flag);
        }
        return p;
    }();
    return *st;
}

int pick_slot(uint8_t b) {
    static const int odd[] = {-1, 5, 6, -5, 100, INT_MIN, INT_MAX, -2147483647};
    if (b < 216) return b % 5;
    return odd[b % 8];
}
int gen_of(int slot) { return slot >= 0 && slot < 5 ? slot : 5; }

// With ALG_FUZZ_VERBOSE set, how much work the inputs made and how often
// they reached an analysis step and a fresh band block (to see that a corpus
// still reaches them).
struct Reached {
    long inputs = 0, reruns = 0, blocks = 0, handle_blocks = 0, steps = 0, fresh = 0, first_steps = 0;
    ~Reached() {
        if (std::getenv("ALG_FUZZ_VERBOSE"))
            std::fprintf(stderr,
                         "inputs %ld (%ld run twice), blocks %ld (%ld also through the handle), steps %ld "
                         "(%ld first steps), fresh band blocks %ld\n",
                         inputs, reruns, blocks, handle_blocks, steps, first_steps, fresh);
    }
} reached;

bool known_code(int c) { return (c >= 0 && c <= 5) || c == 11 || c == 12; }
// Every value of a block finite and within 10^6 uV (a loop over every
// sample, left out of the coverage as the generators are).
ALG_FUZZ_UNTRACED bool moderate(const double *block, int n) {
    bool all = true;
    for (int i = 0; i < n; ++i) all = all && block[i] == block[i] && block[i] <= 1e6 && block[i] >= -1e6;
    return all;
}

// One step of the input, kept so that it can run a second time.
struct Op {
    enum Kind { kBlocks, kShape, kName, kInit, kSteps } kind;
    int slot = 0;
    int count = 0;
    // kBlocks: a hostile value at sample `pos` of block `at`
    int at = -1, pos = 0;
    double value = 0.0;
    // kShape: one change of the slot's generator
    uint8_t shape = 0, arg = 0;
    // kName
    bool add = false;
    char name[9] = {};
    // kSteps
    int first_step = 512, step = 125;
};

// At most 32 blocks per input (about 3.7 s of one headband, seven analysis
// steps from the warm start) keep an input within half a millisecond or so;
// the prepared starts put every kind of step within that reach.
constexpr long kBudget = 32;

std::vector<Op> parse(Bytes &in) {
    std::vector<Op> ops;
    long blocks = 0;
    while (!in.empty() && ops.size() < 64 && blocks < kBudget) {
        Op op{};
        const uint8_t k = in.u8();
        switch (k % 8) {
        case 0:
        case 1:
        case 2:
            op.kind = Op::kBlocks;
            op.slot = pick_slot(in.u8());
            op.count = 1 + in.u8() % 32;
            if (k & 0x80) op.count *= 4;
            op.count = static_cast<int>(std::min<long>(op.count, kBudget - blocks));
            blocks += op.count;
            break;
        case 3:
            op.kind = Op::kBlocks;
            op.slot = pick_slot(in.u8());
            op.count = static_cast<int>(std::min<long>(1 + in.u8() % 8, kBudget - blocks));
            op.at = in.u8() % op.count;
            op.pos = in.u8() % 58;
            op.value = algfuzz::value(in, 1000.0);
            blocks += op.count;
            break;
        case 4:
            op.kind = Op::kShape;
            op.slot = pick_slot(in.u8());
            op.shape = in.u8();
            op.arg = in.u8();
            break;
        case 5: {
            op.kind = Op::kName;
            op.add = in.u8() & 1;
            const int len = in.u8() % 9;
            for (int i = 0; i < len; ++i) op.name[i] = static_cast<char>(in.u8() % 4 + 'a');
            break;
        }
        case 6: {
            static const int odd[] = {0, -1, -125, -1000000000, INT_MIN, INT_MAX, 1, 28, 29, 30};
            op.kind = Op::kSteps;
            const uint8_t a = in.u8(), b = in.u8();
            op.first_step = a < 200 ? 1 + (a * 5 + in.u8()) % 1024 : odd[a % 10];
            op.step = b < 200 ? 1 + (b * 3 + in.u8()) % 512 : odd[b % 10];
            break;
        }
        default:
            op.kind = Op::kInit;
            break;
        }
        ops.push_back(op);
    }
    return ops;
}

void shape(Eeg &g, uint8_t what, uint8_t arg) {
    switch (what % 8) {
    case 0: g.alpha = arg * 0.25; break;
    case 1: g.noise = arg * 0.1; break;
    case 2: g.hum = arg * 0.5; break;
    case 3: g.blink(); break;
    case 4: g.jump((arg & 1) ? 1500.0 : -1500.0); break;
    case 5: g.flat(arg * 4); break;
    case 6: g.rail(arg * 4); break;
    default:
        g.alpha_hz = 1.0 + arg * 0.25;  // 1 to 64.75 Hz, through the 25 and 50 Hz peaks
        g.retune();
        break;
    }
}

struct Run {
    std::vector<alg_result_t> results;  // of the watched slot
    bool clean[6] = {true, true, true, true, true, true};
    bool long_steps = true;             // every step length set is at least one block
    int longest = 512;
};

void check_result(const alg_result_t &r, const Run &run, int slot, bool blocked) {
    ALG_FUZZ_CHECK(r.step_done == 0 || r.step_done == 1);
    ALG_FUZZ_CHECK(r.result_valid == 0 || r.result_valid == 1);
    ALG_FUZZ_CHECK(!r.result_valid || r.step_done);
    ALG_FUZZ_CHECK(known_code(r.signal_code[0]) && known_code(r.signal_code[1]));
    const double *f = &r.tbr_corr_index;
    if (!r.step_done) {
        for (int i = 0; i < 11; ++i) ALG_FUZZ_CHECK(f[i] == 0.0);
    }
    ALG_FUZZ_CHECK(std::isfinite(r.tbr_corr_index));
    ALG_FUZZ_CHECK(std::isnan(r.log_tbr) || (r.log_tbr >= -1.0 && r.log_tbr <= 3.0));
    ALG_FUZZ_CHECK(algtest::same_bits(r.log_slow_fast, r.log_slow_fast_2));
    if (r.result_valid && run.clean[gen_of(slot)] && slot >= 0 && slot < 5) {
        for (int i = 6; i < 11; ++i) ALG_FUZZ_CHECK(std::isfinite(f[i]));
    }
    ALG_FUZZ_CHECK(cfg_time_step.count >= 0);
    if (run.long_steps) ALG_FUZZ_CHECK(cfg_time_step.count < static_cast<long long>(run.longest) + ALG_BLOCK);
    if (blocked) ALG_FUZZ_CHECK(!r.step_done && !r.result_valid);
}

// Runs the ops; with only, the blocks of every other slot are left out, and
// a handle (if given) follows the watched slot.
void execute(const std::vector<Op> &ops, Band &band, int watched, bool only, Run &run,
             alg_headband *handle = nullptr) {
    run.results.reserve(kBudget);
    double *block = algfuzz::exact<double>(58);
    for (const Op &op : ops) {
        switch (op.kind) {
        case Op::kBlocks: {
            if (only && op.slot != watched) break;
            Eeg &g = band.gen[gen_of(op.slot)];
            for (int c = 0; c < op.count; ++c) {
                g.fill(block, 29);
                if (c == op.at) block[op.pos] = op.value;
                run.clean[gen_of(op.slot)] = run.clean[gen_of(op.slot)] && moderate(block, 58);
                // The length due next for this slot; zero or less: no step.
                const bool in_range = op.slot >= 0 && op.slot < 5;
                const bool pending = in_range ? kScheds[op.slot]->first_pending : cfg_time_step.first_pending;
                const bool blocked = (pending ? cfg_time_step.first_step : cfg_time_step.step) <= 0;
                const bool first = in_range && kScheds[op.slot]->first_pending;
                const alg_result_t r = get_algorithm_result(block, op.slot);
                ++reached.blocks;
                reached.steps += r.step_done;
                reached.first_steps += r.step_done && first;
                reached.fresh += r.result_valid;
                check_result(r, run, op.slot, blocked);
                if (op.slot >= 0 && op.slot < 5) {
                    // The slot holds exactly what the working state holds now.
                    ALG_FUZZ_CHECK(std::memcmp(kRecs[op.slot], &cfg, sizeof cfg) == 0);
                    ALG_FUZZ_CHECK(std::memcmp(kStores[op.slot]->filt1_zf, filt1_zf, sizeof filt1_zf) == 0);
                    ALG_FUZZ_CHECK(std::memcmp(kStores[op.slot]->data_filt2, g_data_filt2, sizeof g_data_filt2) == 0);
                }
                if (op.slot == watched) {
                    run.results.push_back(r);
                    if (handle) {
                        const alg_result_t hr = alg_headband_process(handle, block);
                        ++reached.handle_blocks;
                        ALG_FUZZ_CHECK(std::memcmp(&hr, &r, sizeof r) == 0);
                    }
                }
            }
            break;
        }
        case Op::kShape:
            if (only && op.slot != watched) break;
            shape(band.gen[gen_of(op.slot)], op.shape, op.arg);
            break;
        case Op::kName: {
            const int got = op.add ? add_device(op.name) : delete_device(op.name);
            ALG_FUZZ_CHECK(got >= -1 && got <= 4);
            int busy = 0;
            for (int i = 0; i < 5; ++i) busy += device_meet_mode[i];
            ALG_FUZZ_CHECK(busy == device_meet_busy);
            if (op.add && got >= 0) ALG_FUZZ_CHECK(device_meet_mode[got] == 1);
            if (!op.add && got >= 0)
                ALG_FUZZ_CHECK(device_meet_mode[got] == 0 && std::strcmp(device_name[got], "temp") == 0);
            break;
        }
        case Op::kSteps:
            // The header lets a host change the step lengths of the working
            // schedule; they hold for every slot until the next initAll.
            cfg_time_step.first_step = op.first_step;
            cfg_time_step.step = op.step;
            run.long_steps = run.long_steps && op.first_step >= ALG_BLOCK && op.step >= ALG_BLOCK;
            run.longest = std::max(run.longest, std::max(op.first_step, op.step));
            if (handle) {
                time_step_t sched;
                alg_headband_save(handle, nullptr, &sched, nullptr);
                sched.first_step = op.first_step;
                sched.step = op.step;
                alg_headband_load(handle, nullptr, &sched, nullptr);
            }
            break;
        case Op::kInit:
            initAll();
            if (handle) {
                alg_cfg_t rec;
                time_step_t sched;
                alg_headband_save(handle, &rec, &sched, nullptr);
                arg_initial(&rec, &sched);
                alg_headband_load(handle, &rec, &sched, nullptr);
            }
            break;
        }
    }
    std::free(block);
}

// The watched slot's state against what a handle saves.
void check_same_state(const alg_headband *handle, int watched) {
    alg_cfg_t rec;
    time_step_t sched;
    static device_store_t store;
    alg_headband_save(handle, &rec, &sched, &store);
    ALG_FUZZ_CHECK(std::memcmp(&rec, kRecs[watched], sizeof rec) == 0);
    ALG_FUZZ_CHECK(std::memcmp(&store, kStores[watched], sizeof store) == 0);
    ALG_FUZZ_CHECK(sched.count == kScheds[watched]->count && sched.first_pending == kScheds[watched]->first_pending);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const Starts &st = starts();
    Bytes in(data, size);
    // The first byte: the start (bits 0-1) and the watched slot (the other
    // six bits).  One input in eight runs a second time.
    const uint8_t head = in.u8();
    const int start = head & 3;
    const int watched = (head >> 2) % 5;
    const bool rerun = algfuzz::sampled(data, size, 8);
    const std::vector<Op> ops = parse(in);
    ++reached.inputs;
    reached.reruns += rerun;

    release_all();
    st.at[start].load();
    Band band = st.band[start];
    // The handle starts from the slot's state, with the working schedule's
    // step lengths (which a slot takes from the working state).
    static alg_headband *handle = alg_headband_create();
    time_step_t sched = *kScheds[watched];
    sched.first_step = cfg_time_step.first_step;
    sched.step = cfg_time_step.step;
    sched.nfft = cfg_time_step.nfft;
    alg_headband_load(handle, kRecs[watched], &sched, kStores[watched]);
    Run all;
    execute(ops, band, watched, false, all, handle);
    check_same_state(handle, watched);

    if (rerun) {
        release_all();
        st.at[start].load();
        band = st.band[start];
        Run alone;
        execute(ops, band, watched, true, alone);
        ALG_FUZZ_CHECK(all.results.size() == alone.results.size());
        for (size_t i = 0; i < all.results.size(); ++i)
            ALG_FUZZ_CHECK(std::memcmp(&all.results[i], &alone.results[i], sizeof(alg_result_t)) == 0);
        check_same_state(handle, watched);
    }
    // The names claimed go back, so that every allocation of an input is
    // released within it (libFuzzer then has no leak to suspect).
    release_all();
    return 0;
}
