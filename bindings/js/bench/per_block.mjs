// Time per 29-sample block of the WebAssembly module under Node, on the
// stream of the native benchmark BM_EngineHandlePerBlock (one hour of
// rhythms, noise and mains hum): Headband.process block by block (the
// JavaScript API's checks and copies included) and realtime() on the whole
// hour.  Compare with `<build>/bench/alg_bench --benchmark_filter=EngineHandlePerBlock`.
//
//   node bindings/js/bench/per_block.mjs <dist>/alg_algorithm.mjs [repeats]
import { pathToFileURL } from "node:url";

const alg = await import(pathToFileURL(process.argv[2]).href);
const repeats = Number(process.argv[3] || 5);
const blocks = 31035;
const ch = [new Float64Array(blocks * 29), new Float64Array(blocks * 29)];
let s = 17n;
for (let b = 0; b < blocks; ++b)
  for (let c = 0; c < 2; ++c)
    for (let i = 0; i < 29; ++i) {
      const t = (b * 29 + i) / 250;
      s = (s * 6364136223846793005n + 1442695040888963407n) & 0xffffffffffffffffn;
      const noise = (Number(s >> 11n) / 9007199254740992 - 0.5) * 10;
      ch[c][b * 29 + i] = 14 * Math.sin(2 * Math.PI * (10 + c * 0.4) * t) + 7 * Math.sin(2 * Math.PI * 6 * t + c) +
                          4 * Math.sin(2 * Math.PI * 21 * t) + 3 * Math.sin(2 * Math.PI * 50 * t) + noise;
    }
const block = new Float64Array(58);
const best = (f) => {
  let min = Infinity;
  for (let r = 0; r < repeats; ++r) {
    const t0 = process.hrtime.bigint();
    f();
    min = Math.min(min, Number(process.hrtime.bigint() - t0) / 1e3 / blocks);
  }
  return min;
};
const perBlock = best(() => {
  const hb = new alg.Headband();
  for (let b = 0; b < blocks; ++b) {
    block.set(ch[0].subarray(b * 29, b * 29 + 29), 0);
    block.set(ch[1].subarray(b * 29, b * 29 + 29), 29);
    hb.process(block);
  }
  hb.free();
});
const bulk = best(() => alg.realtime(ch));
console.log(`Headband.process: ${perBlock.toFixed(2)} us per block; realtime(): ${bulk.toFixed(2)} us per block ` +
            `(best of ${repeats}, ${blocks} blocks, node ${process.version})`);
