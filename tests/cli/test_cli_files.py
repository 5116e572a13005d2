"""alg on files as they come from the world: other layouts, rates and units,
hostile bytes, failing outputs, live pipes.

Runs the binary alone (also in the sanitizer build).  Each case of the
tables gives the exit status and the message it must give.
"""
import json
import os
import re
import select
import subprocess
import time

from alglib import Checks
from clitest import ALG, jsonl, path, run, run_ok, simulate

c = Checks()


def write(name, data):
    p = path(name)
    if isinstance(data, bytes):
        with open(p, "wb") as f:
            f.write(data)
    else:
        with open(p, "w", newline="") as f:
            f.write(data)
    return p


def steps(text):
    """The analysis rows without the file-specific parts."""
    return [{k: v for k, v in r.items() if k != "events"} for r in jsonl(text)]


# ---------------------------------------------------------------- fixtures
base = simulate("base.csv", "--seed", "5", "--minutes", "0.5")
with open(base) as f:
    pairs = [line.split(",")[:2] for line in f.read().splitlines()[1:]]
want = steps(run_ok("realtime", base, "--format", "jsonl")[0])

# The open-EEG text layout: '%' header lines, a header row whose first
# column is a 0-255 counter, more channels, accelerometer and wall-clock
# columns.
OPEN_HEAD = "%Text recording of an open EEG board\n%Number of channels = 4\n%Sample Rate = {rate} Hz\n%Board = test\n"
OPEN_COLS = "Sample Index, EXG Channel 0, EXG Channel 1, EXG Channel 2, EXG Channel 3, Accel Channel 0, Timestamp, Timestamp (Formatted)\n"


def open_eeg(name, rate=250):
    rows = "".join(f"{i % 256}, {a}, {b}, 1.5, -2.5, 0.0, {1700000000 + i / 250:.6f}, 2023-11-14 22:13:{i / 250 % 60:09.6f}\n"
                   for i, (a, b) in enumerate(pairs))
    return write(name, OPEN_HEAD.format(rate=rate) + OPEN_COLS + rows)


open_file = open_eeg("open.txt")
counter = write("counter.csv", "".join(f"{i},{a},{b}\n" for i, (a, b) in enumerate(pairs)))
timed = write("timed.csv", "time_s,Fp1,Fp2\n" + "".join(f"{i / 250:.3f},{a},{b}\n" for i, (a, b) in enumerate(pairs)))
fast = write("fast.csv", "time_s,Fp1,Fp2\n" + "".join(f"{i / 500:.4f},{a},{b}\n" for i, (a, b) in enumerate(pairs)))
volts = write("volts.csv", "Fp1,Fp2\n" + "".join(f"{float(a) * 1e-6:.10f},{float(b) * 1e-6:.10f}\n" for a, b in pairs))
edf = simulate("m.edf", "--seed", "5", "--minutes", "1", "--format", "edf", "--markers", "20")
with open(edf, "rb") as f:
    edf_bytes = f.read()

# Behaviour on good but unusual files: (arguments, expected stderr parts, same steps as `base`).
FILES = [
    (["realtime", open_file], ["column 1 'EXG Channel 0' as channel 0 and column 2 'EXG Channel 1'"], True),
    (["realtime", open_file, "--columns", "1,2"], [], True),
    (["realtime", open_file, "--columns", "EXG Channel 0,exg channel 1"], [], True),
    (["realtime", counter], ["analysing column 1 as channel 0 and column 2 as channel 1"], True),
    (["realtime", timed], ["column 1 'Fp1' as channel 0 and column 2 'Fp2'"], True),
]
for args, messages, same in FILES:
    rc, out, err = run(*args, "--format", "jsonl")
    ok = rc == 0 and all(m in err for m in messages) and (steps(out) == want) == same
    c.check(ok, f"alg {' '.join(args)}: status {rc}, stderr {err!r}")

# A recording in volts: warned about, and analysed as EEG once its unit is given.
rc, out, err = run("realtime", volts, "--format", "jsonl")
c.check(rc == 0 and "they look like volts or millivolts (give --unit V" in err and
        all(r["signal_0"] == "flat_line" for r in jsonl(out)), f"volts without --unit: {rc} {err!r}")
rc, out, err = run("realtime", volts, "--format", "jsonl", "--unit", "V")
rows = jsonl(out)
c.check(rc == 0 and "look like volts" not in err and len(rows) == len(want) and sum(r["result_valid"] for r in rows) > 0.8 * len(rows),
        f"--unit V: {err!r}")

# EDF+ annotations after the end or before the start keep their own time and
# are attached to no row; the others stay where they were.
far = edf_bytes.replace(b"+20\x141\x14\x00\x00", b"+9999\x141\x14", 1).replace(b"+40\x142\x14", b"-5\x142\x14\x00", 1)
rc, out, err = run("realtime", write("far.edf", far), "--format", "jsonl")
c.check(rc == 0 and "2 annotations lie before the first sample or after the last" in err and
        "-5.000 s '2', 9999.000 s '1'" in err and all(not r["events"] for r in jsonl(out)), f"annotations outside: {err!r}")
rc, out, _ = run("realtime", edf, "--format", "jsonl")
c.check([e for r in jsonl(out) for e in r["events"]] == ["1", "2"], "annotations inside the recording")

# Too short for any analysis: said on stderr, exit 0, no rows.
short = write("short.csv", "a,b\n" + "".join(f"{a},{b}\n" for a, b in pairs[:300]))
SHORT = [
    (["realtime", short], "too short for an analysis step: 300 samples (1.200 s), the first step needs 18 blocks"),
    (["coherence", short], "too short for coherence: 300 samples (1.200 s), a window needs 512"),
    (["sleep", short], "not confirmed: recording too short"),
]
for args, message in SHORT:
    rc, out, err = run(*args)
    c.check(rc == 0 and message in err + out, f"alg {' '.join(args)}: status {rc}, {out!r} {err!r}")

# ------------------------------------------------------------- bad inputs
long_field = "x" * 50000 + "\x1b[31m" + "y" * 50000
# The physical maximum of signal 0 (after labels, transducers, units, minima).
pmax_at = 256 + 3 * 16 + 3 * 80 + 3 * 8 + 3 * 8
BAD = [
    (["realtime", open_eeg("open200.txt", 200)], 1, "open200.txt:3: the header gives a sample rate of 200 Hz; the analysis needs 250 Hz"),
    (["realtime", fast], 1, "the time column 'time_s' gives a sample rate of 500 Hz; the analysis needs 250 Hz within 1 %"),
    (["realtime", write("counter2.csv", "".join(f"{i},{a}\n" for i, (a, _) in enumerate(pairs)))], 1,
     "column 0 steps by the same amount on every row (a counter or a time axis, not EEG)"),
    (["realtime", write("books.csv", "sample,time\n1,2\n")], 1, "found no two EEG columns by default"),
    (["realtime", write("huge.csv", "a,b\n1,2\n1e200,3\n")], 1, "huge.csv:3: column 0 (a): '1e200' is 1e+200 uV, beyond what an EEG front end"),
    (["realtime", write("max.csv", "a,b\n1,1.7976931348623157e308\n")], 1, "max.csv:2: column 1 (b): '1.7976931348623157e308' is"),
    (["realtime", write("mv.csv", "a,b\n1,2\n2000,3\n"), "--unit", "mV"], 1, "mv.csv:3: column 0 (a): '2000' is 2e+06 uV"),
    (["realtime", write("pmax.edf", edf_bytes[:pmax_at] + b"99999999" + edf_bytes[pmax_at + 8:])], 1,
     "(data record 0) of signal 'Fp1' is"),
    (["realtime", write("naninf.csv", "nan,inf\n1,2\n")], 1, "naninf.csv:1: column 0: 'nan' is not a finite number"),
    (["realtime", write("infrow.csv", "a,b\n1,2\n3,-inf\n")], 1, "infrow.csv:3: column 1 (b): '-inf' is not a finite number"),
    (["realtime", write("long.csv", "a,b\n1," + long_field + "\n")], 1,
     "'" + "x" * 60 + "' (100005 bytes, the first 60 shown) is not a finite number"),
    (["realtime", write("line.csv", "a,b\n1," + "7" * (2 << 20) + "\n")], 1,
     "line.csv:2: a line longer than 1048576 bytes (not a text recording?)"),
    (["realtime", write("esc.csv", "a,b\n1,\x1b[2J\x07\n")], 1, "column 1 (b): '\\x1b[2J\\x07' is not a finite number"),
    (["realtime", write("nul.csv", b"a,b\n1,4\x002\n")], 1, "column 1 (b): '4\\x002' is not a finite number"),
    (["realtime", write("esc_head.csv", "\x1b]0:x\x07,b\n1,2\n"), "--columns", "z,b"], 1,
     "no column named 'z' (the header has: \\x1b]0:x\\x07, b)"),
    (["realtime", write("cut_main.edf", edf_bytes[:100])], 1,
     "cut_main.edf: the file ends at byte 100, inside the 256-byte main header"),
    (["realtime", write("cut_head.edf", edf_bytes[:600])], 1,
     "cut_head.edf: the file ends at byte 600, inside its header of 1024 bytes"),
    (["realtime", write("many.edf", edf_bytes[:252] + b"700 " + b" " * (256 * 700) + b"\0" * 1000)], 1,
     "many.edf: the header size (bytes 184-191) is '1024    '; 700 signals need 179456 bytes"),
    (["realtime", write("beyond.csv", "1e400,5\n1,2\n" * 300)], 1, "beyond.csv:1: column 0: '1e400' is not a finite number"),
    (["report", "smooth", write("beyond.txt", "1e400\n1\n2\n")], 1, "beyond.txt:1: '1e400' is not a finite number"),
    (["realtime", write("million.csv", "a,b\n1,2\n1000000.5,3\n")], 1, "'1000000.5' is 1000000.5 uV, beyond"),
    (["report", "smooth", write("longline.txt", "1\n2\n" + "7" * (2 << 20) + "\n")], 1,
     "longline.txt:3: a line longer than 1048576 bytes"),
    (["realtime", "--input-format", "csv", "-", "-"], 2, "standard input ('-') is given more than once: it can be read only once"),
    (["realtime", path("no\x1b]0;title\x07.csv")], 1, "no\\x1b]0;title\\x07.csv: cannot open"),
    (["realtime", "--format", "\x1b[2J", base], 2, "--format: \\x1b[2J not in"),
    (["realtime", path("")], 1, ": is a directory (expected a file)"),
    (["report", "focus", path("")], 1, ": is a directory (expected a file)"),
    (["realtime", "-"], 2, "reading standard input ('-') needs --input-format frames or csv"),
    (["realtime", "--unit", "V", edf], 2, "--unit applies to CSV input only"),
]
for args, status, message in BAD:
    rc, out, err = run(*args)
    c.check(rc == status and message in err and "\x1b" not in err and len(err) < 1000,
            f"alg {' '.join(args)}: status {rc}, stderr {err[:300]!r}")

# File names and labels with control bytes reach the session text escaped.
rc, out, err = run("session", write("evil\x1b[2J.csv", "\x1b[31mred\x07,b\n" + "".join(f"{a},{b}\n" for a, b in pairs)))
c.check(rc == 0 and "evil\\x1b[2J.csv (csv)" in out and "channels \\x1b[31mred\\x07 and b" in out
        and "\x1b" not in out + err, f"session text: {out[:200]!r} {err!r}")

# EDF/BDF from a pipe: given as '-' or detected from the bytes of a pipe.
for args in (["realtime", "--input-format", "edf", "-"], ["realtime", "/dev/stdin"]):
    p = subprocess.run([ALG, *args], input=edf_bytes, capture_output=True, timeout=60)
    err = p.stderr.decode()
    c.check(p.returncode == 1 and "EDF/BDF input must be a regular file (this is a pipe" in err, f"{args}: {err!r}")

# ------------------------------------------------- text cells of the tables
# Markers with the CSV quote, comma, carriage return, the event separator,
# spreadsheet formulas and invalid UTF-8: CSV rows keep their field count
# and read back to the markers (formula-like ones with "'" in front, ';' and
# '\\' escaped), and every JSON Lines row parses.
MARKERS = [b"=HYPERLINK(1)", b"+1", b"-2", b"@SUM", b"a;b", b"back\\slash", b"cr\rin", b"q\"uote",
           b"bad\xff\xfeutf8", b"\xc3", b"ok \xc3\xa9"]
rows = b"a,b,marker\n" + b"".join(b"%d,%d,%s\n" % (i % 7, i % 5, MARKERS[i // 100] if i % 100 == 50 and i // 100 < len(MARKERS) else b"")
                                  for i in range(250 * 8))
marked = write("marked.csv", rows)
frames_like = subprocess.run([ALG, "realtime", marked, "--every-block"], capture_output=True, timeout=60)
import csv  # noqa: E402
import io  # noqa: E402
table = list(csv.reader(io.StringIO(frames_like.stdout.decode("utf-8", "surrogateescape"), newline="")))
got = [m for r in table[1:] if r[-1] for m in re.split(r"(?<!\\);", r[-1])]
want_cells = ["'=HYPERLINK(1)", "'+1", "'-2", "'@SUM", "a\\;b", "back\\\\slash", "cr\rin", 'q"uote',
              "bad\udcff\udcfeutf8", "\udcc3", "ok \u00e9"]
c.check(frames_like.returncode == 0 and all(len(r) == len(table[0]) for r in table) and got == want_cells,
        f"CSV events: {got}")
lines = subprocess.run([ALG, "realtime", marked, "--every-block", "--format", "jsonl"], capture_output=True,
                       timeout=60).stdout.decode("utf-8").splitlines()
events = [e for line in lines for e in json.loads(line)["events"]]
c.check(events == [m.decode("utf-8", "replace") for m in MARKERS], f"JSON Lines events: {events}")

# ---------------------------------------------------------- failing outputs
small = path("small")
os.mkdir(small)
mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", small], capture_output=True).returncode == 0
OUTPUTS = [
    (["simulate", "--format", "edf", "-o", "/dev/full"], "/dev/full: writing the EDF/BDF file failed: No space left on device"),
    (["simulate", "--format", "bdf", "-o", "/dev/full"], "/dev/full: writing the EDF/BDF file failed: No space left on device"),
    (["simulate", "-o", "/dev/full"], "/dev/full: write error: No space left on device"),
    (["realtime", base, "-o", "/dev/full"], "/dev/full: write error: No space left on device"),
]
if mounted:
    for fmt in ("edf", "bdf", "csv", "frames"):
        OUTPUTS.append((["simulate", "--minutes", "2", "--format", fmt, "-o", os.path.join(small, "x." + fmt)],
                        "No space left on device (the partial file was removed)"))
else:
    print("note: no small tmpfs could be mounted (not root?); the full-file-system cases are left out")
for args, message in OUTPUTS:
    rc, _, err = run(*args)
    c.check(rc == 1 and message in err, f"alg {' '.join(args)}: status {rc}, stderr {err!r}")
if mounted:
    c.check(os.listdir(small) == [], f"partial files left: {os.listdir(small)}")
    subprocess.run(["umount", small])
for args in (["--help"], ["--version"], ["realtime", "--help"], ["realtime", base]):
    with open("/dev/full", "w") as full:
        p = subprocess.run([ALG, *args], stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
    c.check(p.returncode == 1 and "standard output: write error: No space left on device" in p.stderr,
            f"alg {' '.join(args)} > /dev/full: {p.returncode} {p.stderr!r}")
rc, out, _ = run("--version")
c.check(rc == 0 and out.startswith("alg ") and "library" in out, f"--version: {out!r}")
# A reader that goes away ends alg quietly with success.
p = subprocess.run(f"'{ALG}' simulate --minutes 30 | head -c 100 > /dev/null; echo ${{PIPESTATUS[0]}}",
                   shell=True, executable="/bin/bash", capture_output=True, text=True, timeout=60)
c.check(p.stdout.strip() == "0" and p.stderr == "", f"closed pipe: {p.stdout!r} {p.stderr!r}")

# ------------------------------------------------------------- live input
# Frames written in two bursts with a pause: the rows of the first burst
# arrive while the writer still holds the pipe open.
frames = simulate("live.frames", "--seed", "5", "--minutes", "0.2", "--format", "frames")
with open(frames, "rb") as f:
    lines = f.read().splitlines(keepends=True)
half = len(lines) // 2
proc = subprocess.Popen([ALG, "realtime", "--input-format", "frames", "--format", "jsonl", "-"],
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
proc.stdin.write(b"".join(lines[:half]))
proc.stdin.flush()
early = b""
deadline = time.monotonic() + 30
while early.count(b"\n") < 3 and time.monotonic() < deadline:
    ready, _, _ = select.select([proc.stdout], [], [], 1.0)
    if ready:
        chunk = os.read(proc.stdout.fileno(), 65536)
        if not chunk:
            break
        early += chunk
c.check(early.count(b"\n") >= 3, f"no rows before the writer finished: {early[:200]!r}")
proc.stdin.write(b"".join(lines[half:]))
proc.stdin.close()
rest = proc.stdout.read()
proc.wait(timeout=60)
live_rows = [json.loads(x) for x in (early + rest).decode().splitlines()]
whole = jsonl(run_ok("realtime", frames, "--format", "jsonl")[0])
c.check(proc.returncode == 0 and live_rows == whole, "live rows differ from the file's")
c.finish()
