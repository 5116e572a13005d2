"""Batch analysis: the same rows sequentially, on a local process pool and
on a Dask cluster of two worker processes; an unreadable file is a row with
its error and the others complete."""
import logging
import math

import numpy as np
import pytest

import alg_algorithm as alg
from alg_algorithm.batch import SUMMARY_FIELDS, analyse, analyse_one, read_recording
from conftest import read_csv


@pytest.fixture(scope="module")
def paths(simulate, tmp_path_factory):
    bad = tmp_path_factory.mktemp("batch") / "broken.csv"
    bad.write_text("left,right\n1.5,oops\n2.5,3.5\n")
    return [simulate("--seed", "21", "--minutes", "2", "--blinks", "--jumps", "--line", "50"),
            simulate("--seed", "22", "--minutes", "2", fmt="bdf"),
            str(bad),
            simulate("--seed", "23", "--minutes", "1", "--markers", "10", fmt="frames"),
            simulate("--seed", "3", "--minutes", "12", "--sleep")]


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))


def assert_same_rows(got, want):
    assert [r["path"] for r in got] == [r["path"] for r in want]
    for g, w in zip(got, want):
        assert list(g) == list(SUMMARY_FIELDS)
        bad = [k for k in SUMMARY_FIELDS if not same(g[k], w[k])]
        assert not bad, f"{g['path']}: {[(k, g[k], w[k]) for k in bad]}"


@pytest.fixture(scope="module")
def sequential(paths):
    return analyse(paths, workers=1)


def test_rows(paths, sequential):
    good = [r for r in sequential if r["error"] is None]
    assert len(good) == 4 and [r["format"] for r in good] == ["csv", "bdf+", "frames", "csv"]
    broken = sequential[2]
    assert broken["error"].startswith("ValueError: ") and broken["path"] == paths[2]
    assert all(broken[k] is None for k in SUMMARY_FIELDS if k not in ("path", "error"))
    # The summary is made of the package's own results.
    x = read_csv(paths[0])
    steps = alg.realtime(x)
    valid = steps[steps["result_valid"] == 1]
    first = sequential[0]
    assert (first["samples"], first["steps"], first["valid_steps"]) == (x.shape[1], len(steps), len(valid))
    assert first["mean_log_tbr"] == np.mean(valid["log_tbr"]) and first["artifact_steps"] > 0
    night = sequential[4]
    assert night["sleep_confirmed_s"] == alg.sleep(read_csv(paths[4])).confirmed_s and night["spindles"] >= 6
    assert night["sleep_reason"] is None and "too short" in first["sleep_reason"]


def test_local_pool_equals_sequential(paths, sequential):
    assert_same_rows(analyse(paths, workers=2), sequential)


def test_dask_cluster_equals_sequential(paths, sequential):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
            distributed.Client(cluster) as client:
        rows = analyse(paths, client=client)
        frame = analyse(paths[:2], client=client, as_frame=True)
    assert_same_rows(rows, sequential)
    assert list(frame.columns) == list(SUMMARY_FIELDS) and frame["steps"].tolist() == [r["steps"] for r in rows[:2]]


def test_readers_and_bad_arguments(paths, tmp_path):
    x, kind = read_recording(paths[3])
    assert kind == "frames" and np.array_equal(x, alg.read_frames(paths[3]).samples)
    copy = tmp_path / "no_suffix"
    copy.write_bytes(open(paths[1], "rb").read())
    assert np.array_equal(read_recording(copy)[0], read_recording(paths[1])[0])  # content, not the name
    assert analyse_one(tmp_path / "missing.csv")["error"].startswith("FileNotFoundError")
    with pytest.raises(TypeError, match="found a single path"):
        analyse(paths[0])
    with pytest.raises(ValueError, match="workers: expected 1"):
        analyse(paths, workers=0)
    with pytest.raises(TypeError, match="expected a dask.distributed.Client, found str"):
        analyse(paths, client="tcp://localhost:8786")
