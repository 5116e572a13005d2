"""alg realtime on every input format against direct library calls."""
import csv
import io

from alglib import Checks, lib
from clitest import compare_rows, in_child, jsonl, path, read_csv_samples, read_edf, realtime_reference, run_ok, simulate

c = Checks()
ARTIFACTS = ("--blinks", "--jumps", "--saturation", "--line", "50", "--markers", "20")

# ---------------------------------------------------------------- CSV
csv_file = simulate("s.csv", "--seed", "3", "--minutes", "1", *ARTIFACTS)
ch0, ch1, events = read_csv_samples(csv_file)
out, err = run_ok("realtime", csv_file, "--format", "jsonl", "--every-block")
rows = jsonl(out)
compare_rows(c, rows, in_child(realtime_reference, [(ch0, ch1)]), "csv, every block")
c.check(f"the last {len(ch0) % 29} samples do not fill a 29-sample block" in err, f"dropped block not reported: {err}")

# Every marker is listed once, in the first row that reaches its sample.
seen = []
previous = 0
for r in rows:
    for label in r["events"]:
        seen.append((label, previous, r["sample"]))
    previous = r["sample"]
c.check([s[0] for s in seen] == [e[1] for e in events], f"events {seen} != {events}")
c.check(all(lo < e[0] <= hi for (_, lo, hi), e in zip(seen, events)), f"events in the wrong rows: {seen}")
words = {r[k] for r in rows if r["step_done"] for k in ("signal_0", "signal_1")}
c.check(words >= {"clean", "saturation", "jump", "peak_50hz"}, f"artifact codes as words: {words}")

# The CSV output (steps only) reads back to the same numbers.
out_csv, _ = run_ok("realtime", csv_file)
table = list(csv.DictReader(io.StringIO(out_csv)))
parsed = [{k: (float(v) if "." in v or "e" in v or v in ("nan", "inf", "-inf") else int(v)) if v else None
           for k, v in row.items() if k not in ("events", "time_s")} for row in table]
for p in parsed:
    for k in list(p):
        if isinstance(p[k], float) and p[k] != p[k]:
            p[k] = None
compare_rows(c, parsed, in_child(realtime_reference, [(ch0, ch1)], False), "csv output")

# Other layouts of the same samples give the same output, byte for byte.
with open(csv_file) as f:
    lines = f.read().splitlines()[1:]
values = [line.split(",")[:2] for line in lines]
variants = {
    "semicolon, no header": ("\n".join(f"{a};{b}" for a, b in values), []),
    "tab, wide, columns by name": ("n\tx\tleft\tright\n" + "\n".join(f"{i}\t9\t{a}\t{b}" for i, (a, b) in enumerate(values)),
                                   ["--columns", "left,right"]),
    "spaces, columns by index": ("\n".join(f"  {i}   {b}  {a} " for i, (a, b) in enumerate(values)),
                                 ["--columns", "2,1", "--sep", "space"]),
    "CRLF, comments, header": ("# exported\r\nch0,ch1\r\n" + "\r\n".join(f"{a},{b}" for a, b in values) + "\r\n", []),
}
plain_out, _ = run_ok("realtime", csv_file, "--format", "jsonl")
plain = [{k: v for k, v in r.items() if k != "events"} for r in jsonl(plain_out)]
for name, (text, args) in variants.items():
    p = path(name.replace(" ", "_").replace(",", "") + ".txt")
    with open(p, "w", newline="") as f:
        f.write(text)
    o, _ = run_ok("realtime", p, "--format", "jsonl", "--input-format", "csv", *args)
    c.check([{k: v for k, v in r.items() if k != "events"} for r in jsonl(o)] == plain, f"csv variant '{name}' differs")

# ------------------------------------------------------------- frames
frames_file = simulate("s.frames", "--seed", "3", "--minutes", "1", "--format", "frames", *ARTIFACTS)
with open(frames_file) as f:
    good = f.read().splitlines()
# Damage a few lines: a non-hex character, a cut frame, a length byte that lies.
damaged = good[:5] + ["01530000zz"] + good[5:40] + [good[40][:30]] + good[41:70] + ["0113" + good[70][4:]] + good[71:]
with open(path("damaged.frames"), "w") as f:
    f.write("\n".join(damaged) + "\n")
f0, f1, marks = [], [], []
for line in damaged:
    if not all(ch in "0123456789abcdefABCDEF" for ch in line):
        continue
    fr = lib.Split_data_frame(line.encode())
    if not fr.valid:
        continue
    if fr.has_marker:
        marks.append(str(fr.marker_value))
    f0.extend(fr.ch0[:fr.sample_count])
    f1.extend(fr.ch1[:fr.sample_count])
out, err = run_ok("realtime", path("damaged.frames"), "--format", "jsonl")
rows = jsonl(out)
compare_rows(c, rows, in_child(realtime_reference, [(f0, f1)], False), "frames")
c.check("3 of " in err and "line 6:" in err and "line 42:" in err and "line 72:" in err, f"invalid frames not reported: {err}")
c.check([e for r in rows for e in r["events"]] == marks and len(marks) == 2, f"markers {marks}")

# -------------------------------------------------------- EDF+ / BDF+
for fmt, extra in (("bdf", ["--labels", "Fp1,Fp2"]), ("edf", ["--unit", "mV", "--labels", "F7,F8"])):
    p = simulate("s." + fmt, "--seed", "3", "--minutes", "1", "--format", fmt, "--markers", "20", *extra)
    e0, e1, labels, units = read_edf(p)
    want = in_child(realtime_reference, [(e0, e1)], False)
    out, _ = run_ok("realtime", p, "--format", "jsonl")
    rows = jsonl(out)
    compare_rows(c, rows, want, fmt, tol=1e-7)
    c.check([e for r in rows for e in r["events"]] == ["1", "2"], f"{fmt} annotations as events")
    # Channels picked by label (case-insensitive) or index, in either order.
    swapped = in_child(realtime_reference, [(e1, e0)], False)
    for pick in (f"{labels[1].lower()},{labels[0]}", "1,0"):
        out, _ = run_ok("realtime", p, "--format", "jsonl", "--channels", pick)
        compare_rows(c, jsonl(out), swapped, f"{fmt} --channels {pick}", tol=1e-7)

# ---------------------------------------------- several headbands at once
a = simulate("a.csv", "--seed", "4", "--minutes", "0.5", "--blinks")
b = simulate("b.frames", "--seed", "5", "--minutes", "0.75", "--format", "frames", "--jumps")
both = jsonl(run_ok("realtime", a, b, "--format", "jsonl")[0])
alone_a = jsonl(run_ok("realtime", a, "--format", "jsonl")[0])
alone_b = jsonl(run_ok("realtime", b, "--format", "jsonl")[0])
for r in alone_b:
    r["file"] = 1
c.check([r for r in both if r["file"] == 0] == alone_a, "file 0 differs from its file alone")
c.check([r for r in both if r["file"] == 1] == alone_b, "file 1 differs from its file alone")
c.check(len(alone_a) > 0 and len(alone_b) > len(alone_a), "both files produce steps")
c.finish()
