"""kfft against NumPy's FFT and, bit for bit, against the model recurrence.

The twiddle factors come from the angle 6.283185306 / n (not 2 pi / n) by
recurrence, so the spectrum differs from an exact DFT in the last digits.
The angle falls short of 2 pi by 1.18e-9, so no twiddle's phase is off by
more than that: relative to the largest bin the spectrum stays within
3e-9 (about 1.6e-9 is seen).  The modulus is sqrt(re^2 + im^2) without
rescaling, so it is compared with NumPy only where the squares do not
underflow.
"""
import ctypes

import numpy as np

import realtime_reference as ref
from alglib import Checks, dptr, finish, lib


def run(name, re, im):
    n = re.size
    k = n.bit_length() - 1
    pr, pi = re.copy(), im.copy()
    fr, fi = np.zeros(n), np.zeros(n)
    getattr(lib, name)(dptr(pr), dptr(pi), ctypes.c_int(n), ctypes.c_int(k), dptr(fr), dptr(fi))
    return fr, fi, pr


def main():
    checks = Checks()
    rng = np.random.default_rng(11)
    cases = [
        ("gaussian", rng.normal(0, 30, 512), np.zeros(512)),
        ("complex", rng.normal(0, 1, 512), rng.normal(0, 1, 512)),
        ("large offset", rng.normal(0, 1, 512) + 2e5, np.zeros(512)),
        ("gaussian 256", rng.normal(0, 30, 256), np.zeros(256)),
        ("complex 256", rng.normal(0, 5, 256), rng.normal(0, 5, 256)),
        ("tiny", rng.normal(0, 1e-300, 512), np.zeros(512)),
    ]
    for what, re, im in cases:
        fr, fi, mod = run("kfft", re, im)
        want = np.fft.fft(re + 1j * im)
        scale = np.max(np.abs(want))
        err = np.max(np.abs((fr + 1j * fi) - want))
        checks.check(err <= 3e-9 * scale, f"{what}: vs numpy {err / scale:.2e}")
        if scale > 1e-150:
            checks.check(np.max(np.abs(mod - np.abs(want))) <= 3e-9 * scale, f"{what}: modulus")
        mr, mi, mm = ref.kfft(list(re), list(im), re.size, re.size.bit_length() - 1)
        checks.check(list(fr) == mr and list(fi) == mi and list(mod) == mm,
                     f"{what}: bit-exact against the model")
        for alias in ("kfft_s", "kfft_sleep_s"):
            ar, ai, am = run(alias, re, im)
            checks.check(np.array_equal(ar, fr) and np.array_equal(ai, fi) and np.array_equal(am, mod),
                         f"{what}: {alias} identical")
    finish(checks)


if __name__ == "__main__":
    main()
