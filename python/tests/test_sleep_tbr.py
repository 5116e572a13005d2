"""Sleep and the TBR reports against the C interface and the alg tool."""
import ctypes
import json

import numpy as np
import pytest

import alg_algorithm as alg
from conftest import assert_bits_equal, read_csv, run_alg


@pytest.fixture(scope="module")
def night(simulate):
    path = simulate("--seed", "3", "--minutes", "12", "--sleep", "--blinks")
    return path, read_csv(path)


def test_sleep_equals_tool(night):
    path, x = night
    want = json.loads(run_alg("sleep", path, "--format", "json"))
    got = alg.sleep(x)
    assert want["confirmed"] is not None and got.confirmed_s == want["confirmed"]["time_s"]
    assert got.confirmed_found_s == want["confirmed"]["found_at_sample"] / 250
    onset = want["onset"]
    assert (got.onset_s, got.onset_found_s) == (onset["time_s"], onset["found_at_sample"] / 250)
    assert got.onset_criterion == "+".join(c for c in ("drop", "steady") if onset[f"{c}_criterion"])
    assert got.spindles.tolist() == [(s["start_s"], s["end_s"], s["isolated"]) for s in want["spindles"]]
    assert (got.samples, got.blocks, got.bad_blocks) == (want["samples"], want["blocks"], want["bad_blocks"])
    assert_bits_equal(got.rms_threshold, want["rms_threshold"], "rms_threshold")
    assert got.reason is None


@pytest.mark.parametrize("case", ["3 minutes", "8 minutes awake", "night cut after its first spindles"])
def test_sleep_reason_equals_tool(simulate, night, tmp_path, case):
    if case == "night cut after its first spindles":
        x = night[1][:, :106000]
        path = str(tmp_path / "cut.csv")
        np.savetxt(path, x.T, delimiter=",", fmt="%.17g", header="ch0_uv,ch1_uv", comments="")
    else:
        path = simulate("--seed", "4", "--minutes", case.split()[0])
        x = read_csv(path)
    want = json.loads(run_alg("sleep", path, "--format", "json"))
    got = alg.sleep(x)
    assert got.confirmed_s is None and want["confirmed"] is None
    assert got.onset_s == (want["onset"]["time_s"] if want["onset"] else None)
    assert got.spindles.tolist() == [(s["start_s"], s["end_s"], s["isolated"]) for s in want["spindles"]]
    if got.reason.startswith("recording too short"):  # the durations are worded differently
        assert want["reason"].startswith("recording too short: the onset search needs 6 min 8.6 s")
    else:
        assert got.reason == want["reason"]


def test_sleep_equals_c_handle_in_pieces(engine, night):
    """Sleep.process in pieces of random sizes: the confirmation after each
    piece and the final record equal alg_sleep_process fed block by block."""
    from alglib import SleepCfg, SpindleState
    _, x = night
    h = engine.alg_sleep_create()
    s = alg.Sleep()
    rng = np.random.default_rng(9)
    at, blocks_done, confirmed = 0, 0, 0
    try:
        while at < x.shape[1]:
            size = int(rng.integers(1, 3000))
            got = s.process(x[:, at:at + size])
            at = min(at + size, x.shape[1])
            while (blocks_done + 1) * 16 <= at:
                b = blocks_done
                block = np.ascontiguousarray(x[:, b * 16:(b + 1) * 16]).ravel()
                confirmed = engine.alg_sleep_process(h, block.ctypes.data_as(ctypes.POINTER(ctypes.c_double)))
                blocks_done += 1
            assert got == confirmed
        quality, spindles = SleepCfg(), SpindleState()
        engine.alg_sleep_save(h, ctypes.byref(quality), ctypes.byref(spindles))
    finally:
        engine.alg_sleep_destroy(h)
    r = s.result()
    assert confirmed > 0 and r.confirmed_s == confirmed / 250
    assert r.onset_s == spindles.onset_index / 250
    assert r.spindles["end_s"][-6:].tolist() == [e / 250 for e in spindles.spindle_end]
    assert_bits_equal(r.rms_threshold, spindles.rms_threshold)
    s.reset()
    assert s.result().samples == 0 and s.result().spindles.size == 0


def test_night_resumed_from_saved_states_equals_one_pass(night):
    """A night fed in pieces, moved into a new object through pickle or
    save()/load() between them (waiting samples and all), gives the result
    of one pass, spindles, onset and confirmation included."""
    import pickle
    _, x = night
    whole = alg.sleep(x)
    s, at, k = alg.Sleep(), 0, 0
    for size in [7, 9, 16, 5000, 33333, 20001] + [40000] * 10:
        if at >= x.shape[1]:
            break
        s.process(x[:, at:at + size])
        at += size
        s = pickle.loads(pickle.dumps(s)) if k % 2 else _moved(s)
        k += 1
    got = s.result()
    assert got.confirmed_s is not None and got.reason is None
    for field in ("onset_s", "onset_criterion", "onset_found_s", "confirmed_s", "confirmed_found_s", "samples",
                  "blocks", "bad_blocks", "rms_threshold"):
        assert getattr(got, field) == getattr(whole, field), field
    assert got.spindles.tolist() == whole.spindles.tolist()


def _moved(s):
    other = alg.Sleep()
    other.load(s.save())
    return other


def _tampered(part, value):
    s = alg.Sleep()
    s.process(np.ones((2, 1000)))
    state = list(s.save())
    if part == "clock":  # the first int holding the clock (992 samples in whole blocks)
        blob = bytearray(state[1])
        at = blob.find((992).to_bytes(4, "little"))
        blob[at:at + 4] = value.to_bytes(4, "little", signed=True)
        state[1] = bytes(blob)
    elif part == "count":
        state[3] = (value,) + state[3][1:]
    elif part == "spindles":
        state[4] = np.array(value, dtype=np.int64).reshape(-1, 3)
    else:
        state[2] = value
    return tuple(state)


@pytest.mark.parametrize("part, value, message", [
    ("clock", 2**31 - 16, "holds values no recording reaches"),
    ("clock", -16, "holds values no recording reaches"),
    ("clock", 1001, "holds values no recording reaches"),
    ("count", 992 + 16, "the sample count does not match the library's clock"),
    ("spindles", [[500, 2000, 0]], "a spindle outside the recording"),
    ("waiting", np.array([[np.inf], [0.0]]), "expected finite microvolts, found inf at channel 0, sample 0 of the waiting"),
    ("waiting", np.zeros((2, 16)), "at most 15 waiting samples"),
])
def test_tampered_sleep_state_refused(part, value, message):
    s = alg.Sleep()
    s.process(np.full((2, 500), 3.0))
    before = s.save()
    with pytest.raises(ValueError, match=message):
        s.load(_tampered(part, value))
    after = s.save()
    assert before[1] == after[1] and before[3] == after[3] and np.array_equal(before[2], after[2])


TBR_SERIES = {
    "baseline and drift": 1.0 + 0.2 * np.sin(np.arange(400) / 11.0) + np.linspace(0, 0.5, 400),
    "gaps": np.where(np.arange(300) % 17 == 0, 1000.0, 0.8 + 0.3 * np.cos(np.arange(300) / 6.0)),
    "nan gaps": np.where(np.arange(300) % 23 == 2, np.nan, np.random.default_rng(1).normal(1.0, 0.3, 300)),
}


@pytest.mark.parametrize("name", TBR_SERIES)
def test_tbr_report_equals_calculate_tbr(lib, name):
    import alglib
    x = TBR_SERIES[name]
    got = alg.tbr_report(x)
    want = lib.calculate_tbr(alglib.dptr(np.ascontiguousarray(x)), len(x))
    try:
        n = len(x)
        for key in ("low_percent", "above_count", "between_count", "below_count", "down_count", "up_count"):
            assert getattr(got, key) == getattr(want, key), key
        assert got.has_invalid == bool(want.has_invalid) == (name != "baseline and drift")
        if want.has_invalid:
            assert (got.invalid_count, got.invalid_total) == (want.invalid_count, want.invalid_total)
        assert_bits_equal([got.max_value, got.min_value, got.upper, got.lower],
                          [want.max_value, want.min_value, want.upper, want.lower], "figures")
        assert_bits_equal(got.curve, want.curve[:n], "curve")
        assert np.array_equal(got.valid_flags, want.valid_flags[:n])
        assert np.array_equal(got.down_index, want.down_index[:want.down_count])
        assert np.array_equal(got.up_index, want.up_index[:want.up_count])
    finally:
        for p in (want.curve, want.valid_flags, want.down_index, want.up_index):
            alglib.libc.free(ctypes.cast(p, ctypes.c_void_p))


@pytest.mark.parametrize("name", TBR_SERIES)
def test_tbr_wave_equals_tbr_output_wave(lib, name):
    import alglib
    x = np.nan_to_num(TBR_SERIES[name], nan=9.8).astype(np.float32)
    x[x == 1000.0] = np.float32(9.8)
    got = alg.tbr_wave(x, high=1.1, low=0.7)
    want = lib.tbr_output_wave(alglib.fptr(x), len(x), 1.1, 0.7)
    try:
        for key in ("reserved", "invalid_count", "above_count", "between_count", "below_count", "length",
                    "rise_count", "fall_count"):
            assert getattr(got, key) == getattr(want, key), key
        assert got.has_invalid == bool(want.has_invalid) == (name != "baseline and drift")
        assert np.float32(got.max_value) == want.max_value and np.float32(got.min_value) == want.min_value
        assert got.wave.dtype == np.float32 and np.array_equal(got.wave.view(np.uint32),
                                                               np.ctypeslib.as_array(want.wave, (len(x),)).view(np.uint32))
        assert np.array_equal(got.rise_index, want.rise_index[:want.rise_count])
        assert np.array_equal(got.fall_index, want.fall_index[:want.fall_count])
    finally:
        lib.freePoint()
