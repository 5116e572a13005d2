"""The band table: what each real-time band sums, as the library describes it."""
import collections

from . import _core

__all__ = ["Band", "BANDS", "PREFILTER", "SETTLING_STEPS", "PER_CHANNEL_FIELDS"]

Band = collections.namedtuple("Band", ["name", "low_hz", "high_hz", "first_bin", "last_bin", "first_bin_hz",
                                       "last_bin_hz", "effective_low_hz", "effective_high_hz", "in_total", "label"])
Band.__doc__ = """One real-time band.

``name`` (the field prefix of the per-channel shares), ``low_hz`` and
``high_hz`` (the band's edges), ``first_bin`` and ``last_bin`` (the 0-based
bins of the 512-point spectrum summed, both included, 250/512 Hz apart),
``first_bin_hz`` and ``last_bin_hz`` (their frequencies),
``effective_low_hz`` and ``effective_high_hz`` (where the band gets power
once the 2-65 Hz pre-filter has acted: delta is in effect 2-4 Hz),
``in_total`` (one of the five bands whose sum the shares divide by) and
``label`` (one line saying what is computed).
"""

_table = _core.bands()

#: The ten bands in the library's order (that of ``band_rel``, the tool's
#: ``--per-channel`` columns and the ``<name>_0``/``<name>_1`` step fields).
#: A bin on an edge between two bands counts in both; the shares are percent
#: of delta + theta + alpha + beta + gamma.
#:
#: >>> import alg_algorithm as alg
#: >>> alg.BANDS[0].label
#: 'delta: 1-4 Hz bins (0.98-3.91 Hz) after the 2-65 Hz pre-filter (-24 dB at 1 Hz), effectively 2-4 Hz'
#: >>> [b.name for b in alg.BANDS if b.in_total]
#: ['delta', 'theta', 'alpha', 'beta', 'gamma']
BANDS = tuple(Band(**b) for b in _table["table"])

#: The stage-1 pre-filter every band sees: ``pass_band_hz`` (-3 dB edges),
#: ``stop_band_hz`` (its mains stop) and its gains at 1 and 2 Hz in dB.
PREFILTER = dict(_table["prefilter"])

#: Steps at the start of a stream whose window still holds the filters'
#: settling (their ``settling`` field is 1): the first four, whose windows
#: begin before 1.8 s.
SETTLING_STEPS = _table["settling_steps"]

#: Names of the per-channel step fields, band by band: ``delta_0``,
#: ``delta_1``, ``theta_0``, ...
PER_CHANNEL_FIELDS = tuple(f"{b.name}_{c}" for b in BANDS for c in (0, 1))
