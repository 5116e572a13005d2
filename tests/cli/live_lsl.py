"""alg live on LSL streams from alg simulate --lsl: the rows equal alg
realtime's on the same simulated file, bit for bit, with the source's
timestamps; markers from a marker stream land on the rows offline puts them
on; the LSL outlets and OSC carry the same values; Ctrl-C ends with status
0; sixteen streams in one process each equal their own offline run."""
import json
import re
import signal

from clitest import path, simulate, jsonl
from livetest import (BANDS, INDICES, RATE, Proc, PROBE, ALG, f32, live, offline_steps, same_rows, step_rows,
                      event_lines, wait_rows)


def simulation(name, *args):
    """alg simulate --lsl at ten times real time; its stream stays open
    after the last sample until the test ends it (end())."""
    return Proc(name, ALG, "simulate", "--lsl", name, *args, "--speed", "10", "--linger", "3600")


def end(*sims):
    """Ctrl-C to simulations that have sent everything: a clean end."""
    for sim in sims:
        sim.wait_for(lambda p: "samples sent" in p.stderr(), "the simulation's last sample")
        sim.p.send_signal(signal.SIGINT)
    for sim in sims:
        assert sim.interrupt() == 0, sim.stderr()


def test_one_stream_with_markers_osc_and_outlets():
    sim_args = ["--seed", "3", "--minutes", "1", "--markers", "5", "--jumps"]
    csv = simulate("lsl3.csv", *sim_args)
    want = offline_steps(csv)
    # (the probes run until the test ends them)
    osc = Proc("osc", PROBE, "osc", "9100", "3600")
    osc.wait_for(lambda p: "listening" in p.stdout(), "the OSC server")
    steps = Proc("steps_listener", PROBE, "listen", "name=alg.sim.steps", "3600")
    events = Proc("events_listener", PROBE, "listen", "name=alg.sim.events", "3600")
    lv = live("live1", "--lsl-in", "name=sim", "--markers-in", "name=sim-markers", "--format", "jsonl",
              "--osc", "127.0.0.1:9100")
    # The listeners are connected before the simulation starts (it waits
    # for alg live, which opens its outlets when it finds the stream).
    sim = simulation("sim", *sim_args)
    steps.wait_for(lambda p: '"open"' in p.stdout(), "the steps listener connecting")
    events.wait_for(lambda p: '"open"' in p.stdout(), "the events listener connecting")
    wait_rows(lv, len(want))
    # Consumers leave before the outlets they read close (nothing is in
    # flight on a connection when its outlet goes).
    for p in (steps, events):
        p.kill()
    assert lv.interrupt() == 0, lv.stderr()
    end(sim)
    osc.kill()

    lines = jsonl(lv.stdout())
    got = step_rows(lines)
    same_rows(got, want, "live from LSL against alg realtime")
    assert any(r["events"] for r in want) and any(r["signal_code_0"] or r["signal_code_1"] for r in want)
    t0 = float(re.search(r"sample 0 is at LSL time ([0-9.]+)", sim.stderr()).group(1))
    for r in got:
        # The newest sample of the step's window, in the source's clock.
        assert abs(r["timestamp"] - (t0 + (r["sample"] - 1) / RATE)) < 1 / RATE, r
    # Artifact events on the events lane, and the clean end.
    evs = event_lines(lines)
    assert any(e["event"].startswith("artifact_onset ch") for e in evs), evs
    assert "latency median" in lv.stderr()

    # The steps outlet: every step it carried equals its JSON row.
    by_time = {r["timestamp"]: r for r in got}
    received = [json.loads(l) for l in steps.stdout().splitlines()]
    xml = received[0]["xml"]
    for label in ["ch0_delta", "ch1_gamma", "tbr_corr_index", "signal_code_1", "result_valid"]:
        assert f"<label>{label}</label>" in xml, label
    assert "<type>EEGFeatures</type>" in xml and "<nominal_srate>0" in xml
    assert "<first_bin>17</first_bin>" in xml and "<last_bin>28</last_bin>" in xml  # alpha, 8-13 Hz at 512 points
    samples = [r for r in received if "v" in r]
    # (The listener may join a little after the first steps: it can only
    # look for the outlet once alg live has opened it.)
    assert len(samples) >= 20, (len(samples), len(got))
    for s in samples:
        near = min(by_time, key=lambda t: abs(t - s["t"]))
        assert near == s["t"], (near, s["t"], near - s["t"])
        r = by_time[s["t"]]
        v = s["v"]
        assert v[10:15] == [r[b] for b in BANDS], (v, r)
        assert v[15:20] == [r[k] for k in INDICES]
        assert v[20:24] == [r["signal_code_0"], r["signal_code_1"], r["amplitude_flag"], r["result_valid"]]
        # The per-channel shares average to the means the library gives.
        for i, b in enumerate(BANDS):
            assert abs((v[i] + v[5 + i]) / 2 - r[b]) <= 1e-12 * max(1.0, abs(r[b]))
    got_events = [json.loads(l)["s"] for l in events.stdout().splitlines()[2:]]
    assert got_events and set(got_events) <= {e["event"] for e in evs}

    # OSC: the documented messages with the same values (32-bit floats).
    msgs = [json.loads(l) for l in osc.stdout().splitlines()[1:]]
    by_path = {}
    for m in msgs:
        by_path.setdefault(m["path"], []).append(m)
    assert len(by_path["/alg/sim/bands"]) == len(got)
    for r, b, i, q in zip(got, by_path["/alg/sim/bands"], by_path["/alg/sim/indices"], by_path["/alg/sim/quality"]):
        assert b["types"] == "d" + "f" * 15 and b["args"][0] == r["timestamp"]
        # (9 digits name a 32-bit float exactly; read back as one)
        assert [f32(x) for x in b["args"][1:6]] == [f32(r[k]) for k in BANDS]
        assert [f32(x) for x in i["args"][1:]] == [f32(r[k]) for k in INDICES]
        assert q["types"] == "diiii"
        assert q["args"][1:] == [r["signal_code_0"], r["signal_code_1"], r["amplitude_flag"], r["result_valid"]]
    assert [m["args"][1] for m in by_path["/alg/sim/event"]] == [e["event"] for e in evs]


def test_sixteen_streams_in_one_process():
    n = 16
    names = [f"s{i}" for i in range(n)]
    wants = [offline_steps(simulate(f"multi{i}.csv", "--seed", str(40 + i), "--minutes", "0.5")) for i in range(n)]
    args = []
    for name in names:
        args += ["--lsl-in", f"name={name}"]
    # alg live is looking for all sixteen (its status line says so) before
    # their sources start: the sources have to be found while it looks.
    lv = live("live16", *args, "--format", "jsonl")
    lv.wait_for(lambda p: "'name=s15' waiting" in p.stderr(), "alg live looking for the streams")
    sims = [simulation(names[i], "--seed", str(40 + i), "--minutes", "0.5") for i in range(n)]
    lv.wait_for(lambda p: all(f"stream '{name}' found" in p.stderr() for name in names), "every stream found")
    lv.wait_for(lambda p: all(len(step_rows(jsonl(p.stdout()), name)) >= len(w) for name, w in zip(names, wants)),
                "every stream's rows")
    assert lv.interrupt() == 0, lv.stderr()
    end(*sims)
    lines = jsonl(lv.stdout())
    for name, want in zip(names, wants):
        same_rows(step_rows(lines, name), want, f"stream {name} of 16")


if __name__ == "__main__":
    test_one_stream_with_markers_osc_and_outlets()
    test_sixteen_streams_in_one_process()
    print("ok")
