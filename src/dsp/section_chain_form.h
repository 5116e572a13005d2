// The filter chains along the wavefront in 128-bit registers, one channel
// per lane.  Included by src/forms/*.cpp inside the namespace of each form
// (after common/simd128.h and <utility>); no include guard, no includes.
//
// Both channels of a 2 x Block block through a chain of sections, S1 of a
// first stage and S2 (possibly none) of a second one fed by the first's
// output, as run_stage_literal once per stage does, bit for bit.
//
// Sample after sample through every section makes each sample
// wait for the previous section's result: a chain of dependent additions
// that the processor cannot look far enough ahead to overlap with the next
// samples.  Here the loop runs along the wavefront instead: in iteration i,
// section g works on sample i - g, whose input section g - 1 produced in the
// iteration before, so the sections of one iteration are independent of
// each other.  Every section still meets its samples in order and evaluates
// the same expression on the same values.
//
// Stream r carries the values between sections (stream 0 the first stage's
// input, stream g + 1 the output of section g; the second stage's input is a
// stream of its own, stream S1 + 1, which receives the first stage's output
// but starts from the second stage's own state).  A stream keeps its three
// newest values: the section reading it needs its newest three, the section
// writing it its newest two.
template <int Block, int S1, int S2>
class SectionChain {
public:
    static constexpr int kSections = S1 + S2;
    static_assert(S1 > 0 && S2 >= 0 && Block >= kSections, "the wavefront fills within the block");

    SectionChain(const double *sos1, double *zf1, const double *sos2, double *zf2)
        : sos1_(sos1), sos2_(sos2), zf1_(zf1), zf2_(zf2) {
        load(zf1, 0, S1);
        if (S2 > 0) load(zf2, S1 + 1, S2);
    }

    void run(const double *in, double *out1, double *out2) {
        in_ = in;
        out1_ = out1;
        out2_ = out2;
        // The wavefront filling: sections 0 .. i active.
        fill(std::make_integer_sequence<int, kSections - 1>{});
#pragma GCC unroll 1
        for (int i = kSections - 1; i < Block; ++i) {
            push(0, _mm_set_pd(in[Block + i], in[i]));
            iteration<0, kSections - 1>(i);
        }
        // The wavefront draining: sections e + 1 .. last active.
        drain(std::make_integer_sequence<int, kSections - 1>{});
        store(zf1_, 0, S1);
        if (S2 > 0) store(zf2_, S1 + 1, S2);
    }

private:
    static constexpr int kStreams = S2 > 0 ? kSections + 2 : kSections + 1;
    static constexpr int in_stream(int g) { return g < S1 ? g : g + 1; }

    // zf layout: [pair][channel][older, newer], pair r the stream's state.
    void load(const double *zf, int first, int sections) {
        for (int r = 0; r <= sections; ++r) {
            a_[first + r] = _mm_set_pd(zf[(r * 2 + 1) * 2 + 1], zf[(r * 2 + 0) * 2 + 1]);
            b_[first + r] = _mm_set_pd(zf[(r * 2 + 1) * 2 + 0], zf[(r * 2 + 0) * 2 + 0]);
            c_[first + r] = _mm_setzero_pd();
        }
    }
    // Every stream has had its Block pushes: its state pair is (b_, a_).
    void store(double *zf, int first, int sections) const {
        for (int r = 0; r <= sections; ++r) {
            _mm_storel_pd(zf + (r * 2 + 0) * 2 + 0, b_[first + r]);
            _mm_storeh_pd(zf + (r * 2 + 1) * 2 + 0, b_[first + r]);
            _mm_storel_pd(zf + (r * 2 + 0) * 2 + 1, a_[first + r]);
            _mm_storeh_pd(zf + (r * 2 + 1) * 2 + 1, a_[first + r]);
        }
    }
    void push(int r, __m128d v) {
        c_[r] = b_[r];
        b_[r] = a_[r];
        a_[r] = v;
    }

    // Section g on sample m: the rounded expression of run_stage_literal.
    template <int G>
    void section(int m) {
        constexpr int in = in_stream(G);
        constexpr int out = in + 1;
        const double *c = G < S1 ? sos1_ + 6 * G : sos2_ + 6 * (G - S1);
        const __m128d feed = _mm_add_pd(
            _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c[0]), a_[in]), _mm_mul_pd(_mm_set1_pd(c[1]), b_[in])),
            _mm_mul_pd(_mm_set1_pd(c[2]), c_[in]));
        const __m128d back =
            _mm_add_pd(_mm_mul_pd(_mm_set1_pd(c[4]), a_[out]), _mm_mul_pd(_mm_set1_pd(c[5]), b_[out]));
        const __m128d y = _mm_sub_pd(feed, back);
        push(out, y);
        if (G == S1 - 1) {
            if (S2 > 0) push(S1 + 1, y);
            _mm_storel_pd(out1_ + m, y);
            _mm_storeh_pd(out1_ + Block + m, y);
        }
        if (S2 > 0 && G == kSections - 1) {
            _mm_storel_pd(out2_ + m, y);
            _mm_storeh_pd(out2_ + Block + m, y);
        }
    }
    // Sections Hi down to Lo in iteration i (the highest first: each reads
    // its input stream before the section below pushes onto it).
    template <int Lo, int Hi>
    void iteration(int i) {
        if constexpr (Hi >= Lo) {
            section<Hi>(i - Hi);
            iteration<Lo, Hi - 1>(i);
        }
    }
    template <int... I>
    void fill(std::integer_sequence<int, I...>) {
        ((push(0, _mm_set_pd(in_[Block + I], in_[I])), iteration<0, I>(I)), ...);
    }
    template <int... E>
    void drain(std::integer_sequence<int, E...>) {
        (iteration<E + 1, kSections - 1>(Block + E), ...);
    }

    const double *sos1_;
    const double *sos2_;
    double *zf1_;
    double *zf2_;
    const double *in_ = nullptr;
    double *out1_ = nullptr;
    double *out2_ = nullptr;
    __m128d a_[kStreams];  // newest value of each stream
    __m128d b_[kStreams];  // the one before
    __m128d c_[kStreams];  // the one before that
};
