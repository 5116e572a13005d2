"""Output files never cost a recording: an output that is one of the inputs
is refused, and every output file appears complete or not at all.

Runs the binary alone (also in the sanitizer build).
"""
import glob
import os
import signal
import subprocess
import time

from alglib import Checks
from clitest import ALG, path, run, run_ok, simulate

c = Checks()

rec = simulate("rec.csv", "--seed", "4", "--minutes", "0.5", "--markers", "5")
edf = simulate("rec.edf", "--seed", "4", "--minutes", "0.5", "--format", "edf")
frames = simulate("rec.frames", "--seed", "4", "--minutes", "0.5", "--format", "frames")
series = path("series.txt")
with open(series, "w") as f:
    f.write("".join(f"{0.5 + 0.01 * i}\n" for i in range(200)))
link, hard = path("link.csv"), path("hard.csv")
os.symlink(rec, link)
os.link(rec, hard)
inputs = (rec, edf, frames, series)


def contents():
    out = {}
    for p in inputs:
        with open(p, "rb") as f:
            out[p] = f.read()
    return out


def leftovers():
    """Temporary files left in the fixture folder."""
    return glob.glob(path(".*.alg-*"))


original = contents()

# ---------------------------------------------- an output that is an input
SAME = [
    (["realtime", rec, "-o", rec], f"-o {rec} is the same file as the input {rec}: refusing to write over a recording"),
    (["realtime", rec, edf, "-o", link], f"-o {link} is the same file as the input {rec}"),
    (["realtime", "--input-format", "csv", "-", "-o", hard], f"-o {hard} is the same file as standard input"),
    (["session", hard, "--json", rec], f"--json {rec} is the same file as the input {hard}"),
    (["session", rec, "--json", path("s.json"), "--html", link], f"--html {link} is the same file as the input {rec}"),
    (["session", rec, "--json", path("two"), "--html", path("./two")], "is the same file as --json " + path("two")),
    (["report", "smooth", rec, "--column", "0", "-o", rec], f"-o {rec} is the same file as the input {rec}"),
    (["report", "focus", series, "-o", series], f"-o {series} is the same file as the input {series}"),
    (["frames", frames, "-o", frames], f"-o {frames} is the same file as the input {frames}"),
    (["sleep", edf, "-o", edf], f"-o {edf} is the same file as the input {edf}"),
    (["coherence", edf, "--format", "jsonl", "-o", edf], f"-o {edf} is the same file as the input {edf}"),
]
for args, message in SAME:
    with open(rec, "rb") as stdin:
        p = subprocess.run([ALG, *args], stdin=stdin, capture_output=True, text=True, timeout=60)
    c.check(p.returncode == 2 and message in p.stderr, f"alg {' '.join(args)}: {p.returncode} {p.stderr!r}")
# Standard output appended to an input.
with open(rec, "ab") as out:
    p = subprocess.run([ALG, "realtime", rec], stdout=out, stderr=subprocess.PIPE, text=True, timeout=60)
c.check(p.returncode == 2 and "standard output is the same file as the input" in p.stderr, f"stdout: {p.stderr!r}")
c.check(contents() == original, "an input was changed")

# ---------------------------------------------- atomic outputs
# A run that fails after its output was opened leaves the older file as it
# was, with its permissions, and no temporary file.
bad = path("bad.csv")
with open(bad, "w") as f:
    f.write("a,b\n" + "1,2\n" * 5000 + "1,x\n")
older = path("older.csv")
for args in (["realtime", bad, "-o", older], ["session", bad, "--html", older], ["session", bad, "--json", older]):
    with open(older, "w") as f:
        f.write("older contents\n")
    os.chmod(older, 0o640)
    rc, _, err = run(*args)
    with open(older) as f:
        kept = f.read()
    c.check(rc == 1 and kept == "older contents\n" and os.stat(older).st_mode & 0o777 == 0o640 and not leftovers(),
            f"alg {' '.join(args)}: {rc} {err!r}, target {kept[:40]!r}, leftovers {leftovers()}")
# A successful run replaces the file behind a symbolic link, not the link,
# and keeps the older file's permissions.
target, via = path("target.csv"), path("via.csv")
with open(target, "w") as f:
    f.write("x\n")
os.chmod(target, 0o600)
os.symlink(target, via)
run_ok("simulate", "--minutes", "0.1", "-o", via)
c.check(os.path.islink(via) and os.path.getsize(target) > 1000 and os.stat(target).st_mode & 0o777 == 0o600,
        "the file behind the link was written with its permissions")
# A name as long as a directory entry allows.
longest = path("n" * 251 + ".csv")
run_ok("simulate", "--minutes", "0.1", "-o", longest)
c.check(os.path.getsize(longest) > 1000 and not leftovers(), "a 255-byte file name")
# A new file gets the permissions of the umask.
fresh = path("fresh.csv")
old_mask = os.umask(0o027)
try:
    run_ok("simulate", "--minutes", "0.1", "-o", fresh)
finally:
    os.umask(old_mask)
c.check(os.stat(fresh).st_mode & 0o777 == 0o640, f"new file mode {oct(os.stat(fresh).st_mode)}")

# Interrupted: SIGINT and SIGTERM remove the temporary file, say so on one
# line and end with 128 + the signal; the older file at the target stays.
for sig in (signal.SIGINT, signal.SIGTERM):
    for args in (["simulate", "--minutes", "1400"], ["simulate", "--minutes", "1400", "--format", "bdf"],
                 ["realtime", "--input-format", "frames", "-"]):
        with open(older, "w") as f:
            f.write("older contents\n")
        p = subprocess.Popen([ALG, *args, "-o", older], stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 20
        while not leftovers() and time.monotonic() < deadline:
            time.sleep(0.01)
        started = bool(leftovers())
        p.send_signal(sig)
        _, err = p.communicate(timeout=60)
        with open(older) as f:
            kept = f.read()
        c.check(started and p.returncode == 128 + sig and err.count("\n") == 1 and "output file was removed" in err
                and kept == "older contents\n" and not leftovers(),
                f"{sig.name} {' '.join(args)}: {started} {p.returncode} {err!r} {kept[:30]!r} {leftovers()}")
# Standard output keeps the default: the rows so far, and the signal's own end.
p = subprocess.Popen([ALG, "realtime", "--input-format", "frames", "-"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
with open(frames, "rb") as f:
    p.stdin.write(f.read())
p.stdin.flush()
time.sleep(0.5)
p.send_signal(signal.SIGINT)
out, err = p.communicate(timeout=60)
c.check(p.returncode == -signal.SIGINT and out.startswith(b"time_s,") and err == b"",
        f"to standard output: {p.returncode} {out[:40]!r} {err!r}")
c.finish()
