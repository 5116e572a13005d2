"""The real-time entry point against the plain-Python model, bit for bit.

Drives get_algorithm_result through ctypes with realistic two-channel EEG,
with adversarial stretches (jumps, flat lines, saturation, 25 Hz and 50 Hz
interference, large amplitudes, a NaN sample) and with three headbands fed
interleaved, and compares every field of every record, the slot's band
block, amplitude watch and schedule with the model.
"""
import math
import struct

import numpy as np

import realtime_reference as ref
from alglib import AlgCfg, AlgResult, Checks, TimeStep, dptr, finish, lib


DOUBLES = AlgResult._fields_[:11]


def bits(v):
    return struct.pack("<d", v)


def compare(checks, got, want, slot, blk):
    tag = f"slot {slot} block {blk}"
    for name, _ in DOUBLES:
        g, w = getattr(got, name), want[name]
        checks.check(bits(g) == bits(w) or (math.isnan(g) and math.isnan(w)),
                     f"{tag} {name}: {g!r} vs {w!r}")
    checks.check(got.result_valid == want["result_valid"], f"{tag} result_valid")
    checks.check(list(got.signal_code) == want["signal_code"],
                 f"{tag} signal_code {list(got.signal_code)} vs {want['signal_code']}")
    checks.check(got.step_done == want["step_done"], f"{tag} step_done")


def compare_slot(checks, slot, model, blk):
    rec = AlgCfg.in_dll(lib, f"dev{slot}_cfg")
    sched = TimeStep.in_dll(lib, f"dev{slot}_cfg_time_step")
    tag = f"slot {slot} block {blk}"
    band = list(rec.band_rel)
    checks.check(all(bits(a) == bits(b) or (math.isnan(a) and math.isnan(b))
                     for a, b in zip(band, model.band)), f"{tag} band_rel")
    checks.check((rec.amplitude_flag, rec.amplitude_hold) == (model.flag, model.hold),
                 f"{tag} amplitude watch {(rec.amplitude_flag, rec.amplitude_hold)} vs "
                 f"{(model.flag, model.hold)}")
    checks.check((sched.count, sched.first_pending) == (model.count, model.first_pending),
                 f"{tag} schedule")


def eeg(rng, blocks, seed_shift=0.0):
    """Two channels of EEG-like signal: rhythms plus noise, microvolts."""
    t = np.arange(blocks * 29) / 250.0
    chans = []
    for ch in range(2):
        phase = rng.uniform(0, 2 * np.pi, 4)
        x = (15 * np.sin(2 * np.pi * 10.3 * t + phase[0]) + 10 * np.sin(2 * np.pi * 6.1 * t + phase[1])
             + 6 * np.sin(2 * np.pi * 18.7 * t + phase[2]) + 4 * np.sin(2 * np.pi * 2.2 * t + phase[3])
             + rng.normal(0, 4 + ch + seed_shift, t.size) + 30 * (ch - 0.5))
        chans.append(x)
    return chans


def blocks_of(chans):
    n = chans[0].size // 29
    for b in range(n):
        yield np.ascontiguousarray(np.concatenate([chans[0][b * 29:(b + 1) * 29],
                                                   chans[1][b * 29:(b + 1) * 29]]))


def adversarial(rng, blocks):
    chans = eeg(rng, blocks, 1.0)
    n = chans[0].size
    t = np.arange(n) / 250.0
    seg = n // 8
    chans[0][seg:seg + 40] = 3.0                                        # flat line
    chans[1][2 * seg + 100] += 2500.0                                   # jump
    chans[0][3 * seg:3 * seg + 300] = 250000.0                          # saturation
    chans[1][4 * seg:5 * seg] += 45 * np.sin(2 * np.pi * 51 * 250 / 512 * t[:seg])   # 25 Hz peak
    chans[0][5 * seg:6 * seg] += 60 * np.sin(2 * np.pi * 102 * 250 / 512 * t[:seg])  # 50 Hz peak
    chans[1][6 * seg:6 * seg + 50] *= 12.0                              # large amplitude
    return chans


def main():
    checks = Checks()
    lib.initAll()
    rng = np.random.default_rng(20240611)

    # Three headbands, fed interleaved block by block; slot 2 takes a NaN late
    # in its stream (codes 11, and its filters stay non-finite afterwards).
    streams = {0: list(blocks_of(eeg(rng, 140))), 1: list(blocks_of(adversarial(rng, 140))),
               2: list(blocks_of(eeg(rng, 140, 2.0)))}
    streams[2][120] = streams[2][120].copy()
    streams[2][120][5] = math.nan
    models = {s: ref.Headband() for s in streams}
    seen = {s: set() for s in streams}
    valid = {s: 0 for s in streams}
    for blk in range(140):
        for slot, blocks in streams.items():
            got = lib.get_algorithm_result(dptr(blocks[blk]), slot)
            want = models[slot].result(list(blocks[blk]))
            compare(checks, got, want, slot, blk)
            compare_slot(checks, slot, models[slot], blk)
            if got.step_done:
                seen[slot].update(got.signal_code)
                valid[slot] += got.result_valid
    # The streams really reach the paths they are meant to.
    checks.check(valid[0] >= 25, f"slot 0 fresh steps {valid[0]}")
    checks.check({0, 4, 5, 1, 2, 3}.issubset(seen[1]), f"slot 1 codes {sorted(seen[1])}")
    checks.check(11 in seen[2], f"slot 2 codes {sorted(seen[2])}")
    flag_raised = AlgCfg.in_dll(lib, "dev1_cfg").amplitude_flag or models[1].hold > 0
    checks.check(bool(flag_raised), "amplitude watch raised on slot 1")
    finish(checks)


if __name__ == "__main__":
    main()
