// Transform kernels over a SIMD register type, included (inside an anonymous
// namespace) by fft_sse2.cpp and fft_avx2.cpp only, after each defines its
// register type V:
//   V::W lanes; V::load/store (aligned not required); V::set1; V::zero;
//   V::gather2(in, r, &a, &b): a = {in[0][r], .., in[W-1][r]}, b the same at
//   r + 1; add, sub, mul, div, sqrt, neg, scatter (lane l to dst[l][b]);
//   guard_start/guard/guard_failed (the range test of the shortcuts' inputs).
// Every lane runs the scalar sequence of fft.cpp: nothing is reassociated,
// nothing is fused, so each lane's bits are the scalar routine's.
//
// This header must not pull in standard-library headers: their inline
// functions would be compiled for the wider instruction set here and could
// be picked by the linker for the rest of the library.

// The 128-bit register type, used by both implementations.
struct V2 {
    using reg = __m128d;
    static constexpr int W = 2;
    static reg load(const double *p) { return _mm_loadu_pd(p); }
    static void store(double *p, reg v) { _mm_storeu_pd(p, v); }
    static reg set1(double v) { return _mm_set1_pd(v); }
    static reg zero() { return _mm_setzero_pd(); }
    // {in[0][r], .., in[W-1][r]} and the same at r + 1.
    static void gather2(const double *const *in, int r, reg *at, reg *next) {
        const reg a = _mm_loadu_pd(in[0] + r), b = _mm_loadu_pd(in[1] + r);
        *at = _mm_unpacklo_pd(a, b);
        *next = _mm_unpackhi_pd(a, b);
    }
    static reg add(reg a, reg b) { return _mm_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
    static reg div(reg a, reg b) { return _mm_div_pd(a, b); }
    static reg sqrt(reg a) { return _mm_sqrt_pd(a); }
    static reg neg(reg a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
    // Lane l of v to dst[l][b].
    static void scatter(reg v, double *const *dst, int b) {
        _mm_storel_pd(dst[0] + b, v);
        _mm_storeh_pd(dst[1] + b, v);
    }
    // The guard of the shortcuts: flags (in acc) any x that is not finite
    // or not below 2^1000 in magnitude.
    static reg guard_start() { return _mm_setzero_pd(); }
    static reg guard(reg acc, reg x) {
        const reg magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
        return _mm_or_pd(acc, _mm_cmpnlt_pd(magnitude, _mm_set1_pd(0x1p1000)));
    }
    static bool guard_failed(reg acc) { return _mm_movemask_pd(acc) != 0; }
};

// Butterflies j = j0 .. j1 - 1 (j1 - j0 a multiple of the width of R) of one
// group: d = w * b with three multiplications; high = low - d, low = low + d.
// (wr + wi is added here: a load from the table of those sums runs slower
// in these loops, which are bound by their loads and stores.)
template <class R>
inline void butterflies(double *__restrict lr, double *__restrict li, double *__restrict hr,
                        double *__restrict hi, const double *__restrict wre,
                        const double *__restrict wim, int j0, int j1) {
    for (int j = j0; j < j1; j += R::W) {
        const typename R::reg wr = R::load(wre + j);
        const typename R::reg wi = R::load(wim + j);
        const typename R::reg br = R::load(hr + j);
        const typename R::reg bi = R::load(hi + j);
        const typename R::reg p = R::mul(wr, br);
        const typename R::reg q = R::mul(wi, bi);
        const typename R::reg s = R::mul(R::add(wr, wi), R::add(br, bi));
        const typename R::reg dr = R::sub(p, q);
        const typename R::reg di = R::sub(R::sub(s, p), q);
        const typename R::reg ar = R::load(lr + j);
        const typename R::reg ai = R::load(li + j);
        R::store(hr + j, R::sub(ar, dr));
        R::store(hi + j, R::sub(ai, di));
        R::store(lr + j, R::add(ar, dr));
        R::store(li + j, R::add(ai, di));
    }
}

// The first two stages of an n-point transform in bit-reversed order: the
// two-point butterflies two at a time in 128-bit registers (sums and
// differences of neighbours), then the half-size-2 butterflies.
inline void first_two_stages(const alg::fft::Tables &t, double *__restrict fr, double *__restrict fi) {
    const int n = t.n;
    for (int u = 0; u < n; u += 2) {
        const __m128d r = _mm_loadu_pd(fr + u);
        const __m128d i = _mm_loadu_pd(fi + u);
        const __m128d r0 = _mm_unpacklo_pd(r, r), r1 = _mm_unpackhi_pd(r, r);
        const __m128d i0 = _mm_unpacklo_pd(i, i), i1 = _mm_unpackhi_pd(i, i);
        _mm_storeu_pd(fr + u, _mm_shuffle_pd(_mm_add_pd(r0, r1), _mm_sub_pd(r0, r1), 2));
        _mm_storeu_pd(fi + u, _mm_shuffle_pd(_mm_add_pd(i0, i1), _mm_sub_pd(i0, i1), 2));
    }
    for (int u = 0; u < n; u += 4) {
        butterflies<V2>(fr + u, fi + u, fr + u + 2, fi + u + 2, t.stage_re, t.stage_im, 0, 2);
    }
}

// One complex transform with every output of kfft: the first two stages as
// first_two_stages runs them, every later one W butterflies at a time.
template <class V>
void full_transform(const alg::fft::Tables &t, double *__restrict pr, double *__restrict pi,
                    double *__restrict fr, double *__restrict fi) {
    const int n = t.n;
    for (int u = 0; u < n; ++u) {
        const int r = t.reversal[u];
        fr[u] = pr[r];
        fi[u] = pi[r];
    }
    // pi keeps the twiddles' imaginary parts, as the scalar routine leaves it.
    for (int u = 0; u < n; ++u) pi[u] = t.twiddle_im[u];

    first_two_stages(t, fr, fi);
    for (int half = 4; half < n; half *= 2) {
        const double *wre = t.stage_re + (half - 2);
        const double *wim = t.stage_im + (half - 2);
        for (int u = 0; u < n; u += 2 * half) {
            butterflies<V>(fr + u, fi + u, fr + u + half, fi + u + half, wre, wim, 0, half);
        }
    }
    for (int u = 0; u < n; u += V::W) {
        const typename V::reg a = V::load(fr + u);
        const typename V::reg b = V::load(fi + u);
        V::store(pr + u, V::sqrt(V::add(V::mul(a, a), V::mul(b, b))));
    }
}

// One real transform (imaginary parts zero), computing only the last
// stage's butterflies the plan keeps and the moduli of its bins; the earlier
// stages run as in full_transform.
template <class V>
void single_transform(const alg::fft::Plan &plan, const double *in, double *modulus) {
    constexpr int W = V::W;
    const alg::fft::Tables &t = *plan.tables;
    const int n = t.n;
    alignas(32) double fr[512];
    alignas(32) double fi[512];
    for (int u = 0; u < n; ++u) {
        fr[u] = in[t.reversal[u]];
        fi[u] = 0.0;
    }
    first_two_stages(t, fr, fi);
    int stage = 2;
    for (int half = 4; half < n; half *= 2, ++stage) {
        const double *wre = t.stage_re + (half - 2);
        const double *wim = t.stage_im + (half - 2);
        if (half < n / 2 || plan.span_count[stage] < 0) {
            for (int u = 0; u < n; u += 2 * half) {
                butterflies<V>(fr + u, fi + u, fr + u + half, fi + u + half, wre, wim, 0, half);
            }
        } else {
            // The last stage: whole register widths around each kept run
            // (the extra butterflies write only positions nothing reads).
            for (int s = 0; s < plan.span_count[stage]; ++s) {
                const alg::fft::Span &sp = plan.spans[stage][s];
                const int j0 = sp.j0 - sp.j0 % W;
                int j1 = sp.j1 + 1;
                j1 += (W - j1 % W) % W;
                butterflies<V>(fr + sp.t, fi + sp.t, fr + sp.t + half, fi + sp.t + half, wre, wim, j0, j1);
            }
        }
    }
    for (int b = plan.lo; b <= plan.hi; b += 2) {
        const __m128d a = _mm_loadu_pd(fr + b);
        const __m128d c = _mm_loadu_pd(fi + b);
        const __m128d m = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(a, a), _mm_mul_pd(c, c)));
        _mm_storel_pd(modulus + b, m);
        if (b + 1 <= plan.hi) _mm_storeh_pd(modulus + b + 1, m);
    }
}

// ------------------------------------------------------------ lane transforms

// The work a lane transform carries alongside (one step per butterfly-loop
// iteration): none, or a correlation.
struct NoSide {
    void prepare() {}
    void step() {}
    void finish() {}
};

// correlation_from_means in pieces: prepare() computes eight squared
// deviations of each channel, W at a time, into a buffer (64 calls cover
// the windows); step() adds two of each channel's to its sum (steps 0 ..
// 255), then four standardised products, computed a step ahead, to the
// product sum (steps 256 .. 383).  Every sum runs in index order, so the
// figure is correlation_from_means's; its chains of dependent additions
// overlap the butterflies around each step.
template <class V>
struct CorrelationSide {
    using reg = typename V::reg;
    explicit CorrelationSide(alg::fft::Correlation &c) : c_(c) {}

    void prepare() {
        if (prepared_ == kWindow) return;
        const reg m0 = V::set1(c_.mean0), m1 = V::set1(c_.mean1);
        for (int e = prepared_; e < prepared_ + 8; e += V::W) {
            const reg d0 = V::sub(V::load(c_.x0 + e), m0);
            const reg d1 = V::sub(V::load(c_.x1 + e), m1);
            V::store(sq0_ + e, V::mul(d0, d0));
            V::store(sq1_ + e, V::mul(d1, d1));
        }
        prepared_ += 8;
    }

    void step() {
        if (i_ < kWindow) {
            while (prepared_ < i_ + 2) prepare();
            acc0_ = acc0_ + sq0_[i_];
            acc1_ = acc1_ + sq1_[i_];
            acc0_ = acc0_ + sq0_[i_ + 1];
            acc1_ = acc1_ + sq1_[i_ + 1];
            i_ += 2;
            if (i_ == kWindow) {
                sd0_ = V::sqrt(V::set1(acc0_ / (static_cast<double>(kWindow) - 1.0)));
                sd1_ = V::sqrt(V::set1(acc1_ / (static_cast<double>(kWindow) - 1.0)));
                products(0);
            }
        } else if (i_ < 2 * kWindow) {
            const int e = i_ - kWindow;
            if (e + 4 < kWindow) products(e + 4);
            acc_ = acc_ + sq0_[e];
            acc_ = acc_ + sq0_[e + 1];
            acc_ = acc_ + sq0_[e + 2];
            acc_ = acc_ + sq0_[e + 3];
            i_ += 4;
        }
    }

    // The steps the transform did not take, and the result.
    void finish() {
        while (i_ < 2 * kWindow) step();
        c_.value = acc_ / (kWindow - 1);
    }

private:
    static constexpr int kWindow = 512;

    // The standardised products of samples e .. e + 3, into the squares'
    // place (already added by then).
    void products(int e) {
        const reg m0 = V::set1(c_.mean0), m1 = V::set1(c_.mean1);
        for (int k = e; k < e + 4; k += V::W) {
            const reg z0 = V::div(V::sub(V::load(c_.x0 + k), m0), sd0_);
            const reg z1 = V::div(V::sub(V::load(c_.x1 + k), m1), sd1_);
            V::store(sq0_ + k, V::mul(z0, z1));
        }
    }

    alg::fft::Correlation &c_;
    int prepared_ = 0;
    int i_ = 0;
    double acc0_ = 0.0, acc1_ = 0.0, acc_ = 0.0;
    reg sd0_ = V::zero(), sd1_ = V::zero();
    alignas(32) double sq0_[kWindow];
    alignas(32) double sq1_[kWindow];
};

// V::W real transforms side by side.  Position u holds the real parts of
// all lanes at X[2 u W] and the imaginary parts right after them, so that
// the real and imaginary stores of a butterfly never sit a multiple of 4 KB
// from its loads (which would stall them on a false dependence).
//
// The first two stages run over the whole transform (the inputs of both
// halves come from shared loads, see first_stages).  The later stages whose
// groups fit in a block of half the transform run block by block, two
// stages at a time on four values held in registers (butterflies of different groups
// are independent, and each value still meets its butterflies in stage
// order, so no result changes).  The bins a caller reads depend on nearly
// all of their butterflies; only the second stage of a pair leaves out the
// butterflies the plan drops.  The wider stages then run over the whole
// array, only the butterflies the plan keeps.
//
// The real-input shortcuts (Real = true; moduli only).  The inputs are real,
// so after stage s (half h) the positions u = 0 mod h still hold real values:
// their imaginary parts are zeros (of either sign), neither stored nor read.
// A butterfly on two such values takes
//  - the twiddle (1, 0) (j = 0): p = br, q and di zeros when br is finite
//    (otherwise the literal di = (br + bi) - br is NaN), so the outputs are
//    ar + br and ar - br, real;
//  - another twiddle: q is a zero and br + bi is br, so d = (p, s - p) with
//    p = wr br and s = (wr + wi) br, and the outputs are (ar + p, s - p) and
//    (ar - p, -(s - p)), for any values.
// Both give the literal values up to the signs of zeros.  A zero's sign
// never changes a later nonzero value under +, - and * (nor whether it is
// NaN), so the moduli are the literal ones, provided every real value the
// first kind meets is finite.  Inputs below 2^1000 in magnitude keep every
// value of those stages below 2^1010; when any input fails that test (a NaN,
// an infinity, a huge value) the whole transform runs the literal sequence,
// its first stages rerun.
template <class V>
struct LaneEngine {
    using reg = typename V::reg;
    static constexpr int W = V::W;

    const alg::fft::Tables &t;
    double *X;

    reg re(int u) const { return V::load(X + 2 * u * W); }
    reg im(int u) const { return V::load(X + 2 * u * W + W); }
    void set_re(int u, reg v) const { V::store(X + 2 * u * W, v); }
    void set_im(int u, reg v) const { V::store(X + 2 * u * W + W, v); }

    // The literal butterfly (ws = wr + wi from the table).
    static void bfly(reg &ar, reg &ai, reg &br, reg &bi, reg wr, reg wi, reg ws) {
        const reg p = V::mul(wr, br);
        const reg q = V::mul(wi, bi);
        const reg s = V::mul(ws, V::add(br, bi));
        const reg dr = V::sub(p, q);
        const reg di = V::sub(V::sub(s, p), q);
        br = V::sub(ar, dr);
        bi = V::sub(ai, di);
        ar = V::add(ar, dr);
        ai = V::add(ai, di);
    }
    // The shortcuts on two real values (see above): twiddle (1, 0), and any
    // other twiddle (the outputs' imaginary parts in ai and bi).
    static void bfly_real_one(reg &ar, reg &br) {
        const reg a = ar;
        ar = V::add(a, br);
        br = V::sub(a, br);
    }
    static void bfly_real(reg &ar, reg &ai, reg &br, reg &bi, reg wr, reg ws) {
        const reg p = V::mul(wr, br);
        const reg di = V::sub(V::mul(ws, br), p);
        br = V::sub(ar, p);
        bi = V::neg(di);
        ar = V::add(ar, p);
        ai = di;
    }

    // Stages 0 and 1 of four positions u .. u + 3 from their inputs r
    // (imaginary parts zero): two-point sums and differences, then the
    // half-2 butterflies with twiddles 0 and 1.
    template <bool Real>
    void first_four(int u, const reg *r) const {
        const reg w1r = V::set1(t.stage_re[1]), w1s = V::set1(t.stage_sum[1]);
        if (Real) {
            reg a0 = V::add(r[0], r[1]), a1 = V::sub(r[0], r[1]);
            reg a2 = V::add(r[2], r[3]), a3 = V::sub(r[2], r[3]);
            reg i1, i3;
            bfly_real_one(a0, a2);
            bfly_real(a1, i1, a3, i3, w1r, w1s);
            set_re(u, a0);
            set_re(u + 1, a1);
            set_im(u + 1, i1);
            set_re(u + 2, a2);
            set_re(u + 3, a3);
            set_im(u + 3, i3);
        } else {
            const reg z = V::zero();
            reg i[4];
            reg a[4] = {V::add(r[0], r[1]), V::sub(r[0], r[1]), V::add(r[2], r[3]), V::sub(r[2], r[3])};
            for (int m = 0; m < 4; ++m) i[m] = V::sub(z, z);
            i[0] = V::add(z, z);
            i[2] = V::add(z, z);
            bfly(a[0], i[0], a[2], i[2], V::set1(t.stage_re[0]), V::set1(t.stage_im[0]),
                 V::set1(t.stage_sum[0]));
            bfly(a[1], i[1], a[3], i[3], w1r, V::set1(t.stage_im[1]), w1s);
            for (int m = 0; m < 4; ++m) {
                set_re(u + m, a[m]);
                set_im(u + m, i[m]);
            }
        }
    }

    // Stages 0 and 1 of the whole transform on the inputs in bit-reversed
    // order.  Position u + n/2 takes the input right after position u's (the
    // lowest input bit is the highest position bit), so both come from one
    // two-value load per lane, regrouped into registers.  With Real, false
    // when an input fails the guard.
    template <bool Real, class Side>
    bool first_stages(const double *const *in, Side &side) const {
        const int block = t.n / 2;
        reg acc = V::guard_start();
        for (int u = 0; u < block; u += 4) {
            reg lo[4], hi[4];
            for (int m = 0; m < 4; ++m) V::gather2(in, t.reversal[u + m], &lo[m], &hi[m]);
            if (Real) {
                for (int m = 0; m < 4; ++m) acc = V::guard(V::guard(acc, lo[m]), hi[m]);
            }
            first_four<Real>(u, lo);
            first_four<Real>(u + block, hi);
            side.prepare();
        }
        return !(Real && V::guard_failed(acc));
    }

    // Stages half and 2 half (half >= 4) of the block, two at a time.
    template <bool Real, class Side>
    void stage_pair(const alg::fft::Plan &plan, int first, int block, int half, Side &side) const {
        const double *w1re = t.stage_re + (half - 2), *w1im = t.stage_im + (half - 2);
        const double *w1sum = t.stage_sum + (half - 2);
        const double *w2re = t.stage_re + (2 * half - 2), *w2im = t.stage_im + (2 * half - 2);
        const double *w2sum = t.stage_sum + (2 * half - 2);
        int second = 0;  // the second stage's index
        while ((1 << second) < 2 * half) ++second;
        for (int g = first; g < first + block; g += 4 * half) {
            // The second stage's butterflies the plan keeps in this group
            // (the others write only positions nothing reads).
            int keep0 = 0, keep1 = 2 * half - 1;
            if (plan.span_count[second] >= 0) {
                keep0 = 2 * half;
                keep1 = -1;
                for (int k = 0; k < plan.span_count[second]; ++k) {
                    if (plan.spans[second][k].t == g) {
                        keep0 = plan.spans[second][k].j0;
                        keep1 = plan.spans[second][k].j1;
                    }
                }
            }
            int j = 0;
            if (Real) {
                // j = 0: four real values; the second stage's butterfly at
                // j = half leaves two of them complex.
                reg r0 = re(g), r1 = re(g + half), r2 = re(g + 2 * half), r3 = re(g + 3 * half);
                reg i1, i3;
                bfly_real_one(r0, r1);
                bfly_real_one(r2, r3);
                bfly_real_one(r0, r2);
                bfly_real(r1, i1, r3, i3, V::set1(w2re[half]), V::set1(w2sum[half]));
                set_re(g, r0);
                set_re(g + half, r1);
                set_im(g + half, i1);
                set_re(g + 2 * half, r2);
                set_re(g + 3 * half, r3);
                set_im(g + 3 * half, i3);
                side.step();
                j = 1;
            }
            for (; j < half; ++j) {
                const int u = g + j;
                reg r[4], i[4];
                if (Real && j == half / 2) {
                    // Real values at the first of the two stages.
                    for (int m = 0; m < 4; ++m) r[m] = re(u + m * half);
                    const reg wr = V::set1(w1re[j]), ws = V::set1(w1sum[j]);
                    bfly_real(r[0], i[0], r[1], i[1], wr, ws);
                    bfly_real(r[2], i[2], r[3], i[3], wr, ws);
                } else {
                    for (int m = 0; m < 4; ++m) {
                        r[m] = re(u + m * half);
                        i[m] = im(u + m * half);
                    }
                    const reg wr = V::set1(w1re[j]), wi = V::set1(w1im[j]), ws = V::set1(w1sum[j]);
                    bfly(r[0], i[0], r[1], i[1], wr, wi, ws);
                    bfly(r[2], i[2], r[3], i[3], wr, wi, ws);
                }
                if (j >= keep0 && j <= keep1) {
                    bfly(r[0], i[0], r[2], i[2], V::set1(w2re[j]), V::set1(w2im[j]), V::set1(w2sum[j]));
                }
                if (j + half >= keep0 && j + half <= keep1) {
                    bfly(r[1], i[1], r[3], i[3], V::set1(w2re[j + half]), V::set1(w2im[j + half]),
                         V::set1(w2sum[j + half]));
                }
                for (int m = 0; m < 4; ++m) {
                    set_re(u + m * half, r[m]);
                    set_im(u + m * half, i[m]);
                }
                side.step();
            }
        }
    }

    // One stage over groups g .. (literal; every value complex).
    void stage_span(int half, int g, int j0, int j1) const {
        const double *wre = t.stage_re + (half - 2), *wim = t.stage_im + (half - 2);
        const double *wsum = t.stage_sum + (half - 2);
        for (int j = j0; j <= j1; ++j) {
            reg ar = re(g + j), ai = im(g + j), br = re(g + j + half), bi = im(g + j + half);
            bfly(ar, ai, br, bi, V::set1(wre[j]), V::set1(wim[j]), V::set1(wsum[j]));
            set_re(g + j, ar);
            set_im(g + j, ai);
            set_re(g + j + half, br);
            set_im(g + j + half, bi);
        }
    }

    // The last stage over groups g .., its outputs at positions lo .. hi
    // written as moduli (and, with Complex, as spectrum) to the lanes'
    // arrays, the others dropped.
    template <bool Complex>
    void last_span(int half, int g, int j0, int j1, int lo, int hi, double *const *mod,
                   double *const *re_out, double *const *im_out) const {
        const double *wre = t.stage_re + (half - 2), *wim = t.stage_im + (half - 2);
        const double *wsum = t.stage_sum + (half - 2);
        auto emit = [&](int b, reg r, reg i) {
            if (b < lo || b > hi) return;
            V::scatter(V::sqrt(V::add(V::mul(r, r), V::mul(i, i))), mod, b);
            if (Complex) {
                V::scatter(r, re_out, b);
                V::scatter(i, im_out, b);
            }
        };
        for (int j = j0; j <= j1; ++j) {
            reg ar = re(g + j), ai = im(g + j), br = re(g + j + half), bi = im(g + j + half);
            bfly(ar, ai, br, bi, V::set1(wre[j]), V::set1(wim[j]), V::set1(wsum[j]));
            emit(g + j, ar, ai);
            emit(g + j + half, br, bi);
        }
    }

    // Stages 2 .. of one block (after its first stages).
    template <bool Real, class Side>
    void block_stages(const alg::fft::Plan &plan, int first, int block, Side &side) const {
        int half = 4;
        for (; 2 * half < block; half *= 4) stage_pair<Real>(plan, first, block, half, side);
        for (; half < block; half *= 2) {
            for (int u = first; u < first + block; u += 2 * half) stage_span(half, u, 0, half - 1);
        }
    }
};

// Everything the transform calls is inlined into it, so that the side
// work's running sums stay in registers (or plain stack slots) rather than
// going through memory the compiler must assume the butterflies' stores may
// reach.
template <class V, class Side>
__attribute__((flatten)) void lane_transforms(const alg::fft::Plan &plan, const double *const *in,
                                              const alg::fft::LaneOut *out, bool moduli_only,
                                              Side side) {
    constexpr int W = V::W;
    const alg::fft::Tables &t = *plan.tables;
    const int n = t.n;
    alignas(32) double X[2 * 512 * W];
    const LaneEngine<V> e{t, X};

    const int block = n / 2;
    int in_block = 0;  // the stages that run block by block
    while ((1 << in_block) < block) ++in_block;
    // The shortcuts assume the stages after the first two run in pairs.
    const bool real = moduli_only && in_block % 2 == 0;
    if (real && e.template first_stages<true>(in, side)) {
        for (int first = 0; first < n; first += block) {
            e.template block_stages<true>(plan, first, block, side);
            // The two values of the block still real, complex from here on.
            V::store(X + 2 * first * W + W, V::zero());
            V::store(X + 2 * (first + block / 2) * W + W, V::zero());
        }
    } else {
        e.template first_stages<false>(in, side);
        for (int first = 0; first < n; first += block) e.template block_stages<false>(plan, first, block, side);
    }

    // Where each lane's figures go; a spare lane, or a figure not asked
    // for, goes to scratch.
    alignas(32) double scratch[512];
    double *mod[W], *re_out[W], *im_out[W];
    bool complex_out = false;
    for (int l = 0; l < W; ++l) {
        const bool used = out[l].modulus != nullptr;
        mod[l] = used ? out[l].modulus : scratch;
        re_out[l] = used && out[l].re != nullptr ? out[l].re : scratch;
        im_out[l] = used && out[l].im != nullptr ? out[l].im : scratch;
        complex_out = complex_out || re_out[l] != scratch || im_out[l] != scratch;
    }

    // The wide stages; the last one hands its outputs in the plan's bins
    // straight to the moduli (their square roots overlap its butterflies).
    for (int stage = in_block, half = block; half < n; ++stage, half *= 2) {
        const bool last = 2 * half == n;
        auto span = [&](int g, int j0, int j1) {
            if (!last) {
                e.stage_span(half, g, j0, j1);
            } else if (complex_out) {
                e.template last_span<true>(half, g, j0, j1, plan.lo, plan.hi, mod, re_out, im_out);
            } else {
                e.template last_span<false>(half, g, j0, j1, plan.lo, plan.hi, mod, re_out, im_out);
            }
        };
        if (plan.span_count[stage] < 0) {
            for (int u = 0; u < n; u += 2 * half) span(u, 0, half - 1);
        } else {
            for (int s = 0; s < plan.span_count[stage]; ++s) {
                const alg::fft::Span &sp = plan.spans[stage][s];
                span(sp.t, sp.j0, sp.j1);
            }
        }
    }
    side.finish();
}

template <class V>
void lane_transforms(const alg::fft::Plan &plan, const double *const *in, const alg::fft::LaneOut *out,
                     bool moduli_only, alg::fft::Correlation *corr) {
    if (corr != nullptr) {
        CorrelationSide<V> side(*corr);
        lane_transforms<V>(plan, in, out, moduli_only, side);
    } else {
        NoSide side;
        lane_transforms<V>(plan, in, out, moduli_only, side);
    }
}
