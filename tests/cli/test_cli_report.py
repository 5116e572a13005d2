"""alg report on hostile and real-world series: exit status and message.

Runs the binary alone (also in the sanitizer build); the figures themselves
are compared with the library in ref_cli_report.py.
"""
import json

from alglib import Checks
from clitest import path, run, run_ok, simulate

c = Checks()


def write(name, text, mode="w"):
    p = path(name)
    with open(p, mode) as f:
        f.write(text)
    return p


def constant(value):
    return write(f"const_{value}.txt", f"{value}\n" * 200)


def realtime_table(name, rows):
    """A file in the layout of alg realtime output: (file, result_valid, log_tbr) rows."""
    head = "time_s,sample,file,step_done,result_valid,signal_code_0,signal_code_1,tbr_corr_index,log_tbr\n"
    body = "".join(f"{i * 0.5 + 2.048},{512 + 125 * i},{slot},1,{ok},0,{0 if ok else 4},0.1,{v}\n"
                   for i, (slot, ok, v) in enumerate(rows))
    return write(name, head + body)


rt = realtime_table("rt.csv", [(0, int(i % 5 != 0), 0.5 + 0.001 * i) for i in range(150)])
two_slots = realtime_table("two.csv", [(i % 2, 1, 0.5 + 0.001 * i) for i in range(300)])
pct = write("pct.txt", "".join(f"{20 + i % 40}\n" for i in range(90)))
long_field = write("long.txt", "0.5\n\x1b[31m" + "9" * 5000 + "\n")

ERRORS = [
    # (arguments, exit status, expected part of the message)
    # A constant baseline keeps a deviation of about 1e-16 of its mean.
    *[(["report", "radar", constant(v)], 1, "the radar baseline (values 59-178) has no spread")
      for v in ("1.0", "0.5", "1.2", "1.3", "0.7", "2.9", "0")],
    (["report", "wave", write("huge.txt", "0.5\n1e39\n"), "--high", "1", "--low", "0.5"], 1,
     "huge.txt:2: 1e+39 is beyond the single-precision range"),
    (["report", "wave", pct, "--high", "1e39", "--low", "0.5"], 2, "within the single-precision range"),
    (["report", "focus", write("inf.txt", "0.5\n-inf\n")], 1, "inf.txt:2: '-inf' is not a finite number"),
    (["report", "focus", write("allnan.txt", "nan\nNaN\n")], 1, "no values left"),
    (["report", "mindfulness", pct], 1, "pct.txt:1: mindfulness values are fractions from 0 to 1, found 20 (for "
     "percentages use --percent"),
    (["report", "mindfulness", write("pct2.txt", "50\n150\n"), "--percent"], 1, "pct2.txt:2: mindfulness values are "
     "fractions from 0 to 1, found 1.5 after dividing by 100"),
    (["report", "focus", pct, "--percent"], 2, "--percent applies to report mindfulness only"),
    (["report", "tbr", rt], 2, "is output of alg realtime: choose the column with --column"),
    (["report", "tbr", two_slots, "--column", "log_tbr"], 1, "several headbands (files 0 and 1); choose one with --file"),
    (["report", "tbr", two_slots, "--column", "log_tbr", "--file", "3"], 1, "no rows of file 3"),
    (["report", "tbr", pct, "--file", "0"], 2, "--file applies to output of alg realtime"),
    (["report", "tbr", rt, "--column", "log_tbr"], 1, "needs at least 122 valid values"),
    (["report", "focus", long_field], 1, "long.txt:2: '\\x1b[31m999"),
    (["report", "focus", write("nul.txt", "0.5\n1\x002\n")], 1, "nul.txt:2: '1\\x002' is not a finite number"),
]
for args, status, message in ERRORS:
    rc, out, err = run(*args)
    c.check(rc == status and message in err, f"alg {' '.join(args)}: status {rc}, stderr {err!r}")
rc, _, err = run("report", "focus", long_field)
c.check("(5005 bytes, the first 60 shown)" in err and len(err) < 300, f"long field quoted in full: {len(err)} bytes")

# Series that are accepted, with what the notes on stderr must say.
ACCEPTED = [
    # (arguments, expected part of stderr, check of the JSON)
    (["report", "tbr", rt, "--column", "log_tbr", "--all-rows"], "",
     lambda j: j["count"] == 150 and j["invalid_count"] == 0),
    (["report", "wave", rt, "--column", "log_tbr", "--high", "0.6", "--low", "0.55"],
     "30 of 150 rows hold no fresh result (result_valid 0) and enter as the invalid value 9.8",
     lambda j: j["count"] == 150 and j["invalid_count"] == 30),
    (["report", "focus", rt, "--column", "log_tbr"], "30 of 150 rows hold no fresh result (result_valid 0) and were "
     "left out", lambda j: j["count"] == 120),
    (["report", "tbr", two_slots, "--column", "log_tbr", "--file", "1"], "",
     lambda j: j["count"] == 150 and j["invalid_count"] == 0),
    (["report", "wave", write("wnan.txt", "0.5\nnan\n0.7\n"), "--high", "1", "--low", "0.6"],
     "1 of 3 values are nan and count as the invalid value 9.8", lambda j: j["invalid_count"] == 1),
    (["report", "mindfulness", pct, "--percent"], "", lambda j: j["count"] == 90),
    # Near-constant but genuinely spread baselines still give scores.
    (["report", "radar", write("spread.txt", "".join(f"{1.2 + (i % 2) * 1e-9}\n" for i in range(200)))], "",
     lambda j: j["kind"] == "radar"),
]
for args, note, ok in ACCEPTED:
    rc, out, err = run(*args)
    c.check(rc == 0 and note in err and ok(json.loads(out)), f"alg {' '.join(args)}: status {rc}, stderr {err!r}")

# "-" reads the series from standard input.
rc, out, err = run("report", "smooth", "-", stdin="1\n2\nnan\n4\n5\n6\n")
c.check(rc == 0 and json.loads(out)["count"] == 5 and "-: 1 of 6 values are nan" in err, f"stdin: {rc} {err!r}")

# Every row of real realtime output without a fresh result is one invalid value.
steps = path("steps.csv")
run_ok("realtime", simulate("sat.csv", "--seed", "3", "--minutes", "1.5", "--saturation"), "-o", steps)
with open(steps) as f:
    stale = sum(1 for line in f.read().splitlines()[1:] if line.split(",")[4] == "0")
got = json.loads(run_ok("report", "tbr", steps, "--column", "log_tbr")[0])
c.check(stale > 0 and got["invalid_count"] == stale, f"{stale} stale rows, invalid_count {got['invalid_count']}")
c.finish()
