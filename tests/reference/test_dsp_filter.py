"""Both filter stages against SciPy, and the tables' frequency responses.

sosfilt/alg_preprocess run block by block with the working filter state;
scipy.signal.sosfilt runs the concatenated stream from rest on the exported
tables.  The two use different recurrences (direct form I here, transposed
direct form II in SciPy), so they agree to rounding, not to the bit: within
1e-12 of the signal's scale.  The bit-exact comparison is with the model.
"""
import ctypes

import numpy as np
from scipy import signal

import realtime_reference as ref
from alglib import Checks, dptr, finish, lib, table


def zero_state():
    for name, size in (("filt1_zf", 36), ("filt2_zf", 8)):
        (ctypes.c_double * size).in_dll(lib, name)[:] = [0.0] * size


def run_stage(stream, stage):
    """Filters a 2 x T stream (T a multiple of 29) block by block."""
    out = np.zeros_like(stream)
    blocks = stream.shape[1] // 29
    for b in range(blocks):
        blk = np.ascontiguousarray(stream[:, b * 29:(b + 1) * 29].reshape(-1))
        res = np.zeros(58)
        lib.alg_preprocess(dptr(blk), dptr(res), stage)
        out[:, b * 29:(b + 1) * 29] = res.reshape(2, 29)
    return out


def gain(sos, hz):
    _, h = signal.sosfreqz(sos, worN=np.array([hz], dtype=float), fs=250.0)
    return abs(h[0])


def main():
    checks = Checks()
    sos1 = table("filt1_sos", (8, 6))
    sos2 = table("filt2_sos", (1, 6))
    checks.check(np.array_equal(sos1, np.array(ref.FILT1)), "filt1_sos as printed")
    checks.check(np.array_equal(sos2, np.array(ref.FILT2)), "filt2_sos as printed")

    rng = np.random.default_rng(7)
    t = np.arange(29 * 400) / 250.0
    stream = np.vstack([
        40 * np.sin(2 * np.pi * 10 * t) + rng.normal(0, 20, t.size) + 500.0,
        rng.normal(0, 60, t.size) + 25 * np.sin(2 * np.pi * 50 * t) - 2000.0,
    ])
    zero_state()
    y1 = run_stage(stream, 1)
    y2 = run_stage(y1, 2)
    for ch in range(2):
        scale = np.max(np.abs(stream[ch]))
        e1 = np.max(np.abs(y1[ch] - signal.sosfilt(sos1, stream[ch])))
        checks.check(e1 <= 1e-12 * scale, f"stage 1 channel {ch} vs scipy: {e1:.3g} (scale {scale:.3g})")
        s1 = np.max(np.abs(y1[ch]))
        e2 = np.max(np.abs(y2[ch] - signal.sosfilt(sos2, y1[ch])))
        checks.check(e2 <= 1e-12 * s1, f"stage 2 channel {ch} vs scipy: {e2:.3g}")

    # Bit for bit against the model's direct-form-I recurrence, block by block.
    z1 = [[[0.0, 0.0] for _ in range(9)] for _ in range(2)]
    z2 = [[[0.0, 0.0] for _ in range(2)] for _ in range(2)]
    exact = True
    for b in range(60):
        for ch in range(2):
            o1, z1[ch] = ref.sos_block(ref.FILT1, list(stream[ch, b * 29:(b + 1) * 29]), z1[ch])
            o2, z2[ch] = ref.sos_block(ref.FILT2, o1, z2[ch])
            exact &= o1 == list(y1[ch, b * 29:(b + 1) * 29]) and o2 == list(y2[ch, b * 29:(b + 1) * 29])
    checks.check(exact, "both stages bit-exact against the model recurrence")

    # Frequency responses of the tables.
    for hz, want, tol, what in (
            (2.0, 2 ** -0.5, 0.01, "stage 1 -3 dB at 2 Hz"),
            (65.0, 2 ** -0.5, 0.01, "stage 1 -3 dB at 65 Hz"),
            (10.0, 1.0, 0.005, "stage 1 unity at 10 Hz"),
            (5.0, 1.0, 0.01, "stage 1 unity at 5 Hz"),
            (13.0, 1.0, 0.01, "stage 1 unity at 13 Hz"),
            (49.0, 0.65, 0.05, "stage 1 about 0.65 at 49 Hz"),
            (51.0, 0.65, 0.05, "stage 1 about 0.65 at 51 Hz"),
            (100.0, 0.12, 0.02, "stage 1 about 0.12 at 100 Hz")):
        g = gain(sos1, hz)
        checks.check(abs(g - want) <= tol, f"{what}: {g:.4f}")
    checks.check(gain(sos1, 50.0) < 1e-3, f"stage 1 null at 50 Hz: {gain(sos1, 50.0):.2e}")
    checks.check(gain(sos1, 0.0) < 1e-9, "stage 1 zero at DC")
    for hz, want, tol, what in (
            (22.0, 2 ** -0.5, 0.01, "stage 2 -3 dB at 22 Hz"),
            (10.0, 0.19, 0.01, "stage 2 about 0.19 at 10 Hz"),
            (50.0, 0.99, 0.01, "stage 2 about 0.99 at 50 Hz"),
            (125.0, 1.0, 1e-9, "stage 2 unity at Nyquist")):
        g = gain(sos2, hz)
        checks.check(abs(g - want) <= tol, f"{what}: {g:.4f}")
    checks.check(gain(sos2, 0.0) < 1e-9, "stage 2 zero at DC")
    finish(checks)


if __name__ == "__main__":
    main()
