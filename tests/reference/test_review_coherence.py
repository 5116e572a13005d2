"""Welch spectra and coherence against a plain-Python model, bit for bit.

The model has its own radix-2 decimation-in-time FFT: bit-reversed copy,
twiddle factors by complex recurrence from the angle 6.283185306 / n,
two-point first stage, butterflies whose complex product takes three real
multiplications, and the modulus sqrt(re*re + im*im).  On top of it sit the
windowed segment transform (window, then the scale 1.5859999656677246), the
one-sided Welch auto- and cross-spectra, the magnitude-squared coherence,
the five band means and the entry point with its channel offset.  CPython
evaluates each operation rounded by itself and math.sqrt/cos/sin are the C
library's, so every value must agree to the last bit.

The window table itself is checked separately: its quoted values, its
mirror symmetry, and its agreement with 0.54 - 0.46 cos(2 pi n / 255)
rounded to 15 significant digits.  The spectral models read the library's
table so that they test the arithmetic, not the table twice.
"""
import ctypes
import math
import struct

import numpy as np

from alglib import Checks, dptr, finish, lib, table
from fft_model import fft

SCALE = 1.5859999656677246
SEG, HOP, BINS = 256, 128, 129


def same_list(a, b):
    def key(v):
        v = float(v)
        return "nan" if math.isnan(v) else struct.pack("<d", v)
    return len(a) == len(b) and all(key(x) == key(y) for x, y in zip(a, b))


WIN = None  # the library's coherenceWindow, read in main()


def segment_fft(seg):
    re = [(seg[n] * WIN[n]) * SCALE for n in range(SEG)]
    return fft(re, [0.0] * SEG)


def pwelch(x):
    cols = []
    for s in range(3):
        _, _, m = segment_fft(x[HOP * s:HOP * s + SEG])
        p = [((m[k] * m[k]) + (m[k] * m[k])) / 256.0 / 250.0 for k in range(BINS)]
        p[0] = p[0] / 2.0
        p[128] = p[128] / 2.0
        cols.append(p)
    return [((cols[0][k] + cols[1][k]) + cols[2][k]) / 3.0 for k in range(BINS)]


def cpsd(x, y):
    res, ims = [], []
    for s in range(3):
        xr, xi, _ = segment_fft(x[HOP * s:HOP * s + SEG])
        yr, yi, _ = segment_fft(y[HOP * s:HOP * s + SEG])
        re, im = [], []
        for k in range(BINS):
            r = (xr[k] * yr[k] + xi[k] * yi[k])
            re.append((r + r) / 256.0 / 250.0)
            i = ((-xr[k]) * yi[k] + xi[k] * yr[k])
            im.append((i + i) / 256.0 / 250.0)
        for k in (0, 128):
            re[k] = re[k] / 2.0
            im[k] = im[k] / 2.0
        res.append(re)
        ims.append(im)
    out = []
    for k in range(BINS):
        mre = ((res[0][k] + res[1][k]) + res[2][k]) / 3.0
        mim = ((ims[0][k] + ims[1][k]) + ims[2][k]) / 3.0
        out.append(math.sqrt(mre * mre + mim * mim))
    return out


def ieee_div(a, b):
    with np.errstate(all="ignore"):
        return float(np.float64(a) / np.float64(b))


def coherence(x, y):
    pxx, pyy, pxy = pwelch(x), pwelch(y), cpsd(x, y)
    return [ieee_div(pxy[k] * pxy[k], pxx[k] * pyy[k]) for k in range(BINS)]


BANDS = ((2, 4, 3.0), (5, 8, 4.0), (9, 13, 5.0), (14, 37, 24.0), (38, 46, 9.0))


def bands(coh):
    out = []
    for first, last, divisor in BANDS:
        v = 0.0
        for k in range(first, last + 1):
            v = v + coh[k]
        out.append(v / divisor)
    return out


def entry(samples, offset):
    return bands(coherence(samples[:512], samples[offset:offset + 512]))[1]


def signals(rng):
    t = np.arange(512) / 250.0
    alpha = 20 * np.sin(2 * np.pi * 10.3 * t + 0.4)
    return {
        "noise": (rng.normal(0, 30, 512), rng.normal(0, 30, 512)),
        "shared alpha": (alpha + rng.normal(0, 5, 512), 0.7 * alpha + rng.normal(0, 5, 512)),
        "large offset": (rng.normal(0, 1, 512) + 3e4, rng.normal(0, 1, 512) - 1e4),
        "tiny": (rng.normal(0, 1e-150, 512), rng.normal(0, 1e-150, 512)),
        "proportional": (alpha + rng.normal(0, 3, 512), None),
        "zero channel": (rng.normal(0, 10, 512), np.zeros(512)),
        "with inf": (np.where(np.arange(512) == 300, np.inf, rng.normal(0, 1, 512)),
                     rng.normal(0, 1, 512)),
    }


def main():
    global WIN
    checks = Checks()
    rng = np.random.default_rng(7)

    # --- the window table
    win = table("coherenceWindow", (256,))
    quoted = {0: 0.08, 1: 0.0801396320901791, 2: 0.0805584435906266, 3: 0.0812561802425375,
              127: 0.999965090652822, 128: 0.999965090652822, 255: 0.08}
    checks.check(all(win[n] == v for n, v in quoted.items()), "coherenceWindow quoted values")
    checks.check(np.array_equal(win, win[::-1]), "coherenceWindow mirror-symmetric")
    first_half = [float("%.15g" % (0.54 - 0.46 * math.cos(2 * math.pi * n / 255))) for n in range(128)]
    checks.check(list(win[:128]) == first_half,
                 "coherenceWindow: first half is the double formula to 15 significant digits")
    exact = np.array([0.54 - 0.46 * math.cos(2 * math.pi * n / 255) for n in range(256)])
    checks.check(np.max(np.abs(win - exact) / exact) < 1.1e-14, "coherenceWindow near the formula")
    checks.check(SCALE == float(np.float32(1.586)), "segment scale is the float 1.586 widened")
    WIN = [float(v) for v in win]

    # --- the FFT itself, every size up to 2048 (the two the library uses
    # have tabulated twiddles; the others build theirs per call).
    for n in (2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048):
        re, im = rng.normal(0, 10, n), rng.normal(0, 10, n)
        pr, pi, fr, fi = re.copy(), im.copy(), np.zeros(n), np.zeros(n)
        lib.kfft_s(dptr(pr), dptr(pi), n, n.bit_length() - 1, dptr(fr), dptr(fi))
        wr, wi, wm = fft(list(re), list(im))
        checks.check(same_list(fr, wr) and same_list(fi, wi) and same_list(pr, wm),
                     f"kfft_s n={n}: spectrum and moduli")

    # --- segment transforms
    for what, seg in (("noise", rng.normal(0, 50, SEG)), ("offset", rng.normal(2e3, 1, SEG)),
                      ("impulse", np.eye(1, SEG, 77)[0])):
        wr, wi, wm = segment_fft([float(v) for v in seg])
        a = seg.copy()
        lib.alg_fft_s(dptr(a))
        checks.check(same_list(a, wm), f"alg_fft_s {what}")
        a, re, im = seg.copy(), np.zeros(SEG), np.zeros(SEG)
        lib.alg_fft_cpsd(dptr(a), dptr(re), dptr(im))
        checks.check(same_list(a, wm) and same_list(re, wr) and same_list(im, wi), f"alg_fft_cpsd {what}")

    # --- Welch spectra, coherence and band means
    for what, (x, y) in signals(rng).items():
        if y is None:
            y = -2.5 * x
        xl, yl = [float(v) for v in x], [float(v) for v in y]
        x0, y0 = x.copy(), y.copy()
        pxx, pxy, coh = np.zeros(BINS), np.zeros(BINS), np.zeros(BINS)
        lib.pwelch_fun(dptr(x), dptr(pxx))
        checks.check(same_list(pxx, pwelch(xl)), f"pwelch_fun {what}")
        lib.cpsd_fun(dptr(x), dptr(y), dptr(pxy))
        checks.check(same_list(pxy, cpsd(xl, yl)), f"cpsd_fun {what}")
        lib.mscohere_fun(dptr(x), dptr(y), dptr(coh))
        want = coherence(xl, yl)
        checks.check(same_list(coh, want), f"mscohere_fun {what}")
        checks.check(np.array_equal(x, x0, equal_nan=True) and np.array_equal(y, y0, equal_nan=True),
                     f"{what}: inputs untouched")
        out = [ctypes.c_double(-1.0) for _ in range(5)]
        lib.freq_coh_cal(dptr(coh), *[ctypes.byref(v) for v in out])
        checks.check(same_list([v.value for v in out], bands(want)), f"freq_coh_cal {what}")

    # freq_coh_cal on an arbitrary spectrum: each band reads its own bins.
    spectrum = rng.uniform(0, 1, BINS)
    spectrum[[0, 1]] = spectrum[47:] = np.nan
    out = [ctypes.c_double(-1.0) for _ in range(5)]
    lib.freq_coh_cal(dptr(spectrum), *[ctypes.byref(v) for v in out])
    checks.check(same_list([v.value for v in out], bands([float(v) for v in spectrum])),
                 "freq_coh_cal reads bins 2..46 only")

    # --- the entry point with the second channel at several offsets of one
    # array, among them 0 (the same samples twice) and 512 (back to back).
    base = rng.normal(0, 20, 1400) + 15 * np.sin(2 * np.pi * 6.0 * np.arange(1400) / 250.0)
    for offset in (0, 1, 3, 128, 511, 512, 777, 888):
        got = lib.get_alg_coherence(dptr(base), offset)
        want = entry([float(v) for v in base], offset)
        checks.check(same_list([got], [want]), f"get_alg_coherence offset {offset}: {got!r} vs {want!r}")
    finish(checks)


if __name__ == "__main__":
    main()
