"""Sleep onset and regular sleep spindles: 16-sample blocks."""
from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Tuple

import numpy as np

from . import _core
from . import _validate as check
from ._types import Samples

__all__ = ["Sleep", "SleepResult", "sleep", "SPINDLE_DTYPE"]

RATE_HZ = 250
HISTORY_SAMPLES = 360 * 256      # the onset search needs 360 steps of 256 samples
THRESHOLD_SAMPLES = 1875 * 16    # the spindle threshold needs 1875 blocks (120 s)

#: One recognised spindle: start and end in seconds, and whether it was
#: dropped for having no neighbour within 30 s.
SPINDLE_DTYPE = np.dtype([("start_s", np.float64), ("end_s", np.float64), ("isolated", np.bool_)])


def _minutes(samples):
    tenths = round(samples * 10 / RATE_HZ)
    return f"{tenths // 600} min {tenths % 600 / 10:.1f} s"


@dataclass(frozen=True, eq=False)
class SleepResult:
    """What the sleep path found in a recording (see :func:`sleep`).

    Attributes
    ----------
    onset_s : float or None
        Sleep onset in seconds from the start, None when none was found.
    onset_criterion : str or None
        What dated the onset: "drop" (the 20-45 Hz power dropped clearly),
        "steady" (it levelled off) or "drop+steady".
    onset_found_s : float or None
        When the onset was found (it is dated back in time).
    confirmed_s : float or None
        The library's confirmation of sleep with regular spindles, in
        seconds; None when not confirmed.
    confirmed_found_s : float or None
        When it was confirmed.
    spindles : ndarray, shape (m,), dtype :data:`SPINDLE_DTYPE`
        The spindles recognised, with ``start_s``, ``end_s`` and ``isolated``.
    reason : str or None
        Why sleep was not confirmed; None when it was.
    samples, blocks, bad_blocks : int
        Samples per channel received, 16-sample blocks analysed and blocks
        flagged as artifacts.
    rms_threshold : float
        The spindle-band RMS threshold at the end (0 until it is known).
    """
    onset_s: object
    onset_criterion: object
    onset_found_s: object
    confirmed_s: object
    confirmed_found_s: object
    spindles: np.ndarray
    reason: object
    samples: int
    blocks: int
    bad_blocks: int
    rms_threshold: float


def _result(d):
    onset, confirmed = d["onset_sample"], d["confirmed_sample"]
    spindles = np.empty(len(d["spindle_start"]), dtype=SPINDLE_DTYPE)
    spindles["start_s"] = np.asarray(d["spindle_start"], dtype=np.float64) / RATE_HZ
    spindles["end_s"] = np.asarray(d["spindle_end"], dtype=np.float64) / RATE_HZ
    spindles["isolated"] = d["spindle_isolated"]
    spindles.flags.writeable = False
    criterion = None
    if onset != 0:
        criterion = "+".join(c for c, on in (("drop", d["by_drop"]), ("steady", d["by_steady"])) if on) or None
    blocks, bad = d["blocks"], d["bad_blocks"]
    reason = None
    if confirmed == 0:
        used = blocks * 16
        share = bad / blocks if blocks else 0.0
        if onset == 0 and used < HISTORY_SAMPLES:
            reason = (f"recording too short: the onset search needs {_minutes(HISTORY_SAMPLES)} of 20-45 Hz power "
                      f"history, the recording has {_minutes(used)}")
        elif onset == 0 and share > 0.5:
            reason = f"too many bad blocks: {100 * share:.1f}% of the blocks were flagged as artifacts"
        elif onset == 0:
            reason = "no sleep onset: the 20-45 Hz power neither dropped clearly nor levelled off"
        elif onset < 0:
            reason = "the onset criterion held within the first 46080 samples, so no spindles are followed"
        elif d["rms_threshold"] == 0.0 or used < THRESHOLD_SAMPLES:
            reason = "no spindle threshold yet: it needs 2 minutes of good signal"
        else:
            kept = int(np.count_nonzero(~spindles["isolated"]))
            reason = (f"onset found, but only {kept} regular spindles were recognised after it (six, none more "
                      "than 30 s from its neighbours, are needed)")
            if share > 0.5:
                reason += f"; {100 * share:.1f}% of the blocks were flagged as artifacts"
    seconds = lambda s: None if s == 0 else s / RATE_HZ  # noqa: E731
    return SleepResult(onset_s=seconds(onset), onset_criterion=criterion,
                       onset_found_s=seconds(d["onset_found_at"]) if onset != 0 else None,
                       confirmed_s=seconds(confirmed),
                       confirmed_found_s=seconds(d["confirmed_found_at"]) if confirmed != 0 else None,
                       spindles=spindles, reason=reason, samples=d["samples"], blocks=blocks, bad_blocks=bad,
                       rms_threshold=d["rms_threshold"])


class Sleep:
    """Sleep-path state of one recording.

    Samples go in by any amount, cut into blocks of 16 per channel; a
    remainder waits for the next call.  Any number of recordings may be
    followed at once, on any threads (one thread at a time per object).
    Like :class:`Headband`, the state is saved and restored with
    :meth:`save`/:meth:`load` or pickle, so that a batch worker can resume a
    night where another left it.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> s = alg.Sleep()
    >>> x = 10 * np.random.default_rng(0).standard_normal((2, 250 * 60))
    >>> s.process(x)                 # 0 until sleep is confirmed
    0
    >>> s.result().reason[:20]
    'recording too short:'
    """

    def __init__(self) -> None:
        self._core = _core.Sleep()

    def process(self, samples: Samples) -> int:
        """Feed samples; return the confirmation so far.

        Parameters
        ----------
        samples : array_like of float, shape (2, n)
            Microvolts at 250 Hz, channel 0 first; finite, n >= 1.

        Returns
        -------
        int
            0 until sleep with regular spindles is confirmed, then the
            sample index the library reports for it (unchanged afterwards).

        Raises
        ------
        TypeError, ValueError
            For samples that are not a finite float array of shape (2, n).

        Examples
        --------
        >>> import numpy as np, alg_algorithm as alg
        >>> alg.Sleep().process(np.zeros((2, 160)))
        0
        """
        return self._core.process(check.samples(samples, finite=False))

    def result(self) -> SleepResult:
        """Everything found so far, as a :class:`SleepResult`.

        Examples
        --------
        >>> import alg_algorithm as alg
        >>> alg.Sleep().result().spindles.shape
        (0,)
        """
        return _result(self._core.result())

    def reset(self) -> None:
        """Start a new recording (the library's sleep reset plus the counts here).

        Like the library's reset, it clears the clock, onset and spindle
        results and keeps the histories, flags and filter states; create a
        new :class:`Sleep` for a state as at load.

        Examples
        --------
        >>> import alg_algorithm as alg
        >>> s = alg.Sleep(); s.reset(); s.result().samples
        0
        """
        self._core.reset()

    def save(self) -> Tuple[Any, ...]:
        """The whole state, to resume later with :meth:`load` (picklable).

        Returns
        -------
        tuple
            The library's state of the recording (filter states, buffers,
            histories and spindle records, in this build's memory layout:
            load it with the same version of the library), the waiting
            samples, and the counts, onset and spindles found so far.

        Examples
        --------
        >>> import numpy as np, alg_algorithm as alg
        >>> a, b = alg.Sleep(), alg.Sleep()
        >>> _ = a.process(np.ones((2, 700)))
        >>> b.load(a.save()); b.result().samples
        700
        """
        return self._core.save()

    def load(self, state: Tuple[Any, ...]) -> None:
        """Continue from a state returned by :meth:`save`.

        Raises
        ------
        ValueError
            If `state` does not come from :meth:`save` of this build: wrong
            types or sizes, a clock, flag, hold or time that no recording
            reaches, counts that do not fit the clock, or waiting samples
            that :meth:`process` refuses.  The object is left as it was.
        RuntimeError
            If another thread is using this object.

        Examples
        --------
        >>> import alg_algorithm as alg
        >>> s = alg.Sleep(); s.load(alg.Sleep().save())
        """
        if not isinstance(state, tuple):
            raise TypeError(f"state: expected the tuple returned by Sleep.save(), found {type(state).__name__}")
        try:
            self._core.load(state)
        except TypeError as exc:
            raise ValueError(f"state: expected a state returned by Sleep.save(), found another tuple ({exc})") from None

    def __getstate__(self) -> Tuple[Any, ...]:
        return self.save()

    def __setstate__(self, state: Tuple[Any, ...]) -> None:
        self._core = _core.Sleep()
        self.load(state)

    def __repr__(self):
        r = self._core.result()
        return f"<Sleep: {r['samples']} samples fed>"


def sleep(samples: Samples) -> SleepResult:
    """Sleep onset and regular sleep spindles of a whole recording.

    Parameters
    ----------
    samples : array_like of float, shape (2, n)
        Microvolts at 250 Hz, channel 0 first; finite, n >= 1.  The onset
        search needs a little over 6 minutes of signal; a last partial block
        of fewer than 16 samples is not analysed.

    Returns
    -------
    SleepResult
        Onset (time and criterion), spindles, confirmation, or why nothing
        was found.

    Raises
    ------
    TypeError, ValueError
        For samples that are not a finite float array of shape (2, n).

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> r = alg.sleep(np.random.default_rng(0).standard_normal((2, 250 * 30)))
    >>> r.confirmed_s is None, r.reason.startswith("recording too short")
    (True, True)
    """
    s = Sleep()
    s.process(samples)
    return s.result()
