"""MNE-Python interoperability: recordings in, artifact annotations out.

MNE is imported on first use only, so ``import alg_algorithm`` works without
it (Debian: ``apt-get install python3-mne``).

Examples
--------
::

    import mne, alg_algorithm as alg
    from alg_algorithm.mne import from_raw, annotations_from_steps

    raw = mne.io.read_raw_edf("session.edf", preload=True)
    x = from_raw(raw, picks=["Fp1", "Fp2"])
    steps, found = alg.realtime(x), alg.events(x)
    raw.set_annotations(raw.annotations + annotations_from_steps(steps, ["Fp1", "Fp2"], events=found, raw=raw))
    epochs = mne.make_fixed_length_epochs(raw, duration=2.0, reject_by_annotation=True)  # bad spans dropped
"""
from __future__ import annotations

import numbers
from typing import Any, Dict, Optional, Sequence, Set, Tuple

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


#: Where in a step's window each code's test looks, as (samples before the
#: window's end where the examined part starts): saturation counts the newest
#: 255 samples; the peak tests see the whole window; the jump and flat-line
#: tests every sample pair and stretch of the window.
_EXAMINED = {1: 255, 2: WINDOW, 3: WINDOW, 4: WINDOW, 5: WINDOW}
#: The jump and flat-line tests fire on a pair (jump) or a 21-sample stretch
#: (flat line) lying inside the window: two clean steps before (after) a run
#: place the artifact after the earlier (before the later) clean window,
#: give or take the stretch.
_LOCAL = {4: 21, 5: 21}


def annotations_from_steps(steps: Any, ch_names: Optional[Sequence[str]] = None, events: Any = None,
                           amplitude: bool = False, raw: Any = None) -> Any:
    """Artifact stretches of real-time steps as MNE annotations.

    Descriptions follow MNE's convention for bad data, so that
    ``mne.Epochs(..., reject_by_annotation=True)`` drops the epochs they
    touch: ``BAD_saturation``, ``BAD_peak_25hz``, ``BAD_peak_50hz``,
    ``BAD_jump`` and ``BAD_flat_line`` for the detection codes,
    ``BAD_blink`` and ``BAD_muscle`` for the events of
    :func:`alg_algorithm.events`, and ``BAD_amplitude`` for the amplitude
    watch when asked.

    Each run of consecutive steps in which a channel reports the same code
    becomes one annotation covering the part of the windows the code can
    place the artifact in: for saturation the newest 255 samples of each
    window (the part the test counts); for the 25/50 Hz peaks the whole
    windows; for a jump or a flat line the whole windows, narrowed to the
    samples after the last clean window before the run and before the first
    clean window after it (when two clean steps stand on that side), so that
    a jump at 30.0 s is annotated about 29.46-30.08 s rather than across
    four windows.  Runs of both channels with the same span are one
    annotation naming both.  Onsets are seconds from the first sample, so
    ``raw.set_annotations`` places them on the recording the steps came from;
    with `raw` they are on that recording's own clock (its measurement date
    and first sample), so that ``raw.annotations + annotations_from_steps(...,
    raw=raw)`` adds them to the annotations the file already has (MNE
    refuses to add annotations of two clocks).

    Parameters
    ----------
    steps : ndarray or pandas.DataFrame
        Rows of :func:`alg_algorithm.realtime` or
        :meth:`alg_algorithm.Headband.process` (rows without ``step_done``
        are ignored), one stream in order.
    ch_names : sequence of two str, optional
        The recording's two channel names; when given, each annotation lists
        the channels that showed the artifact.
    events : ndarray, optional
        Rows of :func:`alg_algorithm.events` of the same recording: each
        blink and muscle burst becomes a ``BAD_blink`` or ``BAD_muscle``
        annotation over its span.
    amplitude : bool
        Also annotate the runs of steps in which the amplitude watch was
        raised (``BAD_amplitude``, over their whole windows).  Off by
        default: on forehead channels it is raised in most steps.
    raw : mne.io.Raw, optional
        The recording the steps came from: the annotations take its clock.

    Returns
    -------
    mne.Annotations

    Raises
    ------
    TypeError, ValueError
        If `steps` lacks the fields ``sample``, ``step_done`` and
        ``signal_code``, `events` is not an event array, or `ch_names` is
        not two names.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> from alg_algorithm.mne import annotations_from_steps
    >>> x = 10 * np.random.default_rng(0).standard_normal((2, 12500))
    >>> x[0, 7500:] += 3000.0                                 # a jump at 30.0 s
    >>> a = annotations_from_steps(alg.realtime(x), ch_names=["Fp1", "Fp2"])
    >>> list(a.description), round(a.onset[0], 3), round(a.onset[0] + a.duration[0], 3), a.ch_names[0]
    (['BAD_jump'], 29.464, 30.084, ('Fp1',))
    """
    mne = _mne()
    sample, done, codes, flags = _step_fields(steps, amplitude)
    if ch_names is not None:
        if isinstance(ch_names, str) or len(ch_names) != 2 or not all(isinstance(c, str) for c in ch_names):
            raise ValueError(f"ch_names: expected two channel names, found {ch_names!r}")
    rows = np.flatnonzero(done != 0)
    ends = sample[rows]
    spans: Dict[Tuple[str, int, int], Set[int]] = {}  # (description, start, end) -> set of channels
    for channel in (0, 1):
        code_of = codes[rows, channel]
        for code, name in ARTIFACT_NAMES.items():
            for first, last in _runs(code_of == code):
                start = ends[first] - _EXAMINED[code]
                end = ends[last]
                if code in _LOCAL:
                    margin = _LOCAL[code]
                    if first >= 2 and code_of[first - 1] == 0 and code_of[first - 2] == 0:
                        start = max(start, ends[first - 1] - margin)
                    if last + 2 < len(rows) and code_of[last + 1] == 0 and code_of[last + 2] == 0:
                        end = min(end, ends[last + 1] - WINDOW + margin)
                spans.setdefault((f"BAD_{name}", max(int(start), 0), int(end)), set()).add(channel)
    if amplitude:
        for first, last in _runs(flags[rows] != 0):
            spans.setdefault(("BAD_amplitude", max(int(ends[first]) - WINDOW, 0), int(ends[last])), set()).update((0, 1))
    if events is not None:
        ev = np.asarray(events)
        if not {"kind", "channel", "start", "end"} <= set(ev.dtype.names or ()):
            raise TypeError(f"events: expected the array of alg_algorithm.events(), found dtype {ev.dtype}")
        for e in ev:
            kind = {1: "BAD_blink", 2: "BAD_muscle"}.get(int(e["kind"]))
            if kind is None:
                continue
            chans = (0, 1) if int(e["channel"]) < 0 else (int(e["channel"]),)
            spans.setdefault((kind, int(e["start"]), int(e["end"])), set()).update(chans)
    items = sorted(spans.items(), key=lambda kv: (kv[0][1], kv[0][2], kv[0][0]))
    kwargs = {}
    if ch_names is not None:
        kwargs["ch_names"] = [tuple(ch_names[c] for c in sorted(chans)) for _, chans in items]
    offset, orig_time = 0.0, None
    if raw is not None:
        if not isinstance(raw, mne.io.BaseRaw):
            raise TypeError(f"raw: expected the mne.io.Raw recording of the steps, found {type(raw).__name__}")
        orig_time = raw.annotations.orig_time
        if orig_time is not None:  # onsets then count from the measurement date
            offset = raw.first_time
    return mne.Annotations(onset=[offset + start / RATE_HZ for (_, start, _), _ in items],
                           duration=[(end - start) / RATE_HZ for (_, start, end), _ in items],
                           description=[desc for (desc, _, _), _ in items], orig_time=orig_time, **kwargs)


def _runs(mask):
    """(first, last) index pairs of the runs of True in a boolean array."""
    out, k, n = [], 0, len(mask)
    while k < n:
        if not mask[k]:
            k += 1
            continue
        first = k
        while k + 1 < n and mask[k + 1]:
            k += 1
        out.append((first, k))
        k += 1
    return out


def _step_fields(steps, amplitude=False):
    """(sample, step_done, signal codes (m, 2), amplitude flags or None) of a
    step array or DataFrame."""
    if hasattr(steps, "columns"):  # a DataFrame of realtime(..., as_frame=True)
        cols = set(steps.columns)
        need = {"sample", "step_done", "signal_code_0", "signal_code_1"}
        if not need <= cols:
            raise ValueError(f"steps: expected the columns {sorted(need)}, found {sorted(cols)}")
        codes = np.column_stack([steps["signal_code_0"].to_numpy(), steps["signal_code_1"].to_numpy()])
        flags = steps["amplitude_flag"].to_numpy() if amplitude and "amplitude_flag" in cols else None
        if amplitude and flags is None:
            raise ValueError("steps: amplitude=True needs the column amplitude_flag")
        return steps["sample"].to_numpy(np.int64), steps["step_done"].to_numpy(), codes, flags
    a = np.asarray(steps)
    names = a.dtype.names or ()
    if not {"sample", "step_done", "signal_code"} <= set(names):
        raise TypeError("steps: expected the structured array of realtime() or Headband.process() "
                        f"(fields sample, step_done, signal_code), found dtype {a.dtype}")
    if a.ndim != 1:
        raise ValueError(f"steps: expected a 1-D array of steps, found shape {a.shape}")
    flags = None
    if amplitude:
        if "amplitude_flag" not in names:
            raise TypeError("steps: amplitude=True needs the field amplitude_flag")
        flags = a["amplitude_flag"]
    return a["sample"].astype(np.int64), a["step_done"], np.asarray(a["signal_code"]).reshape(len(a), 2), flags
