"""Batch analysis of many recordings: a local process pool or a Dask cluster.

:func:`analyse` runs the whole analysis on each recording (real-time steps,
coherence, sleep onset and spindles) and returns one summary row per
recording.  Without a client the recordings are shared out over local worker
processes; with a ``dask.distributed.Client`` they are mapped over its
cluster, so the same call scales from a laptop to many machines.  A recording
that cannot be read or analysed becomes a row holding its error; the others
complete.

Examples
--------
::

    from alg_algorithm.batch import analyse
    rows = analyse(["a.csv", "b.edf", "c.frames"], workers=4)

    from dask.distributed import Client
    table = analyse(paths, client=Client("scheduler:8786"), as_frame=True)
"""
from __future__ import annotations

import concurrent.futures
import functools
import multiprocessing
import os
from typing import Any, Dict, Iterable, Optional, Tuple

import numpy as np

from ._types import PathLike, Picks

__all__ = ["analyse", "analyse_one", "read_recording", "SUMMARY_FIELDS"]

RATE_HZ = 250
INDEX_FIELDS = ("tbr_corr_index", "log_tbr", "alpha_asymmetry", "log_beta_ratio", "log_slow_fast", "alpha", "beta",
                "theta", "delta", "gamma")

_READER_OPTIONS = {"format", "columns", "sep", "unit", "strict"}

#: The keys of every summary row, in order.
SUMMARY_FIELDS = (("path", "format", "error", "samples", "seconds", "steps", "valid_steps", "artifact_steps",
                   "amplitude_steps")
                  + tuple(f"mean_{k}" for k in INDEX_FIELDS)
                  + ("coherence_windows", "mean_coherence", "sleep_onset_s", "sleep_confirmed_s", "spindles",
                     "sleep_reason"))

def read_recording(path: PathLike, channels: Optional[Picks] = None, **options: Any) -> Tuple[np.ndarray, str]:
    """Read a recording as (2, n) microvolts at 250 Hz, with its format.

    The ``alg`` tool's own reader (see :func:`alg_algorithm.read_recording`,
    which also gives the labels, events and notes): device frames, CSV (also
    the open-EEG text layout) and EDF/EDF+/BDF, with the tool's defaults,
    column choice and errors.

    Parameters
    ----------
    path : str or os.PathLike
        The recording.
    channels : sequence of two str or int, optional
        EDF/BDF: the two signals (default the first two EEG signals).
    **options
        ``format``, ``columns``, ``sep``, ``unit``, ``strict`` of
        :func:`alg_algorithm.read_recording`.

    Returns
    -------
    samples : ndarray of float64, shape (2, n)
    kind : str
        "csv", "edf", "edf+", "bdf", "bdf+" or "frames".

    Raises
    ------
    OSError, ValueError
        If the file cannot be read or does not hold two channels at 250 Hz.

    Examples
    --------
    >>> import os, tempfile, numpy as np
    >>> from alg_algorithm.batch import read_recording
    >>> p = os.path.join(tempfile.mkdtemp(), "r.csv")
    >>> np.savetxt(p, np.ones((600, 2)), delimiter=",", header="ch0_uv,ch1_uv", comments="")
    >>> x, kind = read_recording(p)
    >>> x.shape, kind
    ((2, 600), 'csv')
    """
    from ._recording import read_recording as read

    rec = read(path, channels=channels, **options)
    return rec.samples, rec.format


def _empty_row(path):
    row = dict.fromkeys(SUMMARY_FIELDS)
    row["path"] = path
    return row


def analyse_one(path: PathLike, channels: Optional[Picks] = None, notch: Optional[int] = None,
                **options: Any) -> Dict[str, Any]:
    """Summary row of one recording (never raises: failures fill ``error``).

    Parameters
    ----------
    path : str or os.PathLike
        See :func:`read_recording`.
    channels : sequence of two str or int, optional
        EDF/BDF channels.
    notch : {None, 50, 60}
        Remove mains with the tool's notch before the analyses.
    **options
        ``format``, ``columns``, ``sep``, ``unit``, ``strict`` of
        :func:`alg_algorithm.read_recording`.

    Returns
    -------
    dict
        The keys of :data:`SUMMARY_FIELDS`: counts of steps, of valid steps
        and of steps with an artifact code or the amplitude flag; the mean of
        each index over the valid steps (NaN without any); the number of
        coherence windows (512 samples, hop 512) and their mean 4-8 Hz
        coherence (NaN windows left out); the sleep onset and confirmation
        in seconds (None when not found), the regular spindles recognised
        and the reason when sleep was not confirmed.  ``error`` is None, or
        the error's type and message with the other figures None.

    Examples
    --------
    >>> from alg_algorithm.batch import analyse_one
    >>> analyse_one("/no/such/file.csv")["error"]
    "FileNotFoundError: [Errno 2] No such file or directory: '/no/such/file.csv'"
    """
    import alg_algorithm as alg

    path = os.fspath(path)
    row = _empty_row(path)
    try:
        x, kind = read_recording(path, channels, **options)
        if notch is not None:
            x = alg.notch(x, notch)
        steps = alg.realtime(x)
        sleep = alg.sleep(x)
    except Exception as exc:  # one bad recording must not stop the batch
        row["error"] = f"{type(exc).__name__}: {exc}"
        return row
    n = x.shape[1]
    row.update(format=kind, samples=n, seconds=n / RATE_HZ, steps=len(steps))
    valid = steps[steps["result_valid"] != 0]
    row["valid_steps"] = len(valid)
    codes = np.asarray(steps["signal_code"])
    row["artifact_steps"] = int(np.count_nonzero(((codes >= 1) & (codes <= 5)).any(axis=1)))
    row["amplitude_steps"] = int(np.count_nonzero(steps["amplitude_flag"]))
    for k in INDEX_FIELDS:
        row[f"mean_{k}"] = float(np.mean(valid[k])) if len(valid) else float("nan")
    if n >= 512:
        coh = alg.coherence(x)["coherence"]
        row["coherence_windows"] = len(coh)
        finite = coh[np.isfinite(coh)]
        row["mean_coherence"] = float(np.mean(finite)) if finite.size else float("nan")
    else:
        row["coherence_windows"], row["mean_coherence"] = 0, float("nan")
    row["sleep_onset_s"] = sleep.onset_s
    row["sleep_confirmed_s"] = sleep.confirmed_s
    row["spindles"] = int(np.count_nonzero(~sleep.spindles["isolated"]))
    row["sleep_reason"] = sleep.reason
    return row


def _failed(path, exc):
    row = _empty_row(os.fspath(path))
    row["error"] = f"{type(exc).__name__}: {exc}"
    return row


def analyse(paths: Iterable[PathLike], client: Any = None, workers: Optional[int] = None, as_frame: bool = False,
            channels: Optional[Picks] = None, notch: Optional[int] = None, **options: Any) -> Any:
    """Analyse many recordings; one summary row each, in the order given.

    Parameters
    ----------
    paths : iterable of str or os.PathLike
        The recordings (CSV, EDF/BDF, device frames; see
        :func:`read_recording`).
    client : dask.distributed.Client, optional
        Map the recordings over this cluster (the workers need this package
        installed).  Without one, a local pool of processes is used.
    workers : int, optional
        Local processes (default: the machine's cores, at most one per
        recording); 1 runs in this process.  Ignored with a client.
    as_frame : bool
        Return a pandas DataFrame (needs pandas) instead of a list of dicts.
    channels, notch, **options
        For every recording, as for :func:`analyse_one`: the EDF/BDF
        signals, the mains notch, and ``format``, ``columns``, ``sep``,
        ``unit``, ``strict`` of :func:`alg_algorithm.read_recording`.

    Returns
    -------
    list of dict or pandas.DataFrame
        One row per recording with the keys of :data:`SUMMARY_FIELDS` (see
        :func:`analyse_one`).  A recording that fails to read, or whose
        worker fails, is a row with ``error`` set.

    Raises
    ------
    TypeError, ValueError
        For a bad `paths`, `workers` or `client`.

    Examples
    --------
    >>> from alg_algorithm.batch import analyse
    >>> rows = analyse(["/no/such.csv"], workers=1)
    >>> rows[0]["path"], rows[0]["error"].split(":")[0]
    ('/no/such.csv', 'FileNotFoundError')
    """
    from . import _validate as check

    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths: expected a list of paths, found a single path (wrap it in a list)")
    paths = [os.fspath(p) for p in paths]
    if workers is not None:
        workers = check.integer(workers, "workers", 1)
    unknown = sorted(set(options) - _READER_OPTIONS)
    if unknown:
        raise TypeError(f"analyse: unexpected arguments {', '.join(unknown)} (the reader takes "
                        f"{', '.join(sorted(_READER_OPTIONS))})")
    if notch is not None:
        from ._recording import notch_hz
        notch_hz(notch)
    one = functools.partial(analyse_one, channels=channels, notch=notch, **options)
    if client is not None:
        if not hasattr(client, "map") or not hasattr(client, "gather"):
            raise TypeError(f"client: expected a dask.distributed.Client, found {type(client).__name__}")
        futures = client.map(one, paths, pure=False)
        rows = []
        for path, future in zip(paths, futures):
            try:
                rows.append(future.result())
            except Exception as exc:  # a worker lost or killed
                rows.append(_failed(path, exc))
    else:
        count = min(workers or os.cpu_count() or 1, max(len(paths), 1))
        if count <= 1:
            rows = [one(p) for p in paths]
        else:
            # Fresh interpreters: safe whatever threads the caller runs.
            context = multiprocessing.get_context("spawn")
            with concurrent.futures.ProcessPoolExecutor(max_workers=count, mp_context=context) as pool:
                futures = [pool.submit(one, p) for p in paths]
                rows = []
                for path, future in zip(paths, futures):
                    try:
                        rows.append(future.result())
                    except Exception as exc:  # a worker process that died
                        rows.append(_failed(path, exc))
    if as_frame:
        import pandas as pd
        return pd.DataFrame(rows, columns=list(SUMMARY_FIELDS))
    return rows
