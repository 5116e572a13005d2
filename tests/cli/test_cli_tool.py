"""The alg binary alone: bad inputs, help, progress, the simulator and demo.

Runs without loading the library into Python, so it also runs in the
sanitizer build.
"""
import csv
import io
import os
import pty
import subprocess

import numpy as np

from alglib import Checks
from clitest import ALG, Q, jsonl, path, run, run_ok, simulate

c = Checks()


def write(name, text, mode="w"):
    p = path(name)
    with open(p, mode) as f:
        f.write(text)
    return p


# ---------------------------------------------------------------- fixtures
good_csv = simulate("good.csv", "--seed", "9", "--minutes", "0.2")
with open(good_csv) as f:
    csv_lines = f.read().splitlines()
edf = simulate("good.edf", "--seed", "9", "--minutes", "0.2", "--format", "edf")
edf500 = simulate("r500.edf", "--seed", "9", "--minutes", "0.1", "--format", "edf", "--rate", "500")
with open(edf, "rb") as f:
    edf_bytes = f.read()
cut_edf = write("cut.edf", edf_bytes[:len(edf_bytes) - 700], "wb")
# The physical dimension of signal 0 sits after the labels and transducers.
dim_at = 256 + 3 * 16 + 3 * 80
odd_unit = write("unit.edf", edf_bytes[:dim_at] + b"degC    " + edf_bytes[dim_at + 8:], "wb")
frames = simulate("good.frames", "--seed", "9", "--minutes", "0.1", "--format", "frames")
with open(frames) as f:
    frame_lines = f.read().splitlines()
strict_frames = write("strict.frames", "\n".join(frame_lines[:5] + ["0113400000"] + frame_lines[5:]) + "\n")
flat = write("flat.txt", "".join(f"{0.5 if 59 <= i < 179 else i % 7}\n" for i in range(200)))

ERRORS = [
    # (arguments, exit status, expected part of the message)
    (["realtime", path("missing.csv")], 1, "missing.csv: cannot open"),
    (["realtime", write("word.csv", "a,b\n1,2\n3,x\n")], 1, "word.csv:3: column 1 (b): 'x' is not a finite number"),
    (["realtime", write("nan.csv", "1,2\nnan,4\n")], 1, "nan.csv:2: column 0: 'nan' is not a finite number"),
    (["realtime", write("cut.csv", "\n".join(csv_lines[:40]) + "\n1.5")], 1,
     "cut.csv:41: expected at least 2 columns separated by ',', found 1 (truncated line?)"),
    (["realtime", write("one.csv", "1\n2\n")], 1, "expected two columns"),
    (["realtime", write("empty.csv", "")], 1, "empty.csv: no data"),
    (["realtime", write("header.csv", "ch0,ch1\n")], 1, "header.csv: no samples"),
    (["realtime", good_csv, "--columns", "ch0_uv,Cz"], 1, "no column named 'Cz' (the header has: ch0_uv, ch1_uv, marker)"),
    (["realtime", good_csv, "--columns", "0,7"], 1, "column 7 does not exist (the file has 3 columns"),
    (["realtime", good_csv, "--columns", "0"], 2, "--columns: expected two columns"),
    (["realtime", edf, "--channels", "Fp1,Cz"], 1, "no signal 'Cz' (the file has 2 signals: 0 'Fp1', 1 'Fp2')"),
    (["realtime", edf500], 1, "signal 0 'Fp1' is sampled at 500 Hz; the analysis needs 250 Hz"),
    (["realtime", cut_edf], 1, "cut.edf: the number of data records (bytes 236-243) is 12: 12 records of 1114 bytes "
                               "need a file of 14392 bytes, this one has 13692 (truncated file?)"),
    (["realtime", odd_unit], 1, "has the physical unit 'degC'; expected an EEG voltage in uV, mV, V or nV"),
    (["realtime", strict_frames, "--strict"], 1, "strict.frames:6: invalid frame: the line has 10 digits but its length byte"),
    (["frames", write("bad.frames", "zz\n0113\n")], 1, "none of the 2 frames held samples (line 1: holds a character"),
    (["frames", write("blank.frames", "\n# nothing\n")], 1, "no frames found"),
    (["coherence", write("tiny.csv", "1,2\n3,4\n")], 0, "tiny.csv: too short for coherence: 2 samples (0.008 s), a window needs 512"),
    (["report", "tbr", write("few.txt", "1\n" * 121)], 1, "few.txt: the TBR report needs at least 122 valid values"),
    (["report", "radar", write("short.txt", "1\n" * 178)], 1, "the radar map needs at least 179 values"),
    (["report", "radar", flat], 1, "the radar baseline (values 59-178) has no spread"),
    (["report", "wave", flat, "--high", "1"], 2, "report wave needs --high and --low"),
    (["report", "wave", flat, "--high", "1", "--low", "2"], 2, "--high must be above --low"),
    (["report", "quantize", flat, "--upper", "1", "--lower", "1"], 2, "--upper and --lower must differ"),
    (["report", "focus", write("text.txt", "0.5\n0.7\nhigh\n")], 1, "text.txt:3: 'high' is not a finite number"),
    (["report", "sideways", flat], 2, "sideways"),
    (["simulate", "--format", "edf"], 2, "--format edf needs an output file"),
    (["simulate", "--rate", "500"], 2, "--rate applies to --format edf or bdf only"),
    (["realtime", good_csv, "-o", path("no/such/dir.csv")], 1, "cannot create"),
    (["nonsense"], 2, "nonsense"),
]
for args, status, message in ERRORS:
    rc, out, err = run(*args)
    c.check(rc == status and message in err, f"alg {' '.join(args)}: status {rc}, stderr {err!r}")

# No limit on headbands: seven files at once, each one's rows as if alone.
alone = [jsonl(run_ok("realtime", p, "--format", "jsonl")[0]) for p in (good_csv, frames)]
seven = jsonl(run_ok("realtime", *[good_csv, frames] * 3, good_csv, "--format", "jsonl")[0])
c.check(all([dict(r, file=0) for r in seven if r["file"] == k] == alone[k % 2] for k in range(7)) and
        len(seven) == 4 * len(alone[0]) + 3 * len(alone[1]), "seven headbands at once")

# A plain EDF (the same file without the EDF+ mark, so its annotation signal
# is an ordinary one) reads like the EDF+ original.
plain = write("plain.edf", edf_bytes[:192] + b" " * 44 + edf_bytes[236:], "wb")
c.check(run_ok("realtime", plain)[0] == run_ok("realtime", edf)[0], "plain EDF reads like EDF+")

# ----------------------------------------------------------- help, progress
for sub in ("realtime", "sleep", "coherence", "report", "frames", "simulate", "demo"):
    rc, out, _ = run(sub, "--help")
    c.check(rc == 0 and "Example" in out and f"alg {sub}" in out, f"{sub} --help")

two_min = simulate("two.csv", "--seed", "9", "--minutes", "2")
_, err = run_ok("realtime", two_min, "-o", path("two.out"))
c.check("\r" not in err and "#" not in err, f"progress drawn on a pipe: {err!r}")
master, slave = pty.openpty()
proc = subprocess.run([ALG, "realtime", two_min, "-o", path("two.out")], stderr=slave, timeout=60)
os.close(slave)
drawn = b""
try:
    while True:
        chunk = os.read(master, 4096)
        if not chunk:
            break
        drawn += chunk
except OSError:
    pass
os.close(master)
c.check(proc.returncode == 0 and b"realtime [" in drawn and b"100%" in drawn, f"no progress on a terminal: {drawn[:80]!r}")

# ---------------------------------------------------------------- simulator
with open(path("two.out")) as f:
    c.check(f.read().count("\n") == 1 + (2 * 60 * 250 - 512) // 125 + 1, "two minutes give 2 steps a second")
for fmt in ("csv", "frames"):
    a = simulate("d1." + fmt, "--seed", "21", "--minutes", "0.2", "--blinks", "--format", fmt)
    b = simulate("d2." + fmt, "--seed", "21", "--minutes", "0.2", "--blinks", "--format", fmt)
    d = simulate("d3." + fmt, "--seed", "22", "--minutes", "0.2", "--blinks", "--format", fmt)
    same = open(a).read() == open(b).read()
    c.check(same and open(a).read() != open(d).read(), f"{fmt}: same seed same file, other seed other file")

# A realistic spectrum: 1/f background, alpha and theta peaks, tens of uV.
x = np.loadtxt(two_min, delimiter=",", skiprows=1, usecols=(0, 1))
seg = 1024
win = np.hanning(seg)
f = np.fft.rfftfreq(seg, 1 / 250)
psd = np.mean([np.abs(np.fft.rfft(win * x[i:i + seg, 0])) ** 2 for i in range(0, len(x) - seg, seg // 2)], axis=0)


def band(lo, hi):
    return psd[(f >= lo) & (f < hi)].mean()


rms = x.std(axis=0)
c.check(np.all(rms > 10) and np.all(rms < 60), f"RMS {rms} uV")
c.check(band(9, 11) > 4 * band(14, 16) and band(5.5, 6.5) > 1.5 * band(14, 16), "alpha and theta peaks")
c.check(band(1, 3) > band(14, 16) > band(30, 40), "falling background")
c.check(0.3 < np.corrcoef(x[:, 0], x[:, 1])[0, 1] < 0.95, "channels correlated, not identical")

# Frames round-trip through the parser to within the quantisation, with the
# saturation flags and the markers in place.
opts = ("--seed", "13", "--minutes", "2", "--saturation", "--markers", "15")
ref = np.loadtxt(simulate("rt.csv", *opts), delimiter=",", skiprows=1, usecols=(0, 1))
parsed_csv = run_ok("frames", simulate("rt.frames", *opts, "--format", "frames"))[0]
rows = list(csv.DictReader(io.StringIO(parsed_csv)))
samples = [r for r in rows if r["ch0_uv"]]
markers = [(int(r["sample"]), r["marker"]) for r in rows if not r["ch0_uv"]]
got = np.array([[float(r["ch0_uv"]), float(r["ch1_uv"])] for r in samples])
c.check(got.shape == ref.shape and np.abs(got - ref).max() <= Q / 2 + 5e-5, "frames within the quantisation")
flags = np.array([[int(r["ch0_flag"]), int(r["ch1_flag"])] for r in samples])
c.check(np.array_equal(flags == 1, ref > 201600) and flags.sum() >= 2 * 375, "flags mark the saturated samples")
c.check(markers == [(15 * 250 * k, str(k)) for k in range(1, 8)], f"markers {markers}")
# The CSV that `alg frames` writes reads back like the frames themselves.
back = write("rt_parsed.csv", parsed_csv)
c.check(run_ok("realtime", back, "--format", "jsonl")[0] == run_ok("realtime", path("rt.frames"), "--format", "jsonl")[0],
        "alg frames output reads back with its markers")

# Every artifact the simulator adds is found by the real-time path.
CASES = [([], None), (["--saturation"], "saturation"), (["--jumps"], "jump"), (["--line", "50"], "peak_50hz"),
         (["--line", "25"], "peak_25hz"), (["--blinks"], "amplitude")]
for args, expect in CASES:
    p = simulate("art.csv", "--seed", "17", "--minutes", "2", *args)
    rows = jsonl(run_ok("realtime", p, "--format", "jsonl")[0])
    words = {r[k] for r in rows for k in ("signal_0", "signal_1")}
    valid = sum(r["result_valid"] for r in rows) / len(rows)
    if expect is None:
        c.check(words == {"clean"} and valid == 1.0 and not any(r["amplitude_flag"] for r in rows),
                f"clean simulation: {words}, {valid}")
    elif expect == "amplitude":
        c.check(words == {"clean"} and sum(r["amplitude_flag"] for r in rows) > 10, "blinks raise the amplitude flag")
    else:
        c.check(expect in words and valid > 0.6, f"{args}: {words}, {valid}")

# ---------------------------------------------------------------- demo
rc, out, err = run("demo")
c.check(rc == 0 and "analysis steps" in out and "radar:" in out and "confirmed: sleep with regular spindles" in out
        and "peak near 50 Hz" in out and err == "", f"demo: {rc} {err}")
c.finish()
