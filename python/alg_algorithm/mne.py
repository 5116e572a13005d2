"""MNE-Python interoperability: recordings in, artifact annotations out.

MNE is imported on first use only, so ``import alg_algorithm`` works without
it (Debian: ``apt-get install python3-mne``).

Examples
--------
::

    import mne, alg_algorithm as alg
    from alg_algorithm.mne import from_raw, annotations_from_steps

    raw = mne.io.read_raw_edf("session.edf", preload=True)
    steps = alg.realtime(from_raw(raw, picks=["Fp1", "Fp2"]))
    raw.set_annotations(raw.annotations + annotations_from_steps(steps, raw.ch_names[:2]))
    raw.plot()
"""
from __future__ import annotations

import numbers
from typing import Any, Optional, Sequence

import numpy as np

from . import _core
from . import _validate as check
from ._types import Picks

__all__ = ["from_raw", "annotations_from_steps", "ARTIFACT_NAMES", "RATE_TOLERANCE"]

RATE_HZ = 250
WINDOW = 512  # samples of the analysis window that ends at a step's `sample`

#: Names of the artifact codes of a step's ``signal_code`` (0 is clean; the
#: codes 11 and 12 flag a bad index, not an artifact), the library's words.
ARTIFACT_NAMES = {code: _core.signal_code_name(code, 0) for code in range(1, 6)}


def _mne():
    try:
        import mne
    except ImportError as exc:  # pragma: no cover - MNE is installed where the tests run
        raise ImportError("alg_algorithm.mne needs MNE-Python (Debian: apt-get install python3-mne)") from exc
    return mne


def _pick_index(raw, pick):
    names = raw.ch_names
    if isinstance(pick, str):
        if pick not in names:
            raise ValueError(f"picks: expected channel names of the recording ({', '.join(names)}), found {pick!r}")
        return names.index(pick)
    if isinstance(pick, numbers.Integral) and not isinstance(pick, bool):
        if not -len(names) <= int(pick) < len(names):
            raise ValueError(f"picks: expected channel indices 0..{len(names) - 1}, found {pick}")
        return int(pick) % len(names)
    raise TypeError(f"picks: expected channel names or indices, found {type(pick).__name__}")


def from_raw(raw: Any, picks: Optional[Picks] = None) -> np.ndarray:
    """Two EEG channels of an MNE recording as microvolts for this package.

    Parameters
    ----------
    raw : mne.io.Raw
        A recording sampled at 250 Hz.  A rate within a relative 1e-6 of
        250 Hz (250 +- 0.00025 Hz, the rounding of a file header's record
        duration) is taken as 250 Hz; any other rate is refused: call
        ``raw.resample(250)`` first.  Its data are read (loaded if needed).
    picks : sequence of two str or int, optional
        The two channels, by name or index, channel 0 first.  Default: the
        first two EEG channels.  Both must be EEG channels in volts: stimulus,
        EOG, ECG, EMG and other channels are refused (``raw.set_channel_types``
        names a channel's type).

    Returns
    -------
    ndarray of float64, shape (2, n)
        The channels in microvolts (MNE keeps volts; they are multiplied by
        1e6).

    Raises
    ------
    TypeError
        If `raw` is not an MNE Raw object or `picks` holds something other
        than names or indices.
    ValueError
        For a rate other than 250 Hz, not exactly two channels, channels
        that are not EEG voltages, or non-finite samples.

    Examples
    --------
    >>> import mne, numpy as np
    >>> from alg_algorithm.mne import from_raw
    >>> info = mne.create_info(["Fp1", "Fp2"], 250.0, "eeg")
    >>> raw = mne.io.RawArray(np.full((2, 1000), 20e-6), info, verbose="error")
    >>> x = from_raw(raw)
    >>> x.shape, float(x[0, 0])
    ((2, 1000), 20.0)
    """
    return _picked(raw, picks)[0]


#: Relative tolerance of the sampling rate: MNE derives a rate from a file
#: header's record duration, and its rounding gives rates like 250.00000001.
RATE_TOLERANCE = 1e-6


def _picked(raw, picks):
    """(microvolts (2, n), the two channel names) of `raw`."""
    mne = _mne()
    if not isinstance(raw, mne.io.BaseRaw):
        raise TypeError(f"raw: expected an mne.io.Raw recording, found {type(raw).__name__}")
    sfreq = float(raw.info["sfreq"])
    if not abs(sfreq - RATE_HZ) <= RATE_TOLERANCE * RATE_HZ:
        raise ValueError(f"raw: expected a sampling rate of {RATE_HZ} Hz (to a relative {RATE_TOLERANCE:g}), found "
                         f"{sfreq:.15g} Hz; call raw.resample({RATE_HZ}) first")
    if picks is None:
        eeg = mne.pick_types(raw.info, eeg=True, exclude=[])
        if len(eeg) < 2:
            raise ValueError(f"raw: expected at least two EEG channels, found {len(eeg)} "
                             f"(channels: {', '.join(raw.ch_names)}); name the two with picks=")
        index = [int(i) for i in eeg[:2]]
    else:
        if isinstance(picks, (str, bytes)) or not hasattr(picks, "__len__"):
            raise TypeError(f"picks: expected a sequence of two channel names or indices, found {type(picks).__name__}")
        if len(picks) != 2:
            raise ValueError(f"picks: expected two channels, found {len(picks)}")
        index = [_pick_index(raw, p) for p in picks]
    types = raw.get_channel_types(picks=index)
    for i, kind in zip(index, types):
        if kind != "eeg":
            raise ValueError(f"raw: expected EEG channels, found {raw.ch_names[i]!r} of type {kind!r} (if it does "
                             f"hold EEG, raw.set_channel_types({{{raw.ch_names[i]!r}: 'eeg'}}) says so)")
        unit = raw.info["chs"][i]["unit"]
        if unit != mne.io.constants.FIFF.FIFF_UNIT_V:
            raise ValueError(f"raw: expected voltage channels, found {raw.ch_names[i]!r} in unit {unit!r}")
    data = raw.get_data(picks=index) * 1e6
    return check.samples(data, name="raw"), (raw.ch_names[index[0]], raw.ch_names[index[1]])


def annotations_from_steps(steps: Any, ch_names: Optional[Sequence[str]] = None) -> Any:
    """Artifact stretches of real-time steps as MNE annotations.

    Each stretch of consecutive analysis steps in which either channel
    reports the same artifact becomes one annotation, from the start of the
    first step's 512-sample window to the end of the last one's, described by
    the artifact's name (``saturation``, ``peak_25hz``, ``peak_50hz``,
    ``jump``, ``flat_line``).  Onsets are seconds from the first sample, so
    ``raw.set_annotations`` places them on the recording the steps came from.

    Parameters
    ----------
    steps : ndarray or pandas.DataFrame
        Rows of :func:`alg_algorithm.realtime` or
        :meth:`alg_algorithm.Headband.process` (rows without ``step_done``
        are ignored).
    ch_names : sequence of two str, optional
        The recording's two channel names; when given, each annotation lists
        the channels that showed the artifact.

    Returns
    -------
    mne.Annotations

    Raises
    ------
    TypeError, ValueError
        If `steps` lacks the fields ``sample``, ``step_done`` and
        ``signal_code``, or `ch_names` is not two names.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> from alg_algorithm.mne import annotations_from_steps
    >>> x = 10 * np.random.default_rng(0).standard_normal((2, 5000))
    >>> x[0, 2000:2400] = 250000.0                          # at the rail
    >>> a = annotations_from_steps(alg.realtime(x), ch_names=["Fp1", "Fp2"])
    >>> list(a.description), a.onset[1], a.ch_names[1]
    (['jump', 'saturation', 'jump'], 6.5, ('Fp1',))
    """
    mne = _mne()
    sample, done, codes = _step_fields(steps)
    if ch_names is not None:
        if isinstance(ch_names, str) or len(ch_names) != 2 or not all(isinstance(c, str) for c in ch_names):
            raise ValueError(f"ch_names: expected two channel names, found {ch_names!r}")
    rows = np.flatnonzero(done != 0)
    onset, duration, description, channels = [], [], [], []
    for code, name in ARTIFACT_NAMES.items():
        hit = (codes[rows] == code)
        present = hit.any(axis=1)
        k = 0
        while k < len(rows):
            if not present[k]:
                k += 1
                continue
            first = k
            while k + 1 < len(rows) and present[k + 1]:
                k += 1
            start = sample[rows[first]] - WINDOW
            onset.append(max(start, 0) / RATE_HZ)
            duration.append((sample[rows[k]] - max(start, 0)) / RATE_HZ)
            description.append(name)
            used = hit[first:k + 1].any(axis=0)
            channels.append(tuple(c for c, u in zip(ch_names, used) if u) if ch_names is not None else ())
            k += 1
    order = np.argsort(onset, kind="stable")
    kwargs = {"ch_names": [channels[i] for i in order]} if ch_names is not None else {}
    return mne.Annotations(onset=[onset[i] for i in order], duration=[duration[i] for i in order],
                           description=[description[i] for i in order], orig_time=None, **kwargs)


def _step_fields(steps):
    """(sample, step_done, signal codes (m, 2)) of a step array or DataFrame."""
    if hasattr(steps, "columns"):  # a DataFrame of realtime(..., as_frame=True)
        cols = set(steps.columns)
        need = {"sample", "step_done", "signal_code_0", "signal_code_1"}
        if not need <= cols:
            raise ValueError(f"steps: expected the columns {sorted(need)}, found {sorted(cols)}")
        codes = np.column_stack([steps["signal_code_0"].to_numpy(), steps["signal_code_1"].to_numpy()])
        return steps["sample"].to_numpy(np.int64), steps["step_done"].to_numpy(), codes
    a = np.asarray(steps)
    names = a.dtype.names or ()
    if not {"sample", "step_done", "signal_code"} <= set(names):
        raise TypeError("steps: expected the structured array of realtime() or Headband.process() "
                        f"(fields sample, step_done, signal_code), found dtype {a.dtype}")
    if a.ndim != 1:
        raise ValueError(f"steps: expected a 1-D array of steps, found shape {a.shape}")
    return a["sample"].astype(np.int64), a["step_done"], np.asarray(a["signal_code"]).reshape(len(a), 2)
