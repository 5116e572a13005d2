"""Real-time analysis of one headband: 29-sample blocks, a step twice a second."""
from __future__ import annotations

from typing import Any, Optional, Tuple

from . import _core
from . import _validate as check
from ._frame import to_frame
from ._types import Rows, Samples

__all__ = ["Headband", "realtime", "signal_code_name", "STEP_DTYPE", "INDEX_FIELDS", "BAND_FIELDS", "NO_STEP_YET"]

#: Row type of :meth:`Headband.process` and :func:`realtime`.
STEP_DTYPE = _core.step_dtype()
INDEX_FIELDS = ("tbr_corr_index", "log_tbr", "alpha_asymmetry", "log_beta_ratio", "log_slow_fast", "log_slow_fast_2")
BAND_FIELDS = ("alpha", "beta", "theta", "delta", "gamma")
#: ``signal_code`` of the rows of ``every_block=True`` before a headband's
#: first analysis step (after creation or :meth:`Headband.reset`): no code of
#: this signal exists yet.  :func:`signal_code_name` calls it "no_step_yet",
#: the word of the tool's JSON Lines output.
NO_STEP_YET = -1




class Headband:
    """Real-time state of one headband.

    Samples go in by any amount; they are cut into blocks of 29 per channel,
    and a remainder waits for the next call.  Any number of headbands may
    exist at once, each on its own thread if wanted (one thread at a time
    per headband).

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> hb = alg.Headband()
    >>> x = 10 * np.random.default_rng(0).standard_normal((2, 2500))
    >>> first = hb.process(x[:, :1000])
    >>> rest = hb.process(x[:, 1000:])
    >>> len(first) + len(rest), first["sample"][0]
    (16, 512)
    >>> import pickle
    >>> copy = pickle.loads(pickle.dumps(hb))       # a saved session
    >>> copy.samples_fed
    2500
    """

    def __init__(self) -> None:
        self._core = _core.Headband()

    def process(self, samples: Samples, every_block: bool = False, as_frame: bool = False) -> Rows:
        """Feed samples; return the analysis steps they completed.

        Parameters
        ----------
        samples : array_like of float, shape (2, n)
            Microvolts at 250 Hz, channel 0 first; finite, n >= 1.
        every_block : bool
            One row per 29-sample block, not only per analysis step.
        as_frame : bool
            Return a pandas DataFrame (see :func:`alg_algorithm.to_frame`).

        Returns
        -------
        ndarray, shape (m,), or pandas.DataFrame
            Rows of dtype :data:`STEP_DTYPE`, one per analysis step completed
            (or per block with `every_block`); the fields are described
            under :func:`realtime`.

        Raises
        ------
        TypeError, ValueError
            For samples that are not a finite float array of shape (2, n).

        Examples
        --------
        >>> import numpy as np, alg_algorithm as alg
        >>> steps = alg.Headband().process(np.zeros((2, 1000)))
        >>> steps["signal_code"].tolist()                   # flat lines
        [[5, 5], [5, 5], [5, 5], [5, 5]]
        """
        steps = self._core.process(check.samples(samples, finite=False), bool(every_block))
        return to_frame(steps) if as_frame else steps

    def reset(self) -> None:
        """Back to a fresh headband (state, waiting samples and sample count).

        Examples
        --------
        >>> import alg_algorithm as alg
        >>> hb = alg.Headband(); hb.reset(); hb.samples_fed
        0
        """
        self._core.reset()

    @property
    def samples_fed(self) -> int:
        """Samples per channel received since creation or reset (int)."""
        return self._core.samples_fed

    @property
    def pending(self) -> int:
        """Samples per channel waiting for a full 29-sample block (int)."""
        return self._core.pending

    def save(self) -> Tuple[Any, ...]:
        """The whole state, to resume later with :meth:`load` (picklable).

        Returns
        -------
        tuple
            The library's records of this headband (its filter states,
            rings and schedule), the waiting samples and the sample count.
            The records are in this build's memory layout: load them with
            the same version of the library.

        Examples
        --------
        >>> import numpy as np, alg_algorithm as alg
        >>> a, b = alg.Headband(), alg.Headband()
        >>> _ = a.process(np.ones((2, 700)))
        >>> b.load(a.save()); b.samples_fed
        700
        """
        return self._core.save()

    def load(self, state: Tuple[Any, ...]) -> None:
        """Continue from a state returned by :meth:`save`.

        Raises
        ------
        ValueError
            If `state` does not come from :meth:`save` of this build: wrong
            types or sizes, a schedule or sample count that no headband
            reaches, or waiting samples and rings holding values that
            :meth:`process` refuses as input.
        RuntimeError
            If another thread is using this headband.

        Examples
        --------
        >>> import alg_algorithm as alg
        >>> hb = alg.Headband(); hb.load(alg.Headband().save())
        """
        if not isinstance(state, tuple):
            raise TypeError(f"state: expected the tuple returned by Headband.save(), found {type(state).__name__}")
        try:
            self._core.load(state)
        except TypeError as exc:
            raise ValueError(f"state: expected a state returned by Headband.save(), found another tuple ({exc})") from None

    def __getstate__(self):
        return self.save()

    def __setstate__(self, state):
        self._core = _core.Headband()
        self.load(state)

    def __repr__(self):
        return f"<Headband: {self.samples_fed} samples fed, {self.pending} waiting>"


def realtime(samples: Samples, every_block: bool = False, as_frame: bool = False,
             notch: Optional[int] = None) -> Rows:
    """Real-time analysis of a whole recording by one fresh headband.

    Parameters
    ----------
    samples : array_like of float, shape (2, n)
        Microvolts at 250 Hz, channel 0 first; finite, n >= 1.  A last
        partial block of fewer than 29 samples is not analysed.
    every_block : bool
        One row per 29-sample block, not only per analysis step.
    as_frame : bool
        Return a pandas DataFrame (``signal_code`` split into
        ``signal_code_0`` and ``signal_code_1``, a seconds index; see
        :func:`alg_algorithm.to_frame`); needs pandas.
    notch : {None, 50, 60}
        Remove mains with the tool's notch filter first (``alg realtime
        --notch``, see :func:`alg_algorithm.notch`); the results are then
        those of the filtered signal.

    Returns
    -------
    ndarray or pandas.DataFrame
        Rows of dtype :data:`STEP_DTYPE`, one per analysis step completed
        (every 125 samples once the first 512 are in), or one per 29-sample
        block with `every_block`.  The fields:

    ``sample`` (int64)
        At a step, the end of its 512-sample analysis window (samples since
        the start); otherwise the samples fed so far.
    ``time_s`` (float64)
        ``sample`` / 250.
    ``step_done``, ``result_valid`` (int32)
        1 when the block ran a step, and when that step produced a fresh band
        block (both channels clean).
    ``signal_code`` (int32, shape (2,))
        Per channel: 0 clean, 1 saturation, 2 peak near 25 Hz, 3 peak near
        50 Hz, 4 jump, 5 flat line; 11/12 flag a bad correlation or log_tbr.
        -1 (:data:`NO_STEP_YET`) in the rows of `every_block` before the
        first analysis step: no code exists yet.
    ``tbr_corr_index``, ``log_tbr``, ``alpha_asymmetry``, ``log_beta_ratio``,
    ``log_slow_fast``, ``log_slow_fast_2`` (float64)
        The six indices (0 when no step ran).
    ``alpha``, ``beta``, ``theta``, ``delta``, ``gamma`` (float64)
        Mean relative band powers of both channels in percent (see
        :data:`alg_algorithm.BANDS` for what each band sums: delta is in
        effect 2-4 Hz after the 2-65 Hz pre-filter).
    ``amplitude_flag`` (int32)
        1 while a large amplitude was seen lately.
    ``settling`` (int32)
        1 while the step's window (or the latest step's) still holds the
        filters' settling: the first :data:`alg_algorithm.SETTLING_STEPS`
        steps, whose band shares the start-up transient dominates.
    ``delta_0``, ``delta_1``, ``theta_0``, ... ``low_beta_1`` (float64)
        The ten bands of each channel in percent, named as in
        :data:`alg_algorithm.BANDS` (:data:`alg_algorithm.PER_CHANNEL_FIELDS`);
        NaN before the first step.

    Raises
    ------
    TypeError, ValueError
        For samples that are not a finite float array of shape (2, n).

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> t = np.arange(250 * 10) / 250
    >>> x = np.vstack([20 * np.sin(2 * np.pi * 10 * t), 20 * np.sin(2 * np.pi * 10 * t + 0.3)])
    >>> x += np.random.default_rng(1).standard_normal(x.shape)
    >>> steps = alg.realtime(x)
    >>> len(steps), bool(steps["alpha"][-1] > 50)
    (16, True)
    """
    if notch is not None:
        from ._recording import notch as mains_notch
        samples = mains_notch(samples, notch)
    return Headband().process(samples, every_block, as_frame)


def signal_code_name(code: int, channel: int = 0) -> str:
    """The library's word for a step's signal code.

    Parameters
    ----------
    code : int
        A value of the ``signal_code`` field of :func:`realtime`.
    channel : {0, 1}
        The channel the code belongs to (code 11 means a NaN correlation on
        channel 0 and a NaN log_tbr on channel 1).

    Returns
    -------
    str
        "clean", "saturation", "peak_25hz", "peak_50hz", "jump",
        "flat_line", "correlation_nan", "log_tbr_nan",
        "correlation_infinite", "no_step_yet" (:data:`NO_STEP_YET`), or
        "unknown".

    Examples
    --------
    >>> import alg_algorithm as alg
    >>> alg.signal_code_name(4), alg.signal_code_name(11, channel=1)
    ('jump', 'log_tbr_nan')
    """
    code = check.integer(code, "code")
    channel = check.integer(channel, "channel", 0, 1)
    if code == NO_STEP_YET:
        return "no_step_yet"
    return _core.signal_code_name(max(min(code, 2**31 - 1), -2**31), channel)
