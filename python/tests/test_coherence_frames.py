"""Coherence and device frames against direct library calls and the alg tool."""
import numpy as np
import pytest

import alg_algorithm as alg
from conftest import assert_bits_equal, eeg, jsonl, read_csv, run_alg

BANDS = ("coh_1_4", "coh_4_8", "coh_8_13", "coh_13_37", "coh_37_45")


@pytest.mark.parametrize("hop", [1000, 512, 77])
def test_coherence_equals_library(lib, hop):
    import alglib
    x = eeg(30, seed=hop)
    x[1, 3000:4000] = 0.0  # a channel without power: NaN coherence
    got = alg.coherence(x, hop=hop)
    starts = np.arange(0, x.shape[1] - 511, hop)
    assert np.array_equal(got["sample"], starts)
    assert np.array_equal(got["time_s"], starts / 250)
    want = np.zeros((len(starts), 6))
    spectrum = np.zeros(129)
    outs = [np.zeros(1) for _ in BANDS]
    for w, s in enumerate(starts):
        both = np.ascontiguousarray(np.concatenate([x[0, s:s + 512], x[1, s:s + 512]]))
        want[w, 0] = lib.get_alg_coherence(alglib.dptr(both), 512)
        lib.mscohere_fun(alglib.dptr(both[:512].copy()), alglib.dptr(both[512:].copy()), alglib.dptr(spectrum))
        lib.freq_coh_cal(alglib.dptr(spectrum), *(alglib.dptr(o) for o in outs))
        want[w, 1:] = [o[0] for o in outs]
    for k, field in enumerate(("coherence",) + BANDS):
        assert_bits_equal(got[field], want[:, k], field)
    assert np.isnan(got["coherence"]).any()


def test_coherence_equals_tool(simulate):
    path = simulate("--seed", "4", "--minutes", "1", "--blinks", "--line", "50")
    rows = jsonl(run_alg("coherence", path, "--hop", "250", "--format", "jsonl"))
    got = alg.coherence(read_csv(path), hop=250)
    assert len(got) == len(rows)
    for field in ("sample", "coherence") + BANDS:
        assert_bits_equal(got[field], [np.nan if r[field] is None else r[field] for r in rows], field)


def test_read_frames_equals_tool(simulate):
    path = simulate("--seed", "2", "--minutes", "0.5", "--markers", "3", "--jumps", fmt="frames")
    # Damage two frames: one truncated, one with a non-hexadecimal digit.
    lines = open(path).read().splitlines()
    lines[5] = lines[5][:40]
    lines[9] = "zz" + lines[9][2:]
    with open(path, "w") as f:
        f.write("# a comment\n\n" + "\n".join(lines) + "\n")
    rows = jsonl(run_alg("frames", path, "--format", "jsonl"))
    got = alg.read_frames(path)
    samples = [r for r in rows if r["marker"] is None]
    assert_bits_equal(got.samples[0], [r["ch0_uv"] for r in samples], "ch0")
    assert_bits_equal(got.samples[1], [r["ch1_uv"] for r in samples], "ch1")
    assert np.array_equal(got.flags[0], [bool(r["ch0_flag"]) for r in samples])
    assert np.array_equal(got.flags[1], [bool(r["ch1_flag"]) for r in samples])
    markers = [(r["sample"], int(r["marker"])) for r in rows if r["marker"] is not None]
    assert markers and [tuple(m) for m in got.markers.tolist()] == markers
    assert (got.frames_total, got.frames_invalid) == (len(lines), 2)
    assert got.invalid_notes[0].startswith("line 8: ") and got.invalid_notes[1].startswith("line 12: ")
    with pytest.raises(ValueError, match=r"frames:8: invalid frame"):
        alg.read_frames(path, strict=True)


def test_parse_frame_equals_library(lib, simulate):
    path = simulate("--seed", "5", "--minutes", "0.1", "--markers", "1", fmt="frames")
    for line in open(path).read().split()[:30] + ["", "01", "0113000000000200002f0000000044ffffeb00", "01ff00"]:
        got = alg.parse_frame(line)
        want = lib.Split_data_frame(line.encode())
        n = want.sample_count
        assert (got.valid, got.frame_type, got.sample_count, got.has_marker, got.marker_index, got.marker_value) == (
            bool(want.valid), want.frame_type, n, bool(want.has_marker), want.marker_index, want.marker_value)
        assert_bits_equal(got.samples, [want.ch0[:n], want.ch1[:n]], line)
        assert np.array_equal(got.flags, np.array([want.ch0_flag[:n], want.ch1_flag[:n]], dtype=bool))
