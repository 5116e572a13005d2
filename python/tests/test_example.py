"""The worked example (examples/python_workflow.py) runs from start to end:
MNE load, analysis, session report, annotations, a PNG figure and a batch
on a local Dask cluster."""
import csv
import os
import subprocess
import sys

import pytest

from conftest import ALG_CLI

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python_workflow.py")


def test_worked_example(tmp_path):
    if not ALG_CLI:
        pytest.skip("ALG_CLI is not set (run through ctest)")
    pytest.importorskip("matplotlib")
    pytest.importorskip("distributed")
    p = subprocess.run([sys.executable, EXAMPLE, "--alg", ALG_CLI, "--out", str(tmp_path)], capture_output=True,
                       text=True, timeout=300)
    assert p.returncode == 0, p.stdout + p.stderr
    assert "artifact annotations: ['BAD_blink', 'BAD_jump']" in p.stdout
    from PIL import Image
    with Image.open(tmp_path / "bands.png") as png:
        assert png.size == (1000, 400)
    assert (tmp_path / "report.html").read_text().startswith("<!DOCTYPE html>")
    with open(tmp_path / "summary.csv") as f:
        rows = list(csv.DictReader(f))
    assert [r["format"] for r in rows] == ["edf+", "csv", "frames"] and not any(r["error"] for r in rows)
