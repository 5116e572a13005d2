"""What the tool tells about recordings like real ones: the band table in
--help and the JSON, the settling steps, coherence beside a DC offset, eye
blinks and muscle bursts.  Each generated recording is listed with the
message, event or figure it must give.

Runs the binary alone (also in the sanitizer build).
"""
import csv
import json
import os
import re

import numpy as np
from scipy import signal

from alglib import Checks
from clitest import jsonl, path, run, run_ok, simulate

c = Checks()
HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "include", "alg_extras.h")


def session(*args):
    out = path("real.json")
    text, _ = run_ok("session", *args, "--json", out)
    with open(out) as f:
        return json.load(f), text


# ------------------------------------------------------------ band table
# The JSON table is the header's, row by row, and --help prints its labels.
header_rows = re.findall(r"^ \*   (\w+)\s+(\d+)-(\d+) Hz\s+(\d+)-(\d+)\s", open(HEADER).read(), re.M)
summary, text = session(simulate("short.csv", "--minutes", "1"))
table = summary["bands"]["table"]
c.check([(t["name"], str(t["low_hz"]), str(t["high_hz"]), str(t["first_bin"]), str(t["last_bin"])) for t in table]
        == header_rows and len(header_rows) == 10, f"bands JSON against the header: {header_rows}")
c.check(summary["bands"]["prefilter"] == {"pass_band_hz": [2.0, 65.0], "stop_band_hz": [49.0, 51.0],
                                          "gain_db_1hz": -24.1, "gain_db_2hz": -3.0}, "pre-filter figures")
_, helptext, _ = run("realtime", "--help")
c.check(all(t["label"] in helptext for t in table) and "effectively 2-4 Hz" in helptext, "band labels in --help")
c.check("in effect 2-4 Hz" in text, "band note in the session text")

# ---------------------------------------------------- generated recordings
# name, simulator options, what the session must say
blinks_truth = path("blinks_truth.csv")
run_ok("simulate", "-o", path("blinks_same.csv"), "--minutes", "5", "--blinks", "--muscle", "--truth", blinks_truth)
truth = list(csv.DictReader(open(blinks_truth)))
injected = {k: sum(1 for r in truth if r["kind"] == k) for k in ("blink", "muscle")}


def offset_pair(rec):
    d = {x["id"]: x for x in rec["diagnostics"]}
    g = d.get("coherence_dc")
    return g is not None and g["figures"]["coherence"] > g["figures"]["coherence_mean_removed"] + 0.1 \
        and rec["coherence"]["mean_removed"]["coherence"]["mean"] == g["figures"]["coherence_mean_removed"]


def clean(rec):
    ids = {x["id"] for x in rec["diagnostics"]}
    return not ids & {"coherence_dc", "band_limited", "sleep_flags"} and rec["realtime"]["settling_steps"] == 4


def blinks_and_muscle(rec):
    ev = rec["events"]
    return abs(ev["blinks"] - injected["blink"]) <= 2 and injected["muscle"] <= ev["muscle"] <= injected["muscle"] + 8 \
        and all(e["kind"] in ("blink", "muscle") and e["end_s"] > e["start_s"] for e in ev["list"])


def write_csv(name, x):
    p = path(name)
    np.savetxt(p, x.T, delimiter=",", header="Fp1,Fp2", comments="", fmt="%.4f")
    return p


# Noise plus alpha recorded at 100 Hz (an alpha whose amplitude comes and
# goes) and resampled to 250 Hz.
rng = np.random.default_rng(1)
t100 = np.arange(100 * 120) / 100
envelope = 20 * np.abs(np.sin(2 * np.pi * 0.05 * t100))
at100 = np.vstack([0.3 * rng.standard_normal(t100.size) + envelope * np.sin(2 * np.pi * 10 * t100),
                   0.3 * rng.standard_normal(t100.size) + envelope * np.sin(2 * np.pi * 10 * t100 + 1)])
resampled = write_csv("resampled.csv", signal.resample_poly(at100, 5, 2, axis=1))


def band_limited(rec):
    d = {x["id"]: x for x in rec["diagnostics"]}
    g = d.get("band_limited")
    flat = g and g["figures"]["flat_line_steps"]
    return g is not None and 45 <= g["figures"]["top_hz"] <= 52 and g["figures"]["original_rate_hz"] == 100 \
        and min(flat) > 0.05 * g["figures"]["steps"] and "flat-line test" in g["meaning"] \
        and "resampled" in d["flat_line"]["action"]


# An awake forehead recording: 300 uV blinks every 3 s over the simulator's
# awake EEG with muscle bursts, 7 minutes (long enough for the sleep path).
awake = np.loadtxt(simulate("awake.csv", "--minutes", "7", "--muscle"), delimiter=",", skiprows=1, usecols=(0, 1)).T
for start in range(500, awake.shape[1] - 100, 750):
    awake[0, start:start + 80] += 300 * np.hanning(80)
    awake[1, start:start + 80] += 270 * np.hanning(80)
blinky = write_csv("blinky.csv", awake)
# 120 uV of steady 60 Hz hum over the simulator's EEG.
hum = np.loadtxt(simulate("hum_base.csv", "--minutes", "2"), delimiter=",", skiprows=1, usecols=(0, 1)).T
hum += 120 * np.sin(2 * np.pi * 60 * np.arange(hum.shape[1]) / 250)
hummed = write_csv("hum.csv", hum)


def awake_on_the_sleep_path(rec):
    d = {x["id"]: x for x in rec["diagnostics"]}
    g, a = d.get("sleep_flags"), d.get("amplitude_watch")
    return g is not None and a is not None and g["figures"]["by_amplitude"] > 0.5 * g["figures"]["blocks"] \
        and "amplitude watch" in g["meaning"] and "blinks" in a["figures"]["causes"] and "cause: eye blinks" in a["title"]


def hum_raises_the_watch(rec):
    a = {x["id"]: x for x in rec["diagnostics"]}.get("amplitude_watch")
    return a is not None and a["figures"]["causes"] == ["mains_60hz"] and "--notch 60" in a["action"]


CASES = [
    ("60 mV offset pair", ["--minutes", "2", "--dc", "60000"], offset_pair),
    ("resampled 100 to 250 Hz", resampled, band_limited),
    ("awake forehead with blinks", blinky, awake_on_the_sleep_path),
    ("steady 60 Hz hum", hummed, hum_raises_the_watch),
    ("1 mV offset", ["--minutes", "2", "--dc", "1000"], clean),
    ("blinks and muscle", ["--minutes", "5", "--blinks", "--muscle"], blinks_and_muscle),
]
for name, opts, judge in CASES:
    source = opts if isinstance(opts, str) else simulate(name.replace(" ", "_") + ".csv", *opts)
    rec = session(source)[0]["recordings"][0]
    c.check(judge(rec), f"{name}: {[d['title'] for d in rec['diagnostics']]} events {rec['events']['blinks']}/"
                        f"{rec['events']['muscle']} of {injected}")

# Coherence on request without the offset's bias.
dc = path("60_mV_offset_pair.csv")
plain = [float(r["coherence"]) for r in csv.DictReader(run_ok("coherence", dc)[0].splitlines())]
removed = [float(r["coherence"]) for r in csv.DictReader(run_ok("coherence", dc, "--detrend")[0].splitlines())]
c.check(len(plain) == len(removed) and sum(plain) / len(plain) > sum(removed) / len(removed) + 0.1, "coherence --detrend")

# Blinks and muscle in the step rows: a step counts the events in its window.
rows = jsonl(run_ok("realtime", path("blinks_and_muscle.csv"), "--events", "--format", "jsonl")[0])
c.check(sum(r["blinks"] > 0 for r in rows) > 0.2 * len(rows) and sum(r["muscle"] > 0 for r in rows) > 0,
        "realtime --events columns")
c.check([r["settling"] for r in rows[:5]] == [1, 1, 1, 1, 0], "settling column")
rc, _, err = run("realtime", "--events", "--input-format", "csv", "-", stdin="1,2\n" * 600)
c.check(rc == 2 and "--events needs whole recordings" in err, f"--events on standard input: {err}")
html = path("blinks.html")
run_ok("session", path("blinks_and_muscle.csv"), "--html", html)
c.check('"blinks, muscle"' in open(html).read(), "event lane in the artifact chart")
# The sleep report: the spindle count says what it counts; the 20-45 Hz
# power is drawn on a log axis while the onset search runs.
night = simulate("night.csv", "--minutes", "10", "--sleep")
j = json.loads(run_ok("sleep", night, "--format", "json")[0])
text = run_ok("sleep", night)[0]
c.check("more than 1 s" in j["spindle_definition"] and "spindles longer than 1 s (the library's definition)" in text
        and "expert scorers also count spindles of 0.5-1 s" in text.replace("\n", " "), "spindle definition")
html = path("night.html")
run_ok("session", night, "--html", html)
page = open(html).read()
start = page.index('id="report-data">') + len('id="report-data">')
data = json.loads(page[start:page.index("</script>", start)].replace("\\u003c", "<"))
[hf] = [ch["vegalite"] for r in data["recordings"] for ch in r["charts"] if ch["id"] == "sleep_hf"]
line = hf["layer"][0]
last_t = max(v["t"] for v in line["data"]["values"])
c.check(line["encoding"]["y"]["scale"]["type"] == "log" and j["onset"] is not None
        and last_t <= j["onset"]["found_at_sample"] / 250 + 1e-9 and last_t > j["onset"]["found_at_sample"] / 250 - 30,
        f"20-45 Hz power on a log axis up to the onset's finding: {last_t}")
c.finish()
