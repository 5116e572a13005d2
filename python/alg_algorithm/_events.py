"""Eye blinks and muscle bursts of a whole recording."""
from . import _core
from . import _validate as check

__all__ = ["events", "EVENT_DTYPE", "EVENT_KINDS"]

#: Row type of :func:`events`.
EVENT_DTYPE = _core.event_dtype()
#: The ``kind`` codes of :func:`events`.
EVENT_KINDS = {1: "blink", 2: "muscle"}


def events(samples):
    """Eye blinks and muscle bursts, beside the detection codes.

    The detection codes of :func:`realtime` catch contact faults (the rail,
    jumps, flat stretches, 25/50 Hz peaks), not eye blinks or jaw clenches.
    This search judges the whole recording against its own spread:

    * blinks: each channel band-passed at 1-10 Hz (zero phase), a peak above
      5 robust standard deviations of it (and above 40 uV) in the channel's
      own polarity; peaks closer than 0.3 s are one blink, overlapping blinks
      of both channels one event (as MNE's ``find_eog_events`` does it on an
      EOG channel);
    * muscle: the 70-95 Hz envelope of each channel (clear of 50/60 Hz mains
      and their harmonics), z-scored against the recording's median and
      spread, both channels' scores summed over sqrt(2), low-passed at 4 Hz,
      above 4 for at least 0.1 s (as MNE's ``annotate_muscle_zscore``).

    Around a contact fault (a jump of more than 1000 uV between neighbours,
    or the converter rail) neither reports anything: the codes cover those.
    Validated on ``alg simulate --blinks --muscle`` recordings: sensitivity
    and precision of at least 0.95 each.

    Parameters
    ----------
    samples : array_like of float, shape (2, n)
        Microvolts at 250 Hz, channel 0 first, finite.  Recordings shorter
        than 2 s hold no events.

    Returns
    -------
    ndarray
        Rows of dtype :data:`EVENT_DTYPE`, ordered by start: ``kind``
        (1 blink, 2 muscle, see :data:`EVENT_KINDS`), ``channel`` (0, 1, or
        -1 for both), ``start``, ``peak``, ``end`` (samples; end exclusive),
        ``start_s``, ``peak_s``, ``end_s`` (seconds) and ``size`` (a blink's
        1-10 Hz peak in uV; a burst's peak score).

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> x = 10 * np.random.default_rng(0).standard_normal((2, 5000))
    >>> bump = 150 * np.hanning(75)                       # a 0.3 s blink
    >>> x[:, 2000:2075] += bump
    >>> ev = alg.events(x)
    >>> ev["kind"].tolist(), ev["channel"].tolist(), bool(2000 < ev["peak"][0] < 2075)
    ([1], [-1], True)
    """
    x = check.samples(samples)
    return _core.events(x)
