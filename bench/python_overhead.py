#!/usr/bin/python3
"""Overhead of the Python package over the library's own time.

One hour of two-channel EEG-like samples goes through
alg_algorithm.realtime() (validation, block cutting, the handle calls and
the step rows) and, for the library's own time, through the Google
Benchmark BM_HeadbandRecording (the same recording, one fresh handle, block
by block, the blocks laid out beforehand).  Both are timed in CPU time (less
disturbed by other work on a shared machine than the wall clock), taking
turns several times; the medians (and the fastest runs) are compared.

    /usr/bin/python3 bench/python_overhead.py --build build [--repeats 5] [--json out.json]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np


def recording(seconds, seed=7):
    """EEG-like microvolts: rhythms and noise, small enough to pass the contact checks."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * 250)) / 250
    pi2 = 2 * np.pi
    ch0 = 20 * np.sin(pi2 * 10 * t) + 10 * np.sin(pi2 * 6 * t) + 5 * np.sin(pi2 * 18 * t)
    ch1 = 15 * np.sin(pi2 * 10 * t + 0.4) + 12 * np.sin(pi2 * 6 * t) + 4 * np.sin(pi2 * 21 * t)
    return np.ascontiguousarray(np.vstack([ch0, ch1]) + 5 * rng.standard_normal((2, t.size)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory (with python/ and bench/alg_bench)")
    ap.add_argument("--seconds", type=float, default=3600.0, help="length of the recording")
    ap.add_argument("--repeats", type=int, default=5, help="timed runs on each side")
    ap.add_argument("--json", help="also write the figures to this file")
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import alg_algorithm as alg

    x = recording(args.seconds)
    with tempfile.NamedTemporaryFile(suffix=".f64", delete=False) as f:
        x.astype("<f8").tofile(f)
        path = f.name
    env = dict(os.environ, ALG_OVERHEAD_INPUT=path)
    bench = [os.path.join(args.build, "bench", "alg_bench"), "--benchmark_filter=^BM_HeadbandRecording$",
             "--benchmark_format=json", "--benchmark_min_time=0.8"]

    def c_run():
        out = subprocess.run(bench, env=env, check=True, capture_output=True, text=True).stdout
        (b,) = [b for b in json.loads(out)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
        return b["cpu_time"], b["steps"]

    def py_run():
        # As many runs as the benchmark makes in its time, and their mean.
        runs, t0, c0 = 0, time.perf_counter(), time.process_time()
        while True:
            steps = alg.realtime(x)
            runs += 1
            if time.perf_counter() - t0 >= 0.8:
                return (time.process_time() - c0) * 1e3 / runs, len(steps)

    # The two sides take turns, so that a change in the machine's load
    # touches both alike; the medians and the minima are compared.
    try:
        alg.realtime(x[:, :25000])  # warm up (tables, page faults)
        c_ms, py_ms = [], []
        for _ in range(args.repeats):
            ms, steps_c = c_run()
            c_ms.append(ms)
            ms, steps_py = py_run()
            py_ms.append(ms)
            assert steps_py == steps_c, f"{steps_py} steps in Python, {steps_c} in C"
    finally:
        os.unlink(path)
    c_med, py_med = statistics.median(c_ms), statistics.median(py_ms)
    overhead = (py_med - c_med) / c_med * 100
    overhead_min = (min(py_ms) - min(c_ms)) / min(c_ms) * 100
    figures = {"seconds_of_signal": args.seconds, "steps": steps_py, "library_ms": round(c_med, 2),
               "package_ms": round(py_med, 2), "overhead_percent": round(overhead, 2),
               "overhead_percent_of_minima": round(overhead_min, 2),
               "library_runs_ms": [round(v, 2) for v in c_ms], "package_runs_ms": [round(v, 2) for v in py_ms]}
    print(f"realtime() on {args.seconds / 3600:g} h of samples ({steps_py} steps), median of {args.repeats}: "
          f"library {c_med:.1f} ms, package {py_med:.1f} ms, overhead {overhead:+.1f} % "
          f"({overhead_min:+.1f} % between the fastest runs)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
