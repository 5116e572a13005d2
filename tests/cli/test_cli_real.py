"""What the tool tells about recordings like real ones: the band table in
--help and the JSON, the settling steps, coherence beside a DC offset, eye
blinks and muscle bursts.  Each generated recording is listed with the
message, event or figure it must give.

Runs the binary alone (also in the sanitizer build).
"""
import csv
import json
import re
import os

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
    return "coherence_dc" not in {x["id"] for x in rec["diagnostics"]} and rec["realtime"]["settling_steps"] == 4


def blinks_and_muscle(rec):
    ev = rec["events"]
    return abs(ev["blinks"] - injected["blink"]) <= 2 and injected["muscle"] <= ev["muscle"] <= injected["muscle"] + 8 \
        and all(e["kind"] in ("blink", "muscle") and e["end_s"] > e["start_s"] for e in ev["list"])


CASES = [
    ("60 mV offset pair", ["--minutes", "2", "--dc", "60000"], offset_pair),
    ("1 mV offset", ["--minutes", "2", "--dc", "1000"], clean),
    ("blinks and muscle", ["--minutes", "5", "--blinks", "--muscle"], blinks_and_muscle),
]
for name, opts, judge in CASES:
    rec = session(simulate(name.replace(" ", "_") + ".csv", *opts))[0]["recordings"][0]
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
c.finish()
