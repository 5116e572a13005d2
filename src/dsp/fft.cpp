// Radix-2 decimation-in-time FFT shared by every spectral computation.
//
// The twiddle factors are built by complex recurrence from one cosine and one
// sine, with the angle 6.283185306 / n, and every complex product uses three
// real multiplications.  Both choices fix the last bits of the spectrum, so
// they are kept exactly as they are here.  The cosine and sine come from a
// table for every size (twiddle_seeds.inc, the doubles nearest the exact
// values), so no result depends on the C library's cos and sin.  The tables
// of the 512- and 256-point transforms are built once; other sizes build
// theirs per call.  The two tabled sizes run on the SIMD engine of
// fft_engine.h, which performs the same operations in the same order; this
// file's loops serve every other size.
#include "common/fp_contract.h"
#include <cmath>
#include <cstring>

#include "alg_algorithm.h"
#include "dsp/fft_engine.h"

namespace {

#include "dsp/twiddle_seeds.inc"

// W^1 of the n-point transform, n = 2^k with 1 <= k <= 30 (a size between
// two powers of two, outside kfft's contract, takes the lower one's).
const TwiddleSeed &twiddle_seed(int n) {
    int k = 1;
    while (k < kTwiddleSeedBits && (n >> k) > 1) ++k;
    return kTwiddleSeeds[k - 1];
}

// The twiddle recurrence, W^u = exp(-i * angle * u) accumulated step by step
// with its rounding, into wr/wi (n values each).
void build_twiddles(double *wr, double *wi, int n) {
    wr[0] = 1.0;
    wi[0] = 0.0;
    const TwiddleSeed &w1 = twiddle_seed(n);  // angle 6.283185306 / n
    wr[1] = w1.cos_angle;
    wi[1] = -w1.sin_angle;
    for (int u = 2; u < n; ++u) {
        const double p = wr[u - 1] * wr[1];
        const double q = wi[u - 1] * wi[1];
        const double s = (wr[u - 1] + wi[u - 1]) * (wr[1] + wi[1]);
        wr[u] = p - q;
        wi[u] = (s - p) - q;
    }
}

// The tables of the two sizes the library uses, built once by the same
// recurrence (so they hold exactly the values a fresh build gives) and
// copied into the caller's arrays on every call.
template <int N>
struct TwiddleTable {
    double re[N];
    double im[N];
    TwiddleTable() { build_twiddles(re, im, N); }
};

template <int N>
const TwiddleTable<N> &twiddles() {
    static const TwiddleTable<N> table;
    return table;
}

// The twiddles each butterfly stage reads (entries stride * j of the table,
// j < half), laid out contiguously stage after stage so that the butterfly
// loops run over plain arrays.  The values are the table's own.  sum holds
// re + im of each, the factor of the product's third multiplication: the
// butterflies would compute that same rounded sum every time.
template <int N>
struct StageTwiddles {
    double re[N];
    double im[N];
    double sum[N];
    StageTwiddles() {
        const TwiddleTable<N> &w = twiddles<N>();
        int at = 0;
        for (int half = 2; half < N; half *= 2) {
            const int stride = N / (2 * half);
            for (int j = 0; j < half; ++j) {
                re[at + j] = w.re[stride * j];
                im[at + j] = w.im[stride * j];
                sum[at + j] = re[at + j] + im[at + j];
            }
            at += half;
        }
    }
};

template <int N>
const StageTwiddles<N> &stage_twiddles() {
    static const StageTwiddles<N> table;
    return table;
}

// Bit reversal of the lowest k bits, the lowest bit shifted in first.
int reverse_bits(int t, int k) {
    int reversed = 0;
    for (int b = 0; b < k; ++b) {
        reversed = (reversed << 1) | (t & 1);
        t >>= 1;
    }
    return reversed;
}

template <int K>
struct ReversalTable {
    int index[1 << K];
    ReversalTable() {
        for (int t = 0; t < (1 << K); ++t) index[t] = reverse_bits(t, K);
    }
};

template <int K>
const ReversalTable<K> &reversal() {
    static const ReversalTable<K> table;
    return table;
}

// One group of butterflies: the lower half lr/li and the upper half hr/hi
// of a group, twiddle j at wre[step * j].  d = w * b with three
// multiplications; the upper half becomes low - d, the lower low + d.
template <bool Contiguous>
void butterflies(double *__restrict lr, double *__restrict li, double *__restrict hr,
                 double *__restrict hi, const double *__restrict wre,
                 const double *__restrict wim, int half, int step) {
    for (int j = 0; j < half; ++j) {
        const double wr = Contiguous ? wre[j] : wre[step * j];
        const double wi = Contiguous ? wim[j] : wim[step * j];
        const double br = hr[j];
        const double bi = hi[j];
        const double p = wr * br;
        const double q = wi * bi;
        const double s = (wr + wi) * (br + bi);
        const double dr = p - q;
        const double di = (s - p) - q;
        hr[j] = lr[j] - dr;
        hi[j] = li[j] - di;
        lr[j] = lr[j] + dr;
        li[j] = li[j] + di;
    }
}

template <int N, int K>
alg::fft::Tables make_tables() {
    return {N, K, twiddles<N>().re, twiddles<N>().im, stage_twiddles<N>().re, stage_twiddles<N>().im,
            stage_twiddles<N>().sum, reversal<K>().index};
}

// The four arrays are distinct (the caller's contract), which lets the
// butterflies run without reloading through possible aliases.
void radix2_fft(double *__restrict pr, double *__restrict pi, int n, int k,
                double *__restrict fr, double *__restrict fi) {
    if (const alg::fft::Tables *t = alg::fft::tables(n, k)) {
        alg::fft::full(*t, pr, pi, fr, fi);
        return;
    }
    // Bit-reversed copy of the input into the output arrays.
    const int *rev = n == 512 && k == 9 ? reversal<9>().index
                     : n == 256 && k == 8 ? reversal<8>().index
                                          : nullptr;
    for (int t = 0; t < n; ++t) {
        const int r = rev != nullptr ? rev[t] : reverse_bits(t, k);
        fr[t] = pr[r];
        fi[t] = pi[r];
    }

    // Twiddle table in the input arrays.
    if (n == 512) {
        std::memcpy(pr, twiddles<512>().re, sizeof(double) * 512);
        std::memcpy(pi, twiddles<512>().im, sizeof(double) * 512);
    } else if (n == 256) {
        std::memcpy(pr, twiddles<256>().re, sizeof(double) * 256);
        std::memcpy(pi, twiddles<256>().im, sizeof(double) * 256);
    } else {
        build_twiddles(pr, pi, n);
    }

    // First stage: two-point butterflies without multiplications.
    for (int t = 0; t + 1 < n; t += 2) {
        const double vr = fr[t];
        const double vi = fi[t];
        fr[t] = vr + fr[t + 1];
        fi[t] = vi + fi[t + 1];
        fr[t + 1] = vr - fr[t + 1];
        fi[t + 1] = vi - fi[t + 1];
    }

    // Remaining k - 1 stages.
    const double *stage_re = nullptr;
    const double *stage_im = nullptr;
    if (n == 512 && k == 9) {
        stage_re = stage_twiddles<512>().re;
        stage_im = stage_twiddles<512>().im;
    } else if (n == 256 && k == 8) {
        stage_re = stage_twiddles<256>().re;
        stage_im = stage_twiddles<256>().im;
    }
    double wr_local[512];
    double wi_local[512];
    int stride = n / 2;
    int group = 2;
    for (int stage = 1; stage < k; ++stage) {
        stride /= 2;
        group *= 2;
        const int half = group / 2;
        const double *wre = nullptr;
        const double *wim = nullptr;
        if (stage_re != nullptr) {
            wre = stage_re + (half - 2);  // the stages before hold 2 + 4 + ... = half - 2
            wim = stage_im + (half - 2);
        } else if (half <= 512) {
            for (int j = 0; j < half; ++j) {
                wr_local[j] = pr[stride * j];
                wi_local[j] = pi[stride * j];
            }
            wre = wr_local;
            wim = wi_local;
        }
        for (int t = 0; t <= (stride - 1) * group; t += group) {
            if (wre != nullptr) {
                butterflies<true>(fr + t, fi + t, fr + t + half, fi + t + half, wre, wim, half, 1);
            } else {
                butterflies<false>(fr + t, fi + t, fr + t + half, fi + t + half, pr, pi, half, stride);
            }
        }
    }

    // Modulus of every bin.
    for (int j = 0; j < n; ++j) pr[j] = std::sqrt(fr[j] * fr[j] + fi[j] * fi[j]);
}

}  // namespace

const alg::fft::Tables *alg::fft::tables(int n, int k) {
    static const Tables t512 = make_tables<512, 9>();
    static const Tables t256 = make_tables<256, 8>();
    if (n == 512 && k == 9) return &t512;
    if (n == 256 && k == 8) return &t256;
    return nullptr;
}

extern "C" {

void kfft(double *pr, double *pi, int n, int k, double *fr, double *fi) {
    radix2_fft(pr, pi, n, k, fr, fi);
}

void kfft_s(double *pr, double *pi, int n, int k, double *fr, double *fi) {
    radix2_fft(pr, pi, n, k, fr, fi);
}

void kfft_sleep_s(double *pr, double *pi, int n, int k, double *fr, double *fi) {
    radix2_fft(pr, pi, n, k, fr, fi);
}

}  // extern "C"
