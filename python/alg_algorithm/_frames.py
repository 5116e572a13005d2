"""Device frames: hexadecimal text frames of the headband to microvolts."""
from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Union

import numpy as np

from . import _core
from ._types import PathLike

__all__ = ["Frame", "Frames", "parse_frame", "read_frames"]

MARKER_DTYPE = np.dtype([("sample", np.int64), ("value", np.int64)])


def _frozen(a):
    a = np.asarray(a)
    a.flags.writeable = False
    return a


@dataclass(frozen=True, eq=False)
class Frame:
    """One parsed device frame (see :func:`parse_frame`).

    Attributes
    ----------
    valid : bool
        True when the frame's length byte matches its packets.
    frame_type : int
        Byte 0 of the frame.
    sample_count : int
        Sample packets in the frame.
    samples : ndarray of float64, shape (2, sample_count)
        The samples in microvolts, channel 0 first.
    flags : ndarray of bool, shape (2, sample_count)
        Status bits of each sample (0x40 for channel 0, 0x20 for channel 1).
    has_marker : bool
        True when the frame held a marker packet.
    marker_index : int
        Packet position of the (last) marker packet.
    marker_value : int
        Marker bytes 2-5, little-endian.
    """
    valid: bool
    frame_type: int
    sample_count: int
    samples: np.ndarray
    flags: np.ndarray
    has_marker: bool
    marker_index: int
    marker_value: int


@dataclass(frozen=True, eq=False)
class Frames:
    """A recording read from a file of device frames (see :func:`read_frames`).

    Attributes
    ----------
    samples : ndarray of float64, shape (2, n)
        Microvolts at 250 Hz, channel 0 first.
    flags : ndarray of bool, shape (2, n)
        Status bit of each sample.
    markers : ndarray, shape (m,), fields ``sample`` (int64) and ``value``
        Marker packets; ``sample`` is the index of the first sample after the
        marker.  Only the last marker of a frame is kept.
    frames_total, frames_invalid : int
        Frames read and frames skipped as invalid.
    invalid_notes : tuple of str
        "line N: reason" for the first few invalid frames.
    markers_lost : int
        Marker packets that shared a frame with a later marker.
    """
    samples: np.ndarray
    flags: np.ndarray
    markers: np.ndarray
    frames_total: int
    frames_invalid: int
    invalid_notes: tuple
    markers_lost: int


def _text_bytes(text, name):
    if isinstance(text, bytes):
        data = text
    elif isinstance(text, str):
        try:
            data = text.encode("ascii")
        except UnicodeEncodeError as exc:
            raise ValueError(f"{name}: expected hexadecimal digits, found the character {text[exc.start]!r} "
                             f"at position {exc.start}") from None
    else:
        raise TypeError(f"{name}: expected str or bytes, found {type(text).__name__}")
    if b"\0" in data:
        raise ValueError(f"{name}: expected hexadecimal digits, found a NUL character at position {data.index(0)}")
    return data


def parse_frame(text: Union[str, bytes]) -> Frame:
    """Parse one hexadecimal text frame of the headband.

    Parameters
    ----------
    text : str or bytes
        One frame: a 6-digit header, 16-digit packets and up to 15 ignored
        trailing digits (surrounding whitespace is stripped).

    Returns
    -------
    Frame
        The parsed record; a damaged frame gives ``valid=False`` (its other
        fields are what the parser could fill).

    Raises
    ------
    TypeError
        If `text` is neither str nor bytes.
    ValueError
        If `text` holds a NUL or a non-ASCII character.

    Examples
    --------
    >>> import alg_algorithm as alg
    >>> f = alg.parse_frame("0113000000000200002f0000000044ffffeb00")
    >>> f.valid, f.sample_count, f.samples.shape
    (True, 2, (2, 2))
    """
    d = _core.parse_frame(_text_bytes(text, "text").strip())
    d["samples"], d["flags"] = _frozen(d["samples"]), _frozen(d["flags"])
    return Frame(**d)


def read_frames(path: PathLike, strict: bool = False) -> Frames:
    """Read a text file of device frames, one per line.

    The ``alg`` tool's frame reader (``alg frames``, ``--input-format
    frames``).  Blank lines and lines starting with ``#`` are skipped.
    Invalid frames are skipped and counted (or, with `strict`, the first one
    is an error).

    Parameters
    ----------
    path : str or os.PathLike
        The file.
    strict : bool
        Raise on the first invalid frame instead of skipping it.

    Returns
    -------
    Frames
        Samples (2, n) in microvolts, flags, markers and frame counts.

    Raises
    ------
    OSError
        If the file cannot be read.
    ValueError
        If it holds no frame, no frame with samples, or (strict) an invalid one.

    Examples
    --------
    >>> import alg_algorithm as alg, tempfile, os
    >>> p = os.path.join(tempfile.mkdtemp(), "s.frames")
    >>> _ = open(p, "w").write("0113000000000200002f0000000044ffffeb00\\n")
    >>> alg.read_frames(p).samples.shape
    (2, 2)
    """
    from ._recording import reader_arguments, tool_message

    args = reader_arguments(path, "frames", strict=strict)
    try:
        d = _core.read_recording(*args)
    except ValueError as exc:
        raise ValueError(tool_message(exc)) from None
    at, labels = d["events"]
    markers = np.empty(len(labels), dtype=MARKER_DTYPE)
    markers["sample"] = at
    markers["value"] = [int(v) for v in labels]
    return Frames(samples=_frozen(d["samples"]), flags=_frozen(d["flags"]), markers=_frozen(markers),
                  frames_total=d["frames_total"], frames_invalid=d["frames_invalid"],
                  invalid_notes=tuple(d["invalid_notes"]), markers_lost=d["markers_lost"])
