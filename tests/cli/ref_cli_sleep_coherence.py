"""alg sleep and alg coherence against direct library calls."""
import ctypes
import json

from alglib import Checks, SpindleState, lib
from clitest import doubles, in_child, jsonl, read_csv_samples, run_ok, same_double, simulate

c = Checks()


def sleep_reference(ch0, ch1):
    state = SpindleState.in_dll(lib, "cfg_spindle")
    lib.reset_sleep()
    ends, confirmed, onset = [], 0, 0
    buf = (ctypes.c_double * 32)()
    for b in range(len(ch0) // 16):
        buf[0:16] = ch0[b * 16:(b + 1) * 16]
        buf[16:32] = ch1[b * 16:(b + 1) * 16]
        before = state.spindle_end[5]
        r = lib.sleep_detect(buf)
        if state.spindle_end[5] != before:
            ends.append(state.spindle_end[5])
        confirmed = confirmed or r
        onset = onset or state.onset_index
    return confirmed, onset, ends


# A nap long enough for the onset search, the threshold and six spindles.
nap = simulate("nap.csv", "--seed", "2", "--minutes", "9", "--sleep", "--sleep-onset", "3.5")
ch0, ch1, _ = read_csv_samples(nap)
confirmed, onset, ends = in_child(sleep_reference, ch0, ch1)
got = json.loads(run_ok("sleep", nap, "--format", "json")[0])
c.check(confirmed > 0 and len(ends) >= 6, f"the simulated nap is not confirmed by the library ({confirmed}, {ends})")
c.check(got["confirmed"] is not None and got["confirmed"]["sample"] == confirmed, f"confirmed {got['confirmed']} != {confirmed}")
c.check(got["onset"] is not None and got["onset"]["sample"] == onset, f"onset {got['onset']} != {onset}")
c.check([s["end_sample"] for s in got["spindles"]] == ends, "spindle ends differ")
c.check(all(251 <= s["end_sample"] - s["start_sample"] <= 749 for s in got["spindles"]), "spindle durations")
c.check(3.0 * 60 * 250 < onset < 4.0 * 60 * 250, f"onset {onset} far from the simulated 3.5 min")
text = run_ok("sleep", nap)[0]
c.check("sleep onset:" in text and "confirmed: sleep with regular spindles at" in text, text)

# Recordings that cannot give a result say why.
short = simulate("short.csv", "--seed", "2", "--minutes", "3", "--sleep", "--sleep-onset", "1")
got = json.loads(run_ok("sleep", short, "--format", "json")[0])
c.check(got["confirmed"] is None and "too short" in got["reason"] and "6 min" in got["reason"], got.get("reason"))
awake = simulate("awake.csv", "--seed", "2", "--minutes", "7")
got = json.loads(run_ok("sleep", awake, "--format", "json")[0])
c.check(got["confirmed"] is None and got["onset"] is None and "no sleep onset" in got["reason"], got.get("reason"))

# ---------------------------------------------------------- coherence
rec = simulate("coh.csv", "--seed", "6", "--minutes", "0.34", "--line", "50")
ch0, ch1, _ = read_csv_samples(rec)
out, err = run_ok("coherence", rec, "--hop", "300", "--format", "jsonl")
rows = jsonl(out)
n = (len(ch0) - 512) // 300 + 1
c.check(len(rows) == n, f"{len(rows)} windows, expected {n}")
bad = 0
for i, r in enumerate(rows):
    s = i * 300
    both = doubles(ch0[s:s + 512] + ch1[s:s + 512])
    want = lib.get_alg_coherence(both, 512)
    coh_spectrum = (ctypes.c_double * 129)()
    lib.mscohere_fun(doubles(ch0[s:s + 512]), doubles(ch1[s:s + 512]), coh_spectrum)
    bands = [ctypes.c_double() for _ in range(5)]
    lib.freq_coh_cal(coh_spectrum, *[ctypes.byref(b) for b in bands])
    ok = r["sample"] == s and same_double(r["coherence"], want)
    for key, b in zip(("coh_1_4", "coh_4_8", "coh_8_13", "coh_13_37", "coh_37_45"), bands):
        ok = ok and same_double(r[key], b.value)
    bad += 0 if ok else 1
c.check(bad == 0, f"{bad} coherence windows differ")
tail = len(ch0) - ((n - 1) * 300 + 512)
c.check(f"the last {tail} samples do not fill a window" in err, err)
c.finish()
