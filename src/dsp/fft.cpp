// Radix-2 decimation-in-time FFT shared by every spectral computation.
//
// The twiddle factors are built by complex recurrence from one cosine and one
// sine, with the angle 6.283185306 / n, and every complex product uses three
// real multiplications.  Both choices fix the last bits of the spectrum, so
// they are kept exactly as they are here.
#include <cmath>

#include "alg_algorithm.h"

namespace {

void radix2_fft(double *pr, double *pi, int n, int k, double *fr, double *fi) {
    // Bit-reversed copy of the input into the output arrays.
    for (int t = 0; t < n; ++t) {
        int rest = t;
        int reversed = 0;
        for (int b = 0; b < k; ++b) {
            reversed = (reversed << 1) | (rest & 1);
            rest >>= 1;
        }
        fr[t] = pr[reversed];
        fi[t] = pi[reversed];
    }

    // Twiddle table W^u = exp(-i * angle * u), accumulated in the input arrays.
    pr[0] = 1.0;
    pi[0] = 0.0;
    const double angle = 6.283185306 / n;
    pr[1] = std::cos(angle);
    pi[1] = -std::sin(angle);
    for (int u = 2; u < n; ++u) {
        const double p = pr[u - 1] * pr[1];
        const double q = pi[u - 1] * pi[1];
        const double s = (pr[u - 1] + pi[u - 1]) * (pr[1] + pi[1]);
        pr[u] = p - q;
        pi[u] = (s - p) - q;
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
    int stride = n / 2;
    int group = 2;
    for (int stage = 1; stage < k; ++stage) {
        stride /= 2;
        group *= 2;
        const int half = group / 2;
        for (int t = 0; t <= (stride - 1) * group; t += group) {
            for (int j = 0; j < half; ++j) {
                const double wr = pr[stride * j];
                const double wi = pi[stride * j];
                const int lo = t + j;
                const int hi = lo + half;
                const double br = fr[hi];
                const double bi = fi[hi];
                const double p = wr * br;
                const double q = wi * bi;
                const double s = (wr + wi) * (br + bi);
                const double dr = p - q;
                const double di = (s - p) - q;
                fr[hi] = fr[lo] - dr;
                fi[hi] = fi[lo] - di;
                fr[lo] = fr[lo] + dr;
                fi[lo] = fi[lo] + di;
            }
        }
    }

    // Modulus of every bin.
    for (int j = 0; j < n; ++j) pr[j] = std::sqrt(fr[j] * fr[j] + fi[j] * fi[j]);
}

}  // namespace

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
