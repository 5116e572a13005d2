// Type declarations of alg_algorithm.mjs (the WebAssembly build of the
// alg_algorithm library).  Samples are microvolts at 250 Hz; two-channel
// input is [channel0, channel1].  Wrong types throw TypeError, wrong lengths
// or non-finite values RangeError; a freed handle throws TypeError.

/** Numbers accepted as input: a Float64Array, another typed array or an array of numbers. */
export type Values = Float64Array | Float32Array | Int32Array | Int16Array | Uint16Array | Uint8Array | number[];
/** Two channels of equal length. */
export type Channels = readonly [Values, Values];

export const RATE_HZ: 250;
export const BLOCK: 29;
export const SLEEP_BLOCK: 16;
export const COHERENCE_WINDOW: 512;

/** Version of the C library, e.g. "1.0.0". */
export function version(): string;
/** The library's self-check: 0 when every bit of its built-in recording agrees, else the first stage that differs (1 real time, 2 sleep, 3 reports). */
export function selfCheck(): number;
/** "clean", "saturation", "peak_25hz", "peak_50hz", "jump", "flat_line", "correlation_nan", "log_tbr_nan", "correlation_infinite" or "unknown". */
export function signalCodeName(code: number, channel?: 0 | 1): string;

/** The result of one 29-sample block; the figures are 0 unless stepDone. */
export interface BlockResult {
  /** At a step, the end of its 512-sample analysis window; otherwise the samples fed so far. */
  sample: number;
  timeS: number;
  tbrCorrIndex: number;
  logTbr: number;
  alphaAsymmetry: number;
  logBetaRatio: number;
  logSlowFast: number;
  logSlowFast2: number;
  alpha: number;
  beta: number;
  theta: number;
  delta: number;
  gamma: number;
  stepDone: boolean;
  resultValid: boolean;
  signalCode0: number;
  signalCode1: number;
  amplitudeFlag: boolean;
}

/** Rows of analysis steps (or blocks), one typed array per field. */
export interface Steps {
  length: number;
  sample: Float64Array;
  timeS: Float64Array;
  tbrCorrIndex: Float64Array;
  logTbr: Float64Array;
  alphaAsymmetry: Float64Array;
  logBetaRatio: Float64Array;
  logSlowFast: Float64Array;
  logSlowFast2: Float64Array;
  alpha: Float64Array;
  beta: Float64Array;
  theta: Float64Array;
  delta: Float64Array;
  gamma: Float64Array;
  stepDone: Int32Array;
  resultValid: Int32Array;
  signalCode0: Int32Array;
  signalCode1: Int32Array;
  amplitudeFlag: Int32Array;
}

/** Real-time state of one headband (release with free(), or `using`). */
export class Headband {
  constructor();
  /** One block of 58 values: channel 0's 29 samples, then channel 1's. */
  process(samples: Values): BlockResult;
  /** Any number of samples per channel; a remainder waits for the next call. */
  feed(samples: Channels, options?: { everyBlock?: boolean }): Steps;
  reset(): void;
  readonly samplesFed: number;
  readonly pending: number;
  free(): void;
  [Symbol.dispose](): void;
}

/** A whole recording through a fresh headband, as `alg realtime` runs it. */
export function realtime(samples: Channels, options?: { everyBlock?: boolean }): Steps;

export interface SleepQuality {
  stepDone: boolean;
  blockCount: number;
  artifactFlag: boolean;
  artifactHold: number;
  amplitudeFlag: boolean;
  amplitudeHold: number;
  badSignal: boolean;
}

export interface SpindleState {
  dropOnsetTime: number;
  dropOnsetValue: number;
  steadyOnsetTime: number;
  steadyOnsetValue: number;
  currentRms: number;
  rmsThreshold: number;
  olderHalfStd: number;
  hfSmoothed: number;
  /** Sleep onset sample index; 0 while none was found. */
  onsetIndex: number;
  /** End times of the last six spindles, oldest first. */
  spindleEnd: Int32Array;
  spindleStart: number;
  sleepConfirmIndex: number;
}

/** Sleep-path state of one recording (release with free(), or `using`). */
export class Sleep {
  constructor();
  /** One block of 32 values: channel 0's 16 samples, then channel 1's.  0 until confirmed, then the sample index. */
  process(samples: Values): number;
  quality(): SleepQuality;
  spindles(): SpindleState;
  reset(): void;
  free(): void;
  [Symbol.dispose](): void;
}

/** The record `alg sleep --json` writes for a whole night. */
export interface SleepNight {
  samples: number;
  seconds: number;
  blocks: number;
  bad_blocks: number;
  dropped_samples: number;
  onset: null | { sample: number; time_s: number; found_at_sample: number; drop_criterion: boolean; steady_criterion: boolean };
  spindle_count: number;
  median_spindle_s: number | null;
  spindles_per_minute_after_onset: number | null;
  spindles: { start_sample: number; end_sample: number; start_s: number; end_s: number; isolated: boolean }[];
  rms_threshold: number;
  confirmed: null | { sample: number; time_s: number; found_at_sample: number };
  reason?: string;
}
export function sleep(samples: Channels): SleepNight;

export interface CoherenceWindows {
  length: number;
  sample: Float64Array;
  timeS: Float64Array;
  coherence: Float64Array;
  coh1To4: Float64Array;
  coh4To8: Float64Array;
  coh8To13: Float64Array;
  coh13To37: Float64Array;
  coh37To45: Float64Array;
}
export function coherence(samples: Channels, options?: { hop?: number }): CoherenceWindows;

export interface FocusReport { mean: number; max: number; rank: number; scores: Float64Array }
export function focus(series: Values, options?: { kind?: "attention" | "stress" | "fatigue" | "score" }): FocusReport;

export interface TbrReport {
  lowPercent: number;
  hasInvalid: boolean;
  curve: Float64Array;
  validFlags: Int32Array;
  invalidCount: number;
  aboveCount: number;
  betweenCount: number;
  belowCount: number;
  invalidTotal: number;
  maxValue: number;
  minValue: number;
  downIndex: Int32Array;
  downCount: number;
  upIndex: Int32Array;
  upCount: number;
  upper: number;
  lower: number;
}
export function tbrReport(series: Values): TbrReport;

export interface TbrWave {
  reserved: number;
  hasInvalid: boolean;
  invalidCount: number;
  aboveCount: number;
  betweenCount: number;
  belowCount: number;
  maxValue: number;
  minValue: number;
  wave: Float32Array;
  length: number;
  riseIndex: Int32Array;
  riseCount: number;
  fallIndex: Int32Array;
  fallCount: number;
}
export function tbrWave(series: Values, options: { high: number; low: number }): TbrWave;

export interface RadarScores { spreadScore: number; lowShareScore: number; trendScore: number; peakScore: number; meanScore: number }
export function radar(series: Values): RadarScores;

export interface MindfulnessScore { stability: number; potential: number; percent: number; score: number }
export function mindfulness(series: Values): MindfulnessScore;

export function smooth(series: Values): Float64Array;
export function quantize(series: Values, options: { upper: number; lower: number }): Float64Array;

export interface Frame {
  valid: boolean;
  frameType: number;
  sampleCount: number;
  samples: [Float64Array, Float64Array];
  flags: [Uint8Array, Uint8Array];
  hasMarker: boolean;
  markerIndex: number;
  markerValue: number;
}
export function parseFrame(text: string): Frame;

/** Hands the vendored Vega, Vega-Lite and vega-embed builds (their text) to the report page of session(). */
export function setReportAssets(vega: string, vegaLite: string, vegaEmbed: string): void;

export interface Session {
  /** The summary `alg session --json` writes. */
  json: any;
  /** Its text, byte for byte. */
  jsonText: string;
  /** The text summary `alg session` prints. */
  text: string;
  /** The report page (with html: true). */
  html?: string;
}
/** `alg session` on a recording in memory (device frames or CSV/open-EEG text); throws Error with the reader's message. */
export function session(name: string, data: Uint8Array | string,
                        options?: { format?: "auto" | "csv" | "frames"; notch?: 0 | 50 | 60; html?: boolean }): Session;
