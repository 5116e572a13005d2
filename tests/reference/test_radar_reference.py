"""Least-squares fit and radar map against independent references.

polyfit is compared with numpy.polyfit within a relative tolerance.
gauss_solve and rader_map are modelled operation by operation in Python
(IEEE doubles) and compared bit for bit, including the pivot rule that never
takes the last row and the cleaned series left in the caller's array.
"""
import ctypes
import math
import struct

import numpy as np

from alglib import Checks, RadarScores, dptr, finish, lib
from alglib import round_to_int as rnd


def bits(v):
    return struct.pack("<d", v)


def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


# ---------------------------------------------------------------- models

def model_gauss(n, a, b):
    a, b = list(a), list(b)
    for k in range(n - 1):
        r, best = k, abs(a[k * n + k])
        for i in range(k + 1, n - 1):
            if abs(a[i * n + i]) > best:
                r, best = i, abs(a[i * n + i])
        if r != k:
            for j in range(n):
                a[k * n + j], a[r * n + j] = a[r * n + j], a[k * n + j]
            b[k], b[r] = b[r], b[k]
        for i in range(k + 1, n):
            for j in range(k + 1, n):
                a[i * n + j] = a[i * n + j] - div(a[i * n + k] * a[k * n + j], a[k * n + k])
            b[i] = b[i] - div(a[i * n + k] * b[k], a[k * n + k])
    x = [0.0] * n
    for i in range(n - 1, -1, -1):
        v = b[i]
        for j in range(i + 1, n):
            v = v - a[i * n + j] * x[j]
        x[i] = div(v, a[i * n + i])
    return x, a, b


def model_polyfit(xs, ys, m):
    n = len(xs)
    p, t = [1.0] * n, list(ys)
    s = []
    for _ in range(2 * m + 1):
        acc = 0.0
        for i in range(n):
            acc = acc + p[i]
            p[i] = p[i] * xs[i]
        s.append(acc)
    rhs = []
    for _ in range(m + 1):
        acc = 0.0
        for i in range(n):
            acc = acc + t[i]
            t[i] = t[i] * xs[i]
        rhs.append(acc)
    mat = [s[j + k] for j in range(m + 1) for k in range(m + 1)]
    return model_gauss(m + 1, mat, rhs)[0]


def median(v):
    d = sorted(v, reverse=True)
    c = len(d)
    return d[(c - 1) // 2] if c % 2 else (d[c // 2 - 1] + d[c // 2]) / 2


def outlier(x):
    m = median(x)
    d = [abs(v - m) for v in x]
    mad = median(d)
    if mad < 0.0001:
        return
    s = mad * 1.482602
    for i in range(len(x)):
        if abs(x[i] - m) > 3.0 * s:
            x[i] = m


def mean(v):
    acc = 0.0
    for e in v:
        acc = acc + e
    return acc / len(v)


def std(v):
    m = mean(v)
    acc = 0.0
    for e in v:
        acc = acc + (e - m) * (e - m)
    return math.sqrt(acc / (len(v) - 1))


def model_radar(s):
    n = len(s)
    outlier(s)
    base, tail = s[59:179], s[59:]
    d = div(std(tail), std(base)) * (-80.0) + 156.0
    d = 100.0 if d > 100 else (0.0 if d < 0 else d)
    spread = rnd(d)
    early = sorted(s[59:116], reverse=True)
    trimmed = early[5:52]
    centre = (median(trimmed) + mean(trimmed)) / 2
    limit = std(trimmed) * (-0.5) + centre
    c = sum(1 for i in range(10, n) if s[i] <= limit)
    d = c / (n - 10) * 100
    d = d + d
    low = rnd(100.0 if d > 100 else d)
    slope = model_polyfit([float(i + 1) for i in range(n - 59)], tail, 1)[1]
    d = slope * (-25925.925925) + 61.111111
    d = 100.0 if d > 100 else (30.0 if d < 30 else d)
    trend = rnd(d)
    sigma, m = std(base), mean(base)
    lo, hi = m - sigma, m + sigma
    k = div(70.0 - 50.0, lo - hi)
    b = 70.0 - k * lo
    peak, tot = 0.0, 0.0
    for v in s:
        v = v * k + b
        v = 100.0 if v > 100 else (0.0 if v < 0 else v)
        if v > peak:
            peak = v
        tot = tot + v
    return [spread, low, trend, rnd(peak), rnd(tot / n)]


# ---------------------------------------------------------------- checks

def check_polyfit(checks, rng):
    for m in (1, 2, 3):
        for n in (m + 1, 20, 300):
            x = np.sort(rng.uniform(-3, 3, n))
            y = rng.normal(0, 1, n) + 0.5 * x
            c = np.zeros(m + 1)
            lib.polyfit(n, dptr(x), dptr(y), m, dptr(c))
            ref = np.polyfit(x, y, m)[::-1]  # numpy gives the highest power first
            err = np.max(np.abs(c - ref)) / max(1.0, np.max(np.abs(ref)))
            checks.check(err < 1e-8, f"polyfit m {m} n {n} vs numpy.polyfit: error {err:.3g}")
            want = model_polyfit(list(x), list(y), m)
            checks.check(all(bits(c[k]) == bits(want[k]) for k in range(m + 1)),
                         f"polyfit m {m} n {n}: operation order")


def check_gauss(checks, rng):
    for n in (1, 2, 3, 4, 5, 6):
        for trial in range(6):
            a = rng.normal(0, 1, n * n)
            if trial % 2:
                # Large diagonals lower down, so that rows get exchanged.
                for i in range(n):
                    a[i * n + i] *= (i + 1) * 3.0
            b = rng.normal(0, 1, n)
            want_x, want_a, want_b = model_gauss(n, list(a), list(b))
            x = np.zeros(n)
            ac, bc = a.copy(), b.copy()
            lib.gauss_solve(n, dptr(ac), dptr(x), dptr(bc))
            checks.check([bits(v) for v in x] == [bits(v) for v in want_x],
                         f"gauss_solve n {n} trial {trial}: solution")
            checks.check([bits(v) for v in ac] == [bits(v) for v in want_a] and
                         [bits(v) for v in bc] == [bits(v) for v in want_b],
                         f"gauss_solve n {n} trial {trial}: matrix and right-hand side")
            ok = np.allclose(a.reshape(n, n) @ x, b, atol=1e-8) if abs(np.linalg.det(
                a.reshape(n, n))) > 1e-3 else True
            checks.check(ok, f"gauss_solve n {n} trial {trial}: residual")


def series(rng, n, kind):
    t = np.arange(n, dtype=np.float64)
    if kind == 0:
        return 0.5 + rng.normal(0, 0.1, n)
    if kind == 1:   # drifting down, quieter after the baseline
        s = 0.6 - 0.0008 * t + rng.normal(0, 0.1, n)
        s[179:] = 0.6 - 0.0008 * t[179:] + rng.normal(0, 0.05, n - 179)
        return s
    if kind == 2:   # rising, noisier, with spikes
        s = 0.3 + 0.002 * t + rng.normal(0, 0.2, n)
        s[rng.integers(0, n, 5)] += 8.0
        return s
    if kind == 3:   # quantised values: ties in the sorts and the median
        return np.round(rng.normal(2.0, 0.5, n), 1)
    s = 1.0 + 0.3 * np.sin(t / 15.0) + rng.normal(0, 0.02, n)
    return s


def check_radar(checks, rng):
    for n in (179, 180, 250, 600, 7200):
        for kind in range(5):
            s = series(rng, n, kind)
            want_s = [float(v) for v in s]
            want = model_radar(want_s)
            out = RadarScores()
            lib.rader_map(dptr(s), n, ctypes.byref(out))
            got = [out.spread_score, out.low_share_score, out.trend_score, out.peak_score,
                   out.mean_score]
            checks.check(got == want, f"rader_map n {n} kind {kind}: {got} vs {want}")
            checks.check([bits(v) for v in s] == [bits(v) for v in want_s],
                         f"rader_map n {n} kind {kind}: cleaned series")


def main():
    rng = np.random.default_rng(5150)
    checks = Checks()
    check_polyfit(checks, rng)
    check_gauss(checks, rng)
    check_radar(checks, rng)
    finish(checks)


if __name__ == "__main__":
    main()
