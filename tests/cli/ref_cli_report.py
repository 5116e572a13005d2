"""alg report KIND SERIES against direct calls of the report routines."""
import csv
import ctypes
import json
import random

from alglib import Checks, RadarScores, lib, libc
from clitest import doubles, path, run_ok, same_double, simulate

c = Checks()
rng = random.Random(11)


def write_series(name, values):
    p = path(name)
    with open(p, "w") as f:
        f.write("".join(repr(v) + "\n" for v in values))
    return p


def same_list(a, b):
    return len(a) == len(b) and all(same_double(x, y) for x, y in zip(a, b))


def report(*args):
    return json.loads(run_ok("report", *args)[0])


index = [rng.uniform(-0.6, 1.6) for _ in range(300)]
index_file = write_series("index.txt", index)

# focus, every type
for name, code in (("attention", 0), ("stress", 2), ("fatigue", 3), ("score", 4)):
    got = report("focus", index_file, "--type", name)
    out = doubles([0.0] * len(index))
    mean, mx, rank = ctypes.c_double(), ctypes.c_double(), ctypes.c_int(-7)
    r = lib.focus_score_calculate(doubles(index), len(index), out, ctypes.byref(mean), ctypes.byref(mx),
                                  ctypes.byref(rank), code)
    ok = same_double(got["mean"], r.mean) and same_double(got["max"], r.max) and same_list(got["scores"], list(out))
    ok = ok and (got.get("rank") == r.rank if code == 0 else "rank" not in got)
    c.check(ok, f"focus {name}")

# tbr with invalid markers
tbr = [rng.uniform(0.2, 1.4) for _ in range(260)]
for i in (5, 130, 131, 200):
    tbr[i] = 1000.0
got = report("tbr", write_series("tbr.txt", tbr))
r = lib.calculate_tbr(doubles(tbr), len(tbr))
n = len(tbr)
ok = all(got[k] == getattr(r, k) for k in ("low_percent", "has_invalid", "invalid_count", "invalid_total", "above_count",
                                          "between_count", "below_count", "down_count", "up_count"))
ok = ok and all(same_double(got[k], getattr(r, k)) for k in ("max_value", "min_value", "upper", "lower"))
ok = ok and same_list(got["curve"], r.curve[:n]) and got["valid_flags"] == r.valid_flags[:n]
ok = ok and got["down_index"] == r.down_index[:r.down_count] and got["up_index"] == r.up_index[:r.up_count]
c.check(ok and got["has_invalid"] == 1 and got["invalid_count"] == 4, "tbr record")
for p in (r.curve, r.valid_flags, r.down_index, r.up_index):
    libc.free(p)

# wave, single precision with the 9.8 marker
wave = [rng.uniform(0.0, 2.0) for _ in range(101)]
wave[0] = wave[50] = wave[51] = 9.8
got = report("wave", write_series("wave.txt", wave), "--high", "1.3", "--low", "0.7")
fw = (ctypes.c_float * len(wave))(*wave)
r = lib.tbr_output_wave(fw, len(wave), 1.3, 0.7)
ok = all(got[k] == getattr(r, k) for k in ("has_invalid", "invalid_count", "above_count", "between_count",
                                          "below_count", "length", "rise_count", "fall_count"))
ok = ok and got["max_value"] == r.max_value and got["min_value"] == r.min_value
ok = ok and got["wave"] == r.wave[:len(wave)]
ok = ok and got["rise_index"] == r.rise_index[:r.rise_count] and got["fall_index"] == r.fall_index[:r.fall_count]
c.check(ok and got["invalid_count"] == 3, "wave record")
lib.freePoint()

# radar, mindfulness, smooth, quantize
radar = [rng.gauss(0.5, 0.1) + 0.0005 * i for i in range(240)]
got = report("radar", write_series("radar.txt", radar))
s = RadarScores()
lib.rader_map(doubles(radar), len(radar), ctypes.byref(s))
c.check(all(got[k] == getattr(s, k) for k, _ in RadarScores._fields_), f"radar {got}")

mind = [rng.uniform(0.0, 0.9) for _ in range(90)]
got = report("mindfulness", write_series("mind.txt", mind))
m = lib.getMindfulnessScore(doubles(mind), len(mind))
c.check(got["stability"] == m.stability and got["score"] == m.score and same_double(got["potential"], m.potential)
        and same_double(got["percent"], m.percent), "mindfulness")

x = doubles(index)
y = doubles([0.0] * len(index))
lib.smooth_pro(x, len(index), y)
c.check(same_list(report("smooth", index_file)["series"], list(y)), "smooth")

q = doubles([0.0] * len(index))
lib.quantization_algorithm(doubles(index), len(index), 1.1, 0.4, q)
c.check(same_list(report("quantize", index_file, "--upper", "1.1", "--lower", "0.4")["series"], list(q)), "quantize")

# A column of a CSV file, by name and by index: the realtime output itself.
steps_csv = path("steps.csv")
run_ok("realtime", simulate("r.csv", "--seed", "8", "--minutes", "0.5"), "-o", steps_csv)
with open(steps_csv) as f:
    table = list(csv.DictReader(f))
column = [float(row["log_tbr"]) for row in table]
by_name = report("smooth", steps_csv, "--column", "log_tbr")["series"]
by_index = report("smooth", steps_csv, "--column", "8")["series"]
y = doubles([0.0] * len(column))
lib.smooth_pro(doubles(column), len(column), y)
c.check(same_list(by_name, list(y)) and by_index == by_name and len(column) > 50, "series from a CSV column")
# Output of alg realtime with rows that hold no fresh result (saturation and
# jumps): the TBR report counts them as invalid values (1000), smooth leaves
# them out, --all-rows keeps them as written.
stale_csv = path("stale_steps.csv")
run_ok("realtime", simulate("stale.csv", "--seed", "3", "--minutes", "1.5", "--saturation", "--jumps"), "-o", stale_csv)
with open(stale_csv) as f:
    table = list(csv.DictReader(f))
log_tbr = [float(row["log_tbr"]) for row in table]
fresh = [row["result_valid"] == "1" for row in table]
stale = fresh.count(False)
c.check(10 <= stale <= len(table) - 130, f"fixture: {stale} stale rows of {len(table)}")
out, err = run_ok("report", "tbr", stale_csv, "--column", "log_tbr")
got = json.loads(out)
marked = [v if ok else 1000.0 for v, ok in zip(log_tbr, fresh)]
r = lib.calculate_tbr(doubles(marked), len(marked))
c.check(got["invalid_count"] == stale and same_list(got["curve"], r.curve[:len(marked)])
        and f"{stale} of {len(table)} rows hold no fresh result" in err, f"tbr on realtime output: {err!r}")
for p in (r.curve, r.valid_flags, r.down_index, r.up_index):
    libc.free(p)
for extra, series in (([], [v for v, ok in zip(log_tbr, fresh) if ok]), (["--all-rows"], log_tbr)):
    y = doubles([0.0] * len(series))
    lib.smooth_pro(doubles(series), len(series), y)
    out, err = run_ok("report", "smooth", stale_csv, "--column", "log_tbr", *extra)
    c.check(same_list(json.loads(out)["series"], list(y)) and ("left out" in err) == (not extra), f"smooth {extra}: {err!r}")

# nan is an invalid value: the TBR report's marker, left out by the others.
with_nan = list(tbr)
with_nan[40] = with_nan[41] = float("nan")
nan_file = write_series("tbr_nan.txt", with_nan)
got = report("tbr", nan_file)
r = lib.calculate_tbr(doubles([1000.0 if v != v else v for v in with_nan]), len(with_nan))
c.check(got["invalid_count"] == r.invalid_count == 6 and same_list(got["curve"], r.curve[:len(with_nan)]), "tbr with nan")
for p in (r.curve, r.valid_flags, r.down_index, r.up_index):
    libc.free(p)
out, err = run_ok("report", "focus", nan_file)
kept = [v for v in with_nan if v == v]
scores = doubles([0.0] * len(kept))
mean, mx, rank = ctypes.c_double(), ctypes.c_double(), ctypes.c_int()
lib.focus_score_calculate(doubles(kept), len(kept), scores, ctypes.byref(mean), ctypes.byref(mx), ctypes.byref(rank), 0)
c.check(same_list(json.loads(out)["scores"], list(scores)) and "2 of 260 values are nan and were left out" in err,
        f"focus leaves nan out: {err!r}")

# Percentages: --percent divides by 100 before scoring.
got = report("mindfulness", write_series("mind_pct.txt", [v * 100 for v in mind]), "--percent")
m = lib.getMindfulnessScore(doubles([v * 100 / 100 for v in mind]), len(mind))
c.check(got["stability"] == m.stability and same_double(got["potential"], m.potential), "mindfulness --percent")
c.finish()
