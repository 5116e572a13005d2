"""EEG analysis of a two-channel, 250 Hz headband.

NumPy float64 arrays in microvolts, shape ``(2, n)`` (channel 0 first), go
in; NumPy structured arrays and frozen dataclasses come out.  Every figure is
the C library's own, bit for bit.

Real-time analysis
    :class:`Headband`, :func:`realtime`
Sleep onset and spindles
    :class:`Sleep`, :func:`sleep`
Coherence
    :func:`coherence` (``detrend=True``: without a DC offset's bias)
Eye blinks and muscle bursts
    :func:`events`
The band table
    :data:`BANDS`, :data:`PREFILTER`
Reports over per-step series
    :func:`focus`, :func:`tbr_report`, :func:`tbr_wave`, :func:`radar`,
    :func:`mindfulness`, :func:`smooth`, :func:`quantize`
Device frames
    :func:`parse_frame`, :func:`read_frames`
Recordings and the tool's session summary
    :func:`read_recording`, :func:`notch`, :func:`session`
DataFrames
    :func:`to_frame` (and ``as_frame=True``)
MNE-Python and batches
    :mod:`alg_algorithm.mne`, :mod:`alg_algorithm.batch`
"""
from ._bands import BANDS, PER_CHANNEL_FIELDS, PREFILTER, SETTLING_STEPS, Band
from ._coherence import COHERENCE_DTYPE, coherence
from ._events import EVENT_DTYPE, EVENT_KINDS, events
from ._frames import Frame, Frames, parse_frame, read_frames
from ._reports import (FocusReport, MindfulnessScore, RadarScores, TbrReport, TbrWave, focus, mindfulness,
                       quantize, radar, smooth, tbr_report, tbr_wave)

from ._realtime import BAND_FIELDS, INDEX_FIELDS, NO_STEP_YET, STEP_DTYPE, Headband, realtime, signal_code_name
from ._frame import to_frame
from ._recording import Event, Recording, notch, read_recording
from ._session import Session, session
from ._sleep import SPINDLE_DTYPE, Sleep, SleepResult, sleep
from ._core import version as _library_version

RATE_HZ = 250
#: Version of the package (that of the C library it wraps).
__version__ = _library_version()

__all__ = ["Headband", "realtime", "signal_code_name", "STEP_DTYPE", "INDEX_FIELDS", "BAND_FIELDS", "NO_STEP_YET",
           "Sleep", "SleepResult", "sleep", "to_frame", "Event", "Recording", "notch", "read_recording", "Session",
           "session",
           "SPINDLE_DTYPE", "RATE_HZ", "COHERENCE_DTYPE", "coherence", "Frame", "Frames", "parse_frame", "read_frames",
           "FocusReport", "MindfulnessScore", "RadarScores", "TbrReport", "TbrWave", "focus", "mindfulness",
           "quantize", "radar", "smooth", "tbr_report", "tbr_wave", "BANDS", "Band", "PREFILTER", "SETTLING_STEPS",
           "PER_CHANNEL_FIELDS", "events", "EVENT_DTYPE", "EVENT_KINDS"]
