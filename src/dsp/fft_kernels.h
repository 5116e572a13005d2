// Transform kernels over a SIMD register type, included (inside an anonymous
// namespace) by fft_sse2.cpp and fft_avx2.cpp only, after each defines its
// register type V:
//   V::W lanes; V::load/store (aligned not required); V::set1; V::zero;
//   V::gather(in, r) = {in[0][r], .., in[W-1][r]}; add, sub, mul, sqrt.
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
    static reg gather(const double *const *in, int r) { return _mm_set_pd(in[1][r], in[0][r]); }
    static reg add(reg a, reg b) { return _mm_add_pd(a, b); }
    static reg sub(reg a, reg b) { return _mm_sub_pd(a, b); }
    static reg mul(reg a, reg b) { return _mm_mul_pd(a, b); }
    static reg sqrt(reg a) { return _mm_sqrt_pd(a); }
};

// Butterflies j = j0 .. j1 - 1 (j1 - j0 a multiple of the width of R) of one
// group: d = w * b with three multiplications; high = low - d, low = low + d.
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

// One complex transform with every output of kfft.  The first stage's
// two-point butterflies run two at a time in 128-bit registers (sums and
// differences of neighbours), the second stage's in 128-bit registers, every
// later one W butterflies at a time.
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

// V::W real transforms side by side.  Position u holds the real parts of
// all lanes at X[2 u W] and the imaginary parts right after them, so that
// the real and imaginary stores of a butterfly never sit a multiple of 4 KB
// from its loads (which would stall them on a false dependence).
template <class V>
void lane_transforms(const alg::fft::Plan &plan, const double *const *in, const alg::fft::LaneOut *out) {
    constexpr int W = V::W;
    const alg::fft::Tables &t = *plan.tables;
    const int n = t.n;
    alignas(32) double X[2 * 512 * W];

    // Butterflies of the later stages: one twiddle for all lanes.
    auto butterfly = [&](int lo, int hi, double twr, double twi) {
        double *a = X + 2 * lo * W;
        double *b = X + 2 * hi * W;
        const typename V::reg wr = V::set1(twr);
        const typename V::reg wi = V::set1(twi);
        const typename V::reg br = V::load(b);
        const typename V::reg bi = V::load(b + W);
        const typename V::reg p = V::mul(wr, br);
        const typename V::reg q = V::mul(wi, bi);
        const typename V::reg s = V::mul(V::add(wr, wi), V::add(br, bi));
        const typename V::reg dr = V::sub(p, q);
        const typename V::reg di = V::sub(V::sub(s, p), q);
        const typename V::reg ar = V::load(a);
        const typename V::reg ai = V::load(a + W);
        V::store(b, V::sub(ar, dr));
        V::store(b + W, V::sub(ai, di));
        V::store(a, V::add(ar, dr));
        V::store(a + W, V::add(ai, di));
    };

    // A butterfly on values held in registers.
    auto butterfly_reg = [](typename V::reg &ar, typename V::reg &ai, typename V::reg &br,
                            typename V::reg &bi, typename V::reg wr, typename V::reg wi) {
        const typename V::reg p = V::mul(wr, br);
        const typename V::reg q = V::mul(wi, bi);
        const typename V::reg s = V::mul(V::add(wr, wi), V::add(br, bi));
        const typename V::reg dr = V::sub(p, q);
        const typename V::reg di = V::sub(V::sub(s, p), q);
        br = V::sub(ar, dr);
        bi = V::sub(ai, di);
        ar = V::add(ar, dr);
        ai = V::add(ai, di);
    };
    auto load4 = [&](int u, int h, typename V::reg *r, typename V::reg *i) {
        for (int m = 0; m < 4; ++m) {
            r[m] = V::load(X + 2 * (u + m * h) * W);
            i[m] = V::load(X + 2 * (u + m * h) * W + W);
        }
    };
    auto store4 = [&](int u, int h, const typename V::reg *r, const typename V::reg *i) {
        for (int m = 0; m < 4; ++m) {
            V::store(X + 2 * (u + m * h) * W, r[m]);
            V::store(X + 2 * (u + m * h) * W + W, i[m]);
        }
    };

    // The stages whose groups fit in a block of half the transform run block
    // by block while the block stays in the first-level cache, two stages at
    // a time on four values held in registers (butterflies of different
    // groups are independent, and each value still meets its butterflies in
    // stage order, so no result changes).  They run in full: the bins a
    // caller reads depend on nearly all of their butterflies.
    const int block = n / 2;
    for (int first = 0; first < n; first += block) {
        // Stages 0 and 1 on the inputs in bit-reversed order (gathered
        // straight into registers, imaginary parts zero): two-point sums and
        // differences, then the half-size-2 butterflies with twiddles 0 and 1.
        const typename V::reg w0r = V::set1(t.stage_re[0]), w0i = V::set1(t.stage_im[0]);
        const typename V::reg w1r = V::set1(t.stage_re[1]), w1i = V::set1(t.stage_im[1]);
        for (int u = first; u < first + block; u += 4) {
            typename V::reg r[4], i[4];
            for (int m = 0; m < 4; ++m) {
                r[m] = V::gather(in, t.reversal[u + m]);
                i[m] = V::zero();
            }
            const typename V::reg s0r = V::add(r[0], r[1]), s0i = V::add(i[0], i[1]);
            const typename V::reg d0r = V::sub(r[0], r[1]), d0i = V::sub(i[0], i[1]);
            const typename V::reg s1r = V::add(r[2], r[3]), s1i = V::add(i[2], i[3]);
            const typename V::reg d1r = V::sub(r[2], r[3]), d1i = V::sub(i[2], i[3]);
            r[0] = s0r; i[0] = s0i; r[1] = d0r; i[1] = d0i;
            r[2] = s1r; i[2] = s1i; r[3] = d1r; i[3] = d1i;
            butterfly_reg(r[0], i[0], r[2], i[2], w0r, w0i);
            butterfly_reg(r[1], i[1], r[3], i[3], w1r, w1i);
            store4(u, 1, r, i);
        }
        int half = 4;
        for (; 2 * half < block; half *= 4) {
            const double *w1re = t.stage_re + (half - 2), *w1im = t.stage_im + (half - 2);
            const double *w2re = t.stage_re + (2 * half - 2), *w2im = t.stage_im + (2 * half - 2);
            for (int g = first; g < first + block; g += 4 * half) {
                for (int j = 0; j < half; ++j) {
                    typename V::reg r[4], i[4];
                    load4(g + j, half, r, i);
                    const typename V::reg ar = V::set1(w1re[j]), ai = V::set1(w1im[j]);
                    butterfly_reg(r[0], i[0], r[1], i[1], ar, ai);
                    butterfly_reg(r[2], i[2], r[3], i[3], ar, ai);
                    butterfly_reg(r[0], i[0], r[2], i[2], V::set1(w2re[j]), V::set1(w2im[j]));
                    butterfly_reg(r[1], i[1], r[3], i[3], V::set1(w2re[j + half]), V::set1(w2im[j + half]));
                    store4(g + j, half, r, i);
                }
            }
        }
        for (; half < block; half *= 2) {
            const double *wre = t.stage_re + (half - 2);
            const double *wim = t.stage_im + (half - 2);
            for (int u = first; u < first + block; u += 2 * half) {
                for (int j = 0; j < half; ++j) butterfly(u + j, u + j + half, wre[j], wim[j]);
            }
        }
    }

    // The wide stages over the whole array, only the butterflies the plan
    // keeps.
    int stage = 0;
    while ((1 << stage) < block) ++stage;
    for (int half = block; half < n; ++stage, half *= 2) {
        const double *wre = t.stage_re + (half - 2);
        const double *wim = t.stage_im + (half - 2);
        if (plan.span_count[stage] < 0) {
            for (int u = 0; u < n; u += 2 * half) {
                for (int j = 0; j < half; ++j) butterfly(u + j, u + j + half, wre[j], wim[j]);
            }
        } else {
            for (int s = 0; s < plan.span_count[stage]; ++s) {
                const alg::fft::Span &sp = plan.spans[stage][s];
                for (int j = sp.j0; j <= sp.j1; ++j) butterfly(sp.t + j, sp.t + j + half, wre[j], wim[j]);
            }
        }
    }

    for (int b = plan.lo; b <= plan.hi; ++b) {
        const double *x = X + 2 * b * W;
        const typename V::reg re = V::load(x);
        const typename V::reg im = V::load(x + W);
        alignas(32) double m[W];
        V::store(m, V::sqrt(V::add(V::mul(re, re), V::mul(im, im))));
        for (int l = 0; l < W; ++l) {
            if (out[l].modulus == nullptr) continue;  // a spare lane
            out[l].modulus[b] = m[l];
            if (out[l].re != nullptr) out[l].re[b] = x[l];
            if (out[l].im != nullptr) out[l].im[b] = x[W + l];
        }
    }
}
