"""EDF files that MNE reads are read the same way: digital limits beyond the
sample's bits (scaled from the header's limits, with a note), more than 640
signals; and every refusal names the header field and its value."""
import numpy as np
import pytest

import alg_algorithm as alg


def write_edf(path, digital, labels, dmin, dmax, pmin=-500, pmax=500, rate=250, records=None, fields=None,
              cut=0):
    """A plain EDF file; `fields` overrides header fields by name, `cut` drops bytes at the end."""
    ns, n = len(digital), len(digital[0])
    nrec = n // rate if records is None else records
    f = {"version": "0", "header": str(256 * (ns + 1)), "records": str(nrec), "duration": "1"}
    f.update(fields or {})

    def a(v, w):
        return str(v).ljust(w)[:w].encode("latin-1")
    h = a(f["version"], 8) + a("X X X X", 80) + a("Startdate 01-JAN-2020 X X X", 80) + b"01.01.2000.00.00"
    h += a(f["header"], 8) + a("", 44) + a(f["records"], 8) + a(f["duration"], 8) + a(ns, 4)
    per = [[str(v)] * ns if not isinstance(v, list) else [str(x) for x in v] for v in (pmin, pmax, dmin, dmax)]
    h += b"".join(a(x, 16) for x in labels) + a("", 80) * ns + a("uV", 8) * ns
    for column in per:
        h += b"".join(a(x, 8) for x in column)
    h += a("", 80) * ns + a(rate, 8) * ns + a("", 32) * ns
    body = bytearray()
    for r in range(n // rate):
        for s in range(ns):
            body += np.asarray(digital[s][r * rate:(r + 1) * rate], dtype="<i2").tobytes()
    data = h + bytes(body)
    open(path, "wb").write(data[:len(data) - cut] if cut else data)
    return str(path)


def noise(ns, seconds=20, seed=0):
    rng = np.random.default_rng(seed)
    return [np.clip(np.round(rng.standard_normal(250 * seconds) * 3000), -32768, 32767).astype(int) for _ in range(ns)]


def mne_microvolts(path, picks):
    mne = pytest.importorskip("mne")
    raw = mne.io.read_raw_edf(path, preload=True, verbose="error")
    return raw.get_data(picks=picks) * 1e6


def test_digital_limits_beyond_16_bits_are_scaled_as_mne_scales_them(tmp_path):
    path = write_edf(tmp_path / "d17.edf", noise(2), ["Fp1", "Fp2"], -65536, 65535)
    rec = alg.read_recording(path)
    assert rec.samples.shape == (2, 5000)
    np.testing.assert_allclose(rec.samples, mne_microvolts(path, [0, 1]), rtol=1e-12, atol=1e-9)
    assert any("digital minimum -65536 and maximum 65535 lie outside the 16 bits" in n for n in rec.notes)
    assert len(alg.realtime(rec.samples)) > 30


def test_more_than_640_signals(tmp_path):
    path = write_edf(tmp_path / "s700.edf", noise(700, seconds=4), [f"E{i}" for i in range(700)], -32768, 32767)
    rec = alg.read_recording(path, channels=["E650", 3])
    np.testing.assert_allclose(rec.samples, mne_microvolts(path, [650, 3]), rtol=1e-12, atol=1e-9)
    assert rec.labels == ("E650", "E3") and any("700 signals, more than the 640" in n for n in rec.notes)


# A broken header field and what the refusal must say about it.
REFUSALS = [
    ("digital minimum", dict(dmin="abc"), "signal 0 'Fp1': the digital minimum is 'abc     '; expected a whole number"),
    ("digital order", dict(dmin=100, dmax=100), "the digital minimum 100 is not below the digital maximum 100"),
    ("physical range", dict(pmin=5, pmax=5), "the physical minimum and maximum are both '5'"),
    ("records unknown", dict(fields={"records": "-1"}), "the number of data records (bytes 236-243) is -1"),
    ("truncated", dict(cut=700), "20 records of 1000 bytes need a file of 20768 bytes, this one has 20068"),
    ("header size", dict(fields={"header": "512"}), "the header size (bytes 184-191) is '512     '; 2 signals need 768"),
    ("version", dict(fields={"version": "1"}), "the version field (bytes 0-7) is '1       '"),
    ("duration", dict(fields={"duration": "0"}), "the data record duration (bytes 244-251) is '0       '"),
]


@pytest.mark.parametrize("name,broken,message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_name_the_field_and_value(tmp_path, name, broken, message):
    args = dict(dmin=-32768, dmax=32767)
    args.update(broken)
    path = write_edf(tmp_path / "bad.edf", noise(2), ["Fp1", "Fp2"], **args)
    with pytest.raises(ValueError) as err:
        alg.read_recording(path)
    assert message in str(err.value)
