"""The demo page in headless Chromium, driven through the DevTools protocol.

A recording made by `alg simulate` is handed to the page's file input (the
path a dropped file takes too); the page must analyse it with no request
leaving its own folder, show exactly the JSON that `alg session --json`
writes for the same file, and draw every chart of the report.

    test_demo.py DIST_DIR ALG_BINARY
"""
import json
import os
import subprocess
import sys
import tempfile
import time

CHROMIUM = "/usr/bin/chromium"
dist, alg = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
page = "file://" + os.path.join(dist, "demo", "index.html")
failures = []


# The tool's figures use no C library cos/sin (their tables are constants),
# so the page's summary must be the same text, to the last digit.
def same_summary(page, native):
    return page == native


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class Browser:
    """Chromium with its DevTools protocol on a pipe (no port is opened)."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        cmd = [CHROMIUM, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
               "--allow-file-access-from-files", f"--user-data-dir={profile}", "--remote-debugging-pipe",
               "about:blank"]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        # The protocol runs over file descriptors 3 (to the browser) and 4.
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     pass_fds=(3, 4), preexec_fn=lambda: (os.dup2(to_browser_r, 3), os.dup2(from_browser_w, 4)))
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id, self.buffer, self.events = 0, b"", []

    def _read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise RuntimeError("the browser closed the protocol pipe")
            self.buffer += chunk
        msg, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(msg)

    def send(self, method, session=None, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if session:
            msg["sessionId"] = session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        while True:
            reply = self._read()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)

    def evaluate(self, session, expression):
        r = self.send("Runtime.evaluate", session, expression=expression, returnByValue=True, awaitPromise=True)
        return r.get("result", {}).get("value")

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        self.proc.wait(timeout=30)


with tempfile.TemporaryDirectory(prefix="alg-demo-") as work:
    recordings = []
    for name, args in (("awake.csv", ["--minutes", "3", "--blinks", "--jumps", "--line", "50", "--markers", "30"]),
                       ("nap.frames", ["--minutes", "9", "--sleep", "--sleep-onset", "3.5", "--format", "frames"])):
        subprocess.run([alg, "simulate", *args, "-o", name], cwd=work, check=True)
        subprocess.run([alg, "session", name, "--json", name + ".json"], cwd=work, check=True, stdout=subprocess.DEVNULL)
        recordings.append(name)

    browser = Browser(os.path.join(work, "profile"))
    try:
        target = browser.send("Target.createTarget", url="about:blank")["targetId"]
        session = browser.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Network", "DOM"):
            browser.send(f"{domain}.enable", session)
        browser.send("Page.navigate", session, url=page)
        state_of = "document.getElementById('status') && document.getElementById('status').dataset.state"
        deadline = time.time() + 60
        while browser.evaluate(session, state_of) != "idle" and time.time() < deadline:
            time.sleep(0.1)
        check(browser.evaluate(session, state_of) == "idle", "the page loads the module")
        for name in recordings:
            doc = browser.send("DOM.getDocument", session)["root"]["nodeId"]
            node = browser.send("DOM.querySelector", session, nodeId=doc, selector="#file")["nodeId"]
            browser.send("DOM.setFileInputFiles", session, nodeId=node, files=[os.path.join(work, name)])
            deadline = time.time() + 120
            state = None
            while time.time() < deadline:
                state = browser.evaluate(session, "document.getElementById('status').dataset.state")
                if state in ("ok", "error"):
                    break
                time.sleep(0.2)
            line = browser.evaluate(session, "document.getElementById('status').textContent")
            check(state == "ok", f"{name}: the page analyses it and draws every chart ({line})")
            shown = browser.evaluate(session, "document.getElementById('json').textContent")
            with open(os.path.join(work, name + ".json"), encoding="utf-8") as f:
                native = f.read()
            check(same_summary(shown, native), f"{name}: the page's summary is the JSON of alg session --json")
            marks = browser.evaluate(session, """(() => { const d = document.getElementById('report').contentDocument;
                return [...d.querySelectorAll('div[id^="chart-"]')].map((v) => v.querySelectorAll('path, rect, line, circle, text').length); })()""")
            check(bool(marks) and min(marks) >= 10, f"{name}: {len(marks or [])} charts, each with marks ({marks})")
        # Every request the page made stayed in its own folder.
        urls = [e["params"]["request"]["url"] for e in browser.events if e.get("method") == "Network.requestWillBeSent"]
        outside = [u for u in urls if not (u.startswith("file://" + dist + "/") or u.startswith(("data:", "blob:", "about:")))]
        check(bool(urls) and not outside, f"no request leaves the page ({len(urls)} requests, outside: {outside[:3]})")
    finally:
        browser.close()

print("all passed" if not failures else f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
