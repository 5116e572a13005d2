"""MNE interop: an EDF written by the alg tool, read by MNE, gives the steps
of `alg realtime` on the same file; other rates are refused; artifact
annotations land where the artifacts are."""
import numpy as np
import pytest

import alg_algorithm as alg
from conftest import jsonl, run_alg

mne = pytest.importorskip("mne")
from alg_algorithm.mne import annotations_from_steps, from_raw  # noqa: E402

FLOAT_FIELDS = alg.INDEX_FIELDS + alg.BAND_FIELDS


def test_edf_through_mne_equals_tool(simulate):
    path = simulate("--seed", "5", "--minutes", "2", "--blinks", "--jumps", "--line", "50", "--labels", "AF7,AF8",
                    fmt="edf")
    rows = jsonl(run_alg("realtime", path, "--format", "jsonl"))
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    x = from_raw(raw, picks=["AF7", "AF8"])
    assert np.array_equal(x, from_raw(raw)) and np.array_equal(x, from_raw(raw, picks=[0, 1]))
    steps = alg.realtime(x)
    assert steps["sample"].tolist() == [r["sample"] for r in rows]
    for key in ("step_done", "result_valid", "amplitude_flag"):
        assert steps[key].tolist() == [r[key] for r in rows], key
    assert steps["signal_code"].tolist() == [[r["signal_code_0"], r["signal_code_1"]] for r in rows]
    # MNE scales the file's integers to volts by its own formula, so the
    # microvolts, and the figures, agree with the tool's to rounding only.
    for key in FLOAT_FIELDS:
        want = np.array([np.nan if r[key] is None else r[key] for r in rows])
        np.testing.assert_allclose(steps[key], want, rtol=1e-9, atol=1e-9, err_msg=key)


def test_other_rates_and_channels_refused(simulate):
    raw = mne.io.read_raw_edf(simulate("--minutes", "0.2", "--rate", "256", fmt="edf"), verbose="error")
    with pytest.raises(ValueError, match=r"expected a sampling rate of 250 Hz .*, found 256 Hz; call raw.resample\(250\)"):
        from_raw(raw)
    # Rates within the tolerance are 250 Hz; the message shows enough digits.
    for sfreq, accepted in ((250.00000001, True), (249.9998, True), (249.999, False), (250.001, False)):
        near = mne.io.RawArray(np.zeros((2, 600)), mne.create_info(["Fp1", "Fp2"], sfreq, "eeg"), verbose="error")
        if accepted:
            assert from_raw(near).shape == (2, 600)
        else:
            with pytest.raises(ValueError, match=f"found {sfreq} Hz"):
                from_raw(near)
    info = mne.create_info(["Fp1", "EOG", "Fp2", "STI"], 250.0, ["eeg", "eog", "eeg", "stim"])
    raw = mne.io.RawArray(np.zeros((4, 600)), info, verbose="error")
    # MNE keeps the stimulus channel in volts too: refused by its type.
    assert raw.info["chs"][3]["unit"] == mne.io.constants.FIFF.FIFF_UNIT_V
    cases = [
        ({"picks": ["Fp1", "STI"]}, ValueError, r"expected EEG channels, found 'STI' of type 'stim'"),
        ({"picks": [0, 1]}, ValueError, r"expected EEG channels, found 'EOG' of type 'eog'"),
        ({"picks": ["Fp1", "Cz"]}, ValueError, r"expected channel names of the recording \(Fp1, EOG, Fp2, STI\), found 'Cz'"),
        ({"picks": [0]}, ValueError, r"expected two channels, found 1"),
        ({"picks": [0, 7]}, ValueError, r"expected channel indices 0\.\.3, found 7"),
        ({"picks": "Fp1"}, TypeError, r"expected a sequence of two channel names"),
        ({"picks": [0, 1.5]}, TypeError, r"expected channel names or indices, found float"),
    ]
    for kwargs, error, message in cases:
        with pytest.raises(error, match=message):
            from_raw(raw, **kwargs)
    assert from_raw(raw).shape == (2, 600)  # default: the two EEG channels, not the EOG
    single = mne.io.RawArray(np.zeros((1, 600)), mne.create_info(["Fp1"], 250.0, "eeg"), verbose="error")
    with pytest.raises(ValueError, match=r"expected at least two EEG channels, found 1"):
        from_raw(single)
    with pytest.raises(TypeError, match=r"expected an mne.io.Raw recording, found ndarray"):
        from_raw(np.zeros((2, 600)))


def test_annotations_at_the_artifacts():
    rng = np.random.default_rng(2)
    volts = 10e-6 * rng.standard_normal((2, 250 * 40))
    rail = (5000, 5700)     # channel 1 at the converter rail, samples 5000..5699
    volts[1, rail[0]:rail[1]] = 0.25
    volts[0, 7500:] += 3e-3  # an electrode pop on channel 0 at sample 7500
    info = mne.create_info(["Fp1", "Fp2"], 250.0, "eeg")
    raw = mne.io.RawArray(volts, info, verbose="error")
    raw.set_meas_date(1_700_000_000)
    steps = alg.realtime(from_raw(raw), as_frame=True)
    annotations = annotations_from_steps(steps, ch_names=raw.ch_names)
    raw.set_annotations(annotations)
    got = {}
    for o, dur, d, c in zip(raw.annotations.onset, raw.annotations.duration, raw.annotations.description,
                            raw.annotations.ch_names):
        got.setdefault((d, c), []).append((o * 250, (o + dur) * 250))
    # MNE's names for bad spans; the rail on Fp2 also gives jumps where it
    # starts and ends.
    assert set(got) == {("BAD_saturation", ("Fp2",)), ("BAD_jump", ("Fp2",)), ("BAD_jump", ("Fp1",))}
    # Saturation: the newest 255 samples of the windows holding more than 128
    # samples at the rail; steps end every 125 samples.
    [(start, end)] = got[("BAD_saturation", ("Fp2",))]
    assert rail[0] + 128 - 255 < start <= rail[0] + 128 + 125 - 255 and rail[1] <= end
    assert all(a <= edge <= b for edge, (a, b) in zip(rail, got[("BAD_jump", ("Fp2",))]))
    # The pop: between the clean windows around it, give or take 21 samples,
    # not across the four windows that hold it.
    [(start, end)] = got[("BAD_jump", ("Fp1",))]
    assert 7500 - 125 - 21 <= start < 7500 <= end <= 7500 + 21
    # Epochs touching a bad span are dropped, the others kept.
    epochs = mne.make_fixed_length_epochs(raw, duration=2.0, reject_by_annotation=True, verbose="error")
    epochs.drop_bad(verbose="error")
    kept = {int(round(s / 500)) for s in epochs.events[:, 0] - raw.first_samp}
    assert not kept & {9, 10, 11, 14, 15} and {8, 12, 13, 16} <= kept
    # The step rows as a structured array give the same annotations.
    same = annotations_from_steps(alg.realtime(from_raw(raw)), ch_names=raw.ch_names)
    assert same.onset.tolist() == annotations.onset.tolist() and same.duration.tolist() == annotations.duration.tolist()
    with pytest.raises(TypeError, match=r"expected the structured array of realtime\(\)"):
        annotations_from_steps(np.zeros(5))


def test_annotations_join_those_of_the_file(simulate):
    """An EDF read by MNE has a measurement date: with raw= the step
    annotations take its clock, add to the file's own, and land at the same
    seconds of the recording."""
    raw = mne.io.read_raw_edf(simulate("--minutes", "1", "--jumps", "--markers", "3", fmt="edf"), preload=True,
                              verbose="error")
    own = len(raw.annotations)
    assert raw.annotations.orig_time is not None and own > 0
    steps = alg.realtime(from_raw(raw))
    plain = annotations_from_steps(steps)
    with pytest.raises(ValueError, match="orig_time should be the same"):
        raw.annotations + plain
    joined = raw.annotations + annotations_from_steps(steps, raw=raw)
    assert len(joined) == own + len(plain) > own
    raw.set_annotations(joined)
    bad = [a for a in raw.annotations if a["description"].startswith("BAD_")]
    assert [a["onset"] - raw.first_time for a in bad] == pytest.approx(list(plain.onset))
    with pytest.raises(TypeError, match="raw: expected the mne.io.Raw recording"):
        annotations_from_steps(steps, raw="x")
