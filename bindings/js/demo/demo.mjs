// The demo page: a dropped recording is summarised by `alg session`'s own
// code compiled to WebAssembly (alg_algorithm.mjs), and its report page,
// with the charts drawn by the vendored Vega-Lite, is shown in a frame.
import * as alg from "../alg_algorithm.mjs";

const $ = (id) => document.getElementById(id);
const status = (state, text) => {
  $("status").dataset.state = state;
  $("status").textContent = text;
};

// The text of a file beside the page (the libraries the report inlines).
function besideText(path) {
  return new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open("GET", new URL(path, import.meta.url).href);
    x.onload = () => (x.status === 200 || x.status === 0) && x.responseText ? resolve(x.responseText)
                                                                           : reject(new Error(`cannot read ${path}`));
    x.onerror = () => reject(new Error(`cannot read ${path}`));
    x.send();
  });
}

const assets = Promise.all(["vega/vega.min.js", "vega/vega-lite.min.js", "vega/vega-embed.min.js"].map(besideText))
  .then(([vega, lite, embed]) => alg.setReportAssets(vega, lite, embed));

async function analyse(file) {
  status("working", `reading ${file.name}`);
  try {
    await assets;
    const bytes = new Uint8Array(await file.arrayBuffer());
    const t0 = performance.now();
    const out = alg.session(file.name.replace(/[/\0]/g, "_"), bytes, { html: true });
    const ms = performance.now() - t0;
    $("summary").textContent = out.text;
    $("json").textContent = out.jsonText;
    $("download").href = URL.createObjectURL(new Blob([out.jsonText], { type: "application/json" }));
    $("result").hidden = false;
    const frame = $("report");
    frame.onload = () => watch(frame, file.name, ms);
    frame.srcdoc = out.html;
    status("charts", `${file.name}: analysed in ${ms.toFixed(0)} ms, drawing the charts`);
  } catch (e) {
    status("error", `${file.name}: ${e.message}`);
  }
}

// The report says in its own status line when every chart is drawn.
function watch(frame, name, ms) {
  const inner = frame.contentDocument && frame.contentDocument.getElementById("status");
  const state = inner && inner.getAttribute("data-state");
  if (state === "pending" || !inner) {
    setTimeout(() => watch(frame, name, ms), 50);
    return;
  }
  status(state === "ok" ? "ok" : "error", `${name}: analysed in ${ms.toFixed(0)} ms; report: ${inner.textContent}`);
}

$("file").addEventListener("change", (e) => e.target.files[0] && analyse(e.target.files[0]));
const drop = $("drop");
drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (e) => {
  e.preventDefault();
  drop.classList.remove("over");
  if (e.dataTransfer.files[0]) analyse(e.dataTransfer.files[0]);
});
status("idle", `waiting for a recording (library ${alg.version()})`);
