"""ctypes access to the built library for the reference comparisons.

The library path comes from ALG_LIBRARY (set by CTest).  Helpers turn NumPy
arrays into C double/int pointers and back.
"""
import ctypes
import os
import sys

import numpy as np

_path = os.environ.get("ALG_LIBRARY")
if not _path:
    sys.exit("ALG_LIBRARY is not set (run through ctest)")
lib = ctypes.CDLL(_path)

c_double_p = ctypes.POINTER(ctypes.c_double)
c_int_p = ctypes.POINTER(ctypes.c_int)
c_float_p = ctypes.POINTER(ctypes.c_float)


def dptr(a):
    """Pointer to a C-contiguous float64 array (the array must stay alive)."""
    assert a.dtype == np.float64 and a.flags["C_CONTIGUOUS"]
    return a.ctypes.data_as(c_double_p)


def iptr(a):
    assert a.dtype == np.intc and a.flags["C_CONTIGUOUS"]
    return a.ctypes.data_as(c_int_p)


def fptr(a):
    assert a.dtype == np.float32 and a.flags["C_CONTIGUOUS"]
    return a.ctypes.data_as(c_float_p)


def table(name, shape, ctype=ctypes.c_double):
    """An exported constant table as a NumPy array copy."""
    count = int(np.prod(shape))
    raw = (ctype * count).in_dll(lib, name)
    return np.array(raw[:], dtype=np.float64 if ctype is ctypes.c_double else np.intc).reshape(shape)


class Checks:
    """Collects failures so one run reports every mismatch, then exits."""

    def __init__(self):
        self.failures = 0
        self.passes = 0

    def check(self, ok, what):
        if ok:
            self.passes += 1
        else:
            self.failures += 1
            print("FAIL:", what)



def finish(checks):
    print(f"{checks.passes} passed, {checks.failures} failed")
    sys.exit(1 if checks.failures else 0)
