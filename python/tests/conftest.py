"""Shared fixtures of the package tests.

The package comes from PYTHONPATH (<build>/python, set by CTest).  The
comparisons with direct C calls use the ctypes bindings of tests/reference
(alglib, also on PYTHONPATH) and the library named by ALG_LIBRARY; the
comparisons with the alg tool use the binary named by ALG_CLI.  Recordings
are written by `alg simulate` into a session-wide temporary directory.
"""
import json
import os
import subprocess

import numpy as np
import pytest

ALG_CLI = os.environ.get("ALG_CLI")


@pytest.fixture(scope="session")
def lib():
    if not os.environ.get("ALG_LIBRARY"):
        pytest.skip("ALG_LIBRARY is not set (run through ctest)")
    import alglib
    return alglib.load()


def run_alg(*args):
    """stdout of the alg tool (the test fails if it does)."""
    if not ALG_CLI:
        pytest.skip("ALG_CLI is not set (run through ctest)")
    p = subprocess.run([ALG_CLI, *map(str, args)], capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, f"alg {' '.join(map(str, args))} failed: {p.stderr}"
    return p.stdout


def jsonl(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


class Simulator:
    """Recordings written by `alg simulate`, cached by their arguments."""

    def __init__(self, directory):
        self.directory = directory
        self.cache = {}

    def __call__(self, *args, fmt="csv"):
        key = (fmt, *args)
        if key not in self.cache:
            name = f"rec{len(self.cache)}.{fmt}"
            path = os.path.join(self.directory, name)
            run_alg("simulate", "--format", fmt, "-o", path, *args)
            self.cache[key] = path
        return self.cache[key]


@pytest.fixture(scope="session")
def simulate(tmp_path_factory):
    return Simulator(str(tmp_path_factory.mktemp("recordings")))


def read_csv(path):
    """(2, n) microvolts of a CSV written by `alg simulate` (columns ch0_uv, ch1_uv, marker)."""
    data = np.genfromtxt(path, delimiter=",", skip_header=1, usecols=(0, 1))
    return np.ascontiguousarray(data.T)


def bits(a):
    """An array's doubles as their bit patterns, for exact comparisons (-0.0, NaN payloads)."""
    a = np.ascontiguousarray(a, dtype=np.float64)
    return a.view(np.uint64)


def assert_bits_equal(got, want, what=""):
    got, want = np.asarray(got, dtype=np.float64), np.asarray(want, dtype=np.float64)
    assert got.shape == want.shape, f"{what}: shape {got.shape} != {want.shape}"
    diff = np.flatnonzero(bits(got) != bits(want))
    assert diff.size == 0, f"{what}: {diff.size} values differ, first at {diff[0]}: {got.ravel()[diff[0]]!r} != {want.ravel()[diff[0]]!r}"


def eeg(seconds, seed=0):
    """Two channels of EEG-like microvolts: 10 and 6 Hz rhythms over noise."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * 250)) / 250
    x = np.vstack([20 * np.sin(2 * np.pi * 10 * t) + 8 * np.sin(2 * np.pi * 6 * t),
                   15 * np.sin(2 * np.pi * 10 * t + 0.4) + 10 * np.sin(2 * np.pi * 6 * t + 1)])
    return np.ascontiguousarray(x + 5 * rng.standard_normal(x.shape))


@pytest.fixture(scope="session")
def engine(lib):
    """The library with the handle functions declared for ctypes."""
    import ctypes

    from alglib import AlgCfg, AlgResult, DeviceStore, SleepCfg, SpindleState, TbrOutput, TbrResult, TimeStep
    P, D = ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)
    signatures = {
        "alg_headband_create": (P, []), "alg_headband_destroy": (None, [P]),
        "alg_headband_process": (AlgResult, [P, D]),
        "alg_headband_save": (None, [P, ctypes.POINTER(AlgCfg), ctypes.POINTER(TimeStep), ctypes.POINTER(DeviceStore)]),
        "alg_sleep_create": (P, []), "alg_sleep_destroy": (None, [P]),
        "alg_sleep_process": (ctypes.c_int, [P, D]),
        "alg_sleep_save": (None, [P, ctypes.POINTER(SleepCfg), ctypes.POINTER(SpindleState)]),
        "alg_tbr_report": (ctypes.c_int, [D, ctypes.c_int, ctypes.POINTER(TbrResult)]),
        "alg_tbr_report_free": (None, [ctypes.POINTER(TbrResult)]),
        "alg_tbr_wave": (ctypes.c_int, [ctypes.POINTER(ctypes.c_float), ctypes.c_int, ctypes.c_float, ctypes.c_float,
                                        ctypes.POINTER(TbrOutput)]),
        "alg_tbr_wave_free": (None, [ctypes.POINTER(TbrOutput)]),
    }
    for name, (restype, argtypes) in signatures.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = restype, argtypes
    return lib


def assert_same_rows(got, want, what=""):
    """Two structured arrays hold the same rows, every double bit for bit
    (field by field: copies of a padded dtype leave the padding undefined)."""
    assert got.dtype == want.dtype and got.shape == want.shape, f"{what}: {got.dtype}{got.shape} != {want.dtype}{want.shape}"
    for name in got.dtype.names:
        if got.dtype[name].base.kind == "f":
            assert_bits_equal(got[name], want[name], f"{what}: {name}")
        else:
            assert np.array_equal(got[name], want[name]), f"{what}: {name}"
