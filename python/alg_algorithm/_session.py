"""The whole-recording summary of ``alg session``: every analysis, the
diagnostics and the HTML report, from the tool's own code."""
import json
import os
from typing import Any, Dict, List, Optional, Sequence, Union

import numpy as np

from . import _core
from . import _validate as check
from ._recording import notch_hz, reader_arguments, tool_message

__all__ = ["Session", "session"]


class Session:
    """The summary of one recording by ``alg session`` (see :func:`session`).

    Attributes
    ----------
    document : dict
        The whole document ``alg session --json`` writes: ``tool``,
        ``notch_hz`` and ``recordings`` (a list of one).
    summary : dict
        The recording's entry of the document: ``file``, ``format``,
        ``labels``, ``samples``, ``seconds``, ``markers``, ``diagnostics``,
        ``signal`` (per channel: median, median absolute deviation, drift,
        mains shares, samples at the rails), ``realtime`` (steps, signal
        codes, band means and index ranges over the clean steps),
        ``coherence``, ``reports`` (focus, tbr, wave, quantize, radar,
        mindfulness), ``sleep`` and ``skipped``.  A figure the recording is
        too short for is None.
    diagnostics : list of dict
        What is wrong with the recording: ``id`` (e.g. "mains_50hz",
        "dc_offset", "rails", "units", "too_short"), ``severity``
        ("warning": the results are affected; "note"), ``title``,
        ``details``, ``meaning``, ``action`` and ``figures``.
    text : str
        The text summary ``alg session`` prints.
    notes : tuple of str
        What the reader said about the file (columns taken, frames skipped).

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> s = alg.session(np.zeros((2, 2500)))                # ten seconds of a flat line
    >>> s.summary["realtime"]["signal_codes"][0]
    {'flat_line': 16}
    >>> print(s.text.splitlines()[0])
    <samples> (array): 10.0 s, channels ch0 and ch1, 0 markers
    """

    def __init__(self, core: Any) -> None:
        self._core = core
        self.document: Dict[str, Any] = json.loads(core.json())
        self.summary: Dict[str, Any] = self.document["recordings"][0]
        self.diagnostics: List[Dict[str, Any]] = self.summary["diagnostics"]
        self.text: str = core.text()
        reader = core.reader_notes()
        notes = list(reader["notes"])
        if reader["frames_invalid"]:
            notes.append(f"{reader['frames_invalid']} of {reader['frames_total']} frames were invalid and skipped")
        self.notes = tuple(notes)

    def to_html(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Write the report ``alg session --html`` writes: the diagnostics and
        every chart, one self-contained HTML file that opens offline.

        Examples
        --------
        >>> import os, tempfile, numpy as np, alg_algorithm as alg
        >>> s = alg.session(10 * np.random.default_rng(0).standard_normal((2, 5000)))
        >>> p = os.path.join(tempfile.mkdtemp(), "report.html")
        >>> s.to_html(p); open(p).read(15)
        '<!DOCTYPE html>'
        """
        self._write(path, "html")

    def to_json(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Write :attr:`document` as ``alg session --json`` does.

        Examples
        --------
        >>> import json, os, tempfile, numpy as np, alg_algorithm as alg
        >>> s = alg.session(np.random.default_rng(0).standard_normal((2, 5000)))
        >>> p = os.path.join(tempfile.mkdtemp(), "summary.json")
        >>> s.to_json(p); json.load(open(p)) == s.document
        True
        """
        self._write(path, "json")

    def html(self) -> str:
        """The HTML report as a string (see :meth:`to_html`).

        Examples
        --------
        >>> import numpy as np, alg_algorithm as alg
        >>> "vega" in alg.session(np.random.default_rng(0).standard_normal((2, 5000))).html()
        True
        """
        return self._core.html()

    def _write(self, path, what):
        path = os.fspath(path)
        if isinstance(path, bytes):
            path = os.fsdecode(path)
        if not isinstance(path, str) or path in ("", "-"):
            raise ValueError(f"path: expected a file name, found {path!r}")
        try:
            self._core.write(path, what)
        except ValueError as exc:
            raise ValueError(tool_message(exc)) from None

    def __str__(self):
        return self.text

    def __repr__(self):
        s = self.summary
        return (f"<Session {s['file']!r}: {s['seconds']:g} s, {len(self.diagnostics)} diagnostics, "
                f"{(s['realtime'] or {}).get('steps', 0)} steps>")


def _from_raw(raw, picks):
    from . import mne as alg_mne

    x, names = alg_mne._picked(raw, picks)
    ann = raw.annotations
    offset = raw.first_time if ann.orig_time is not None else 0.0
    at = [int(round((float(o) - offset) * _core.RATE_HZ)) for o in ann.onset]
    labels = [str(d) for d in ann.description]
    order = sorted(range(len(at)), key=lambda i: at[i])
    filenames = [f for f in getattr(raw, "filenames", ()) or () if f]
    name = os.fspath(filenames[0]) if filenames else "<mne.io.Raw>"
    return x, name, "mne", tuple(names), [at[i] for i in order], [labels[i] for i in order]


def session(source: Any, notch: Optional[int] = None, *, name: Optional[str] = None,
            labels: Optional[Sequence[str]] = None, picks: Optional[Sequence[Union[str, int]]] = None,
            format: str = "auto", channels: Optional[Sequence[Union[str, int]]] = None,
            columns: Optional[Sequence[Union[str, int]]] = None, sep: Optional[str] = None,
            unit: Optional[str] = None, strict: bool = False) -> Session:
    """Every analysis of a whole recording, with diagnostics: ``alg session``.

    The tool's own code runs: the real-time path (blocks of 29 samples), the
    coherence of 512-sample windows every second, the focus, TBR, wave,
    quantize, radar and mindfulness reports fed from the steps (log_tbr of
    the clean steps; the alpha share for mindfulness) and, from about 6
    minutes on, the sleep path; then the diagnostics (mains interference,
    DC offset and drift, the converter rails, volts or millivolts instead of
    microvolts, channels that fail detection, analyses a short recording
    leaves out).  The figures are those of ``alg session --json`` for the
    same samples.

    Parameters
    ----------
    source : path, mne.io.Raw or array_like of float, shape (2, n)
        A recording file (read as :func:`read_recording` reads it), an MNE
        recording at 250 Hz (its annotations become markers), or two
        channels of microvolts at 250 Hz.
    notch : {None, 50, 60}
        Remove mains with the tool's notch before the analysis (``--notch``);
        the results are then those of the filtered signal.
    name, labels : str, two str, optional
        Samples: the file name and the channel labels shown in the summary
        (default "<samples>", "ch0" and "ch1").
    picks : two str or int, optional
        MNE recordings: the two channels (default the first two EEG ones).
    format, channels, columns, sep, unit, strict
        Files: as for :func:`read_recording`.

    Returns
    -------
    Session
        ``summary``, ``diagnostics``, ``text``, ``to_html(path)``.

    Raises
    ------
    OSError, TypeError, ValueError
        For a file that cannot be read, bad arguments or bad samples.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> t = np.arange(250 * 60) / 250
    >>> x = np.vstack([20 * np.sin(2 * np.pi * 10 * t)] * 2) + np.random.default_rng(0).standard_normal((2, t.size))
    >>> x += 30 * np.sin(2 * np.pi * 50 * t)                 # mains hum
    >>> s = alg.session(x)
    >>> [d["id"] for d in s.diagnostics][:1], s.summary["realtime"]["steps"]
    (['mains_50hz'], 116)
    """
    hz = notch_hz(notch, allow_none=True)
    if isinstance(source, (str, bytes, os.PathLike)):
        if name is not None or labels is not None or picks is not None:
            raise TypeError("name, labels and picks: for samples and MNE recordings; a file has its own")
        args = reader_arguments(source, format, channels, columns, sep, unit, strict)
        try:
            core = _core.session_of_path(*args, notch=hz)
        except ValueError as exc:
            raise ValueError(tool_message(exc)) from None
        return Session(core)
    if channels is not None or columns is not None or sep is not None or unit is not None or strict \
            or format != "auto":
        raise TypeError("format, channels, columns, sep, unit and strict: for files; pass the path")
    if type(source).__module__.startswith("mne.") or hasattr(source, "annotations") and hasattr(source, "info"):
        if name is not None or labels is not None:
            raise TypeError("name and labels: an MNE recording has its own")
        x, src_name, fmt, names, at, texts = _from_raw(source, picks)
    else:
        if picks is not None:
            raise TypeError("picks: for MNE recordings")
        x = check.samples(source)
        src_name = "<samples>" if name is None else name
        if not isinstance(src_name, str):
            raise TypeError(f"name: expected str, found {type(src_name).__name__}")
        names = ("ch0", "ch1") if labels is None else tuple(labels)
        if len(names) != 2 or not all(isinstance(v, str) for v in names):
            raise ValueError(f"labels: expected two channel names, found {labels!r}")
        fmt, at, texts = "array", [], []
    return Session(_core.session_of_samples(np.ascontiguousarray(x), src_name, fmt, names, at, texts, hz))
