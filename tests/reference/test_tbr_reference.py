"""TBR report, display wave and array smoothing against plain-Python models.

The report and the wave are modelled operation by operation (Python floats
are IEEE doubles, NumPy float32 scalars single precision) and compared bit
for bit, field by field, over random recordings with invalid markers, runs
of markers, NaNs and series shorter than the baseline.  filter_s and
smooth_array are compared with scipy.signal.lfilter within a tight relative
tolerance.
"""
import ctypes
import math
import struct

import numpy as np
from scipy.signal import lfilter

from alglib import Checks, TbrSummary, dptr, finish, fptr, lib, libc
from alglib import round_to_int as rnd


def bits(v):
    return struct.pack("<d", v)


def same(a, b):
    return bits(a) == bits(b) or (math.isnan(a) and math.isnan(b))


# ---------------------------------------------------------------- models

def mean_std(x, n):
    s = 0.0
    for i in range(n):
        s = s + x[i]
    m = s / n if n != 0 else math.nan
    acc = 0.0
    for i in range(n):
        acc = acc + (x[i] - m) * (x[i] - m)
    d = acc / (n - 1) if n != 1 else math.nan
    return m, math.sqrt(d) if d >= 0 else math.nan


def model_smooth(x, n):
    m, s = mean_std(x, 120)
    for i in range(120):
        if abs(x[i] - m) > s + s:
            x[i] = m + (x[i] - m) * 0.5
    c = list(x)
    for i in range(2, n - 2):
        x[i] = ((((c[i - 2] + c[i - 1]) + c[i]) + c[i + 1]) + c[i + 2]) / 5


def model_characters(x, n):
    m, s = mean_std(x, 120)
    up, lo = m + s, m - s
    r = dict(upper=up, lower=lo, above=0, between=0, below=0, ups=[], downs=[],
             max=-1000.0, min=1000.0)
    for i in range(n):
        v = x[i]
        if v < lo:
            r["below"] += 1
        elif v > up:
            r["above"] += 1
        else:
            r["between"] += 1
        if 2 <= i <= n - 3:
            a = ((v + x[i + 1]) + x[i + 2]) / 3
            if v > up and x[i - 1] < up and a > up:
                r["ups"].append(i)
            if v < lo and x[i - 1] > lo and a < lo:
                r["downs"].append(i)
        if v > r["max"]:
            r["max"] = v
        if v < r["min"]:
            r["min"] = v
    return r


def div(a, b):
    if b == 0:
        if a == 0 or math.isnan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def model_report(x, n):
    m1, s1 = mean_std(x, 120)
    if n - 120 >= 2:
        m2, s2 = mean_std(x[120:n], n - 120)
    else:
        m2 = s2 = math.nan
    up, lo = m1 + s1, m1 - s1
    c = sum(1 for i in range(n) if x[i] <= lo)
    low = rnd(div(float(c), n) * 100)
    k = div(20.0, up - lo)
    b = 60.0 - k * up
    tot = 0.0
    for i in range(n):
        y = x[i] * k + b
        if y > 100:
            y = 100.0
        if y < 0:
            y = 0.0
        tot = tot + y
    mapped = rnd(div(tot, n))
    z = div(m1 - m2, s2) * 0.5
    z = 1.0 if z > 1 else (-1.0 if z < -1 else z)
    shift = rnd(z * 40 + 60)
    p = div(s1 - s2, s1) * 100
    p = p if math.isnan(p) or math.isinf(p) else float(rnd(p))
    p = 40.0 if p > 40 else (-40.0 if p < -40 else p)
    spread = rnd(p + 60)
    return [low, mapped, shift, spread, 1 if spread > 89 and low <= 10 else 0]


class TbrModel:
    def __init__(self):
        self.invalid_count = 0

    def run(self, tbr):
        count = len(tbr)
        valid, pos, flags = [], [], []
        for i, v in enumerate(tbr):
            if abs(v - 1000.0) > 0.001:
                valid.append(v)
                pos.append(i)
                flags.append(1)
            else:
                flags.append(0)
        n = len(valid)
        work = valid + [0.0] * max(0, 120 - n)
        model_smooth(work, n)
        r = model_characters(work, n)
        mid = (r["upper"] + r["lower"]) / 2
        curve = [mid] * count
        for k in range(n):
            curve[pos[k]] = work[k]
        invalid = count - n
        if invalid:
            self.invalid_count = invalid
        r.update(curve=curve, flags=flags, has_invalid=1 if invalid else 0,
                 invalid_count=self.invalid_count, low=model_report(work, n)[0])
        return r


def f32(v):
    return np.float32(v)


def model_wave(tbr, high, low):
    high, low = f32(high), f32(low)
    marker = f32(9.8)
    count = len(tbr)
    mid = (high - low) / f32(2) + low
    wave = []
    prev_invalid = False
    r = dict(invalid=0, above=0, between=0, below=0, max=f32(-2.0), min=f32(2.0))
    for i in range(count):
        if tbr[i] == marker:
            r["invalid"] += 1
            if not prev_invalid and i > 0:
                w = wave[i - 1]
            elif i < count - 1 and tbr[i + 1] != marker:
                w = tbr[i + 1]
            else:
                w = mid
            prev_invalid = True
        else:
            w = tbr[i]
            prev_invalid = False
        wave.append(w)
        if w > r["max"] and not np.isinf(w):
            r["max"] = w
        if w < r["min"] and not np.isinf(w):
            r["min"] = w
        if w > high:
            r["above"] += 1
        elif w > low:
            r["between"] += 1
        else:
            r["below"] += 1
    state = 2 if wave[0] > high else (1 if wave[0] > low else 0)
    rises, falls = [], []
    i = 0
    while i < count - 3:
        a = (wave[i] + wave[i + 1]) / f32(2)
        if a > high and state != 2:
            rises.append(i + 2)
            state = 2
        elif low < a <= high and state != 1:
            state = 1
        elif a < low and state != 0:
            falls.append(i + 2)
            state = 0
        i += 2
    r.update(wave=wave, rises=rises, falls=falls)
    return r


# ---------------------------------------------------------------- inputs

def tbr_series(rng, count, marker_rate):
    t = np.arange(count)
    base = 2.5 + 0.8 * np.sin(2 * np.pi * t / rng.uniform(40, 400)) + rng.normal(0, 0.6, count)
    base[rng.random(count) < 0.01] *= 4.0  # spikes for the tempering step
    x = base.astype(np.float64)
    marks = rng.random(count) < marker_rate
    x[marks] = 1000.0
    # Runs of markers and values at the edge of the tolerance.
    if count > 30:
        s = rng.integers(0, count - 6)
        x[s:s + rng.integers(1, 6)] = 1000.0
        x[rng.integers(0, count)] = 1000.0 + rng.choice([0.0005, -0.0005, 0.002, -0.002])
        x[rng.integers(0, count)] = math.nan
    return x


def check_report(checks, model, rng):
    cases = [(1, 0.0), (3, 0.5), (50, 0.1), (119, 0.0), (120, 0.0), (121, 0.05),
             (122, 0.0), (200, 0.2), (500, 0.9), (2000, 0.05), (7200, 0.02), (300, 0.0)]
    for count, rate in cases:
        x = tbr_series(rng, count, rate)
        got = lib.calculate_tbr(dptr(x), count)
        want = model.run([float(v) for v in x])
        tag = f"calculate_tbr count {count} rate {rate}"
        for field, key in (("upper", "upper"), ("lower", "lower"), ("max_value", "max"),
                           ("min_value", "min")):
            checks.check(same(getattr(got, field), want[key]),
                         f"{tag} {field}: {getattr(got, field)!r} vs {want[key]!r}")
        for field, key in (("above_count", "above"), ("between_count", "between"),
                           ("below_count", "below"), ("has_invalid", "has_invalid"),
                           ("invalid_count", "invalid_count"), ("invalid_total", "invalid_count"),
                           ("low_percent", "low")):
            checks.check(getattr(got, field) == want[key],
                         f"{tag} {field}: {getattr(got, field)} vs {want[key]}")
        checks.check(got.up_count == len(want["ups"]) and
                     [got.up_index[i] for i in range(got.up_count)] == want["ups"], f"{tag} ups")
        checks.check(got.down_count == len(want["downs"]) and
                     [got.down_index[i] for i in range(got.down_count)] == want["downs"],
                     f"{tag} downs")
        checks.check(all(got.up_index[i] == 0 for i in range(got.up_count, count)) and
                     all(got.down_index[i] == 0 for i in range(got.down_count, count)),
                     f"{tag} crossing arrays zero past their counts")
        checks.check([got.valid_flags[i] for i in range(count)] == want["flags"], f"{tag} flags")
        bad = [i for i in range(count) if not same(got.curve[i], want["curve"][i])]
        checks.check(not bad, f"{tag} curve differs at {bad[:5]}")
        for p in (got.curve, got.valid_flags, got.down_index, got.up_index):
            libc.free(ctypes.cast(p, ctypes.c_void_p))


def check_summary(checks, rng):
    for n in (100, 120, 121, 122, 123, 180, 240, 1000, 7200):
        for trial in range(3):
            x = rng.normal(3.0, 1.0, max(n, 120))
            if trial == 1:
                x[120:] = x[120:] * rng.uniform(0.3, 1.8) + rng.uniform(-2, 2)
            if trial == 2:
                x[:n // 3] = 3.0  # repeated values near the thresholds
            s = TbrSummary()
            xs = np.ascontiguousarray(x[:n])
            lib.cal_report(dptr(xs), n, ctypes.byref(s))
            padded = [float(v) for v in xs] + [0.0] * max(0, 120 - n)
            want = model_report(padded, n)
            got = [s.low_percent, s.mapped_mean, s.mean_shift_score, s.spread_score, s.steady_flag]
            checks.check(got == want, f"cal_report n {n} trial {trial}: {got} vs {want}")


def check_wave(checks, rng):
    marker = np.float32(9.8)
    for count in (1, 2, 3, 4, 5, 9, 10, 11, 64, 333, 7200):
        for trial in range(4):
            x = (rng.normal(0.6, 0.5, count)).astype(np.float32)
            if trial >= 1:
                x[rng.random(count) < 0.25] = marker
            if trial == 2 and count > 4:
                x[:2] = marker
                x[-2:] = marker
                x[rng.integers(0, count)] = np.float32(np.inf)
                x[rng.integers(0, count)] = np.float32(-np.inf)
            if trial == 3:
                x[rng.integers(0, count)] = np.nextafter(marker, np.float32(100))
            high, low = np.float32(1.0), np.float32(0.3)
            got = lib.tbr_output_wave(fptr(x), count, float(high), float(low))
            want = model_wave([x[i] for i in range(count)], high, low)
            tag = f"wave count {count} trial {trial}"
            checks.check((got.has_invalid, got.invalid_count, got.above_count, got.between_count,
                          got.below_count, got.length, got.reserved) ==
                         (1 if want["invalid"] else 0, want["invalid"], want["above"],
                          want["between"], want["below"], count, 0), f"{tag} counts")
            checks.check(np.float32(got.max_value).tobytes() == want["max"].tobytes() and
                         np.float32(got.min_value).tobytes() == want["min"].tobytes(),
                         f"{tag} extremes")
            gw = np.ctypeslib.as_array(got.wave, (count,)).copy()
            ww = np.array(want["wave"], dtype=np.float32)
            checks.check(gw.tobytes() == ww.tobytes(), f"{tag} wave")
            checks.check([got.rise_index[i] for i in range(got.rise_count)] == want["rises"],
                         f"{tag} rises")
            checks.check([got.fall_index[i] for i in range(got.fall_count)] == want["falls"],
                         f"{tag} falls")
            lib.freePoint()


def check_filters(checks, rng):
    for order in (1, 2, 3, 4):
        a = np.concatenate(([1.0], rng.uniform(-0.4, 0.4, order) / order))
        b = rng.uniform(-1, 1, order + 1)
        x = rng.normal(0, 1, 400)
        y = np.zeros(400)
        lib.filter_s(order, dptr(a), dptr(b), 399, dptr(x), dptr(y))
        ref = lfilter(b, a, x)
        err = np.max(np.abs(y - ref)) / np.max(np.abs(ref))
        checks.check(err < 1e-12, f"filter_s order {order} vs lfilter: relative error {err:.3g}")

    bl = np.array([0.000944691843840162, 0.00188938368768032, 0.000944691843840162])
    al = np.array([1.0, -1.91119706742607, 0.914975834801433])
    for n in (10, 27, 28, 100, 1000):
        x = 3.0 + np.cumsum(rng.normal(0, 0.1, n))
        x[n // 2] += 500.0  # an outlier the median step removes
        med = np.median(x)
        mad = np.median(np.abs(x - med))
        want_x = np.where(np.abs(x - med) > 3.0 * (mad * 1.482602), med, x)
        ref = lfilter(bl, al, want_x)
        if n >= 27:
            # Shifted back by 25; the tail repeats the shifted value at n - 27.
            ref = np.concatenate((ref[25:], np.full(25, ref[n - 2])))
        y = np.zeros(n)
        xc = x.copy()
        lib.smooth_array(dptr(xc), n, dptr(y))
        checks.check(np.array_equal(xc, want_x), f"smooth_array n {n}: cleaned input")
        err = np.max(np.abs(y - ref)) / np.max(np.abs(ref))
        checks.check(err < 1e-12, f"smooth_array n {n} vs lfilter: relative error {err:.3g}")


def main():
    rng = np.random.default_rng(20240605)
    checks = Checks()
    model = TbrModel()
    check_report(checks, model, rng)
    check_summary(checks, rng)
    check_wave(checks, rng)
    check_filters(checks, rng)
    finish(checks)


if __name__ == "__main__":
    main()
