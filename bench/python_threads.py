#!/usr/bin/python3
"""Where releasing the interpreter lock starts to pay in Headband.process.

Many headbands, each fed in pieces of a given size, on 1 and on 4 threads,
once with the lock released in every call and once with it kept; the
throughput in samples per second (per channel, all headbands together) of
each.  Releasing costs a handover per call; it gains when the calls are
long enough for other threads to run meanwhile.  The package releases the
lock from _core.release_samples() samples a call on (232).

    /usr/bin/python3 bench/python_threads.py --build build [--seconds 60]
"""
import argparse
import os
import sys
import threading
import time

import numpy as np


PIECES = (29, 58, 116, 145, 174, 203, 232, 464, 928, 1856, 3712, 7424)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build directory (with python/)")
    ap.add_argument("--seconds", type=float, default=60.0, help="signal per headband")
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--repeats", type=int, default=3, help="runs of each case; the fastest counts")
    args = ap.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python"))
    import alg_algorithm as alg
    from alg_algorithm import _core

    default = _core.release_samples()
    rng = np.random.default_rng(3)
    x = np.ascontiguousarray(10 * rng.standard_normal((2, int(args.seconds * 250))))

    def run(piece, threads, release):
        return max(run_once(piece, threads, release) for _ in range(args.repeats))

    def run_once(piece, threads, release):
        _core.set_release_samples(1 if release else 1 << 62)
        pieces = [np.ascontiguousarray(x[:, i:i + piece]) for i in range(0, x.shape[1], piece)]

        def work():
            hb = alg.Headband()
            for p in pieces:
                hb.process(p)

        pool = [threading.Thread(target=work) for _ in range(threads)]
        t0 = time.perf_counter()
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        return threads * x.shape[1] / (time.perf_counter() - t0)

    print(f"{'piece':>6} {'1 thread':>12} {args.threads:>2} kept {args.threads:>2} released  (samples/s)")
    try:
        for piece in PIECES:
            one = run(piece, 1, False)
            kept = run(piece, args.threads, False)
            released = run(piece, args.threads, True)
            print(f"{piece:>6} {one:>12.3g} {kept:>10.3g} {released:>11.3g}")
    finally:
        _core.set_release_samples(default)
    print(f"the package releases the lock from {default} samples a call on")
    return 0


if __name__ == "__main__":
    sys.exit(main())
