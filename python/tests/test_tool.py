"""The tool's own code from Python: read_recording reads what `alg` reads
(and refuses what it refuses), session() gives the document of `alg session
--json` and the report of `--html` byte for byte, and notch= is `--notch`."""
import json
import subprocess

import numpy as np
import pytest

import alg_algorithm as alg
from alg_algorithm.batch import analyse
from conftest import ALG_CLI, assert_bits_equal, jsonl, read_csv, run_alg


def open_eeg(path, x):
    """The open-EEG text layout: '%' header lines, a 0-255 counter column,
    more channels, accelerometer and wall-clock columns."""
    head = "%Text recording of an open EEG board\n%Number of channels = 4\n%Sample Rate = 250 Hz\n"
    cols = "Sample Index, EXG Channel 0, EXG Channel 1, EXG Channel 2, EXG Channel 3, Accel Channel 0, Timestamp\n"
    rows = "".join(f"{i % 256}, {a!r}, {b!r}, 1.5, -2.5, 0.0, {1700000000 + i / 250:.6f}\n"
                   for i, (a, b) in enumerate(x.T.tolist()))
    path.write_text(head + cols + rows)
    return str(path)


@pytest.fixture(scope="module")
def csv(simulate):
    return simulate("--seed", "31", "--minutes", "1", "--line", "60", "--markers", "4", "--jumps")


def test_reads_what_the_tool_reads(csv, simulate, tmp_path):
    x = read_csv(csv)
    text = open_eeg(tmp_path / "board.txt", x)
    rec = alg.read_recording(text)
    assert rec.format == "csv" and rec.labels == ("EXG Channel 0", "EXG Channel 1")
    assert np.array_equal(rec.samples, x) and any("EXG Channel 0" in n for n in rec.notes)
    assert np.array_equal(alg.read_recording(text, columns=[3, "EXG Channel 1"]).samples[0], np.full(x.shape[1], 1.5))
    # batch.analyse reads it as the CSV it came from.
    rows = analyse([csv, text], workers=1)
    assert rows[1]["error"] is None
    assert {k: v for k, v in rows[1].items() if k != "path"} == {k: v for k, v in rows[0].items() if k != "path"}
    # The reader's options reach every recording of a batch.
    flat = analyse([text], workers=1, columns=["EXG Channel 2", "EXG Channel 3"])[0]
    assert flat["error"] is None and flat["artifact_steps"] == flat["steps"] > 0
    with pytest.raises(TypeError, match="unexpected arguments picks"):
        analyse([text], picks=[0, 1])

    edf = simulate("--seed", "31", "--minutes", "1", "--markers", "4", fmt="edf")
    rec = alg.read_recording(edf, channels=["Fp2", 0])
    assert rec.labels == ("Fp2", "Fp1") and [e.label for e in rec.events] == [e.label for e in alg.read_recording(csv).events]
    # A truncated EDF is refused as the tool refuses it, in a batch too.
    cut = tmp_path / "cut.edf"
    cut.write_bytes(open(edf, "rb").read()[:5000])
    with pytest.raises(ValueError, match="truncated") as refused:
        alg.read_recording(cut)
    p = subprocess.run([ALG_CLI, "session", str(cut)], capture_output=True, text=True)
    assert p.returncode == 1 and str(refused.value) in p.stderr
    assert analyse([cut], workers=1)[0]["error"] == f"ValueError: {refused.value}"


@pytest.mark.parametrize("kwargs, error, message", [
    ({"columns": [0]}, TypeError, r"columns: expected two columns"),
    ({"columns": ["a,b", 1]}, ValueError, r"names without commas"),
    ({"format": "wav"}, ValueError, r"format: expected one of 'auto', 'frames', 'csv', 'edf'"),
    ({"unit": "uv"}, ValueError, r"unit: expected one of 'uV', 'mV', 'V'"),
    ({"columns": ["ch0_uv", "Cz"]}, ValueError, r"no column named 'Cz' \(the header has: ch0_uv, ch1_uv, marker\)"),
    ({"format": "edf", "unit": "mV"}, ValueError, r"unit= applies to CSV input only"),
])
def test_reader_arguments(csv, kwargs, error, message):
    with pytest.raises(error, match=message):
        alg.read_recording(csv, **kwargs)


def test_session_equals_the_tool(csv, tmp_path):
    for notch in (None, 60):
        extra = ["--notch", str(notch)] if notch else []
        html = tmp_path / "tool.html"
        want = json.loads(run_alg("session", csv, "--json", "-", *extra))
        run_alg("session", csv, "--html", html, *extra)
        s = alg.session(csv, notch=notch)
        assert s.document == want
        assert s.summary["diagnostics"] == s.diagnostics and s.diagnostics[0]["id"] == "mains_60hz"
        s.to_html(tmp_path / "py.html")
        assert (tmp_path / "py.html").read_bytes() == html.read_bytes()
        assert s.text.startswith(f"{csv} (csv): 1 min 0 s")
    # Samples in memory: the same figures, named as given.
    x = read_csv(csv)
    from_file = alg.session(csv).summary
    from_samples = alg.session(x, name="night", labels=("Fp1", "Fp2")).summary
    assert (from_samples["file"], from_samples["format"], from_samples["labels"]) == ("night", "array", ["Fp1", "Fp2"])
    for key in ("signal", "realtime", "coherence", "reports", "sleep", "skipped"):
        if key == "signal":
            for s in from_file[key]:
                s.pop("label")
            for s in from_samples[key]:
                s.pop("label")
        assert from_samples[key] == from_file[key], key
    with pytest.raises(ValueError, match=r"notch: expected None, 50 or 60 \(Hz\), found 55"):
        alg.session(x, notch=55)
    with pytest.raises(ValueError, match=r"path: expected a file name"):
        alg.session(x).to_html("-")


def test_session_of_an_mne_recording(csv):
    mne = pytest.importorskip("mne")
    x = read_csv(csv)
    raw = mne.io.RawArray(x * 1e-6, mne.create_info(["Fp1", "Fp2"], 250.0, "eeg"), verbose="error")
    raw.set_annotations(mne.Annotations([2.0, 10.5], [0.0, 0.0], ["eyes closed", "eyes open"]))
    s = alg.session(raw)
    assert s.summary["labels"] == ["Fp1", "Fp2"] and s.summary["markers"] == 2
    assert s.summary["realtime"]["steps"] == alg.session(x).summary["realtime"]["steps"]


def test_notch_equals_the_tool(csv):
    rows = jsonl(run_alg("realtime", csv, "--notch", "60", "--format", "jsonl"))
    got = alg.realtime(read_csv(csv), notch=60)
    assert got["sample"].tolist() == [r["sample"] for r in rows]
    assert got["signal_code"].tolist() == [[r["signal_code_0"], r["signal_code_1"]] for r in rows]
    for key in alg.INDEX_FIELDS + alg.BAND_FIELDS:
        assert_bits_equal(got[key], [np.nan if r[key] is None else r[key] for r in rows], key)
    assert not np.array_equal(alg.realtime(read_csv(csv))["log_tbr"], got["log_tbr"])
    with pytest.raises(ValueError, match=r"notch: expected 50 or 60"):
        alg.notch(read_csv(csv), 0)
