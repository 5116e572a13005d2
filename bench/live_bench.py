#!/usr/bin/python3
"""Benchmark of alg live: latency and CPU with many LSL streams.

Starts N simulated headbands (`alg simulate --lsl`, real-time pace unless
--speed) and one `alg live` reading all of them, with its LSL outlets on,
for --seconds; then reports

  - the latency of every analysis step: from the arrival of the sample that
    completes the step (its pull from the inlet) to the end of its outputs
    (the outlet push included), median, 99th percentile and maximum;
  - the CPU time alg live used over the run, as a share of one core.

It opens LSL endpoints, so it must run inside a private network namespace:

  tests/cli/netns_run.sh /usr/bin/python3 bench/live_bench.py --build build --streams 64 --seconds 600
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--streams", type=int, default=64)
    ap.add_argument("--seconds", type=float, default=600)
    ap.add_argument("--speed", type=float, default=1.0)
    args = ap.parse_args()
    if not os.environ.get("LSLAPICFG"):
        sys.exit("run inside tests/cli/netns_run.sh (LSL must stay on this machine)")
    alg = os.path.join(args.build, "cli", "alg")
    tmp = tempfile.mkdtemp(prefix="alg-live-bench-")
    # The namespace's configuration with room for every outlet: on one
    # machine LSL finds outlets by trying the ports of its port range, 32 by
    # default, and here there are 3 per stream (the simulation's, and alg
    # live's steps and events).
    with open(os.environ["LSLAPICFG"]) as f:
        cfg = f.read()
    cfg = re.sub(r"(?m)^PortRange\s*=.*\n", "", cfg)
    cfg = cfg.replace("[ports]\n", f"[ports]\nPortRange = {3 * args.streams + 32}\n")
    cfg_path = os.path.join(tmp, "lsl_api.cfg")
    with open(cfg_path, "w") as f:
        f.write(cfg)
    os.environ["LSLAPICFG"] = cfg_path
    minutes = args.seconds * args.speed / 60 + 1
    names = [f"bench{i}" for i in range(args.streams)]
    live_cmd = [alg, "live", "--quiet", "--latency-file", os.path.join(tmp, "latency.csv")]
    for n in names:
        live_cmd += ["--lsl-in", f"name={n}"]
    err = open(os.path.join(tmp, "live.err"), "w")
    live = subprocess.Popen(live_cmd, stderr=err)
    sims = [subprocess.Popen([alg, "simulate", "--lsl", n, "--seed", str(100 + i), "--minutes", f"{minutes:.3f}",
                              "--speed", str(args.speed)], stderr=subprocess.DEVNULL)
            for i, n in enumerate(names)]
    # Every simulation starts once alg live has connected to it.
    time.sleep(5)
    c0, t0 = cpu_seconds(live.pid), time.time()
    time.sleep(args.seconds)
    c1, t1 = cpu_seconds(live.pid), time.time()
    live.send_signal(signal.SIGINT)
    rc = live.wait(timeout=60)
    for s in sims:
        s.send_signal(signal.SIGINT)
    for s in sims:
        s.wait(timeout=30)
    if rc != 0:
        sys.exit(f"alg live ended with {rc}: {open(err.name).read()[-2000:]}")
    lat = []
    with open(os.path.join(tmp, "latency.csv")) as f:
        next(f)
        for line in f:
            lat.append(float(line.rsplit(",", 1)[1]))
    cpu = 100 * (c1 - c0) / (t1 - t0)
    stream_minutes = args.seconds * args.speed / 60
    print(f"alg live, {args.streams} streams at {args.speed:g}x real time for {args.seconds:g} s "
          f"({stream_minutes:.1f} min of each stream):")
    print(f"  steps {len(lat)}; latency median {percentile(lat, 0.5):.1f} us, p99 {percentile(lat, 0.99):.1f} us, "
          f"max {max(lat):.1f} us")
    print(f"  CPU {cpu:.2f} % of one core ({(c1 - c0):.2f} s over {(t1 - t0):.1f} s)")


if __name__ == "__main__":
    main()
