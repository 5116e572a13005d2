"""Welch spectra and coherence against SciPy.

The library's segments are windowed by the symmetric 256-point Hamming
window and scaled by 1.5859999656677246 (about sqrt(256 / sum(w**2)), the
power correction of the window); the spectra are then divided by 256 * 250.
SciPy's density scaling divides by fs * sum(w**2) instead, so

    pwelch_fun = welch * K,   K = 1.5859999656677246**2 * sum(w**2) / 256,

K being about 0.996 in every bin.  In the coherence the factor cancels.
The library's FFT uses 6.283185306 for 2*pi, which moves the twiddle
factors by about 1e-9 relative: the tolerances leave room for that.
"""
import numpy as np
import scipy.signal as ss

from alglib import Checks, dptr, finish, lib, table


FS = 250.0
SCALE = 1.5859999656677246
WINDOW = ss.get_window("hamming", 256, fftbins=False)
OPTS = dict(fs=FS, window=WINDOW, nperseg=256, noverlap=128, detrend=False)

checks = Checks()
win = table("coherenceWindow", (256,))
checks.check(np.max(np.abs(win - WINDOW)) < 2e-15, "coherenceWindow is the symmetric Hamming window")
K = SCALE * SCALE * np.sum(win * win) / 256.0
checks.check(abs(K - 0.9958) < 1e-4, f"window power correction K = {K}")


def call(fn, *signals, bins=129):
    out = np.zeros(bins)
    fn(*[dptr(s) for s in signals], dptr(out))
    return out


def signals(seed):
    """Two channels sharing a 6 Hz rhythm and a 20 Hz rhythm, with noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(512) / FS
    common = 25 * np.sin(2 * np.pi * 6.0 * t + rng.uniform(0, 6)) + 8 * np.sin(2 * np.pi * 20.0 * t)
    x = common + rng.normal(0, 10, 512) + rng.normal(0, 3)  # includes an offset: no detrend
    y = 0.7 * np.roll(common, 3) + rng.normal(0, 12, 512)
    return np.ascontiguousarray(x), np.ascontiguousarray(y)


for seed in range(6):
    x, y = signals(seed)
    pxx = call(lib.pwelch_fun, x)
    _, ref_pxx = ss.welch(x, **OPTS)
    rel = np.max(np.abs(pxx - K * ref_pxx) / (K * ref_pxx))
    checks.check(rel < 1e-7, f"seed {seed}: pwelch_fun = K * welch (max rel {rel:.2e})")

    pxy = call(lib.cpsd_fun, x, y)
    _, ref_pxy = ss.csd(x, y, **OPTS)
    rel = np.max(np.abs(pxy - K * np.abs(ref_pxy)) / (K * np.abs(ref_pxy)))
    checks.check(rel < 1e-7, f"seed {seed}: cpsd_fun = K * |csd| (max rel {rel:.2e})")

    coh = call(lib.mscohere_fun, x, y)
    _, ref_coh = ss.coherence(x, y, **OPTS)
    err = np.max(np.abs(coh - ref_coh))
    checks.check(err < 3e-8, f"seed {seed}: mscohere_fun = coherence (max abs {err:.2e})")

    both = np.ascontiguousarray(np.concatenate([x, y]))
    band = lib.get_alg_coherence(dptr(both), 512)
    ref_band = np.mean(ref_coh[5:9])
    checks.check(abs(band - ref_band) < 1e-8, f"seed {seed}: 4-8 Hz band {band} vs {ref_band}")

finish(checks)
