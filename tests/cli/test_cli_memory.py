"""Memory of the streaming readers and writers: the peak resident size of alg
on a long recording is that of a short one, for every format and every
command that reads a recording, and for `alg simulate` writing one (the output goes to /dev/null, so only the reading and the
analysis count).

Not a timed test.  CTest runs it with 1 and 60 minutes; for the full check
on a day-long recording run it by hand:
    ALG_CLI=build/cli/alg PYTHONPATH=tests/cli:tests/reference \\
        /usr/bin/python3 tests/cli/test_cli_memory.py --minutes 1440
"""
import argparse

from alglib import Checks
from clitest import path, peak_rss_kib, run_ok

parser = argparse.ArgumentParser()
parser.add_argument("--minutes", type=float, default=60.0, help="length of the long recording")
parser.add_argument("--slack-mib", type=float, default=4.0, help="allowed growth of the peak RSS")
args = parser.parse_args()

c = Checks()


files = {}
for fmt in ("csv", "frames", "edf"):
    for name, minutes in (("short", 1.0), ("long", args.minutes)):
        files[fmt, name] = path(f"{name}.{fmt}")
        run_ok("simulate", "--seed", "3", "--minutes", minutes, "--format", fmt, "-o", files[fmt, name])

# The simulator writes as it generates.
for fmt in ("csv", "frames", "bdf", "edf"):
    out = "/dev/null" if fmt in ("csv", "frames") else path("written." + fmt)
    short = peak_rss_kib("simulate", "--minutes", 1, "--format", fmt, "-o", out)
    long = peak_rss_kib("simulate", "--minutes", args.minutes, "--format", fmt, "-o", out)
    print(f"simulate {fmt:6s} peak RSS {short / 1024:6.1f} MiB (1 min), {long / 1024:6.1f} MiB ({args.minutes:g} min)")
    c.check((long - short) / 1024 <= args.slack_mib, f"simulate {fmt}: peak RSS grew by {(long - short) / 1024:.1f} MiB")

COMMANDS = [["realtime"], ["realtime", "--every-block"], ["sleep"], ["coherence", "--hop", "125"]]
for fmt in ("csv", "frames", "edf"):
    for cmd in COMMANDS + ([["frames"]] if fmt == "frames" else []):
        short = peak_rss_kib(*cmd, files[fmt, "short"])
        long = peak_rss_kib(*cmd, files[fmt, "long"])
        grown = (long - short) / 1024
        print(f"{fmt:6s} {' '.join(cmd):24s} peak RSS {short / 1024:6.1f} MiB (1 min), {long / 1024:6.1f} MiB "
              f"({args.minutes:g} min)")
        c.check(grown <= args.slack_mib, f"{fmt} {' '.join(cmd)}: peak RSS grew by {grown:.1f} MiB with the length")
c.finish()
