// Tests of the WebAssembly module with Node's test runner.  Every result of
// the shared fixture streams hashes to the digest the native build wrote
// (see bindings/fixtures); chunked feeding equals one call; bad input gives
// TypeError or RangeError with the Python package's messages.
//
//   ALG_JS_MODULE=<dist>/alg_algorithm.mjs ALG_FIXTURES=<build>/bindings/fixtures [ALG_CLI=<build>/cli/alg] \
//     node --no-experimental-fetch --test bindings/js/test/
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const alg = await import(pathToFileURL(process.env.ALG_JS_MODULE).href);
const dir = process.env.ALG_FIXTURES;

// ------------------------------------------------------------ digests

class Digest {
  #h = 0xcbf29ce484222325n;
  #bytes = [];
  #flush() {
    let h = this.#h;
    for (const b of this.#bytes) h = ((h ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
    this.#h = h;
    this.#bytes = [];
  }
  #push(view, n) {
    for (let i = 0; i < n; ++i) this.#bytes.push(view.getUint8(i));
    if (this.#bytes.length > 4096) this.#flush();
  }
  f64(v) { const d = new DataView(new ArrayBuffer(8)); d.setFloat64(0, v, true); this.#push(d, 8); }
  f32(v) { const d = new DataView(new ArrayBuffer(4)); d.setFloat32(0, v, true); this.#push(d, 4); }
  i32(v) { const d = new DataView(new ArrayBuffer(4)); d.setInt32(0, Number(v), true); this.#push(d, 4); }
  f64s(a) { for (const v of a) this.f64(v); }
  i32s(a) { for (const v of a) this.i32(v); }
  get hex() { this.#flush(); return this.#h.toString(16).padStart(16, "0"); }
}

const FIGURES = ["tbrCorrIndex", "logTbr", "alphaAsymmetry", "logBetaRatio", "logSlowFast", "logSlowFast2",
                 "alpha", "beta", "theta", "delta", "gamma"];

function addResult(d, r) {
  for (const f of FIGURES) d.f64(r[f]);
  d.i32(r.resultValid ? 1 : 0);
  d.i32(r.signalCode0);
  d.i32(r.signalCode1);
  d.i32(r.stepDone ? 1 : 0);
}

function addRows(d, s) {
  for (let k = 0; k < s.length; ++k) {
    for (const f of FIGURES) d.f64(s[f][k]);
    d.i32s([s.resultValid[k], s.signalCode0[k], s.signalCode1[k], s.stepDone[k]]);
  }
}

const fixtures = readFileSync(join(dir, "fixtures.txt"), "utf8").split("\n").filter((l) => l && !l.startsWith("#"))
  .map((l) => { const w = l.split(" "); return { kind: w[0], name: w[1], input: w[2], digest: w[3], params: w.slice(4).map(Number) }; });

function values(file, Type) {
  const b = readFileSync(join(dir, file));
  return new Type(b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength));
}
const recording = (file) => { const x = values(file, Float64Array), n = x.length / 2; return [x.slice(0, n), x.slice(n)]; };

function blocks([c0, c1], size) {
  const out = [];
  for (let at = 0; at + size <= c0.length; at += size) {
    const b = new Float64Array(2 * size);
    b.set(c0.subarray(at, at + size), 0);
    b.set(c1.subarray(at, at + size), size);
    out.push(b);
  }
  return out;
}

function compute(f) {
  const d = new Digest();
  switch (f.kind) {
    case "headband": {
      const hb = new alg.Headband();
      for (const b of blocks(recording(f.input), alg.BLOCK)) addResult(d, hb.process(b));
      hb.free();
      break;
    }
    case "sleep": {
      const s = new alg.Sleep();
      for (const b of blocks(recording(f.input), alg.SLEEP_BLOCK)) {
        d.i32(s.process(b));
        const sp = s.spindles();
        d.i32(s.quality().badSignal ? 1 : 0);
        d.i32s([sp.onsetIndex, sp.spindleEnd[5]]);
        d.f64s([sp.currentRms, sp.rmsThreshold]);
      }
      s.free();
      break;
    }
    case "coherence": {
      const c = alg.coherence(recording(f.input), { hop: f.params[0] });
      for (let k = 0; k < c.length; ++k)
        d.f64s([c.coherence[k], c.coh1To4[k], c.coh4To8[k], c.coh8To13[k], c.coh13To37[k], c.coh37To45[k]]);
      break;
    }
    case "focus": {
      const kinds = { 0: "attention", 2: "stress", 3: "fatigue", 4: "score" };
      const r = alg.focus(values(f.input, Float64Array), { kind: kinds[f.params[0]] });
      d.f64s([r.mean, r.max]);
      d.i32(r.rank);
      d.f64s(r.scores);
      break;
    }
    case "tbr_report": {
      const r = alg.tbrReport(values(f.input, Float64Array));
      d.i32s([r.lowPercent, r.hasInvalid ? 1 : 0]);
      d.f64s(r.curve);
      d.i32s(r.validFlags);
      d.i32s([r.invalidCount, r.aboveCount, r.betweenCount, r.belowCount, r.invalidTotal]);
      d.f64s([r.maxValue, r.minValue]);
      d.i32s(r.downIndex);
      d.i32(r.downCount);
      d.i32s(r.upIndex);
      d.i32(r.upCount);
      d.f64s([r.upper, r.lower]);
      break;
    }
    case "tbr_wave": {
      const r = alg.tbrWave(values(f.input, Float32Array), { high: f.params[0], low: f.params[1] });
      d.i32s([r.reserved, r.hasInvalid ? 1 : 0, r.invalidCount, r.aboveCount, r.betweenCount, r.belowCount]);
      d.f32(r.maxValue);
      d.f32(r.minValue);
      for (const v of r.wave) d.f32(v);
      d.i32(r.length);
      d.i32s(r.riseIndex);
      d.i32(r.riseCount);
      d.i32s(r.fallIndex);
      d.i32(r.fallCount);
      break;
    }
    case "radar": {
      const r = alg.radar(values(f.input, Float64Array));
      d.i32s([r.spreadScore, r.lowShareScore, r.trendScore, r.peakScore, r.meanScore]);
      break;
    }
    case "mindfulness": {
      const r = alg.mindfulness(values(f.input, Float64Array));
      d.i32(r.stability);
      d.f64s([r.potential, r.percent]);
      d.i32(r.score);
      break;
    }
    case "smooth": d.f64s(alg.smooth(values(f.input, Float64Array))); break;
    case "quantize": d.f64s(alg.quantize(values(f.input, Float64Array), { upper: f.params[0], lower: f.params[1] })); break;
    default: throw new Error(`unknown fixture kind ${f.kind}`);
  }
  return d.hex;
}

test("every fixture gives the native digest", () => {
  for (const f of fixtures) assert.equal(compute(f), f.digest, `${f.kind} ${f.name}`);
});

// The tool's whole-recording analysis, a headband fed in uneven pieces and
// one fed block by block all give the native digest.
test("chunked feeding equals one call", () => {
  for (const f of fixtures.filter((x) => x.kind === "headband")) {
    const [c0, c1] = recording(f.input);
    const whole = new Digest();
    addRows(whole, alg.realtime([c0, c1], { everyBlock: true }));
    assert.equal(whole.hex, f.digest, `realtime ${f.name}`);
    const hb = new alg.Headband(), pieces = new Digest();
    const sizes = [1, 37, 28, 500, 29, 3];
    for (let at = 0, k = 0; at < c0.length; ++k) {
      const n = Math.min(sizes[k % sizes.length], c0.length - at);
      addRows(pieces, hb.feed([c0.subarray(at, at + n), c1.subarray(at, at + n)], { everyBlock: true }));
      at += n;
    }
    assert.equal(pieces.hex, f.digest, `feed ${f.name}`);
    assert.equal(hb.samplesFed, c0.length);
    assert.equal(hb.pending, c0.length % alg.BLOCK);
    // Steps only: the same rows as realtime() without everyBlock.
    hb.reset();
    const steps = hb.feed([c0, c1]), once = alg.realtime([c0, c1]);
    assert.deepEqual(steps, once);
    assert.equal(once.sample[0], 512);
    hb.free();
  }
});

test("the whole night confirms where the block-by-block state does", () => {
  const f = fixtures.find((x) => x.kind === "sleep");
  const night = alg.sleep(recording(f.input));
  const s = new alg.Sleep();
  let confirmed = 0;
  for (const b of blocks(recording(f.input), alg.SLEEP_BLOCK)) confirmed = s.process(b);
  assert.ok(confirmed > 0);
  assert.equal(night.confirmed.sample, confirmed);
  assert.equal(night.onset.sample, s.spindles().onsetIndex);
  s.free();
});

test("bad input is refused with TypeError or RangeError", () => {
  const hb = new alg.Headband(), sl = new alg.Sleep();
  const nan = new Float64Array(58); nan[29 + 3] = NaN;
  const inf = new Float64Array(32); inf[5] = -Infinity;
  const series = Float64Array.from({ length: 200 }, (_, i) => 1 + 0.1 * Math.sin(i));
  const withInf = series.slice(); withInf[7] = Infinity;
  const fewValid = series.slice(); fewValid.fill(1000, 100);
  const cases = [
    [() => hb.process(new Float64Array(57)), RangeError, "samples: expected 58 values (29 per channel, channel 0 first), found 57"],
    [() => hb.process(nan), RangeError, "samples: expected finite microvolts, found nan at channel 1, sample 3"],
    [() => hb.process("block"), TypeError, "samples: expected a Float64Array of 58 values, found string"],
    [() => hb.feed(new Float64Array(58)), TypeError, "samples: expected two channels [Float64Array, Float64Array], found Float64Array"],
    [() => hb.feed([new Float64Array(3), new Float64Array(4)]), RangeError, "samples: expected two channels of equal length, found 3 and 4"],
    [() => alg.realtime([[], []]), RangeError, "samples: expected at least one sample per channel, found an empty array"],
    [() => alg.realtime([[1, NaN], [1, 2]]), RangeError, "samples: expected finite microvolts, found nan at channel 0, sample 1"],
    [() => alg.realtime([[1, "2"], [1, 2]]), TypeError, "samples: expected two channels [Float64Array, Float64Array], found string at index 1"],
    [() => sl.process(new Float64Array(58)), RangeError, "samples: expected 32 values (16 per channel, channel 0 first), found 58"],
    [() => sl.process(inf), RangeError, "samples: expected finite microvolts, found -inf at channel 0, sample 5"],
    [() => alg.smooth([]), RangeError, "series: expected at least 1 value, found an empty series"],
    [() => alg.mindfulness(withInf), RangeError, "series: expected finite values, found inf at index 7"],
    [() => alg.tbrReport(withInf), RangeError, "series: expected finite values or NaN, found inf at index 7"],
    [() => alg.tbrReport(fewValid), RangeError, "series: expected at least 122 valid values (a 120-value baseline and two more), found 100"],
    [() => alg.radar(new Float64Array(12)), RangeError, "series: expected at least 179 values, found 12 values"],
    [() => alg.radar(new Float64Array(200)), RangeError, "series: the radar baseline (values 59-178) has no spread"],
    [() => alg.quantize(series, { upper: 1, lower: 1 }), RangeError, "upper and lower: expected two different values, found both 1.0"],
    [() => alg.tbrWave(new Float64Array(10), { high: 0.5, low: 1 }), RangeError, "high and low: expected high > low, found high=0.5, low=1.0"],
    [() => alg.tbrWave(new Float64Array(10), { high: NaN, low: 1 }), RangeError, "high: expected a finite number, found nan"],
    [() => alg.focus(series, { kind: "calm" }), RangeError, "kind: expected one of 'attention', 'stress', 'fatigue', 'score', found 'calm'"],
    [() => alg.coherence([new Float64Array(100), new Float64Array(100)]), RangeError, "samples: expected at least one window of 512 samples per channel, found 100"],
    [() => alg.coherence([new Float64Array(600), new Float64Array(600)], { hop: 0 }), RangeError, "hop: expected 1 .. 2147483647, found 0"],
    [() => alg.signalCodeName(1, 2), RangeError, "channel: expected 0 .. 1, found 2"],
    [() => alg.parseFrame(42), TypeError, "text: expected a string, found number"],
    [() => alg.parseFrame("01\u00e9"), RangeError, "text: expected hexadecimal digits, found the character 'é' at position 2"],
  ];
  for (const [call, type, message] of cases)
    assert.throws(call, (e) => e instanceof type && e.message.startsWith(message), message);

  // A refused block changes nothing.
  const clean = fixtures.find((x) => x.kind === "headband" && x.name === "clean");
  const h = new alg.Headband();
  assert.throws(() => h.process(nan), RangeError);
  const d = new Digest();
  for (const b of blocks(recording(clean.input), alg.BLOCK)) addResult(d, h.process(b));
  assert.equal(d.hex, clean.digest);
  h.free();

  hb.free();
  sl.free();
  hb.free();  // twice is harmless
  for (const call of [() => hb.process(new Float64Array(58)), () => hb.feed([[1], [1]]), () => hb.reset(), () => hb.pending])
    assert.throws(call, { name: "TypeError", message: "this Headband was freed; create a new one" });
  assert.throws(() => sl.process(new Float64Array(32)), { name: "TypeError", message: "this Sleep was freed; create a new one" });
});

test("frames, signal codes and the version", () => {
  const f = alg.parseFrame("  0113000000000200002f0000000044ffffeb00\n");
  assert.equal(f.valid, true);
  assert.equal(f.sampleCount, 2);
  assert.equal(f.samples[0].length, 2);
  assert.equal(alg.parseFrame("0113").valid, false);
  assert.equal(alg.signalCodeName(4), "jump");
  assert.equal(alg.signalCodeName(11, 1), "log_tbr_nan");
  assert.equal(alg.signalCodeName(99), "unknown");
  assert.match(alg.version(), /^\d+\.\d+\.\d+$/);
  assert.equal(alg.selfCheck(), 0);
});

// The tool's figures use no C library cos/sin (their tables are constants),
// so the page's summary must be the same text, to the last digit.
const sameSummary = (page, native) => page === native;

// The session summary of the page is the tool's: the same JSON text as
// `alg session --json` on the same file, for CSV and for device frames.
test("session() writes what alg session --json writes", { skip: !process.env.ALG_CLI && "ALG_CLI not set" }, () => {
  const work = mkdtempSync(join(tmpdir(), "alg-js-"));
  const cli = process.env.ALG_CLI;
  for (const [name, args] of [["rec.csv", ["--minutes", "7", "--sleep", "--blinks"]], ["rec.frames", ["--minutes", "1", "--format", "frames"]]]) {
    execFileSync(cli, ["simulate", ...args, "-o", name], { cwd: work });
    execFileSync(cli, ["session", name, "--json", "native.json"], { cwd: work });
    const page = alg.session(name, readFileSync(join(work, name)));
    const native = readFileSync(join(work, "native.json"), "utf8");
    assert.ok(sameSummary(page.jsonText, native), `${name}: the summaries differ`);
    assert.ok(page.json.recordings[0].realtime && page.jsonText.length > 1000);
    assert.ok(page.text.length > 0);
  }
  writeFileSync(join(work, "bad.csv"), "a,b\n1,2\nx,y\n");
  assert.throws(() => alg.session("bad.csv", readFileSync(join(work, "bad.csv"))), (e) => e instanceof Error && /bad\.csv/.test(e.message));
});

// The package folder packs offline into a tarball with the module, its
// binary, the declarations and the demo page.
const npm = (() => { try { execFileSync("npm", ["--version"], { stdio: "ignore" }); return true; } catch { return false; } })();
test("npm pack works offline", { skip: (!npm && "npm not found") || (!process.env.ALG_JS_DIST && "ALG_JS_DIST not set") }, () => {
  const out = mkdtempSync(join(tmpdir(), "alg-pack-"));
  const report = JSON.parse(execFileSync("npm", ["pack", "--offline", "--json", "--pack-destination", out],
                                         { cwd: process.env.ALG_JS_DIST, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }));
  const files = report[0].files.map((f) => f.path);
  for (const f of ["alg_algorithm.mjs", "alg_algorithm.wasm", "alg_algorithm.d.ts", "package.json", "demo/index.html",
                   "demo/vega/vega-lite.min.js"])
    assert.ok(files.includes(f), f);
  assert.equal(report[0].version, alg.version());
});
