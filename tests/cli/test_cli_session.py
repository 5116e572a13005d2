"""alg session: diagnostics on simulated faults, skipped analyses, and the
JSON summary against the individual commands on the same file.

Runs the binary alone (also in the sanitizer build).
"""
import json
import struct

import numpy as np
from scipy import signal

from alglib import Checks
from clitest import jsonl, path, run, run_ok, simulate

c = Checks()


def session(*args):
    out = path("summary.json")
    text, err = run_ok("session", *args, "--json", out)
    with open(out) as f:
        return json.load(f)["recordings"], text


def ids(rec):
    return {d["id"] for d in rec["diagnostics"]}


def write_csv(name, x):
    p = path(name)
    np.savetxt(p, x, delimiter=",", header="ch0_uv,ch1_uv", comments="", fmt="%.6f")
    return p


# -------------------------------------------------------------- clean file
# Long enough for every analysis, the sleep path included: no diagnostics.
clean7 = simulate("clean7.csv", "--seed", "5", "--minutes", "7")
(rec,), text = session(clean7)
c.check(rec["diagnostics"] == [] and rec["skipped"] == [], f"clean recording: {rec['diagnostics']}")
c.check("none: the recording looks clean" in text, text[:400])
c.check(rec["sleep"] is not None and all(rec["reports"][k] is not None for k in rec["reports"]),
        "a 7-minute recording runs every analysis")
c.check(max(ch["mains_50hz_share"] + ch["mains_60hz_share"] for ch in rec["signal"]) < 0.01, f"mains on a clean file: {rec['signal']}")

# -------------------------------------------------------- simulated faults
base = np.loadtxt(simulate("base.csv", "--seed", "8", "--minutes", "2"), delimiter=",", skiprows=1, usecols=(0, 1))
neg = base.copy()
neg[3000:6000, 1] = -201700.0  # 12 s at the negative rail: the library does not call it saturation
flat = base.copy()
flat[:, 1] = 3.0
FAULTS = [
    # (fixture, session options, diagnostics expected, diagnostics that must not appear)
    (simulate("l50.csv", "--seed", "8", "--minutes", "2", "--line", "50"), [], {"mains_50hz"}, {"mains_60hz", "dc_offset"}),
    (simulate("l60.csv", "--seed", "8", "--minutes", "2", "--line", "60"), [], {"mains_60hz"}, {"mains_50hz", "dc_offset"}),
    (simulate("dc.csv", "--seed", "8", "--minutes", "2", "--dc", "30000"), [], {"dc_offset"}, {"mains_50hz", "mains_60hz"}),
    (write_csv("neg.csv", neg), [], {"negative_rail"}, {"positive_rail", "saturation"}),
    (write_csv("volts.csv", base * 1e-6), [], {"units", "flat_line", "never_clean"}, {"dc_offset"}),
    (write_csv("flat.csv", flat), [], {"units", "flat_line", "never_clean"}, set()),
    (simulate("sat.csv", "--seed", "8", "--minutes", "2", "--saturation"), [], {"positive_rail"}, {"negative_rail"}),
]
for p, opts, want, unwanted in FAULTS:
    (rec,), text = session(p, *opts)
    got = ids(rec) - {"too_short"}
    c.check(want <= got and not (unwanted & got), f"{p}: diagnostics {sorted(got)}, expected {sorted(want)}")
    c.check(text.index("Diagnostics:") < text.index("Real-time analysis"), "diagnostics come first")
# The mains shares are those of a Welch spectrum (SciPy): 512-sample Hann
# stretches without overlap, linear trend removed, bins 49-51 and 59-61 Hz.
for name in ("l50.csv", "l60.csv", "base.csv"):
    x = np.loadtxt(path(name), delimiter=",", skiprows=1, usecols=(0, 1))
    (rec,), _ = session(path(name))
    for ch in (0, 1):
        f, p = signal.welch(x[:, ch], fs=250, window="hann", nperseg=512, noverlap=0, detrend="linear")
        for hz, key in ((50, "mains_50hz_share"), (60, "mains_60hz_share")):
            want = p[(f >= hz - 1) & (f <= hz + 1)].sum() / p.sum()
            got = rec["signal"][ch][key]
            c.check(abs(got - want) <= 1e-9 * want, f"{name} channel {ch} {hz} Hz share {got} != Welch {want}")
# Each diagnostic explains itself.
c.check(all(d["meaning"] and d["action"] for d in rec["diagnostics"]), "meaning and action given")

# The 60 Hz diagnostic recommends the notch, and the notch removes the hum
# from what the library sees: the amplitude watch it raised stays down.
(l60,), text = session(path("l60.csv"))
(notched,), ntext = session(path("l60.csv"), "--notch", "60")
(plain,), _ = session(path("base.csv"))
c.check("--notch 60" in text and l60["realtime"]["amplitude_flag_steps"] > 0, "60 Hz raises the amplitude watch")
c.check(notched["realtime"]["amplitude_flag_steps"] == plain["realtime"]["amplitude_flag_steps"] == 0,
        f"notched: {notched['realtime']['amplitude_flag_steps']}")
c.check(abs(notched["realtime"]["band_means"]["alpha"] - plain["realtime"]["band_means"]["alpha"]) < 0.5,
        "the notch leaves the EEG bands alone")
rows = jsonl(run_ok("realtime", path("l60.csv"), "--notch", "60", "--format", "jsonl")[0])
c.check(sum(r["amplitude_flag"] for r in rows) == 0 and len(rows) == notched["realtime"]["steps"],
        "alg realtime --notch 60 sees the same notched signal")
# 50 Hz bursts cost steps to the detector's code 3; the notch recovers them.
(l50,), text = session(path("l50.csv"))
(n50,), _ = session(path("l50.csv"), "--notch", "50")
c.check("--notch 50 to recover" in text and n50["realtime"]["valid_steps"] > l50["realtime"]["valid_steps"]
        and "peak_50hz" not in n50["realtime"]["signal_codes"][0], "--notch 50 recovers the steps lost to code 3")
rc, out, _ = run("session", path("l50.csv"), "--json", "-")
c.check(rc == 0 and json.loads(out)["recordings"][0]["diagnostics"] == l50["diagnostics"], "--json - writes to stdout")
rc, _, err = run("session", path("l60.csv"), "--notch", "55")
c.check(rc == 2 and "--notch" in err, f"--notch 55: {rc} {err}")

# ------------------------------------------------------- short recordings
SHORT = [
    # (seconds, analyses skipped)
    (1.2, {"realtime", "reports", "coherence", "sleep"}),
    (60, {"tbr", "wave", "quantize", "radar", "sleep"}),
    (80, {"radar", "sleep"}),
]
for seconds, skipped in SHORT:
    p = simulate(f"short{seconds}.csv", "--seed", "4", "--minutes", str(seconds / 60))
    (rec,), text = session(p)
    got = {s["analysis"] for s in rec["skipped"]}
    too_short = [d for d in rec["diagnostics"] if d["id"] == "too_short"]
    c.check(got == skipped, f"{seconds} s: skipped {sorted(got)}, expected {sorted(skipped)}")
    c.check(len(too_short) == 1 and all(a in too_short[0]["title"] for a in skipped)
            and len(too_short[0]["details"]) == len(skipped), f"{seconds} s: {too_short}")
    c.check(all(s["reason"] and s["reason"] in text for s in rec["skipped"]), f"{seconds} s: reasons printed")
    c.check(rec["diagnostics"] == too_short, f"{seconds} s: only the length is diagnosed: {ids(rec)}")

# ------------------------------------------ the summary equals the commands
# An awake recording with every artifact, and a nap for the sleep path.
awake = simulate("awake.csv", "--seed", "3", "--minutes", "3", "--blinks", "--jumps", "--saturation", "--line", "50",
                 "--markers", "30")
nap = simulate("nap.csv", "--seed", "2", "--minutes", "9", "--sleep", "--sleep-onset", "3.5")
(s_awake, s_nap), text = session(awake, nap)
c.check(text.count("=== Recording") == 2 and s_awake["file"] == awake and s_nap["file"] == nap, "two recordings")


def write_series(name, values):
    p = path(name)
    with open(p, "w") as f:
        f.write("".join(repr(float(v)) + "\n" for v in values))
    return p


def report(kind, values, *args):
    return json.loads(run_ok("report", kind, write_series(kind + ".txt", values), *args)[0])


def scalars(j):
    return {k: v for k, v in j.items() if not isinstance(v, list)}


for s in (s_awake, s_nap):
    rows = jsonl(run_ok("realtime", s["file"], "--format", "jsonl")[0])
    valid_all = [r for r in rows if r["result_valid"]]
    # Means and ranges leave out the steps whose window holds the filters' settling.
    valid = [r for r in valid_all if not r["settling"]]
    rt = s["realtime"]
    c.check(rt["steps"] == len(rows) and rt["valid_steps"] == len(valid_all), "step counts")
    c.check([r["settling"] for r in rows[:6]] == [1, 1, 1, 1, 0, 0] and rt["settling_steps"] == 4, "settling steps")
    c.check(rt["amplitude_flag_steps"] == sum(r["amplitude_flag"] for r in rows), "amplitude watch")
    for ch in (0, 1):
        counts = {}
        for r in rows:
            counts[r[f"signal_{ch}"]] = counts.get(r[f"signal_{ch}"], 0) + 1
        c.check(rt["signal_codes"][ch] == counts, f"codes of channel {ch}: {rt['signal_codes'][ch]} != {counts}")
    for band in ("delta", "theta", "alpha", "beta", "gamma"):
        c.check(rt["band_means"][band] == sum(r[band] for r in valid) / len(valid), f"{band} mean")
    log_tbr = [r["log_tbr"] for r in valid]
    c.check(rt["indices"]["log_tbr"] == {"mean": sum(log_tbr) / len(log_tbr), "min": min(log_tbr), "max": max(log_tbr)},
            "log_tbr range")

    coh = jsonl(run_ok("coherence", s["file"], "--hop", "250", "--format", "jsonl")[0])
    k = [r["coherence"] for r in coh]
    c.check(s["coherence"]["windows"] == len(coh) and s["coherence"]["coherence"] == {
        "mean": sum(k) / len(k), "min": min(k), "max": max(k)}, "coherence")

    # The reports take every step with a fresh result, the settling ones too.
    log_tbr = [r["log_tbr"] for r in valid_all]
    rep = s["reports"]
    c.check(rep["focus"] == scalars(report("focus", log_tbr)), "focus")
    c.check(rep["mindfulness"] == scalars(report("mindfulness", [r["alpha"] / 100.0 for r in valid_all])), "mindfulness")
    series = [r["log_tbr"] if r["result_valid"] else 1000.0 for r in rows]
    tbr = report("tbr", series)
    c.check(rep["tbr"] == scalars(tbr), "tbr")
    marker = struct.unpack("<f", struct.pack("<f", 9.8))[0]
    wave = report("wave", [v if v != 1000.0 else marker for v in series], "--high", repr(tbr["upper"]), "--low", repr(tbr["lower"]))
    c.check(rep["wave"] == scalars(wave), "wave")
    q = report("quantize", log_tbr, "--upper", repr(tbr["upper"]), "--lower", repr(tbr["lower"]))
    c.check(rep["quantize"] == dict(scalars(q), mean=sum(q["series"]) / len(q["series"])), "quantize")
    c.check(rep["radar"] == report("radar", log_tbr), "radar")

c.check(s_awake["sleep"] is None and s_nap["sleep"] == json.loads(run_ok("sleep", nap, "--format", "json")[0]),
        "sleep path as alg sleep")
c.check(s_nap["sleep"]["confirmed"] is not None and s_nap["sleep"]["spindle_count"] == len(s_nap["sleep"]["spindles"]),
        "the nap is confirmed")

# ---------------------------------------------------- alg sleep, shorter
brief = run_ok("sleep", nap)[0]
listed = run_ok("sleep", nap, "--spindles")[0]
n = s_nap["sleep"]["spindle_count"]
med = s_nap["sleep"]["median_spindle_s"]
c.check(f"spindles longer than 1 s (the library's definition): {n}, median duration {med:.2f} s" in brief and "spindle 1:" not in brief, brief)
c.check(sum(line.startswith("spindle ") for line in listed.splitlines()) == n, "--spindles lists each spindle")
durations = sorted(sp["end_sample"] - sp["start_sample"] for sp in s_nap["sleep"]["spindles"])
c.check(med == float(np.median(durations)) / 250, f"median duration {med}")
onset = s_nap["sleep"]["onset"]["sample"]
c.check(abs(s_nap["sleep"]["spindles_per_minute_after_onset"] - n / ((9 * 60 * 250 - onset) / 15000)) < 1e-12, "rate")

# ------------------------------------------------------------ demo, help
rc, out, err = run("demo", "--json", path("demo.json"))
with open(path("demo.json")) as f:
    demo = json.load(f)["recordings"]
c.check(rc == 0 and [r["file"] for r in demo] == ["awake session", "nap"] and "mains_50hz" in ids(demo[0]),
        "demo is alg session on two simulated recordings")
rc, out, _ = run("session", "--help")
c.check(rc == 0 and "Example" in out and "--notch" in out and "--html" in out, "session --help")
rc, _, err = run("session", path("missing.csv"))
c.check(rc == 1 and "missing.csv: cannot open" in err, err)
c.finish()
