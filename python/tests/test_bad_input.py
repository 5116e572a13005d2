"""Bad input to every public function: a TypeError or ValueError that says
what was expected and what was found, never a crash or a silent result."""
import numpy as np
import pytest

import alg_algorithm as alg

GOOD = np.zeros((2, 1000))
SERIES = np.linspace(0.0, 1.0, 300)


def two_channel_cases(fn):
    """The same table of bad sample arrays for every function taking (2, n)."""
    return [
        (fn, ("text",), TypeError, r"expected an array of numbers, found str"),
        (fn, ([[1.0, 2.0], [3.0]],), TypeError, r"expected an array of numbers"),
        (fn, (np.zeros((2, 600), dtype=np.int16),), TypeError, r"expected floating-point .* found dtype int16"),
        (fn, (np.zeros((2, 600), dtype=complex),), TypeError, r"found dtype complex128"),
        (fn, (np.zeros(600),), ValueError, r"expected shape \(2, n\).* found \(600,\)"),
        (fn, (np.zeros((600, 2)),), ValueError, r"found \(600, 2\) \(transpose it with \.T\)"),
        (fn, (np.zeros((3, 600)),), ValueError, r"found \(3, 600\)"),
        (fn, (np.zeros((2, 0)),), ValueError, r"expected at least one sample .* found an empty array"),
        (fn, (np.where(np.arange(1200).reshape(2, 600) == 700, np.nan, 0.0),), ValueError,
         r"expected finite microvolts, found nan at channel 1, sample 100"),
        (fn, (np.where(np.arange(1200).reshape(2, 600) == 3, np.inf, 0.0),), ValueError,
         r"found inf at channel 0, sample 3"),
    ]


def series_cases(fn, *extra):
    return [
        (fn, (None, *extra), TypeError, r"expected real numbers, found dtype object"),
        (fn, (np.array(["a", "b"]), *extra), TypeError, r"found dtype <U1"),
        (fn, (np.zeros((2, 300)), *extra), ValueError, r"expected a 1-D series, found shape \(2, 300\)"),
        (fn, (np.array([]), *extra), ValueError, r"found an empty series"),
        (fn, (np.r_[SERIES, np.nan], *extra), ValueError, r"expected finite values, found nan at index 300"),
        (fn, (np.r_[np.inf, SERIES], *extra), ValueError, r"found inf at index 0"),
    ]


def tampered(index=None, value=None, ring=None):
    """A state saved after 1000 samples with one part replaced: the sample
    count (index 5), the waiting samples (4), or one value of the raw ring."""
    hb = alg.Headband()
    hb.process(np.ones((2, 1000)))
    state = list(hb.save())
    if index is not None:
        state[index] = value
    if ring is not None:
        store = np.frombuffer(state[3], dtype=np.float64).copy()
        store[36 + 8 + ring] = np.inf  # the raw ring follows the two filter states
        state[3] = store.tobytes()
    return tuple(state)


def bad_schedule():
    """A saved state whose step length was changed."""
    state = list(alg.Headband().save())
    sched = np.frombuffer(state[2], dtype=np.intc).copy()
    sched[1] = 0
    state[2] = sched.tobytes()
    return tuple(state)


CASES = (
    two_channel_cases(alg.coherence)
    + [
        (alg.coherence, (np.zeros((2, 511)),), ValueError, r"at least one window of 512 samples .* found 511"),
        (alg.coherence, (GOOD, 0), ValueError, r"hop: expected 1 \.\. .* found 0"),
        (alg.coherence, (GOOD, 2.5), TypeError, r"hop: expected an integer, found float"),
    ]
    + series_cases(alg.focus)
    + [(alg.focus, (SERIES, "calm"), ValueError, r"kind: expected one of 'attention', .* found 'calm'"),
       (alg.focus, (SERIES, 0), TypeError, r"kind: expected one of .* found int")]
    + series_cases(alg.radar)
    + [(alg.radar, (SERIES[:178],), ValueError, r"expected at least 179 values, found 178 values"),
       (alg.radar, (np.ones(200),), ValueError, r"radar baseline \(values 59-178\) has no spread")]
    + series_cases(alg.mindfulness)
    + [(alg.mindfulness, (np.full(100, 50.0),), ValueError,
        r"values are fractions from 0 to 1, found 50 at index 0 \(for percentages use percent=True"),
       (alg.mindfulness, (np.r_[0.5, -0.1],), ValueError, r"found -0.1 at index 1"),
       (alg.mindfulness, (np.full(3, 150.0), True), ValueError, r"found 1.5 at index 0 after dividing by 100"),
       (alg.mindfulness, (SERIES, 1), TypeError, r"percent: expected bool, found int")]
    + series_cases(alg.smooth)
    + series_cases(alg.quantize, 1.2, 0.6)
    + [(alg.quantize, (SERIES, 1.0, 1.0), ValueError, r"expected two different values, found both 1\.0"),
       (alg.quantize, (SERIES, "1", 0.5), TypeError, r"upper: expected a real number, found str"),
       (alg.quantize, (SERIES, np.nan, 0.5), ValueError, r"upper: expected a finite number, found nan")]
    + [(alg.parse_frame, (12,), TypeError, r"expected str or bytes, found int"),
       (alg.parse_frame, ("0113\x00ab",), ValueError, r"found a NUL character at position 4"),
       (alg.parse_frame, ("01é3",), ValueError, r"found the character 'é' at position 2"),
       (alg.read_frames, ("/no/such/file",), FileNotFoundError, r"No such file"),
       (alg.read_frames, (__file__, 1), TypeError, r"strict: expected bool, found int"),
       (alg.read_frames, (__file__,), ValueError, r"none of the \d+ frames held samples \(line 1: ")]
)
CASES += (
        two_channel_cases(alg.realtime) + two_channel_cases(alg.sleep)
        + two_channel_cases(lambda x: alg.Headband().process(x))
        + two_channel_cases(lambda x: alg.Sleep().process(x))
        + [(alg.tbr_report, (np.r_[np.full(121, 1.0)],), ValueError,
            r"expected at least 122 valid values .* found 121"),
           (alg.tbr_report, (np.r_[SERIES[:100], np.full(200, 1000.0)],), ValueError, r"found 100"),
           (alg.tbr_report, (np.r_[SERIES, np.inf],), ValueError, r"expected finite values or NaN, found inf"),
           (alg.tbr_report, (np.zeros((2, 200)),), ValueError, r"expected a 1-D series"),
           (alg.tbr_wave, (SERIES, 0.5, 0.5), ValueError, r"expected high > low, found high=0\.5, low=0\.5"),
           (alg.tbr_wave, (SERIES, 0.5, None), TypeError, r"low: expected a real number, found NoneType"),
           (alg.tbr_wave, (np.array([]), 1.0, 0.5), ValueError, r"found an empty series"),
           (alg.Headband().load, ((1, b"", b"", b"", GOOD, 0),), ValueError, r"wrong sizes"),
           (alg.Headband().load, (bad_schedule(),), ValueError, r"expected the schedule of a state saved by "
            r"Headband.save\(\), found first_step 512, step 0, nfft 512"),
           (alg.Headband().load, ({"a": 1},), TypeError, r"expected the tuple returned by Headband.save\(\)"),
           (alg.Headband().load, ((7,),), ValueError, r"expected a state saved by Headband.save\(\)"),
           # Tampered states: the count's range, its fit with the schedule,
           # and input samples that process() refuses.
           *[(alg.Headband().load, (tampered(5, fed),), ValueError,
              r"expected a sample count that is a whole number of 29-sample blocks from 0 to 2\*\*53, found " + str(fed))
             for fed in (2**63 - 1 - (2**63 - 1) % 29, 2**64 * 29, -29, 1001, 2**53 + 29)],
           (alg.Headband().load, (tampered(5, 29),), ValueError, r"the schedule's count \(\d+\) does not fit the sample "
            r"count \(29\)"),
           (alg.Headband().load, (tampered(4, np.array([[1.0, np.nan], [2.0, 3.0]])),), ValueError,
            r"state: expected finite microvolts, found nan at channel 0, sample 1 of the waiting samples"),
           (alg.Headband().load, (tampered(4, np.zeros((2, 3), dtype=np.int64)),), ValueError,
            r"expected at most 28 waiting samples .* of dtype int64"),
           (alg.Headband().load, (tampered(ring=541 + 7),), ValueError,
            r"state: expected finite microvolts, found inf at channel 1, position 7 of the raw ring"),
           (alg.Headband().__setstate__, (tampered(5, 2**62 * 29),), ValueError, r"sample count"),  # unpickling
           ]
        + series_cases(alg.tbr_wave, 1.0, 0.5)[:4]
    )


@pytest.mark.parametrize("fn, args, error, message", CASES,
                         ids=[f"{getattr(c[0], '__name__', 'fn')}-{i}" for i, c in enumerate(CASES)])
def test_bad_input(fn, args, error, message):
    with pytest.raises(error, match=message):
        fn(*args)


def test_compiled_core_checks_shapes_itself():
    """Called directly, past the Python checks, the core still refuses bad sizes."""
    from alg_algorithm import _core
    for call in (lambda: _core.coherence(np.zeros((3, 600)), 512), lambda: _core.coherence(np.zeros((2, 100)), 1),
                 lambda: _core.radar(np.zeros(10)), lambda: _core.smooth(np.zeros((2, 2))),
                 lambda: _core.focus(np.zeros(5), 1), lambda: _core.quantize(np.zeros(3), 1.0, 1.0),
                 lambda: _core.Headband().process(np.zeros((3, 5)), False), lambda: _core.Sleep().process(np.zeros(5)),
                 lambda: _core.tbr_report(np.zeros((2, 2))), lambda: _core.tbr_wave(np.zeros(0), 1.0, 0.0),
                 lambda: _core.Headband().load((1, b"", b"", b"", np.zeros((2, 40)), 0))):
        with pytest.raises(ValueError):
            call()


def test_tampered_state_is_refused_whole():
    """A refused state leaves the headband as it was; a count near the top
    of the range is processed with exact, positive times up to the limit."""
    hb = alg.Headband()
    hb.process(GOOD)
    before = hb.save()
    with pytest.raises(ValueError, match="raw ring"):
        hb.load(tampered(ring=3))
    after = hb.save()
    assert all(np.array_equal(a, b) if isinstance(a, np.ndarray) else a == b for a, b in zip(before, after))
    top = (2**53 // 29) * 29 - 29 * 60
    hb.load(tampered(5, top))
    rows = hb.process(np.ones((2, 29 * 40)))
    assert len(rows) > 0 and (rows["sample"] > top - 512).all() and (rows["time_s"] == rows["sample"] / 250).all()
    with pytest.raises(ValueError, match=r"a headband counts at most 2\*\*53 samples .* \(reset\(\) or start a new"):
        hb.process(np.ones((2, 29 * 21)))
