#!/usr/bin/python3
"""A researcher's afternoon with alg_algorithm, from an EDF file to a batch.

1. Load an EDF recording with MNE and take its two frontal channels.
2. Analyse it: the real-time steps, and the whole-session summary with its
   diagnostics (the same code as `alg session`), written as an HTML report.
3. Annotate: the artifact stretches the steps found become MNE annotations
   on the recording.
4. Plot the band powers over time with the annotated stretches shaded, to a
   PNG file.
5. Batch: the summary rows of several recordings on a local Dask cluster
   (two worker processes on this machine), as a pandas DataFrame.

Without --edf the recordings are simulated by the alg tool (--alg, or
$ALG_CLI, or `alg` on the PATH).  Everything is written into --out.

    PYTHONPATH=build/python /usr/bin/python3 examples/python_workflow.py --alg build/cli/alg --out /tmp/afternoon
"""
import argparse
import logging
import os
import shutil
import subprocess
import sys
import warnings
from typing import List

import numpy as np


def simulate(alg: str, out: str) -> List[str]:
    """A 10-minute nap with blinks and jumps (EDF+), a recording with 60 Hz
    hum (CSV) and one in device frames."""
    runs = [("nap.edf", ["--format", "edf", "--minutes", "10", "--seed", "4", "--blinks", "--jumps", "--markers", "6"]),
            ("hum.csv", ["--minutes", "3", "--seed", "5", "--line", "60"]),
            ("band.frames", ["--format", "frames", "--minutes", "2", "--seed", "6"])]
    paths = []
    for name, args in runs:
        path = os.path.join(out, name)
        subprocess.run([alg, "simulate", "-o", path, *args], check=True)
        paths.append(path)
    return paths


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--edf", help="an EDF/EDF+/BDF recording at 250 Hz (default: simulated)")
    ap.add_argument("--alg", default=os.environ.get("ALG_CLI") or shutil.which("alg"), help="the alg tool")
    ap.add_argument("--out", default="afternoon", help="folder for the report, the figure and the table")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)

    import matplotlib
    matplotlib.use("Agg")  # files only, no display
    import matplotlib.pyplot as plt
    import mne

    import alg_algorithm as alg
    from alg_algorithm.batch import analyse
    from alg_algorithm.mne import annotations_from_steps, from_raw

    if args.edf:
        paths = [args.edf]
    elif args.alg:
        paths = simulate(args.alg, args.out)
    else:
        ap.error("give --edf FILE, or --alg with the alg tool to simulate recordings")

    # 1. Load with MNE; the package takes microvolts at 250 Hz.
    raw = mne.io.read_raw_edf(paths[0], preload=True, verbose="error")
    if raw.info["sfreq"] != alg.RATE_HZ:
        raw.resample(alg.RATE_HZ)
    picks = raw.ch_names[:2]
    x = from_raw(raw, picks=picks)
    print(f"{paths[0]}: {x.shape[1] / alg.RATE_HZ:.0f} s of {picks[0]} and {picks[1]}")

    # 2. Analyse: one row per step, and the session summary of the tool.
    steps = alg.realtime(x)
    clean = steps[steps["result_valid"] == 1]
    print(f"{len(steps)} steps, {len(clean)} clean; mean alpha {clean['alpha'].mean():.1f} %, "
          f"attention rank {alg.focus(clean['log_tbr']).rank}")
    summary = alg.session(raw, picks=picks)
    for d in summary.diagnostics:
        print(f"  {d['severity']}: {d['title']}")
    report = os.path.join(args.out, "report.html")
    summary.to_html(report)
    print(f"report: {report}")

    # 3. Annotate the recording with the artifact stretches.
    # raw=raw puts them on the file's clock (its measurement date), the
    # clock of the annotations it already has.
    found = annotations_from_steps(steps, ch_names=picks, events=alg.events(x), raw=raw)
    raw.set_annotations(raw.annotations + found)
    print(f"{len(found)} artifact annotations: {sorted(set(found.description))}")

    # 4. Band powers over time, the annotated stretches shaded.
    frame = alg.to_frame(clean)
    fig, ax = plt.subplots(figsize=(10, 4))
    for band in ("delta", "theta", "alpha", "beta"):  # 10-second means
        ax.plot(frame.index / 60, frame[band].rolling(20, center=True, min_periods=1).mean(), label=band)
    start = raw.first_time if found.orig_time is not None else 0.0
    for onset, duration in zip(found.onset - start, found.duration):
        ax.axvspan(onset / 60, (onset + duration) / 60, color="0.85", zorder=0)
    ax.set_xlabel("minutes")
    ax.set_ylabel("relative power (%)")
    ax.set_title(f"{os.path.basename(paths[0])}: band powers of the clean steps, artifacts shaded")
    ax.legend(loc="upper right")
    figure = os.path.join(args.out, "bands.png")
    fig.savefig(figure, dpi=100)
    plt.close(fig)
    print(f"figure: {figure}")

    # 5. The batch on a local Dask cluster (loopback only, no dashboard).
    from distributed import Client, LocalCluster
    warnings.filterwarnings("ignore", message="Port 8787 is already in use")  # another cluster's dashboard
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None, silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        table = analyse(paths, client=client, as_frame=True)
    table_path = os.path.join(args.out, "summary.csv")
    table.to_csv(table_path, index=False)
    print(table[["path", "format", "seconds", "valid_steps", "mean_alpha", "error"]].to_string(index=False))
    print(f"table: {table_path}")
    return 0 if table["error"].isna().all() else 1


if __name__ == "__main__":
    sys.exit(main())
