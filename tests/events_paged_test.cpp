// The blink and muscle search over recordings read piece by piece, against
// digests of the whole-recording search on a table of simulated recordings;
// the exact median and median absolute deviation of a channel read the same
// way, against a sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "alg_extras.h"

namespace {

// ------------------------------------------------------------------ inputs
// Integer generator and arithmetic-only oscillators: a recording is the
// same on every machine, so its digests are too.

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    long long below(long long n) { return static_cast<long long>(next() % static_cast<uint64_t>(n)); }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }
    // Roughly normal, unit variance: a sum of four uniforms.
    double noise() {
        double sum = uniform();
        for (int k = 0; k < 3; ++k) sum = sum + uniform();
        return (sum - 2.0) * 1.7320508075688772;
    }
};

// A sinusoid of f Hz at 250 Hz by rotation (cos and sin of the step by
// their series).
struct Osc {
    double c = 1, s = 0, cr = 1, sr = 0;
    explicit Osc(double f) {
        const double x = 2 * 3.14159265358979323846 * f / 250.0;
        double tc = 1.0, ts = x;
        cr = 1.0;
        sr = x;
        for (int k = 1; k < 30; ++k) {
            tc = -tc * x * x / ((2 * k - 1) * (2 * k));
            ts = -ts * x * x / ((2 * k) * (2 * k + 1));
            cr += tc;
            sr += ts;
        }
    }
    double next() {
        const double v = s;
        const double nc = c * cr - s * sr, ns = s * cr + c * sr;
        c = nc;
        s = ns;
        return v;
    }
};

struct Recording {
    std::vector<double> ch[2];
    long long n() const { return static_cast<long long>(ch[0].size()); }
};

// What a simulated recording holds besides background EEG.
struct Scene {
    const char *name;
    long long n;
    uint64_t seed;
    int blinks;         // per minute, on both channels (some on one)
    int bursts;         // muscle bursts per minute
    int pops;           // electrode pops (jumps) per minute
    int rails;          // stretches at the rail per minute
    double offset[2];   // DC offsets (uV)
    double polarity[2]; // blink polarity per channel
    unsigned special;   // kFlat0, kNonFinite1, ...
};

constexpr unsigned kFlat0 = 1;        // channel 0 constant
constexpr unsigned kNonFinite1 = 2;   // a NaN in channel 1
constexpr unsigned kEnds = 4;         // blinks, bursts and faults at both ends
constexpr unsigned kInfinite0 = 8;    // an infinity in channel 0
constexpr unsigned kAtChunks = 16;    // events straddling samples 65536 and 131072
constexpr unsigned kNearEnds = 32;    // bursts and blinks at and near both ends, no faults there
constexpr unsigned kBurstFirst = 64;  // a burst from the first sample on

void add_blink(Recording &r, long long at, double size, const double *polarity, int which) {
    const long long len = 80;
    for (int c = 0; c < 2; ++c) {
        if (which != 2 && which != c) continue;
        for (long long k = 0; k < len && at + k < r.n(); ++k) {
            if (at + k < 0) continue;
            const double u = static_cast<double>(k) / static_cast<double>(len);
            r.ch[c][static_cast<size_t>(at + k)] += polarity[c] * size * 4.0 * u * (1.0 - u);
        }
    }
}

void add_burst(Recording &r, Rng &g, long long at, long long len, double size, int which) {
    for (int c = 0; c < 2; ++c) {
        if (which != 2 && which != c) continue;
        for (long long k = 0; k < len && at + k < r.n(); ++k)
            if (at + k >= 0) r.ch[c][static_cast<size_t>(at + k)] += size * g.noise();
    }
}

void add_pop(Recording &r, long long at, int c) {
    double v = 3000.0;
    for (long long k = at; k < r.n() && v > 0.01; ++k) {
        r.ch[c][static_cast<size_t>(k)] += v;
        v = v * 0.984;
    }
}

void add_rail(Recording &r, long long at, long long len, int c) {
    for (long long k = at; k < at + len && k < r.n(); ++k) r.ch[c][static_cast<size_t>(k)] = k % 2 ? 201600.0 : -201601.5;
}

Recording simulate(const Scene &s) {
    Recording r;
    Rng g(s.seed);
    Osc alpha(10.3), theta(6.1), mains(50.0);
    double drift[2] = {0, 0};
    for (int c = 0; c < 2; ++c) r.ch[c].resize(static_cast<size_t>(s.n));
    for (long long i = 0; i < s.n; ++i) {
        const double a = alpha.next(), t = theta.next(), m = mains.next();
        for (int c = 0; c < 2; ++c) {
            drift[c] = 0.999 * drift[c] + 0.5 * g.noise();
            r.ch[c][static_cast<size_t>(i)] =
                s.offset[c] + drift[c] + 8.0 * g.noise() + (c ? 6.0 : 9.0) * a + 5.0 * t + 2.0 * m;
        }
    }
    auto count = [&](int per_minute) { return (per_minute * s.n + 14999) / 15000; };
    // (Each draw in a statement of its own: the order in which a call's
    // arguments are evaluated differs between compilers.)
    for (long long k = 0; k < count(s.blinks); ++k) {
        const long long at = g.below(s.n);
        const double size = 120.0 + static_cast<double>(g.below(200));
        add_blink(r, at, size, s.polarity, static_cast<int>(g.below(4) % 3));
    }
    for (long long k = 0; k < count(s.bursts); ++k) {
        const long long at = g.below(s.n), len = 60 + g.below(400);
        const double size = 30.0 + static_cast<double>(g.below(40));
        add_burst(r, g, at, len, size, static_cast<int>(g.below(3)));
    }
    for (long long k = 0; k < count(s.pops); ++k) {
        const long long at = g.below(s.n);
        add_pop(r, at, static_cast<int>(g.below(2)));
    }
    for (long long k = 0; k < count(s.rails); ++k) {
        const long long at = g.below(s.n), len = 1 + g.below(300);
        add_rail(r, at, len, static_cast<int>(g.below(2)));
    }
    if (s.special & kEnds) {
        add_blink(r, -30, 250.0, s.polarity, 2);
        add_blink(r, s.n - 60, 250.0, s.polarity, 0);
        add_burst(r, g, 0, 200, 60.0, 1);
        add_burst(r, g, s.n - 150, 150, 60.0, 2);
        add_rail(r, 0, 1, 1);
        add_rail(r, s.n - 1, 1, 0);
    }
    if (s.special & kNearEnds) {
        add_burst(r, g, 0, 150, 70.0, 2);
        add_blink(r, 0, 300.0, s.polarity, 0);
        add_burst(r, g, 1000, 100, 60.0, 1);
        add_blink(r, s.n - 80, 300.0, s.polarity, 1);
        add_burst(r, g, s.n - 120, 120, 70.0, 2);
        add_burst(r, g, s.n - 1100, 80, 60.0, 0);
    }
    if (s.special & kBurstFirst) {
        Rng own(99);  // a burst whose score starts just above the threshold
        add_burst(r, own, 0, 150, 70.0, 2);
    }
    if (s.special & kAtChunks)
        for (long long at : {65536LL, 131072LL}) {
            add_blink(r, at - 40, 200.0, s.polarity, 2);
            add_burst(r, g, at - 100, 200, 50.0, 2);
        }
    if (s.special & kFlat0) std::fill(r.ch[0].begin(), r.ch[0].end(), 123.25);
    if (s.special & kNonFinite1) r.ch[1][static_cast<size_t>(s.n / 3)] = std::numeric_limits<double>::quiet_NaN();
    if (s.special & kInfinite0) r.ch[0][static_cast<size_t>(s.n / 2)] = -std::numeric_limits<double>::infinity();
    return r;
}

const Scene kScenes[] = {
    // name, n, seed, blinks, bursts, pops, rails, offsets, polarity, special
    {"two_seconds", 500, 1, 20, 10, 0, 0, {0, 0}, {1, 1}, 0},
    {"just_short", 499, 2, 20, 10, 0, 0, {0, 0}, {1, 1}, 0},
    {"two_seconds_and_one", 501, 3, 30, 20, 0, 0, {0, 0}, {1, 1}, kEnds},
    {"blinks_minute", 15000, 4, 18, 0, 0, 0, {0, 0}, {1, 1}, 0},
    {"blinks_negative", 15000, 5, 18, 0, 0, 0, {-3000, 200}, {-1, 1}, 0},
    {"muscle_two_minutes", 30000, 6, 0, 8, 0, 0, {0, 0}, {1, 1}, 0},
    {"faults", 30000, 7, 15, 6, 3, 2, {3000, -3000}, {1, 1}, 0},
    {"faults_at_the_ends", 20000, 8, 15, 6, 2, 1, {0, 0}, {1, 1}, kEnds},
    {"flat_channel_0", 20000, 9, 15, 6, 0, 0, {0, 0}, {1, 1}, kFlat0},
    {"non_finite_channel_1", 20000, 10, 15, 6, 1, 0, {0, 0}, {1, -1}, kNonFinite1},
    {"infinite_channel_0", 20000, 11, 15, 6, 1, 0, {0, 0}, {1, 1}, kInfinite0},
    {"chunk_less_one", 65535, 12, 15, 5, 1, 1, {500, 0}, {1, 1}, kEnds},
    {"chunk", 65536, 13, 15, 5, 1, 1, {0, 0}, {1, 1}, kEnds},
    {"chunk_and_one", 65537, 14, 15, 5, 1, 1, {0, -500}, {1, 1}, kEnds},
    {"two_chunks_and_one", 131073, 15, 15, 5, 1, 1, {0, 0}, {1, -1}, kEnds | kAtChunks},
    {"ten_minutes", 150000, 16, 16, 4, 1, 1, {20000, -8000}, {1, 1}, kAtChunks},
    {"near_the_ends", 6000, 17, 10, 0, 0, 0, {0, 0}, {1, 1}, kNearEnds},
    {"near_the_ends_longer", 40000, 18, 12, 3, 0, 0, {-100, 100}, {1, -1}, kNearEnds},
    {"burst_first", 6000, 17, 10, 0, 0, 0, {0, 0}, {1, 1}, kBurstFirst},
};

// ------------------------------------------------------------------ digests

struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(uint64_t v) {
        for (int b = 0; b < 8; ++b) {
            h ^= (v >> (8 * b)) & 0xff;
            h *= 0x100000001b3ull;
        }
    }
    void add(double v) {
        uint64_t u;
        std::memcpy(&u, &v, sizeof u);
        add(u);
    }
};

uint64_t digest(const std::vector<alg_event_t> &events) {
    Fnv f;
    f.add(static_cast<uint64_t>(events.size()));
    for (const alg_event_t &e : events) {
        f.add(static_cast<uint64_t>(static_cast<int64_t>(e.kind)));
        f.add(static_cast<uint64_t>(static_cast<int64_t>(e.channel)));
        f.add(static_cast<uint64_t>(e.start));
        f.add(static_cast<uint64_t>(e.peak));
        f.add(static_cast<uint64_t>(e.end));
        f.add(e.size);
    }
    return f.h;
}

std::vector<alg_event_t> whole(const Recording &r) {
    const long long count = alg_find_events(r.ch[0].data(), r.ch[1].data(), r.n(), nullptr, 0);
    std::vector<alg_event_t> out(static_cast<size_t>(std::max(count, 0LL)));
    EXPECT_EQ(alg_find_events(r.ch[0].data(), r.ch[1].data(), r.n(), out.data(), count), count);
    return out;
}

// Digests of the search over each scene, recorded from the search that
// held whole channels in memory (flat_channel_0 once its bursts were given
// to channel 1, the one channel that scores them).
const struct {
    const char *scene;
    uint64_t digest;
} kDigests[] = {
    {"two_seconds", 0x703346056b07eb83ull},           // 1 blink
    {"just_short", 0xa8c7f832281a39c5ull},            // none: shorter than 2 s
    {"two_seconds_and_one", 0xa8c7f832281a39c5ull},   // none: faults at both ends
    {"blinks_minute", 0x24105ed74ba83bf2ull},         // 18 blinks
    {"blinks_negative", 0x4eb3dbcf691ba55full},       // 17 blinks
    {"muscle_two_minutes", 0xb19f94f8e4daf165ull},    // 4 blinks, 21 bursts
    {"faults", 0xf223dd67cd7ee891ull},                // 25 blinks, 12 bursts
    {"faults_at_the_ends", 0x5ce2eeee714ace17ull},    // 23 blinks, 7 bursts
    {"flat_channel_0", 0x264e65ccc281ba50ull},        // 11 blinks, 3 bursts of channel 1
    {"non_finite_channel_1", 0x52f7b135f0678e0bull},  // 16 blinks, 6 bursts
    {"infinite_channel_0", 0x320d6f0bfa1dddbbull},    // 7 blinks, 7 bursts
    {"chunk_less_one", 0x32add7664a3efb11ull},        // 63 blinks, 25 bursts
    {"chunk", 0x0df00ff7fe4f760aull},                 // 61 blinks, 21 bursts
    {"chunk_and_one", 0x3e1711527e45095full},         // 66 blinks, 17 bursts
    {"two_chunks_and_one", 0x5169af89ed38824aull},    // 132 blinks, 56 bursts
    {"ten_minutes", 0x247edef6464b72a3ull},           // 149 blinks, 51 bursts
    {"near_the_ends", 0x24faf1fb15cd52c1ull},         // 5 blinks, 4 bursts
    {"near_the_ends_longer", 0xf14d421843212b0eull},  // 35 blinks, 11 bursts
    {"burst_first", 0xa60eed3a51b81db3ull},           // a burst taking in a short good start
};

// A recording read through the reader interface, checking every request.
struct Reader {
    const Recording *r;
    long long calls = 0, samples = 0;
    long long fail_after = -1;  // calls that succeed before one fails (-1: none)
    bool out_of_range = false;
};

int read_recording(void *context, long long first, long long count, double *ch0, double *ch1) {
    Reader *rd = static_cast<Reader *>(context);
    if (first < 0 || count <= 0 || first + count > rd->r->n()) {
        rd->out_of_range = true;
        return 1;
    }
    if (rd->fail_after >= 0 && rd->calls >= rd->fail_after) return 1;
    ++rd->calls;
    rd->samples += count;
    std::memcpy(ch0, rd->r->ch[0].data() + first, static_cast<size_t>(count) * sizeof(double));
    std::memcpy(ch1, rd->r->ch[1].data() + first, static_cast<size_t>(count) * sizeof(double));
    return 0;
}

void keep_event(void *context, const alg_event_t *e) { static_cast<std::vector<alg_event_t> *>(context)->push_back(*e); }

long long paged(const Recording &r, long long memory_bytes, std::vector<alg_event_t> &out, Reader *used = nullptr,
                const char *dir = nullptr) {
    Reader rd{&r};
    out.clear();
    const long long k = alg_find_events_paged(read_recording, &rd, r.n(), memory_bytes, dir, keep_event, &out);
    EXPECT_FALSE(rd.out_of_range);
    if (used != nullptr) *used = rd;
    return k;
}

// The search over arrays and read piece by piece, with every working
// signal in memory, every one in files, and the first in memory with the
// second in a file: the recorded events every time.
TEST(PagedEvents, DigestsOfEveryBacking) {
    ASSERT_EQ(sizeof kDigests / sizeof kDigests[0], sizeof kScenes / sizeof kScenes[0]);
    for (size_t k = 0; k < sizeof kScenes / sizeof kScenes[0]; ++k) {
        const Scene &s = kScenes[k];
        SCOPED_TRACE(s.name);
        ASSERT_STREQ(kDigests[k].scene, s.name);
        const Recording r = simulate(s);
        EXPECT_EQ(digest(whole(r)), kDigests[k].digest);
        for (long long memory : {LLONG_MAX, 0LL, 12 * r.n()}) {
            SCOPED_TRACE(memory);
            std::vector<alg_event_t> ev;
            const long long count = paged(r, memory, ev);
            EXPECT_EQ(count, static_cast<long long>(ev.size()));
            EXPECT_EQ(digest(ev), kDigests[k].digest);
        }
    }
}


// Muscle found on one channel is that channel's, also when the other is
// finite but flat (no spread to score against).
TEST(PagedEvents, MuscleOfTheOneScoredChannel) {
    const Recording r = simulate(kScenes[8]);  // flat channel 0
    int muscle = 0;
    for (const alg_event_t &e : whole(r)) {
        if (e.kind != ALG_EVENT_MUSCLE) continue;
        ++muscle;
        EXPECT_EQ(e.channel, 1);
    }
    EXPECT_GT(muscle, 0);
}

// Every request stays within the recording, and the reader's failure,
// unwritable scratch folders and bad arguments are reported; a search in
// files leaves no file behind.
TEST(PagedEvents, ErrorsAndScratchFiles) {
    const Recording r = simulate(kScenes[6]);  // faults
    std::vector<alg_event_t> ev;
    const long long count = paged(r, 0, ev);
    ASSERT_GT(count, 0);
    // The reader fails at one of its calls (in every phase of the search):
    // -4, and nothing given.
    for (long long memory : {0LL, LLONG_MAX}) {
        Reader used{&r};
        paged(r, memory, ev, &used);
        for (long long at : {0LL, 1LL, 2LL, 3LL, used.calls / 3, used.calls / 2, used.calls - 1}) {
            SCOPED_TRACE(at);
            Reader rd{&r};
            rd.fail_after = at;
            ev.clear();
            EXPECT_EQ(alg_find_events_paged(read_recording, &rd, r.n(), memory, nullptr, keep_event, &ev), -4);
            EXPECT_TRUE(ev.empty());
        }
    }
    // A scratch folder that cannot be: -3 when a working signal needs a
    // file, no error when all fit in memory.
    char file[] = "/tmp/alg-events-test-XXXXXX";
    const int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string inside_a_file = std::string(file) + "/scratch";
    EXPECT_EQ(paged(r, 0, ev, nullptr, inside_a_file.c_str()), -3);
    EXPECT_EQ(paged(r, LLONG_MAX, ev, nullptr, inside_a_file.c_str()), count);
    EXPECT_EQ(paged(r, 0, ev, nullptr, ""), count);  // the default folder
    unlink(file);
    // Files in an empty folder: none left after the search.
    char folder[] = "/tmp/alg-events-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    EXPECT_EQ(paged(r, 0, ev, nullptr, folder), count);
    EXPECT_EQ(rmdir(folder), 0) << "scratch files left in " << folder;

    Reader rd{&r};
    EXPECT_EQ(alg_find_events_paged(nullptr, &rd, r.n(), 0, nullptr, keep_event, &ev), -1);
    EXPECT_EQ(alg_find_events_paged(read_recording, &rd, r.n(), 0, nullptr, nullptr, &ev), -1);
    EXPECT_EQ(alg_find_events_paged(read_recording, &rd, -1, 0, nullptr, keep_event, &ev), -1);
    EXPECT_EQ(alg_find_events_paged(read_recording, &rd, r.n(), -1, nullptr, keep_event, &ev), -1);
    EXPECT_EQ(alg_find_events_paged(read_recording, &rd, 0, 0, nullptr, keep_event, &ev), 0);
    EXPECT_EQ(alg_find_events_paged(read_recording, &rd, 499, 0, nullptr, keep_event, &ev), 0);
    EXPECT_EQ(rd.calls, 0);  // shorter than 2 s: nothing to read
}

// A reader that gives other samples each time it passes over the
// recording: the search and the median notice, and fail.
int read_changing(void *context, long long first, long long count, double *ch0, double *ch1) {
    Reader *rd = static_cast<Reader *>(context);
    read_recording(context, first, count, ch0, ch1);
    if (first == 0) ++rd->samples;  // passes begun
    for (long long i = 0; i < count; ++i) {
        ch0[i] += static_cast<double>(rd->samples) * 1000.0;
        ch1[i] -= static_cast<double>(rd->samples) * 1000.0;
    }
    return 0;
}

TEST(PagedEvents, ReaderThatChangesItsSamples) {
    const Recording r = simulate(kScenes[3]);
    std::vector<alg_event_t> ev;
    Reader rd{&r};
    const long long k = alg_find_events_paged(read_changing, &rd, r.n(), 0, nullptr, keep_event, &ev);
#if defined(ALG_SELECT_MIN_CAP)
    EXPECT_EQ(k, -4);  // the medians narrow in several passes, which disagree
#else
    EXPECT_TRUE(k >= 0 || k == -4);  // one pass collects: meaningless events, no harm
    EXPECT_FALSE(rd.out_of_range);
#endif
}

// ------------------------------------------------------------------ median and deviation

// -0 before +0, as the search orders them.
bool before(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

double sorted_middle(std::vector<double> v) {
    std::sort(v.begin(), v.end(), before);
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2] + v[n / 2 - 1]);
}

struct Channel {
    std::vector<double> x;
    int channel;
};

int read_channel(void *context, long long first, long long count, double *ch0, double *ch1) {
    const Channel *c = static_cast<const Channel *>(context);
    for (long long i = 0; i < count; ++i) {
        (c->channel == 0 ? ch0 : ch1)[i] = c->x[static_cast<size_t>(first + i)];
        (c->channel == 0 ? ch1 : ch0)[i] = std::numeric_limits<double>::quiet_NaN();  // the other channel
    }
    return 0;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PagedMedian, AgainstASort) {
    Rng g(77);
    auto values = [&](size_t n, double (*f)(Rng &, size_t)) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = f(g, i);
        return v;
    };
    const struct {
        const char *name;
        std::vector<double> x;
    } cases[] = {
        {"one", {42.5}},
        {"two", {3.0, -1.0}},
        {"odd", {5, 1, 4, 1, 5, 9, 2}},
        {"even", {5, 1, 4, 1, 5, 9, 2, 6}},
        {"all_equal", std::vector<double>(1001, 3.5)},
        {"ties_odd", values(100001, [](Rng &r, size_t) { return static_cast<double>(r.below(5)); })},
        {"ties_even", values(100000, [](Rng &r, size_t) { return static_cast<double>(r.below(5)) - 2.0; })},
        {"zeros_even", {-1.0, -0.0, 0.0, 1.0}},
        {"zeros_odd", {-0.0, 0.0, -0.0}},
        {"zeros_many", values(20001, [](Rng &r, size_t) { return r.below(2) ? 0.0 : -0.0; })},
        {"zeros_around", values(20000, [](Rng &r, size_t i) { return i % 4 == 0 ? (r.below(2) ? 0.0 : -0.0) : r.noise(); })},
        {"millions", values(30001, [](Rng &r, size_t) { return r.below(2) ? 1e6 + r.noise() : -1e6 + r.noise(); })},
        {"denormals", values(10000, [](Rng &r, size_t) { return static_cast<double>(r.below(2000) - 1000) * 4.9406564584124654e-324; })},
        // More values than are ever collected at once, which differ in the
        // lowest 16 bits alone: every level of narrowing.
        {"low_bits", values(300001, [](Rng &r, size_t) { return 1.0 + static_cast<double>(r.below(65536)) * 0x1p-52; })},
        {"eeg", values(400000, [](Rng &r, size_t i) { return 20000.0 + 0.5 * static_cast<double>(i % 977) + 30.0 * r.noise(); })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double m = sorted_middle(c.x);
        std::vector<double> dev(c.x.size());
        for (size_t i = 0; i < dev.size(); ++i) dev[i] = std::fabs(c.x[i] - m);
        const double d = sorted_middle(dev);
        for (int ch = 0; ch < 2; ++ch) {
            Channel src{c.x, ch};
            double median = -7, mad = -7;
            ASSERT_EQ(alg_median_mad_paged(read_channel, &src, static_cast<long long>(c.x.size()), ch, &median, &mad), 0);
            EXPECT_TRUE(same_bits(median, m)) << median << " " << m;
            EXPECT_TRUE(same_bits(mad, d)) << mad << " " << d;
        }
    }
}

// The session's median by nth_element (the upper middle, then the largest
// value below it) on simulated recordings: the same bits.
double nth_element_median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(mid), v.end());
    double m = v[mid];
    if (v.size() % 2 == 0) m = 0.5 * (m + *std::max_element(v.begin(), v.begin() + static_cast<long>(mid)));
    return m;
}

TEST(PagedMedian, AsTheInMemoryMedianOnRecordings) {
    for (int k : {3, 6, 12, 15}) {
        const Recording r = simulate(kScenes[k]);
        SCOPED_TRACE(kScenes[k].name);
        for (int c = 0; c < 2; ++c) {
            const double m = nth_element_median(r.ch[c]);
            std::vector<double> dev(r.ch[c].size());
            for (size_t i = 0; i < dev.size(); ++i) dev[i] = std::fabs(r.ch[c][i] - m);
            Reader rd{&r};
            double median, mad;
            ASSERT_EQ(alg_median_mad_paged(read_recording, &rd, r.n(), c, &median, &mad), 0);
            EXPECT_TRUE(same_bits(median, m));
            EXPECT_TRUE(same_bits(mad, nth_element_median(dev)));
        }
    }
}

TEST(PagedMedian, EmptyErrorsAndFailures) {
    const Recording r = simulate(kScenes[3]);
    Reader rd{&r};
    double median = 1, mad = 1;
    EXPECT_EQ(alg_median_mad_paged(read_recording, &rd, 0, 0, &median, &mad), 0);
    EXPECT_TRUE(same_bits(median, 0.0) && same_bits(mad, 0.0));
    EXPECT_EQ(alg_median_mad_paged(nullptr, &rd, r.n(), 0, &median, &mad), -1);
    EXPECT_EQ(alg_median_mad_paged(read_recording, &rd, -1, 0, &median, &mad), -1);
    EXPECT_EQ(alg_median_mad_paged(read_recording, &rd, r.n(), 2, &median, &mad), -1);
    EXPECT_EQ(alg_median_mad_paged(read_recording, &rd, r.n(), -1, &median, &mad), -1);
    EXPECT_EQ(alg_median_mad_paged(read_recording, &rd, r.n(), 0, nullptr, &mad), -1);
    EXPECT_EQ(alg_median_mad_paged(read_recording, &rd, r.n(), 0, &median, nullptr), -1);
    for (long long at : {0LL, 1LL}) {
        Reader failing{&r};
        failing.fail_after = at;
        median = mad = 5;
        EXPECT_EQ(alg_median_mad_paged(read_recording, &failing, r.n(), 1, &median, &mad), -4);
        EXPECT_EQ(median, 5);  // left as they were
        EXPECT_EQ(mad, 5);
    }
    // More samples than one pass collects: passes that disagree.
    Recording longer;
    for (int c = 0; c < 2; ++c) longer.ch[c].assign(300001, 0.0);
    for (size_t i = 0; i < 300001; ++i) longer.ch[0][i] = longer.ch[1][i] = static_cast<double>(i % 1000);
    Reader changing{&longer};
    EXPECT_EQ(alg_median_mad_paged(read_changing, &changing, longer.n(), 0, &median, &mad), -4);
}

}  // namespace
