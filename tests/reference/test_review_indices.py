"""Index maps, focus report, smoothing and mindfulness against plain-Python
models, bit for bit.

Every model below is written from the definitions of the routines (segment
points, line coefficients, the rank reference table, the order of each
operation), not from the C++ sources.  Python floats are IEEE doubles and
CPython evaluates a * b + c as two rounded operations, so the double
arithmetic matches the library's exactly; the two single-precision sums of
the mindfulness score go through NumPy float32.  Inputs are random series
plus adversarial values: breakpoints and their neighbouring doubles,
thresholds, infinities, NaNs and values beyond the int range.
"""
import ctypes
import math
import struct

import numpy as np

from alglib import Checks, dptr, finish, lib
from alglib import to_int



def bits(v):
    return struct.pack("<d", v)


def same(a, b):
    """Bitwise equality of doubles; any NaN equals any NaN."""
    if isinstance(a, float) and isinstance(b, float):
        if math.isnan(a) and math.isnan(b):
            return True
        return bits(a) == bits(b)
    return a == b


def same_list(a, b):
    return len(a) == len(b) and all(same(float(x), float(y)) for x, y in zip(a, b))


def div(a, b):
    """IEEE division (Python raises on a zero divisor)."""
    with np.errstate(all="ignore"):
        return float(np.float64(a) / np.float64(b))


def get_equation(xs, ys, x):
    k = div(ys[0] - ys[1], xs[0] - xs[1])
    c = ys[0] - xs[0] * k
    return to_int(k * x + c)


def clamp100(s):
    return 0 if s < 0 else 100 if s > 100 else s


def map_stress(x):
    mx, my = (-0.171671, -0.3), (50.0, 20.0)
    k = (my[0] - my[1]) / (mx[0] - mx[1])
    c = my[0] - mx[0] * k
    x80 = (80.0 - c) / k
    x20 = (20.0 - c) / k
    s = get_equation(mx, my, x)
    if s >= 80:
        s = get_equation((0.1, x80), (99.0, 80.0), x)
    if s <= 20:
        s = get_equation((x20, -0.5), (20.0, 0.0), x)
    return clamp100(s)


def map_focus(x):
    if 0.2182 <= x <= 0.4593:
        return get_equation((0.2182, 0.4593), (90.0, 50.0), x)
    if x > 0.4593:
        return max(0, get_equation((0.4593, 2.0), (50.0, 10.0), x))
    return min(100, get_equation((-0.5, 0.2182), (99.0, 90.0), x))


def map_fatig(x):
    s = get_equation((0.479253, 0.9585), (50.0, 90.0), x)
    if s >= 90:
        s = get_equation((0.9585, 1.5), (90.0, 99.0), x)
    if s <= 10:
        s = get_equation((-1.0, 0.0), (0.0, 10.0), x)
    return clamp100(s)


# (middle slope, intercept, upper threshold, upper slope, intercept,
#  lower threshold, lower slope, intercept)
PERCENT_LINES = {
    "map100_attention": (-81.8777, 107.8657, 90.0, -12.5313, 92.7343, 30.0, -28.5987, 57.1973),
    "map100_fatig": (83.4632, 10.0, 90.0, 16.6207, 74.069, 10.0, 10.0, 10.0),
    "map100_stress": (233.7741, 90.1322, 80.0, 132.5501, 85.745, 20.0, 100.0, 50.0),
}


def map100(name, values):
    ms, mc, ut, us, uc, lt, ls, lc = PERCENT_LINES[name]
    out = []
    for v in values:
        s = ms * v + mc
        if s > ut:
            s = us * v + uc
            if s > 99.0:
                s = 99.0
        elif s < lt:
            s = ls * v + lc
            if s < 0.0:
                s = 0.0
        out.append(s)
    return out


# ------------------------------------------------------------- focus report

RANK_TABLE = [
    -0.296394, -0.060643, 0.018215, 0.050501, 0.10413, 0.150935, 0.179272, 0.193675, 0.210175, 0.218551,
    0.226344, 0.236536, 0.244415, 0.251926, 0.260509, 0.267749, 0.275162, 0.279568, 0.285926, 0.291533,
    0.296576, 0.302068, 0.309881, 0.315034, 0.320189, 0.326317, 0.330916, 0.337012, 0.344075, 0.349062,
    0.354818, 0.359426, 0.363448, 0.370706, 0.375865, 0.381488, 0.386401, 0.392804, 0.39818, 0.401857,
    0.406054, 0.41156, 0.416905, 0.421997, 0.426208, 0.431985, 0.438335, 0.446298, 0.452212, 0.457924,
    0.464043, 0.469677, 0.474437, 0.479618, 0.485892, 0.489655, 0.494948, 0.500873, 0.506558, 0.511665,
    0.517096, 0.522581, 0.526608, 0.532067, 0.538573, 0.544272, 0.550642, 0.555081, 0.560729, 0.564562,
    0.568901, 0.574791, 0.578926, 0.583295, 0.589161, 0.595508, 0.601645, 0.608636, 0.614069, 0.619524,
    0.626874, 0.635815, 0.648467, 0.656724, 0.665211, 0.671929, 0.67957, 0.688206, 0.698467, 0.708263,
    0.718332, 0.73751, 0.748345, 0.759441, 0.770533, 0.797393, 0.815504, 0.834919, 0.871769, 0.949829,
]


def median(x):
    if not x:
        return 0.0
    if any(math.isnan(v) for v in x):
        return math.nan
    s = sorted(x, reverse=True)
    n = len(s)
    if n % 2:
        return s[(n - 1) // 2]
    return (s[n // 2 - 1] + s[n // 2]) / 2


def outlier_pro(x):
    """Returns (median, cleaned copy)."""
    m = median(x)
    d = [abs(v - m) for v in x]
    mad = median(d)
    if mad < 0.0001:
        return m, list(x)
    s = mad * 1.482602
    return m, [m if abs(v - m) > 3.0 * s else v for v in x]


def five_point(x):
    c = list(x)
    y = list(x)
    for i in range(2, len(x) - 2):
        y[i] = ((((c[i - 2] + c[i - 1]) + c[i]) + c[i + 1]) + c[i + 2]) / 5
    return y


def index_smooth(x):
    return list(x) if len(x) < 5 else five_point(x)


def index_report(x):
    peak, total = 0.0, 0.0
    for v in x:
        total = total + v
        if peak < v:
            peak = v
    return total / len(x), peak


def user_rank(value):
    rank, i = 0, 99
    while i >= 0 and RANK_TABLE[i] > value:
        rank += 1
        i -= 1
    return min(rank, 99)


def focus_score(values, out, kind):
    """Returns (out series, mean, max, rank or None)."""
    if kind == 0:
        out = map100("map100_attention", values)
    elif kind == 2:
        out = map100("map100_stress", values)
    elif kind == 3:
        out = map100("map100_fatig", values)
    elif kind == 4:
        out = list(values)
    else:
        out = list(out)
    _, out = outlier_pro(out)
    out = index_smooth(out)
    mean, peak = index_report(out)
    rank = user_rank(median(values)) if kind == 0 else None
    return out, mean, peak, rank


def quantize(x, upper, lower):
    k = div(60.0 - 40.0, upper - lower)
    b = 60.0 - k * upper
    out = []
    for v in x:
        q = v * k + b
        if q > 100.0:
            q = 100.0
        if q < 0.0:
            q = 0.0
        out.append(q)
    return out


# -------------------------------------------------------------- mindfulness

def f32(v):
    with np.errstate(all="ignore"):
        return float(np.float32(v))


def get_mean(x):
    s = 0.0
    for v in x:
        s = f32(s + v)
    with np.errstate(all="ignore"):
        return float(np.float32(s) / np.float32(len(x)))


def get_max(x):
    m = 0.0
    for v in x:
        if v > m:
            m = v
    return m


def get_potential(x):
    p = (get_max(x) - get_mean(x)) * 100.0
    p = p + 50.0
    return 100.0 if p > 100.0 else p


def get_percent(x):
    return sum(1 for v in x if v > 0.38) * 100.0 / len(x)


def get_score(x):
    c, s = 0, 0.0
    for v in x:
        if v > 0.38:
            c += 1
            s = f32(s + v)
    share = c * 100.0 / len(x)
    level = s * 100.0 / c if c else 0.0
    return to_int(share * 0.3 + level * 0.7)


def std_sample(x):
    n = len(x)
    total = 0.0
    for v in x:
        total = total + v
    m = total / n
    acc = 0.0
    for v in x:
        acc = acc + (v - m) * (v - m)
    q = div(acc, n - 1)
    return math.sqrt(q) if not (q < 0) else math.nan


def get_stability(x):
    d = std_sample(x)
    m = get_mean(x)
    return to_int(((1.0 - d) * m) * 100.0)


# ------------------------------------------------------------- ctypes glue


def arr(values):
    return np.array(values, dtype=np.float64)


def neighbours(v):
    return [math.nextafter(v, -math.inf), v, math.nextafter(v, math.inf)]


SPECIAL = [math.nan, math.inf, -math.inf, 0.0, -0.0, 1e300, -1e300, 3e9, -3e9, 5e-324]


def main():
    checks = Checks()
    rng = np.random.default_rng(20240611)

    # getEquation on random segments, including equal x coordinates (the
    # line becomes infinite or NaN and converts by the saturating rule).
    eq_cases = []
    for _ in range(400):
        xs = list(rng.normal(0, 2, 2))
        ys = list(rng.normal(0, 100, 2))
        eq_cases.append((xs, ys, float(rng.normal(0, 3))))
    for x in (2.0, -2.0, 0.0, 1e-300):
        eq_cases += [([1.0, 1.0], [0.0, 10.0], x), ([0.0, 0.0], [0.0, 10.0], x),
                     ([2.0, 2.0], [5.0, 5.0], x), ([0.0, 1.0], [0.0, 10.0], x * 1e9)]
    eq_cases += [([0.0, 1.0], [0.0, 10.0], 0.55), ([0.0, 1.0], [0.0, 10.0], -0.55)]
    bad = [c for c in eq_cases
           if lib.getEquation(dptr(arr(c[0])), dptr(arr(c[1])), c[2]) != get_equation(*c)]
    checks.check(not bad, f"getEquation: {len(bad)} mismatches, first {bad[:1]}")

    # The three integer maps over random inputs, every breakpoint and the
    # doubles next to it, and non-finite and huge inputs.
    points = [-1.0, -0.5, -0.4, -0.3, -0.171671, -0.1, 0.0, 0.05, 0.1, 0.2, 0.2182, 0.3,
              0.4593, 0.479253, 0.5, 0.9585, 1.0, 1.5, 2.0, 3.0, -0.0433]
    xs = [float(v) for v in rng.uniform(-1.5, 3.0, 3000)]
    for p in points:
        xs += neighbours(p)
    xs += SPECIAL
    for name, model in (("mapStress", map_stress), ("mapFocus", map_focus), ("mapFatig", map_fatig)):
        fn = getattr(lib, name)
        bad = [x for x in xs if fn(x) != model(x)]
        checks.check(not bad, f"{name}: {len(bad)} mismatches, first {bad[:3]}")
    # A few scores worth stating in the open (hair-below-50 truncation, the
    # exact-80 stress score that already takes the upper segment).
    checks.check(lib.mapFocus(0.4593) == 49 and lib.mapStress(0.0) == 85 and lib.mapFatig(1.0) == 90,
                 "map scores at 0.4593, 0.0 and 1.0")
    # Inputs at which the middle stress/fatigue score is exactly on a
    # threshold: found by scanning, they must take the outer segment.
    for name, model, mid, ths in (("mapStress", map_stress, ((-0.171671, -0.3), (50.0, 20.0)), (80, 20)),
                                  ("mapFatig", map_fatig, ((0.479253, 0.9585), (50.0, 90.0)), (90, 10))):
        hits = [x for x in xs if get_equation(mid[0], mid[1], x) in ths]
        checks.check(len(hits) > 10 and all(getattr(lib, name)(x) == model(x) for x in hits),
                     f"{name}: inputs whose middle score is exactly {ths}")

    # Percent maps: element by element over one array, with the thresholds
    # hit from both sides.
    for name in PERCENT_LINES:
        ms, mc, ut, _, _, lt, _, _ = PERCENT_LINES[name]
        vals = [float(v) for v in rng.uniform(-2.5, 2.5, 2000)] + SPECIAL
        for t in (ut, lt):
            v0 = (t - mc) / ms
            vals += neighbours(v0) + neighbours(math.nextafter(v0, math.inf))
        for p in points:
            vals += neighbours(p)
        a = arr(vals)
        out = np.full(a.size, 12345.0)
        getattr(lib, name)(dptr(a), a.size, dptr(out))
        checks.check(same_list(out, map100(name, vals)), f"{name}: bit-exact series")

    # median and outlier_pro: odd and even counts, ties, duplicates of the
    # middle elements, NaNs, and series with planted outliers.
    series = []
    for n in list(range(1, 24)) + [50, 101, 256]:
        series.append([float(v) for v in rng.normal(0, 1, n)])
        series.append([float(v) for v in rng.integers(-3, 4, n)])
        planted = [float(v) for v in rng.normal(5, 0.5, n)]
        for j in rng.integers(0, n, max(1, n // 8)):
            planted[j] = float(rng.choice([-1, 1]) * rng.uniform(8, 50))
        series.append(planted)
    series += [[1.0, 2.0, 3.0, 4.0, 100.0], [1.0, 1.0, 1.0, 1.0, 100.0],
               [10.0, 12.0, 11.0, 13.0, 9.0, 50.0, 11.0], [1.0, math.nan, 2.0],
               [1.0, math.inf, -math.inf], [math.inf, math.inf, 1.0],
               [0.5, 0.5 + 0.00005, 0.5, 0.5 - 0.00005, 9.0],        # MAD just under 0.0001
               [1e308, 1e308, -1e308, 1e308]]                       # sums that overflow
    med_bad = out_bad = 0
    for s in series:
        a = arr(s)
        if not same(lib.median(dptr(a), a.size), median(s)) or not same_list(a, s):
            med_bad += 1
        m, cleaned = outlier_pro(s)
        got = lib.outlier_pro(dptr(a), a.size)
        if not same(got, m) or not same_list(a, cleaned):
            out_bad += 1
    checks.check(med_bad == 0, f"median: {med_bad} mismatches")
    checks.check(out_bad == 0, f"outlier_pro: {out_bad} mismatches")

    # index_smooth, smooth_pro, index_report on random lengths 1..40.
    sm_bad = rep_bad = 0
    for n in range(1, 41):
        s = [float(v) for v in rng.normal(0, 10, n)]
        a = arr(s)
        lib.index_smooth(dptr(a), n)
        sm_bad += not same_list(a, index_smooth(s))
        a, y = arr(s), np.full(n, -7.0)
        lib.smooth_pro(dptr(a), n, dptr(y))
        want = five_point(s)
        sm_bad += not (same_list(a, want) and same_list(y, want))
        mean, peak = ctypes.c_double(9.0), ctypes.c_double(9.0)
        for t in (s, [-abs(v) for v in s]):
            lib.index_report(dptr(arr(t)), n, ctypes.byref(mean), ctypes.byref(peak))
            rep_bad += not (same(mean.value, index_report(t)[0]) and same(peak.value, index_report(t)[1]))
    checks.check(sm_bad == 0, f"index_smooth/smooth_pro: {sm_bad} mismatches")
    checks.check(rep_bad == 0, f"index_report: {rep_bad} mismatches")

    # user_rank at every reference value and the doubles on either side:
    # this pins every digit of the reference table.
    probes = [p for v in RANK_TABLE for p in neighbours(v)] + SPECIAL
    probes += [float(v) for v in rng.uniform(-0.5, 1.2, 500)]
    bad = [p for p in probes if lib.user_rank(p) != user_rank(p)]
    checks.check(not bad, f"user_rank: {len(bad)} mismatches, first {bad[:3]}")

    # focus_score_calculate for every type, with the caller's out array
    # prefilled (types 1 and 5 process it as it stands).
    fs_bad = []
    for trial in range(240):
        kind = trial % 6
        n = int(rng.integers(1, 60))
        values = [float(v) for v in rng.normal(0.45, 0.35, n)]
        if trial % 7 == 0:
            values[int(rng.integers(0, n))] = float(rng.choice([-3.0, 4.0, math.inf]))
        prefill = [float(v) for v in rng.normal(50, 20, n)]
        a, out = arr(values), arr(prefill)
        mean, peak, rank = ctypes.c_double(-1.0), ctypes.c_double(-1.0), ctypes.c_int(-77)
        rec = lib.focus_score_calculate(dptr(a), n, dptr(out), ctypes.byref(mean), ctypes.byref(peak),
                                        ctypes.byref(rank), kind)
        w_out, w_mean, w_peak, w_rank = focus_score(values, prefill, kind)
        ok = (same_list(out, w_out) and same(mean.value, w_mean) and same(peak.value, w_peak)
              and same(rec.mean, w_mean) and same(rec.max, w_peak)
              and rank.value == (w_rank if kind == 0 else -77) and same_list(a, values)
              and (kind != 0 or rec.rank == w_rank))
        if not ok:
            fs_bad.append((kind, n))
    checks.check(not fs_bad, f"focus_score_calculate: {len(fs_bad)} mismatches, first {fs_bad[:3]}")

    # quantization_algorithm: random scales, reversed and degenerate ones,
    # and the in-place form.
    q_bad = 0
    scales = [(2.0, 1.0), (1.0, 2.0), (3.0, 3.0), (0.0, -0.0), (1e-300, -1e-300), (1e300, -1e300)]
    scales += [tuple(float(v) for v in rng.normal(0, 3, 2)) for _ in range(40)]
    for upper, lower in scales:
        s = [float(v) for v in rng.normal(0, 4, 30)] + [upper, lower] + SPECIAL
        a, out = arr(s), np.zeros(len(s))
        lib.quantization_algorithm(dptr(a), a.size, upper, lower, dptr(out))
        want = quantize(s, upper, lower)
        q_bad += not same_list(out, want)
        lib.quantization_algorithm(dptr(a), a.size, upper, lower, dptr(a))
        q_bad += not same_list(a, want)
    checks.check(q_bad == 0, f"quantization_algorithm: {q_bad} mismatches")

    # Mindfulness: every function and the record, on random exercises, sums
    # that single precision rounds differently from double, values at the
    # 0.38 level, negative, huge (beyond the float range) and NaN values.
    exercises = [[0.5] * 10, [0.2, 0.6], [0.1, 0.2, 0.3], [0.9, 0.95, 1.0, 0.2], [1.0, 0.0],
                 [0.38, 0.39], [-0.5, -0.2], [0.7], neighbours(0.38), [0.1] * 1000,
                 [1e39, 0.5], [-1e39, 0.5, 0.6], [math.nan, 0.5, 0.6], [math.inf, 0.4]]
    for n in (2, 3, 5, 17, 120, 600):
        exercises.append([float(v) for v in rng.uniform(0.0, 1.0, n)])
        exercises.append([float(v) for v in rng.normal(0.38, 0.05, n)])
        exercises.append([float(v) for v in rng.normal(0.0, 2.0, n)])
    models = (("getMean", get_mean), ("getMax", get_max), ("getPotential", get_potential),
              ("getPercent", get_percent), ("getScore", get_score), ("getStability", get_stability))
    mind_bad = []
    for x in exercises:
        a = arr(x)
        for name, model in models:
            if not same(getattr(lib, name)(dptr(a), a.size), model(x)):
                mind_bad.append((name, x[:3]))
        r = lib.getMindfulnessScore(dptr(a), a.size)
        if not (r.stability == get_stability(x) and same(r.potential, get_potential(x))
                and same(r.percent, get_percent(x)) and r.score == get_score(x)):
            mind_bad.append(("getMindfulnessScore", x[:3]))
    checks.check(not mind_bad, f"mindfulness: {len(mind_bad)} mismatches, first {mind_bad[:3]}")
    # The single-precision mean really differs from a double mean here.
    checks.check(lib.getMean(dptr(arr([0.2, 0.6])), 2) == f32(0.4) != 0.4,
                 "getMean of {0.2, 0.6} is the float nearest 0.4")

    finish(checks)


if __name__ == "__main__":
    main()
