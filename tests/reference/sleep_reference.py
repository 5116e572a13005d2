"""Plain-Python model of the sleep onset and spindle path, and the synthetic
night used to drive it.

The model is written from the description of the algorithm, independently of
the C++ sources: every double operation is spelled out in the same order, so
its state can be compared with the library's bit for bit.  The recording
generator produces exactly the samples of the C++ generator in
tests/sleep_recording_test.cpp (same integer generator, same expressions).
"""
import math

from fft_model import fft

# ---------------------------------------------------------------- recording

AWAKE_SECONDS = 300          # broadband 20-45 Hz activity, then it drops
AWAKE_AMPLITUDE = 15.0       # uniform noise in [-a, a] microvolts
ASLEEP_AMPLITUDE = 3.0
SPINDLE_SECONDS = (500, 520, 540, 560, 580, 600)   # burst starts, 20 s apart
SPINDLE_SAMPLES = 375        # 1.5 s bursts
SPINDLE_HZ = 13.0
SPINDLE_AMPLITUDE = 6.0
RECORDING_BLOCKS = 9600      # 614.4 s

MASK64 = (1 << 64) - 1


class Recording:
    """Deterministic two-channel night, one 2 x 16 block at a time."""

    def __init__(self):
        self.state = 0x2545F4914F6CDD1D
        self.sample = 0      # per-channel sample index of the next block

    def uniform(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK64
        return (self.state >> 11) * (1.0 / 9007199254740992.0)

    def value(self, k, channel):
        amp = AWAKE_AMPLITUDE if k < AWAKE_SECONDS * 250 else ASLEEP_AMPLITUDE
        v = amp * (2.0 * self.uniform() - 1.0)
        if channel == 0:
            for start in SPINDLE_SECONDS:
                j = k - start * 250
                if 0 <= j < SPINDLE_SAMPLES:
                    v = v + SPINDLE_AMPLITUDE * math.sin(2.0 * math.pi * SPINDLE_HZ * j / 250.0)
        return v

    def block(self):
        out = [0.0] * 32
        for ch in range(2):
            for i in range(16):
                out[ch * 16 + i] = self.value(self.sample + i, ch)
        self.sample += 16
        return out


# ---------------------------------------------------------------- model

STAGE1 = [
    [0.000444968312145172, 0.000889936624290343, 0.000444968312145172, 1.0,
     -0.569504115046343, 0.248564869807128],
    [366.258093189657, -732.516186379314, 366.258093189657, 1.0,
     -1.9292086646991, 0.931839514924341],
]
STAGE2 = [
    [0.00021496704887638, 0.00042993409775276, 0.00021496704887638, 1.0,
     -1.80056010762051, 0.92436610263363],
    [10.9654423092903, -21.9308846185805, 10.9654423092903, 1.0,
     -1.85800709030562, 0.938450827350913],
]
WINDOW = [round(0.54 - 0.46 * math.cos(2 * math.pi * n / 511), 6) for n in range(512)]


class Cascade:
    """Direct-form-I sections run over a continuous stream, one sample at a
    time: each section remembers its last two inputs and outputs."""

    def __init__(self, sos):
        self.sos = sos
        self.x = [[0.0, 0.0] for _ in sos]   # [x[n-2], x[n-1]] per section
        self.y = [[0.0, 0.0] for _ in sos]

    def step(self, v):
        for j, (b0, b1, b2, _a0, a1, a2) in enumerate(self.sos):
            x2, x1 = self.x[j]
            y2, y1 = self.y[j]
            out = ((b0 * v + b1 * x1) + b2 * x2) - (a1 * y1 + a2 * y2)
            self.x[j] = [x1, v]
            self.y[j] = [y1, out]
            v = out
        return v


def fft_moduli(re_in):
    """Moduli of the library's 512-point FFT of a real input."""
    return fft(list(re_in), [0.0] * 512)[2]


def median(values):
    v = sorted(values)
    n = len(v)
    if n % 2:
        return v[n // 2]
    return (v[n // 2 - 1] + v[n // 2]) / 2


def std(values):
    n = len(values)
    s = 0.0
    for v in values:
        s = s + v
    m = s / n
    acc = 0.0
    for v in values:
        acc = acc + (v - m) * (v - m)
    return math.sqrt(acc / (n - 1))


def detect(x):
    count = 0
    for i in range(15, -1, -1):
        if x[i] > 201600.0:
            count += 1
            if count > 8:
                return 1
    for i in range(15, 0, -1):
        if abs(x[i] - x[i - 1]) > 1000.0:
            return 4
    return 0


class SleepModel:
    """The sleep path from a freshly loaded library."""

    def __init__(self):
        self.stage1 = [Cascade(STAGE1), Cascade(STAGE1)]
        self.stage2 = [Cascade(STAGE2), Cascade(STAGE2)]
        self.filt1 = [[0.0] * 512, [0.0] * 512]
        self.filt2 = [[0.0] * 512, [0.0] * 512]
        self.t = 0
        self.block_count = 0
        self.step_done = 0
        self.artifact_flag = self.artifact_hold = 0
        self.amplitude_flag = self.amplitude_hold = 0
        self.bad_signal = 0
        self.rms_history = [0.0] * 1875
        self.current_rms = 0.0
        self.rms_threshold = 0.0
        self.hf_recent = [0.0] * 11
        self.hf_history = [0.0] * 360
        self.hf_smoothed = 0.0
        self.older_half_std = 0.0
        self.drop_onset_value = self.steady_onset_value = 0.0
        self.drop_onset_time = self.steady_onset_time = 0.0
        self.onset_index = 0
        self.spindle_end = [0] * 6
        self.spindle_start = 0
        self.sleep_confirm_index = 0
        self.accepted = []   # (start, end) of every accepted excursion

    def _hold(self, flag, hold):
        if flag == 1:
            if hold > 512:
                flag = 0
            else:
                hold += 16
        return flag, hold

    def feature(self, block):
        self.step_done = 0
        for ch in range(2):
            raw = block[ch * 16:(ch + 1) * 16]
            f1 = [self.stage1[ch].step(v) for v in raw]
            f2 = [self.stage2[ch].step(v) for v in f1]
            self.filt1[ch] = self.filt1[ch][16:] + f1
            self.filt2[ch] = self.filt2[ch][16:] + f2
        # raw-sample checks
        self.artifact_flag, self.artifact_hold = self._hold(self.artifact_flag, self.artifact_hold)
        if detect(block[:16]) or detect(block[16:]):
            self.artifact_flag, self.artifact_hold = 1, 0
        # stage-1 amplitude
        self.amplitude_flag, self.amplitude_hold = self._hold(self.amplitude_flag, self.amplitude_hold)
        if any(abs(v) > 100.0 for v in self.filt1[0][496:]):
            self.amplitude_flag, self.amplitude_hold = 1, 0
        if self.amplitude_flag != 1 and any(abs(v) > 100.0 for v in self.filt1[1][496:]):
            self.amplitude_flag, self.amplitude_hold = 1, 0
        self.bad_signal = 1 if (self.artifact_flag or self.amplitude_flag) else 0

        self.rms_history = self.rms_history[1:] + [self.rms_history[-1]]
        if not self.bad_signal:
            s = 0.0
            for v in self.filt2[0][487:]:
                s = s + v * v
            self.current_rms = math.sqrt(s / 25)
            self.rms_history[-1] = self.current_rms
        if self.rms_history[0] != 0.0 and self.block_count == 0:
            self.rms_threshold = 1.5 * median(self.rms_history)
        self.block_count += 1
        if self.block_count < 16:
            return
        self.block_count -= 16
        self.step_done = 1
        if self.drop_onset_value != 0.0 or self.steady_onset_value != 0.0:
            return
        x = [(self.filt1[0][i] * WINDOW[i]) * 1.5859999656677246 for i in range(512)]
        mod = fft_moduli(x)
        hf = 0.0
        for i in range(41, 94):
            hf = hf + (mod[i] * mod[i] + mod[i] * mod[i]) / 512 / 250
        hf = hf / 53.0
        if hf > 1.0:
            self.amplitude_flag, self.amplitude_hold = 1, 0
            self.artifact_flag, self.artifact_hold = 1, 0
        self.hf_recent = self.hf_recent[1:] + [hf]
        self.hf_smoothed = hf if self.hf_recent[0] == 0.0 else median(self.hf_recent)
        self.hf_history = self.hf_history[1:] + [self.hf_smoothed]
        if self.hf_history[0] == 0.0:
            return
        older, newer = self.hf_history[:180], self.hf_history[180:]
        p20 = sorted(older)[35]
        p80 = sorted(newer)[143]
        if p20 > p80 and std(older) > std(newer):
            self.drop_onset_value = self.hf_history[179]
        self.older_half_std = std(older)
        if 0.0 < self.older_half_std < 0.015:
            self.steady_onset_value = self.older_half_std

    def recognize(self):
        t = self.t
        drop_new = self.drop_onset_time == 0.0 and self.drop_onset_value > 0.0
        steady_new = self.steady_onset_time == 0.0 and self.steady_onset_value > 0.0
        if self.step_done == 1 and self.onset_index == 0 and (drop_new or steady_new):
            self.onset_index = t - 46080
        if drop_new:
            self.drop_onset_time = float(t - 46080)
        if steady_new:
            self.steady_onset_time = float(t - 46080)
        if self.onset_index <= 0:
            return
        if self.current_rms > self.rms_threshold and self.spindle_start == 0:
            self.spindle_start = t
        if not (self.current_rms < self.rms_threshold) or self.spindle_start == 0:
            return
        d = t - self.spindle_start
        if 250 < d < 750:
            self.accepted.append((self.spindle_start, t))
            e = self.spindle_end[1:] + [t]
            if e[5] - e[4] > 7500 and e[4] - e[3] > 7500:
                e = [0, e[0], e[1], e[2], e[3], e[5]]
            self.spindle_end = e
            if e[0] != 0 and self.sleep_confirm_index == 0:
                self.sleep_confirm_index = e[4]
        self.spindle_start = 0

    def detect(self, block):
        self.t += 16
        self.feature(block)
        self.recognize()
        return self.sleep_confirm_index
