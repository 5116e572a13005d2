"""The HTML report of alg session in a real browser.

Headless Chromium loads the report from file:// with every network path
closed: the page must log no JavaScript error, draw every chart it holds
(an SVG with marks in each chart's view), say so in its status line, and
give a screenshot that is not blank.
"""
import html.parser
import json
import os
import re
import subprocess
import tempfile

from PIL import Image

from alglib import Checks
from clitest import path, run_ok, simulate

CHROMIUM = "/usr/bin/chromium"
c = Checks()

awake = simulate("awake.csv", "--seed", "3", "--minutes", "3", "--blinks", "--jumps", "--saturation", "--line", "50",
                 "--markers", "30")
nap = simulate("nap.csv", "--seed", "2", "--minutes", "9", "--sleep", "--sleep-onset", "3.5")
report = path("report.html")
run_ok("session", awake, nap, "--html", report)
with open(report, encoding="utf-8") as f:
    page = f.read()



class Links(html.parser.HTMLParser):
    """Attributes of the page's own tags that would load something."""

    def __init__(self):
        super().__init__()
        self.found = []

    def handle_starttag(self, tag, attrs):
        self.found += [(tag, k, v) for k, v in attrs if k in ("src", "href")]


# Self-contained: no script, style or image is fetched from anywhere.
links = Links()
links.feed(page)
c.check(links.found == [] and page.count("<script>") == 4, f"the page loads nothing from outside: {links.found[:3]}")
data = json.loads(re.search(r'<script type="application/json" id="report-data">(.*?)</script>', page, re.S)
                  .group(1).replace("<\\/", "</"))
charts = [f"chart-{i}-{ch['id']}" for i, rec in enumerate(data["recordings"]) for ch in rec["charts"]]
want = {"bands", "codes", "indices", "tbr", "focus", "radar", "coherence"}
c.check({ch["id"] for ch in data["recordings"][0]["charts"]} == want, "every awake chart")
c.check({ch["id"] for ch in data["recordings"][1]["charts"]} == want | {"sleep_hf", "sleep_rms"}, "every sleep chart")
c.check([d["id"] for d in data["recordings"][0]["summary"]["diagnostics"]][0] == "mains_50hz", "diagnostics in the page")


def chromium(*args):
    with tempfile.TemporaryDirectory(prefix="alg-chromium-") as profile:
        cmd = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--host-resolver-rules=MAP * ~NOTFOUND", f"--user-data-dir={profile}", "--hide-scrollbars",
               "--enable-logging=stderr", "--v=0", "--virtual-time-budget=30000", *args, "file://" + report]
        if os.geteuid() == 0:
            cmd.insert(1, "--no-sandbox")
        return subprocess.run(cmd, capture_output=True, text=True, timeout=120)


class Views(html.parser.HTMLParser):
    """Marks drawn inside each chart's view: {view id: number of SVG marks}."""

    def __init__(self):
        super().__init__()
        self.views, self.stack, self.status = {}, [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "div" and a.get("id", "").startswith("chart-"):
            self.views[a["id"]] = 0
            self.stack.append(a["id"])
        elif tag == "div":
            self.stack.append(None)
        elif self.stack and tag in ("path", "rect", "line", "circle", "text"):
            view = next((v for v in reversed(self.stack) if v), None)
            if view:
                self.views[view] += 1
        if a.get("id") == "status":
            self.status = a.get("data-state")

    def handle_endtag(self, tag):
        if tag == "div" and self.stack:
            self.stack.pop()


dom = chromium("--dump-dom")
console = [line for line in dom.stderr.splitlines() if "CONSOLE" in line or "Uncaught" in line]
c.check(dom.returncode == 0 and not console, f"browser: {dom.returncode}, console {console[:3]}")
views = Views()
views.feed(dom.stdout)
c.check(views.status == "ok", f"status {views.status}: {re.findall(r'id=.status.[^<]*', dom.stdout)}")
c.check(sorted(views.views) == sorted(charts), f"views {sorted(views.views)}")
empty = [v for v in charts if views.views.get(v, 0) < 10]
c.check(not empty, f"charts without marks: {empty}")

shot = path("report.png")
r = chromium("--window-size=1000,1800", f"--screenshot={shot}")
c.check(r.returncode == 0 and os.path.exists(shot), "screenshot taken")
if os.path.exists(shot):
    img = Image.open(shot).convert("RGB")
    pixels = list(img.getdata())
    inked = sum(1 for p in pixels if sum(p) < 720) / len(pixels)
    colours = len(set(pixels))
    c.check(img.size == (1000, 1800) and inked > 0.05 and colours > 100, f"screenshot: {inked:.3f} inked, {colours} colours")
c.finish()
