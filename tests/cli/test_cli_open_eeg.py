"""The open-EEG text layouts of three versions of the acquisition software,
and the default choice of the channels next to sample counters.

A small generator writes the same two signals in each layout (with a sample
counter, more EEG channels, accelerometer, other and wall-clock columns);
every layout must give the analysis and the samples of the plain file.
"""
import json

from alglib import Checks
from clitest import jsonl, path, run, run_ok, simulate

c = Checks()

base = simulate("base.csv", "--seed", "3", "--minutes", "0.15")
with open(base) as f:
    pairs = [tuple(line.split(",")[:2]) for line in f.read().splitlines()[1:]]
# The older layouts begin with a row of zeros.
pairs[0] = ("0.0", "0.0")
N = len(pairs)


def write(name, text):
    p = path(name)
    with open(p, "w", newline="") as f:
        f.write(text)
    return p


def steps(text):
    return [{k: v for k, v in r.items() if k != "events"} for r in jsonl(text)]


def session(*args):
    """(labels, samples, per-channel statistics) from `alg session --json`."""
    rec = json.loads(run_ok("session", *args, "--json", "-")[0])["recordings"][0]
    return rec["labels"], rec["samples"], [{k: v for k, v in s.items() if k != "label"} for s in rec["signal"]]


START_MS = 1557936053329  # 2019-05-15 16:00:53.329 UTC


def clock(i):
    ms = (START_MS + 4 * i) % 86400000
    return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"


def eeg(i, a, b):
    """Eight EEG channels: the two signals first, then large offsets."""
    return [a, b] + [f"{61379.36 - 1000 * j + (i * (j + 3)) % 17:.2f}" for j in range(6)]


def accel(i):
    return [f"{0.04 * ((i // 25 + k) % 3):.3f}" for k in range(3)]


def current_layout(counter=lambda i: i % 256):
    head = ("%Text recording of an open EEG board\n%Number of channels = 8\n%Sample Rate = 250 Hz\n%Board = test\n"
            "Sample Index, " + ", ".join(f"EXG Channel {j}" for j in range(8)) +
            ", Accel Channel 0, Accel Channel 1, Accel Channel 2, Other, Other, Timestamp, Timestamp (Formatted)\n")
    rows = [[str(counter(i)), *eeg(i, a, b), *accel(i), "0", "0", f"{(START_MS + 4 * i) / 1000:.3f}",
             "2019-05-15 " + clock(i)] for i, (a, b) in enumerate(pairs)]
    return head + "".join(", ".join(r) + "\n" for r in rows)


def headerless_layout(counter=lambda i: i):
    """Percent lines with the channel count, then rows straight away: index,
    8 channels, 3 accelerometer axes, 9 other values, Unix milliseconds and
    the time of day; the first row is zeros up to the clocks."""
    head = "%Text recording of an open EEG board\n%Number of channels = 8\n%Sample Rate = 250 Hz\n%Board = test\n"
    rows = []
    for i, (a, b) in enumerate(pairs):
        values = [str(counter(i)), *eeg(i, a, b), *accel(i)] if i else ["0"] + ["0.0"] * 11
        rows.append(values + ["0"] * 9 + [str(START_MS + 4 * i), clock(i)])
    return head + "".join(", ".join(r) + "\n" for r in rows)


def early_layout(counter=lambda i: i % 256):
    """First column the index, then the channels and accelerometer, then the
    time of day and Unix milliseconds."""
    head = ("%Sample Rate = 250.0 Hz\n%First Column = SampleIndex\n%Last Column = Timestamp\n"
            "%Other Columns = EEG data in microvolts followed by Accel Data (in G) interleaved with Aux Data\n")
    rows = [[str(counter(i)), *eeg(i, a, b), *accel(i), clock(i), str(START_MS + 4 * i)] for i, (a, b) in enumerate(pairs)]
    return head + "".join(", ".join(r) + "\n" for r in rows)


plain = write("plain.csv", "Fp1,Fp2\n" + "".join(f"{a},{b}\n" for a, b in pairs))
want = steps(run_ok("realtime", plain, "--format", "jsonl")[0])
_, want_n, want_stats = session(plain)
c.check(want_n == N and len(want) > 10, f"reference: {want_n} samples, {len(want)} steps")

# ------------------------------------------------------ the three layouts
# Each by default, by name and by index: the same steps, the same samples.
NAMED = ["EXG Channel 0", "EXG Channel 1"]
LAYOUTS = {
    "current.txt": current_layout(),
    "headerless.txt": headerless_layout(),
    "headerless_wrapping.txt": headerless_layout(lambda i: i % 256),
    "early.txt": early_layout(),
    "early_counting_on.txt": early_layout(lambda i: i + 1000),
}
for name, text in LAYOUTS.items():
    p = write(name, text)
    for extra in ([], ["--columns", "EXG Channel 0,exg channel 1"], ["--columns", "1,2"]):
        rc, out, err = run("realtime", p, *extra, "--format", "jsonl")
        said = bool(extra) or "analysing column 1 'EXG Channel 0' as channel 0 and column 2 'EXG Channel 1' as channel 1" in err
        c.check(rc == 0 and steps(out) == want and said, f"{name} {extra}: status {rc}, stderr {err[:400]!r}")
        labels, n, stats = session(p, *extra)
        c.check((labels, n, stats) == (NAMED, N, want_stats), f"{name} {extra}: {labels} {n} samples (want {N})")

# The other columns keep their meaning by name in the layouts without a
# header (the first data row is line 5).
headerless = write("h.txt", headerless_layout())
early = write("e.txt", early_layout())
NAMES = [
    (headerless, "Accel Channel 2,Timestamp (Formatted)", "h.txt:5: column 22 (Timestamp (Formatted)): '16:00:53.329' is not a finite"),
    (headerless, "Other,Timestamp", "h.txt:5: column 21 (Timestamp): '1557936053329' is 1557936053329 uV"),
    (early, "Accel Channel 2,Timestamp (Formatted)", "e.txt:5: column 12 (Timestamp (Formatted)): '16:00:53.329' is not a finite"),
    (early, "Sample Index,Cz", "no column named 'Cz' (the columns of this layout are: Sample Index, EXG Channel 0, EXG Channel 1, "
     "EXG Channel 2, EXG Channel 3, EXG Channel 4, EXG Channel 5, EXG Channel 6, EXG Channel 7, Accel Channel 0, "
     "Accel Channel 1, Accel Channel 2, Timestamp (Formatted), Timestamp)"),
]
for p, columns, message in NAMES:
    rc, _, err = run("realtime", p, "--columns", columns)
    c.check(rc == 1 and message in err, f"{p} --columns {columns}: status {rc}, stderr {err!r}")

# ----------------------------------------------------- counters elsewhere
# A column that counts is never a default channel, named or not, wrapping
# or not, with a lost sample or not; a row with wall-clock fields is data.
def rows(fmt):
    return "".join(fmt(i, a, b) + "\n" for i, (a, b) in enumerate(pairs))


lost = lambda i: i + (i > 40)  # noqa: E731  (a counter that skips a value)
COUNTERS = [
    ("unnamed.csv", "Unnamed: 0,Fp1,Fp2\n" + rows(lambda i, a, b: f"{i},{a},{b}"), ["column 1 'Fp1' as channel 0 and column 2 'Fp2'"]),
    ("skipping.csv", rows(lambda i, a, b: f"{lost(i) % 256},{a},{b}"), ["column 1 as channel 0 and column 2 as channel 1"]),
    ("exg_counts.csv", "EXG Channel 0,EXG Channel 1,EXG Channel 2\n" + rows(lambda i, a, b: f"{i % 256},{a},{b}"),
     ["column 1 'EXG Channel 1' as channel 0 and column 2 'EXG Channel 2'"]),
    ("clock_rows.csv", rows(lambda i, a, b: f"{a},{b},2019-05-15T{clock(i)}Z,{clock(i)}"), ["column 0 as channel 0 and column 1"]),
    ("clock_first.csv", rows(lambda i, a, b: f"{clock(i)};{i};{a};{b}"), ["column 2 as channel 0 and column 3 as channel 1"]),
]
for name, text, messages in COUNTERS:
    p = write(name, text)
    rc, out, err = run("realtime", p, "--format", "jsonl")
    c.check(rc == 0 and steps(out) == want and all(m in err for m in messages), f"{name}: status {rc}, stderr {err[:400]!r}")
    c.check(session(p)[1] == N, f"{name}: samples lost")

# Every candidate counts: refused with what was expected and what was found;
# the same columns named on the command line are taken.
two_counters = "%Number of channels = 2\n%Board = test\n" + rows(lambda i, a, b: f"{i}, {i % 256}, {(i + 7) % 256}, {a}, {b}")
REFUSED = [
    ("counters.csv", "a,b,time\n" + rows(lambda i, a, b: f"{i},{i % 256},{i / 250}"),
     "counters.csv: found no two EEG columns by default (expected two columns of EEG samples, found none): column 0 'a' and "
     "column 1 'b' count the samples (integers rising by one: a sample counter, not EEG); the header has: a, b, time",
     ["--columns", "a,b"]),
    ("one_left.csv", "n,x,y\n" + rows(lambda i, a, b: f"{i},{a},{i + 3}"),
     "found no two EEG columns by default (expected two columns of EEG samples, found only column 1 'x'): column 2 'y' counts",
     ["--columns", "x,y"]),
    ("two_counters.txt", two_counters,
     "found none): column 1 'EXG Channel 0' and column 2 'EXG Channel 1' count the samples",
     ["--columns", "EXG Channel 0,EXG Channel 1"]),
]
for name, text, message, columns in REFUSED:
    p = write(name, text)
    rc, _, err = run("realtime", p)
    c.check(rc == 1 and message in err and err.rstrip().endswith("choose the EEG columns with --columns"),
            f"{name}: status {rc}, stderr {err!r}")
    rc, _, err = run("realtime", p, *columns)
    c.check(rc == 0, f"{name} {columns}: status {rc}, stderr {err!r}")
c.finish()
