"""Structured arrays of the package as pandas DataFrames."""
from __future__ import annotations

from typing import Any

import numpy as np

from ._types import DataFrame

__all__ = ["to_frame"]

# The field that dates a row, by dtype: the first one present.
_TIME_FIELDS = ("time_s", "start_s")


def _pandas():
    try:
        import pandas as pd
    except ImportError as exc:  # pragma: no cover - pandas is installed where the tests run
        raise ImportError("DataFrames need pandas (Debian: apt-get install python3-pandas)") from exc
    return pd


def to_frame(rows: np.ndarray, start: Any = None) -> DataFrame:
    """A structured array of this package as a pandas DataFrame.

    ``pd.DataFrame(steps)`` refuses the step rows, whose ``signal_code``
    holds two values per row; this gives each such field one column per
    value (``signal_code_0``, ``signal_code_1``), keeps every other field as
    it is, and indexes the rows by time.  The ``as_frame=True`` of
    :func:`realtime`, :meth:`Headband.process` and :func:`coherence` returns
    the same frame.

    Parameters
    ----------
    rows : ndarray
        A structured array: steps (:data:`STEP_DTYPE`), coherence windows
        (:data:`COHERENCE_DTYPE`), spindles (:data:`SPINDLE_DTYPE`), ...
    start : datetime-like, optional
        The time of the recording's first sample (for example
        ``raw.info["meas_date"]``).  Without it the index is seconds from
        the first sample (named "seconds"); with it, a DatetimeIndex (named
        "time").

    Returns
    -------
    pandas.DataFrame

    Raises
    ------
    TypeError
        If `rows` is not a 1-D structured array.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> steps = alg.realtime(np.random.default_rng(0).standard_normal((2, 1500)))
    >>> frame = alg.to_frame(steps, start="2024-05-01 22:00:00")
    >>> list(frame.columns[4:6]), str(frame.index[0])
    (['signal_code_0', 'signal_code_1'], '2024-05-01 22:00:02.048000')
    """
    pd = _pandas()
    a = np.asarray(rows)
    if a.dtype.names is None or a.ndim != 1:
        raise TypeError(f"rows: expected a 1-D structured array of this package, found {a.dtype} of shape {a.shape}")
    columns = {}
    for name in a.dtype.names:
        field = a[name]
        if field.ndim == 1:
            columns[name] = field
        else:
            flat = field.reshape(len(a), -1)
            for k in range(flat.shape[1]):
                columns[f"{name}_{k}"] = flat[:, k]
    time = next((f for f in _TIME_FIELDS if f in a.dtype.names), None)
    if time is None:
        index = pd.RangeIndex(len(a))
    elif start is None:
        index = pd.Index(np.asarray(a[time], dtype=np.float64), name="seconds")
    else:
        index = pd.DatetimeIndex(pd.Timestamp(start) + pd.to_timedelta(np.asarray(a[time], dtype=np.float64),
                                                                         unit="s"), name="time")
    return pd.DataFrame(columns, index=index)
