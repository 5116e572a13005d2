"""Reports over series: the package's records equal the library's own,
called directly through ctypes on the same values."""
import ctypes

import numpy as np
import pytest

import alg_algorithm as alg
from conftest import assert_bits_equal

SERIES = {
    "smooth": 1.0 + 0.3 * np.sin(np.arange(300) / 9.0),
    "outliers": np.where(np.arange(400) % 37 == 0, 9.0, 0.5 + 0.1 * np.cos(np.arange(400) / 5.0)),
    "noisy": np.random.default_rng(3).normal(0.6, 0.2, 250),
    "short": np.array([0.4, 0.9, 0.1]),
}


def c_doubles(x):
    return np.ascontiguousarray(x, dtype=np.float64)


@pytest.mark.parametrize("name", SERIES)
@pytest.mark.parametrize("kind, code", [("attention", 0), ("stress", 2), ("fatigue", 3), ("score", 4)])
def test_focus(lib, name, kind, code):
    import alglib
    x = SERIES[name] * (100 if kind == "score" else 1)
    before = x.copy()
    got = alg.focus(x, kind=kind)
    xc, out = c_doubles(x), np.zeros(len(x))
    mean, mx, rank = ctypes.c_double(), ctypes.c_double(), ctypes.c_int()
    want = lib.focus_score_calculate(alglib.dptr(xc), len(x), alglib.dptr(out), ctypes.byref(mean),
                                     ctypes.byref(mx), ctypes.byref(rank), code)
    assert_bits_equal([got.mean, got.max], [want.mean, want.max], "mean, max")
    assert got.rank == want.rank
    assert_bits_equal(got.scores, out, "scores")
    assert np.array_equal(x, before)


@pytest.mark.parametrize("name", [n for n in SERIES if len(SERIES[n]) >= 179])
def test_radar_mindfulness_smooth_quantize(lib, name):
    import alglib
    from alglib import RadarScores
    x = SERIES[name]
    before = x.copy()

    want = RadarScores()
    lib.rader_map(alglib.dptr(x.copy()), len(x), ctypes.byref(want))
    assert vars(alg.radar(x)) == {k: getattr(want, k) for k, _ in RadarScores._fields_}

    f = (x - x.min()) / (x.max() - x.min())  # fractions 0..1
    m = alg.mindfulness(f)
    w = lib.getMindfulnessScore(alglib.dptr(c_doubles(f)), len(f))
    assert (m.stability, m.score) == (w.stability, w.score)
    assert_bits_equal([m.potential, m.percent], [w.potential, w.percent], "mindfulness")

    y = np.zeros(len(x))
    lib.smooth_pro(alglib.dptr(x.copy()), len(x), alglib.dptr(y))
    assert_bits_equal(alg.smooth(x), y, "smooth")

    q = np.zeros(len(x))
    lib.quantization_algorithm(alglib.dptr(c_doubles(x)), len(x), 1.1, 0.45, alglib.dptr(q))
    assert_bits_equal(alg.quantize(x, upper=1.1, lower=0.45), q, "quantize")
    assert np.array_equal(x, before)


def test_results_are_read_only():
    r = alg.focus(SERIES["smooth"])
    with pytest.raises(ValueError):
        r.scores[0] = 1.0
    with pytest.raises(AttributeError):
        r.mean = 0.0
