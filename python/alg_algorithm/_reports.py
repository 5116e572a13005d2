"""Reports over series of per-step values: focus, TBR, radar, mindfulness,
smoothing and quantization.

Every function copies its input, so the caller's array is never changed, and
returns the library's figures unchanged: records become frozen dataclasses
whose arrays are read-only NumPy arrays.
"""
from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from . import _core
from . import _validate as check
from ._types import SeriesLike

__all__ = ["FocusReport", "TbrReport", "TbrWave", "RadarScores", "MindfulnessScore", "focus", "tbr_report",
           "tbr_wave", "radar", "mindfulness", "smooth", "quantize"]

FOCUS_KINDS = {"attention": 0, "stress": 2, "fatigue": 3, "score": 4}
TBR_BASELINE = 120         # the first 120 valid values are the TBR baseline
TBR_INVALID = 1000.0       # marker of an invalid TBR value (within 0.001)
WAVE_GAP = np.float32(9.8)  # marker of a gap in the display wave
RADAR_MINIMUM = 179        # the radar baseline is values 59..178


def _frozen(a):
    a = np.asarray(a)
    a.flags.writeable = False
    return a


@dataclass(frozen=True, eq=False)
class FocusReport:
    """Focus report of a series of index values (see :func:`focus`).

    Attributes
    ----------
    mean : float
        Mean of the processed score series.
    max : float
        Peak of the processed score series, never below 0.
    rank : int
        Attention rank 0..99 against the reference population (``kind=
        "attention"`` only; 0 for the other kinds).
    scores : ndarray, shape (n,)
        The outlier-cleaned, smoothed score series.
    """
    mean: float
    max: float
    rank: int
    scores: np.ndarray


@dataclass(frozen=True, eq=False)
class TbrReport:
    """TBR training report (see :func:`tbr_report`).

    Attributes
    ----------
    low_percent : int
        Percent of valid values at or below `lower`.
    has_invalid : bool
        True if an input value was invalid (1000.0 or NaN).
    curve : ndarray of float64, shape (n,)
        Smoothed series; invalid positions hold the middle of the band.
    valid_flags : ndarray of int32, shape (n,)
        1 for a valid input value, 0 for an invalid one.
    invalid_count, invalid_total : int
        Number of invalid values (0 when there are none).
    above_count, between_count, below_count : int
        Valid values above `upper`, from `lower` to `upper` inclusive, and below `lower`.
    max_value, min_value : float
        Largest and smallest smoothed valid value.
    down_index : ndarray of int32, shape (down_count,)
        Positions of the downward crossings of `lower`.
    down_count : int
    up_index : ndarray of int32, shape (up_count,)
        Positions of the upward crossings of `upper`.
    up_count : int
    upper, lower : float
        Baseline mean plus and minus one standard deviation.
    """
    low_percent: int
    has_invalid: bool
    curve: np.ndarray
    valid_flags: np.ndarray
    invalid_count: int
    above_count: int
    between_count: int
    below_count: int
    invalid_total: int
    max_value: float
    min_value: float
    down_index: np.ndarray
    down_count: int
    up_index: np.ndarray
    up_count: int
    upper: float
    lower: float


@dataclass(frozen=True, eq=False)
class TbrWave:
    """TBR display wave (see :func:`tbr_wave`); figures in single precision.

    Attributes
    ----------
    reserved : int
        Always 0.
    has_invalid : bool
        True if an input value was the gap marker 9.8.
    invalid_count : int
        Number of gap markers.
    above_count, between_count, below_count : int
        Wave values above `high`, above `low` and at most `high`, at most `low`.
    max_value, min_value : float
        Largest finite wave value (at least -2) and smallest (at most 2).
    wave : ndarray of float32, shape (n,)
        The wave with its gaps filled.
    length : int
        n.
    rise_index : ndarray of int32, shape (rise_count,)
        Positions where the wave rises into the band.
    rise_count : int
    fall_index : ndarray of int32, shape (fall_count,)
        Positions where the wave falls out of it.
    fall_count : int
    """
    reserved: int
    has_invalid: bool
    invalid_count: int
    above_count: int
    between_count: int
    below_count: int
    max_value: float
    min_value: float
    wave: np.ndarray
    length: int
    rise_index: np.ndarray
    rise_count: int
    fall_index: np.ndarray
    fall_count: int


@dataclass(frozen=True)
class RadarScores:
    """Five radar-chart scores, each an int (see :func:`radar`)."""
    spread_score: int
    low_share_score: int
    trend_score: int
    peak_score: int
    mean_score: int


@dataclass(frozen=True)
class MindfulnessScore:
    """Mindfulness score of a series of per-step fractions (see :func:`mindfulness`).

    Attributes
    ----------
    stability : int
        Stability score.
    potential : float
        Potential (best good stretch).
    percent : float
        Share of good values, in percent.
    score : int
        Overall score.
    """
    stability: int
    potential: float
    percent: float
    score: int


def focus(series: SeriesLike, kind: str = "attention") -> FocusReport:
    """Focus report of a series of index values.

    The values are mapped to scores by `kind`, outlier-cleaned and smoothed;
    the report gives their mean and peak and, for attention, the rank
    against the reference population.

    Parameters
    ----------
    series : array_like, shape (n,)
        Index values, one per analysis step, for example the ``log_tbr``
        field of :func:`realtime` for attention.  n >= 1, finite.
    kind : {"attention", "stress", "fatigue", "score"}
        How values become scores: the attention, stress or fatigue map, or
        "score" for values that already are scores 0..99.

    Returns
    -------
    FocusReport
        mean, max, rank and the processed score series.

    Raises
    ------
    TypeError, ValueError
        For a series that is not 1-D real numbers, is empty or not finite,
        or an unknown kind.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> r = alg.focus(np.linspace(0.2, 0.8, 60), kind="attention")
    >>> 0 <= r.rank <= 99 and r.scores.shape
    (60,)
    """
    kind = check.choice(kind, "kind", tuple(FOCUS_KINDS))
    x = check.series(series)
    d = _core.focus(x, FOCUS_KINDS[kind])
    return FocusReport(mean=d["mean"], max=d["max"], rank=d["rank"], scores=_frozen(d["scores"]))


def tbr_report(series: SeriesLike) -> TbrReport:
    """TBR training report: thresholds, zones, crossings and the smoothed curve.

    The first 120 valid values are the baseline; its mean plus and minus one
    standard deviation are the thresholds `upper` and `lower`.

    Parameters
    ----------
    series : array_like, shape (n,)
        TBR values, one per step.  A value within 0.001 of 1000.0, or NaN,
        marks an invalid value, which is left out.  At least 122 valid values
        (the baseline and two more); infinities are refused.

    Returns
    -------
    TbrReport
        Every field of the library's record, its arrays as NumPy arrays.

    Raises
    ------
    TypeError, ValueError
        For a series that is not 1-D real numbers, holds an infinity or has
        fewer than 122 valid values.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> tbr = 1.0 + 0.2 * np.sin(np.arange(300) / 10.0)
    >>> r = alg.tbr_report(tbr)
    >>> r.curve.shape, r.lower < r.upper
    ((300,), True)
    """
    x = check.series(series, allow_nan=True)
    valid = int(np.count_nonzero(~(np.isnan(x) | (np.abs(x - TBR_INVALID) <= 0.001))))
    if valid < TBR_BASELINE + 2:
        raise ValueError(f"series: expected at least {TBR_BASELINE + 2} valid values (a {TBR_BASELINE}-value "
                         f"baseline and two more), found {valid}")
    d = _core.tbr_report(x)
    return TbrReport(**{k: _frozen(v) if isinstance(v, np.ndarray) else v for k, v in d.items()})


def tbr_wave(series: SeriesLike, high: float, low: float) -> TbrWave:
    """TBR display wave against the band (low, high].

    Parameters
    ----------
    series : array_like, shape (n,)
        TBR values, converted to single precision (float32); values equal to
        float32 9.8 are gaps, filled in the wave.  n >= 1, finite.
    high, low : float
        Band edges, ``high > low`` (converted to float32).

    Returns
    -------
    TbrWave
        Every field of the library's record; arrays as NumPy arrays.

    Raises
    ------
    TypeError, ValueError
        For a bad series, non-finite edges or ``high <= low``.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> w = alg.tbr_wave(1.0 + 0.5 * np.sin(np.arange(200) / 8.0), high=1.2, low=0.8)
    >>> w.wave.dtype, w.length
    (dtype('float32'), 200)
    """
    x = check.series(series, dtype=np.float32)
    hi, lo = check.real(high, "high"), check.real(low, "low")
    if not np.float32(hi) > np.float32(lo):
        raise ValueError(f"high and low: expected high > low, found high={hi}, low={lo}")
    d = _core.tbr_wave(x, hi, lo)
    return TbrWave(**{k: _frozen(v) if isinstance(v, np.ndarray) else v for k, v in d.items()})


def radar(series: SeriesLike) -> RadarScores:
    """Five radar-chart scores of a series.

    Parameters
    ----------
    series : array_like, shape (n,)
        Per-step values, n >= 179 (the baseline is values 59..178), finite;
        the baseline must keep some spread after outlier cleaning.

    Returns
    -------
    RadarScores

    Raises
    ------
    TypeError, ValueError
        For a bad or too short series, or a baseline without spread.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> s = alg.radar(50 + 10 * np.sin(np.arange(400) / 7.0))
    >>> sorted(vars(s))
    ['low_share_score', 'mean_score', 'peak_score', 'spread_score', 'trend_score']
    """
    x = check.series(series, minimum=RADAR_MINIMUM)
    return RadarScores(**_core.radar(x))


def mindfulness(series: SeriesLike, percent: bool = False) -> MindfulnessScore:
    """Mindfulness score of a series of per-step fractions.

    Parameters
    ----------
    series : array_like, shape (n,)
        Fractions 0..1, one per step, for example the ``alpha`` field of
        :func:`realtime` divided by 100 (a value counts as good strictly
        above 0.38).  n >= 1, finite.
    percent : bool
        The values are percentages 0..100 (divided by 100 first), as
        ``alg report mindfulness --percent``.

    Returns
    -------
    MindfulnessScore

    Raises
    ------
    TypeError, ValueError
        For a series that is not 1-D real numbers, is empty or not finite,
        or holds a value outside 0..1 (after dividing by 100 with
        `percent`): the score of such values means nothing.

    Examples
    --------
    >>> import numpy as np, alg_algorithm as alg
    >>> m = alg.mindfulness(np.full(100, 0.5))
    >>> m.percent, m.score
    (100.0, 65)
    >>> alg.mindfulness(np.full(100, 50.0), percent=True) == m
    True
    """
    if not isinstance(percent, bool):
        raise TypeError(f"percent: expected bool, found {type(percent).__name__}")
    x = check.series(series)
    if percent:
        x = x / 100.0
    outside = np.flatnonzero(~((x >= 0.0) & (x <= 1.0)))
    if outside.size:
        i = int(outside[0])
        hint = " after dividing by 100" if percent else " (for percentages use percent=True, which divides by 100)"
        raise ValueError(f"series: mindfulness values are fractions from 0 to 1, found {x[i]:g} at index {i}{hint}")
    return MindfulnessScore(**_core.mindfulness(x))


def smooth(series: SeriesLike) -> np.ndarray:
    """Five-point moving average (the first and last two values kept).

    Parameters
    ----------
    series : array_like, shape (n,)
        n >= 1, finite.

    Returns
    -------
    ndarray of float64, shape (n,)
        The smoothed series (the input is not changed).

    Examples
    --------
    >>> import alg_algorithm as alg
    >>> alg.smooth([0.0, 0.0, 5.0, 0.0, 0.0, 0.0]).tolist()
    [0.0, 0.0, 1.0, 1.0, 0.0, 0.0]
    """
    return _core.smooth(check.series(series))


def quantize(series: SeriesLike, upper: float, lower: float) -> np.ndarray:
    """Linear map with `upper` -> 60 and `lower` -> 40, clamped to 0..100.

    Parameters
    ----------
    series : array_like, shape (n,)
        n >= 1, finite.
    upper, lower : float
        Finite and different.

    Returns
    -------
    ndarray of float64, shape (n,)

    Examples
    --------
    >>> import alg_algorithm as alg
    >>> alg.quantize([0.6, 1.2], upper=1.2, lower=0.6).tolist()
    [40.0, 60.0]
    """
    x = check.series(series)
    up, lo = check.real(upper, "upper"), check.real(lower, "lower")
    if up == lo:
        raise ValueError(f"upper and lower: expected two different values, found both {up}")
    return _core.quantize(x, up, lo)
