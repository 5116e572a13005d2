"""Memory of `alg session` on a day-long recording: the samples are read once
and kept in a temporary file, so the peak resident size holds the results
(a few MB an hour of analysis steps, coherence windows and sleep steps), not
the recording.  The day is one simulated hour of EDF repeated 24 times.

Not a timed test: the peak resident size (GNU time) of one session on the
hour and one on the day, with the JSON summary.  For a longer check, e.g. a
week:
    ALG_CLI=build/cli/alg PYTHONPATH=tests/cli:tests/reference \\
        /usr/bin/python3 tests/cli/test_cli_session_memory.py --hours 168
"""
import argparse
import json
import os

from alglib import Checks
from clitest import path, peak_rss_kib, run_ok

parser = argparse.ArgumentParser()
parser.add_argument("--hours", type=int, default=24, help="length of the long recording")
parser.add_argument("--limit-mib", type=float, default=100.0, help="most peak RSS allowed for 24 hours")
args = parser.parse_args()

c = Checks()
# The session's temporary files go here; it must be empty afterwards.
SCRATCH = path("scratch")
os.mkdir(SCRATCH)


def repeated_edf(src, dst, times):
    """An EDF+ whose data records are those of src (two 250 Hz signals and the
    annotations, one-second records without markers), `times` over, each
    record's time-keeping annotation renumbered."""
    with open(src, "rb") as f:
        data = f.read()
    header_bytes = int(data[184:192])
    records = int(data[236:244])
    body = data[header_bytes:]
    size = len(body) // records
    tal = 2 * 250 * 2  # the annotations follow the two signals
    header = bytearray(data[:header_bytes])
    header[236:244] = f"{records * times:<8d}".encode()
    with open(dst, "wb") as f:
        f.write(header)
        for r in range(records * times):
            rec = body[(r % records) * size:(r % records + 1) * size]
            f.write(rec[:tal] + f"+{r}\x14\x14\x00".encode().ljust(size - tal, b"\x00"))


hour = path("hour.edf")
run_ok("simulate", "--seed", "5", "--minutes", "60", "--blinks", "--muscle", "--jumps", "--sleep",
       "--sleep-onset", "20", "--format", "edf", "-o", hour)
day = path("day.edf")
repeated_edf(hour, day, args.hours)

peaks = {}
for name, f in (("1 h", hour), (f"{args.hours} h", day)):
    out = path(f"summary-{args.hours if f == day else 1}.json")
    peaks[name] = peak_rss_kib("session", f, "--json", out, env=dict(os.environ, TMPDIR=SCRATCH))
    with open(out) as j:
        summary = json.load(j)["recordings"][0]
    print(f"session {name:5s}: peak RSS {peaks[name] / 1024:6.1f} MiB, {summary['realtime']['steps']} steps, "
          f"{summary['events']['blinks']} blinks")
    c.check(summary["samples"] == (args.hours if f == day else 1) * 3600 * 250, f"{name}: every sample analysed")
    c.check(summary["sleep"] is not None and summary["events"]["blinks"] > 0, f"{name}: every analysis ran")
    c.check(not os.listdir(SCRATCH), f"{name}: no temporary file left behind: {os.listdir(SCRATCH)}")

grown = (peaks[f"{args.hours} h"] - peaks["1 h"]) / 1024
per_hour = grown / (args.hours - 1)
print(f"session: {grown:.1f} MiB more for {args.hours - 1} more hours ({per_hour:.2f} MiB an hour)")
limit = args.limit_mib * args.hours / 24
c.check(peaks[f"{args.hours} h"] / 1024 <= limit, f"session over {args.hours} h: peak RSS "
        f"{peaks[f'{args.hours} h'] / 1024:.1f} MiB, at most {limit:.0f} MiB expected")
c.finish()
