"""EEG analysis of a two-channel, 250 Hz headband.

NumPy float64 arrays in microvolts, shape ``(2, n)`` (channel 0 first), go
in; NumPy structured arrays and frozen dataclasses come out.  Every figure is
the C library's own, bit for bit; reading files, the session summary and the
mains notch are the ``alg`` tool's own code.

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

What the figures are
--------------------
Filters.  Every 29-sample block passes two filter stages: stage 1 a 2-65 Hz
band-pass with a 49-51 Hz stop band, stage 2 a 22 Hz high-pass.  The first
analysis step comes after 512 samples (the 18th block), then one every 125
samples (twice a second), on the latest 512-sample window (2.048 s).

Checks.  At a step each channel's raw window gets a code: 1 saturation
(more than 128 of the newest 255 samples above 201600 uV, the converter's
positive rail), 2 an isolated peak near 25 Hz, 3 near 50 Hz, 4 a jump (two
consecutive samples more than 1000 uV apart), 5 a flat line (20
consecutive differences adding up to less than 5 uV); 0 clean.
Both channels clean: the step gives a fresh result (``result_valid`` 1).
The amplitude watch (``amplitude_flag``) is raised by a stage-1 sample
beyond +-100 uV and held for 18 more blocks.  The tool refuses samples
beyond 1e6 uV (``MAX_MICROVOLTS``): no EEG front end gives them.

Bands (relative power in percent of a Hamming-windowed 512-point spectrum of
the stage-1 window, the mean of the two channels): delta 1-4 Hz, theta
4-8 Hz, alpha 8-13 Hz, beta 13-37 Hz, gamma 37-45 Hz; the indices also use
13-22 Hz and 20-37 Hz.

Indices of a step:
    ``log_tbr``          log10(theta 4-8 Hz / 13-22 Hz), the channels'
                         mean, clamped to [-1, 3]
    ``tbr_corr_index``   log_tbr minus twice the correlation of the two
                         channels' stage-2 windows
    ``alpha_asymmetry``  log10(alpha of channel 1) - log10(alpha of
                         channel 0)
    ``log_beta_ratio``   log10(20-37 Hz / 13-37 Hz), the channels' mean
    ``log_slow_fast``    log10(1-13 Hz / 13-37 Hz), the channels' mean
                         (``log_slow_fast_2`` is the same value)

Which series feeds which report (as :func:`session` and ``alg session``
feed them): ``log_tbr`` of the clean steps feeds :func:`focus` (attention),
:func:`quantize`, :func:`radar`; ``log_tbr`` of every step, 1000 where the
step gave no fresh result, feeds :func:`tbr_report`, whose thresholds set
the band of :func:`tbr_wave` (the same series, 9.8 for the gaps); the alpha
share of the clean steps (``alpha`` / 100) feeds :func:`mindfulness`.

Threads.  Each :class:`Headband` and :class:`Sleep` is used by one thread at
a time (a second thread meets a RuntimeError); any number of them may run
on as many threads.  A call of at least 232 samples releases the
interpreter lock, so that headbands on several threads run in parallel; a
smaller call keeps it, because handing the lock over would cost more than
the call (many headbands fed a block at a time go as fast on one thread as
on several).  Feed pieces of a second or more to gain from threads, or use
processes (:mod:`alg_algorithm.batch`).
"""
import os as _os

try:
    from . import _core  # noqa: F401
except ImportError as _exc:  # the source folder, not a build or an install
    _here = _os.path.dirname(_os.path.abspath(__file__))
    if not any(name.startswith("_core.") and not name.endswith(".pyi") for name in _os.listdir(_here)):
        raise ImportError(
            f"alg_algorithm: the compiled core (_core) is not in {_here}: this is the package's source folder. "
            "Build the project and put <build>/python on PYTHONPATH (or install it, see the README's Python "
            "section), and run Python from outside python/ of the source tree") from None
    raise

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
#: The largest magnitude of a sample the tool accepts, in microvolts.
MAX_MICROVOLTS = _core.MAX_MICROVOLTS
#: Version of the package (that of the C library it wraps).
__version__ = _library_version()

__all__ = ["Headband", "realtime", "signal_code_name", "STEP_DTYPE", "INDEX_FIELDS", "BAND_FIELDS", "NO_STEP_YET",
           "Sleep", "SleepResult", "sleep", "MAX_MICROVOLTS", "to_frame", "Event", "Recording", "notch", "read_recording", "Session",
           "session",
           "SPINDLE_DTYPE", "RATE_HZ", "COHERENCE_DTYPE", "coherence", "Frame", "Frames", "parse_frame", "read_frames",
           "FocusReport", "MindfulnessScore", "RadarScores", "TbrReport", "TbrWave", "focus", "mindfulness",
           "quantize", "radar", "smooth", "tbr_report", "tbr_wave", "BANDS", "Band", "PREFILTER", "SETTLING_STEPS",
           "PER_CHANNEL_FIELDS", "events", "EVENT_DTYPE", "EVENT_KINDS"]
