"""alg_fft and alg_spectrum bit for bit against the model, and the band
powers against a NumPy periodogram of the same windowed data."""
import ctypes
import math
import struct

import numpy as np

import realtime_reference as ref
from alglib import Checks, dptr, finish, iptr, lib, table


def same(a, b):
    return all(struct.pack("<d", x) == struct.pack("<d", y) or (math.isnan(x) and math.isnan(y))
               for x, y in zip(a, b))


def spectrum(density):
    outs = [np.zeros(20) for _ in range(4)]
    lib.alg_spectrum(dptr(density), *(dptr(o) for o in outs))
    return outs


def main():
    checks = Checks()
    lib.initAll()  # nfft 512 in the working schedule
    w = table("window", (512,))
    checks.check(list(w) == ref.WINDOW, "window table: Hamming rounded to 6 decimals")
    checks.check(np.array_equal(table("pxx_band_hz", (10, 2), ctypes.c_int), np.array(ref.BANDS)),
                 "band table")
    bins = np.zeros(20, dtype=np.intc)
    lib.cfg_pxx_range(iptr(bins))
    checks.check([tuple(bins[2 * i:2 * i + 2]) for i in range(10)] == ref.pxx_range(), "band bins")

    rng = np.random.default_rng(5)
    t = np.arange(512) / 250.0
    windows = [
        np.concatenate([20 * np.sin(2 * np.pi * 10 * t) + rng.normal(0, 5, 512), rng.normal(0, 30, 512)]),
        np.concatenate([rng.normal(0, 1e4, 512), 1e-3 * np.cos(2 * np.pi * 40 * t)]),
    ]
    for i, x in enumerate(windows):
        mag = np.zeros(1024)
        lib.alg_fft(dptr(np.ascontiguousarray(x)), dptr(mag))
        checks.check(list(mag) == ref.alg_fft(list(x)), f"alg_fft window {i} bit-exact")
        # Independent periodogram: same window and scale, exact DFT.
        for ch in range(2):
            seg = x[ch * 512:(ch + 1) * 512] * w * 1.586
            want = np.abs(np.fft.fft(seg))
            err = np.max(np.abs(mag[ch * 512:(ch + 1) * 512] - want))
            checks.check(err <= 1e-9 * np.max(want), f"alg_fft window {i} ch {ch} vs numpy")
        density = (2 * mag * mag / 512) / 250
        got = spectrum(density)
        want = ref.alg_spectrum(list(density))
        checks.check(all(same(g, w_) for g, w_ in zip(got, want)), f"alg_spectrum window {i} bit-exact")
        # Relative powers against NumPy sums over the same bins.
        for ch in range(2):
            d = density[ch * 512:(ch + 1) * 512] * (250 / 512)
            p = [d[lo - 1:hi].sum() for lo, hi in ref.pxx_range()]
            total = p[0] + p[1] + p[2] + p[6] + p[8]
            rel = np.array(p) * 100 / total
            checks.check(np.allclose(got[1][ch::2], rel, rtol=1e-12, atol=0), f"relative powers {i} ch {ch}")

    # Adversarial densities: zero bands (-inf logs), all zero (NaN shares),
    # huge and denormal values, a NaN bin.
    d = rng.uniform(0, 10, 1024)
    d[16:28] = 0.0
    cases = {"zero alpha band": d, "all zero": np.zeros(1024),
             "huge": rng.uniform(0, 1e300, 1024), "denormal": rng.uniform(0, 1e-310, 1024)}
    d2 = rng.uniform(0, 1, 1024)
    d2[50] = math.nan
    cases["nan bin"] = d2
    for what, d in cases.items():
        got = spectrum(np.ascontiguousarray(d))
        want = ref.alg_spectrum(list(d))
        checks.check(all(same(g, w_) for g, w_ in zip(got, want)), f"alg_spectrum {what} bit-exact")
    finish(checks)


if __name__ == "__main__":
    main()
