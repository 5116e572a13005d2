"""Headband and realtime(): the rows equal the C handle interface fed the
same blocks (through ctypes) and the alg tool's output, bit for bit; samples
fed in pieces of any size, or through a saved and restored state, give the
rows of one whole call."""
import ctypes
import pickle

import numpy as np
import pytest

import alg_algorithm as alg
from conftest import assert_bits_equal, assert_same_rows, eeg, jsonl, read_csv, run_alg

FLOAT_FIELDS = alg.INDEX_FIELDS + alg.BAND_FIELDS
ARTIFACTS = ("--blinks", "--jumps", "--saturation", "--line", "50", "--line", "25")


def c_rows(engine, x, every_block):
    """Rows built from alg_headband_process / alg_headband_save through ctypes."""
    from alglib import AlgCfg, TimeStep
    h = engine.alg_headband_create()
    rec, sched = AlgCfg(), TimeStep()
    rows, stepped = [], False
    try:
        for b in range(x.shape[1] // 29):
            block = np.ascontiguousarray(x[:, b * 29:(b + 1) * 29]).ravel()
            r = engine.alg_headband_process(h, block.ctypes.data_as(ctypes.POINTER(ctypes.c_double)))
            if not (r.step_done or every_block):
                continue
            engine.alg_headband_save(h, ctypes.byref(rec), ctypes.byref(sched), None)
            fed = (b + 1) * 29
            # Before the first step the record holds no code of this signal.
            stepped = stepped or bool(r.step_done)
            codes = tuple(r.signal_code) if stepped else (alg.NO_STEP_YET, alg.NO_STEP_YET)
            rows.append(dict({k: getattr(r, k) for k in FLOAT_FIELDS}, sample=fed - sched.count if r.step_done else fed,
                             step_done=r.step_done, result_valid=r.result_valid,
                             signal_code=codes, amplitude_flag=rec.amplitude_flag))
    finally:
        engine.alg_headband_destroy(h)
    return rows


def assert_rows_equal(got, want, what):
    assert len(got) == len(want), f"{what}: {len(got)} rows, expected {len(want)}"
    for key in ("sample", "step_done", "result_valid", "amplitude_flag"):
        assert np.array_equal(got[key], [w[key] for w in want]), f"{what}: {key}"
    assert np.array_equal(got["signal_code"], [w["signal_code"] for w in want]), f"{what}: signal_code"
    assert np.array_equal(got["time_s"], got["sample"] / 250)
    for key in FLOAT_FIELDS:
        assert_bits_equal(got[key], [w[key] for w in want], f"{what}: {key}")


@pytest.fixture(scope="module")
def streams(simulate):
    rng = np.random.default_rng(11)
    x = eeg(90, seed=1)
    x[:, 9000:9060] += 3000.0       # an electrode pop on both channels
    x[1, 15000:15700] = 250000.0    # channel 1 at the rail
    return {
        "simulated artifacts": read_csv(simulate("--seed", "6", "--minutes", "1.5", *ARTIFACTS)),
        "eeg with pops and rail": x,
        "white noise": 30 * rng.standard_normal((2, 250 * 40)),
        "flat then signal": np.hstack([np.zeros((2, 3000)), eeg(20, seed=2)]),
    }


@pytest.mark.parametrize("every_block", [False, True])
def test_realtime_equals_c_handle(engine, streams, every_block):
    for name, x in streams.items():
        assert_rows_equal(alg.realtime(x, every_block=every_block), c_rows(engine, x, every_block), name)
    codes = np.concatenate([alg.realtime(x)["signal_code"].ravel() for x in streams.values()])
    assert {0, 1, 3, 4, 5} <= set(codes.tolist())  # the streams reach the artifact codes


def test_realtime_equals_tool(simulate):
    path = simulate("--seed", "8", "--minutes", "1", *ARTIFACTS)
    rows = jsonl(run_alg("realtime", path, "--every-block", "--format", "jsonl"))
    code = {"no_step_yet": alg.NO_STEP_YET}
    want = [dict(r, signal_code=(code.get(r["signal_0"], r["signal_code_0"]), code.get(r["signal_1"], r["signal_code_1"])),
                 **{k: np.nan if r[k] is None else r[k] for k in FLOAT_FIELDS}) for r in rows]
    got = alg.realtime(read_csv(path), every_block=True)
    assert_rows_equal(got, want, "alg realtime")
    # The rows' words are the tool's, "no_step_yet" before the first step.
    assert [alg.signal_code_name(c, 0) for c in got["signal_code"][:, 0]] == [r["signal_0"] for r in rows]
    assert [r["signal_0"] for r in rows[:17]] == ["no_step_yet"] * 17 and rows[17]["signal_0"] != "no_step_yet"


def test_pieces_and_saved_states_equal_one_call(streams):
    rng = np.random.default_rng(5)
    for name, x in streams.items():
        whole = alg.realtime(x, every_block=True)
        hb = alg.Headband()
        parts, at = [], 0
        sizes = [1, 28, 29, 30, 57, 58, 1000] + list(rng.integers(1, 400, 200))
        for k, size in enumerate(sizes):
            if at >= x.shape[1]:
                break
            parts.append(hb.process(x[:, at:at + size], every_block=True))
            at += size
            if k % 7 == 3:  # move the session into a new object mid-stream, waiting samples and all
                hb = pickle.loads(pickle.dumps(hb))
            if k % 11 == 5:
                other = alg.Headband()
                other.load(hb.save())
                hb = other
        if at < x.shape[1]:
            parts.append(hb.process(x[:, at:], every_block=True))
        pieces = np.concatenate(parts)
        assert_same_rows(pieces, whole, name)
        assert hb.samples_fed == x.shape[1] and hb.pending == x.shape[1] % 29


def test_reset_and_independent_headbands(streams):
    a, b = streams["eeg with pops and rail"], streams["white noise"]
    hb, other = alg.Headband(), alg.Headband()
    hb.process(b)
    interleaved = [hb.process(a[:, :5000]), other.process(b[:, :2000])]
    hb.reset()
    assert hb.samples_fed == 0 and hb.pending == 0
    assert_same_rows(hb.process(a), alg.realtime(a), "after reset")
    hb.reset()
    assert (hb.process(a[:, :600], every_block=True)["signal_code"][:17] == alg.NO_STEP_YET).all()
    assert other.process(b[:, 2000:]).size > 0
    assert interleaved[0].size > 0


def test_as_frame(streams):
    x = streams["simulated artifacts"]
    steps = alg.realtime(x)
    frame = alg.realtime(x, as_frame=True)
    assert list(frame.columns[:6]) == ["sample", "time_s", "step_done", "result_valid", "signal_code_0",
                                       "signal_code_1"]
    assert np.array_equal(frame["signal_code_1"], steps["signal_code"][:, 1])
    for key in FLOAT_FIELDS:
        assert_bits_equal(frame[key].to_numpy(), steps[key], key)


def test_frames_of_every_row_type(streams):
    """as_frame and to_frame: one column per value, a seconds index, or a
    DatetimeIndex from the recording's start."""
    x = streams["white noise"]
    hb = alg.Headband()
    frame = hb.process(x, every_block=True, as_frame=True)
    assert frame.index.name == "seconds" and np.array_equal(frame.index, frame["time_s"])
    coh = alg.coherence(x, as_frame=True)
    assert list(coh.columns[:3]) == ["sample", "time_s", "coherence"] and len(coh) == len(alg.coherence(x))
    dated = alg.to_frame(alg.realtime(x), start="2024-05-01 22:00:00")
    assert str(dated.index[0]) == "2024-05-01 22:00:02.048000" and dated.index.name == "time"
    spindles = alg.to_frame(alg.sleep(x).spindles)
    assert list(spindles.columns) == ["start_s", "end_s", "isolated"]
    with pytest.raises(TypeError, match="expected a 1-D structured array"):
        alg.to_frame(np.zeros(3))


def test_short_input_gives_no_steps():
    assert alg.realtime(np.zeros((2, 500))).size == 0
    rows = alg.realtime(np.zeros((2, 500)), every_block=True)
    assert rows["sample"].tolist() == [29 * k for k in range(1, 18)] and not rows["step_done"].any()


def test_threads(streams):
    """Sixteen headbands on eight threads give each stream's rows alone; one
    headband reached by a second thread while it works is refused."""
    import concurrent.futures
    import threading
    rng = np.random.default_rng(4)
    inputs = [np.ascontiguousarray(x[:, rng.integers(0, 2000):]) for x in streams.values() for _ in range(4)]
    alone = [alg.realtime(x) for x in inputs]

    def feed(x):
        hb, parts = alg.Headband(), []
        for at in range(0, x.shape[1], 3001):
            parts.append(hb.process(x[:, at:at + 3001]))
        return np.concatenate(parts)

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for got, want in zip(pool.map(feed, inputs), alone):
            assert_same_rows(got, want, "threads")

    hb, long_input = alg.Headband(), np.tile(inputs[0], 20)
    worker = threading.Thread(target=hb.process, args=(long_input,))
    worker.start()
    refused = None
    while worker.is_alive() and refused is None:
        try:
            hb.pending
        except RuntimeError as exc:
            refused = exc
    worker.join()
    assert refused is not None and "in use by another thread" in str(refused)
    # load() from a second thread meets the same RuntimeError, never a ValueError.
    worker = threading.Thread(target=hb.process, args=(long_input,))
    state, refused = hb.save(), None
    worker.start()
    while worker.is_alive() and refused is None:
        try:
            hb.load(state)
        except RuntimeError as exc:
            refused = exc
    worker.join()
    assert refused is not None and "in use by another thread" in str(refused)
