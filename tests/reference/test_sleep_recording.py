"""The synthetic night of tests/sleep_recording_test.cpp through the library
(freshly loaded in this process) and through the independent Python model of
sleep_reference.py: the results of every block, the onset, the spindles and
the whole sleep state must agree bit for bit, and the figures must be those
the C++ test asserts."""
import ctypes
import struct

import numpy as np

import sleep_reference as R
from alglib import Checks, SleepCfg, SpindleState, dptr, finish, lib

checks = Checks()


cfg_s = SleepCfg.in_dll(lib, "cfg_s")
spindle = SpindleState.in_dll(lib, "cfg_spindle")
time_index = ctypes.c_int.in_dll(lib, "g_time_index")
filt1 = (ctypes.c_double * 1024).in_dll(lib, "g_data_filt1_s")
filt2 = (ctypes.c_double * 1024).in_dll(lib, "g_data_filt2_s")


def bits(x):
    return struct.pack("<d", x)


def same(a, b):
    return len(a) == len(b) and all(bits(x) == bits(y) for x, y in zip(a, b))


def compare_state(m, where):
    c = checks.check
    c(time_index.value == m.t, f"{where}: clock")
    for name in ("step_done", "block_count", "artifact_flag", "artifact_hold",
                 "amplitude_flag", "amplitude_hold", "bad_signal"):
        c(getattr(cfg_s, name) == getattr(m, name), f"{where}: cfg_s.{name}")
    for name in ("drop_onset_time", "drop_onset_value", "steady_onset_time",
                 "steady_onset_value", "current_rms", "rms_threshold",
                 "older_half_std", "hf_smoothed"):
        c(bits(getattr(spindle, name)) == bits(getattr(m, name)), f"{where}: {name}")
    for name in ("onset_index", "spindle_start", "sleep_confirm_index"):
        c(getattr(spindle, name) == getattr(m, name), f"{where}: {name}")
    c(list(spindle.spindle_end) == m.spindle_end, f"{where}: spindle_end")
    for name in ("hf_history", "hf_recent", "rms_history"):
        c(same(list(getattr(spindle, name)), getattr(m, name)), f"{where}: {name}")
    c(same(list(filt1), m.filt1[0] + m.filt1[1]), f"{where}: stage-1 buffer")
    c(same(list(filt2), m.filt2[0] + m.filt2[1]), f"{where}: stage-2 buffer")


# A freshly loaded library: the whole sleep state is zero.
checks.check(time_index.value == 0 and spindle.rms_threshold == 0.0
             and not any(spindle.rms_history) and not any(filt1), "state zero at load")

rec = R.Recording()
model = R.SleepModel()
first_mismatch = None
for b in range(R.RECORDING_BLOCKS):
    block = rec.block()
    arr = (ctypes.c_double * 32)(*block)
    got = lib.sleep_detect(arr)
    want = model.detect(block)
    if got != want and first_mismatch is None:
        first_mismatch = (b, got, want)
    if b % 500 == 0 or (model.step_done and model.onset_index and model.t == 122368):
        compare_state(model, f"block {b}")
checks.check(first_mismatch is None, f"per-block results differ: {first_mismatch}")
compare_state(model, "end")

# The figures asserted by the C++ test.
checks.check(model.onset_index == 76288, f"onset {model.onset_index}")
checks.check(model.drop_onset_time == 76288.0 and model.steady_onset_time == 0.0,
             "dated by the drop criterion")
checks.check(model.sleep_confirm_index == 145456, f"result {model.sleep_confirm_index}")
checks.check(model.spindle_end == [125456, 130448, 135456, 140480, 145456, 150448],
             f"spindle ends {model.spindle_end}")
# Each burst was recognised once: the excursion starts within the delay of the
# band-pass and the 25-sample RMS window, and outlasts the burst a little (the
# band-pass rings on after it).
for (start, end), burst in zip(model.accepted, R.SPINDLE_SECONDS):
    onset = burst * 250
    checks.check(onset - 64 <= start <= onset + 64 and
                 onset + R.SPINDLE_SAMPLES < end <= onset + R.SPINDLE_SAMPLES + 160,
                 f"burst at {burst} s: excursion {start}-{end}")
checks.check(len(model.accepted) == 6, f"{len(model.accepted)} excursions accepted")

# The windowed spectrum against NumPy's FFT (a textbook transform, so within
# rounding only).
rng = np.random.default_rng(5)
x = rng.normal(0.0, 20.0, 512)
buf = x.copy()
lib.alg_fft_sleep_s(dptr(buf))
w = np.array(R.WINDOW)
ref = np.abs(np.fft.fft(x * w * 1.5859999656677246))
checks.check(np.max(np.abs(buf - ref)) < 1e-9 * np.max(ref), "spectrum against numpy")
checks.check(same(list(buf), R.fft_moduli(list((x * w) * 1.5859999656677246))),
             "spectrum against the model, bit for bit")

finish(checks)
