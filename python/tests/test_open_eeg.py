"""The open-EEG text layouts of older versions of the acquisition software,
read from Python as the alg tool reads them: the channels under the names of
the current layout, every sample from the first row on, and sample counters
never taken as a default channel."""
import numpy as np
import pytest

import alg_algorithm as alg
from conftest import assert_bits_equal, eeg

START_MS = 1557936053329


def clock(i):
    ms = (START_MS + 4 * i) % 86400000
    return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"


def channels(i, a, b):
    return [repr(a), repr(b)] + [f"{61379.36 - 1000 * j + (i * (j + 3)) % 17:.2f}" for j in range(6)]


def accel(i):
    return [f"{0.04 * ((i // 25 + k) % 3):.3f}" for k in range(3)]


def current(i, a, b):
    return [str(i % 256), *channels(i, a, b), *accel(i), "0", f"{(START_MS + 4 * i) / 1000:.3f}", "2019-05-15 " + clock(i)]


def headerless(i, a, b):
    return [str(i), *channels(i, a, b), *accel(i), *["0"] * 9, str(START_MS + 4 * i), clock(i)]


def early(i, a, b):
    return [str(i % 256), *channels(i, a, b), *accel(i), clock(i), str(START_MS + 4 * i)]


BOARD = "%Text recording of an open EEG board\n%Number of channels = 8\n%Sample Rate = 250 Hz\n%Board = test\n"
LAYOUTS = {
    "current": (BOARD + "Sample Index, " + ", ".join(f"EXG Channel {j}" for j in range(8)) +
                ", Accel Channel 0, Accel Channel 1, Accel Channel 2, Other, Timestamp, Timestamp (Formatted)\n", current),
    "headerless": (BOARD, headerless),
    "early": ("%Sample Rate = 250.0 Hz\n%First Column = SampleIndex\n%Last Column = Timestamp\n"
              "%Other Columns = EEG data in microvolts followed by Accel Data (in G) interleaved with Aux Data\n", early),
}


@pytest.fixture(scope="module")
def x():
    """Four seconds of two known signals; the older layouts begin with zeros."""
    x = eeg(4, seed=7)
    x[:, 0] = 0.0
    return x


def write(path, head, row, x):
    path.write_text(head + "".join(", ".join(row(i, a, b)) + "\n" for i, (a, b) in enumerate(x.T.tolist())))
    return str(path)


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_layouts_read_alike(layout, x, tmp_path):
    p = write(tmp_path / f"{layout}.txt", *LAYOUTS[layout], x)
    rec = alg.read_recording(p)
    assert rec.labels == ("EXG Channel 0", "EXG Channel 1")
    assert_bits_equal(rec.samples, x, layout)
    for columns in (["EXG Channel 0", "exg channel 1"], [1, 2]):
        assert_bits_equal(alg.read_recording(p, columns=columns).samples, x, f"{layout} {columns}")
    # The other columns keep their meaning: the accelerometer by name.
    axis = alg.read_recording(p, columns=["Accel Channel 2", "EXG Channel 7"]).samples[0]
    assert_bits_equal(axis, [float(accel(i)[2]) for i in range(x.shape[1])], f"{layout} accelerometer")


def test_counters_are_never_default_channels(x, tmp_path):
    # A counter column without a usable name before the channels.
    p = tmp_path / "saved.csv"
    p.write_text("Unnamed: 0,Fp1,Fp2\n" + "".join(f"{i},{a!r},{b!r}\n" for i, (a, b) in enumerate(x.T.tolist())))
    rec = alg.read_recording(p)
    assert rec.labels == ("Fp1", "Fp2")
    assert_bits_equal(rec.samples, x)
    # Every candidate counts: refused, and taken when named.
    p = tmp_path / "counters.txt"
    p.write_text("%Number of channels = 2\n%Board = test\n" + "".join(f"{i}, {i % 256}, {i + 9}, 0.0\n" for i in range(600)))
    with pytest.raises(ValueError, match="column 1 'EXG Channel 0' and column 2 'EXG Channel 1' count the samples.*choose the EEG columns with columns="):
        alg.read_recording(p)
    assert alg.read_recording(p, columns=[1, 2]).samples.shape == (2, 600)
