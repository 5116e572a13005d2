"""Inter-channel coherence on 512-sample windows."""
from __future__ import annotations

from . import _core
from . import _validate as check
from ._frame import to_frame
from ._types import Rows, Samples

__all__ = ["coherence", "COHERENCE_DTYPE"]

COHERENCE_DTYPE = _core.coherence_dtype()


def coherence(samples: Samples, hop: int = 512, as_frame: bool = False, detrend: bool = False) -> Rows:
    """Inter-channel coherence of a recording, window by window.

    Each window holds 512 samples (2.048 s); windows start `hop` samples
    apart.  Per window: the library's 4-8 Hz coherence of the two channels
    and the mean magnitude-squared coherence in five bands.

    Parameters
    ----------
    samples : array_like of float, shape (2, n)
        Microvolts at 250 Hz, channel 0 first; n >= 512, finite.
    hop : int
        Samples from one window start to the next (>= 1).
    as_frame : bool
        Return a pandas DataFrame indexed by seconds (see
        :func:`alg_algorithm.to_frame`).
    detrend : bool
        Remove each window's mean first (the same library routines on the
        mean-removed windows).  The library's windows keep their mean, so a
        DC offset of several millivolts raises every figure (two independent
        channels with a 60 mV offset: about 0.76 instead of 0.34); the
        default gives the library's own figures.

    Returns
    -------
    ndarray, shape ((n - 512) // hop + 1,), or pandas.DataFrame
        Structured array with the fields ``sample`` (first sample of the
        window), ``time_s``, ``coherence`` (4-8 Hz) and ``coh_1_4``,
        ``coh_4_8``, ``coh_8_13``, ``coh_13_37``, ``coh_37_45`` (band means;
        NaN where a channel has no power).

    Raises
    ------
    TypeError, ValueError
        For samples that are not a finite float array of shape (2, n >= 512)
        or a bad hop.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> t = np.arange(2500) / 250
    >>> x = np.vstack([np.sin(2 * np.pi * 6 * t), np.sin(2 * np.pi * 6 * t + 0.3)]) * 20
    >>> c = alg.coherence(x, hop=250)
    >>> len(c), bool(c["coherence"].min() > 0.99)
    (8, True)
    >>> noise = np.random.default_rng(0).standard_normal((2, 5000)) * 10
    >>> raw, removed = alg.coherence(noise + 60000.0), alg.coherence(noise + 60000.0, detrend=True)
    >>> bool(raw["coherence"].mean() > removed["coherence"].mean() + 0.2)
    True
    """
    hop = check.integer(hop, "hop", 1, 2**31 - 1)
    x = check.samples(samples)
    if x.shape[1] < 512:
        raise ValueError(f"samples: expected at least one window of 512 samples per channel, found {x.shape[1]}")
    rows = _core.coherence(x, hop, bool(detrend))
    return to_frame(rows) if as_frame else rows
