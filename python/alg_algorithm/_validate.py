"""Input checks shared by the public functions.

Each check returns a C-contiguous float64 copy-or-view ready for the compiled
core, or raises TypeError (wrong kind of object or dtype) or ValueError (wrong
shape, size or values) with a message that says what was expected and what
was found.
"""
import numbers
import operator

import numpy as np

RATE_HZ = 250


def _as_array(x, name):
    if isinstance(x, (str, bytes)):
        raise TypeError(f"{name}: expected an array of numbers, found {type(x).__name__}")
    try:
        return np.asarray(x)
    except Exception as exc:  # ragged lists and other non-arrays
        raise TypeError(f"{name}: expected an array of numbers, found {type(x).__name__} ({exc})") from None


def _first_non_finite(a):
    bad = np.flatnonzero(~np.isfinite(a.ravel()))
    return None if bad.size == 0 else np.unravel_index(bad[0], a.shape)


_FLOAT64 = np.dtype(np.float64)


def samples(x, name="samples", finite=True):
    """Two-channel microvolt samples as a (2, n) float64 C-contiguous array.

    With ``finite=False`` the values are left to the compiled core, which
    checks them in the same pass that copies them (with this message).
    """
    # The common case, an array already in the core's layout, costs a few
    # attribute reads: a live stream makes hundreds of small calls a second.
    if (type(x) is np.ndarray and x.dtype == _FLOAT64 and x.ndim == 2 and x.shape[0] == 2 and x.shape[1] > 0
            and x.flags.c_contiguous):
        if finite:
            _require_finite(x, name)
        return x
    a = _as_array(x, name)
    if a.dtype.kind != "f":
        raise TypeError(f"{name}: expected floating-point microvolts (float64), found dtype {a.dtype}"
                        + (" (convert device counts or integers with .astype(float))" if a.dtype.kind in "iub"
                           else ""))
    if a.ndim != 2 or a.shape[0] != 2:
        hint = " (transpose it with .T)" if a.ndim == 2 and a.shape[1] == 2 else ""
        raise ValueError(f"{name}: expected shape (2, n), two channels by n samples, found {a.shape}{hint}")
    if a.shape[1] == 0:
        raise ValueError(f"{name}: expected at least one sample per channel, found an empty array")
    a = np.ascontiguousarray(a, dtype=np.float64)
    if finite:
        _require_finite(a, name)
    return a


def _require_finite(a, name):
    if np.isfinite(a).all():
        return
    ch, i = (int(v) for v in _first_non_finite(a))
    raise ValueError(f"{name}: expected finite microvolts, found {a[ch, i]} at channel {ch}, sample {i}")


def series(x, name="series", minimum=1, allow_nan=False, dtype=np.float64):
    """A 1-D series of real numbers as a C-contiguous array of dtype."""
    a = _as_array(x, name)
    if a.dtype.kind not in "fiu" or a.dtype.kind == "b":
        raise TypeError(f"{name}: expected real numbers, found dtype {a.dtype}")
    if a.ndim != 1:
        raise ValueError(f"{name}: expected a 1-D series, found shape {a.shape}")
    if a.size < minimum:
        what = "an empty series" if a.size == 0 else f"{a.size} value{'s' if a.size != 1 else ''}"
        raise ValueError(f"{name}: expected at least {minimum} value{'s' if minimum != 1 else ''}, found {what}")
    a = np.ascontiguousarray(a, dtype=dtype)
    finite = np.isfinite(a) | (np.isnan(a) if allow_nan else False)
    if not finite.all():
        i = int(np.flatnonzero(~finite)[0])
        allowed = "finite values or NaN" if allow_nan else "finite values"
        raise ValueError(f"{name}: expected {allowed}, found {a[i]} at index {i}")
    return a


def real(x, name):
    """A finite real number as a float."""
    if isinstance(x, bool) or not isinstance(x, numbers.Real):
        raise TypeError(f"{name}: expected a real number, found {type(x).__name__}")
    v = float(x)
    if not np.isfinite(v):
        raise ValueError(f"{name}: expected a finite number, found {v}")
    return v


def integer(x, name, minimum=None, maximum=None):
    """An int within [minimum, maximum]."""
    if isinstance(x, bool):
        raise TypeError(f"{name}: expected an integer, found bool")
    try:
        v = operator.index(x)
    except TypeError:
        raise TypeError(f"{name}: expected an integer, found {type(x).__name__}") from None
    if (minimum is not None and v < minimum) or (maximum is not None and v > maximum):
        lo = "" if minimum is None else f"{minimum} "
        hi = "" if maximum is None else f" {maximum}"
        raise ValueError(f"{name}: expected {lo}..{hi}, found {v}")
    return v


def choice(x, name, options):
    if not isinstance(x, str):
        raise TypeError(f"{name}: expected one of {', '.join(map(repr, options))}, found {type(x).__name__}")
    if x not in options:
        raise ValueError(f"{name}: expected one of {', '.join(map(repr, options))}, found {x!r}")
    return x
