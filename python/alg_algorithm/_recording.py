"""Recordings read by the alg tool's own readers, and its mains notch."""
import os
import re
from dataclasses import dataclass
from typing import Any, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _core
from . import _validate as check

__all__ = ["Recording", "Event", "read_recording", "notch", "FORMATS"]

#: Formats :func:`read_recording` takes (``"auto"`` decides from the content
#: and the name, as the tool does).
FORMATS = ("auto", "frames", "csv", "edf")
_UNITS = ("uV", "mV", "V")

# The tool's messages name its options; here they are arguments.
_OPTION_NAMES = {"--input-format": "format=", "--columns": "columns=", "--channels": "channels=", "--sep": "sep=",
                 "--unit": "unit=", "--strict": "strict=True", "--notch": "notch="}
_OPTION_RE = re.compile("(" + "|".join(re.escape(k) for k in sorted(_OPTION_NAMES, key=len, reverse=True))
                        + r")(?![\w-])(:?)")


def _argument(m):
    name = _OPTION_NAMES[m.group(1)]
    return name.rstrip("=") + ":" if m.group(2) else name


def tool_message(exc):
    """A message of the tool's code with its option names as Python arguments."""
    return _OPTION_RE.sub(_argument, str(exc))


class Event(NamedTuple):
    """A marker or annotation: ``sample`` is the first sample after it.

    Examples
    --------
    >>> import alg_algorithm as alg
    >>> alg.Event(500, 2.0, "eyes closed").time_s
    2.0
    """
    sample: int
    time_s: float
    label: str


@dataclass(frozen=True, eq=False)
class Recording:
    """A recording as the alg tool reads it (see :func:`read_recording`).

    Attributes
    ----------
    samples : ndarray of float64, shape (2, n)
        Microvolts at 250 Hz, channel 0 first (read-only).
    path : str
        The file.
    format : str
        "frames", "csv", "edf", "edf+", "bdf" or "bdf+".
    labels : tuple of two str
        The channels' names (column headers, EDF signal labels, or "ch0",
        "ch1").
    events : tuple of Event
        Markers (device frames, a CSV marker column) and EDF+ annotations, in
        sample order.
    outside_events : tuple of Event
        EDF+ annotations before the first sample or after the last one.
    flags : ndarray of bool, shape (2, n), or None
        Device frames: the status bit of each sample.
    notes : tuple of str
        What the reader decided (the columns it took, a unit that looks
        wrong) and what it skipped (invalid frames, lost markers).
    """
    samples: np.ndarray
    path: str
    format: str
    labels: Tuple[str, str]
    events: Tuple[Event, ...]
    outside_events: Tuple[Event, ...]
    flags: Optional[np.ndarray]
    notes: Tuple[str, ...]

    @property
    def seconds(self) -> float:
        """Length in seconds."""
        return self.samples.shape[1] / _core.RATE_HZ

    def __repr__(self):
        return (f"<Recording {self.path!r} ({self.format}): {self.samples.shape[1]} samples, "
                f"channels {self.labels[0]!r} and {self.labels[1]!r}, {len(self.events)} events>")


def _events(pair):
    at, labels = pair
    return tuple(Event(int(s), int(s) / _core.RATE_HZ, str(t)) for s, t in zip(at.tolist(), labels))


def _pair(value, name, what):
    """Two names or indices as the tool's "a,b" list."""
    if value is None:
        return ""
    if isinstance(value, (str, bytes)) or not isinstance(value, Sequence) or len(value) != 2:
        raise TypeError(f"{name}: expected two {what} (names or 0-based indices), found {value!r}")
    out = []
    for v in value:
        if isinstance(v, bool) or not isinstance(v, (str, int, np.integer)):
            raise TypeError(f"{name}: expected names or 0-based indices, found {type(v).__name__}")
        v = str(v)
        if "," in v or not v.strip():
            raise ValueError(f"{name}: expected names without commas, found {v!r}")
        out.append(v)
    return ",".join(out)


def _open_check(path):
    """The OSError Python gives for a file that cannot be read."""
    if path == "-":
        raise ValueError("path: standard input cannot be read here; give a file name")
    with open(path, "rb"):
        pass


def reader_arguments(path: Any, format: str = "auto", channels: Any = None, columns: Any = None, sep: Any = None,
                     unit: Any = None, strict: bool = False) -> Tuple[str, str, bool, str, str, str, str]:
    """Checked arguments of the tool's reader (path first)."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    format = check.choice(format, "format", FORMATS)
    if not isinstance(strict, bool):
        raise TypeError(f"strict: expected bool, found {type(strict).__name__}")
    if sep is not None and not isinstance(sep, str):
        raise TypeError(f"sep: expected a one-character string, 'tab' or 'space', found {type(sep).__name__}")
    if unit is not None:
        unit = check.choice(unit, "unit", _UNITS)
    _open_check(path)
    return (path, format, strict, _pair(columns, "columns", "columns"), sep or "",
            _pair(channels, "channels", "signals"), unit or "")


def read_recording(path: Union[str, "os.PathLike[str]"], *, format: str = "auto",
                   channels: Optional[Sequence[Union[str, int]]] = None,
                   columns: Optional[Sequence[Union[str, int]]] = None, sep: Optional[str] = None,
                   unit: Optional[str] = None, strict: bool = False) -> Recording:
    """Read a recording the way the ``alg`` tool does.

    The same reader as ``alg session`` and every other subcommand: device
    frames, CSV (also the open-EEG text layouts with ``%`` header lines, with
    or without their column-name row: the channels are ``EXG Channel N`` in
    every version) and EDF/EDF+/BDF, with the same defaults, the
    same choice of columns and channels and the same errors (a truncated EDF
    is refused, a rate other than 250 Hz is an error).

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    format : {"auto", "frames", "csv", "edf"}
        "auto" decides from the content and the name.
    channels : sequence of two str or int, optional
        EDF/BDF: the two signals, by label or 0-based index (default: the
        first two EEG signals).
    columns : sequence of two str or int, optional
        CSV: the two channel columns, by name or 0-based index (default:
        the first two columns that do not count or time samples; a column of
        integers rising by one is never taken).
    sep : str, optional
        CSV: the separator (one character, "tab" or "space"; default
        detected).
    unit : {"uV", "mV", "V"}, optional
        CSV: the unit of the samples (default microvolts, with a check).
    strict : bool
        Device frames: the first invalid frame is an error instead of being
        skipped.

    Returns
    -------
    Recording
        Samples (2, n) in microvolts, labels, events and the reader's notes.

    Raises
    ------
    OSError
        If the file cannot be opened.
    TypeError, ValueError
        For bad arguments, and for content the tool refuses (the message
        names the file and the line or record).

    Examples
    --------
    >>> import os, tempfile, numpy as np, alg_algorithm as alg
    >>> p = os.path.join(tempfile.mkdtemp(), "r.csv")
    >>> np.savetxt(p, np.ones((600, 2)), delimiter=",", header="Fp1,Fp2", comments="")
    >>> rec = alg.read_recording(p)
    >>> rec.samples.shape, rec.format, rec.labels
    ((2, 600), 'csv', ('Fp1', 'Fp2'))
    """
    args = reader_arguments(path, format, channels, columns, sep, unit, strict)
    try:
        d = _core.read_recording(*args)
    except ValueError as exc:
        raise ValueError(tool_message(exc)) from None
    return recording(d)


def recording(d):
    """A Recording of the compiled reader's dictionary."""
    samples = d["samples"]
    samples.flags.writeable = False
    flags = d["flags"]
    if flags is not None:
        flags.flags.writeable = False
    notes = list(d["notes"])
    if d["frames_invalid"]:
        notes.append(f"{d['frames_invalid']} of {d['frames_total']} frames were invalid and skipped (first: "
                     + "; ".join(d["invalid_notes"]) + ")")
    if d["markers_lost"]:
        notes.append(f"{d['markers_lost']} marker packets shared a frame with a later marker and were not reported")
    return Recording(samples=samples, path=d["path"], format=d["format"], labels=(d["labels"][0], d["labels"][1]),
                     events=_events(d["events"]), outside_events=_events(d["outside_events"]), flags=flags,
                     notes=tuple(notes))


def notch(samples: npt.ArrayLike, hz: int) -> np.ndarray:
    """The tool's mains notch (``--notch``) on a recording.

    A second-order IIR notch (bilinear design) with a 2 Hz wide stop band at
    50 or 60 Hz, run over each channel in order from the steady state of its
    first sample; its DC gain is 1, so an offset passes unchanged.  The
    results of an analysis after it are those of the filtered signal.

    Parameters
    ----------
    samples : array_like of float, shape (2, n)
        Microvolts, finite.
    hz : {50, 60}
        The mains frequency.

    Returns
    -------
    ndarray of float64, shape (2, n)
        The filtered samples (the input is not changed).

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> t = np.arange(2500) / 250
    >>> hum = np.vstack([np.sin(2 * np.pi * 60 * t)] * 2)
    >>> bool(np.abs(alg.notch(hum, 60)[:, 1250:]).max() < 0.05)
    True
    """
    x = check.samples(samples)
    hz = notch_hz(hz)
    return _core.notch(x, hz)


def notch_hz(hz, allow_none=False):
    """50 or 60 (or 0 for None where allowed)."""
    if hz is None and allow_none:
        return 0
    if isinstance(hz, bool) or not isinstance(hz, (int, np.integer)) or int(hz) not in (50, 60):
        raise ValueError(f"notch: expected {'None, ' if allow_none else ''}50 or 60 (Hz), found {hz!r}")
    return int(hz)
