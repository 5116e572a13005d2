"""What the package tells about real recordings beside the library's figures:
the band table, per-channel shares, the settling steps, blinks and muscle
against the simulator's ground truth and against MNE's own detectors, and
coherence without a DC offset's bias."""
import csv
import os
import re

import numpy as np
import pytest

import alg_algorithm as alg
from conftest import read_csv, run_alg

HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "include", "alg_extras.h")


def test_bands_are_the_header_table():
    # The table in the header's comment, row by row.
    text = open(HEADER).read()
    rows = re.findall(r"^ \*   (\w+)\s+(\d+)-(\d+) Hz\s+(\d+)-(\d+)\s+([\d.]+)-([\d.]+) Hz\s+([\d.]+)-([\d.]+) Hz$",
                      text, re.M)
    assert len(rows) == 10 == len(alg.BANDS)
    for b, (name, lo, hi, first, last, f_lo, f_hi, e_lo, e_hi) in zip(alg.BANDS, rows):
        assert (b.name, b.low_hz, b.high_hz, b.first_bin, b.last_bin) == (name, int(lo), int(hi), int(first), int(last))
        assert (round(b.first_bin_hz, 2), round(b.last_bin_hz, 2)) == (float(f_lo), float(f_hi))
        assert (b.effective_low_hz, b.effective_high_hz) == (float(e_lo), float(e_hi))
    assert alg.PER_CHANNEL_FIELDS[:3] == ("delta_0", "delta_1", "theta_0")
    assert alg.PREFILTER["pass_band_hz"] == (2.0, 65.0) and alg.SETTLING_STEPS == 4


def test_bands_json_of_the_tool_is_the_package_table(simulate):
    import json
    summary = json.loads(run_alg("session", simulate("--minutes", "1"), "--json", "-"))
    table = summary["bands"]["table"]
    assert [tuple(t.values()) for t in table] == [tuple(b) for b in alg.BANDS]
    assert summary["bands"]["prefilter"]["gain_db_1hz"] == alg.PREFILTER["gain_db_1hz"]


def test_per_channel_shares_and_settling(simulate):
    x = read_csv(simulate("--minutes", "1", "--dc", "20000"))
    steps = alg.realtime(x)
    # The means the library reports are the per-channel shares' means.
    for band in alg.BAND_FIELDS:
        assert np.array_equal((steps[f"{band}_0"] + steps[f"{band}_1"]) / 2, steps[band])
    total = sum(steps[f"{b.name}_0"] for b in alg.BANDS if b.in_total)
    assert np.allclose(total, 100)
    # The first four steps hold the start-up transient of a 20 mV offset.
    assert steps["settling"].tolist()[:6] == [1, 1, 1, 1, 0, 0] and steps["settling"][4:].sum() == 0
    assert steps["delta"][0] > 80 and steps["delta"][5:].mean() < 50
    # Per block: no share before the first step, the latest step's after it.
    blocks = alg.realtime(x[:, :29 * 40], every_block=True)
    assert np.isnan(blocks["delta_0"][:17]).all() and blocks["delta_0"][17] == steps["delta_0"][0]
    # (the fifth step, at sample 1012, comes with block 34)
    assert not blocks["settling"][:17].any() and blocks["settling"][17:34].all() and not blocks["settling"][34:].any()
    # The tool's --per-channel columns are the same figures.
    out = run_alg("realtime", simulate("--minutes", "1", "--dc", "20000"), "--per-channel")
    rows = list(csv.DictReader(out.splitlines()))
    assert [float(r["theta_1"]) for r in rows] == steps["theta_1"].tolist()
    assert [int(r["settling"]) for r in rows] == steps["settling"].tolist()


def _truth(path, kind):
    return [(int(r["start"]), int(r["end"])) for r in csv.DictReader(open(path)) if r["kind"] == kind]


def _faults(path):
    """Stretches around the injected pops and rail, where neither detector reports."""
    rows = list(csv.DictReader(open(path)))
    return [(int(r["start"]) - 250, int(r["start"]) + 375) for r in rows if r["kind"] == "jump"] + \
           [(int(r["start"]) - 250, int(r["end"]) + 375) for r in rows if r["kind"] == "saturation"]


def _overlaps(a, b):
    return a[1] > b[0] and a[0] < b[1]


# Each recording: simulator options; blinks and muscle bursts must be found
# with sensitivity and precision of at least 0.95 each.
RECORDINGS = [
    ("clean", ["--seed", "11"]),
    ("pops and mains", ["--seed", "3", "--jumps", "--line", "50", "--line", "60"]),
    ("rail and 25 Hz", ["--seed", "5", "--saturation", "--line", "25", "--dc", "3000"]),
]


@pytest.mark.parametrize("name,extra", RECORDINGS, ids=[r[0] for r in RECORDINGS])
def test_blinks_and_muscle_against_the_ground_truth(simulate, tmp_path, name, extra):
    truth = str(tmp_path / "truth.csv")
    args = ["--minutes", "10", "--blinks", "--muscle", *extra]
    path = simulate(*args)
    run_alg("simulate", "-o", str(tmp_path / "same.csv"), "--truth", truth, *args)
    ev = alg.events(read_csv(path))
    faults = _faults(truth)
    for kind, code in (("blink", 1), ("muscle", 2)):
        injected = _truth(truth, kind)
        found = [(int(e["start"]), int(e["end"])) for e in ev[ev["kind"] == code]]
        judged = [t for t in injected if not any(_overlaps(t, f) for f in faults)]
        sensitivity = np.mean([any(_overlaps(t, f) for f in found) for t in judged])
        precision = np.mean([any(_overlaps(f, t) for t in injected) for f in found])
        assert len(judged) > 25 and sensitivity >= 0.95 and precision >= 0.95, (kind, sensitivity, precision)


def test_agreement_with_mnes_detectors(simulate):
    mne = pytest.importorskip("mne")
    x = read_csv(simulate("--minutes", "10", "--blinks", "--muscle", "--seed", "11"))
    ev = alg.events(x)
    blinks, muscle = ev[ev["kind"] == 1], ev[ev["kind"] == 2]
    # find_eog_events on the same two channels (it takes the stronger one):
    # every blink found here is one of its peaks, within a few milliseconds.
    raw = mne.io.RawArray(x * 1e-6, mne.create_info(["Fp1", "Fp2"], 250.0, "eog"), verbose="error")
    peaks = mne.preprocessing.find_eog_events(raw, verbose="error")[:, 0]
    gaps = np.array([np.min(np.abs(peaks - p)) for p in blinks["peak"]])
    assert np.mean(gaps <= 25) >= 0.95 and np.median(gaps) <= 3
    # annotate_muscle_zscore on the same band: every stretch it marks lies in
    # a burst found here (its mean/spread z-score marks less of each burst).
    raw = mne.io.RawArray(x * 1e-6, mne.create_info(["Fp1", "Fp2"], 250.0, "eeg"), verbose="error")
    ann, _ = mne.preprocessing.annotate_muscle_zscore(raw, threshold=4, filter_freq=(70, 95), min_length_good=0.1,
                                                      verbose="error")
    theirs = np.zeros(x.shape[1], bool)
    ours = np.zeros(x.shape[1], bool)
    for onset, duration in zip(ann.onset, ann.duration):
        theirs[int(onset * 250):int((onset + duration) * 250)] = True
    for e in muscle:
        ours[e["start"]:e["end"]] = True
    assert len(ann) > 20 and (theirs & ours).sum() >= 0.95 * theirs.sum()


def test_coherence_detrend():
    rng = np.random.default_rng(4)
    x = 10 * rng.standard_normal((2, 250 * 30))
    plain, offset = alg.coherence(x), alg.coherence(x + 60000.0)
    removed = alg.coherence(x + 60000.0, detrend=True)
    assert offset["coherence"].mean() > plain["coherence"].mean() + 0.3
    assert np.allclose(removed["coherence"], alg.coherence(x, detrend=True)["coherence"], atol=1e-6)
    assert abs(removed["coherence"].mean() - plain["coherence"].mean()) < 0.01


def test_events_input_checks():
    with pytest.raises(ValueError):
        alg.events(np.zeros((3, 600)))
    assert len(alg.events(np.zeros((2, 100)))) == 0
