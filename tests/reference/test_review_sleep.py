"""Second, independent model of the sleep path, compared bit for bit with the
library from states that a plain recording takes many minutes to reach.

Written from the description of the algorithms, not from the C++ sources,
with the state laid out as the library exports it (filter state pairs, flags
and holds, histories), so that a scenario can start from any state: the
state is written into the library and into the model, both run the same
blocks, and the whole state is compared after every block.  The scenarios
aim at the decisions: holds at 496/512/528, saturation counts of 8 and 9,
steps of exactly 1000, channel-1 amplitude during a hold, band powers above
1, both onset criteria and their ties, onsets before sample 46080, spindle
lengths of 15/16/46/47 blocks, the isolation rule and the result rule, RMS
values equal to the threshold, NaN samples, and reset_sleep.
"""
import ctypes
import math
import struct

import numpy as np

from alglib import Checks, SleepCfg, SpindleState, dptr, finish, lib
from fft_model import fft

NAN = float("nan")


CFG = SleepCfg.in_dll(lib, "cfg_s")
SP = SpindleState.in_dll(lib, "cfg_spindle")
CLOCK = ctypes.c_int.in_dll(lib, "g_time_index")
BUF1 = (ctypes.c_double * 1024).in_dll(lib, "g_data_filt1_s")
BUF2 = (ctypes.c_double * 1024).in_dll(lib, "g_data_filt2_s")
ZF1 = (ctypes.c_double * 12).in_dll(lib, "filt1_zf_sleep")
ZF2 = (ctypes.c_double * 12).in_dll(lib, "filt2_zf_s")


CFG_FIELDS = [n for n, _ in SleepCfg._fields_]
SCALARS = ("drop_onset_time", "drop_onset_value", "steady_onset_time", "steady_onset_value",
           "current_rms", "rms_threshold", "older_half_std", "hf_smoothed")
INTS = ("onset_index", "spindle_start", "sleep_confirm_index")
ARRAYS = ("hf_history", "hf_recent", "rms_history")


def same(a, b):
    a, b = float(a), float(b)
    return struct.pack("<d", a) == struct.pack("<d", b) or (math.isnan(a) and math.isnan(b))


def same_array(a, b):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    na, nb = np.isnan(a), np.isnan(b)
    return a.shape == b.shape and np.array_equal(na, nb) and \
        np.array_equal(a[~na].view(np.int64), b[~nb].view(np.int64))


# ------------------------------------------------------------ tables

STAGE1 = [[0.000444968312145172, 0.000889936624290343, 0.000444968312145172, 1.0,
           -0.569504115046343, 0.248564869807128],
          [366.258093189657, -732.516186379314, 366.258093189657, 1.0,
           -1.9292086646991, 0.931839514924341]]
STAGE2 = [[0.00021496704887638, 0.00042993409775276, 0.00021496704887638, 1.0,
           -1.80056010762051, 0.92436610263363],
          [10.9654423092903, -21.9308846185805, 10.9654423092903, 1.0,
           -1.85800709030562, 0.938450827350913]]
HAMMING = [round(0.54 - 0.46 * math.cos(2 * math.pi * n / 511), 6) for n in range(512)]


# ------------------------------------------------------------ kernels

def m_sosfilt(sos, x, zi, sections):
    """The work matrix: row 0 the input, row r the outputs of section r,
    each row led by its two state values."""
    work = [[0.0] * 18 for _ in range(sections + 1)]
    work[0][2:] = list(x)
    for r in range(sections + 1):
        work[r][0], work[r][1] = zi[2 * r], zi[2 * r + 1]
    for n in range(2, 18):
        for j in range(sections):
            b0, b1, b2, _a0, a1, a2 = sos[j]
            xr, yr = work[j], work[j + 1]
            yr[n] = ((b0 * xr[n] + b1 * xr[n - 1]) + b2 * xr[n - 2]) - \
                (a1 * yr[n - 1] + a2 * yr[n - 2])
    return work


def m_fft_moduli(re):
    return fft(list(re), [0.0] * 512)[2]


def m_detect(x, n):
    count = 0
    for i in range(n - 1, -1, -1):
        if x[i] > 201600.0:
            count += 1
            if count > n // 2:
                return 1
    for i in range(n - 1, 0, -1):
        if abs(x[i] - x[i - 1]) > 1000.0:
            return 4
    return 0


def m_bubble_up(v):
    v = list(v)
    for i in range(len(v) - 1):
        for j in range(len(v) - 1 - i):
            if v[j] > v[j + 1]:
                v[j], v[j + 1] = v[j + 1], v[j]
    return v


def m_sorted_up(v):
    return m_bubble_up(v) if any(math.isnan(e) for e in v) else sorted(v)


def m_prctile(v, p):
    if p not in (20, 80):
        return -1.0
    return m_sorted_up(v)[35 if p == 20 else 143]


def m_median(v):
    if any(math.isnan(e) for e in v):
        return NAN   # the library's median: a NaN leaves no order to take a middle from
    d = sorted(v, reverse=True)
    c = len(d)
    return d[(c - 1) // 2] if c % 2 else (d[c // 2 - 1] + d[c // 2]) / 2


def m_std(v):
    s = 0.0
    for e in v:
        s = s + e
    m = s / len(v)
    acc = 0.0
    for e in v:
        acc = acc + (e - m) * (e - m)
    return math.sqrt(acc / (len(v) - 1))


def m_rms(v):
    s = 0.0
    for e in v:
        s = s + e * e
    return math.sqrt(s / len(v))


# ------------------------------------------------------------ the path

class Model:
    def __init__(self):
        self.t = 0
        self.f1, self.f2 = [0.0] * 1024, [0.0] * 1024
        self.zf1, self.zf2 = [0.0] * 12, [0.0] * 12
        self.cfg = {n: 0 for n in CFG_FIELDS}
        for n in SCALARS:
            setattr(self, n, 0.0)
        for n in INTS:
            setattr(self, n, 0)
        self.spindle_end = [0] * 6
        self.hf_history, self.hf_recent, self.rms_history = [0.0] * 360, [0.0] * 11, \
            [0.0] * 1875

    # -- state exchange with the library
    def store(self):
        CLOCK.value = self.t
        BUF1[:], BUF2[:], ZF1[:], ZF2[:] = self.f1, self.f2, self.zf1, self.zf2
        for n in CFG_FIELDS:
            setattr(CFG, n, self.cfg[n])
        for n in SCALARS + INTS:
            setattr(SP, n, getattr(self, n))
        SP.spindle_end[:] = self.spindle_end
        for n in ARRAYS:
            getattr(SP, n)[:] = getattr(self, n)

    def compare(self, checks, where, recognition_only=False):
        bad = []
        if CLOCK.value != self.t:
            bad.append("clock")
        for n in SCALARS:
            if not same(getattr(SP, n), getattr(self, n)):
                bad.append(n)
        for n in INTS:
            if getattr(SP, n) != getattr(self, n):
                bad.append(n)
        if list(SP.spindle_end) != self.spindle_end:
            bad.append("spindle_end")
        if not recognition_only:
            for n in CFG_FIELDS:
                if getattr(CFG, n) != self.cfg[n]:
                    bad.append("cfg_s." + n)
            for n in ARRAYS:
                if not same_array(np.ctypeslib.as_array(getattr(SP, n)), getattr(self, n)):
                    bad.append(n)
            for n, lib_arr, mine in (("buffer 1", BUF1, self.f1), ("buffer 2", BUF2, self.f2),
                                     ("state 1", ZF1, self.zf1), ("state 2", ZF2, self.zf2)):
                if not same_array(np.ctypeslib.as_array(lib_arr), mine):
                    bad.append(n)
        checks.check(not bad, f"{where}: {bad}")
        return not bad

    # -- filtering and quality
    def preprocess(self, inp, stage):
        sos, zf = (STAGE1, self.zf1) if stage == 1 else (STAGE2, self.zf2)
        out = [0.0] * 32
        for ch in range(2):
            zi = [zf[(r * 2 + ch) * 2 + k] for r in range(3) for k in range(2)]
            work = m_sosfilt(sos, inp[ch * 16:ch * 16 + 16], zi, 2)
            out[ch * 16:ch * 16 + 16] = work[2][2:18]
            for r in range(3):
                zf[(r * 2 + ch) * 2], zf[(r * 2 + ch) * 2 + 1] = work[r][16], work[r][17]
        return out

    def filter_module(self, block):
        s1 = self.preprocess(block, 1)
        self.f1 = self.f1[16:512] + s1[:16] + self.f1[528:1024] + s1[16:]
        s2 = self.preprocess(s1, 2)
        self.f2 = self.f2[16:512] + s2[:16] + self.f2[528:1024] + s2[16:]

    def hold(self, flag, hold):
        c = self.cfg
        if c[flag] == 1:
            if c[hold] > 512:
                c[flag] = 0
            else:
                c[hold] += 16

    def quality(self, block):
        self.hold("artifact_flag", "artifact_hold")
        r0, r1 = m_detect(block[:16], 16), m_detect(block[16:], 16)
        if r0 or r1:
            self.cfg["artifact_flag"], self.cfg["artifact_hold"] = 1, 0

    def amplitude(self):
        c = self.cfg
        self.hold("amplitude_flag", "amplitude_hold")
        if any(abs(v) > 100.0 for v in self.f1[496:512]):
            c["amplitude_flag"], c["amplitude_hold"] = 1, 0
        if c["amplitude_flag"] != 1 and any(abs(v) > 100.0 for v in self.f1[1008:1024]):
            c["amplitude_flag"], c["amplitude_hold"] = 1, 0

    # -- features
    def feature(self, block):
        c = self.cfg
        c["step_done"] = 0
        self.filter_module(block)
        self.quality(block)
        self.amplitude()
        c["bad_signal"] = 1 if (c["artifact_flag"] != 0 or c["amplitude_flag"] != 0) else 0
        self.rms_history = self.rms_history[1:] + [self.rms_history[-1]]
        if c["bad_signal"] == 0:
            self.current_rms = m_rms(self.f2[487:512])
            self.rms_history[-1] = self.current_rms
        if self.rms_history[0] != 0.0 and c["block_count"] == 0:
            self.rms_threshold = 1.5 * m_median(self.rms_history)
        c["block_count"] += 1
        if c["block_count"] < 16:
            return
        c["block_count"] -= 16
        c["step_done"] = 1
        if self.drop_onset_value != 0.0 or self.steady_onset_value != 0.0:
            return
        mod = m_fft_moduli([(self.f1[i] * HAMMING[i]) * 1.5859999656677246 for i in range(512)])
        hf = 0.0
        for i in range(41, 94):
            hf = hf + (mod[i] * mod[i] + mod[i] * mod[i]) / 512 / 250
        hf = hf / 53.0
        if hf > 1.0:
            c["amplitude_flag"], c["amplitude_hold"] = 1, 0
            c["artifact_flag"], c["artifact_hold"] = 1, 0
        self.hf_recent = self.hf_recent[1:] + [hf]
        self.hf_smoothed = hf if self.hf_recent[0] == 0.0 else m_median(self.hf_recent)
        self.hf_history = self.hf_history[1:] + [self.hf_smoothed]
        if self.hf_history[0] == 0.0:
            return
        older, newer = self.hf_history[:180], self.hf_history[180:]
        p20, p80 = m_prctile(older, 20), m_prctile(newer, 80)
        if p20 > p80 and m_std(older) > m_std(newer):
            self.drop_onset_value = self.hf_history[179]
        self.older_half_std = m_std(older)
        if 0.0 < self.older_half_std < 0.015:
            self.steady_onset_value = self.older_half_std

    # -- recognition
    def recognize(self):
        t = self.t
        drop = self.drop_onset_time == 0.0 and self.drop_onset_value > 0.0
        steady = self.steady_onset_time == 0.0 and self.steady_onset_value > 0.0
        if self.cfg["step_done"] == 1 and self.onset_index == 0 and (drop or steady):
            self.onset_index = t - 46080
        if self.drop_onset_time == 0.0 and self.drop_onset_value > 0.0:
            self.drop_onset_time = float(t - 46080)
        if self.steady_onset_time == 0.0 and self.steady_onset_value > 0.0:
            self.steady_onset_time = float(t - 46080)
        if self.onset_index <= 0:
            return
        if self.current_rms > self.rms_threshold and self.spindle_start == 0:
            self.spindle_start = t
        if not (self.current_rms < self.rms_threshold) or self.spindle_start == 0:
            return
        d = t - self.spindle_start
        if 250 < d < 750:
            e = self.spindle_end
            e[0:5] = e[1:6]
            e[5] = t
            if e[5] - e[4] > 7500 and e[4] - e[3] > 7500:
                e[1:5] = e[0:4]
                e[0] = 0
            if e[0] != 0 and self.sleep_confirm_index == 0:
                self.sleep_confirm_index = e[4]
        self.spindle_start = 0

    def detect(self, block):
        self.t += 16
        self.feature(block)
        self.recognize()
        return self.sleep_confirm_index

    def reset(self):
        self.t = 0
        for n in ("drop_onset_time", "drop_onset_value", "steady_onset_time",
                  "steady_onset_value"):
            setattr(self, n, 0.0)
        self.onset_index = self.spindle_start = self.sleep_confirm_index = 0
        self.spindle_end = [0] * 6


# ------------------------------------------------------------ kernel checks

def check_kernels(checks, rng):
    checks.check(list(np.ctypeslib.as_array((ctypes.c_double * 512).in_dll(lib, "window_s")))
                 == HAMMING, "window_s: Hamming values to 6 decimals")
    # eeg_detect_s at its thresholds, both directions of the scan.
    big, rail = 201600.0, np.nextafter(201600.0, np.inf)
    blocks = {"8 over the rail": [rail] * 8 + [big] * 8,
              "9 over the rail": [big] * 7 + [rail] * 9,
              "exactly the rail": [big] * 16,
              "negative rail": [-300000.0] * 16,
              "step of 1000": [0.0] * 15 + [1000.0],
              "step just over 1000": [0.0] * 15 + [np.nextafter(1000.0, np.inf)],
              "falling step": [1000.5] + [0.0] * 15,
              "infinity": [0.0] * 8 + [np.inf] + [0.0] * 7,
              "two infinities": [np.inf] * 2 + [0.0] * 14,
              "nan": [NAN] * 16}
    for name, x in blocks.items():
        a = np.array(x, dtype=np.float64)
        for n in (16, 5, 1):
            checks.check(lib.eeg_detect_s(dptr(a), n) == m_detect(x, n),
                         f"eeg_detect_s {name} n {n}")
    # The section recurrence with any number of sections and state.
    for sections in (1, 2, 3):
        sos = rng.normal(0, 0.5, (sections, 6))
        x = rng.normal(0, 10, 16)
        zi = rng.normal(0, 3, 2 * (sections + 1))
        work = np.full((sections + 1) * 18, NAN)
        lib.sosfilt_s(dptr(np.ascontiguousarray(sos.reshape(-1))), dptr(x), dptr(work), dptr(zi),
                      sections)
        want = m_sosfilt(sos.tolist(), x.tolist(), zi.tolist(), sections)
        checks.check(same_array(work, sum(want, [])), f"sosfilt_s {sections} sections")
    # Spectrum and the small statistics.
    for x in (rng.normal(0, 20, 512), np.concatenate((rng.normal(0, 1, 500), np.full(12, 1e150)))):
        buf = np.ascontiguousarray(x.copy())
        lib.alg_fft_sleep_s(dptr(buf))
        want = m_fft_moduli([(v * HAMMING[i]) * 1.5859999656677246 for i, v in enumerate(x)])
        checks.check(same_array(buf, want), "alg_fft_sleep_s")
    for n in (1, 2, 3, 25, 180, 1875):
        v = np.round(rng.normal(1.0, 0.3, n), 2)   # ties
        vl = v.tolist()
        checks.check(same(lib.cal_rms_s(dptr(v), n), m_rms(vl)), f"cal_rms_s {n}")
        checks.check(same(lib.median_s(dptr(v), n), m_median(vl)), f"median_s {n}")
        if n >= 2:
            checks.check(same(lib.cal_std_s(dptr(v), n), m_std(vl)), f"cal_std_s {n}")
    for kind in ("random", "ties", "nan", "inf"):
        v = rng.normal(0.3, 0.1, 180)
        if kind == "ties":
            v = np.round(v, 1)
        if kind == "nan":
            v[rng.integers(0, 180, 3)] = NAN
        if kind == "inf":
            v[:4] = [np.inf, -np.inf, np.inf, -np.inf]
        for p in (20, 80, 50, 0, -20):
            checks.check(same(lib.prctile_c(dptr(v), p), m_prctile(v.tolist(), p)),
                         f"prctile_c {kind} p {p}")
        w = np.ascontiguousarray(v.copy())
        lib.sort_ascend_s(dptr(w), 180)
        checks.check(same_array(w, m_bubble_up(v.tolist())), f"sort_ascend_s {kind}")


# ------------------------------------------------------------ scenarios

class Signal:
    """Blocks of two channels: noise with optional 13 Hz bursts, saturation,
    jumps and large amplitudes, by name."""

    def __init__(self, rng):
        self.rng = rng
        self.k = 0

    def block(self, kind):
        rng = self.rng
        x = rng.uniform(-1.0, 1.0, 32)
        phase = 2 * np.pi * 13.0 * (self.k + np.arange(16)) / 250.0
        self.k += 16
        if kind == "burst":
            x[:16] += 8.0 * np.sin(phase)
        elif kind == "sat8":
            x[:16] = 201600.0
            x[rng.choice(16, 8, replace=False)] = np.nextafter(201600.0, np.inf)
        elif kind == "sat9":
            x[16:] = 201600.0
            x[16 + rng.choice(16, 9, replace=False)] = 201601.0
        elif kind == "step1000":
            x[16:] = 0.0
            x[16 + 8:] = 1000.0
        elif kind == "jump":
            x[5] += 1000.5
        elif kind == "ch1 big":
            x[16:] += 400.0 * np.sin(phase)
        elif kind == "ch0 big":
            x[:16] += 400.0 * np.sin(phase)
        elif kind == "broadband":
            x[:16] = rng.normal(0, 40.0, 16)
        elif kind == "nan":
            x[3] = NAN
        return [float(v) for v in x]


def random_state(rng, variant):
    m = Model()
    m.t = int(rng.choice([200000, 46080 - 16 * 3, 46080 - 16 * 2, 20000]))
    m.zf1 = rng.normal(0, 2, 12).tolist()
    m.zf2 = rng.normal(0, 0.5, 12).tolist()
    m.f1 = rng.normal(0, 2, 1024).tolist()
    m.f2 = rng.normal(0, 0.5, 1024).tolist()
    c = m.cfg
    c["block_count"] = 13
    c["artifact_flag"], c["artifact_hold"] = [(0, 0), (1, 496), (1, 512), (1, 528)][
        rng.integers(0, 4)]
    c["amplitude_flag"], c["amplitude_hold"] = [(0, 0), (1, 480), (1, 512), (1, 16)][
        rng.integers(0, 4)]
    m.rms_history = rng.uniform(0.1, 0.3, 1875).tolist()
    m.current_rms = m.rms_history[-1]
    m.rms_threshold = 0.4
    m.hf_recent = rng.uniform(0.2, 0.3, 11).tolist()
    if variant == "both":   # a smoothed power that fits the quiet newer half
        m.hf_recent = rng.uniform(0.099, 0.101, 11).tolist()
    if variant == "recent not full":   # still not full after the next step's shift
        m.hf_recent[0] = m.hf_recent[1] = 0.0
    older = rng.uniform(0.5, 0.7, 180)
    newer = rng.uniform(0.05, 0.1, 180)
    if variant == "steady":
        older = 0.3 + rng.normal(0, 0.004, 180)
        newer = 0.3 + rng.normal(0, 0.004, 180)
    elif variant == "both":
        older = 0.2 + rng.normal(0, 0.004, 180)
        newer = 0.1 + rng.normal(0, 0.001, 180)
    elif variant == "tie":
        # After the step's shift both percentiles are 0.2 and the older half
        # is the more spread: only the strict p20 > p80 keeps the drop away.
        older = np.concatenate(([0.9], np.full(59, 0.2), rng.uniform(0.3, 0.6, 120)))
        newer = np.concatenate((rng.uniform(0.0, 0.1, 140), np.full(40, 0.2)))
    elif variant == "constant":  # zero deviation: no steady onset
        older = np.full(180, 0.25)
        newer = np.full(180, 0.25)
    elif variant == "not full":
        older[0] = 0.0
        older[1] = 0.0
    m.hf_history = older.tolist() + newer.tolist()
    m.spindle_end = [0, 0, 0, m.t - 30000, m.t - 20000, m.t - 9000] if variant == "drop" \
        else [0] * 6
    return m


SCRIPT = (["quiet"] * 5 + ["burst"] * 22 + ["quiet"] * 20 + ["sat8"] + ["quiet"] * 3 + ["sat9"] +
          ["quiet"] * 36 + ["step1000", "jump"] + ["quiet"] * 40 + ["ch0 big"] + ["quiet"] * 4 +
          ["ch1 big"] * 2 + ["quiet"] * 36 + ["ch1 big"] + ["burst"] * 30 + ["quiet"] * 10 +
          ["broadband"] * 20 + ["quiet"] * 40)


def check_path(checks, rng):
    variants = ("drop", "steady", "both", "tie", "constant", "not full", "recent not full",
                "nan")
    for variant in variants:
        m = random_state(rng, variant)
        m.store()
        sig = Signal(rng)
        script = SCRIPT if variant != "nan" else ["quiet"] * 3 + ["nan"] + ["quiet"] * 30
        for b, kind in enumerate(script):
            block = sig.block(kind)
            got = lib.sleep_detect((ctypes.c_double * 32)(*block))
            want = m.detect(block)
            ok = got == want
            checks.check(ok, f"{variant} block {b}: result {got} vs {want}")
            if not ok or not m.compare(checks, f"{variant} block {b} ({kind})"):
                break
        # The fixtures reach the criteria they were built for.
        want = {"drop": (True, False), "steady": (False, True), "both": (True, True),
                "tie": (False, False), "constant": (False, False)}.get(variant)
        if want:
            checks.check((m.drop_onset_value > 0, m.steady_onset_value > 0) == want,
                         f"{variant}: onset criteria {m.drop_onset_value, m.steady_onset_value}")


def check_recognition(checks, rng):
    """spindle_recognize on its own, the RMS driven directly: excursions of
    lengths around the limits, gaps around 30 s, values equal to the
    threshold and NaN."""
    results, onsets = set(), set()
    lengths = [1, 14, 15, 16, 17, 30, 45, 46, 47, 48]
    gaps = [1, 2, 20, 300, 467, 468, 469, 470, 600]
    for trial in range(10):
        m = Model()
        m.t = int(rng.choice([46080 - 160, 46080 - 16 * 16, 60000, 1000000]))
        m.rms_threshold = 1.0
        m.current_rms = 0.5
        m.drop_onset_value = float(rng.choice([0.0, 0.3]))
        m.steady_onset_value = float(rng.choice([0.0, 0.01])) if m.drop_onset_value else 0.01
        if trial == 9:   # an onset dated before this recording's sample 46080
            m.t = 16 * 16
        m.spindle_end = [0] * 6 if trial % 3 else [int(v) for v in
                                                   np.sort(rng.integers(1, m.t + 1, 6))]
        m.store()
        plan = []
        for _ in range(40):
            plan += [float(rng.choice([2.0, 1.5]))] * int(rng.choice(lengths))
            if rng.random() < 0.2:
                plan += [1.0] * 3   # equal to the threshold: neither ends nor starts
            if rng.random() < 0.1:
                plan += [NAN]
            plan += [0.5] * int(rng.choice(gaps))
        for b, rms in enumerate(plan):
            m.t += 16
            # The onset values are present from the first block on; it is a
            # step block except in trial 8, where the onset times get set but
            # onset_index never does.
            m.cfg["step_done"] = 1 if b % 16 == (5 if trial == 8 else 0) else 0
            m.current_rms = rms
            CLOCK.value = m.t
            CFG.step_done = m.cfg["step_done"]
            SP.current_rms = rms
            lib.spindle_recognize()
            m.recognize()
            if not m.compare(checks, f"recognize trial {trial} block {b}", recognition_only=True):
                break
        results.add(m.sleep_confirm_index != 0)
        onsets.add((m.onset_index > 0) - (m.onset_index < 0))
    checks.check(results == {False, True} and onsets == {-1, 0, 1},
                 f"recognition trials reach results {results} and onsets {onsets}")


def check_reset(checks, rng):
    m = random_state(rng, "drop")
    m.onset_index, m.spindle_start, m.sleep_confirm_index = 7, 9, 11
    m.drop_onset_time, m.steady_onset_time, m.steady_onset_value = 5.0, 6.0, 0.01
    m.cfg.update(step_done=1, bad_signal=1, block_count=7)
    m.store()
    for _ in range(2):   # twice is the same as once
        lib.reset_sleep()
        m.reset()
        m.compare(checks, "reset_sleep")


def main():
    rng = np.random.default_rng(424242)
    checks = Checks()
    check_kernels(checks, rng)
    check_reset(checks, rng)
    check_recognition(checks, rng)
    check_path(checks, rng)
    finish(checks)


if __name__ == "__main__":
    main()
