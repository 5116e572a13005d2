"""Independent model of the real-time path in plain Python floats.

Python floats are IEEE doubles and every operation below is written in the
order and grouping the library documents, so the model agrees with the
library to the last bit.  Used by the test_realtime_* and test_dsp_* scripts.
"""
import math

from fft_model import fft

N = 512
BLOCK = 29
RING = 541
RATE = 250.0

FILT1 = [
    [0.311538774228124, 0.623077548456248, 0.311538774228124, 1.0, 0.0736238463849783, 0.172531250527518],
    [0.00335294643902567, -0.00670589287805134, 0.00335294643902567, 1.0, -1.90886497891192, 0.911279007236065],
    [279.284972009193, -558.569944018386, 279.284972009193, 1.0, -1.95979168899663, 0.962270121310565],
    [0.0594633014335182, -0.0367619511873464, 0.0594633014335182, 1.0, -0.603069256508999, 0.950956781501069],
    [1.60037263931895, -0.989397147986892, 1.60037263931895, 1.0, -0.578174027308896, 0.959957449423027],
    [0.329557556928536, -0.203742115374692, 0.329557556928536, 1.0, -0.633385592112332, 0.960332677301608],
    [1.79017169208869, -1.10673647064671, 1.79017169208869, 1.0, -0.567968771835226, 0.984473568901825],
    [16.4201677630197, -10.1514277081815, 16.4201677630197, 1.0, -0.658268694604014, 0.984711116556859],
]
FILT2 = [[0.67487816786204, -1.34975633572408, 0.67487816786204, 1.0, -1.24110061349823, 0.458412057949929]]

WINDOW = [round(0.54 - 0.46 * math.cos(2 * math.pi * n / 511), 6) for n in range(N)]
BANDS = [(1, 4), (4, 8), (8, 13), (8, 10), (10, 13), (13, 15), (13, 37), (20, 37), (37, 45), (13, 22)]


def kfft(x_re, x_im, n, k):
    """Returns (out_re, out_im, modulus) of the twiddle-recurrence FFT."""
    return fft(list(x_re[:n]), list(x_im[:n]))


def sos_block(sos, x, zi):
    """One block through a cascade; zi = list of S+1 [older, newer] pairs.
    Returns (output, new pairs)."""
    S = len(sos)
    rows = [list(zi[0]) + list(x)] + [list(zi[r]) + [0.0] * len(x) for r in range(1, S + 1)]
    for n in range(2, len(x) + 2):
        for j in range(S):
            b0, b1, b2, _, a1, a2 = sos[j]
            xr, yr = rows[j], rows[j + 1]
            yr[n] = ((b0 * xr[n] + b1 * xr[n - 1]) + b2 * xr[n - 2]) - (a1 * yr[n - 1] + a2 * yr[n - 2])
    return rows[S][2:], [[r[-2], r[-1]] for r in rows]


def round_half_away(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def pxx_range(nfft=512):
    r = nfft / RATE
    return [(round_half_away(lo * r + 1.0), round_half_away(hi * r + 1.0)) for lo, hi in BANDS]


def log10(v):
    if v == 0:
        return -math.inf
    if v < 0 or math.isnan(v):
        return math.nan
    return math.log10(v)


def div(a, b):
    """IEEE division (Python raises on division by zero)."""
    if b != 0:
        return a / b
    if math.isnan(a) or a == 0:
        return math.nan
    neg = (a < 0) != (math.copysign(1.0, b) < 0)
    return -math.inf if neg else math.inf


def alg_fft(window2):
    out = []
    for ch in range(2):
        x = window2[ch * N:(ch + 1) * N]
        re = [x[n] * WINDOW[n] * 1.586 for n in range(N)]
        _, _, mod = kfft(re, [0.0] * N, N, 9)
        out.extend(mod)
    return out


def alg_spectrum(density, nfft=512):
    bins = pxx_range(nfft)
    df = RATE / nfft
    logp = [0.0] * 20
    rel = [0.0] * 20
    logi = [0.0] * 20
    rell = [0.0] * 20
    P = [0.0] * 20
    for i, (first, last) in enumerate(bins):
        lo, hi = first - 1, last - 1
        count = hi - lo + 1
        for c in range(2):
            s = 0.0
            for b in range(lo, hi + 1):
                s = s + density[c * N + b]
            P[2 * i + c] = s * df
            logp[2 * i + c] = log10(s * df)
            logi[2 * i + c] = log10(s) / count
    for c in range(2):
        T = (((P[0 + c] + P[2 + c]) + P[4 + c]) + P[12 + c]) + P[16 + c]
        L = (((logi[0 + c] + logi[2 + c]) + logi[4 + c]) + logi[12 + c]) + logi[16 + c]
        for i in range(10):
            rel[2 * i + c] = div(P[2 * i + c] * 100, T)
            rell[2 * i + c] = div(logi[2 * i + c] * 100, L)
    return logp, rel, logi, rell


def max3(v):
    p = 1 if v[1] > v[0] else 0
    return 2 if v[2] > v[p] else p


def sqd_fft(x, k1, k2):
    n = len(x)
    s = 0.0
    for v in x:
        s = s + v
    mean = s / n
    re = [v - mean for v in x] + [0.0] * (N - n)
    _, _, mod = kfft(re, [0.0] * N, N, 9)
    power = [0.0] * N
    for i in range(n):
        t = (mod[i] + mod[i]) / n
        power[i] = t * t
    k1 = k1 + max3(power[k1 - 1:k1 + 2]) - 1
    k2 = k2 + max3(power[k2 - 1:k2 + 2]) - 1
    return power, k1, k2


def eeg_detect(x):
    n = len(x)
    over = 0
    for i in range(n - 1, n - 256, -1):
        if x[i] > 201600:
            over += 1
            if over > 128:
                return 1
    for i in range(n - 1, n - 255, -1):
        if abs(x[i] - x[i - 1]) > 1000:
            return 4
    for i in range(n - 1, n - 256, -1):
        s = 0.0
        for j in range(i, i - 20, -1):
            s = s + abs(x[j] - x[j - 1])
        if s < 5:
            return 5
    for i in range(n - 256, 19, -1):
        s = 0.0
        for j in range(i, i - 20, -1):
            d = abs(x[j] - x[j - 1])
            s = s + d
            if d > 1000:
                return 4
        if s < 5:
            return 5
    power, k1, k2 = sqd_fft(x, 51, 102)

    def mean8(lo):
        s = 0.0
        for b in range(lo, lo + 8):
            s = s + power[b]
        return s / 8

    L1, R1, M2 = mean8(41), mean8(54), mean8(92)
    P1, P2 = power[k1], power[k2]
    if 5 * L1 < P1 and 5 * R1 < P1 and 1200 < P1:
        return 2
    if 20 * M2 < P2 and 2000 < P2 and M2 > 0:
        return 3
    if 1200 < P1 and power[k1 - 1] < P1 and power[k1 + 1] < P1 and 4 * L1 < P1 and 4 * R1 < P1:
        return 2
    if 2000 < P2 and power[k2 - 1] < P2 and power[k2 + 1] < P2 and 4 * M2 < P2:
        return 3
    return 0


def cal_std(x):
    s = 0.0
    for v in x:
        s = s + v
    mean = s / len(x)
    acc = 0.0
    for v in x:
        acc = acc + (v - mean) * (v - mean)
    return mean, math.sqrt(acc / (len(x) - 1))


def cal_corr(w):
    x0, x1 = w[:N], w[N:]
    m0, s0 = cal_std(x0)
    m1, s1 = cal_std(x1)
    acc = 0.0
    for i in range(N):
        acc = acc + div(x0[i] - m0, s0) * div(x1[i] - m1, s1)
    return acc / 511


class Headband:
    """State of one slot after initAll, with everything zero before it."""

    def __init__(self):
        self.raw = [[0.0] * RING for _ in range(2)]
        self.f1 = [[0.0] * RING for _ in range(2)]
        self.f2 = [[0.0] * RING for _ in range(2)]
        self.z1 = [[[0.0, 0.0] for _ in range(9)] for _ in range(2)]
        self.z2 = [[[0.0, 0.0] for _ in range(2)] for _ in range(2)]
        self.count = 0
        self.first_pending = 1
        self.codes = [1, 1]
        self.band = [0.0] * 20
        self.flag = 0
        self.hold = 0

    @staticmethod
    def _append(ring, blk):
        for ch in range(2):
            ring[ch][:] = ring[ch][BLOCK:] + list(blk[ch])

    def _amplitude_watch(self):
        if self.flag == 1:
            if self.hold > 512:
                self.flag = 0
            else:
                self.hold += 29
        for ch in range(2):
            if ch == 1 and self.flag == 1:
                break
            for v in self.f1[ch][512:]:
                if abs(v) > 100:
                    self.flag, self.hold = 1, 0
                    break

    def process(self, block):
        """EEG_process; returns (step_done, result_valid, band or None, corr)."""
        raw = [block[:BLOCK], block[BLOCK:]]
        self._append(self.raw, raw)
        s1 = []
        for ch in range(2):
            out, self.z1[ch] = sos_block(FILT1, raw[ch], self.z1[ch])
            s1.append(out)
        self._append(self.f1, s1)
        s2 = []
        for ch in range(2):
            out, self.z2[ch] = sos_block(FILT2, s1[ch], self.z2[ch])
            s2.append(out)
        self._append(self.f2, s2)
        self._amplitude_watch()
        self.count += BLOCK
        if self.first_pending == 1:
            if self.count < 512:
                return 0, 0, None, None
            self.count -= 512
            self.first_pending = 0
        else:
            if self.count < 125:
                return 0, 0, None, None
            self.count -= 125
        a = BLOCK - self.count
        self.codes = [eeg_detect(self.raw[ch][a:a + N]) for ch in range(2)]
        if self.codes != [0, 0]:
            return 1, 0, None, None
        w1 = self.f1[0][a:a + N] + self.f1[1][a:a + N]
        w2 = self.f2[0][a:a + N] + self.f2[1][a:a + N]
        mag = alg_fft(w1)
        density = []
        for v in mag:
            m = v * v
            density.append(((m + m) / 512.0) / 250.0)
        _, rel, _, _ = alg_spectrum(density)
        return 1, 1, rel, cal_corr(w2)

    def result(self, block):
        """get_algorithm_result: the record as a dict of the 15 fields."""
        step, valid, rel, c = self.process(block)
        B = list(self.band)
        corr = 0.0
        if valid:
            B, corr = rel, c
        r = dict.fromkeys(["tbr_corr_index", "log_tbr", "alpha_asymmetry", "log_beta_ratio",
                           "log_slow_fast", "log_slow_fast_2", "alpha", "beta", "theta", "delta",
                           "gamma"], 0.0)
        if step:
            def bd(b, k):
                return B[2 * b + k]
            r["delta"] = (bd(0, 0) + bd(0, 1)) / 2
            r["theta"] = (bd(1, 0) + bd(1, 1)) / 2
            r["alpha"] = (bd(2, 0) + bd(2, 1)) / 2
            r["beta"] = (bd(6, 0) + bd(6, 1)) / 2
            r["gamma"] = (bd(8, 0) + bd(8, 1)) / 2
            m9 = (bd(9, 0) + bd(9, 1)) / 2
            lt = 0.0
            if m9 != 0:
                lt = log10((div(bd(1, 0), bd(9, 0)) + div(bd(1, 1), bd(9, 1))) / 2)
                if lt < -1:
                    lt = -1.0
                elif lt > 3:
                    lt = 3.0
            idx = corr * (-2.0) + lt
            if math.isnan(idx):
                if math.isnan(corr):
                    self.codes[0] = 11
                if math.isnan(lt):
                    self.codes[1] = 11
                idx = 0.0
            if math.isinf(idx):
                self.codes[0] = 12
                idx = 0.0
            r["tbr_corr_index"] = idx
            r["log_tbr"] = lt
            r["alpha_asymmetry"] = log10(bd(2, 1)) - log10(bd(2, 0))
            r["log_slow_fast"] = log10((div((bd(0, 0) + bd(1, 0)) + bd(2, 0), bd(6, 0)) +
                                        div((bd(0, 1) + bd(1, 1)) + bd(2, 1), bd(6, 1))) / 2)
            r["log_beta_ratio"] = log10((div(bd(7, 0), bd(6, 0)) + div(bd(7, 1), bd(6, 1))) / 2)
            r["log_slow_fast_2"] = r["log_slow_fast"]
        r["result_valid"] = valid
        r["signal_code"] = list(self.codes)
        r["step_done"] = step
        self.band = B
        return r
