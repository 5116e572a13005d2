"""alg_median_mad_paged against NumPy's median, bit for bit.

The library reads the channel through a callback, in passes, and selects
exact order statistics; numpy.median sorts (partitions) the whole array and
takes the middle value, or the mean of the two middle values.  Both give the
same double: the mean of two doubles is their sum halved either way.  The
median absolute deviation is numpy.median(abs(x - median)).  The arrays hold
no zeros, whose sign NumPy's partition leaves open.
"""
import ctypes

import numpy as np

from alglib import READ_SAMPLES, Checks, finish, lib


def paged(x, channel):
    other = np.full_like(x, np.nan)
    chans = (x, other) if channel == 0 else (other, x)

    def read(_, first, count, ch0, ch1):
        np.ctypeslib.as_array(ch0, shape=(count,))[:] = chans[0][first:first + count]
        np.ctypeslib.as_array(ch1, shape=(count,))[:] = chans[1][first:first + count]
        return 0

    median, mad = ctypes.c_double(), ctypes.c_double()
    rc = lib.alg_median_mad_paged(READ_SAMPLES(read), None, len(x), channel, ctypes.byref(median),
                                  ctypes.byref(mad))
    return rc, median.value, mad.value


def main():
    rng = np.random.default_rng(24)
    cases = {
        "normal_odd": rng.normal(0.0, 30.0, 100001),
        "normal_even": rng.normal(5.0, 30.0, 100000),
        # More values than one pass collects: narrowing passes.
        "eeg_offset_even": 21000.0 + rng.normal(0.0, 25.0, 600000),
        "ties": rng.integers(1, 9, 300001).astype(float),
        "quantised": np.round(rng.normal(-4000.0, 80.0, 400000) / 0.0224) * 0.0224 + 1e-9,
        "wide": rng.choice([-1.0, 1.0], 50000) * 10.0 ** rng.uniform(-300, 300, 50000),
        "two": np.array([3.0, -1.5]),
        "one": np.array([7.25]),
    }
    c = Checks()
    for name, x in cases.items():
        x = np.ascontiguousarray(x, dtype=np.float64)
        assert not np.any(x == 0.0)
        med = np.median(x)
        mad = np.median(np.abs(x - med))
        for channel in (0, 1):
            rc, m, d = paged(x, channel)
            c.check(rc == 0, f"{name}: returned {rc}")
            c.check(m == med and d == mad, f"{name} channel {channel}: {m!r} {d!r} against NumPy {med!r} {mad!r}")
    finish(c)


if __name__ == "__main__":
    main()
