"""The two sleep-path filter stages: their tables against SciPy's Butterworth
designs, and a stream filtered block by block in the library against the same
stream filtered in one piece by a direct-form-I recurrence (bit for bit) and
by scipy.signal.sosfilt (within rounding)."""
import ctypes

import numpy as np
from scipy import signal

import sleep_reference as R
from alglib import Checks, dptr, finish, lib, table

checks = Checks()
FS = 250.0

stage1 = table("filt1_sos_s", (2, 6))
stage2 = table("filt2_sos_s", (2, 6))
checks.check(np.array_equal(stage1, np.array(R.STAGE1)) and
             np.array_equal(stage2, np.array(R.STAGE2)), "tables as in the model")

# The cascades are the fourth-order Butterworth band-passes 2-45 Hz and
# 11-15 Hz (bilinear transform, 250 Hz): same frequency response.
freqs = np.linspace(0.1, 124.9, 2000)
for sos, edges, name in ((stage1, [2.0, 45.0], "stage 1"), (stage2, [11.0, 15.0], "stage 2")):
    ref = signal.butter(2, edges, btype="bandpass", fs=FS, output="sos")
    _, h = signal.sosfreqz(sos, worN=freqs, fs=FS)
    _, h_ref = signal.sosfreqz(ref, worN=freqs, fs=FS)
    checks.check(np.max(np.abs(np.abs(h) - np.abs(h_ref))) < 1e-9, f"{name} response")
    _, edge = signal.sosfreqz(sos, worN=np.array(edges), fs=FS)
    checks.check(np.allclose(np.abs(edge), 2 ** -0.5, atol=1e-9), f"{name} -3 dB edges")

_, g50 = signal.sosfreqz(stage1, worN=[50.0], fs=FS)
checks.check(0.55 < abs(g50[0]) < 0.65, f"stage 1 at 50 Hz: {abs(g50[0])}")

# Stream through eeg_filter_module_s from zero state, block by block.
zf1 = (ctypes.c_double * 12).in_dll(lib, "filt1_zf_sleep")
zf2 = (ctypes.c_double * 12).in_dll(lib, "filt2_zf_s")
buf1 = (ctypes.c_double * 1024).in_dll(lib, "g_data_filt1_s")
buf2 = (ctypes.c_double * 1024).in_dll(lib, "g_data_filt2_s")
for arr in (zf1, zf2, buf1, buf2):
    ctypes.memset(arr, 0, ctypes.sizeof(arr))

blocks = 300
rng = np.random.default_rng(11)
t = np.arange(blocks * 16) / FS
x = np.vstack([
    30 * np.sin(2 * np.pi * 12.9 * t) + 20 * np.sin(2 * np.pi * 50 * t) + rng.normal(0, 5, t.size),
    rng.normal(0, 40, t.size) + 200.0,   # with an offset the high-pass removes
])
out1 = np.zeros_like(x)
out2 = np.zeros_like(x)
for b in range(blocks):
    blk = np.ascontiguousarray(x[:, b * 16:(b + 1) * 16].reshape(32))
    lib.eeg_filter_module_s(dptr(blk))
    b1 = np.array(buf1[:])
    b2 = np.array(buf2[:])
    for ch in range(2):
        out1[ch, b * 16:(b + 1) * 16] = b1[ch * 512 + 496:ch * 512 + 512]
        out2[ch, b * 16:(b + 1) * 16] = b2[ch * 512 + 496:ch * 512 + 512]
# The buffers hold the last 512 outputs, oldest first.
checks.check(np.array_equal(np.array(buf1[:]).reshape(2, 512), out1[:, -512:]), "stage-1 buffer")
checks.check(np.array_equal(np.array(buf2[:]).reshape(2, 512), out2[:, -512:]), "stage-2 buffer")

for ch in range(2):
    c1, c2 = R.Cascade(R.STAGE1), R.Cascade(R.STAGE2)
    one1 = [c1.step(v) for v in x[ch].tolist()]
    one2 = [c2.step(v) for v in one1]
    checks.check(np.array_equal(out1[ch], np.array(one1)), f"channel {ch} stage 1 bit for bit")
    checks.check(np.array_equal(out2[ch], np.array(one2)), f"channel {ch} stage 2 bit for bit")
    s1 = signal.sosfilt(stage1, x[ch])
    s2 = signal.sosfilt(stage2, s1)
    checks.check(np.max(np.abs(out1[ch] - s1)) < 1e-9 * np.max(np.abs(x[ch])), f"channel {ch} stage 1 vs sosfilt")
    checks.check(np.max(np.abs(out2[ch] - s2)) < 1e-9 * np.max(np.abs(x[ch])), f"channel {ch} stage 2 vs sosfilt")

# Band behaviour once the transient has passed: the 12.9 Hz part (channel 0)
# comes out of stage 2 at essentially full amplitude; the 50 Hz part is gone.
tail = slice(2000, None)
fit = np.linalg.lstsq(np.vstack([np.sin(2 * np.pi * 12.9 * t[tail]), np.cos(2 * np.pi * 12.9 * t[tail])]).T,
                      out2[0, tail], rcond=None)[0]
checks.check(abs(np.hypot(*fit) - 30.0) < 0.3, f"12.9 Hz through both stages: {np.hypot(*fit)}")
fit50 = np.linalg.lstsq(np.vstack([np.sin(2 * np.pi * 50 * t[tail]), np.cos(2 * np.pi * 50 * t[tail])]).T,
                        out2[0, tail], rcond=None)[0]
checks.check(np.hypot(*fit50) < 0.01 * 20.0, f"50 Hz through both stages: {np.hypot(*fit50)}")

# The window: every value the Hamming formula rounded to 6 decimals.
win = table("window_s", (512,))
checks.check(all(win[n] == float("%.6f" % (0.54 - 0.46 * np.cos(2 * np.pi * n / 511))) for n in range(512)),
             "window_s values")

finish(checks)
