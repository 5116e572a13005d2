"""Helpers for the end-to-end tests of the alg tool.

ALG_CLI points to the built binary (set by CTest).  Fixtures are written by
`alg simulate` into a temporary directory at test time.  The comparisons with
direct library calls use the bindings of tests/reference/alglib.py (on
PYTHONPATH), which load the library on first use only, so the tests of the
binary alone never load it; every stateful reference computation runs in a
forked child, so each one starts from the library's load-time state exactly
like a fresh run of the tool.
"""
import ctypes
import json
import math
import os
import pickle
import struct
import subprocess
import sys
import tempfile

import alglib
from alglib import AlgCfg, AlgResult, TimeStep

ALG = os.environ.get("ALG_CLI")
if not ALG:
    sys.exit("ALG_CLI is not set (run through ctest)")

Q = 0.02404054005940755  # microvolts per device count


_tmp = tempfile.TemporaryDirectory(prefix="alg-cli-")
TMP = _tmp.name


def path(name):
    return os.path.join(TMP, name)


def run(*args, stdin=None):
    """Runs alg; returns (exit status, stdout, stderr)."""
    p = subprocess.run([ALG, *map(str, args)], input=stdin, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


def run_ok(*args):
    rc, out, err = run(*args)
    if rc != 0:
        raise AssertionError(f"alg {' '.join(map(str, args))} failed ({rc}): {err}")
    return out, err


def peak_rss_kib(*cmd, env=None):
    """Peak resident set size of one run of alg, in KiB.

    Measured by GNU time, a small process between this one and alg: a child
    forked straight from Python would inherit Python's own peak.
    """
    with tempfile.NamedTemporaryFile("r") as report:
        p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, ALG, *map(str, cmd)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=3600, env=env)
        if p.returncode != 0:
            raise AssertionError(f"alg {' '.join(map(str, cmd))} failed: {p.stderr}")
        return int(report.read().split()[-1])


def simulate(name, *args):
    """Writes a fixture with `alg simulate` and returns its path."""
    p = path(name)
    run_ok("simulate", "-o", p, *args)
    return p


def jsonl(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def read_csv_samples(p):
    """(ch0, ch1, events) of a CSV written by `alg simulate`, parsed independently."""
    ch0, ch1, events = [], [], []
    with open(p) as f:
        next(f)
        for line in f:
            a, b, m = line.rstrip("\n").split(",")
            if m:
                events.append((len(ch0), m))
            ch0.append(float(a))
            ch1.append(float(b))
    return ch0, ch1, events


def read_edf(p):
    """Minimal independent EDF+/BDF+ reader: (ch0, ch1, labels, units) in microvolts."""
    with open(p, "rb") as f:
        data = f.read()
    bdf = data[0] == 0xFF
    nrec = int(data[236:244])
    ns = int(data[252:256])
    h = 256

    def fields(width):
        nonlocal h
        out = [data[h + i * width: h + (i + 1) * width].decode("latin-1").strip() for i in range(ns)]
        h += width * ns
        return out

    labels = fields(16)
    fields(80)
    units = fields(8)
    pmin = [float(v) for v in fields(8)]
    pmax = [float(v) for v in fields(8)]
    dmin = [int(v) for v in fields(8)]
    dmax = [int(v) for v in fields(8)]
    fields(80)
    nsamp = [int(v) for v in fields(8)]
    width = 3 if bdf else 2
    pos = int(data[184:192])
    sig = [[] for _ in range(ns)]
    for _ in range(nrec):
        for s in range(ns):
            for _k in range(nsamp[s]):
                raw = data[pos:pos + width]
                pos += width
                d = int.from_bytes(raw, "little", signed=True)
                sig[s].append(pmin[s] + (d - dmin[s]) * (pmax[s] - pmin[s]) / (dmax[s] - dmin[s]))
    scale = {"uV": 1.0, "mV": 1000.0}
    eeg = [s for s in range(ns) if "Annotations" not in labels[s]]
    out = [[v * scale[units[s]] for v in sig[s]] for s in eeg[:2]]
    return out[0], out[1], [labels[s] for s in eeg], [units[s] for s in eeg]


# ------------------------------------------------------------------ library

def doubles(values):
    return (ctypes.c_double * len(values))(*values)


def in_child(fn, *args):
    """Runs fn(*args) in a forked child (fresh library state) and returns its result."""
    alglib.load()
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(r)
        try:
            payload = pickle.dumps((True, fn(*args)))
        except BaseException as e:  # report the failure to the parent
            payload = pickle.dumps((False, repr(e)))
        with os.fdopen(w, "wb") as f:
            f.write(payload)
        os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        ok, value = pickle.loads(f.read())
    os.waitpid(pid, 0)
    if not ok:
        raise AssertionError("reference computation failed: " + value)
    return value


def realtime_reference(recordings, every_block=True):
    """The library fed the way `alg realtime` should feed it: one slot per file.

    recordings: list of (ch0, ch1).  Returns a list of dicts like the JSON rows
    (time/sample/slot/step/valid/codes/indices/amplitude flag), interleaved.
    """
    l = alglib.load()
    l.initAll()
    names = [f"ref{i}".encode() for i in range(len(recordings))]
    slots = [l.add_device(n) for n in names]
    sched = [TimeStep.in_dll(l, f"dev{i}_cfg_time_step") for i in range(5)]
    recs = [AlgCfg.in_dll(l, f"dev{i}_cfg") for i in range(5)]
    blocks = [len(ch0) // 29 for ch0, _ in recordings]
    rows = []
    buf = (ctypes.c_double * 58)()
    for b in range(max(blocks)):
        for f, (ch0, ch1) in enumerate(recordings):
            if b >= blocks[f]:
                continue
            buf[0:29] = ch0[b * 29:(b + 1) * 29]
            buf[29:58] = ch1[b * 29:(b + 1) * 29]
            r = l.get_algorithm_result(buf, slots[f])
            s = slots[f]
            fed = (b + 1) * 29
            if r.step_done or every_block:
                row = {k: getattr(r, k) for k, _ in AlgResult._fields_ if k != "signal_code"}
                row["signal_code_0"], row["signal_code_1"] = r.signal_code[0], r.signal_code[1]
                row["file"] = f
                row["sample"] = fed - sched[s].count if r.step_done else fed
                row["amplitude_flag"] = recs[s].amplitude_flag
                rows.append(row)
    return rows


INDEX_KEYS = alglib.RESULT_INDICES  # the JSON rows name the result fields
INT_KEYS = ("sample", "file", "step_done", "result_valid", "signal_code_0", "signal_code_1", "amplitude_flag")


def same_double(a, b):
    """JSON null stands for a non-finite value."""
    if a is None:
        return b != b or b in (float("inf"), float("-inf"))
    return struct.pack("<d", float(a)) == struct.pack("<d", b)


def compare_rows(c, got, want, what, tol=None):
    if not c.check(len(got) == len(want), f"{what}: {len(got)} rows, expected {len(want)}"):
        return
    bad = 0
    for i, (g, w) in enumerate(zip(got, want)):
        ok = all(g[k] == w[k] for k in INT_KEYS)
        for k in INDEX_KEYS:
            if tol is None:
                ok = ok and same_double(g[k], w[k])
            elif g[k] is None:
                ok = ok and not math.isfinite(w[k])
            else:
                ok = ok and math.isfinite(w[k]) and abs(g[k] - w[k]) <= tol * max(1.0, abs(w[k]))
        if not ok:
            bad += 1
            if bad <= 3:
                print(f"  {what} row {i}: got {g}\n  expected {w}")
    c.check(bad == 0, f"{what}: {bad} of {len(want)} rows differ")
