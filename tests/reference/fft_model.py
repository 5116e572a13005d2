"""Model of the library's FFT for the reference comparisons.

Radix-2 decimation in time of n = 2^k points, no scaling: bit-reversed copy,
twiddles by complex recurrence from the angle 6.283185306 / n (one cosine,
one sine), a first stage of plain two-point butterflies, then k - 1 stages
whose complex products take three real multiplications.  Python floats are
IEEE doubles and every operation below rounds on its own, in the same order,
so the model agrees with the library to the last bit.
"""
import math


def fft(re, im):
    """Returns (out re, out im, first input array at exit = moduli)."""
    n = len(re)
    k = n.bit_length() - 1
    fr, fi = [0.0] * n, [0.0] * n
    for t in range(n):
        r, v = 0, t
        for _ in range(k):
            r = (r << 1) | (v & 1)
            v >>= 1
        fr[t], fi[t] = re[r], im[r]
    wr, wi = [0.0] * n, [0.0] * n
    wr[0], wi[0] = 1.0, 0.0
    a = 6.283185306 / n
    wr[1], wi[1] = math.cos(a), -math.sin(a)
    for u in range(2, n):
        p = wr[u - 1] * wr[1]
        q = wi[u - 1] * wi[1]
        s = (wr[u - 1] + wi[u - 1]) * (wr[1] + wi[1])
        wr[u] = p - q
        wi[u] = (s - p) - q
    for t in range(0, n - 1, 2):
        vr, vi = fr[t], fi[t]
        fr[t], fi[t] = vr + fr[t + 1], vi + fi[t + 1]
        fr[t + 1], fi[t + 1] = vr - fr[t + 1], vi - fi[t + 1]
    m, g = n // 2, 2
    for _ in range(k - 1):
        m //= 2
        g *= 2
        h = g // 2
        for t in range(0, (m - 1) * g + 1, g):
            for j in range(h):
                w_r, w_i = wr[m * j], wi[m * j]
                lo, hi = t + j, t + j + h
                br, bi = fr[hi], fi[hi]
                p = w_r * br
                q = w_i * bi
                s = (w_r + w_i) * (br + bi)
                dr = p - q
                di = (s - p) - q
                fr[hi], fi[hi] = fr[lo] - dr, fi[lo] - di
                fr[lo], fi[lo] = fr[lo] + dr, fi[lo] + di
    mod = [math.sqrt(fr[j] * fr[j] + fi[j] * fi[j]) for j in range(n)]
    return fr, fi, mod
