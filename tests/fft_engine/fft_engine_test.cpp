// The FFT engine's paths (lanes with and without the real-input shortcuts,
// the correlation carried alongside, single, full; every form of the
// kernel set) against a
// scalar model of kfft's arithmetic, bit for bit.  Built from the engine's
// own sources: its entry points are internal to the library.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "common/kernel_set.h"
#include "dsp/fft_engine.h"
#include "realtime/step_kernels.h"

namespace {

// The model's nine-bit index reversal and the 9 passed to tables() go with this size, since 512 is
// 2 to the 9th; change them together.
constexpr int kN = 512;

// kfft's scalar sequence: twiddles by recurrence, bit-reversed copy, the
// first stage without multiplications, three-multiplication products.
struct Model {
    // The constructor fills all 512 bins of the three arrays, so a check can pick whichever range
    // a plan keeps. It reads x[0] to x[511] and keeps no pointer to it.
    double re[kN], im[kN], mod[kN];
    explicit Model(const double *x) {
        double wr[kN], wi[kN];
        wr[0] = 1.0;
        wi[0] = 0.0;
        // The shortened two-pi and the recurrence below are part of the arithmetic under test.
        // M_PI, or a cos and sin call per entry, would round differently and break the bit
        // comparison.
        wr[1] = std::cos(6.283185306 / kN);
        wi[1] = -std::sin(6.283185306 / kN);
        for (int u = 2; u < kN; ++u) {
            const double p = wr[u - 1] * wr[1], q = wi[u - 1] * wi[1];
            // Three multiplications give a complex product: s holds all four partial products, so
            // taking p and then q from it leaves the imaginary part. The order of the subtractions
            // decides the last bits.
            const double s = (wr[u - 1] + wi[u - 1]) * (wr[1] + wi[1]);
            wr[u] = p - q;
            wi[u] = (s - p) - q;
        }
        for (int t = 0; t < kN; ++t) {
            int r = 0;
            // Moves the lowest bit of t to the top, nine times over. For t = 1 this gives r = 256
            // and for t = 3 it gives 384, so neighbours re[0] and re[1] start as x[0] and x[256].
            for (int b = 0, v = t; b < 9; ++b, v >>= 1) r = (r << 1) | (v & 1);
            re[t] = x[r];
            im[t] = 0.0;
        }
        // The twiddle here is 1 + 0i. Putting it through the three-multiplication product would
        // not be neutral: an infinite re[t + 1] would make s - p infinity minus infinity, a NaN
        // the plain sums do not produce.
        for (int t = 0; t < kN; t += 2) {
            const double a = re[t], b = im[t];
            re[t] = a + re[t + 1];
            im[t] = b + im[t + 1];
            re[t + 1] = a - re[t + 1];
            im[t + 1] = b - im[t + 1];
        }
        // Eight stages follow the first, from half = 2 with stride 128 up to half = 256 with
        // stride 1. The stride keeps j on the right twiddle: at half = 2, j = 1 uses entry 128, a
        // quarter turn.
        for (int half = 2, stride = kN / 4; half < kN; half *= 2, stride /= 2) {
            for (int g = 0; g < kN; g += 2 * half) {
                for (int j = 0; j < half; ++j) {
                    const double w_r = wr[stride * j], w_i = wi[stride * j];
                    // These are references into the arrays, so the products must be taken before
                    // br and bi are overwritten, and ar and ai must keep their old values until
                    // both differences are stored.
                    double &ar = re[g + j], &ai = im[g + j], &br = re[g + j + half], &bi = im[g + j + half];
                    const double p = w_r * br, q = w_i * bi, s = (w_r + w_i) * (br + bi);
                    const double dr = p - q, di = (s - p) - q;
                    br = ar - dr;
                    bi = ai - di;
                    ar = ar + dr;
                    ai = ai + di;
                }
            }
        }
        // The plain root of squares overflows where std::hypot would not: a bin near 1e290 gives
        // an infinite modulus, and the engine has to give the same infinity.
        for (int j = 0; j < kN; ++j) mod[j] = std::sqrt(re[j] * re[j] + im[j] * im[j]);
    }
};

// Equal bits, or both NaN (a NaN's sign and payload are free).
bool same(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    // Comparing bytes tells 0.0 from -0.0, which == would treat as equal.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Test inputs: a signal, with hostile values at chosen places.
std::vector<double> signal(int seed, double scale) {
    // The fixed seed makes repeated calls return the same values, which matters because cases() is
    // rebuilt by each caller and the model has to see what the engine saw.
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<double> x(kN);
    for (int i = 0; i < kN; ++i) x[i] = scale * (std::sin(0.37 * i + seed) + 0.3 * nd(gen));
    return x;
}

// 2 to the 1000th is about 1.07e301, so the cases with 1e300 lie below it and those with 1e308
// above it.
const double kBound = std::ldexp(1.0, 1000);  // the shortcuts' limit

struct Case {
    const char *name;
    std::vector<double> x;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    c.push_back({"eeg", signal(1, 30.0)});
    c.push_back({"large", signal(2, 1e290)});
    auto with = [&](const char *name, std::vector<std::pair<int, double>> at, double scale = 30.0) {
        // The seed comes from the number of cases so far, 5 for the first call, so each case has
        // its own background. Inserting a case earlier in the list changes the signals of those
        // after it.
        std::vector<double> x = signal(static_cast<int>(c.size()) + 3, scale);
        for (auto &[i, v] : at) x[static_cast<size_t>(i)] = v;
        c.push_back({name, x});
    };
    // Even and odd input indices feed the two halves of the early stages.
    with("nan even", {{40, NAN}});
    with("nan odd", {{41, -NAN}});
    with("inf", {{7, INFINITY}});
    // Inputs 256 apart meet in the first stage. Here the sum is -inf + inf, a NaN, while the
    // difference stays -inf, so both kinds of value travel on through the later stages.
    with("-inf and inf", {{100, -INFINITY}, {356, INFINITY}});
    // Both signs are used so that a limit test has to look at magnitudes, not just at large
    // positive values.
    with("just below the bound", {{3, std::nextafter(kBound, 0.0)}, {300, -std::nextafter(kBound, 0.0)}});
    with("at the bound", {{3, kBound}});
    with("just above the bound", {{3, -std::nextafter(kBound, INFINITY)}});
    with("1e300 pair", {{10, 1e300}, {11, 1e300}});
    with("1e308", {{200, 1e308}, {201, -1e308}});
    with("denormals", {{5, 4.9e-324}, {6, -1e-310}, {7, -0.0}});
    c.push_back({"zeros", std::vector<double>(kN, 0.0)});
    // The first stage turns a pair of these into -0.0 for the sum and +0.0 for the difference, so
    // a path that loses the sign of zero can show up in the spectrum.
    c.push_back({"minus zeros", std::vector<double>(kN, -0.0)});
    c.push_back({"constant", std::vector<double>(kN, -2.5)});
    std::vector<double> impulse(kN, 0.0);
    // A lone value at index 1 makes each bin close to a negated twiddle, so an error in the
    // twiddle table is not hidden by other terms.
    impulse[1] = -1.0;
    c.push_back({"impulse", impulse});
    std::vector<double> spikes(kN, 0.0);
    // These two also meet in the first stage: the sum cancels to 0 and the difference is 2e300.
    // Odd bins are therefore finite in re, but their modulus overflows to infinity.
    spikes[0] = 1e300;
    spikes[256] = -1e300;
    c.push_back({"spikes", spikes});
    return c;
}

// Both ends are inclusive, as in make_plan's arguments and the kept test in check_lanes.
struct Bins {
    int lo, hi;
};

// Plans are the library's, made once and kept (never released).
const alg::fft::Plan *plan_for(int lo, int hi) {
    static auto *const plans = new std::map<std::pair<int, int>, const alg::fft::Plan *>;
    // The lookup inserts a null entry on first use, and the reference lets the new plan be stored
    // in it. If make_plan returns null, the entry stays null and the next call tries again.
    const alg::fft::Plan *&p = (*plans)[{lo, hi}];
    if (p == nullptr) p = alg::fft::make_plan(kN, lo, hi);
    return p;
}
// Besides ordinary ranges these cover the whole spectrum, single bins, and a range that starts at
// the midpoint, 256, and runs into the mirrored upper half.
const Bins kPlans[] = {{2, 104}, {41, 104}, {0, 511}, {0, 0}, {256, 300}, {100, 100}};

// count lanes (rotating through the cases) through fft::lanes, moduli only
// or with the spectrum, each lane against the model.
void check_lanes(const Bins &bins, int count, bool spectrum, int first_case,
                 void (*run)(const alg::fft::Plan &, int, const double *const *, const alg::fft::LaneOut *)) {
    // The input pointers below point into these vectors, so this copy has to live until run has
    // returned.
    const std::vector<Case> all = cases();
    const alg::fft::Plan *plan = plan_for(bins.lo, bins.hi);
    ASSERT_NE(plan, nullptr);
    // No modulus is negative, so -7 marks a slot that was not written. Bins outside the plan must
    // still hold it afterwards, which catches writes beyond the range.
    std::vector<std::vector<double>> mod(count, std::vector<double>(kN, -7.0));
    std::vector<std::vector<double>> re(count, std::vector<double>(kN, -7.0));
    std::vector<std::vector<double>> im(count, std::vector<double>(kN, -7.0));
    std::vector<const double *> in(count);
    std::vector<alg::fft::LaneOut> out(count);
    for (int l = 0; l < count; ++l) {
        in[l] = all[(first_case + l) % all.size()].x.data();
        // Null re and im pointers ask for moduli alone, and that is what lets the engine take its
        // shortcuts.
        out[l] = {mod[l].data(), spectrum ? re[l].data() : nullptr, spectrum ? im[l].data() : nullptr};
    }
    run(*plan, count, in.data(), out.data());
    for (int l = 0; l < count; ++l) {
        const Case &c = all[(first_case + l) % all.size()];
        const Model m(c.x.data());
        for (int b = 0; b < kN; ++b) {
            const bool kept = b >= bins.lo && b <= bins.hi;
            ASSERT_TRUE(same(mod[l][b], kept ? m.mod[b] : -7.0))
                << c.name << " lane " << l << " bin " << b << ": " << mod[l][b] << " vs " << m.mod[b];
            if (spectrum) {
                ASSERT_TRUE(same(re[l][b], kept ? m.re[b] : -7.0)) << c.name << " re " << b;
                ASSERT_TRUE(same(im[l][b], kept ? m.im[b] : -7.0)) << c.name << " im " << b;
            }
        }
    }
}

// Gives fft::lanes, which can also take a correlation, the four-argument shape that check_lanes
// expects.
void dispatched(const alg::fft::Plan &p, int count, const double *const *in, const alg::fft::LaneOut *out) {
    alg::fft::lanes(p, count, in, out);
}

// Each form of the kernel set this build and processor can run, called
// directly (lanes at a time), whatever the dispatch chose.
std::vector<const alg::KernelSet *> forms() {
    std::vector<const alg::KernelSet *> all;
    for (const char *name : {"scalar", "sse2", "avx2", "neon"}) {
        // A null result means the named form is not available here, and it is skipped.
        if (const alg::KernelSet *k = alg::kernel_set_named(name)) all.push_back(k);
    }
    return all;
}

// check_lanes takes a plain function pointer, which cannot carry a kernel set, so form_lanes reads
// it from here. Set it before each check_lanes call that uses form_lanes.
const alg::KernelSet *g_form = nullptr;

void form_lanes(const alg::fft::Plan &p, int count, const double *const *in, const alg::fft::LaneOut *out) {
    static const double zeros[kN] = {};
    const int w = g_form->lanes;
    bool moduli_only = true;
    // Decided over all lanes before the split, so one lane that wants a spectrum turns the
    // shortcuts off in each group.
    for (int l = 0; l < count; ++l) moduli_only = moduli_only && out[l].re == nullptr && out[l].im == nullptr;
    for (int first = 0; first < count; first += w) {
        const double *lane_in[4];
        alg::fft::LaneOut lane_out[4];
        for (int l = 0; l < w; ++l) {
            // A kernel call always takes w lanes, so the last group is filled up with zero inputs
            // and null outputs. With count = 3 and w = 2, the second call has in[2] and one
            // filler. The arrays hold four, so w must not exceed 4.
            lane_in[l] = first + l < count ? in[first + l] : zeros;
            lane_out[l] = first + l < count ? out[first + l] : alg::fft::LaneOut{nullptr, nullptr, nullptr};
        }
        g_form->fft_lanes(p, lane_in, lane_out, moduli_only, nullptr);
    }
}

// Every case in every lane position, for each plan, moduli only (the
// shortcuts, with the guard sending hostile inputs to the literal path) and
// with the spectrum (always literal).
TEST(FftTest, LanesMatchTheScalarModel) {
    const int ncases = static_cast<int>(cases().size());
    for (const Bins &bins : kPlans) {
        for (bool spectrum : {false, true}) {
            // The four-lane call covers first to first + 3, so successive starts overlap by one
            // case, and check_lanes wraps past the end: of 17 cases, a start at 15 takes 15, 16, 0
            // and 1.
            for (int first = 0; first < ncases; first += 3) {
                SCOPED_TRACE(testing::Message() << "bins " << bins.lo << ".." << bins.hi << " spectrum "
                                                << spectrum << " first case " << first);
                check_lanes(bins, 4, spectrum, first, dispatched);
                check_lanes(bins, 3, spectrum, first + 1, dispatched);
                // Six lanes are more than the four slots a kernel call is given in these tests, so
                // the engine has to split them and deal with a remainder.
                check_lanes(bins, 6, spectrum, first + 2, dispatched);
                for (const alg::KernelSet *k : forms()) {
                    SCOPED_TRACE(k->name);
                    g_form = k;
                    check_lanes(bins, 3, spectrum, first, form_lanes);
                }
            }
        }
    }
}

// One hostile lane among clean ones, and a clean lane alone, at each place
// of the early stages: the guard decides per call, for every lane at once.
TEST(FftTest, GuardBoundaryAgainstTheLiteralLanes) {
    const double specials[] = {NAN, -NAN, INFINITY, -INFINITY, kBound, std::nextafter(kBound, 0.0),
                               -std::nextafter(kBound, INFINITY), 1e308, -0.0, 4.9e-324, DBL_MAX};
    const alg::fft::Plan *plan = plan_for(2, 104);
    const std::vector<double> clean = signal(9, 20.0);
    for (double v : specials) {
        // The places form first-stage partners 256 apart: 0 and 256, 1 and 257, 128 and 384, 255
        // and 511. The special value is thus tried on both sides of each butterfly.
        for (int at : {0, 1, 128, 255, 256, 257, 384, 511}) {
            std::vector<double> x = signal(10 + at, 1e3);
            x[static_cast<size_t>(at)] = v;
            const double *in[4] = {clean.data(), x.data(), clean.data(), x.data()};
            double mod[4][kN], literal[4][kN];
            double re[kN], im[kN];
            alg::fft::LaneOut out[3] = {{mod[0], nullptr, nullptr}, {mod[1], nullptr, nullptr},
                                        {mod[2], nullptr, nullptr}};
            // The fourth lane's spectrum makes this call literal throughout.
            alg::fft::LaneOut literal_out[4] = {{literal[0], nullptr, nullptr}, {literal[1], nullptr, nullptr},
                                                {literal[2], nullptr, nullptr}, {literal[3], re, im}};
            alg::fft::lanes(*plan, 3, in, out);
            alg::fft::lanes(*plan, 4, in, literal_out);
            const Model mx(x.data()), mc(clean.data());
            // The output arrays are not initialised and the plan keeps only bins 2 to 104, so the
            // loop must stay within that range.
            for (int b = 2; b <= 104; ++b) {
                ASSERT_TRUE(same(mod[0][b], mc.mod[b])) << v << " at " << at << " bin " << b;
                ASSERT_TRUE(same(mod[1][b], mx.mod[b])) << v << " at " << at << " bin " << b;
                ASSERT_TRUE(same(mod[1][b], literal[1][b]) && same(mod[2][b], literal[2][b])) << v << " at " << at;
                ASSERT_TRUE(same(literal[3][b], mx.mod[b])) << v << " at " << at << " bin " << b;
                ASSERT_TRUE(same(re[b], mx.re[b]) && same(im[b], mx.im[b])) << v << " at " << at;
            }
        }
    }
}

// The correlation carried alongside equals correlation_from_means, bit for
// bit, with any number of lanes (none included) and hostile windows.
TEST(FftTest, CorrelationAlongsideTheLanes) {
    const alg::fft::Plan *plan = plan_for(2, 104);
    const std::vector<double> a = signal(21, 15.0), b = signal(22, 40.0);
    std::vector<double> c = signal(23, 15.0);
    c[77] = NAN;
    std::vector<double> flat(kN, 3.0);
    struct Pair {
        const std::vector<double> *x0, *x1;
        double m0, m1;
    } pairs[] = {{&a, &b, 0.25, -1.5}, {&b, &a, 1e-3, 7.0}, {&a, &c, 0.0, 0.0}, {&flat, &a, 3.0, 0.1}};
    for (const Pair &p : pairs) {
        const double want = alg::correlation_from_means(p.x0->data(), p.x1->data(), p.m0, p.m1);
        for (int count : {0, 1, 2, 4, 6}) {
            // Lane 2 holds the NaN window, so counts of 4 and 6 also check that a hostile
            // transform lane leaves the correlation alone.
            const double *in[6] = {a.data(), b.data(), c.data(), a.data(), b.data(), flat.data()};
            double mod[6][kN];
            alg::fft::LaneOut out[6];
            for (int l = 0; l < 6; ++l) out[l] = {mod[l], nullptr, nullptr};
            // The starting value -9 lies outside the -1 to 1 range of a correlation, so a call
            // that never writes the result cannot pass.
            alg::fft::Correlation side{p.x0->data(), p.x1->data(), p.m0, p.m1, -9.0};
            alg::fft::lanes(*plan, count, in, out, &side);
            EXPECT_TRUE(same(side.value, want)) << count << ": " << side.value << " vs " << want;
            for (const alg::KernelSet *k : forms()) {
                double form_mod[4][kN];
                alg::fft::LaneOut form_out[4];
                for (int l = 0; l < 4; ++l) form_out[l] = {form_mod[l], nullptr, nullptr};
                alg::fft::Correlation form_side{p.x0->data(), p.x1->data(), p.m0, p.m1, -9.0};
                k->fft_lanes(*plan, in, form_out, true, &form_side);
                EXPECT_TRUE(same(form_side.value, want)) << k->name;
            }
        }
    }
}

// single() and full() on the same cases.
TEST(FftTest, SingleAndFullMatchTheScalarModel) {
    const alg::fft::Plan *plan = plan_for(2, 104);
    const alg::fft::Tables *t = alg::fft::tables(kN, 9);
    for (const Case &c : cases()) {
        const Model m(c.x.data());
        for (const alg::KernelSet *k : forms()) {
            double mod[kN];
            k->fft_single(*plan, c.x.data(), mod);
            // fft_full takes its input in pr and pi and leaves the moduli in pr, so each form gets
            // a fresh copy and c.x stays intact for the next.
            std::vector<double> pr = c.x, pi(kN, 0.0), fr(kN), fi(kN);
            k->fft_full(*t, pr.data(), pi.data(), fr.data(), fi.data());
            for (int b = 0; b < kN; ++b) {
                // fft_single fills only the plan's bins and the rest of mod is uninitialised,
                // whereas fft_full is checked over all 512.
                if (b >= 2 && b <= 104) {
                    ASSERT_TRUE(same(mod[b], m.mod[b])) << k->name << " " << c.name << " bin " << b;
                }
                ASSERT_TRUE(same(pr[b], m.mod[b]) && same(fr[b], m.re[b]) && same(fi[b], m.im[b]))
                    << k->name << " " << c.name << " bin " << b;
            }
        }
    }
}

}  // namespace
