// alg_algorithm: EEG analysis of a two-channel, 250 Hz headband, compiled to
// WebAssembly.  One ES module for browsers and Node (it loads
// alg_algorithm.wasm from beside itself); every figure is the C library's,
// bit for bit.
//
//   import { Headband, realtime } from "./alg_algorithm.mjs";
//   const steps = realtime([channel0, channel1]);      // Float64Arrays in microvolts
//   console.log(steps.logTbr, steps.alpha);            // one Float64Array per field
//
// Input is checked before the library sees it: a wrong type is a TypeError,
// a wrong length or a non-finite value a RangeError, each saying what was
// expected and what was found (the Python package's messages).
const ALG_NODE = typeof process === "object" && process !== null && typeof process.versions === "object" &&
                 typeof process.versions.node === "string";
// The Emscripten runtime below calls require() and reads __dirname under Node.
const require = ALG_NODE ? (await import("node:module")).createRequire(import.meta.url) : undefined;
const __dirname = ALG_NODE ? require("node:path").dirname(require("node:url").fileURLToPath(import.meta.url)) : "";

//@@EMSCRIPTEN@@

// The binary beside this module.  Over http(s) the runtime streams it with
// fetch(); from a file (Node, or a page opened from disk) it is read here,
// since fetch() does not read file URLs.
async function wasmBinary() {
  const url = new URL("alg_algorithm.wasm", import.meta.url);
  if (ALG_NODE) return require("node:fs").readFileSync(url);
  if (url.protocol !== "file:") return undefined;
  return new Promise((resolve, reject) => {
    const x = new XMLHttpRequest();
    x.open("GET", url.href);
    x.responseType = "arraybuffer";
    x.onload = () => (x.response ? resolve(new Uint8Array(x.response)) : reject(new Error(`cannot read ${url.href}`)));
    x.onerror = () => reject(new Error(`cannot read ${url.href}`));
    x.send();
  });
}

const M = await createAlgCore({
  locateFile: (file) => new URL(file, import.meta.url).href,
  wasmBinary: await wasmBinary(),
  print: () => {},
  printErr: () => {},
});

/** Sample rate in Hz, samples per channel of a real-time and of a sleep block, and of a coherence window. */
export const RATE_HZ = 250, BLOCK = 29, SLEEP_BLOCK = 16, COHERENCE_WINDOW = 512;

// ------------------------------------------------------------ checks

// A number as Python writes it ("nan", "inf", "1.0"), so that every binding says the same.
function num(v) {
  if (Number.isNaN(v)) return "nan";
  if (v === Infinity) return "inf";
  if (v === -Infinity) return "-inf";
  return Number.isInteger(v) && Math.abs(v) < 1e16 ? v.toFixed(1) : String(v);
}

function kind(x) {
  if (x === null) return "null";
  if (typeof x !== "object") return typeof x;
  return x.constructor && x.constructor.name ? x.constructor.name : "object";
}

function numbers(x, name, what) {
  if (x instanceof Float64Array) return x;
  if (Array.isArray(x) || x instanceof Float32Array || x instanceof Int32Array || x instanceof Int16Array ||
      x instanceof Uint16Array || x instanceof Uint8Array || x instanceof Int8Array || x instanceof Uint32Array) {
    const a = Float64Array.from(x, Number);
    if (Array.isArray(x)) {
      const bad = x.findIndex((v) => typeof v !== "number");
      if (bad >= 0) throw new TypeError(`${name}: expected ${what}, found ${kind(x[bad])} at index ${bad}`);
    }
    return a;
  }
  throw new TypeError(`${name}: expected ${what}, found ${kind(x)}`);
}

function firstNonFinite(a, allowNan = false) {
  for (let i = 0; i < a.length; ++i) if (!Number.isFinite(a[i]) && !(allowNan && Number.isNaN(a[i]))) return i;
  return -1;
}

// One block: 2 x block values, channel 0 first, finite.
function block(x, size) {
  const a = numbers(x, "samples", `a Float64Array of ${2 * size} values`);
  if (a.length !== 2 * size)
    throw new RangeError(`samples: expected ${2 * size} values (${size} per channel, channel 0 first), found ${a.length}`);
  const bad = firstNonFinite(a);
  if (bad >= 0)
    throw new RangeError(`samples: expected finite microvolts, found ${num(a[bad])} at channel ${Math.floor(bad / size)}, ` +
                         `sample ${bad % size}`);
  return a;
}

// Two channels of equal length, at least `minimum` samples, finite.
function channels(x, minimum = 1) {
  const what = "two channels [Float64Array, Float64Array]";
  if (x === null || typeof x !== "object" || typeof x.length !== "number" || x instanceof Float64Array)
    throw new TypeError(`samples: expected ${what}, found ${kind(x)}`);
  if (x.length !== 2) throw new RangeError(`samples: expected ${what}, found ${x.length} channel${x.length === 1 ? "" : "s"}`);
  const c = [numbers(x[0], "samples", what), numbers(x[1], "samples", what)];
  if (c[0].length !== c[1].length)
    throw new RangeError(`samples: expected two channels of equal length, found ${c[0].length} and ${c[1].length}`);
  if (c[0].length < minimum)
    throw new RangeError(minimum === 1 ? "samples: expected at least one sample per channel, found an empty array"
                                       : `samples: expected at least one window of ${minimum} samples per channel, found ${c[0].length}`);
  for (let ch = 0; ch < 2; ++ch) {
    const bad = firstNonFinite(c[ch]);
    if (bad >= 0) throw new RangeError(`samples: expected finite microvolts, found ${num(c[ch][bad])} at channel ${ch}, sample ${bad}`);
  }
  return c;
}

function series(x, minimum = 1, allowNan = false) {
  const a = numbers(x, "series", "a Float64Array or an array of numbers");
  if (a.length < minimum) {
    const what = a.length === 0 ? "an empty series" : `${a.length} value${a.length !== 1 ? "s" : ""}`;
    throw new RangeError(`series: expected at least ${minimum} value${minimum !== 1 ? "s" : ""}, found ${what}`);
  }
  const bad = firstNonFinite(a, allowNan);
  if (bad >= 0)
    throw new RangeError(`series: expected ${allowNan ? "finite values or NaN" : "finite values"}, found ${num(a[bad])} at index ${bad}`);
  return a;
}

function real(v, name) {
  if (typeof v !== "number") throw new TypeError(`${name}: expected a real number, found ${kind(v)}`);
  if (!Number.isFinite(v)) throw new RangeError(`${name}: expected a finite number, found ${num(v)}`);
  return v;
}

function integer(v, name, lo, hi) {
  if (typeof v !== "number" || !Number.isInteger(v)) throw new TypeError(`${name}: expected an integer, found ${kind(v)} ${String(v)}`);
  if (v < lo || v > hi) throw new RangeError(`${name}: expected ${lo} .. ${hi}, found ${v}`);
  return v;
}

// ------------------------------------------------------------ memory

// Buffers in the module's memory for one call, released together.  The
// typed views are taken afresh after every call that may grow the memory.
class Scratch {
  constructor() { this.ptrs = []; }
  alloc(bytes) {
    const p = M._malloc(Math.max(bytes, 8));
    if (!p) throw new RangeError("out of memory in the WebAssembly module");
    this.ptrs.push(p);
    return p;
  }
  f64(values) { const p = this.alloc(8 * values.length); M.HEAPF64.set(values, p >> 3); return p; }
  f32(values) { const p = this.alloc(4 * values.length); M.HEAPF32.set(values, p >> 2); return p; }
  free() { for (const p of this.ptrs) M._free(p); this.ptrs = []; }
}

const f64At = (p, n) => M.HEAPF64.slice(p >> 3, (p >> 3) + n);
const f32At = (p, n) => M.HEAPF32.slice(p >> 2, (p >> 2) + n);
const i32At = (p, n) => M.HEAP32.slice(p >> 2, (p >> 2) + n);
const text = (p) => M.UTF8ToString(p);

function check(rc) {
  if (rc < 0) throw new RangeError(text(M._algjs_error()));
  return rc;
}

function withScratch(f) {
  const s = new Scratch();
  try {
    return f(s);
  } finally {
    s.free();
  }
}

/** Version of the C library, e.g. "1.0.0". */
export function version() { return text(M._algjs_version()); }

/**
 * Runs the library's built-in recording through the real-time, sleep and report paths and compares every figure
 * with the reference results compiled in: 0 when every bit agrees, otherwise the first stage that differs (1 real
 * time, 2 sleep, 3 reports).  The first test to run wherever the module is shipped (a few tens of milliseconds).
 */
export function selfCheck() { return M._algjs_self_check(); }

/**
 * The library's word for a per-channel signal code: "clean", "saturation", "peak_25hz", "peak_50hz", "jump",
 * "flat_line", "correlation_nan" (11 on channel 0), "log_tbr_nan" (11 on channel 1), "correlation_infinite", "unknown".
 */
export function signalCodeName(code, channel = 0) {
  if (typeof code !== "number" || !Number.isInteger(code)) throw new TypeError(`code: expected an integer, found ${kind(code)}`);
  integer(channel, "channel", 0, 1);
  return text(M._algjs_signal_code_name(Math.max(Math.min(code, 2 ** 31 - 1), -(2 ** 31)), channel));
}

// ------------------------------------------------------------ real time

const FIGURES = ["tbrCorrIndex", "logTbr", "alphaAsymmetry", "logBetaRatio", "logSlowFast", "logSlowFast2",
                 "alpha", "beta", "theta", "delta", "gamma"];
const FLAGS = ["stepDone", "resultValid", "signalCode0", "signalCode1", "amplitudeFlag"];

// Rows written by the module (13 doubles, 5 ints each) as one typed array per field.
function steps(s, f, i, rows) {
  const d = f64At(f, 13 * rows), k = i32At(i, 5 * rows);
  const out = { length: rows, sample: new Float64Array(rows), timeS: new Float64Array(rows) };
  for (const name of FIGURES) out[name] = new Float64Array(rows);
  for (const name of FLAGS) out[name] = new Int32Array(rows);
  for (let r = 0; r < rows; ++r) {
    out.sample[r] = d[13 * r];
    out.timeS[r] = d[13 * r + 1];
    for (let j = 0; j < 11; ++j) out[FIGURES[j]][r] = d[13 * r + 2 + j];
    for (let j = 0; j < 5; ++j) out[FLAGS[j]][r] = k[5 * r + j];
  }
  return out;
}

const headbands = new FinalizationRegistry((ptr) => M._algjs_headband_destroy(ptr));
const sleeps = new FinalizationRegistry((ptr) => M._algjs_sleep_destroy(ptr));

/**
 * Real-time state of one headband.  `process()` takes one block of 58 values (channel 0's 29 samples, then
 * channel 1's); `feed()` takes any number of samples per channel and keeps a remainder for the next call.
 * Release it with `free()` (or `using`); a forgotten one is released when it is garbage-collected.
 */
export class Headband {
  #ptr;

  constructor() {
    this.#ptr = M._algjs_headband_create();
    if (!this.#ptr) throw new RangeError("out of memory in the WebAssembly module");
    headbands.register(this, this.#ptr, this);
  }

  #live() {
    if (!this.#ptr) throw new TypeError("this Headband was freed; create a new one");
    return this.#ptr;
  }

  /** One block; the result of that block, with `sample` (end of the analysis window at a step). */
  process(samples) {
    const h = this.#live();
    const x = block(samples, BLOCK);
    if (M._algjs_headband_pending(h) !== 0)
      throw new RangeError(`samples: ${M._algjs_headband_pending(h)} samples per channel from feed() are waiting for a ` +
                           "full block; feed the rest, or reset()");
    return withScratch((s) => {
      const p = s.f64(x), f = s.alloc(8 * 13), i = s.alloc(4 * 5);
      check(M._algjs_headband_block(h, p, f, i));
      const d = f64At(f, 13), k = i32At(i, 5);
      const r = { sample: d[0], timeS: d[1] };
      FIGURES.forEach((name, j) => { r[name] = d[2 + j]; });
      FLAGS.forEach((name, j) => { r[name] = k[j]; });
      r.stepDone = r.stepDone !== 0;
      r.resultValid = r.resultValid !== 0;
      r.amplitudeFlag = r.amplitudeFlag !== 0;
      return r;
    });
  }

  /**
   * Samples [channel0, channel1] of any length; the analysis steps they completed (every block with
   * `everyBlock`), one typed array per field.
   */
  feed(samples, { everyBlock = false } = {}) {
    const h = this.#live();
    const [c0, c1] = channels(samples);
    return withScratch((s) => {
      const n = c0.length, cap = Math.floor((M._algjs_headband_pending(h) + n) / BLOCK) + 1;
      const p0 = s.f64(c0), p1 = s.f64(c1), f = s.alloc(8 * 13 * cap), i = s.alloc(4 * 5 * cap);
      const rows = check(M._algjs_headband_feed(h, p0, p1, n, everyBlock ? 1 : 0, f, i, cap));
      return steps(s, f, i, rows);
    });
  }

  /** Back to a fresh headband (state, waiting samples and count). */
  reset() { check(M._algjs_headband_reset(this.#live())); }

  /** Samples per channel received since creation or reset. */
  get samplesFed() { return M._algjs_headband_fed(this.#live()); }

  /** Samples per channel waiting for a full block. */
  get pending() { return M._algjs_headband_pending(this.#live()); }

  /** Releases the state; later calls throw TypeError.  A second free() does nothing. */
  free() {
    if (!this.#ptr) return;
    headbands.unregister(this);
    M._algjs_headband_destroy(this.#ptr);
    this.#ptr = 0;
  }
}

/**
 * Real-time analysis of a whole recording by a fresh headband, as `alg realtime` runs it: one row per analysis
 * step (every 125 samples once the first 512 are in), or per 29-sample block with `everyBlock`; one typed
 * array per field (sample, timeS, stepDone, resultValid, signalCode0, signalCode1, tbrCorrIndex, logTbr,
 * alphaAsymmetry, logBetaRatio, logSlowFast, logSlowFast2, alpha, beta, theta, delta, gamma, amplitudeFlag).
 */
export function realtime(samples, { everyBlock = false } = {}) {
  const [c0, c1] = channels(samples);
  return withScratch((s) => {
    const n = c0.length, cap = Math.floor(n / BLOCK) + 1;
    const p0 = s.f64(c0), p1 = s.f64(c1), f = s.alloc(8 * 13 * cap), i = s.alloc(4 * 5 * cap);
    const rows = check(M._algjs_realtime(p0, p1, n, everyBlock ? 1 : 0, f, i, cap));
    return steps(s, f, i, rows);
  });
}

// ------------------------------------------------------------ sleep

const MAX_SLEEP_SAMPLES = 2 ** 31 - 1 - SLEEP_BLOCK;

/**
 * Sleep-path state of one recording: blocks of 32 values (channel 0's 16 samples, then channel 1's), in
 * order.  `process()` returns 0 until sleep with regular spindles is confirmed, then that sample index.
 */
export class Sleep {
  #ptr;
  #samples = 0;

  constructor() {
    this.#ptr = M._algjs_sleep_create();
    if (!this.#ptr) throw new RangeError("out of memory in the WebAssembly module");
    sleeps.register(this, this.#ptr, this);
  }

  #live() {
    if (!this.#ptr) throw new TypeError("this Sleep was freed; create a new one");
    return this.#ptr;
  }

  process(samples) {
    const p = this.#live();
    const x = block(samples, SLEEP_BLOCK);
    if (this.#samples + SLEEP_BLOCK > MAX_SLEEP_SAMPLES)
      throw new RangeError("samples: the sleep path follows at most 2**31 - 17 samples (about 99 days) per recording; " +
                           `found ${this.#samples + SLEEP_BLOCK} in all (start a new Sleep)`);
    const confirmed = withScratch((s) => M._algjs_sleep_process(p, s.f64(x)));
    this.#samples += SLEEP_BLOCK;
    return confirmed;
  }

  #state() {
    const p = this.#live();
    return withScratch((s) => {
      const q = s.alloc(4 * 7), f = s.alloc(8 * 8), i = s.alloc(4 * 9);
      M._algjs_sleep_state(p, q, f, i);
      return { q: i32At(q, 7), f: f64At(f, 8), i: i32At(i, 9) };
    });
  }

  /** Artifact and amplitude bookkeeping after the last block. */
  quality() {
    const { q } = this.#state();
    return { stepDone: q[0] !== 0, blockCount: q[1], artifactFlag: q[2] !== 0, artifactHold: q[3],
             amplitudeFlag: q[4] !== 0, amplitudeHold: q[5], badSignal: q[6] !== 0 };
  }

  /** Onset and spindle results after the last block (sample indices; 0 = not yet). */
  spindles() {
    const { f, i } = this.#state();
    return { dropOnsetTime: f[0], dropOnsetValue: f[1], steadyOnsetTime: f[2], steadyOnsetValue: f[3],
             currentRms: f[4], rmsThreshold: f[5], olderHalfStd: f[6], hfSmoothed: f[7], onsetIndex: i[0],
             spindleEnd: Int32Array.from(i.subarray(1, 7)), spindleStart: i[7], sleepConfirmIndex: i[8] };
  }

  /** A new recording: clock, onset and spindles cleared, histories and filter states kept. */
  reset() {
    M._algjs_sleep_reset(this.#live());
    this.#samples = 0;
  }

  free() {
    if (!this.#ptr) return;
    sleeps.unregister(this);
    M._algjs_sleep_destroy(this.#ptr);
    this.#ptr = 0;
  }
}

/**
 * Sleep onset and regular spindles of a whole night [channel0, channel1], as `alg sleep --json` reports them
 * (its record: onset, spindles, confirmation or the reason there is none).
 */
export function sleep(samples) {
  const [c0, c1] = channels(samples);
  return withScratch((s) => {
    check(M._algjs_sleep_night(s.f64(c0), s.f64(c1), c0.length));
    return JSON.parse(text(M._algjs_text(0)));
  });
}

// ------------------------------------------------------------ coherence

/**
 * Inter-channel coherence window by window: 512-sample windows starting `hop` samples apart; per window the
 * library's 4-8 Hz coherence and the mean magnitude-squared coherence in five bands (NaN where a channel has
 * no power), one typed array per field.
 */
export function coherence(samples, { hop = 512 } = {}) {
  integer(hop, "hop", 1, 2 ** 31 - 1);
  const [c0, c1] = channels(samples, COHERENCE_WINDOW);
  return withScratch((s) => {
    const n = c0.length, cap = Math.floor((n - COHERENCE_WINDOW) / hop) + 1;
    const out = s.alloc(8 * 6 * cap);
    const w = check(M._algjs_coherence(s.f64(c0), s.f64(c1), n, hop, out, cap));
    const d = f64At(out, 6 * w);
    const names = ["coherence", "coh1To4", "coh4To8", "coh8To13", "coh13To37", "coh37To45"];
    const r = { length: w, sample: new Float64Array(w), timeS: new Float64Array(w) };
    for (const name of names) r[name] = new Float64Array(w);
    for (let k = 0; k < w; ++k) {
      r.sample[k] = k * hop;
      r.timeS[k] = (k * hop) / RATE_HZ;
      names.forEach((name, j) => { r[name][k] = d[6 * k + j]; });
    }
    return r;
  });
}

// ------------------------------------------------------------ reports

const FOCUS_KINDS = { attention: 0, stress: 2, fatigue: 3, score: 4 };

/** Focus report of index values (for attention, e.g. the logTbr of each step). */
export function focus(values, { kind: k = "attention" } = {}) {
  if (typeof k !== "string" || !(k in FOCUS_KINDS))
    throw new RangeError(`kind: expected one of 'attention', 'stress', 'fatigue', 'score', found ${typeof k === "string" ? `'${k}'` : kind(k)}`);
  const x = series(values);
  return withScratch((s) => {
    const n = x.length, sc = s.alloc(8 * n), f = s.alloc(16), r = s.alloc(4);
    check(M._algjs_focus(s.f64(x), n, FOCUS_KINDS[k], sc, f, r));
    const mm = f64At(f, 2);
    return { mean: mm[0], max: mm[1], rank: i32At(r, 1)[0], scores: f64At(sc, n) };
  });
}

/**
 * TBR training report.  A value within 0.001 of 1000.0, or NaN, is invalid and left out; at least 122 valid
 * values are needed (the 120-value baseline and two more).
 */
export function tbrReport(values) {
  const x = series(values, 1, true);
  let valid = 0;
  for (const v of x) if (!(Number.isNaN(v) || Math.abs(v - 1000.0) <= 0.001)) ++valid;
  if (valid < 122)
    throw new RangeError(`series: expected at least 122 valid values (a 120-value baseline and two more), found ${valid}`);
  return withScratch((s) => {
    const n = x.length;
    const curve = s.alloc(8 * n), flags = s.alloc(4 * n), down = s.alloc(4 * n), up = s.alloc(4 * n);
    const i = s.alloc(4 * 9), f = s.alloc(8 * 4);
    check(M._algjs_tbr_report(s.f64(x), n, curve, flags, down, up, i, f));
    const v = i32At(i, 9), g = f64At(f, 4);
    const clamp = (c) => Math.min(Math.max(c, 0), n);
    return { lowPercent: v[0], hasInvalid: v[1] !== 0, curve: f64At(curve, n), validFlags: i32At(flags, n),
             invalidCount: v[2], aboveCount: v[3], betweenCount: v[4], belowCount: v[5], invalidTotal: v[6],
             maxValue: g[0], minValue: g[1], downIndex: i32At(down, clamp(v[7])), downCount: v[7],
             upIndex: i32At(up, clamp(v[8])), upCount: v[8], upper: g[2], lower: g[3] };
  });
}

/** TBR display wave against the band (low, high], in single precision; values equal to float32 9.8 are gaps. */
export function tbrWave(values, { high, low } = {}) {
  const x = Float32Array.from(series(values));
  real(high, "high");
  real(low, "low");
  if (!(Math.fround(high) > Math.fround(low)))
    throw new RangeError(`high and low: expected high > low, found high=${num(high)}, low=${num(low)}`);
  return withScratch((s) => {
    const n = x.length, q = Math.floor(n / 4);
    const wave = s.alloc(4 * n), rise = s.alloc(4 * q), fall = s.alloc(4 * q), i = s.alloc(4 * 9), e = s.alloc(8);
    check(M._algjs_tbr_wave(s.f32(x), n, high, low, wave, rise, fall, i, e));
    const v = i32At(i, 9), g = f32At(e, 2);
    const clamp = (c) => Math.min(Math.max(c, 0), q);
    return { reserved: v[0], hasInvalid: v[1] !== 0, invalidCount: v[2], aboveCount: v[3], betweenCount: v[4],
             belowCount: v[5], maxValue: g[0], minValue: g[1], wave: f32At(wave, n), length: v[6],
             riseIndex: i32At(rise, clamp(v[7])), riseCount: v[7], fallIndex: i32At(fall, clamp(v[8])), fallCount: v[8] };
  });
}

/** Five radar-chart scores of at least 179 values (the baseline, values 59..178, must keep some spread). */
export function radar(values) {
  const x = series(values, 179);
  return withScratch((s) => {
    const o = s.alloc(4 * 5);
    if (check(M._algjs_radar(s.f64(x), x.length, o)) === 1)
      throw new RangeError("series: the radar baseline (values 59-178) has no spread after outlier cleaning, " +
                           "so every score would be a division by zero");
    const v = i32At(o, 5);
    return { spreadScore: v[0], lowShareScore: v[1], trendScore: v[2], peakScore: v[3], meanScore: v[4] };
  });
}

/** Mindfulness score of per-step fractions (a value counts as good strictly above 0.38). */
export function mindfulness(values) {
  const x = series(values);
  return withScratch((s) => {
    const i = s.alloc(8), f = s.alloc(16);
    check(M._algjs_mindfulness(s.f64(x), x.length, i, f));
    const v = i32At(i, 2), g = f64At(f, 2);
    return { stability: v[0], potential: g[0], percent: g[1], score: v[1] };
  });
}

/** Five-point moving average (the first and last two values kept). */
export function smooth(values) {
  const x = series(values);
  return withScratch((s) => {
    const y = s.alloc(8 * x.length);
    check(M._algjs_smooth(s.f64(x), x.length, y));
    return f64At(y, x.length);
  });
}

/** Linear map with upper to 60 and lower to 40, clamped to 0..100. */
export function quantize(values, { upper, lower } = {}) {
  const x = series(values);
  real(upper, "upper");
  real(lower, "lower");
  if (upper === lower) throw new RangeError(`upper and lower: expected two different values, found both ${num(upper)}`);
  return withScratch((s) => {
    const y = s.alloc(8 * x.length);
    check(M._algjs_quantize(s.f64(x), x.length, upper, lower, y));
    return f64At(y, x.length);
  });
}

// ------------------------------------------------------------ frames

/** One hexadecimal text frame of the headband (surrounding whitespace stripped). */
export function parseFrame(frame) {
  if (typeof frame !== "string") throw new TypeError(`text: expected a string, found ${kind(frame)}`);
  const t = frame.trim();
  for (let k = 0; k < t.length; ++k) {
    const c = t.charCodeAt(k);
    if (c === 0) throw new RangeError(`text: expected hexadecimal digits, found a NUL character at position ${k}`);
    if (c > 127) throw new RangeError(`text: expected hexadecimal digits, found the character '${t[k]}' at position ${k}`);
  }
  return withScratch((s) => {
    const p = s.alloc(t.length + 1);
    M.stringToUTF8(t, p, t.length + 1);
    const i = s.alloc(4 * 6), x = s.alloc(8 * 100), fl = s.alloc(4 * 100);
    M._algjs_parse_frame(p, i, x, fl);
    const v = i32At(i, 6), d = f64At(x, 100), g = i32At(fl, 100);
    const n = Math.min(Math.max(v[2], 0), 50);
    return { valid: v[0] !== 0, frameType: v[1], sampleCount: v[2],
             samples: [d.slice(0, n), d.slice(50, 50 + n)],
             flags: [Uint8Array.from(g.subarray(0, n), (b) => (b ? 1 : 0)), Uint8Array.from(g.subarray(50, 50 + n), (b) => (b ? 1 : 0))],
             hasMarker: v[3] !== 0, markerIndex: v[4], markerValue: v[5] };
  });
}

// ------------------------------------------------------------ the session

let assetsSet = false;

/** Hands the vendored Vega, Vega-Lite and vega-embed builds (their text) to the report page of `session()`. */
export function setReportAssets(vega, vegaLite, vegaEmbed) {
  for (const [v, name] of [[vega, "vega"], [vegaLite, "vegaLite"], [vegaEmbed, "vegaEmbed"]])
    if (typeof v !== "string") throw new TypeError(`${name}: expected the library's text, found ${kind(v)}`);
  withScratch((s) => {
    const put = (v) => { const n = M.lengthBytesUTF8(v) + 1, p = s.alloc(n); M.stringToUTF8(v, p, n); return p; };
    M._algjs_set_assets(put(vega), put(vegaLite), put(vegaEmbed));
  });
  assetsSet = true;
}

/**
 * `alg session` on a recording held in memory: device frames or CSV/open-EEG text (EDF is not read here).
 * `name` is the file name the summary shows; `data` its bytes (Uint8Array) or text.  Returns the summary
 * `alg session --json` writes (`json`, and its text `jsonText`), the text summary (`text`) and, with
 * `html: true` (after setReportAssets), the report page.
 */
export function session(name, data, { format = "auto", notch = 0, html = false } = {}) {
  if (typeof name !== "string" || name === "" || name.includes("/") || name.includes("\0"))
    throw new TypeError(`name: expected a file name without '/', found ${typeof name === "string" ? JSON.stringify(name) : kind(name)}`);
  const bytes = typeof data === "string" ? new TextEncoder().encode(data) : data;
  if (!(bytes instanceof Uint8Array)) throw new TypeError(`data: expected a Uint8Array or a string, found ${kind(data)}`);
  if (!["auto", "csv", "frames"].includes(format))
    throw new RangeError(`format: expected one of 'auto', 'csv', 'frames', found ${JSON.stringify(format)}`);
  if (![0, 50, 60].includes(notch)) throw new RangeError(`notch: expected 0, 50 or 60, found ${String(notch)}`);
  if (html && !assetsSet) throw new TypeError("html: call setReportAssets() with the Vega builds first");
  const dir = "/session";
  if (!M.FS.analyzePath(dir).exists) M.FS.mkdir(dir);
  M.FS.chdir(dir);
  M.FS.writeFile(name, bytes);
  try {
    return withScratch((s) => {
      const put = (v) => { const n = M.lengthBytesUTF8(v) + 1, p = s.alloc(n); M.stringToUTF8(v, p, n); return p; };
      // A recording the reader refuses is an Error with the tool's message.
      if (M._algjs_session(put(name), put(format), notch, html ? 1 : 0) < 0) throw new Error(text(M._algjs_error()));
      const jsonText = text(M._algjs_text(0));
      const out = { json: JSON.parse(jsonText), jsonText, text: text(M._algjs_text(2)) };
      if (html) out.html = text(M._algjs_text(1));
      return out;
    });
  } finally {
    M.FS.unlink(name);
  }
}

if (typeof Symbol.dispose === "symbol") {
  Headband.prototype[Symbol.dispose] = Headband.prototype.free;
  Sleep.prototype[Symbol.dispose] = Sleep.prototype.free;
}
