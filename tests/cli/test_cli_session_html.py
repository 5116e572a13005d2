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
def embedded(page):
    return json.loads(re.search(r'<script type="application/json" id="report-data">(.*?)</script>', page, re.S).group(1))


data = embedded(page)
charts = [f"chart-{i}-{ch['id']}" for i, rec in enumerate(data["recordings"]) for ch in rec["charts"]]
want = {"bands", "bands_per_channel", "codes", "indices", "tbr", "focus", "radar", "coherence"}
c.check({ch["id"] for ch in data["recordings"][0]["charts"]} == want, "every awake chart")
c.check({ch["id"] for ch in data["recordings"][1]["charts"]} == want | {"sleep_hf", "sleep_rms"}, "every sleep chart")
c.check([d["id"] for d in data["recordings"][0]["summary"]["diagnostics"]][0] == "mains_50hz", "diagnostics in the page")


def chromium(*args, page=report):
    with tempfile.TemporaryDirectory(prefix="alg-chromium-") as profile:
        cmd = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--host-resolver-rules=MAP * ~NOTFOUND", f"--user-data-dir={profile}", "--hide-scrollbars",
               "--enable-logging=stderr", "--v=0", "--virtual-time-budget=30000", *args, "file://" + page]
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

# ------------------------------------------------------ hostile text fields
# Every text that a recording brings into the page (CSV header labels, CSV
# markers, EDF labels, EDF+ annotations, file names) as markup that would end
# the data element, open a comment or run a script if it were not escaped.
# Each injected script would mark the page; every chart must still be drawn
# and every string must show as text.
PWN = "document.documentElement.dataset.pwned={}"
HOSTILE = [
    "<!--<script>",
    "</script><script>" + PWN.format(1) + "</script>",
    "<img src=x onerror=\"" + PWN.format(2) + "\">",
    "line\u2028sep\u2029para",
    "\"}]}</script><!--",
    "<!--",
]
# EDF headers hold 16 printable ASCII characters per label.
EDF_LABELS = ["<!--<script>", "</script><b>x"]


def edf_plus(name, labels, seconds, annotations):
    """A small EDF+ file: two 250 Hz signals and an annotation signal."""
    rate, ann_bytes = 250, 400
    hdr = lambda text, width: text.encode("utf-8").ljust(width)[:width]
    ns = 3
    head = (hdr("0", 8) + hdr("X X X X", 80) + hdr("Startdate 01-JAN-2027 X X X", 80) + hdr("01.01.27", 8) +
            hdr("00.00.00", 8) + hdr(str(256 * (ns + 1)), 8) + hdr("EDF+C", 44) + hdr(str(seconds), 8) + hdr("1", 8) +
            hdr(str(ns), 4))
    sig = lambda values: b"".join(hdr(v, w) for v, w in values)
    head += b"".join(hdr(v, 16) for v in labels + ["EDF Annotations"])
    head += hdr("", 80) * ns
    head += hdr("uV", 8) * 2 + hdr("", 8)
    head += hdr("-3200", 8) * 2 + hdr("-1", 8)
    head += hdr("3200", 8) * 2 + hdr("1", 8)
    head += hdr("-32768", 8) * 3
    head += hdr("32767", 8) * 3
    head += hdr("", 80) * ns
    head += hdr(str(rate), 8) * 2 + hdr(str(ann_bytes // 2), 8)
    head += hdr("", 32) * ns
    assert len(head) == 256 * (ns + 1)
    body = bytearray()
    for sec in range(seconds):
        for ch in range(2):
            for k in range(rate):
                t = sec + k / rate
                v = 20 * math.sin(2 * math.pi * 10 * t + ch) + 5 * math.sin(2 * math.pi * 23.3 * t * (1 + ch))
                body += int(round(v / 3200 * 32767)).to_bytes(2, "little", signed=True)
        tal = f"+{sec}\x14\x14\x00".encode()
        for when, text in annotations:
            if int(when) == sec:
                tal += f"+{when}\x14".encode() + text.encode("utf-8") + b"\x14\x00"
        assert len(tal) <= ann_bytes
        body += tal.ljust(ann_bytes, b"\x00")
    with open(path(name), "wb") as f:
        f.write(head + bytes(body))
    return path(name)


import math  # noqa: E402 (used by the EDF writer above)

csv_name = path(HOSTILE[0].replace("/", "") + "\u2028.csv")
with open(csv_name, "w", encoding="utf-8") as f:
    f.write(f"{HOSTILE[0]},{HOSTILE[1]},marker\n")
    for i in range(250 * 40):
        t = i / 250
        marker = HOSTILE[i // 1500] if i % 1500 == 10 and i // 1500 < len(HOSTILE) else ""
        f.write(f"{20 * math.sin(2 * math.pi * 10 * t):.4f},{20 * math.cos(2 * math.pi * 9 * t):.4f},{marker}\n")
edf_name = edf_plus(HOSTILE[5] + "x.edf", EDF_LABELS, 40, [(3 + 5 * k, s) for k, s in enumerate(HOSTILE)])
# Two channels of one name get a lane each; a long label is shown cut, and
# the page holds it in full once.
twins = edf_plus("twins.edf", ["EEG", "EEG"], 40, [])
long_label = "L" * 300 + "\u00e9" * 300
long_csv = path("long.csv")
with open(long_csv, "w", encoding="utf-8") as f:
    f.write(f"{long_label},EEG\n" + "".join(f"{20 * math.sin(i / 4):.3f},{20 * math.cos(i / 5):.3f}\n"
                                           for i in range(250 * 40)))
hostile_report = path("hostile.html")
run_ok("session", csv_name, edf_name, twins, long_csv, "--html", hostile_report)
with open(hostile_report, encoding="utf-8") as f:
    hpage = f.read()
blob = re.search(r'<script type="application/json" id="report-data">(.*?)</script>', hpage, re.S).group(1)
c.check("<" not in blob and "\u2028" not in blob and "\u2029" not in blob, "the embedded JSON holds no raw < or U+2028/9")
hdata = embedded(hpage)
summaries = [rec["summary"] for rec in hdata["recordings"]]
c.check([s["file"] for s in summaries] == [csv_name, edf_name, twins, long_csv], f"file names: {[s['file'] for s in summaries]}")
shown_labels = [rec["labels"] for rec in hdata["recordings"]]
c.check(shown_labels[2] == ["EEG (1)", "EEG (2)"] and shown_labels[3] == ["L" * 63 + "\u2026", "EEG"]
        and summaries[3]["labels"] == [long_label, "EEG"] and hpage.count("L" * 300) == 1,
        f"shown labels: {[[x[:70] for x in pair] for pair in shown_labels]}, full label {hpage.count('L' * 300)} times")
c.check(summaries[0]["labels"] == HOSTILE[:2] and summaries[1]["labels"] == EDF_LABELS,
        f"labels: {[s['labels'] for s in summaries]}")
dom = chromium("--dump-dom", page=hostile_report)
console = [line for line in dom.stderr.splitlines() if "CONSOLE" in line or "Uncaught" in line]
pwned = re.findall(r"<[a-z]+ [^>]*data-pwned[^>]*>", dom.stdout)
c.check(dom.returncode == 0 and not console and not pwned,
        f"no injected script ran: {dom.returncode}, console {console[:3]}, marked {pwned}")
views = Views()
views.feed(dom.stdout)
hcharts = [f"chart-{i}-{ch['id']}" for i, rec in enumerate(hdata["recordings"]) for ch in rec["charts"]]
empty = [v for v in hcharts if views.views.get(v, 0) < 10]
c.check(views.status == "ok" and sorted(views.views) == sorted(hcharts) and not empty,
        f"hostile page: status {views.status}, charts without marks {empty}")
lanes = re.sub(r"<[^>]*>", "", dom.stdout.split('id="chart-2-codes"', 1)[1].split('class="caption"', 1)[0])
c.check("EEG (1)" in lanes and "EEG (2)" in lanes, "a lane for each of two channels with one name")
shown = html.unescape(re.sub(r"<[^>]*>", "", dom.stdout.split('id="main"', 1)[1]))
missing = [s for s in HOSTILE + EDF_LABELS + [os.path.basename(csv_name)] if s not in shown]
c.check(not missing, f"strings not shown as text: {missing}")
c.finish()
