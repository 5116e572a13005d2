"""alg live on device frames and CSV: through a pipe and through a pty
standing in for a serial device the rows equal alg realtime's on the same
file; a CSV row that is not a number makes its steps invalid without
stopping the stream; a recording killed with SIGKILL reads back up to its
last complete record."""
import json
import os
import signal
import subprocess
import termios
import threading
import time

from clitest import path, read_edf, run, run_ok, simulate, jsonl
from livetest import PATIENCE, RATE, Proc, ALG, live, offline_steps, same_rows, step_rows, event_lines, wait_rows


def check_sample_clock(rows):
    for r in rows:
        assert r["timestamp"] == (r["sample"] - 1) / RATE, r


def test_frames_through_a_pipe():
    frames = simulate("pipe.frames", "--format", "frames", "--seed", "5", "--minutes", "1", "--markers", "7",
                      "--blinks")
    want = offline_steps(frames)
    cat = subprocess.Popen(["cat", frames], stdout=subprocess.PIPE)
    lv = live("pipe", "-", "--format", "jsonl", "--clock", "samples", "--no-lsl-out", stdin=cat.stdout)
    cat.stdout.close()
    assert lv.wait() == 0, lv.stderr()
    got = step_rows(jsonl(lv.stdout()))
    same_rows(got, want, "frames on a pipe")
    assert any(r["events"] for r in got)
    check_sample_clock(got)


def test_frames_through_a_serial_device():
    frames = simulate("tty.frames", "--format", "frames", "--seed", "6", "--minutes", "0.5", "--markers", "4")
    want = offline_steps(frames)
    master, slave = os.openpty()
    tty = os.ttyname(slave)
    lv = live("tty", tty, "--format", "jsonl", "--clock", "samples", "--no-lsl-out")
    # alg live puts the device in raw mode before reading: no echo, no line editing.
    end = time.time() + PATIENCE
    while termios.tcgetattr(slave)[3] & (termios.ICANON | termios.ECHO) and time.time() < end:
        time.sleep(0.02)
    lflag = termios.tcgetattr(slave)[3]
    assert not lflag & (termios.ICANON | termios.ECHO), "the device was not put in raw mode"
    with open(frames, "rb") as f:
        data = f.read()

    def write():
        for i in range(0, len(data), 4096):
            os.write(master, data[i:i + 4096])

    writer = threading.Thread(target=write)
    writer.start()
    wait_rows(lv, len(want))
    writer.join()
    assert lv.interrupt() == 0, lv.stderr()
    os.close(master)
    os.close(slave)
    got = step_rows(jsonl(lv.stdout()))
    same_rows(got, want, "frames from a serial device")
    check_sample_clock(got)


def test_csv_row_that_is_not_a_number():
    csv = simulate("bad.csv", "--seed", "8", "--minutes", "0.5")
    with open(csv) as f:
        lines = f.readlines()
    bad = 1500  # sample index of the damaged row (line 0 is the header)
    lines[bad + 1] = "abc,12.5,\n"
    text = "".join(lines)
    want = offline_steps(csv)
    lv = live("csvbad", "-", "--input-format", "csv", "--format", "jsonl", "--clock", "samples", "--no-lsl-out",
              stdin=subprocess.PIPE)
    lv.p.stdin.write(text.encode())
    lv.p.stdin.close()
    assert lv.wait() == 0, lv.stderr()
    out = jsonl(lv.stdout())
    got = step_rows(out)
    assert len(got) == len(want)
    assert "stream 'stdin'" in lv.stderr() and "is not a finite number" in lv.stderr()
    assert [e["event"] for e in event_lines(out)] == [f"invalid samples from sample {bad} (channel 0: NaN)"]
    for g, w in zip(got, want):
        if g["sample"] - 512 <= bad < g["sample"]:
            assert g["result_valid"] == 0, g
        elif g["sample"] <= bad:
            same_rows([g], [w], "a row before the damaged one")
    assert got[-1]["result_valid"] == 1


def test_recording_survives_sigkill():
    frames = simulate("rec.frames", "--format", "frames", "--seed", "9", "--minutes", "1", "--markers", "3")
    rec = path("killed.bdf")
    lv = live("rec", frames, "--pace", "--speed", "10", "--record", rec, "--no-lsl-out", "--quiet")
    lv.wait_for(lambda p: os.path.exists(rec) and os.path.getsize(rec) > 1024 + 5 * 2100, "five records")
    time.sleep(0.37)
    lv.p.send_signal(signal.SIGKILL)
    lv.p.wait()
    with open(rec, "rb") as f:
        head = f.read(256)
    records = int(head[236:244])
    record_bytes = 2 * 250 * 3 + 600
    assert records >= 5
    # Every complete record is counted (none is half written).
    assert os.path.getsize(rec) == 1024 + records * record_bytes, (os.path.getsize(rec), records)
    ch0, ch1, labels, units = read_edf(rec)
    out, _ = run_ok("frames", frames)
    src = [l.split(",") for l in out.splitlines()[1:] if l.split(",")[2]]
    assert len(ch0) == records * 250
    # Within half a step of the 24-bit scale (the header's 8-character
    # physical range gives about 0.024 uV a step).
    for i in range(len(ch0)):
        assert abs(ch0[i] - float(src[i][2])) < 0.0121 and abs(ch1[i] - float(src[i][3])) < 0.0121, i
    # alg reads it, markers (BDF+ annotations) included, up to its last record.
    sess, _ = run_ok("session", rec, "--json", "-")
    assert '"samples": %d' % (records * 250) in sess or str(records * 250) in sess
    steps_out, _ = run_ok("realtime", rec, "--format", "jsonl")
    marks = [m for r in jsonl(steps_out) for m in r["events"]]
    want_marks = [m for r in offline_steps(frames) for m in r["events"]][:len(marks)]
    assert marks and marks == want_marks
    # Killed between a record and the count after it, or in the middle of a
    # record: the complete records are read, and a note says so.
    with open(rec, "rb") as f:
        data = bytearray(f.read())
    data[236:244] = str(records - 1).ljust(8).encode()
    data += data[1024:1024 + record_bytes // 2]
    cut = path("cut.bdf")
    with open(cut, "wb") as f:
        f.write(data)
    rc, out, err = run("realtime", cut, "--format", "jsonl")
    assert rc == 0 and f"the header counts {records - 1} data records but the file holds {records} complete ones " \
                       "and part of another" in err, err
    assert step_rows(jsonl(out))[-1]["sample"] > (records - 1) * 250 - 125


def test_sleep_events_follow_alg_sleep():
    night = simulate("night.frames", "--format", "frames", "--minutes", "10", "--sleep", "--seed", "2")
    out, _ = run_ok("sleep", night, "--format", "json")
    want = json.loads(out)
    lv = live("night", night, "--sleep", "--format", "jsonl", "--no-lsl-out", "--quiet")
    assert lv.wait() == 0, lv.stderr()
    evs = [e for e in event_lines(jsonl(lv.stdout())) if not e["event"].startswith(("artifact", "amplitude"))]
    expected = [(want["onset"]["found_at_sample"], f"sleep_onset at sample {want['onset']['sample']}")]
    expected += [(want["confirmed"]["found_at_sample"], f"sleep_confirmed at sample {want['confirmed']['sample']}")]
    expected += [(s["end_sample"], f"spindle samples {s['start_sample']}-{s['end_sample']}") for s in want["spindles"]]
    got = [(e["sample"], e["event"]) for e in evs]
    # Each spindle is reported once its end is known, some blocks later.
    assert sorted(e for _, e in got) == sorted(e for _, e in expected), (got, expected)
    for (at, e) in got:
        if e.startswith(("sleep_onset", "sleep_confirmed")):
            assert (at, e) in expected


if __name__ == "__main__":
    test_sleep_events_follow_alg_sleep()
    test_frames_through_a_pipe()
    test_frames_through_a_serial_device()
    test_csv_row_that_is_not_a_number()
    test_recording_survives_sigkill()
    print("ok")
