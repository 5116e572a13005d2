"""Second, independent model of the TBR report, the TBR display wave and the
array smoothing, compared bit for bit with the library.

Written from the description of the algorithms, not from the C++ sources.
Doubles are NumPy float64 scalars (IEEE, division by zero gives inf/NaN as in
C), single precision is NumPy float32.  The inputs are chosen to sit on the
decision boundaries: values exactly on the thresholds and one ulp either
side, pair averages equal to a band edge, markers at both ends and in runs,
NaN and infinities, bands given upside down, and tails whose rounding lands
on a half.
"""
import ctypes
import math
import struct

import numpy as np

from alglib import Checks, TbrResult, TbrSummary, dptr, finish, fptr, iptr, lib, libc
from alglib import round_to_int as rnd

np.seterr(all="ignore")
D = np.float64
F = np.float32


def b64(v):
    return struct.pack("<d", float(v))


def same_list(a, b):
    return len(a) == len(b) and all(b64(x) == b64(y) for x, y in zip(a, b))


def mean_dev(x, n):
    s = D(0.0)
    for i in range(n):
        s = s + x[i]
    m = s / D(n)
    acc = D(0.0)
    for i in range(n):
        acc = acc + (x[i] - m) * (x[i] - m)
    return m, np.sqrt(acc / D(n - 1))


def m_cur_smooth(x, n):
    m, sd = mean_dev(x, 120)
    before = list(x[:120])
    for i in range(120):
        if abs(before[i] - m) > sd + sd:
            x[i] = m + (before[i] - m) * D(0.5)
    c = list(x)
    for i in range(2, n - 2):
        x[i] = ((((c[i - 2] + c[i - 1]) + c[i]) + c[i + 1]) + c[i + 2]) / D(5)


def m_characters(x, n):
    m, sd = mean_dev(x, 120)
    up, lo = m + sd, m - sd
    r = dict(upper=up, lower=lo, above=0, between=0, below=0, ups=[], downs=[],
             vmax=D(-1000.0), vmin=D(1000.0))
    for i in range(n):
        v = x[i]
        if v < lo:
            r["below"] += 1
        elif v > up:
            r["above"] += 1
        else:
            r["between"] += 1
        if 2 <= i <= n - 3:
            a = (x[i] + x[i + 1] + x[i + 2]) / D(3)
            if v > up and x[i - 1] < up and a > up:
                r["ups"].append(i)
            if v < lo and x[i - 1] > lo and a < lo:
                r["downs"].append(i)
        if v > r["vmax"]:
            r["vmax"] = v
        if v < r["vmin"]:
            r["vmin"] = v
    return r


def m_report(x, n):
    m1, s1 = mean_dev(x, 120)
    if n - 120 >= 2:
        m2, s2 = mean_dev(x[120:], n - 120)
    else:  # no deviation of the rest: the scores built on it are NaN, i.e. 0
        m2 = s2 = D(math.nan)
    up, lo = m1 + s1, m1 - s1
    c = sum(1 for i in range(n) if x[i] <= lo)
    low = rnd(D(c) / D(n) * D(100))
    k = (D(60) - D(40)) / (up - lo)
    b = D(60) - k * up
    tot = D(0.0)
    for i in range(n):
        y = x[i] * k + b
        if y > 100:
            y = D(100)
        if y < 0:
            y = D(0)
        tot = tot + y
    mapped = rnd(tot / D(n))
    z = (m1 - m2) / s2 * D(0.5)
    z = D(1) if z > 1 else (D(-1) if z < -1 else z)
    shift = rnd(z * D(40) + D(60))
    p = D(rnd((s1 - s2) / s1 * D(100))) if np.isfinite((s1 - s2) / s1 * D(100)) \
        else (s1 - s2) / s1 * D(100)
    p = D(40) if p > 40 else (D(-40) if p < -40 else p)
    spread = rnd(p + D(60))
    return [low, mapped, shift, spread, 1 if spread > 89 and low <= 10 else 0]


class TbrModel:
    def __init__(self):
        self.invalid_count = 0
        self.invalid_total = 0

    def run(self, tbr):
        count = len(tbr)
        valid, pos, flags = [], [], []
        for i, v in enumerate(tbr):
            if abs(v - D(1000.0)) > D(0.001):
                valid.append(v)
                pos.append(i)
                flags.append(1)
            else:
                flags.append(0)
        n = len(valid)
        work = valid + [D(0.0)] * max(0, max(count, 120) - n)
        m_cur_smooth(work, n)
        r = m_characters(work, n)
        mid = (r["upper"] + r["lower"]) / D(2)
        curve = [mid] * count
        for k in range(n):
            curve[pos[k]] = work[k]
        if n < count:
            self.invalid_count = self.invalid_total = count - n
        r.update(curve=curve, flags=flags, has_invalid=1 if n < count else 0,
                 invalid_count=self.invalid_count, invalid_total=self.invalid_total,
                 low=m_report(work, n)[0])
        return r


def fields(rec):
    """The record's fields, pointers as addresses, doubles as bit patterns."""
    out = []
    for name, ctype in rec._fields_:
        v = getattr(rec, name)
        if ctype is ctypes.c_double:
            v = b64(v)
        elif ctype is not ctypes.c_int:
            v = ctypes.cast(v, ctypes.c_void_p).value
        out.append(v)
    return out


def compare_report(checks, got, want, count, tag):
    for field, key in (("upper", "upper"), ("lower", "lower"), ("max_value", "vmax"),
                       ("min_value", "vmin")):
        checks.check(b64(getattr(got, field)) == b64(want[key]) or
                     (math.isnan(getattr(got, field)) and np.isnan(want[key])),
                     f"{tag} {field}: {getattr(got, field)!r} vs {want[key]!r}")
    for field, key in (("above_count", "above"), ("between_count", "between"),
                       ("below_count", "below")):
        checks.check(getattr(got, field) == want[key],
                     f"{tag} {field}: {getattr(got, field)} vs {want[key]}")
    checks.check([got.up_index[i] for i in range(got.up_count)] == want["ups"],
                 f"{tag} up crossings")
    checks.check([got.down_index[i] for i in range(got.down_count)] == want["downs"],
                 f"{tag} down crossings")


# ------------------------------------------------------------ report checks

def noisy(rng, n, level=2.5, spread=0.6):
    t = np.arange(n)
    return level + 0.9 * np.sin(2 * np.pi * t / rng.uniform(30, 300)) + rng.normal(0, spread, n)


def check_calculate_tbr(checks, rng):
    model = TbrModel()
    marks = [1000.0, 1000.0005, 999.9995, 1000.002, 999.998, 1000.001, 999.999,
             np.nextafter(1000.001, 0), math.nan]
    cases = []
    for count in (5, 119, 121, 122, 125, 240, 600, 1800):
        for kind in range(4):
            x = noisy(rng, count)
            if kind == 1:   # edges of the marker tolerance and NaN everywhere
                idx = rng.integers(0, count, max(1, count // 10))
                x[idx] = rng.choice(marks, idx.size)
            if kind == 2:   # so many markers that fewer than 120 remain valid
                x[rng.random(count) < 0.7] = 1000.0
                x[0] = x[-1] = 1000.0
            if kind == 3:   # square wave through the thresholds, with spikes
                x = 2.5 + np.where((np.arange(count) // 7) % 2 == 0, 1.2, -1.2) \
                    + rng.normal(0, 0.05, count)
                x[rng.integers(0, count, 3)] += 40.0
            cases.append((count, kind, x))
    # Infinities are valid values; they poison the statistics they touch.
    x = noisy(rng, 300)
    x[200] = math.inf
    cases.append((300, "inf tail", x))
    x = noisy(rng, 300)
    x[10] = -math.inf
    cases.append((300, "inf baseline", x))
    # A clean call after calls with markers keeps the old invalid counts.
    cases.append((150, "clean", noisy(rng, 150)))

    for count, kind, x in cases:
        x = np.ascontiguousarray(x, dtype=np.float64)
        got = lib.calculate_tbr(dptr(x), count)
        want = model.run([D(v) for v in x])
        tag = f"calculate_tbr count {count} kind {kind}"
        compare_report(checks, got, want, count, tag)
        checks.check((got.has_invalid, got.invalid_count, got.invalid_total, got.low_percent) ==
                     (want["has_invalid"], want["invalid_count"], want["invalid_total"],
                      want["low"]), f"{tag} flags and counts")
        checks.check([got.valid_flags[i] for i in range(count)] == want["flags"],
                     f"{tag} valid_flags")
        checks.check(same_list([got.curve[i] for i in range(count)], want["curve"]),
                     f"{tag} curve")
        checks.check(all(got.up_index[i] == 0 for i in range(got.up_count, count)) and
                     all(got.down_index[i] == 0 for i in range(got.down_count, count)),
                     f"{tag} crossing arrays zero-filled past their counts")
        res = TbrResult.in_dll(lib, "result")
        checks.check(fields(res) == fields(got), f"{tag} returned record equals result")
        for p in (got.curve, got.valid_flags, got.down_index, got.up_index):
            libc.free(ctypes.cast(p, ctypes.c_void_p))


def boundary_series(rng, n):
    """A random 120-value baseline and a tail drawn from the thresholds
    themselves, their neighbouring doubles and values well beyond them."""
    base = noisy(rng, 120)
    m, sd = mean_dev([D(v) for v in base], 120)
    up, lo = m + sd, m - sd
    pool = [up, lo, np.nextafter(up, np.inf), np.nextafter(up, -np.inf),
            np.nextafter(lo, np.inf), np.nextafter(lo, -np.inf), (up + lo) / 2,
            up + 1.0, lo - 1.0]
    tail = rng.choice(np.array(pool, dtype=np.float64), n - 120)
    return np.concatenate((base, tail))


def check_characters_and_summary(checks, rng):
    for n in (122, 123, 130, 200, 400, 1000):
        for trial in range(3):
            x = boundary_series(rng, n) if trial else noisy(rng, n)
            xl = [D(v) for v in x]
            up = np.zeros(n, dtype=np.intc)
            down = np.zeros(n, dtype=np.intc)
            res = TbrResult()
            res.up_index, res.down_index = iptr(up), iptr(down)
            lib.curve_characters(dptr(x), n, None, ctypes.byref(res))
            compare_report(checks, res, m_characters(xl, n), n, f"curve_characters n {n}/{trial}")
            s = TbrSummary()
            lib.cal_report(dptr(x), n, ctypes.byref(s))
            got = [s.low_percent, s.mapped_mean, s.mean_shift_score, s.spread_score,
                   s.steady_flag]
            want = m_report(xl, n)
            checks.check(got == want, f"cal_report n {n}/{trial}: {got} vs {want}")
    # 25 of 200 values at or below the lower threshold: 12.5 % rounds to 13,
    # with 10 of them exactly on it (between in the zones, low in the share).
    base = noisy(rng, 120)
    m, sd = mean_dev([D(v) for v in base], 120)
    k = 25 - sum(1 for v in base if D(v) <= m - sd)
    checks.check(0 < k < 80, f"fixture: {k} tail values needed at or below lower")
    tail = np.full(80, float(m))
    tail[:k] = m - sd - 0.5
    tail[:k // 2] = m - sd
    x = np.concatenate((base, tail))
    s = TbrSummary()
    lib.cal_report(dptr(x), 200, ctypes.byref(s))
    checks.check(s.low_percent == 13 == m_report([D(v) for v in x], 200)[0],
                 f"12.5 % at or below lower gives 13: {s.low_percent}")


# ------------------------------------------------------------ wave model

def m_wave(tbr, high, low):
    marker = F(9.8)
    count = len(tbr)
    mid = (high - low) / F(2) + low
    wave = []
    prev_bad = False
    r = dict(invalid=0, above=0, between=0, below=0, vmax=F(-2.0), vmin=F(2.0))
    for i in range(count):
        if tbr[i] == marker:
            r["invalid"] += 1
            if not prev_bad and i > 0:
                w = wave[i - 1]
            elif i < count - 1 and tbr[i + 1] != marker:
                w = tbr[i + 1]
            else:
                w = mid
            prev_bad = True
        else:
            w = tbr[i]
            prev_bad = False
        wave.append(w)
        if w > r["vmax"] and not np.isinf(w):
            r["vmax"] = w
        if w < r["vmin"] and not np.isinf(w):
            r["vmin"] = w
        if w > high:
            r["above"] += 1
        elif w > low:
            r["between"] += 1
        else:
            r["below"] += 1
    state = "high" if wave[0] > high else ("middle" if wave[0] > low else "low")
    rises, falls = [], []
    for i in range(0, count - 3, 2):
        a = (wave[i] + wave[i + 1]) / F(2)
        if a > high and state != "high":
            rises.append(i + 2)
            state = "high"
        elif low < a <= high and state != "middle":
            state = "middle"
        elif a < low and state != "low":
            falls.append(i + 2)
            state = "low"
    r.update(wave=wave, rises=rises, falls=falls)
    return r


def check_wave(checks, rng):
    marker = F(9.8)
    bands = [(F(1.0), F(0.3)), (F(0.3), F(1.0)), (F(0.5), F(0.5)),
             (F(rng.uniform(0.5, 2)), F(rng.uniform(-1, 0.5))), (F(2.5), F(-2.5))]
    for high, low in bands:
        pool = np.array([high, low, np.nextafter(high, F(9)), np.nextafter(high, F(-9)),
                         np.nextafter(low, F(9)), np.nextafter(low, F(-9)),
                         (high - low) / F(2) + low, high + F(0.5), low - F(0.5),
                         marker, marker, np.nextafter(marker, F(0)), F(np.inf), F(-np.inf),
                         F(np.nan), F(3.0), F(-3.0)], dtype=np.float32)
        for count in (1, 2, 3, 4, 5, 6, 7, 8, 13, 64, 501):
            for trial in range(3):
                x = rng.choice(pool, count).astype(np.float32)
                if trial == 1:
                    x = np.where(rng.random(count) < 0.5, marker, x).astype(np.float32)
                if trial == 2:  # pairs of equal values: averages exactly on the edges
                    x = np.repeat(rng.choice(pool[:7], (count + 1) // 2), 2)[:count]
                    x = x.astype(np.float32)
                    x[-1] = marker
                x = np.ascontiguousarray(x)
                got = lib.tbr_output_wave(fptr(x), count, float(high), float(low))
                want = m_wave([x[i] for i in range(count)], high, low)
                tag = f"wave band ({high}, {low}) count {count} trial {trial}"
                checks.check((got.reserved, got.has_invalid, got.invalid_count, got.above_count,
                              got.between_count, got.below_count, got.length) ==
                             (0, 1 if want["invalid"] else 0, want["invalid"], want["above"],
                              want["between"], want["below"], count), f"{tag} counts")
                checks.check(F(got.max_value).tobytes() == want["vmax"].tobytes() and
                             F(got.min_value).tobytes() == want["vmin"].tobytes(),
                             f"{tag} extremes {got.max_value} {got.min_value}")
                gw = np.ctypeslib.as_array(got.wave, (count,)).tobytes()
                checks.check(gw == np.array(want["wave"], dtype=np.float32).tobytes(),
                             f"{tag} wave")
                checks.check((got.rise_count, got.fall_count) ==
                             (len(want["rises"]), len(want["falls"])) and
                             [got.rise_index[i] for i in range(got.rise_count)] == want["rises"]
                             and [got.fall_index[i] for i in range(got.fall_count)] ==
                             want["falls"], f"{tag} rises and falls")
                lib.freePoint()
    v = rng.normal(0, 3, 57).astype(np.float32)
    w = v.copy()
    lib.lowestToSort(fptr(w), 57)
    checks.check(w.tobytes() == np.sort(v).tobytes(), "lowestToSort ascending")


# ------------------------------------------------------------ smoothing model

def m_filter(order, a, b, last, x):
    y = [D(0.0)] * (last + 1)
    y[0] = b[0] * x[0]
    for i in range(1, last + 1):
        m = min(i, order)
        acc = D(0.0)
        for k in range(m + 1):
            acc = acc + b[k] * x[i - k]
        for k in range(1, m + 1):
            acc = acc - a[k] * y[i - k]
        y[i] = acc
    return y


def m_median(v):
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


SMOOTH_B = [D(0.000944691843840162), D(0.00188938368768032), D(0.000944691843840162)]
SMOOTH_A = [D(1.0), D(-1.91119706742607), D(0.914975834801433)]


def check_smoothing(checks, rng):
    for order in (1, 2, 3, 5):
        for last in (order, order + 1, 60):
            a = np.concatenate(([7.0], rng.uniform(-0.5, 0.5, order) / order))  # a[0] unused
            b = rng.uniform(-1, 1, order + 1)
            x = rng.normal(0, 1, last + 1)
            y = np.full(last + 1, np.nan)
            lib.filter_s(order, dptr(a), dptr(b), last, dptr(x), dptr(y))
            want = m_filter(order, [D(v) for v in a], [D(v) for v in b], last,
                            [D(v) for v in x])
            checks.check(same_list(list(y), want), f"filter_s order {order} last {last}")
    for n in (27, 28, 29, 64, 600):
        for kind in range(3):
            x = 3.0 + np.cumsum(rng.normal(0, 0.1, n))
            if kind == 0:
                x[rng.integers(0, n, 3)] += rng.choice([-400.0, 400.0], 3)
            if kind == 1:   # ties everywhere
                x = np.round(x, 1)
            if kind == 2:   # deviations below the 0.0001 floor: nothing is replaced
                x = 2.0 + rng.normal(0, 3e-5, n)
                x[n // 2] = 2.01
            xm = [D(v) for v in x]
            m_outlier(xm)
            f = m_filter(2, SMOOTH_A, SMOOTH_B, n - 1, xm)
            want = f[25:] + [f[n - 2]] * 25   # shifted value at n - 27 is f[n - 2]
            y = np.zeros(n)
            xc = np.ascontiguousarray(x)
            lib.smooth_array(dptr(xc), n, dptr(y))
            checks.check(same_list(list(xc), xm), f"smooth_array n {n} kind {kind}: cleaned x")
            checks.check(same_list(list(y), want), f"smooth_array n {n} kind {kind}: curve")


def main():
    rng = np.random.default_rng(77031)
    checks = Checks()
    check_calculate_tbr(checks, rng)
    check_characters_and_summary(checks, rng)
    check_wave(checks, rng)
    check_smoothing(checks, rng)
    finish(checks)


if __name__ == "__main__":
    main()
