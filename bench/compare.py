#!/usr/bin/python3
"""The library against a NumPy/SciPy peer doing the same work on the same input.

Run with Debian's interpreter (it has NumPy and SciPy):

    /usr/bin/python3 bench/compare.py --build build

The peer pipeline, per 29-sample block of both channels:
  * the two filter stages with scipy.signal.sosfilt, the state carried from
    block to block (coefficients read from the library's exported tables);
  * the three 541-sample rings moved on by one block and the amplitude watch;
  * twice a second (every 125 samples) the contact checks of the raw window
    (saturation, jumps, flat stretches, the 25/50 Hz peak spectrum) and, when
    both channels are clean, the windowed 512-point spectrum of the stage-1
    window, its one-sided density, the ten band sums, the relative powers, the
    stage-2 correlation and the band-ratio indices.
and for coherence scipy.signal.coherence on 512 samples (Hamming 256,
50 % overlap), averaged over bins 5..8, on windows 125 samples apart.

The sleep peer, per 16-sample block of a night without sleep onset (the
slowest case for the library: the power step never rests):
  * both sleep filter stages with scipy.signal.sosfilt (state carried), the
    512-sample buffers moved on, the saturation/jump and amplitude watches;
  * the spindle-band RMS of the newest 25 samples into a 1875-value history,
    whose median gives the threshold once every 16 blocks;
  * every 16 blocks the 20-45 Hz power of the windowed 512-point spectrum,
    the median of the last 11 powers into a 360-step history, and once that
    is full the 20th/80th percentiles and standard deviations of its halves.
The library side is sleep_detect through ctypes on the same blocks (and
BM_SleepDetectNight on its own noise night); the peer's threshold and power
history are checked against the library's.

The library side is timed two ways on the same recording: through the
Google Benchmark binary alg_bench (BM_CompareRealtimeStream through slot 0,
BM_CompareRealtimeHandleStream through one headband handle and
BM_CompareCoherenceStream read the recording from ALG_COMPARE_INPUT), and
through ctypes calls in a tight loop, whose per-call overhead is measured and
printed too.  The subsystem benchmarks BM_RealtimeOneSlot and
BM_GetAlgCoherence (their own synthetic inputs) are listed for reference.  The peer's band powers and coherence are also checked against
the library's, so both sides demonstrably do the same work.
"""
import argparse
import ctypes
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.signal as sig

RATE = 250
BLOCK = 29
RING = 541
NFFT = 512
BANDS_HZ = [(1, 4), (4, 8), (8, 13), (8, 10), (10, 13), (13, 15), (13, 37), (20, 37), (37, 45), (13, 22)]


def recording(seconds, seed=7):
    """EEG-like two-channel recording in microvolts that passes the contact checks."""
    rng = np.random.default_rng(seed)
    t = np.arange(seconds * RATE) / RATE
    pi2 = 2.0 * np.pi
    ch0 = (20 * np.sin(pi2 * 10 * t) + 10 * np.sin(pi2 * 6 * t) + 5 * np.sin(pi2 * 18 * t)
           + 5 * rng.standard_normal(t.size))
    ch1 = (15 * np.sin(pi2 * 10 * t + 0.4) + 12 * np.sin(pi2 * 6 * t) + 4 * np.sin(pi2 * 21 * t)
           + 5 * rng.standard_normal(t.size))
    return np.ascontiguousarray(ch0), np.ascontiguousarray(ch1)


class RealtimePeer:
    """The real-time path of one headband in NumPy/SciPy."""

    def __init__(self, sos1, sos2, window):
        self.sos1, self.sos2 = sos1, sos2
        self.zi1 = np.zeros((sos1.shape[0], 2, 2))
        self.zi2 = np.zeros((sos2.shape[0], 2, 2))
        self.raw = np.zeros((2, RING))
        self.f1 = np.zeros((2, RING))
        self.f2 = np.zeros((2, RING))
        self.scale = window * 1.586
        self.count = 0
        self.first_pending = True
        self.amplitude_flag = 0
        self.amplitude_hold = 0
        self.band_slices = [slice(int(round(lo * NFFT / RATE)), int(round(hi * NFFT / RATE)) + 1)
                            for lo, hi in BANDS_HZ]
        self.band_rel = np.zeros((10, 2))

    @staticmethod
    def _push(ring, block):
        ring[:, :RING - BLOCK] = ring[:, BLOCK:]
        ring[:, RING - BLOCK:] = block

    @staticmethod
    def _detect(x):
        if np.count_nonzero(x[-255:] > 201600) > 128:
            return 1
        d = np.abs(np.diff(x))
        if d.max() > 1000:
            return 4
        c = np.concatenate(([0.0], np.cumsum(d)))
        if (c[20:] - c[:-20]).min() < 5:
            return 5
        s = (2.0 * np.abs(np.fft.rfft(x - x.mean())) / x.size) ** 2
        k1 = 50 + int(np.argmax(s[50:53]))
        k2 = 101 + int(np.argmax(s[101:104]))
        l1, r1, m2 = s[41:49].mean(), s[54:62].mean(), s[92:100].mean()
        p1, p2 = s[k1], s[k2]
        if 5 * l1 < p1 and 5 * r1 < p1 and p1 > 1200:
            return 2
        if 20 * m2 < p2 and p2 > 2000 and m2 > 0:
            return 3
        if p1 > 1200 and s[k1 - 1] < p1 and s[k1 + 1] < p1 and 4 * l1 < p1 and 4 * r1 < p1:
            return 2
        if p2 > 2000 and s[k2 - 1] < p2 and s[k2 + 1] < p2 and 4 * m2 < p2:
            return 3
        return 0

    def process(self, block):
        """block: (2, 29) array.  Returns None or (codes, band_rel, indices)."""
        y1, self.zi1 = sig.sosfilt(self.sos1, block, axis=-1, zi=self.zi1)
        y2, self.zi2 = sig.sosfilt(self.sos2, y1, axis=-1, zi=self.zi2)
        self._push(self.raw, block)
        self._push(self.f1, y1)
        self._push(self.f2, y2)
        if self.amplitude_flag:
            if self.amplitude_hold > 512:
                self.amplitude_flag = 0
            else:
                self.amplitude_hold += BLOCK
        if np.any(np.abs(y1) > 100):
            self.amplitude_flag, self.amplitude_hold = 1, 0
        self.count += BLOCK
        if self.first_pending:
            if self.count < NFFT:
                return None
            self.count -= NFFT
            self.first_pending = False
        else:
            if self.count < 125:
                return None
            self.count -= 125
        w = slice(BLOCK - self.count, RING - self.count)
        codes = (self._detect(self.raw[0, w]), self._detect(self.raw[1, w]))
        if codes != (0, 0):
            return codes, None, None
        mag = np.abs(np.fft.rfft(self.f1[:, w] * self.scale, axis=-1))
        density = (2.0 * mag * mag) / NFFT / RATE
        power = np.array([density[:, s].sum(axis=-1) for s in self.band_slices]) * (RATE / NFFT)
        total = power[[0, 1, 2, 6, 8]].sum(axis=0)
        rel = power * 100.0 / total
        corr = np.corrcoef(self.f2[:, w])[0, 1]
        b = rel
        log_tbr = np.clip(np.log10(np.mean(b[1] / b[9])), -1, 3)
        indices = (log_tbr - 2 * corr, log_tbr,
                   np.log10(b[2, 1]) - np.log10(b[2, 0]),
                   np.log10(np.mean(b[7] / b[6])),
                   np.log10(np.mean((b[0] + b[1] + b[2]) / b[6])))
        return codes, rel, indices


class SleepPeer:
    """The sleep path's per-block work on a night without onset, in NumPy/SciPy."""

    def __init__(self, sos1, sos2, window):
        self.sos1, self.sos2 = sos1, sos2
        self.zi1 = np.zeros((2, 2, 2))
        self.zi2 = np.zeros((2, 2, 2))
        self.f1 = np.zeros((2, 512))
        self.f2 = np.zeros((2, 512))
        self.scale = window * 1.5859999656677246
        self.artifact = [0, 0]
        self.amplitude = [0, 0]
        self.rms = np.zeros(1875)
        self.current_rms = 0.0
        self.threshold = 0.0
        self.recent = np.zeros(11)
        self.history = np.zeros(360)
        self.block_count = 0

    @staticmethod
    def _hold(state):
        if state[0] == 1:
            if state[1] > 512:
                state[0] = 0
            else:
                state[1] += 16

    def process(self, block):
        """block: (2, 16) array."""
        y1, self.zi1 = sig.sosfilt(self.sos1, block, axis=-1, zi=self.zi1)
        y2, self.zi2 = sig.sosfilt(self.sos2, y1, axis=-1, zi=self.zi2)
        self.f1[:, :-16] = self.f1[:, 16:]
        self.f1[:, -16:] = y1
        self.f2[:, :-16] = self.f2[:, 16:]
        self.f2[:, -16:] = y2
        self._hold(self.artifact)
        if (np.count_nonzero(block > 201600, axis=-1) > 8).any() or (np.abs(np.diff(block)) > 1000).any():
            self.artifact[:] = [1, 0]
        self._hold(self.amplitude)
        if (np.abs(y1[0]) > 100).any() or (self.amplitude[0] != 1 and (np.abs(y1[1]) > 100).any()):
            self.amplitude[:] = [1, 0]
        bad = self.artifact[0] or self.amplitude[0]
        self.rms[:-1] = self.rms[1:]
        if not bad:
            self.current_rms = np.sqrt(np.mean(self.f2[0, -25:] ** 2))
            self.rms[-1] = self.current_rms
        if self.rms[0] != 0 and self.block_count == 0:
            self.threshold = 1.5 * np.median(self.rms)
        self.block_count += 1
        if self.block_count < 16:
            return
        self.block_count = 0
        mag = np.abs(np.fft.rfft(self.f1[0] * self.scale))[41:94]
        hf = np.mean((2.0 * mag * mag) / 512 / 250)
        if hf > 1.0:
            self.artifact[:] = [1, 0]
            self.amplitude[:] = [1, 0]
        self.recent[:-1] = self.recent[1:]
        self.recent[-1] = hf
        smoothed = hf if self.recent[0] == 0 else np.median(self.recent)
        self.history[:-1] = self.history[1:]
        self.history[-1] = smoothed
        if self.history[0] == 0:
            return
        older, newer = self.history[:180], self.history[180:]
        p20 = np.partition(older, 35)[35]
        p80 = np.partition(newer, 143)[143]
        s_old, s_new = older.std(ddof=1), newer.std(ddof=1)
        self.drop = p20 > p80 and s_old > s_new
        self.steady = 0 < s_old < 0.015


def night(seconds, seed=11):
    """Broadband noise of 15 uV: the 20-45 Hz power never drops, no onset."""
    rng = np.random.default_rng(seed)
    blocks = seconds * RATE // 16
    return rng.uniform(-15.0, 15.0, size=(blocks, 2, 16))


def coherence_peer(x, y, window):
    _, cxy = sig.coherence(x, y, fs=RATE, window=window, nperseg=256, noverlap=128, detrend=False)
    return cxy[5:9].mean()


class AlgResult(ctypes.Structure):
    _fields_ = [(n, ctypes.c_double) for n in (
        "tbr_corr_index", "log_tbr", "alpha_asymmetry", "log_beta_ratio", "log_slow_fast",
        "log_slow_fast_2", "alpha", "beta", "theta", "delta", "gamma")] + [
        ("result_valid", ctypes.c_int), ("signal_code", ctypes.c_int * 2), ("step_done", ctypes.c_int)]


def best_of(repeats, fn):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.environ.get("ALG_BUILD_DIR", "build"),
                    help="build directory holding libalg_algorithm.so and bench/alg_bench")
    ap.add_argument("--seconds", type=int, default=300, help="length of the recording (s)")
    ap.add_argument("--repeats", type=int, default=3, help="Python timings: best of this many")
    ap.add_argument("--sleep-seconds", type=int, default=1800,
                    help="length of the sleep night (s); the power history fills after 1440 s")
    args = ap.parse_args()

    so = os.path.join(args.build, "libalg_algorithm.so")
    bench = os.path.join(args.build, "bench", "alg_bench")
    lib = ctypes.CDLL(so)
    dp = ctypes.POINTER(ctypes.c_double)

    def table(name, count):
        return np.array((ctypes.c_double * count).in_dll(lib, name)[:])

    sos1 = table("filt1_sos", 48).reshape(8, 6)
    sos2 = table("filt2_sos", 6).reshape(1, 6)
    window = table("window", 512)
    cwindow = table("coherenceWindow", 256)

    ch0, ch1 = recording(args.seconds)
    blocks = ch0.size // BLOCK
    seconds = blocks * BLOCK / RATE
    stream = np.empty((blocks, 2, BLOCK))
    stream[:, 0, :] = ch0[:blocks * BLOCK].reshape(blocks, BLOCK)
    stream[:, 1, :] = ch1[:blocks * BLOCK].reshape(blocks, BLOCK)
    starts = range(0, ch0.size - 511, 125)
    cwin = np.empty((len(starts), 1024))
    for i, s in enumerate(starts):
        cwin[i, :512] = ch0[s:s + 512]
        cwin[i, 512:] = ch1[s:s + 512]

    # ---- the peer
    peer_steps = []

    def run_peer():
        peer_steps.clear()
        p = RealtimePeer(sos1, sos2, window)
        for b in range(blocks):
            r = p.process(stream[b])
            if r is not None:
                peer_steps.append(r)

    t_peer_rt = best_of(args.repeats, run_peer)
    peer_coh = np.empty(len(starts))

    def run_peer_coh():
        for i in range(len(starts)):
            peer_coh[i] = coherence_peer(cwin[i, :512], cwin[i, 512:], cwindow)

    t_peer_coh = best_of(args.repeats, run_peer_coh)

    # ---- the library through ctypes (same arrays)
    lib.initAll.restype = None
    lib.get_algorithm_result.restype = AlgResult
    lib.get_algorithm_result.argtypes = [dp, ctypes.c_int]
    lib.get_alg_coherence.restype = ctypes.c_double
    lib.get_alg_coherence.argtypes = [dp, ctypes.c_int]
    lib.max3.restype = ctypes.c_int
    lib.max3.argtypes = [dp]
    flat = np.ascontiguousarray(stream.reshape(blocks, 2 * BLOCK))
    ptrs = [flat[b].ctypes.data_as(dp) for b in range(blocks)]
    cptrs = [cwin[i].ctypes.data_as(dp) for i in range(len(starts))]
    lib_steps = []

    def run_lib_rt():
        # The library is freshly loaded, so the first run starts from rest
        # like the peer; later runs carry the filter state on (same work).
        record = not lib_steps
        lib.initAll()
        f = lib.get_algorithm_result
        for p in ptrs:
            r = f(p, 0)
            if record and r.step_done:
                lib_steps.append((r.signal_code[0], r.signal_code[1], r.result_valid, r.alpha, r.beta,
                                  r.theta, r.delta, r.gamma, r.log_tbr))

    t_ctypes_rt = best_of(args.repeats, run_lib_rt)
    lib_coh = np.empty(len(starts))

    def run_lib_coh():
        f = lib.get_alg_coherence
        for i, p in enumerate(cptrs):
            lib_coh[i] = f(p, 512)

    t_ctypes_coh = best_of(args.repeats, run_lib_coh)
    # ---- the sleep path: peer and library on the same night
    sos1_s = table("filt1_sos_s", 12).reshape(2, 6)
    sos2_s = table("filt2_sos_s", 12).reshape(2, 6)
    window_s = table("window_s", 512)
    nblocks = night(args.sleep_seconds)
    sleep_peer = None

    def run_sleep_peer():
        nonlocal sleep_peer
        sleep_peer = SleepPeer(sos1_s, sos2_s, window_s)
        for b in range(nblocks.shape[0]):
            sleep_peer.process(nblocks[b])

    t_peer_sleep = best_of(args.repeats, run_sleep_peer)

    class SpindleState(ctypes.Structure):
        _fields_ = [("drop_onset_time", ctypes.c_double), ("drop_onset_value", ctypes.c_double),
                    ("steady_onset_time", ctypes.c_double), ("steady_onset_value", ctypes.c_double),
                    ("onset_index", ctypes.c_int), ("spindle_end", ctypes.c_int * 6),
                    ("hf_history", ctypes.c_double * 360), ("hf_recent", ctypes.c_double * 11),
                    ("current_rms", ctypes.c_double), ("rms_history", ctypes.c_double * 1875),
                    ("spindle_start", ctypes.c_int), ("rms_threshold", ctypes.c_double),
                    ("sleep_confirm_index", ctypes.c_int), ("older_half_std", ctypes.c_double),
                    ("hf_smoothed", ctypes.c_double)]

    spindles = SpindleState.in_dll(lib, "cfg_spindle")
    lib.sleep_detect.restype = ctypes.c_int
    lib.sleep_detect.argtypes = [dp]
    sflat = np.ascontiguousarray(nblocks.reshape(nblocks.shape[0], 32))
    sptrs = [sflat[b].ctypes.data_as(dp) for b in range(sflat.shape[0])]

    def run_lib_sleep():
        # The night from rest, as the peer starts.
        for name, count in (("g_data_filt1_s", 1024), ("g_data_filt2_s", 1024), ("filt1_zf_sleep", 12),
                            ("filt2_zf_s", 12)):
            ctypes.memset(ctypes.addressof((ctypes.c_double * count).in_dll(lib, name)), 0, 8 * count)
        ctypes.memset(ctypes.addressof(ctypes.c_int.in_dll(lib, "cfg_s")), 0, 7 * 4)
        ctypes.memset(ctypes.addressof(spindles), 0, ctypes.sizeof(spindles))
        ctypes.c_int.in_dll(lib, "g_time_index").value = 0
        f = lib.sleep_detect
        for p in sptrs:
            f(p)

    t_ctypes_sleep = best_of(args.repeats, run_lib_sleep)
    sleep_threshold_diff = abs(sleep_peer.threshold - spindles.rms_threshold) / max(spindles.rms_threshold, 1e-300)
    sleep_history_diff = float(np.max(np.abs(sleep_peer.history - np.array(spindles.hf_history[:]))
                                      / np.maximum(np.abs(np.array(spindles.hf_history[:])), 1e-300)))
    sleep_ok = spindles.onset_index == 0 and sleep_threshold_diff < 1e-6 and sleep_history_diff < 1e-6

    three = np.zeros(3)
    p3 = three.ctypes.data_as(dp)
    n_over = 200000

    def run_overhead():
        f = lib.max3
        for _ in range(n_over):
            f(p3)

    per_call = best_of(args.repeats, run_overhead) / n_over

    # ---- agreement of the two sides
    ok = len(peer_steps) == len(lib_steps)
    worst_rel = 0.0
    fresh = 0
    for (codes, rel, idx), l in zip(peer_steps, lib_steps):
        ok &= tuple(codes) == (l[0], l[1])
        if rel is not None and l[2]:
            fresh += 1
            peer = np.array([rel[2].mean(), rel[6].mean(), rel[1].mean(), rel[0].mean(), rel[8].mean(), idx[1]])
            mine = np.array(l[3:9])
            worst_rel = max(worst_rel, float(np.max(np.abs(peer - mine) / np.maximum(np.abs(mine), 1e-12))))
    coh_diff = float(np.max(np.abs(peer_coh - lib_coh)))

    # ---- the library through its benchmark binary
    bench_rt = bench_coh = bench_handle = None
    per_call_dev = {}  # the subsystem developers' own benchmarks, per call
    if os.access(bench, os.X_OK):
        with tempfile.NamedTemporaryFile(suffix=".f64", delete=False) as f:
            np.concatenate((ch0, ch1)).astype("<f8").tofile(f)
            path = f.name
        try:
            env = dict(os.environ, ALG_COMPARE_INPUT=path)
            out = subprocess.run([bench, "--benchmark_filter=^(BM_Compare|BM_RealtimeOneSlot$|BM_GetAlgCoherence$"
                                  "|BM_SleepDetectNight)",
                                  "--benchmark_format=json", "--benchmark_repetitions=3",
                                  "--benchmark_report_aggregates_only=true"],
                                 env=env, check=True, capture_output=True, text=True).stdout
            for b in json.loads(out)["benchmarks"]:
                if b.get("aggregate_name") != "median":
                    continue
                if b["run_name"].startswith("BM_SleepDetectNight"):
                    per_call_dev["BM_SleepDetectNight"] = b["per_block"]
                    continue
                seconds_each = b["real_time"] * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
                name = b["run_name"]
                if name == "BM_CompareRealtimeStream":
                    bench_rt = seconds_each
                elif name == "BM_CompareRealtimeHandleStream":
                    bench_handle = seconds_each
                elif name == "BM_CompareCoherenceStream":
                    bench_coh = seconds_each
                else:
                    per_call_dev[name] = seconds_each
        finally:
            os.unlink(path)

    # ---- report
    nwin = len(starts)
    print(f"recording: {seconds:.0f} s of 2-channel 250 Hz signal, {blocks} blocks, "
          f"{len(lib_steps)} analysis steps ({fresh} with band powers), {nwin} coherence windows")
    print(f"agreement: steps and codes {'match' if ok else 'DIFFER'}; band means and log_tbr within "
          f"{worst_rel:.1e} (relative); coherence within {coh_diff:.1e}")
    print(f"ctypes call overhead: {per_call * 1e6:.2f} us per call (measured on max3)")
    print()
    print(f"{'real-time path':<34}{'total s':>10}{'us/block':>10}{'x real time':>13}{'peer/lib':>10}")
    rows = [("NumPy/SciPy peer", t_peer_rt)]
    if bench_rt is not None:
        rows.append(("library (alg_bench)", bench_rt))
    if bench_handle is not None:
        rows.append(("library, one handle (alg_bench)", bench_handle))
    rows.append(("library (ctypes loop)", t_ctypes_rt))
    rows.append(("library (ctypes, less overhead)", max(t_ctypes_rt - per_call * blocks, 1e-12)))
    if "BM_RealtimeOneSlot" in per_call_dev:
        rows.append(("BM_RealtimeOneSlot (own input)", per_call_dev["BM_RealtimeOneSlot"] * blocks))
    ref = bench_rt if bench_rt is not None else rows[-1][1]
    for name, t in rows:
        print(f"{name:<34}{t:>10.4f}{t / blocks * 1e6:>10.2f}{seconds / t:>13.0f}{t_peer_rt / t:>10.1f}")
    print()
    print(f"{'coherence (512 samples)':<34}{'total s':>10}{'us/call':>10}{'':>13}{'peer/lib':>10}")
    rows = [("NumPy/SciPy peer", t_peer_coh)]
    if bench_coh is not None:
        rows.append(("library (alg_bench)", bench_coh))
    rows.append(("library (ctypes loop)", t_ctypes_coh))
    rows.append(("library (ctypes, less overhead)", max(t_ctypes_coh - per_call * nwin, 1e-12)))
    if "BM_GetAlgCoherence" in per_call_dev:
        rows.append(("BM_GetAlgCoherence (own input)", per_call_dev["BM_GetAlgCoherence"] * nwin))
    for name, t in rows:
        print(f"{name:<34}{t:>10.4f}{t / nwin * 1e6:>10.2f}{'':>13}{t_peer_coh / t:>10.1f}")
    print()
    nsb = sflat.shape[0]
    print(f"{'sleep path (night, no onset)':<34}{'total s':>10}{'us/block':>10}{'x real time':>13}{'peer/lib':>10}")
    rows = [("NumPy/SciPy peer", t_peer_sleep), ("library (ctypes loop)", t_ctypes_sleep),
            ("library (ctypes, less overhead)", max(t_ctypes_sleep - per_call * nsb, 1e-12))]
    if "BM_SleepDetectNight" in per_call_dev:
        rows.append(("BM_SleepDetectNight (own night)", per_call_dev["BM_SleepDetectNight"] * nsb))
    sleep_night_s = nsb * 16 / RATE
    for name, t in rows:
        print(f"{name:<34}{t:>10.4f}{t / nsb * 1e6:>10.2f}{sleep_night_s / t:>13.0f}{t_peer_sleep / t:>10.1f}")
    print(f"sleep agreement: {'no onset on either side' if spindles.onset_index == 0 else 'ONSET FOUND'}; "
          f"threshold within {sleep_threshold_diff:.1e}, power history within {sleep_history_diff:.1e} (relative)")
    sleep_ref = rows[-1][1] if "BM_SleepDetectNight" in per_call_dev else rows[2][1]
    print()
    print(f"summary: the library's real-time path is {t_peer_rt / ref:.0f} times faster than the "
          f"NumPy/SciPy peer and runs {seconds / ref:.0f} times faster than real time; "
          f"coherence is {t_peer_coh / (bench_coh or t_ctypes_coh):.0f} times faster than scipy.signal.coherence; "
          f"the sleep path is {t_peer_sleep / sleep_ref:.0f} times faster than its NumPy/SciPy peer")
    return 0 if ok and worst_rel < 1e-6 and coh_diff < 1e-9 and sleep_ok else 1


if __name__ == "__main__":
    sys.exit(main())
