"""Helpers of the alg live tests (run inside a private network namespace by
netns_run.sh; ALG_LIVE_PROBE is the LSL source, listener and OSC server)."""
import atexit
import json
import os
import re
import signal
import struct
import subprocess
import sys
import time

from clitest import ALG, TMP, path, run_ok, simulate, jsonl

PROBE = os.environ.get("ALG_LIVE_PROBE")
if not PROBE:
    sys.exit("ALG_LIVE_PROBE is not set (run through ctest)")
if not os.environ.get("LSLAPICFG"):
    sys.exit("LSLAPICFG is not set: these tests run only inside netns_run.sh")

RATE = 250.0
# How long a test waits for anything to happen.  Every wait ends as soon as
# what it waits for has happened (or the process it watches has ended), so
# this only bounds a failing run; it is long because a machine running the
# whole suite (sanitizer builds included) on two cores can be slow by far.
PATIENCE = 120
# The outlet channels of alg.<name>.steps and the keys of a row they hold.
BANDS = ["delta", "theta", "alpha", "beta", "gamma"]
INDICES = ["tbr_corr_index", "log_tbr", "alpha_asymmetry", "log_beta_ratio", "log_slow_fast"]


_running = []


@atexit.register
def _end_all():
    """Whatever a failed test left running ends with it (the sources wait
    for a consumer for as long as they are let)."""
    for proc in _running:
        proc.kill()


class Proc:
    """A background process with its output in files (stdin="pipe": a pipe
    the test writes to with say())."""

    def __init__(self, name, *args, stdin=None):
        self.name = name
        self.out_path = path(name + ".out")
        self.err_path = path(name + ".err")
        self.out = open(self.out_path, "w")
        self.err = open(self.err_path, "w")
        self.p = subprocess.Popen([*map(str, args)], stdin=subprocess.PIPE if stdin == "pipe" else stdin,
                                  stdout=self.out, stderr=self.err)
        _running.append(self)

    def say(self, line=""):
        """A line on the process's standard input (if it still reads it)."""
        try:
            self.p.stdin.write((line + "\n").encode())
            self.p.stdin.flush()
        except (BrokenPipeError, ValueError):
            pass

    def stdout(self):
        with open(self.out_path) as f:
            return f.read()

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def wait_for(self, predicate, what, seconds=PATIENCE):
        end = time.time() + seconds
        while time.time() < end:
            if predicate(self):
                return
            if self.p.poll() is not None and not predicate(self):
                break
            time.sleep(0.05)
        raise AssertionError(f"{self.name}: {what} did not happen within {seconds} s\n"
                             f"stdout: {self.stdout()[-2000:]}\nstderr: {self.stderr()[-3000:]}")

    def interrupt(self, seconds=PATIENCE):
        """Ctrl-C; returns the exit status."""
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGINT)
        try:
            return self.p.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.p.kill()
            raise AssertionError(f"{self.name} did not end within {seconds} s of SIGINT\n{self.stderr()[-3000:]}")

    def wait(self, seconds=PATIENCE):
        try:
            return self.p.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.p.kill()
            raise AssertionError(f"{self.name} did not end within {seconds} s\n{self.stderr()[-3000:]}")

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()


def live(name, *args, stdin=None):
    return Proc(name, ALG, "live", *args, stdin=stdin)


def step_rows(lines, stream=None):
    return [r for r in lines if "step_done" in r and r["step_done"] == 1 and (stream is None or r["stream"] == stream)]


def event_lines(lines, stream=None):
    return [r for r in lines if "event" in r and (stream is None or r["stream"] == stream)]


def offline_steps(p, *args):
    out, _ = run_ok("realtime", p, "--format", "jsonl", *args)
    return step_rows(jsonl(out))


# Every key of an offline row except its place in the recording's time.
ROW_KEYS = ["sample", "step_done", "result_valid", "signal_code_0", "signal_code_1", "tbr_corr_index", "log_tbr",
            "alpha_asymmetry", "log_beta_ratio", "log_slow_fast", "log_slow_fast_2", "alpha", "beta", "theta",
            "delta", "gamma", "amplitude_flag", "events", "signal_0", "signal_1"]


def same_rows(got, want, what, keys=ROW_KEYS):
    """Rows equal key by key (numbers bit for bit: both sides print the
    shortest text that reads back as the same double)."""
    assert len(got) == len(want), f"{what}: {len(got)} rows, expected {len(want)}"
    for i, (g, w) in enumerate(zip(got, want)):
        for k in keys:
            assert g[k] == w[k], f"{what}: row {i} (sample {w['sample']}): {k} is {g[k]!r}, expected {w[k]!r}"


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def wait_rows(proc, count, stream=None):
    proc.wait_for(lambda p: len(step_rows(jsonl(p.stdout()), stream)) >= count, f"{count} step rows")


def samples_received(proc, name):
    """The samples of stream `name` alg live has taken so far, from its
    status line (written once a second for up to four streams)."""
    counts = re.findall(rf"(?:^|\| |alg live: ){re.escape(name)}: (\d+) samples", proc.stderr(), re.M)
    return int(counts[-1]) if counts else 0
