"""A second, compact model of the real-time path, compared bit for bit.

Written from the documented arithmetic of the kernels, not from the library
code: the twiddle-recurrence FFT (vectorised per butterfly stage; NumPy's
elementwise float64 operations round each operation on its own), the
direct-form-I section cascade, the windowed magnitude spectrum, the band
bins and band figures, the contact and artifact tests with the interference
peak tests, the amplitude watch, the step schedule and the indices of the
result record.  Driven through ctypes on random and adversarial input.
"""
import copy
import ctypes
import math
import struct
from decimal import Decimal, getcontext

import numpy as np

from alglib import RESULT_INDICES, AlgCfg, Checks, DeviceStore, TimeStep, dptr, finish, iptr, lib, table

np.seterr(all="ignore")
N = 512
BLOCK = 29
RING = 541


# --------------------------------------------------------------------------
# IEEE helpers (Python raises where C returns inf or NaN)

def log10(v):
    if math.isnan(v) or v < 0:
        return math.nan
    if v == 0:
        return -math.inf
    return math.log10(v)


def fdiv(a, b):
    return float(np.divide(np.float64(a), np.float64(b)))


def bits(v):
    return struct.pack("<d", v)


def same(a, b):
    a = np.asarray(a, dtype=np.float64).ravel()
    b = np.asarray(b, dtype=np.float64).ravel()
    return a.shape == b.shape and a.tobytes() == b.tobytes()


# --------------------------------------------------------------------------
# Kernels

def fft(re, im, n, k):
    """(spectrum real, spectrum imaginary, modulus, twiddle imaginary)."""
    rev = np.zeros(n, dtype=np.int64)
    for t in range(n):
        r, v = 0, t
        for _ in range(k):
            r = (r << 1) | (v & 1)
            v >>= 1
        rev[t] = r
    fr = np.array(re, dtype=np.float64)[rev]
    fi = np.array(im, dtype=np.float64)[rev]
    wr = [1.0] * n
    wi = [0.0] * n
    a = 6.283185306 / n
    if n > 1:
        wr[1], wi[1] = math.cos(a), -math.sin(a)
    for u in range(2, n):
        p = wr[u - 1] * wr[1]
        q = wi[u - 1] * wi[1]
        s = (wr[u - 1] + wi[u - 1]) * (wr[1] + wi[1])
        wr[u], wi[u] = p - q, (s - p) - q
    wr, wi = np.array(wr), np.array(wi)
    e, o = fr[0::2].copy(), fr[1::2].copy()
    fr[0::2], fr[1::2] = e + o, e - o
    e, o = fi[0::2].copy(), fi[1::2].copy()
    fi[0::2], fi[1::2] = e + o, e - o
    m, g = n // 2, 2
    for _ in range(k - 1):
        m //= 2
        g *= 2
        h = g // 2
        R = fr.reshape(-1, g)
        I = fi.reshape(-1, g)
        cr, ci = wr[m * np.arange(h)], wi[m * np.arange(h)]
        br, bi = R[:, h:].copy(), I[:, h:].copy()
        p = cr * br
        q = ci * bi
        s = (cr + ci) * (br + bi)
        dr, di = p - q, (s - p) - q
        lr, li = R[:, :h].copy(), I[:, :h].copy()
        R[:, h:], I[:, h:] = lr - dr, li - di
        R[:, :h], I[:, :h] = lr + dr, li + di
    return fr, fi, np.sqrt(fr * fr + fi * fi), wi


def cascade(sos, x, pairs):
    """Direct form I over one block; pairs[r] = [older, newer] of row r.
    Returns (work rows, output, new pairs)."""
    S = len(sos)
    rows = [list(pairs[0]) + list(x)] + [list(pairs[r]) + [0.0] * len(x) for r in range(1, S + 1)]
    for n in range(2, len(x) + 2):
        for j in range(S):
            b0, b1, b2, _, a1, a2 = sos[j]
            u, y = rows[j], rows[j + 1]
            y[n] = ((b0 * u[n] + b1 * u[n - 1]) + b2 * u[n - 2]) - (a1 * y[n - 1] + a2 * y[n - 2])
    return rows, rows[S][2:], [r[-2:] for r in rows]


def hamming_6dp():
    """0.54 - 0.46 cos(2 pi n / 511) rounded to 6 decimals, in exact decimal."""
    getcontext().prec = 40

    def atan_inv(x):
        s, t, n, sign = Decimal(0), Decimal(1) / x, 1, 1
        while t / n > Decimal(10) ** -38:
            s += sign * t / n
            t /= x * x
            n, sign = n + 2, -sign
        return s

    pi = 4 * (4 * atan_inv(5) - atan_inv(239))
    out = []
    for n in range(N):
        a = 2 * pi * n / 511
        c, term, i = Decimal(0), Decimal(1), 0
        while abs(term) > Decimal(10) ** -38:
            c += term
            i += 2
            term *= -a * a / (i * (i - 1))
        out.append(float((Decimal("0.54") - Decimal("0.46") * c).quantize(Decimal("0.000001"))))
    return out


HAMMING = hamming_6dp()
BANDS_HZ = [(1, 4), (4, 8), (8, 13), (8, 10), (10, 13), (13, 15), (13, 37), (20, 37), (37, 45), (13, 22)]


def round_half_away(v):
    f = math.floor(abs(v) + 0.5)
    return int(math.copysign(f, v))


def band_bins(nfft):
    r = nfft / 250.0
    return [(round_half_away(lo * r + 1.0), round_half_away(hi * r + 1.0)) for lo, hi in BANDS_HZ]


def magnitude(win2):
    out = []
    for ch in range(2):
        x = win2[ch * N:(ch + 1) * N]
        re = [x[i] * HAMMING[i] * 1.586 for i in range(N)]
        out.extend(fft(re, [0.0] * N, N, 9)[2])
    return out


def band_figures(density, nfft=512):
    """(log band power, relative power, band log index, relative log index)."""
    df = 250.0 / nfft
    P, logp, logi = [0.0] * 20, [0.0] * 20, [0.0] * 20
    for b, (first, last) in enumerate(band_bins(nfft)):
        for c in range(2):
            S = 0.0
            for i in range(first - 1, last):
                S = S + density[c * N + i]
            P[2 * b + c] = S * df
            logp[2 * b + c] = log10(S * df)
            logi[2 * b + c] = log10(S) / (last - first + 1)
    rel, rell = [0.0] * 20, [0.0] * 20
    for c in range(2):
        T, L = P[c], logi[c]
        for b in (1, 2, 6, 8):
            T, L = T + P[2 * b + c], L + logi[2 * b + c]
        for b in range(10):
            rel[2 * b + c] = fdiv(P[2 * b + c] * 100, T)
            rell[2 * b + c] = fdiv(logi[2 * b + c] * 100, L)
    return logp, rel, logi, rell


def largest_of_three(v):
    p = 1 if v[1] > v[0] else 0
    return 2 if v[2] > v[p] else p


def amplitude_spectrum(x, k1, k2):
    n = len(x)
    total = 0.0
    for v in x:
        total = total + v
    mean = total / n
    mod = fft([v - mean for v in x], [0.0] * N, N, 9)[2]
    s = [0.0] * N
    for i in range(n):
        t = (mod[i] + mod[i]) / n
        s[i] = t * t
    k1 = k1 + largest_of_three(s[k1 - 1:k1 + 2]) - 1
    k2 = k2 + largest_of_three(s[k2 - 1:k2 + 2]) - 1
    return s, k1, k2


def detect(x):
    n = len(x)
    d = [math.nan] + [abs(x[j] - x[j - 1]) for j in range(1, n)]
    over = 0
    for i in range(n - 1, n - 256, -1):
        if x[i] > 201600:
            over += 1
            if over > 128:
                return 1
    for i in range(n - 1, n - 255, -1):
        if d[i] > 1000:
            return 4

    def twenty(i, jump):
        s = 0.0
        for j in range(i, i - 20, -1):
            s = s + d[j]
            if jump and d[j] > 1000:
                return None
        return s

    for i in range(n - 1, n - 256, -1):
        if twenty(i, False) < 20 // 4:
            return 5
    for i in range(n - 256, 19, -1):
        s = twenty(i, True)
        if s is None:
            return 4
        if s < 20 // 4:
            return 5
    s, k1, k2 = amplitude_spectrum(x, 51, 102)

    def mean8(lo):
        t = 0.0
        for b in range(lo, lo + 8):
            t = t + s[b]
        return t / 8

    L1, R1, M2 = mean8(41), mean8(54), mean8(92)
    P1, P2 = s[k1], s[k2]
    if 5 * L1 < P1 and 5 * R1 < P1 and 1200 < P1:
        return 2
    if 20 * M2 < P2 and 2000 < P2 and M2 > 0:
        return 3
    if 1200 < P1 and s[k1 - 1] < P1 and s[k1 + 1] < P1 and 4 * L1 < P1 and 4 * R1 < P1:
        return 2
    if 2000 < P2 and s[k2 - 1] < P2 and s[k2 + 1] < P2 and 4 * M2 < P2:
        return 3
    return 0


def mean_std(x):
    t = 0.0
    for v in x:
        t = t + v
    mean = fdiv(t, len(x))
    acc = 0.0
    for v in x:
        acc = acc + (v - mean) * (v - mean)
    return mean, math.sqrt(fdiv(acc, len(x) - 1))


def correlation(w):
    m0, s0 = mean_std(w[:N])
    m1, s1 = mean_std(w[N:])
    acc = 0.0
    for i in range(N):
        acc = acc + fdiv(w[i] - m0, s0) * fdiv(w[N + i] - m1, s1)
    return acc / 511


def indices(B, corr, codes):
    """Fields 1-11 of the result from a band block; codes updated in place."""
    def b(i, k):
        return B[2 * i + k]

    r = {"delta": (b(0, 0) + b(0, 1)) / 2, "theta": (b(1, 0) + b(1, 1)) / 2,
         "alpha": (b(2, 0) + b(2, 1)) / 2, "beta": (b(6, 0) + b(6, 1)) / 2,
         "gamma": (b(8, 0) + b(8, 1)) / 2}
    m9 = (b(9, 0) + b(9, 1)) / 2
    lt = 0.0
    if not m9 == 0:
        lt = log10((fdiv(b(1, 0), b(9, 0)) + fdiv(b(1, 1), b(9, 1))) / 2)
        if lt < -1:
            lt = -1.0
        elif lt > 3:
            lt = 3.0
    idx = corr * -2.0 + lt
    if math.isnan(idx):
        if math.isnan(corr):
            codes[0] = 11
        if math.isnan(lt):
            codes[1] = 11
        idx = 0.0
    if math.isinf(idx):
        codes[0] = 12
        idx = 0.0
    r["tbr_corr_index"], r["log_tbr"] = idx, lt
    r["alpha_asymmetry"] = log10(b(2, 1)) - log10(b(2, 0))
    slow0 = b(0, 0) + b(1, 0) + b(2, 0)
    slow1 = b(0, 1) + b(1, 1) + b(2, 1)
    r["log_slow_fast"] = log10((fdiv(slow0, b(6, 0)) + fdiv(slow1, b(6, 1))) / 2)
    r["log_beta_ratio"] = log10((fdiv(b(7, 0), b(6, 0)) + fdiv(b(7, 1), b(6, 1))) / 2)
    r["log_slow_fast_2"] = r["log_slow_fast"]
    return r


FILT1 = table("filt1_sos", (8, 6)).tolist()
FILT2 = table("filt2_sos", (1, 6)).tolist()


class Band:
    """One headband's state, as after initAll on a zeroed library."""

    def __init__(self):
        self.rings = [[[0.0] * RING for _ in range(2)] for _ in range(3)]  # raw, stage 1, stage 2
        self.z = [[[[0.0, 0.0] for _ in range(9)] for _ in range(2)],
                  [[[0.0, 0.0] for _ in range(2)] for _ in range(2)]]
        self.count, self.first = 0, 1
        self.codes, self.band = [1, 1], [0.0] * 20
        self.flag, self.hold = 0, 0

    def call(self, samples):
        chans = [list(samples[:BLOCK]), list(samples[BLOCK:])]
        stages = [chans]
        for st, sos in ((0, FILT1), (1, FILT2)):
            outs = []
            for ch in range(2):
                _, y, self.z[st][ch] = cascade(sos, stages[-1][ch], self.z[st][ch])
                outs.append(y)
            stages.append(outs)
        for ring, blk in zip(self.rings, stages):
            for ch in range(2):
                ring[ch][:] = ring[ch][BLOCK:] + blk[ch]
        # Amplitude watch on the newest stage-1 samples.
        if self.flag == 1:
            if self.hold > 512:
                self.flag = 0
            else:
                self.hold += 29
        if any(abs(v) > 100 for v in self.rings[1][0][512:]):
            self.flag, self.hold = 1, 0
        elif self.flag != 1 and any(abs(v) > 100 for v in self.rings[1][1][512:]):
            self.flag, self.hold = 1, 0
        # Schedule.
        step, valid, B, corr = 0, 0, list(self.band), 0.0
        self.count += BLOCK
        due = False
        if self.first == 1:
            if self.count >= 512:
                self.count, self.first, due = self.count - 512, 0, True
        elif self.count >= 125:
            self.count, due = self.count - 125, True
        if due:
            a = BLOCK - self.count
            win = [[r[ch][a:a + N] for ch in range(2)] for r in self.rings]
            self.codes = [detect(win[0][0]), detect(win[0][1])]
            step = 1
            if self.codes == [0, 0]:
                mag = magnitude(win[1][0] + win[1][1])
                dens = [((m * m + m * m) / 512.0) / 250.0 for m in mag]
                B = band_figures(dens)[1]
                corr = correlation(win[2][0] + win[2][1])
                valid = 1
        r = dict.fromkeys(RESULT_INDICES, 0.0)
        if step:
            r = indices(B, corr, self.codes)
        r.update(result_valid=valid, signal_code=list(self.codes), step_done=step)
        self.band = B
        return r


# --------------------------------------------------------------------------
# library state
WORK = TimeStep.in_dll(lib, "cfg_time_step")


def slot_state(s):
    return (AlgCfg.in_dll(lib, f"dev{s}_cfg"), TimeStep.in_dll(lib, f"dev{s}_cfg_time_step"),
            DeviceStore.in_dll(lib, f"data_device{s}"))


def result_matches(got, want):
    for f in RESULT_INDICES:
        g, w = getattr(got, f), want[f]
        if not (bits(g) == bits(w) or (math.isnan(g) and math.isnan(w))):
            return f"{f} {g!r} vs {w!r}"
    if (got.result_valid, list(got.signal_code), got.step_done) != (
            want["result_valid"], want["signal_code"], want["step_done"]):
        return f"flags {got.result_valid} {list(got.signal_code)} {got.step_done} vs {want}"
    return None


def state_matches(slot, m):
    rec, sched, store = slot_state(slot)
    if not same(rec.band_rel, m.band) or (rec.amplitude_flag, rec.amplitude_hold) != (m.flag, m.hold):
        return "record"
    if (sched.count, sched.first_pending) != (m.count, m.first) or list(rec.signal_code) != m.codes:
        return "schedule or codes"
    for name, ring in zip(("data_raw", "data_filt1", "data_filt2"), m.rings):
        if not same(getattr(store, name), ring[0] + ring[1]):
            return name
    z1 = [m.z[0][c][r][k] for r in range(9) for c in range(2) for k in range(2)]
    z2 = [m.z[1][c][r][k] for r in range(2) for c in range(2) for k in range(2)]
    if not same(store.filt1_zf, z1) or not same(store.filt2_zf, z2):
        return "filter state"
    return None


# --------------------------------------------------------------------------
# Checks

def check_fft(checks, rng):
    for n in (2, 4, 16, 256, 512, 1024, 2048):
        k = n.bit_length() - 1
        for what, re, im in (("real", rng.normal(0, 40, n), np.zeros(n)),
                             ("complex", rng.normal(0, 1, n), rng.normal(0, 1e3, n))):
            pr, pi, fr, fi = re.copy(), im.copy(), np.zeros(n), np.zeros(n)
            lib.kfft(dptr(pr), dptr(pi), n, k, dptr(fr), dptr(fi))
            wr, wi, wm, wt = fft(re, im, n, k)
            checks.check(same(fr, wr) and same(fi, wi) and same(pr, wm) and same(pi, wt),
                         f"kfft n={n} {what}")


def check_filters(checks, rng):
    # sosfilt on arbitrary tables, section counts and states: every cell of
    # the work matrix.
    for S in (1, 2, 5, 8):
        sos = np.ascontiguousarray(rng.normal(0, 0.5, (S, 6)))
        x = rng.normal(0, 50, BLOCK)
        zi = rng.normal(0, 10, 2 * (S + 1))
        work = np.full((S + 1) * 31, 7.0)
        lib.sosfilt(dptr(sos), dptr(x), dptr(work), dptr(zi), S)
        rows, _, _ = cascade(sos.tolist(), list(x), zi.reshape(-1, 2).tolist())
        checks.check(same(work, sum(rows, [])), f"sosfilt work matrix, {S} sections")
    # alg_preprocess carries its state from block to block.
    f1 = (ctypes.c_double * 36).in_dll(lib, "filt1_zf")
    f2 = (ctypes.c_double * 8).in_dll(lib, "filt2_zf")
    ctypes.memset(f1, 0, 36 * 8)
    ctypes.memset(f2, 0, 8 * 8)
    z = [[[[0.0, 0.0] for _ in range(9)] for _ in range(2)], [[[0.0, 0.0] for _ in range(2)] for _ in range(2)]]
    ok = True
    for blk in range(12):
        x = rng.normal(0, 30, 2 * BLOCK) + (1e4 if blk == 3 else 0.0)
        y1, y2 = np.zeros(2 * BLOCK), np.zeros(2 * BLOCK)
        lib.alg_preprocess(dptr(x), dptr(y1), 1)
        lib.alg_preprocess(dptr(y1), dptr(y2), 2)
        w1, w2 = [], []
        for ch in range(2):
            _, o, z[0][ch] = cascade(FILT1, list(x[ch * BLOCK:(ch + 1) * BLOCK]), z[0][ch])
            w1 += o
            _, o, z[1][ch] = cascade(FILT2, o, z[1][ch])
            w2 += o
        ok = ok and same(y1, w1) and same(y2, w2)
    checks.check(ok, "alg_preprocess stages 1 and 2 over 12 blocks")
    ctypes.memset(f1, 0, 36 * 8)
    ctypes.memset(f2, 0, 8 * 8)


def check_spectrum(checks, rng):
    checks.check(same(table("window", (N,)), HAMMING), "window table against exact rounding")
    checks.check(table("pxx_band_hz", (10, 2), ctypes.c_int).tolist() == [list(b) for b in BANDS_HZ],
                 "band table")
    t = np.arange(N) / 250.0
    for i in range(4):
        x = np.concatenate([rng.normal(0, 10 ** i, N) + 20 * np.sin(2 * np.pi * 10.5 * t),
                            rng.standard_cauchy(N)])
        out = np.zeros(2 * N)
        lib.alg_fft(dptr(x), dptr(out))
        checks.check(same(out, magnitude(list(x))), f"alg_fft window {i}")

    densities = {"random": rng.uniform(0, 5, 2 * N), "cauchy": np.abs(rng.standard_cauchy(2 * N))}
    d = rng.uniform(0, 1, 2 * N)
    d[15:27] = 0.0             # alpha band empty on channel 0 (bins 16-27, 1-based 17-28 less one)
    d[N + 2:N + 93] = 0.0      # every band empty on channel 1
    densities["empty bands"] = d
    d = rng.uniform(0, 1, 2 * N)
    d[30], d[N + 80] = math.nan, math.inf
    densities["nan and inf"] = d
    d = rng.uniform(-1, 1, 2 * N)
    d[N + 2:N + 93] = -0.0
    densities["negative and -0"] = d
    densities["denormal"] = rng.uniform(0, 1e-315, 2 * N)
    densities["huge"] = rng.uniform(0, 1e307, 2 * N)
    for nfft in (512, 256, 1024, 125, 250, 500, 320):
        WORK.nfft = nfft
        bins = np.zeros(20, dtype=np.intc)
        lib.cfg_pxx_range(iptr(bins))
        checks.check(bins.reshape(10, 2).tolist() == [list(b) for b in band_bins(nfft)],
                     f"cfg_pxx_range nfft={nfft}")
        for what, d in densities.items():
            outs = [np.zeros(20) for _ in range(4)]
            lib.alg_spectrum(dptr(d), *(dptr(o) for o in outs))
            want = band_figures(list(d), nfft)
            checks.check(all(same(g, w) for g, w in zip(outs, want)), f"alg_spectrum nfft={nfft} {what}")
    WORK.nfft = 512
    bins = np.zeros(20, dtype=np.intc)
    lib.cfg_pxx_range(iptr(bins))
    checks.check(bins.tolist() == [3, 9, 9, 17, 17, 28, 17, 21, 21, 28, 28, 32, 28, 77, 42, 77, 77, 93, 28, 46],
                 "band bins for 512 points")


def detection_windows(rng):
    t = np.arange(N) / 250.0
    out = {"zeros": np.zeros(N)}

    def lively(scale=6.0):
        return rng.normal(0, scale, N)

    for count in (128, 129):
        for oldest in (0.0, 201700.0):   # position 256 lies outside the newest 255
            x = np.full(N, 201700.0)
            x[:257] = 0.0
            x[256] = oldest
            x[257:257 + (255 - count)] = 201600.0   # equal is not above
            out[f"saturation {count}, position 256 at {oldest}"] = x
    x = lively()
    x[300:] += 201650.0
    out["saturated tail with a jump"] = x
    for at in (511, 258, 257, 256, 255, 100, 21, 20, 1):
        for step in (1000.0, 1000.0 + 1e-9, -2000.0):
            x = lively()
            x[at:] += step - (x[at] - x[at - 1])
            out[f"jump {step} at {at}"] = x
    for end in (511, 300, 275, 257, 256, 255, 60, 21, 20):
        for total in (4.999999, 5.0):
            x = lively()
            x[end - 20:end + 1] = np.cumsum(np.full(21, total / 20)) + x[end - 20]
            out[f"flat {total} ending at {end}"] = x
    x = lively()
    x[:21] = 3.0 + np.arange(21) * 0.2   # only the oldest stretch is flat
    out["flat oldest stretch"] = x
    x = lively()
    x[::2] += 600.0
    out["alternating, big differences"] = x
    # Interference near 25 and 50 Hz, on and next to the guessed bins.
    for b in (50, 51, 52, 53, 101, 102, 103, 104):
        for amp in (20.0, 34.0, 34.7, 40.0, 44.7, 45.0, 60.0):
            x = 0.5 * lively() + amp * np.sin(2 * np.pi * b * 250 / 512 * t + rng.uniform(0, 6))
            out[f"sine {amp} at bin {b}"] = x
    for f in (24.7, 25.0, 25.3, 49.6, 50.0, 50.2):
        x = lively(8.0) + 50 * np.sin(2 * np.pi * f * t)
        out[f"sine at {f} Hz"] = x
    x = lively() + 50 * np.sin(2 * np.pi * 51 * 250 / 512 * t) + 40 * np.sin(2 * np.pi * 44 * 250 / 512 * t)
    out["25 Hz peak with power in L1"] = x
    x = 50 * np.sin(2 * np.pi * 102 * 250 / 512 * t) + 10 * np.sin(2 * np.pi * 96 * 250 / 512 * t)
    out["50 Hz peak over M2 power"] = x
    # A peak with power in a reference range between the 5x (or 20x) and the
    # 4x limits: only the second test with its neighbour conditions decides.
    for ref_mean in (550.0, 700.0):
        for lo, peak, amp in ((55, 51, 50.0), (93, 102, 50.0)):
            a = math.sqrt(8 * ref_mean / 6)
            x = 0.3 * lively() + amp * np.sin(2 * np.pi * peak * 250 / 512 * t)
            for b in range(lo, lo + 6):
                x += a * np.sin(2 * np.pi * b * 250 / 512 * t + rng.uniform(0, 6))
            out[f"peak at {peak} over reference mean {ref_mean}"] = x
    x = 0.3 * lively() + 50 * np.sin(2 * np.pi * 102 * 250 / 512 * t)
    for b in range(93, 99):
        x += 4 * np.sin(2 * np.pi * b * 250 / 512 * t)   # M2 = 12: 20 x M2 < P2
    out["50 Hz peak over small M2"] = x
    for at in (5, 200, 400, 511):
        x = lively()
        x[at] = math.nan
        out[f"nan at {at}"] = x
    x = lively()
    x[350] = math.inf
    out["inf"] = x
    for i in range(40):
        out[f"random {i}"] = rng.normal(rng.uniform(-500, 500), rng.uniform(0.05, 400), N)
    return out


def check_detection(checks, rng):
    cases = [(1, 1, 1), (0, 2, 2), (0, 1, 2), (2, 1, 0), (1, 2, 1), (2, 2, 1), (math.nan, 1, 0),
             (0, math.nan, 1), (1, 0, math.nan), (-0.0, 0.0, -0.0), (-math.inf, -1e308, -math.inf)]
    for v in cases:
        a = np.array(v, dtype=np.float64)
        checks.check(lib.max3(dptr(a)) == largest_of_three(v), f"max3 {v}")
    codes = set()
    for what, x in detection_windows(rng).items():
        x = np.ascontiguousarray(x)
        want = detect(list(x))
        codes.add(want)
        checks.check(lib.eeg_detect(dptr(x), N) == want, f"eeg_detect {what}: want {want}")
        s = np.zeros(N)
        k1, k2 = ctypes.c_int(51), ctypes.c_int(102)
        lib.sqd_fft(dptr(x), N, ctypes.byref(k1), ctypes.byref(k2), dptr(s))
        ws, w1, w2 = amplitude_spectrum(list(x), 51, 102)
        checks.check(same(s, ws) and (k1.value, k2.value) == (w1, w2), f"sqd_fft {what}")
    checks.check(codes == {0, 1, 2, 3, 4, 5}, f"detection cases reach every code: {sorted(codes)}")


def fail_step_with(band):
    """Slot 0 set up so that the next zero block runs a failing (flat) step:
    the result then derives its indices from the stored band block, corr 0."""
    rec, sched, store = slot_state(0)
    ctypes.memset(ctypes.byref(store), 0, ctypes.sizeof(store))
    for i, v in enumerate(band):
        rec.band_rel[i] = v
    sched.count, sched.first_pending = 125 - 29, 0
    return lib.get_algorithm_result(dptr(np.zeros(2 * BLOCK)), 0)


def check_index_formulas(checks, rng):
    cases = {"zeros": [0.0] * 20}
    B = list(rng.uniform(1, 60, 20))
    cases["random"] = B
    for target, name in ((1e5, "tbr ratio 1e5"), (1e-3, "tbr ratio 1e-3"), (1000.0, "ratio 1000"),
                         (0.1, "ratio 0.1"), (10 ** 3.0000001, "just above 3")):
        B = list(rng.uniform(1, 60, 20))
        B[2], B[3] = B[18] * target, B[19] * target
        cases[name] = B
    B = list(rng.uniform(1, 60, 20))
    B[18], B[19] = 7.5, -7.5           # m9 zero from non-zero bands
    cases["m9 zero"] = B
    B = list(rng.uniform(1, 60, 20))
    B[18] = 0.0                         # one band zero: an infinite ratio
    cases["band 9 zero on channel 0"] = B
    B = list(rng.uniform(1, 60, 20))
    B[2], B[18] = 0.0, 0.0              # 0/0
    cases["theta and band 9 zero"] = B
    B = list(rng.uniform(1, 60, 20))
    B[4], B[12] = -3.0, 0.0
    cases["negative alpha, zero beta"] = B
    B = list(rng.uniform(1, 60, 20))
    B[7], B[17] = math.nan, math.inf
    cases["nan and inf"] = B
    B = list(rng.uniform(1, 60, 20))
    B[2], B[3] = -5.0, -4.0
    cases["negative theta"] = B
    cases["tiny"] = list(rng.uniform(1e-320, 1e-310, 20))
    cases["huge"] = list(rng.uniform(1e306, 1e308, 20))
    for what, B in cases.items():
        got = fail_step_with(B)
        codes = [5, 5]  # both flat; codes 11 may replace them
        want = indices(B, 0.0, codes)
        want.update(result_valid=0, signal_code=codes, step_done=1)
        bad = result_matches(got, want)
        checks.check(bad is None, f"indices from band block {what}: {bad}")
        checks.check(same(slot_state(0)[0].band_rel, B), f"band block {what} kept")


def eeg_stream(rng, blocks, level=1.0):
    t = np.arange(blocks * BLOCK) / 250.0
    chans = []
    for ch in range(2):
        ph = rng.uniform(0, 2 * np.pi, 4)
        x = level * (14 * np.sin(2 * np.pi * 10.1 * t + ph[0]) + 9 * np.sin(2 * np.pi * 5.7 * t + ph[1])
                     + 5 * np.sin(2 * np.pi * 21.3 * t + ph[2]) + 3 * np.sin(2 * np.pi * 40.2 * t + ph[3])
                     + rng.normal(0, 5, t.size)) + rng.uniform(-200, 200)
        chans.append(x)
    return chans


def blocks(chans):
    return [np.ascontiguousarray(np.concatenate([c[b * BLOCK:(b + 1) * BLOCK] for c in chans]))
            for b in range(chans[0].size // BLOCK)]


def check_pipeline(checks, rng):
    # Slots start zeroed, as at load, then initAll.
    for s in range(5):
        rec, sched, store = slot_state(s)
        for obj in (rec, sched, store):
            ctypes.memset(ctypes.byref(obj), 0, ctypes.sizeof(obj))
    lib.initAll()
    n = 110
    streams = {0: blocks(eeg_stream(rng, n)), 3: blocks(eeg_stream(rng, n, 0.3)), 4: None}
    # Slot 4: large amplitudes, a jump, flat stretch and interference, a NaN at the end.
    ch = eeg_stream(rng, n, 1.5)
    t = np.arange(n * BLOCK) / 250.0
    ch[0][700:760] *= 9.0
    ch[1][1300] += 3000.0
    ch[0][1700:1740] = 12.0
    ch[1][2000:2400] += 45 * np.sin(2 * np.pi * 102 * 250 / 512 * t[2000:2400])
    ch[0][3100] = math.nan
    streams[4] = blocks(ch)
    models = {s: Band() for s in streams}
    seen = {s: set() for s in streams}
    fresh = {s: 0 for s in streams}
    raised = {s: False for s in streams}
    last = None
    for blk in range(n):
        for slot, bl in streams.items():
            got = lib.get_algorithm_result(dptr(bl[blk]), slot)
            want = models[slot].call(bl[blk])
            bad = result_matches(got, want)
            checks.check(bad is None, f"slot {slot} block {blk}: {bad}")
            bad = state_matches(slot, models[slot])
            checks.check(bad is None, f"slot {slot} block {blk} state: {bad}")
            seen[slot].update(got.signal_code if got.step_done else [])
            fresh[slot] += got.result_valid
            raised[slot] = raised[slot] or models[slot].flag == 1
            last = slot
        if blk % 9 == 4:
            # A slot number outside 0..4 runs on the working state of the slot
            # processed last and saves nothing.
            before = [bytes(ctypes.string_at(ctypes.byref(o), ctypes.sizeof(o)))
                      for s in streams for o in slot_state(s)]
            extra = rng.normal(0, 20, 2 * BLOCK)
            got = lib.get_algorithm_result(dptr(extra), 7)
            want = copy.deepcopy(models[last]).call(extra)
            bad = result_matches(got, want)
            checks.check(bad is None, f"slot 7 after block {blk}: {bad}")
            after = [bytes(ctypes.string_at(ctypes.byref(o), ctypes.sizeof(o)))
                     for s in streams for o in slot_state(s)]
            checks.check(before == after, f"slot 7 after block {blk} left the slots alone")
    checks.check(fresh[0] >= 20 and fresh[3] >= 20, f"clean slots had fresh steps {fresh}")
    checks.check({4, 5, 11}.issubset(seen[4]), f"slot 4 codes {sorted(seen[4])}")
    checks.check(raised[4], f"amplitude watch raised {raised}")


def check_statistics(checks, rng):
    for n in (1, 2, 3, 7, 512, 1000):
        x = rng.normal(rng.uniform(-1e3, 1e3), 10, n)
        out = np.zeros(2)
        lib.cal_std(dptr(x), n, dptr(out))
        checks.check(same(out, mean_std(list(x))), f"cal_std n={n}")
    wins = [np.concatenate([rng.normal(0, 5, N), rng.normal(0, 5, N)]),
            np.concatenate([np.full(N, 3.0), rng.normal(0, 5, N)]),
            np.concatenate([rng.normal(1e5, 1e-6, N), rng.normal(0, 1e-300, N)])]
    w = rng.normal(0, 5, N)
    wins.append(np.concatenate([w, -w + 17]))
    for i, x in enumerate(wins):
        checks.check(same([lib.cal_corr(dptr(x))], [correlation(list(x))]), f"cal_corr window {i}")
        total = 0.0
        for c in range(2):
            sq = 0.0
            for v in x[c * N:(c + 1) * N]:
                sq = sq + v * v
            total = total + math.sqrt(sq / 512)
        checks.check(same([lib.cal_rms(dptr(x))], [total / 2.0]), f"cal_rms window {i}")


def main():
    checks = Checks()
    rng = np.random.default_rng(4242)
    lib.initAll()
    check_fft(checks, rng)
    check_filters(checks, rng)
    check_spectrum(checks, rng)
    check_detection(checks, rng)
    check_statistics(checks, rng)
    check_index_formulas(checks, rng)
    check_pipeline(checks, rng)
    finish(checks)


if __name__ == "__main__":
    main()
