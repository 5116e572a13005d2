// Bit-for-bit comparison of two builds of the library in one process.
//
// Both shared objects are copied to distinct paths and opened with dlopen
// (RTLD_LOCAL, so each resolves its own symbols); every call is made on both
// with the same arguments, and after every call the returned figures and the
// whole exported state they may touch (working state, the five slot records,
// schedules and stores, the slot table, the sleep state) are compared byte
// for byte.  The one freedom: a NaN may differ from the other build's NaN in
// sign and payload, never in position.
//
// Without a second build the same streams run on one library and every
// compared item is folded into a digest (NaNs canonicalised); the digests are
// checked against, or written to, a fixture file.
//
//   alg_bitexact --ref OLD.so --cur NEW.so [--scale N]    compare two builds
//   alg_bitexact --cur NEW.so --digests FILE                check against digests
//   alg_bitexact --cur OLD.so --write-digests FILE          write the digests
//
// --scale multiplies the length of every stream (the fixture holds scale 1);
// --stream NAME runs one stream only (two-build comparison).
// The inputs come from an integer generator and arithmetic-only oscillators,
// so a stream is the same on every machine; no libm call shapes an input.
//
// Built with ALG_BITEXACT_STATIC (where nothing can be opened with dlopen,
// as under WebAssembly), the driver is linked with the library itself and
// checks the digests of that build: alg_bitexact --digests FILE.
#if !defined(ALG_BITEXACT_STATIC)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "alg_algorithm.h"

namespace {

// ------------------------------------------------------------------ library

struct Lib {
    void *handle = nullptr;
    std::string path;

    alg_result_t (*get_algorithm_result)(const double *, int);
    void (*initAll)();
    void (*EEG_process)(const double *, int, double *, double *);
    int (*add_device)(const char *);
    int (*delete_device)(const char *);
    int (*eeg_detect)(const double *, int);
    void (*sqd_fft)(const double *, int, int *, int *, double *);
    void (*alg_fft)(const double *, double *);
    void (*alg_spectrum)(const double *, double *, double *, double *, double *);
    double (*cal_corr)(const double *);
    double (*cal_rms)(const double *);
    void (*kfft)(double *, double *, int, int, double *, double *);
    void (*kfft_s)(double *, double *, int, int, double *, double *);
    void (*kfft_sleep_s)(double *, double *, int, int, double *, double *);
    void (*alg_fft_s)(double *);
    void (*alg_fft_cpsd)(double *, double *, double *);
    void (*pwelch_fun)(const double *, double *);
    void (*cpsd_fun)(const double *, const double *, double *);
    void (*mscohere_fun)(const double *, const double *, double *);
    double (*get_alg_coherence)(const double *, int);
    int (*sleep_detect)(const double *);
    void (*reset_sleep)();
    void (*alg_fft_sleep_s)(double *);
    double (*prctile_c)(const double *, int);
    double (*median_s)(const double *, int);
    void (*sort_ascend_s)(double *, int);
    void (*alg_preprocess)(const double *, double *, int);
    void (*alg_preprocess_s)(const double *, double *, int);

    alg_cfg_t *cfg;
    time_step_t *cfg_time_step;
    double *filt1_zf;
    double *filt2_zf;
    double *g_data_raw;
    double *g_data_filt1;
    double *g_data_filt2;
    alg_cfg_t *dev_cfg[5];
    time_step_t *dev_sched[5];
    device_store_t *store[5];
    char **device_name;
    int *device_meet_mode;
    int *device_meet_busy;
    int *g_time_index;
    double *g_data_filt1_s;
    double *g_data_filt2_s;
    double *filt1_zf_sleep;
    double *filt2_zf_s;
    sleep_cfg_t *cfg_s;
    spindle_state_t *cfg_spindle;
};

#if defined(ALG_BITEXACT_STATIC)
// The library linked into this program.
void link_lib(Lib &lib) {
    lib.path = "(linked)";
#define SYM(name) lib.name = &::name
    SYM(get_algorithm_result); SYM(initAll); SYM(EEG_process); SYM(add_device);
    SYM(delete_device); SYM(eeg_detect); SYM(sqd_fft); SYM(alg_fft); SYM(alg_spectrum);
    SYM(cal_corr); SYM(cal_rms); SYM(kfft); SYM(kfft_s); SYM(kfft_sleep_s); SYM(alg_fft_s);
    SYM(alg_fft_cpsd); SYM(pwelch_fun); SYM(cpsd_fun); SYM(mscohere_fun);
    SYM(get_alg_coherence); SYM(sleep_detect); SYM(reset_sleep); SYM(alg_fft_sleep_s);
    SYM(prctile_c); SYM(median_s); SYM(sort_ascend_s); SYM(alg_preprocess); SYM(alg_preprocess_s);
    SYM(cfg_time_step); SYM(g_time_index); SYM(cfg_s); SYM(cfg_spindle); SYM(cfg);
#undef SYM
    lib.filt1_zf = filt1_zf;
    lib.filt2_zf = filt2_zf;
    lib.g_data_raw = g_data_raw;
    lib.g_data_filt1 = g_data_filt1;
    lib.g_data_filt2 = g_data_filt2;
    lib.device_name = device_name;
    lib.device_meet_mode = device_meet_mode;
    lib.device_meet_busy = &device_meet_busy;
    lib.g_data_filt1_s = g_data_filt1_s;
    lib.g_data_filt2_s = g_data_filt2_s;
    lib.filt1_zf_sleep = filt1_zf_sleep;
    lib.filt2_zf_s = filt2_zf_s;
    alg_cfg_t *const cfgs[5] = {&dev0_cfg, &dev1_cfg, &dev2_cfg, &dev3_cfg, &dev4_cfg};
    time_step_t *const scheds[5] = {&dev0_cfg_time_step, &dev1_cfg_time_step, &dev2_cfg_time_step,
                                    &dev3_cfg_time_step, &dev4_cfg_time_step};
    device_store_t *const stores[5] = {&data_device0, &data_device1, &data_device2, &data_device3,
                                       &data_device4};
    for (int k = 0; k < 5; ++k) {
        lib.dev_cfg[k] = cfgs[k];
        lib.dev_sched[k] = scheds[k];
        lib.store[k] = stores[k];
    }
}
#else
void *need(void *handle, const char *name, const std::string &path) {
    void *p = dlsym(handle, name);
    if (p == nullptr) {
        std::fprintf(stderr, "%s: symbol %s not found\n", path.c_str(), name);
        std::exit(2);
    }
    return p;
}

// Copies the library to a private path (two copies of one file name must not
// be taken for one object) and opens it.
void open_lib(Lib &lib, const std::string &source, const std::string &dir, const char *tag) {
    lib.path = dir + "/" + tag + ".so";
    {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", source.c_str());
            std::exit(2);
        }
        std::ofstream out(lib.path, std::ios::binary);
        out << in.rdbuf();
    }
    lib.handle = dlopen(lib.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        std::fprintf(stderr, "dlopen %s: %s\n", source.c_str(), dlerror());
        std::exit(2);
    }
#define SYM(name) lib.name = reinterpret_cast<decltype(lib.name)>(need(lib.handle, #name, source))
    SYM(get_algorithm_result); SYM(initAll); SYM(EEG_process); SYM(add_device);
    SYM(delete_device); SYM(eeg_detect); SYM(sqd_fft); SYM(alg_fft); SYM(alg_spectrum);
    SYM(cal_corr); SYM(cal_rms); SYM(kfft); SYM(kfft_s); SYM(kfft_sleep_s); SYM(alg_fft_s);
    SYM(alg_fft_cpsd); SYM(pwelch_fun); SYM(cpsd_fun); SYM(mscohere_fun);
    SYM(get_alg_coherence); SYM(sleep_detect); SYM(reset_sleep); SYM(alg_fft_sleep_s);
    SYM(prctile_c); SYM(median_s); SYM(sort_ascend_s); SYM(alg_preprocess); SYM(alg_preprocess_s);
    SYM(cfg); SYM(cfg_time_step); SYM(filt1_zf); SYM(filt2_zf); SYM(g_data_raw);
    SYM(g_data_filt1); SYM(g_data_filt2); SYM(device_name); SYM(device_meet_mode);
    SYM(device_meet_busy); SYM(g_time_index); SYM(g_data_filt1_s); SYM(g_data_filt2_s);
    SYM(filt1_zf_sleep); SYM(filt2_zf_s); SYM(cfg_s); SYM(cfg_spindle);
#undef SYM
    const char *cfg_names[5] = {"dev0_cfg", "dev1_cfg", "dev2_cfg", "dev3_cfg", "dev4_cfg"};
    const char *sched_names[5] = {"dev0_cfg_time_step", "dev1_cfg_time_step", "dev2_cfg_time_step",
                                  "dev3_cfg_time_step", "dev4_cfg_time_step"};
    const char *store_names[5] = {"data_device0", "data_device1", "data_device2", "data_device3",
                                  "data_device4"};
    for (int k = 0; k < 5; ++k) {
        lib.dev_cfg[k] = static_cast<alg_cfg_t *>(need(lib.handle, cfg_names[k], source));
        lib.dev_sched[k] = static_cast<time_step_t *>(need(lib.handle, sched_names[k], source));
        lib.store[k] = static_cast<device_store_t *>(need(lib.handle, store_names[k], source));
    }
}
#endif

// ------------------------------------------------------------------ checker

// Compares (two libraries) or digests (one) every item it is shown.
class Checker {
public:
    explicit Checker(int libs) : libs_(libs) {}

    void start(const std::string &stream) {
        stream_ = stream;
        call_ = 0;
        hash_ = 0x243f6a8885a308d3ull;
    }
    void next_call(const char *what) {
        ++call_;
        what_ = what;
    }
    long calls() const { return call_; }
    uint64_t digest() const { return hash_; }

    void doubles(const char *item, const double *a, const double *b, size_t n) {
        if (libs_ == 1) {
            for (size_t i = 0; i < n; ++i) {
                uint64_t w;
                std::memcpy(&w, &a[i], 8);
                if ((w & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (w & 0x000fffffffffffffull) != 0)
                    w = 0x7ff8000000000000ull;
                mix(w);
            }
            return;
        }
        if (std::memcmp(a, b, n * sizeof(double)) == 0) return;
        for (size_t i = 0; i < n; ++i) {
            if (a[i] != a[i] && b[i] != b[i]) continue;  // NaN in both: sign and payload are free
            if (std::memcmp(&a[i], &b[i], sizeof(double)) == 0) continue;
            uint64_t wa, wb;
            std::memcpy(&wa, &a[i], 8);
            std::memcpy(&wb, &b[i], 8);
            fail(item, i, "%.17g (%016" PRIx64 ") != %.17g (%016" PRIx64 ")", a[i], wa, b[i], wb);
        }
    }
    void ints(const char *item, const int *a, const int *b, size_t n) {
        if (libs_ == 1) {
            for (size_t i = 0; i < n; ++i) mix(static_cast<uint32_t>(a[i]));
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) fail(item, i, "%d != %d", a[i], b[i]);
        }
    }
    void text(const char *item, const char *a, const char *b) {
        if (libs_ == 1) {
            for (const char *c = a; *c != 0; ++c) mix(static_cast<unsigned char>(*c));
            mix(0x100);
            return;
        }
        if (std::strcmp(a, b) != 0) fail(item, 0, "\"%s\" != \"%s\"", a, b);
    }

private:
    void mix(uint64_t w) {
        hash_ ^= w;
        hash_ *= 0x9e3779b97f4a7c15ull;
        hash_ ^= hash_ >> 29;
    }
    template <class... A>
    [[noreturn]] void fail(const char *item, size_t index, const char *fmt, A... args) {
        std::fprintf(stderr, "MISMATCH stream %s, call %ld (%s): %s[%zu]: ", stream_.c_str(), call_,
                     what_, item, index);
        std::fprintf(stderr, fmt, args...);
        std::fprintf(stderr, "\n");
        std::exit(1);
    }

    int libs_;
    std::string stream_;
    const char *what_ = "";
    long call_ = 0;
    uint64_t hash_ = 0;
};

// The libraries under test; b is a when only one is loaded (the checker then
// ignores the second operand).
struct Pair {
    std::vector<Lib> &libs;
    Checker &chk;
    // What the streams reached, to show they exercise the paths that matter.
    long steps = 0, fresh = 0, codes[13] = {};
    Lib &a() { return libs[0]; }
    Lib &b() { return libs.size() > 1 ? libs[1] : libs[0]; }
    int count() const { return static_cast<int>(libs.size()); }
};

void check_result(Pair &p, const alg_result_t &ra, const alg_result_t &rb) {
    p.chk.doubles("result", &ra.tbr_corr_index, &rb.tbr_corr_index, 11);
    p.chk.ints("result.ints", &ra.result_valid, &rb.result_valid, 4);
}

void check_cfg(Pair &p, const char *item, const alg_cfg_t &a, const alg_cfg_t &b) {
    p.chk.ints(item, &a.result_valid, &b.result_valid, 4);
    p.chk.doubles(item, a.band_rel, b.band_rel, 20);
    p.chk.ints(item, &a.amplitude_flag, &b.amplitude_flag, 2);
}

void check_sched(Pair &p, const char *item, const time_step_t &a, const time_step_t &b) {
    p.chk.ints(item, &a.first_step, &b.first_step, 5);
}

void check_realtime_state(Pair &p) {
    Lib &a = p.a();
    Lib &b = p.b();
    check_cfg(p, "cfg", *a.cfg, *b.cfg);
    check_sched(p, "cfg_time_step", *a.cfg_time_step, *b.cfg_time_step);
    p.chk.doubles("filt1_zf", a.filt1_zf, b.filt1_zf, 36);
    p.chk.doubles("filt2_zf", a.filt2_zf, b.filt2_zf, 8);
    p.chk.doubles("g_data_raw", a.g_data_raw, b.g_data_raw, 2 * ALG_RING);
    p.chk.doubles("g_data_filt1", a.g_data_filt1, b.g_data_filt1, 2 * ALG_RING);
    p.chk.doubles("g_data_filt2", a.g_data_filt2, b.g_data_filt2, 2 * ALG_RING);
    static const char *cfg_items[5] = {"dev0_cfg", "dev1_cfg", "dev2_cfg", "dev3_cfg", "dev4_cfg"};
    static const char *sched_items[5] = {"dev0_cfg_time_step", "dev1_cfg_time_step", "dev2_cfg_time_step",
                                         "dev3_cfg_time_step", "dev4_cfg_time_step"};
    static const char *store_items[5] = {"data_device0", "data_device1", "data_device2", "data_device3",
                                         "data_device4"};
    for (int k = 0; k < 5; ++k) {
        check_cfg(p, cfg_items[k], *a.dev_cfg[k], *b.dev_cfg[k]);
        check_sched(p, sched_items[k], *a.dev_sched[k], *b.dev_sched[k]);
        p.chk.doubles(store_items[k], a.store[k]->filt1_zf, b.store[k]->filt1_zf,
                      sizeof(device_store_t) / sizeof(double));
        p.chk.text("device_name", a.device_name[k], b.device_name[k]);
    }
    p.chk.ints("device_meet_mode", a.device_meet_mode, b.device_meet_mode, 5);
    p.chk.ints("device_meet_busy", a.device_meet_busy, b.device_meet_busy, 1);
}

void check_sleep_state(Pair &p) {
    Lib &a = p.a();
    Lib &b = p.b();
    p.chk.ints("g_time_index", a.g_time_index, b.g_time_index, 1);
    p.chk.doubles("g_data_filt1_s", a.g_data_filt1_s, b.g_data_filt1_s, 1024);
    p.chk.doubles("g_data_filt2_s", a.g_data_filt2_s, b.g_data_filt2_s, 1024);
    p.chk.doubles("filt1_zf_sleep", a.filt1_zf_sleep, b.filt1_zf_sleep, 12);
    p.chk.doubles("filt2_zf_s", a.filt2_zf_s, b.filt2_zf_s, 12);
    p.chk.ints("cfg_s", &a.cfg_s->step_done, &b.cfg_s->step_done, 7);
    const spindle_state_t &x = *a.cfg_spindle;
    const spindle_state_t &y = *b.cfg_spindle;
    p.chk.doubles("cfg_spindle.onsets", &x.drop_onset_time, &y.drop_onset_time, 4);
    p.chk.ints("cfg_spindle.onset_index", &x.onset_index, &y.onset_index, 1);
    p.chk.ints("cfg_spindle.spindle_end", x.spindle_end, y.spindle_end, 6);
    p.chk.doubles("cfg_spindle.hf_history", x.hf_history, y.hf_history, 360);
    p.chk.doubles("cfg_spindle.hf_recent", x.hf_recent, y.hf_recent, 11);
    p.chk.doubles("cfg_spindle.current_rms", &x.current_rms, &y.current_rms, 1);
    p.chk.doubles("cfg_spindle.rms_history", x.rms_history, y.rms_history, 1875);
    p.chk.ints("cfg_spindle.spindle_start", &x.spindle_start, &y.spindle_start, 1);
    p.chk.doubles("cfg_spindle.rms_threshold", &x.rms_threshold, &y.rms_threshold, 1);
    p.chk.ints("cfg_spindle.sleep_confirm_index", &x.sleep_confirm_index, &y.sleep_confirm_index, 1);
    p.chk.doubles("cfg_spindle.older_half_std", &x.older_half_std, &y.older_half_std, 1);
    p.chk.doubles("cfg_spindle.hf_smoothed", &x.hf_smoothed, &y.hf_smoothed, 1);
}

// ------------------------------------------------------------------ inputs

// splitmix64: the same sequence everywhere.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    bool chance(double p) { return uniform() < p; }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    // Roughly normal, unit variance: a sum of four uniforms.
    double noise() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * 1.7320508075688772; }
};

// cos and sin by their series, in plain arithmetic (identical on any libm).
void series_cos_sin(double x, double *c, double *s) {
    double term_c = 1.0, term_s = x, sum_c = 1.0, sum_s = x;
    for (int k = 1; k < 30; ++k) {
        term_c = -term_c * x * x / ((2 * k - 1) * (2 * k));
        term_s = -term_s * x * x / ((2 * k) * (2 * k + 1));
        sum_c += term_c;
        sum_s += term_s;
    }
    *c = sum_c;
    *s = sum_s;
}

// A sinusoid of frequency f at 250 Hz by rotation.
struct Osc {
    double c = 1, s = 0, cr = 1, sr = 0;
    Osc() = default;
    Osc(double f, double phase) {
        series_cos_sin(2 * 3.14159265358979323846 * f / 250.0, &cr, &sr);
        series_cos_sin(phase, &c, &s);
    }
    double next() {
        const double v = s;
        const double nc = c * cr - s * sr;
        const double ns = s * cr + c * sr;
        c = nc;
        s = ns;
        return v;
    }
};

// A value chosen to be awkward: specials, extremes and tiny numbers.
double awkward(Rng &r) {
    switch (r.below(14)) {
        case 0: return 0.0;
        case 1: return -0.0;
        case 2: return NAN;
        case 3: return -NAN;
        case 4: return INFINITY;
        case 5: return -INFINITY;
        case 6: return 1e300;
        case 7: return -1e300;
        case 8: return 4.9406564584124654e-324;
        case 9: return -1e-310;
        case 10: return 1e154;
        case 11: return 2.5e5;
        case 12: return static_cast<double>(r.below(5));  // small integers: ties
        default: return r.noise() * 1e3;
    }
}

// Two-channel EEG-like source with artifacts that come and go.
class Headband {
public:
    Headband(uint64_t seed, bool artifacts) : r_(seed), artifacts_(artifacts) {
        for (int ch = 0; ch < 2; ++ch) {
            alpha_[ch] = Osc(10.2 - 0.5 * ch, 0.3 * ch);
            theta_[ch] = Osc(5.9, 1.0 + ch);
            beta_[ch] = Osc(19.0 + 2 * ch, 2.0);
            mains25_[ch] = Osc(25.0, 0.5);
            mains50_[ch] = Osc(50.0, 0.1 * ch);
        }
    }

    void block(double *out) {
        if (artifacts_ && --left_ <= 0) {
            mode_ = r_.chance(0.55) ? 0 : 1 + r_.below(12);
            left_ = 1 + r_.below(40);
            level_ = r_.noise() * 50;
        }
        for (int i = 0; i < ALG_BLOCK; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                double v = 15 * alpha_[ch].next() + 8 * theta_[ch].next() + 5 * beta_[ch].next() +
                           4 * r_.noise();
                const double m25 = mains25_[ch].next();
                const double m50 = mains50_[ch].next();
                switch (mode_) {
                    case 1: v += 300 * m25; break;
                    case 2: v += 400 * m50; break;
                    case 3: v = level_; break;                                   // flat line
                    case 4: v = 2.5e5 + r_.noise(); break;                       // saturation
                    case 5: if (r_.chance(0.05)) v += 3000 * (r_.chance(0.5) ? 1 : -1); break;  // jumps
                    case 6: v *= 12; break;                                      // large amplitude
                    case 7: if (r_.chance(0.01)) v = awkward(r_); break;         // specials
                    case 8: v = r_.noise() * 1e-310; break;                      // denormals
                    case 9: v = 0.0; break;
                    case 10: v += 2000 * ch; break;                              // offset channel
                    case 11: v = r_.noise() * 1e5; break;                        // junk
                    case 12: v += 40 * m25 + 60 * m50; break;                    // weak mains
                    default: break;
                }
                out[ch * ALG_BLOCK + i] = v;
            }
        }
    }

private:
    Rng r_;
    bool artifacts_;
    int mode_ = 0;
    int left_ = 0;
    double level_ = 0;
    Osc alpha_[2], theta_[2], beta_[2], mains25_[2], mains50_[2];
};

// ------------------------------------------------------------------ streams

void call_realtime(Pair &p, const double *sa, const double *sb, int slot) {
    p.chk.next_call("get_algorithm_result");
    const alg_result_t ra = p.a().get_algorithm_result(sa, slot);
    alg_result_t rb = ra;
    if (p.count() > 1) rb = p.b().get_algorithm_result(sb, slot);
    check_result(p, ra, rb);
    check_realtime_state(p);
    p.steps += ra.step_done;
    p.fresh += ra.result_valid;
    for (int ch = 0; ch < 2; ++ch) {
        if (ra.step_done && ra.signal_code[ch] >= 0 && ra.signal_code[ch] < 13) ++p.codes[ra.signal_code[ch]];
    }
}

// Points at 58 values inside one of the library's own arrays (the working
// rings or a slot's store), so the call reads samples that it also moves.
const double *alias(Lib &lib, int which, int slot, int offset) {
    switch (which) {
        case 0: return lib.g_data_raw + offset;
        case 1: return lib.g_data_filt1 + offset;
        case 2: return lib.g_data_filt2 + offset;
        default: return lib.store[slot]->data_raw + offset;
    }
}

// Zeroes the store's filter states of a slot (a host restarting a headband
// whose filters went NaN).
void zero_filters(Lib &lib, int slot) {
    std::memset(lib.store[slot]->filt1_zf, 0, sizeof lib.store[slot]->filt1_zf);
    std::memset(lib.store[slot]->filt2_zf, 0, sizeof lib.store[slot]->filt2_zf);
}

void stream_realtime(Pair &p, long calls, uint64_t seed, bool artifacts) {
    Rng r(seed);
    std::vector<Headband> bands;
    for (int k = 0; k < 5; ++k) bands.emplace_back(seed * 31 + k, artifacts);
    // Every stream starts from zeroed rings, stores and records (the slot
    // table's names carry over: the digests hold the streams run in order).
    for (Lib &lib : p.libs) {
        for (int k = 0; k < 5; ++k) {
            std::memset(lib.store[k], 0, sizeof(device_store_t));
            std::memset(lib.dev_cfg[k], 0, sizeof(alg_cfg_t));
        }
        std::memset(lib.cfg, 0, sizeof(alg_cfg_t));
        std::memset(lib.filt1_zf, 0, sizeof(double) * 36);
        std::memset(lib.filt2_zf, 0, sizeof(double) * 8);
        std::memset(lib.g_data_raw, 0, sizeof(double) * 2 * ALG_RING);
        std::memset(lib.g_data_filt1, 0, sizeof(double) * 2 * ALG_RING);
        std::memset(lib.g_data_filt2, 0, sizeof(double) * 2 * ALG_RING);
        lib.initAll();
    }
    double block[2 * ALG_BLOCK];
    const char *names[4] = {"dev1", "band-a", "band-b", ""};
    for (long n = 0; n < calls; ++n) {
        const int op = r.below(1000);
        if (!artifacts || op < 900) {
            // Five headbands interleaved, some blocks for no slot at all.
            int slot = artifacts ? r.below(5) : static_cast<int>(n % 5);
            if (artifacts && r.chance(0.03)) {
                const int out_of_range[5] = {-1, 5, 7, -100, INT_MIN};
                slot = out_of_range[r.below(5)];
            }
            const int source = slot >= 0 && slot < 5 ? slot : r.below(5);
            bands[source].block(block);
            if (artifacts && r.chance(0.04)) {
                const int which = r.below(4);
                const int s = r.below(5);
                const int offset = r.below(2 * ALG_RING - 2 * ALG_BLOCK + 1);
                call_realtime(p, alias(p.a(), which, s, offset), alias(p.b(), which, s, offset), slot);
            } else {
                call_realtime(p, block, block, slot);
            }
        } else if (op < 930) {
            // The host changes the step lengths (kept positive).
            const int first = r.chance(0.3) ? 512 : 1 + r.below(700);
            const int step = r.chance(0.3) ? 125 : 1 + r.below(300);
            // Now and then the analysis length too, which moves the band
            // bins (512 most of the time).
            const int nffts[6] = {512, 512, 512, 256, 1024, 300};
            const int nfft = nffts[r.below(6)];
            for (Lib &lib : p.libs) {
                lib.cfg_time_step->first_step = first;
                lib.cfg_time_step->step = step;
                lib.cfg_time_step->nfft = nfft;
            }
            p.chk.next_call("edit step lengths");
        } else if (op < 935) {
            for (Lib &lib : p.libs) lib.initAll();
            p.chk.next_call("initAll");
            check_realtime_state(p);
        } else if (op < 955) {
            const int slot = r.below(5);
            for (Lib &lib : p.libs) zero_filters(lib, slot);
            p.chk.next_call("zero a slot's filters");
        } else if (op < 975) {
            // The block pipeline directly, with the right and wrong counts.
            bands[r.below(5)].block(block);
            const int counts[4] = {29, 29, 28, 0};
            const int count = counts[r.below(4)];
            double band_a[20], band_b[20], corr_a = -7, corr_b = -7;
            for (int i = 0; i < 20; ++i) band_a[i] = band_b[i] = -1;
            p.chk.next_call("EEG_process");
            p.a().EEG_process(block, count, band_a, &corr_a);
            if (p.count() > 1) p.b().EEG_process(block, count, band_b, &corr_b);
            p.chk.doubles("EEG_process band_block", band_a, band_b, 20);
            p.chk.doubles("EEG_process corr", &corr_a, &corr_b, 1);
            check_realtime_state(p);
        } else {
            const char *name = names[r.below(4)];
            const bool add = r.chance(0.5);
            p.chk.next_call(add ? "add_device" : "delete_device");
            int ka = add ? p.a().add_device(name) : p.a().delete_device(name);
            int kb = ka;
            if (p.count() > 1) kb = add ? p.b().add_device(name) : p.b().delete_device(name);
            p.chk.ints("slot", &ka, &kb, 1);
            check_realtime_state(p);
        }
    }
}

// Artifacts planted where the analysis window's tests change over.  The five
// slots keep the default schedule, so a slot's k-th analysis window is its
// samples 125k .. 125k + 511; many windows get an artifact on one channel
// at a window position drawn from the edges (difference 1 has no
// predecessor, the first stretch ends at 20, the newest part starts at
// 257, the window ends at 511): a step of exactly 1000, just over or well
// over; a flat stretch ending or starting there, or one whose differences
// sum to 5 or just under; a NaN, infinity, 1e300 or denormal sample; or the
// whole window hovering at the rail with 128 or 129 of samples 257 .. 511
// above it.  Windows overlap, so each artifact also lands elsewhere in the
// neighbouring windows.  Now and then the host zeroes the slots' filters,
// which NaN and infinite samples leave NaN.
void stream_realtime_edges(Pair &p, long calls, uint64_t seed) {
    Rng r(seed);
    const long blocks = calls / 5 + 1;
    const long len = blocks * ALG_BLOCK;
    for (Lib &lib : p.libs) {
        for (int k = 0; k < 5; ++k) {
            std::memset(lib.store[k], 0, sizeof(device_store_t));
            std::memset(lib.dev_cfg[k], 0, sizeof(alg_cfg_t));
        }
        lib.initAll();
    }
    // Each slot's two channels, made in advance so that artifacts can be
    // planted at any window position.
    std::vector<std::vector<double>> x(10, std::vector<double>(len));
    double block[2 * ALG_BLOCK];
    for (int k = 0; k < 5; ++k) {
        Headband band(seed * 31 + k, false);
        for (long b = 0; b < blocks; ++b) {
            band.block(block);
            for (int ch = 0; ch < 2; ++ch) {
                std::memcpy(&x[2 * k + ch][b * ALG_BLOCK], block + ch * ALG_BLOCK, sizeof(double) * ALG_BLOCK);
            }
        }
    }
    static const int edges[] = {1, 2, 19, 20, 21, 22, 23, 254, 255, 256, 257, 258, 259, 510, 511};
    for (int k = 0; k < 5; ++k) {
        for (long start = 0; start + 511 < len; start += 125) {
            if (r.chance(0.6)) continue;
            double *v = x[2 * k + r.below(2)].data();
            const long s = start + edges[r.below(15)];
            switch (r.below(8)) {
                case 0: {  // a step at difference s, held for a while
                    const double sign = r.chance(0.5) ? 1.0 : -1.0;
                    const double by = sign * (r.chance(0.5) ? 1500.0 : 1000.0000001);
                    const long end = std::min(len, s + 1 + r.below(300));
                    for (long t = s; t < end; ++t) v[t] += by;
                    break;
                }
                case 1:  // difference s exactly 1000 (integer samples)
                    v[s - 1] = static_cast<double>(r.below(50));
                    v[s] = v[s - 1] + (r.chance(0.5) ? 1000.0 : -1000.0);
                    break;
                case 2:  // flat: the 20 differences ending at s all 0
                    if (s >= 20) {
                        for (long t = s - 19; t <= s; ++t) v[t] = v[s - 20];
                    }
                    break;
                case 3:  // flat: the 20 differences starting at s all 0
                    for (long t = s; t < std::min(len, s + 20); ++t) v[t] = v[s - 1];
                    break;
                case 4: {  // 20 differences of 0.25 (sum 5) or just under, ending at s
                    const double delta = r.chance(0.5) ? 0.25 : 0.25 - 0x1p-40;
                    if (s >= 20) {
                        for (long t = s - 19; t <= s; ++t) v[t] = v[t - 1] + (t % 2 ? delta : -delta);
                    }
                    break;
                }
                case 5: {
                    const double specials[7] = {NAN, -NAN, INFINITY, -INFINITY, 1e300, -1e300, 4.9406564584124654e-324};
                    v[s] = specials[r.below(7)];
                    break;
                }
                case 6: {  // hovering at the rail, 128 or 129 of samples 257 .. 511 above
                    const int above = 128 + r.below(2);
                    for (int i = 0; i < 512; ++i) v[start + i] = 201600.0 - (i % 2 ? 1.0 : 3.0);
                    int placed = 0;
                    while (placed < above) {
                        const int i = 257 + r.below(255);
                        if (v[start + i] < 201600.0) {
                            v[start + i] = 201600.0 + (i % 2 ? 1.0 : 3.0);
                            ++placed;
                        }
                    }
                    if (r.chance(0.5)) v[start + 256] = 201601.0;  // does not count
                    break;
                }
                default:  // a jump at s alone (a single sample moved)
                    v[s] += r.chance(0.5) ? 1200.0 : -999.0;
                    break;
            }
        }
    }
    for (long n = 0; n < calls; ++n) {
        const int slot = static_cast<int>(n % 5);
        const long at = (n / 5) * ALG_BLOCK;
        std::memcpy(block, &x[2 * slot][at], sizeof(double) * ALG_BLOCK);
        std::memcpy(block + ALG_BLOCK, &x[2 * slot + 1][at], sizeof(double) * ALG_BLOCK);
        call_realtime(p, block, block, slot);
        if (n % 50 == 49) {
            for (Lib &lib : p.libs) {
                for (int k = 0; k < 5; ++k) zero_filters(lib, k);
            }
            p.chk.next_call("zero the slots' filters");
        }
    }
}

// Sleep recordings: two channels of background EEG whose 20-45 Hz activity
// either stays (no onset all night, the slowest case) or fades after
// fade_block, with spindle bursts afterwards; artifacts optional.
void stream_sleep(Pair &p, long blocks, uint64_t seed, long long fade_block, bool artifacts) {
    Rng r(seed);
    for (Lib &lib : p.libs) {
        lib.reset_sleep();
        std::memset(lib.g_data_filt1_s, 0, sizeof(double) * 1024);
        std::memset(lib.g_data_filt2_s, 0, sizeof(double) * 1024);
        std::memset(lib.filt1_zf_sleep, 0, sizeof(double) * 12);
        std::memset(lib.filt2_zf_s, 0, sizeof(double) * 12);
        std::memset(lib.cfg_s, 0, sizeof(sleep_cfg_t));
        std::memset(lib.cfg_spindle, 0, sizeof(spindle_state_t));
        *lib.g_time_index = 0;
    }
    Osc alpha(9.5, 0), hf1(31.0, 0.2), hf2(41.0, 1.1), spindle(13.0, 0);
    double block[2 * ALG_SLEEP_BLOCK];
    int mode = 0, left = 0;
    double hf_level = 0;
    for (long n = 0; n < blocks; ++n) {
        if (artifacts && --left <= 0) {
            mode = r.chance(0.8) ? 0 : 1 + r.below(6);
            left = 1 + r.below(30);
        }
        // Before the fade the 20-45 Hz level wanders from step to step, so
        // neither a drop nor a steady stretch shows up.
        if (n % 16 == 0) hf_level = n < fade_block ? 2.0 + 8.0 * r.uniform() : 0.2;
        const bool burst = n >= fade_block && (n % 150) < 24;  // 1.5 s of every 9.6 s
        for (int i = 0; i < ALG_SLEEP_BLOCK; ++i) {
            const double base = 6 * alpha.next() + hf_level * (hf1.next() + hf2.next());
            const double sp = burst ? 25 * spindle.next() : 0.0;
            for (int ch = 0; ch < 2; ++ch) {
                double v = base * (1 - 0.2 * ch) + sp + 2 * r.noise();
                switch (mode) {
                    case 1: v = 2.5e5; break;
                    case 2: if (r.chance(0.1)) v += 4000; break;
                    case 3: v *= 15; break;
                    case 4: if (r.chance(0.02)) v = awkward(r); break;
                    case 5: v = 0.0; break;
                    case 6: v = r.noise() * 1e-310; break;
                    default: break;
                }
                block[ch * ALG_SLEEP_BLOCK + i] = v;
            }
        }
        if (artifacts && r.chance(0.0005)) {
            for (Lib &lib : p.libs) lib.reset_sleep();
            p.chk.next_call("reset_sleep");
            check_sleep_state(p);
        }
        if (artifacts && r.chance(0.002)) {
            // A host restarting the filters after a NaN got into them.
            for (Lib &lib : p.libs) {
                std::memset(lib.filt1_zf_sleep, 0, sizeof(double) * 12);
                std::memset(lib.filt2_zf_s, 0, sizeof(double) * 12);
            }
            p.chk.next_call("zero sleep filters");
        }
        p.chk.next_call("sleep_detect");
        int ia = p.a().sleep_detect(block);
        int ib = ia;
        if (p.count() > 1) ib = p.b().sleep_detect(block);
        p.chk.ints("sleep_detect", &ia, &ib, 1);
        check_sleep_state(p);
    }
}

// Fills n values: mostly signal, with awkward values mixed in at rate p.
void fill(Rng &r, double *x, int n, double p) {
    // The phase is drawn before the frequency: the order the fixture's
    // streams were first generated in.
    const double phase = 0.1 * r.below(30);
    Osc o(7.0 + r.below(40), phase);
    const double scale = r.chance(0.5) ? 30 : 1e4;
    for (int i = 0; i < n; ++i) {
        x[i] = scale * (o.next() + 0.3 * r.noise());
        if (r.chance(p)) x[i] = awkward(r);
    }
}

// The FFTs, spectra, coherence, detection and sleep statistics called
// directly, on clean and hostile inputs.
void stream_kernels(Pair &p, long calls, uint64_t seed) {
    Rng r(seed);
    std::vector<double> in(4096), xa(4096), xb(4096), ya(4096), yb(4096), za(4096), zb(4096),
        wa(4096), wb(4096);
    auto twice = [&](auto &&f) {
        f(p.a(), xa.data(), ya.data(), za.data(), wa.data());
        if (p.count() > 1) f(p.b(), xb.data(), yb.data(), zb.data(), wb.data());
    };
    for (long n = 0; n < calls; ++n) {
        const double rate = r.chance(0.5) ? 0.0 : (r.chance(0.5) ? 0.001 : 0.05);
        const int op = r.below(11);
        if (op == 0) {
            // kfft, kfft_s and kfft_sleep_s: every output array.
            const int k = 1 + r.below(10);
            const int len = 1 << k;
            fill(r, in.data(), 2 * len, rate);
            if (r.chance(0.7)) std::memset(in.data() + len, 0, sizeof(double) * len);
            const int which = r.below(3);
            p.chk.next_call(which == 0 ? "kfft" : which == 1 ? "kfft_s" : "kfft_sleep_s");
            twice([&](Lib &lib, double *x, double *y, double *z, double *w) {
                std::memcpy(x, in.data(), sizeof(double) * len);
                std::memcpy(y, in.data() + len, sizeof(double) * len);
                auto f = which == 0 ? lib.kfft : which == 1 ? lib.kfft_s : lib.kfft_sleep_s;
                f(x, y, len, k, z, w);
            });
            p.chk.doubles("pr", xa.data(), xb.data(), len);
            p.chk.doubles("pi", ya.data(), yb.data(), len);
            p.chk.doubles("fr", za.data(), zb.data(), len);
            p.chk.doubles("fi", wa.data(), wb.data(), len);
        } else if (op == 1) {
            fill(r, in.data(), 1024, rate);
            p.chk.next_call("alg_fft");
            twice([&](Lib &lib, double *, double *y, double *, double *) { lib.alg_fft(in.data(), y); });
            p.chk.doubles("alg_fft", ya.data(), yb.data(), 1024);
        } else if (op == 2) {
            fill(r, in.data(), 512, rate);
            p.chk.next_call("alg_fft_sleep_s");
            twice([&](Lib &lib, double *x, double *, double *, double *) {
                std::memcpy(x, in.data(), sizeof(double) * 512);
                lib.alg_fft_sleep_s(x);
            });
            p.chk.doubles("alg_fft_sleep_s", xa.data(), xb.data(), 512);
        } else if (op == 3) {
            fill(r, in.data(), 256, rate);
            const bool cpsd = r.chance(0.5);
            p.chk.next_call(cpsd ? "alg_fft_cpsd" : "alg_fft_s");
            twice([&](Lib &lib, double *x, double *y, double *z, double *) {
                std::memcpy(x, in.data(), sizeof(double) * 256);
                if (cpsd) {
                    lib.alg_fft_cpsd(x, y, z);
                } else {
                    lib.alg_fft_s(x);
                }
            });
            p.chk.doubles("segment", xa.data(), xb.data(), 256);
            if (cpsd) {
                p.chk.doubles("re", ya.data(), yb.data(), 256);
                p.chk.doubles("im", za.data(), zb.data(), 256);
            }
        } else if (op == 4) {
            // Coherence and the Welch spectra; one channel sometimes zero.
            fill(r, in.data(), 1200, rate);
            if (r.chance(0.1)) std::memset(in.data(), 0, sizeof(double) * 512);
            const int offset = r.chance(0.5) ? 512 : r.below(689);
            p.chk.next_call("coherence");
            double ca = 0, cb = 0;
            ca = p.a().get_alg_coherence(in.data(), offset);
            if (p.count() > 1) cb = p.b().get_alg_coherence(in.data(), offset);
            p.chk.doubles("get_alg_coherence", &ca, &cb, 1);
            twice([&](Lib &lib, double *x, double *y, double *z, double *w) {
                lib.pwelch_fun(in.data(), x);
                lib.cpsd_fun(in.data(), in.data() + offset, y);
                lib.mscohere_fun(in.data(), in.data() + offset, z);
                (void)w;
            });
            p.chk.doubles("pwelch_fun", xa.data(), xb.data(), 129);
            p.chk.doubles("cpsd_fun", ya.data(), yb.data(), 129);
            p.chk.doubles("mscohere_fun", za.data(), zb.data(), 129);
        } else if (op == 5) {
            // Percentiles of 180 values: ties, signed zeros, NaN, infinities.
            const int kind = r.below(4);
            for (int i = 0; i < 180; ++i) {
                if (kind == 2) {
                    // The sign of zero is drawn before the offset.
                    const double zero = r.chance(0.5) ? 0.0 : -0.0;
                    in[i] = zero + (r.chance(0.2) ? 1.0 : 0.0);
                } else {
                    in[i] = kind == 0 ? r.noise() : kind == 1 ? static_cast<double>(r.below(4)) - 1.5 : awkward(r);
                }
            }
            if (r.chance(rate * 10)) in[r.below(180)] = NAN;
            const int ps[4] = {20, 80, 20, 50};
            const int pc = ps[r.below(4)];
            p.chk.next_call("prctile_c");
            double va = p.a().prctile_c(in.data(), pc), vb = va;
            if (p.count() > 1) vb = p.b().prctile_c(in.data(), pc);
            p.chk.doubles("prctile_c", &va, &vb, 1);
        } else if (op == 6) {
            const int len = r.chance(0.2) ? r.below(5) : r.chance(0.5) ? 11 : 1 + r.below(2000);
            const int kind = r.below(3);
            for (int i = 0; i < len; ++i) {
                in[i] = kind == 0 ? r.uniform() : kind == 1 ? static_cast<double>(r.below(3)) : awkward(r);
            }
            p.chk.next_call("median_s");
            double va = p.a().median_s(in.data(), len), vb = va;
            if (p.count() > 1) vb = p.b().median_s(in.data(), len);
            p.chk.doubles("median_s", &va, &vb, 1);
        } else if (op == 7) {
            const int len = r.below(300);
            fill(r, in.data(), len, 0.05);
            p.chk.next_call("sort_ascend_s");
            twice([&](Lib &lib, double *x, double *, double *, double *) {
                std::memcpy(x, in.data(), sizeof(double) * len);
                lib.sort_ascend_s(x, len);
            });
            p.chk.doubles("sort_ascend_s", xa.data(), xb.data(), len);
        } else if (op == 8) {
            // Detection, including mains peaks, short and long windows.
            const int lens[4] = {512, 512, 400, 700};
            const int len = lens[r.below(4)];
            fill(r, in.data(), len, rate * 0.1);
            Osc m(r.chance(0.5) ? 25.0 : 50.0, 0.0);
            const double amp = r.chance(0.5) ? 0 : 5 + r.below(400);
            for (int i = 0; i < len; ++i) in[i] += amp * m.next();
            p.chk.next_call("eeg_detect");
            int ca = p.a().eeg_detect(in.data(), len), cb = ca;
            if (p.count() > 1) cb = p.b().eeg_detect(in.data(), len);
            p.chk.ints("eeg_detect", &ca, &cb, 1);
            twice([&](Lib &lib, double *x, double *, double *, double *) {
                int k[2] = {51, 102};
                std::memset(x, 0, sizeof(double) * 512);
                lib.sqd_fft(in.data(), 512, &k[0], &k[1], x);
                x[512] = k[0];
                x[513] = k[1];
            });
            p.chk.doubles("sqd_fft", xa.data(), xb.data(), 514);
        } else if (op == 9) {
            fill(r, in.data(), 1024, rate);
            p.chk.next_call("cal_corr/cal_rms");
            double v[2][2] = {};
            v[0][0] = p.a().cal_corr(in.data());
            v[0][1] = p.a().cal_rms(in.data());
            v[1][0] = p.count() > 1 ? p.b().cal_corr(in.data()) : v[0][0];
            v[1][1] = p.count() > 1 ? p.b().cal_rms(in.data()) : v[0][1];
            p.chk.doubles("cal_corr/cal_rms", v[0], v[1], 2);
        } else {
            for (int i = 0; i < 1024; ++i) {
                const double u = r.uniform();
                in[i] = u * (r.chance(0.01) ? 0 : 1);
            }
            if (r.chance(rate)) in[r.below(1024)] = awkward(r);
            p.chk.next_call("alg_spectrum");
            twice([&](Lib &lib, double *x, double *, double *, double *) {
                lib.alg_spectrum(in.data(), x, x + 20, x + 40, x + 60);
            });
            p.chk.doubles("alg_spectrum", xa.data(), xb.data(), 80);
        }
    }
}

// The filter stages called directly, block after block with their state
// carried: both real-time and both sleep stages (and stage numbers that are
// none), the output written apart from the input, onto it, or shifted
// against it by a few samples either way; now and then the host overwrites
// a state with awkward values.
void stream_filters(Pair &p, long calls, uint64_t seed) {
    Rng r(seed);
    constexpr int kPad = 8;  // room for shifted outputs on either side
    std::vector<double> in(2 * ALG_BLOCK), ba(2 * ALG_BLOCK + 2 * kPad), bb(ba.size());
    for (Lib &lib : p.libs) {
        std::memset(lib.filt1_zf, 0, sizeof(double) * 36);
        std::memset(lib.filt2_zf, 0, sizeof(double) * 8);
        std::memset(lib.filt1_zf_sleep, 0, sizeof(double) * 12);
        std::memset(lib.filt2_zf_s, 0, sizeof(double) * 12);
    }
    for (long n = 0; n < calls; ++n) {
        const bool sleep = r.chance(0.3);
        const int len = sleep ? 2 * ALG_SLEEP_BLOCK : 2 * ALG_BLOCK;
        const int stage = r.chance(0.05) ? (r.chance(0.5) ? 0 : 3) : 1 + r.below(2);
        const double rate = r.chance(0.7) ? 0.0 : (r.chance(0.5) ? 0.001 : 0.05);
        fill(r, in.data(), len, rate);
        // Where the output goes relative to the input (kPad + shift).
        const int how = r.below(4);
        const int shift = how == 0 ? 0 : how == 1 ? 1 + r.below(kPad) : how == 2 ? -1 - r.below(kPad) : 99;
        if (r.chance(0.01)) {
            std::vector<double> zf(36);
            fill(r, zf.data(), 36, 0.2);
            for (Lib &lib : p.libs) {
                std::memcpy(sleep ? lib.filt1_zf_sleep : lib.filt1_zf, zf.data(), sizeof(double) * (sleep ? 12 : 36));
                std::memcpy(sleep ? lib.filt2_zf_s : lib.filt2_zf, zf.data(), sizeof(double) * (sleep ? 12 : 8));
            }
            p.chk.next_call("host sets the filter states");
        }
        p.chk.next_call(sleep ? "alg_preprocess_s" : "alg_preprocess");
        auto run = [&](Lib &lib, std::vector<double> &buf) {
            std::fill(buf.begin(), buf.end(), -7.0);
            std::memcpy(buf.data() + kPad, in.data(), sizeof(double) * len);
            double *out = shift == 99 ? buf.data() + kPad + len : buf.data() + kPad + shift;
            if (shift == 99) {
                // Apart: the input copy stays put, the output goes elsewhere.
                static thread_local std::vector<double> apart(2 * ALG_BLOCK);
                out = apart.data();
                (sleep ? lib.alg_preprocess_s : lib.alg_preprocess)(buf.data() + kPad, out, stage);
                std::memcpy(buf.data(), out, sizeof(double) * len);
            } else {
                (sleep ? lib.alg_preprocess_s : lib.alg_preprocess)(buf.data() + kPad, out, stage);
            }
        };
        run(p.a(), ba);
        if (p.count() > 1) run(p.b(), bb);
        p.chk.doubles("output", ba.data(), bb.data(), ba.size());
        p.chk.doubles("filt1_zf", p.a().filt1_zf, p.count() > 1 ? p.b().filt1_zf : p.a().filt1_zf, 36);
        p.chk.doubles("filt2_zf", p.a().filt2_zf, p.count() > 1 ? p.b().filt2_zf : p.a().filt2_zf, 8);
        p.chk.doubles("filt1_zf_sleep", p.a().filt1_zf_sleep,
                      p.count() > 1 ? p.b().filt1_zf_sleep : p.a().filt1_zf_sleep, 12);
        p.chk.doubles("filt2_zf_s", p.a().filt2_zf_s, p.count() > 1 ? p.b().filt2_zf_s : p.a().filt2_zf_s, 12);
    }
}

struct Stream {
    const char *name;
    long calls;  // at scale 1
    void (*run)(Pair &, long);
};

const Stream kStreams[] = {
    {"realtime_artifacts", 40000, [](Pair &p, long n) { stream_realtime(p, n, 11, true); }},
    {"realtime_clean", 8000, [](Pair &p, long n) { stream_realtime(p, n, 12, false); }},
    {"realtime_edges", 10000, [](Pair &p, long n) { stream_realtime_edges(p, n, 13); }},
    {"sleep_no_onset", 6000, [](Pair &p, long n) { stream_sleep(p, n, 21, 1LL << 40, false); }},
    {"sleep_artifacts", 6000, [](Pair &p, long n) { stream_sleep(p, n, 22, 3000, true); }},
    {"sleep_onset", 9000, [](Pair &p, long n) { stream_sleep(p, n, 23, 3200, false); }},
    {"kernels", 20000, [](Pair &p, long n) { stream_kernels(p, n, 31); }},
    {"filters", 20000, [](Pair &p, long n) { stream_filters(p, n, 41); }},
};

int usage() {
    std::fprintf(stderr,
                 "usage: alg_bitexact --ref OLD.so --cur NEW.so [--scale N]\n"
                 "       alg_bitexact --cur NEW.so --digests FILE\n"
                 "       alg_bitexact --cur OLD.so --write-digests FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string ref, cur, digests, write_digests, only;
    long scale = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--ref") ref = v;
        else if (a == "--cur") cur = v;
        else if (a == "--digests") digests = v;
        else if (a == "--write-digests") write_digests = v;
        else if (a == "--stream") only = v;
        else if (a == "--scale") scale = std::atol(v.c_str());
        else return usage();
    }
#if defined(ALG_BITEXACT_STATIC)
    if (!ref.empty() || digests.empty() || !write_digests.empty()) {
        std::fprintf(stderr, "this build is linked with the library: alg_bitexact --digests FILE\n");
        return 2;
    }
    cur = "(linked)";
#endif
    const bool compare = !ref.empty();
    if (cur.empty() || scale < 1 || (compare == (!digests.empty() || !write_digests.empty()))) return usage();
    if (!compare && (scale != 1 || !only.empty())) {
        std::fprintf(stderr, "the digest fixture holds every stream in order, at scale 1\n");
        return 2;
    }

    std::vector<Lib> libs(compare ? 2 : 1);
#if defined(ALG_BITEXACT_STATIC)
    link_lib(libs[0]);
#else
    char dir_template[] = "/tmp/alg_bitexact_XXXXXX";
    const char *dir = mkdtemp(dir_template);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    if (compare) {
        open_lib(libs[0], ref, dir, "reference");
        open_lib(libs[1], cur, dir, "current");
    } else {
        open_lib(libs[0], cur, dir, "current");
    }
    for (Lib &lib : libs) unlink(lib.path.c_str());
    rmdir(dir);
#endif

    std::map<std::string, std::string> expected;
    if (!digests.empty()) {
        std::ifstream in(digests);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", digests.c_str());
            return 2;
        }
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string name, calls, digest;
            fields >> name >> calls >> digest;
            expected[name + " " + calls] = digest;
        }
    }

    Checker chk(static_cast<int>(libs.size()));
    Pair pair{libs, chk};
    std::ostringstream written;
    written << "# Digests of the bit-comparison streams at scale 1 (stream, calls, digest),\n"
               "# written by alg_bitexact --write-digests from the reference build.\n";
    int failures = 0;
    for (const Stream &s : kStreams) {
        if (!only.empty() && only != s.name) continue;
        chk.start(s.name);
        s.run(pair, s.calls * scale);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016" PRIx64, chk.digest());
        const std::string key = std::string(s.name) + " " + std::to_string(s.calls);
        std::string reached;
        if (pair.steps > 0) {
            reached = " (" + std::to_string(pair.steps) + " steps, " + std::to_string(pair.fresh) + " band blocks, codes";
            for (int c = 0; c < 13; ++c) {
                if (pair.codes[c] != 0) reached += " " + std::to_string(c) + ":" + std::to_string(pair.codes[c]);
            }
            reached += ")";
        } else if (std::string(s.name).rfind("sleep", 0) == 0) {
            reached = " (onset " + std::to_string(libs[0].cfg_spindle->onset_index) + ", confirmed " +
                      std::to_string(libs[0].cfg_spindle->sleep_confirm_index) + ")";
        }
        pair.steps = pair.fresh = 0;
        for (long &c : pair.codes) c = 0;
        if (compare) {
            std::printf("%-20s %9ld calls identical%s\n", s.name, chk.calls(), reached.c_str());
        } else if (!write_digests.empty()) {
            written << key << " " << hex << "\n";
            std::printf("%-20s %9ld calls digest %s\n", s.name, chk.calls(), hex);
        } else {
            const auto it = expected.find(key);
            if (it == expected.end()) {
                std::printf("%-20s no digest in %s\n", s.name, digests.c_str());
                ++failures;
            } else if (it->second != hex) {
                std::printf("%-20s %9ld calls DIFFER: digest %s, expected %s\n", s.name, chk.calls(), hex,
                            it->second.c_str());
                ++failures;
            } else {
                std::printf("%-20s %9ld calls match the reference digest\n", s.name, chk.calls());
            }
        }
        std::fflush(stdout);
    }
    if (!write_digests.empty()) {
        std::ofstream out(write_digests);
        out << written.str();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", write_digests.c_str());
            return 2;
        }
    }
    return failures == 0 ? 0 : 1;
}
