"""alg live on faulty LSL streams (alg_live_probe as the source): other
rates and too few channels are refused with the stream named; volts are
converted; skipped samples give a gap event and a headband reset (or
not); NaN samples make their steps invalid; a stream that goes away is
waited for (or ends alg live with --exit-on-loss)."""
import math

from clitest import path, simulate, jsonl
from livetest import (PATIENCE, Proc, PROBE, live, offline_steps, same_rows, step_rows, event_lines, wait_rows,
                      samples_received, ROW_KEYS)


def source(name, csv, *args):
    """The probe's stream of csv: it waits for its consumer for as long as
    the test runs, and closes (at --pause, and after the last sample) only
    when the test says so (release())."""
    return Proc("src_" + name, PROBE, "source", "--name", name, "--csv", csv, "--speed", "10", "--seconds", "3600",
                "--handshake", "stdin", *args, stdin="pipe")


def release_at_pause(src, lv, name, at):
    """The source closes at its pause once alg live has every sample before it."""
    src.wait_for(lambda p: '"pausing"' in p.stdout(), "the source's pause")
    lv.wait_for(lambda p: samples_received(p, name) >= at, f"the {at} samples before the pause")
    src.say()


CSV = simulate("faults.csv", "--seed", "11", "--minutes", "0.5")
WANT = offline_steps(CSV)


def run_live(name, *args, rows, extra=(), pause_at=None):
    """Streams CSV through the probe into alg live until alg live has given
    `rows` step rows; returns (rows and events, stderr)."""
    src = source(name, CSV, *args)
    lv = live("live_" + name, "--lsl-in", f"name={name}", "--format", "jsonl", "--no-lsl-out", *extra)
    if pause_at is not None:
        release_at_pause(src, lv, name, pause_at)
    wait_rows(lv, rows)
    assert lv.interrupt() == 0, lv.stderr()
    src.say()
    assert src.wait() == 0, src.stderr()
    return jsonl(lv.stdout()), lv.stderr()


def test_refusals():
    cases = [
        (["--rate", "256"], "sampled at 256 Hz"),
        (["--rate", "500"], "sampled at 500 Hz"),
        (["--labels", "Fp1", "--units", "microvolts", "--types", "EEG"], "has 1 channel (0 'Fp1' (microvolts))"),
        (["--units", "counts,counts"], "is in 'counts'"),
    ]
    for i, (args, words) in enumerate(cases):
        name = f"refused{i}"
        src = source(name, CSV, *args)
        lv = live("live_" + name, "--lsl-in", f"name={name}", "--exit-on-loss", "--no-lsl-out")
        rc = lv.wait()
        src.kill()
        err = lv.stderr()
        assert rc == 1 and words in err and f"stream '{name}'" in err, (args, rc, err)
    # A query LSL cannot read, among good ones, is named; seventy good ones
    # (more than one resolver's share) are looked for.
    lv = live("live_badquery", "--lsl-in", "name=fine", "--lsl-in", "name='a' and (", "--no-lsl-out")
    assert lv.wait() == 1 and "cannot look for streams matching 'name='a' and ('" in lv.stderr(), lv.stderr()
    many = [a for i in range(70) for a in ("--lsl-in", f"name=m{i}")]
    lv = live("live_many", *many, "--no-lsl-out")
    lv.wait_for(lambda p: "'name=m69' waiting" in p.stderr(), "alg live looking for seventy streams")
    assert lv.interrupt() == 0, lv.stderr()


def close(a, b):
    return a == b or (isinstance(a, float) and abs(a - b) <= 1e-9 * max(1.0, abs(b)))


def test_volts_are_converted():
    out, err = run_live("volts", "--scale", "1e-6", "--units", "volts,volts", rows=len(WANT))
    got = step_rows(out)
    assert len(got) == len(WANT) and "converted to microvolts (x1e+06, x1e+06)" in err
    for g, w in zip(got, WANT):
        for k in ROW_KEYS:
            assert close(g[k], w[k]), (k, g[k], w[k])


def test_skipped_samples():
    # 100 samples missing after sample 3000: the stream holds 7400.
    with open(CSV) as f:
        lines = f.readlines()
    tail = path("tail.csv")
    with open(tail, "w") as f:
        f.writelines([lines[0]] + lines[3101:])
    spliced = path("spliced.csv")
    with open(spliced, "w") as f:
        f.writelines(lines[:3001] + lines[3101:])
    # Reset: rows until the gap are those of the whole file; after it a
    # fresh headband runs on the rest, as offline on the rest alone.
    before = [w for w in WANT if w["sample"] <= 3000 - 13]
    after = offline_steps(tail)
    across = offline_steps(spliced)
    for mode, rows in [("reset", len(before) + len(after)), ("continue", len(across))]:
        out, err = run_live("gap" + mode, "--skip", "3000:100", rows=rows, extra=["--on-gap", mode])
        # (a slow machine may also see a pause in delivery as a lost stream)
        evs = [e for e in event_lines(out) if e["event"] != "stream lost"]
        assert [e["event"].split(" (")[0] for e in evs] == ["gap 100 samples"], evs
        assert evs[0]["sample"] == 3000 and "100 samples dropped" in err and "stream 'gap" in err
        got = step_rows(out)
        if mode == "reset":
            same_rows(got[:len(before)], before, "before the gap")
            rest = got[len(before):]
            for r in rest:
                r["sample"] -= 3000
            same_rows(rest, after, "after the gap, reset")
        else:
            same_rows(got, across, "across the gap")


def test_nan_samples():
    out, err = run_live("nan", "--nan", "2000", rows=len(WANT))
    got = step_rows(out)
    assert len(got) == len(WANT)
    assert [e["event"] for e in event_lines(out) if e["event"] != "stream lost"] == [
        "invalid samples from sample 2000 (channel 0: NaN)"]
    assert "stream 'nan'" in err
    held = [g for g in got if g["sample"] - 512 <= 2000 < g["sample"]]
    assert len(held) == 5 and all(g["result_valid"] == 0 for g in held)  # windows ending 2012 ... 2512
    same_rows([g for g in got if g["sample"] <= 2000], [w for w in WANT if w["sample"] <= 2000], "before the NaN")
    later = [g for g in got if g["sample"] - 512 > 2000]
    assert later and all(g["result_valid"] == 1 and not math.isnan(g["alpha"]) for g in later)


def test_stream_that_goes_away():
    # The source closes at sample 1500 for 3 s and comes back.
    out, err = run_live("gone", "--pause", "1500:3", rows=len(WANT), pause_at=1500)
    assert "'gone': no samples for 2 s; waiting for it to come back" in err
    assert "stream 'gone' is back" in err
    same_rows(step_rows(out), WANT, "a stream that paused")
    src = source("gone2", CSV, "--pause", "1500:3")
    lv = live("live_gone2", "--lsl-in", "name=gone2", "--exit-on-loss", "--no-lsl-out", "--format", "jsonl")
    release_at_pause(src, lv, "gone2", 1500)
    rc = lv.wait()
    src.kill()
    assert rc == 1 and "stream 'gone2'" in lv.stderr() and "exit-on-loss" in lv.stderr(), lv.stderr()


if __name__ == "__main__":
    test_refusals()
    test_volts_are_converted()
    test_skipped_samples()
    test_nan_samples()
    test_stream_that_goes_away()
    print("ok")
