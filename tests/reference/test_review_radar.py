"""Second, independent model of the least-squares fit, the Gaussian
elimination and the radar map, compared bit for bit with the library.

Written from the description of the algorithms, not from the C++ sources;
doubles are NumPy float64 scalars so that divisions by zero give inf/NaN as
in C.  The inputs aim at the decisions: pivot ties and large diagonals in
the last row, repeated abscissae, infinite spikes that the outlier step must
remove, a baseline without spread, NaN, and series that drive every score
into its clamps.
"""
import ctypes
import math
import struct

import numpy as np

from alglib import Checks, RadarScores, dptr, finish, lib
from alglib import round_to_int as rnd

np.seterr(all="ignore")
D = np.float64


def same(a, b):
    """Bit for bit, any NaN matching any NaN."""
    a, b = float(a), float(b)
    return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))


def same_list(a, b):
    return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))


def m_gauss(n, a, b):
    a, b = list(a), list(b)
    for k in range(n - 1):
        r, best = k, abs(a[k * n + k])
        for i in range(k + 1, n - 1):          # the last row is never a candidate
            if abs(a[i * n + i]) > best:
                r, best = i, abs(a[i * n + i])
        if r != k:
            for j in range(n):
                a[k * n + j], a[r * n + j] = a[r * n + j], a[k * n + j]
            b[k], b[r] = b[r], b[k]
        for i in range(k + 1, n):
            for j in range(k + 1, n):
                a[i * n + j] = a[i * n + j] - (a[i * n + k] * a[k * n + j]) / a[k * n + k]
            b[i] = b[i] - (a[i * n + k] * b[k]) / a[k * n + k]
    x = [D(0.0)] * n
    for i in range(n - 1, -1, -1):
        x[i] = b[i]
        for j in range(i + 1, n):
            x[i] = x[i] - a[i * n + j] * x[j]
        x[i] = x[i] / a[i * n + i]
    return x, a, b


def m_polyfit(xs, ys, m):
    n = len(xs)
    p, t = [D(1.0)] * n, list(ys)
    s = []
    for _ in range(2 * m + 1):
        acc = D(0.0)
        for i in range(n):
            acc = acc + p[i]
            p[i] = p[i] * xs[i]
        s.append(acc)
    rhs = []
    for _ in range(m + 1):
        acc = D(0.0)
        for i in range(n):
            acc = acc + t[i]
            t[i] = t[i] * xs[i]
        rhs.append(acc)
    return m_gauss(m + 1, [s[j + k] for j in range(m + 1) for k in range(m + 1)], rhs)[0]


def m_median(v):
    if any(np.isnan(e) for e in v):
        return D(math.nan)   # the library's median: no order exists with a NaN
    d = sorted(v, reverse=True)
    c = len(d)
    return d[(c - 1) // 2] if c % 2 else (d[c // 2 - 1] + d[c // 2]) / D(2)


def m_outlier(x):
    m = m_median(x)
    dev = [abs(v - m) for v in x]
    mad = m_median(dev)
    if mad < D(0.0001):
        return
    s = mad * D(1.482602)
    for i in range(len(x)):
        if abs(x[i] - m) > D(3.0) * s:
            x[i] = m


def m_sort_desc(v):
    v = list(v)
    for i in range(len(v) - 1):
        for j in range(len(v) - 1 - i):
            if v[j] < v[j + 1]:
                v[j], v[j + 1] = v[j + 1], v[j]
    return v


def m_mean(v):
    acc = D(0.0)
    for e in v:
        acc = acc + e
    return acc / D(len(v))


def m_std(v):
    m = m_mean(v)
    acc = D(0.0)
    for e in v:
        acc = acc + (e - m) * (e - m)
    return np.sqrt(acc / D(len(v) - 1))


def m_radar(s):
    n = len(s)
    m_outlier(s)
    base, tail = s[59:179], s[59:]
    d = m_std(tail) / m_std(base) * D(-80.0) + D(156.0)
    if d > 100:
        d = D(100)
    elif d < 0:
        d = D(0)
    spread = rnd(d)
    trimmed = m_sort_desc(s[59:116])[5:52]
    centre = (m_median(trimmed) + m_mean(trimmed)) / D(2)
    limit = m_std(trimmed) * D(-0.5) + centre
    c = sum(1 for i in range(10, n) if s[i] <= limit)
    d = D(c) / D(n - 10) * D(100)
    d = d + d
    low = rnd(D(100) if d > 100 else d)
    slope = m_polyfit([D(i + 1) for i in range(n - 59)], tail, 1)[1]
    d = slope * D(-25925.925925) + D(61.111111)
    if d > 100:
        d = D(100)
    elif d < 30:
        d = D(30)
    trend = rnd(d)
    sigma, m = m_std(base), m_mean(base)
    lo, hi = m - sigma, m + sigma
    k = (D(70.0) - D(50.0)) / (lo - hi)
    b = D(70.0) - k * lo
    peak, tot = D(0.0), D(0.0)
    for v in s:
        v = v * k + b
        if v > 100:
            v = D(100)
        elif v < 0:
            v = D(0)
        if v > peak:
            peak = v
        tot = tot + v
    return [spread, low, trend, rnd(peak), rnd(tot / D(n))]


# ------------------------------------------------------------ checks

def check_fit(checks, rng):
    for m in (0, 1, 2, 3):
        for n in (1, 2, m + 1, 9, 250):
            x = np.round(rng.uniform(-4, 4, n), 1)   # repeated abscissae are likely
            if n >= 3 and m >= 1:
                x[1] = x[0]
            y = rng.normal(0, 1, n) + 0.3 * x
            c = np.full(m + 1, 123.0)
            lib.polyfit(n, dptr(x), dptr(y), m, dptr(c))
            want = m_polyfit([D(v) for v in x], [D(v) for v in y], m)
            checks.check(same_list(list(c), want), f"polyfit m {m} n {n}: {list(c)} vs {want}")
    for n in (1, 2, 3, 4, 5, 6):
        for kind in range(5):
            a = rng.normal(0, 1, n * n)
            if kind == 1:   # the largest diagonal sits in the last row
                a[n * n - 1] = 50.0
            if kind == 2:   # equal magnitudes on the diagonal: the upper row stays
                for i in range(n):
                    a[i * n + i] = 2.0 if i % 2 else -2.0
            if kind == 3:   # growing diagonals: an exchange at every column
                for i in range(n):
                    a[i * n + i] = 3.0 * (i + 1) * (-1) ** i
            if kind == 4:   # a zero pivot: non-finite solution
                a[0] = 0.0
                if n > 1:
                    a[n + 1] = 0.0
            b = rng.normal(0, 1, n)
            want_x, want_a, want_b = m_gauss(n, [D(v) for v in a], [D(v) for v in b])
            ac, bc, x = a.copy(), b.copy(), np.zeros(n)
            lib.gauss_solve(n, dptr(ac), dptr(x), dptr(bc))
            checks.check(same_list(list(x), want_x) and same_list(list(ac), want_a) and
                         same_list(list(bc), want_b), f"gauss_solve n {n} kind {kind}")
    for count in (1, 2, 57, 120):
        v = np.round(rng.normal(0, 1, count), 1)
        w = v.copy()
        lib.rader_sort(dptr(w), count)
        checks.check(same_list(list(w), m_sort_desc([D(e) for e in v])), f"rader_sort {count}")
        vl = [D(e) for e in v]
        checks.check(same(lib.cal_mean(dptr(v), count), m_mean(vl)), f"cal_mean {count}")
        if count >= 2:
            checks.check(same(lib.rader_cal_std(dptr(v), count), m_std(vl)),
                         f"rader_cal_std {count}")


def radar_series(rng, n, kind):
    t = np.arange(n, dtype=np.float64)
    s = 1.0 + rng.normal(0, 0.1, n)
    if kind == "spikes":          # infinite and huge spikes are replaced by the median
        s[rng.integers(0, n, 4)] = [np.inf, -np.inf, 1e6, -1e6]
    elif kind == "quiet tail":    # spread score 100 once the tail is long enough
        s[:179] = 1.0 + np.where(t[:179] % 2 == 0, 0.1, -0.1)   # nothing to clean
        s[179:] = 1.0 + rng.normal(0, 0.001, n - 179)
    elif kind == "wild tail":     # spread score 0
        s[179:] = 1.0 + rng.normal(0, 0.6, n - 179)
    elif kind == "falling":       # trend score 100, low share high
        s = 1.0 - 0.004 * t + rng.normal(0, 0.05, n)
    elif kind == "rising":        # trend score 30, peak 0 on the baseline scale
        s = 1.0 + 0.004 * t + rng.normal(0, 0.05, n)
    elif kind == "quantised":     # ties in the sort, the median and the limit
        s = np.round(1.0 + rng.normal(0, 0.2, n), 1)
    elif kind == "flat baseline":  # zero spread: divisions by zero follow IEEE
        s[:] = 0.5
        s[179:] += rng.normal(0, 0.01, n - 179)
    elif kind == "constant":
        s[:] = 2.0
    elif kind == "nan":
        s[rng.integers(0, n)] = np.nan
    elif kind == "nan early":     # a NaN low limit: nothing counts as low
        s[80] = np.nan
    return s


def check_radar(checks, rng):
    kinds = ("plain", "spikes", "quiet tail", "wild tail", "falling", "rising", "quantised",
             "flat baseline", "constant", "nan", "nan early")
    seen = set()
    for n in (179, 180, 181, 240, 330, 900):
        for kind in kinds:
            s = np.ascontiguousarray(radar_series(rng, n, kind))
            want_s = [D(v) for v in s]
            want = m_radar(want_s)
            out = RadarScores()
            lib.rader_map(dptr(s), n, ctypes.byref(out))
            got = [out.spread_score, out.low_share_score, out.trend_score, out.peak_score,
                   out.mean_score]
            checks.check(got == want, f"rader_map n {n} {kind}: {got} vs {want}")
            checks.check(same_list(list(s), want_s), f"rader_map n {n} {kind}: cleaned series")
            seen.update((i, v) for i, v in enumerate(got))
    # The series reach the clamps that finite data can reach (spread 0 and
    # 100, low share 100, trend 30 and 100, peak 100) and, through a NaN
    # limit, a low share of 0.
    for i, v in ((0, 0), (0, 100), (1, 0), (1, 100), (2, 30), (2, 100), (3, 100)):
        checks.check((i, v) in seen, f"score {i} reaches {v}")


def main():
    rng = np.random.default_rng(90210)
    checks = Checks()
    check_fit(checks, rng)
    check_radar(checks, rng)
    finish(checks)


if __name__ == "__main__":
    main()
