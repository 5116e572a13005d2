// Tests of the Java bindings: every result of the shared fixture streams
// hashes to the digest the native build wrote (see bindings/fixtures),
// handles kept apart give each stream's own result, and bad input, use after
// close and use from two threads at once give clear exceptions.
//
//   java -Djava.library.path=DIR -cp CLASSES BindingTests FIXTURE_DIR
import alg.algorithm.Headband;
import alg.algorithm.Library;
import alg.algorithm.Reports;
import alg.algorithm.Result;
import alg.algorithm.Sleep;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicReference;

public final class BindingTests {
    // ------------------------------------------------------------ digests

    static final class Digest {
        private long h = 0xcbf29ce484222325L;

        private void b(long v) {
            h ^= v & 0xff;
            h *= 0x100000001b3L;
        }

        void u64(long v) { for (int i = 0; i < 8; ++i) b(v >>> (8 * i)); }
        void i32(int v) { for (int i = 0; i < 4; ++i) b(v >>> (8 * i)); }
        void bool(boolean v) { i32(v ? 1 : 0); }
        void f64(double v) { u64(Double.doubleToRawLongBits(v)); }
        void f32(float v) { i32(Float.floatToRawIntBits(v)); }
        void f64s(double[] a) { for (double v : a) f64(v); }
        void i32s(int[] a) { for (int v : a) i32(v); }
        String hex() { return String.format("%016x", h); }
    }

    static void add(Digest d, Result r) {
        for (double v : new double[] {r.tbrCorrIndex, r.logTbr, r.alphaAsymmetry, r.logBetaRatio, r.logSlowFast, r.logSlowFast2,
                                      r.alpha, r.beta, r.theta, r.delta, r.gamma})
            d.f64(v);
        d.bool(r.resultValid);
        d.i32(r.signalCode0);
        d.i32(r.signalCode1);
        d.bool(r.stepDone);
    }

    // ------------------------------------------------------------ fixtures

    record Fixture(String kind, String name, String input, String digest, double[] params) {}

    static Path dir;
    static final List<Fixture> fixtures = new ArrayList<>();

    static ByteBuffer bytes(String file) throws IOException {
        return ByteBuffer.wrap(Files.readAllBytes(dir.resolve(file))).order(ByteOrder.LITTLE_ENDIAN);
    }

    static double[] doubles(String file) throws IOException {
        ByteBuffer b = bytes(file);
        double[] a = new double[b.remaining() / 8];
        b.asDoubleBuffer().get(a);
        return a;
    }

    static float[] floats(String file) throws IOException {
        ByteBuffer b = bytes(file);
        float[] a = new float[b.remaining() / 4];
        b.asFloatBuffer().get(a);
        return a;
    }

    /** Blocks of a recording (channel 0's n samples, then channel 1's) as the library takes them. */
    static List<double[]> blocks(double[] rec, int block) {
        int n = rec.length / 2;
        List<double[]> out = new ArrayList<>();
        for (int at = 0; at + block <= n; at += block) {
            double[] b = new double[2 * block];
            System.arraycopy(rec, at, b, 0, block);
            System.arraycopy(rec, n + at, b, block, block);
            out.add(b);
        }
        return out;
    }

    static Fixture fixture(String kind, String name) {
        return fixtures.stream().filter(f -> f.kind.equals(kind) && f.name.equals(name)).findFirst().orElseThrow();
    }

    static String headbandDigest(Headband hb, double[] rec) {
        Digest d = new Digest();
        for (double[] b : blocks(rec, Library.BLOCK)) add(d, hb.process(b));
        return d.hex();
    }

    static String compute(Fixture f) throws IOException {
        Digest d = new Digest();
        switch (f.kind) {
            case "headband" -> {
                try (Headband hb = new Headband()) {
                    return headbandDigest(hb, doubles(f.input));
                }
            }
            case "sleep" -> {
                try (Sleep s = new Sleep()) {
                    for (double[] b : blocks(doubles(f.input), Library.SLEEP_BLOCK)) {
                        d.i32(s.process(b));
                        Sleep.Spindles sp = s.spindles();
                        d.bool(s.quality().badSignal);
                        d.i32(sp.onsetIndex);
                        d.i32(sp.spindleEnd()[5]);
                        d.f64(sp.currentRms);
                        d.f64(sp.rmsThreshold);
                    }
                }
            }
            case "coherence" -> {
                double[] rec = doubles(f.input);
                int n = rec.length / 2;
                double[] ch0 = java.util.Arrays.copyOfRange(rec, 0, n), ch1 = java.util.Arrays.copyOfRange(rec, n, 2 * n);
                for (Reports.CoherenceWindow w : Reports.coherence(ch0, ch1, (int) f.params[0]))
                    for (double v : new double[] {w.coherence, w.coh1To4, w.coh4To8, w.coh8To13, w.coh13To37, w.coh37To45}) d.f64(v);
            }
            case "focus" -> {
                Reports.FocusKind kind = switch ((int) f.params[0]) {
                    case 0 -> Reports.FocusKind.ATTENTION;
                    case 2 -> Reports.FocusKind.STRESS;
                    case 3 -> Reports.FocusKind.FATIGUE;
                    default -> Reports.FocusKind.SCORE;
                };
                Reports.Focus r = Reports.focus(doubles(f.input), kind);
                d.f64(r.mean);
                d.f64(r.max);
                d.i32(r.rank);
                d.f64s(r.scores());
            }
            case "tbr_report" -> {
                Reports.Tbr r = Reports.tbr(doubles(f.input));
                d.i32(r.lowPercent);
                d.bool(r.hasInvalid);
                d.f64s(r.curve());
                d.i32s(r.validFlags());
                for (int v : new int[] {r.invalidCount, r.aboveCount, r.betweenCount, r.belowCount, r.invalidTotal}) d.i32(v);
                d.f64(r.maxValue);
                d.f64(r.minValue);
                d.i32s(r.downIndex());
                d.i32(r.downCount);
                d.i32s(r.upIndex());
                d.i32(r.upCount);
                d.f64(r.upper);
                d.f64(r.lower);
            }
            case "tbr_wave" -> {
                Reports.Wave r = Reports.wave(floats(f.input), (float) f.params[0], (float) f.params[1]);
                d.i32(r.reserved);
                d.bool(r.hasInvalid);
                for (int v : new int[] {r.invalidCount, r.aboveCount, r.betweenCount, r.belowCount}) d.i32(v);
                d.f32(r.maxValue);
                d.f32(r.minValue);
                for (float v : r.wave()) d.f32(v);
                d.i32(r.length);
                d.i32s(r.riseIndex());
                d.i32(r.riseCount);
                d.i32s(r.fallIndex());
                d.i32(r.fallCount);
            }
            case "radar" -> {
                Reports.Radar r = Reports.radar(doubles(f.input));
                for (int v : new int[] {r.spreadScore, r.lowShareScore, r.trendScore, r.peakScore, r.meanScore}) d.i32(v);
            }
            case "mindfulness" -> {
                Reports.Mindfulness r = Reports.mindfulness(doubles(f.input));
                d.i32(r.stability);
                d.f64(r.potential);
                d.f64(r.percent);
                d.i32(r.score);
            }
            case "smooth" -> d.f64s(Reports.smooth(doubles(f.input)));
            case "quantize" -> d.f64s(Reports.quantize(doubles(f.input), f.params[0], f.params[1]));
            default -> throw new IOException("unknown fixture kind " + f.kind);
        }
        return d.hex();
    }

    // ------------------------------------------------------------ the tests

    static int failures;

    static void check(boolean ok, String what) {
        if (!ok) {
            ++failures;
            System.out.println("FAIL " + what);
        }
    }

    interface Action {
        void run() throws Exception;
    }

    static void expect(Class<? extends Exception> type, String what, String message, Action action) {
        try {
            action.run();
            check(false, what + ": no exception, expected " + type.getSimpleName());
        } catch (Exception e) {
            check(type.isInstance(e), what + ": " + e.getClass().getSimpleName() + ", expected " + type.getSimpleName());
            check(e.getMessage() != null && e.getMessage().startsWith(message),
                  what + ": message \"" + e.getMessage() + "\", expected \"" + message + "\"");
        }
    }

    static void digests() throws IOException {
        for (Fixture f : fixtures) {
            String got = compute(f);
            check(got.equals(f.digest), f.kind + " " + f.name + ": digest " + got + ", native " + f.digest);
        }
    }

    /** Two handles fed block by block in turn give each stream's own digest; a reset handle a fresh one's. */
    static void handlesApart() throws IOException {
        Fixture a = fixture("headband", "clean"), b = fixture("headband", "artifacts");
        List<double[]> ba = blocks(doubles(a.input), Library.BLOCK), bb = blocks(doubles(b.input), Library.BLOCK);
        try (Headband ha = new Headband(); Headband hb = new Headband()) {
            Digest da = new Digest(), db = new Digest();
            for (int i = 0; i < Math.max(ba.size(), bb.size()); ++i) {
                if (i < ba.size()) add(da, ha.process(ba.get(i)));
                if (i < bb.size()) add(db, hb.process(bb.get(i)));
            }
            check(da.hex().equals(a.digest) && db.hex().equals(b.digest), "two handles in turn: " + da.hex() + " " + db.hex());
            hb.reset();
            check(headbandDigest(hb, doubles(a.input)).equals(a.digest), "a reset handle gives a fresh handle's results");
        }
    }

    static void badInput() throws IOException {
        double[] block = new double[58], bad = new double[58], inf = new double[32];
        bad[29 + 3] = Double.NaN;
        inf[5] = Double.NEGATIVE_INFINITY;
        double[] series = new double[200];
        for (int i = 0; i < series.length; ++i) series[i] = 1 + 0.1 * Math.sin(i);
        double[] fewValid = series.clone(), withInf = series.clone();
        for (int i = 100; i < series.length; ++i) fewValid[i] = 1000.0;
        withInf[7] = Double.POSITIVE_INFINITY;
        Headband hb = new Headband();
        Sleep sl = new Sleep();
        Class<IllegalArgumentException> arg = IllegalArgumentException.class;
        expect(arg, "short block", "samples: expected 58 values (29 per channel, channel 0 first), found 57", () -> hb.process(new double[57]));
        expect(arg, "NaN sample", "samples: expected finite microvolts, found nan at channel 1, sample 3", () -> hb.process(bad));
        expect(NullPointerException.class, "null block", "samples: expected an array of 58 values, found null", () -> hb.process(null));
        expect(arg, "sleep block", "samples: expected 32 values (16 per channel, channel 0 first), found 58", () -> sl.process(block));
        expect(arg, "sleep -inf", "samples: expected finite microvolts, found -inf at channel 0, sample 5", () -> sl.process(inf));
        expect(arg, "empty series", "series: expected at least 1 value, found an empty series", () -> Reports.smooth(new double[0]));
        expect(arg, "inf in series", "series: expected finite values, found inf at index 7", () -> Reports.mindfulness(withInf));
        expect(arg, "inf in TBR", "series: expected finite values or NaN, found inf at index 7", () -> Reports.tbr(withInf));
        expect(arg, "few valid TBR", "series: expected at least 122 valid values (a 120-value baseline and two more), found 100",
               () -> Reports.tbr(fewValid));
        expect(arg, "short radar", "series: expected at least 179 values, found 12 values", () -> Reports.radar(new double[12]));
        expect(arg, "flat radar", "series: the radar baseline (values 59-178) has no spread", () -> Reports.radar(new double[200]));
        expect(arg, "equal quantize", "upper and lower: expected two different values, found both 1.0", () -> Reports.quantize(series, 1, 1));
        expect(arg, "wave band", "high and low: expected high > low, found high=0.5, low=1.0", () -> Reports.wave(new float[10], 0.5f, 1f));
        expect(arg, "wave NaN edge", "high: expected a finite number, found nan", () -> Reports.wave(new float[10], Float.NaN, 1f));
        expect(arg, "short coherence", "samples: expected at least one window of 512 samples per channel, found 100",
               () -> Reports.coherence(new double[100], new double[100], 512));
        expect(arg, "unequal channels", "samples: expected two channels of equal length, found 600 and 599",
               () -> Reports.coherence(new double[600], new double[599], 512));
        expect(arg, "hop 0", "hop: expected 1 .. 2147483647, found 0", () -> Reports.coherence(new double[600], new double[600], 0));
        expect(arg, "channel 2", "channel: expected 0 .. 1, found 2", () -> Library.signalCodeName(1, 2));
        // A refused block leaves the handle as it was.
        Fixture clean = fixture("headband", "clean");
        try (Headband h = new Headband()) {
            try {
                h.process(bad);
            } catch (IllegalArgumentException expected) {
            }
            check(headbandDigest(h, doubles(clean.input)).equals(clean.digest), "a refused block changes nothing");
        }
        hb.close();
        sl.close();
        hb.close();  // twice is harmless
        Class<IllegalStateException> state = IllegalStateException.class;
        expect(state, "process after close", "this Headband is closed; create a new one", () -> hb.process(block));
        expect(state, "reset after close", "this Headband is closed", hb::reset);
        expect(state, "sleep after close", "this Sleep is closed", () -> sl.process(new double[32]));
        expect(state, "quality after close", "this Sleep is closed", sl::quality);
    }

    /** Two threads on one headband: the one that finds it busy is told so. */
    static void twoThreads() throws InterruptedException {
        double[] block = new double[58];
        for (int i = 0; i < 58; ++i) block[i] = Math.sin(i);
        try (Headband hb = new Headband()) {
            AtomicReference<String> seen = new AtomicReference<>();
            Runnable run = () -> {
                for (int i = 0; i < 200000 && seen.get() == null; ++i) {
                    try {
                        hb.process(block);
                    } catch (IllegalStateException e) {
                        seen.set(e.getMessage());
                    }
                }
            };
            Thread t1 = new Thread(run), t2 = new Thread(run);
            t1.start();
            t2.start();
            t1.join();
            t2.join();
            check("this Headband is in use by another thread (use one object per thread, or a lock)".equals(seen.get()),
                  "concurrent use: " + (seen.get() == null ? "not detected" : seen.get()));
        }
    }

    static void names() {
        check(Library.signalCodeName(4, 0).equals("jump") && Library.signalCodeName(11, 1).equals("log_tbr_nan")
                  && Library.signalCodeName(99, 0).equals("unknown"),
              "signal code names");
        check(Library.version().split("\\.").length == 3, "version " + Library.version());
        check(Library.selfCheck() == 0, "the library's self-check: stage " + Library.selfCheck());
    }

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: java BindingTests FIXTURE_DIR");
            System.exit(2);
        }
        dir = Path.of(args[0]);
        for (String line : Files.readAllLines(dir.resolve("fixtures.txt"))) {
            if (line.startsWith("#") || line.isBlank()) continue;
            String[] w = line.split(" ");
            double[] p = new double[w.length - 4];
            for (int i = 4; i < w.length; ++i) p[i - 4] = Double.parseDouble(w[i]);
            fixtures.add(new Fixture(w[0], w[1], w[2], w[3], p));
        }
        Map<String, Action> tests = new LinkedHashMap<>();
        tests.put("digests", BindingTests::digests);
        tests.put("handles apart", BindingTests::handlesApart);
        tests.put("bad input", BindingTests::badInput);
        tests.put("two threads", BindingTests::twoThreads);
        tests.put("names", BindingTests::names);
        for (Map.Entry<String, Action> t : tests.entrySet()) {
            int before = failures;
            try {
                t.getValue().run();
            } catch (Exception e) {
                check(false, t.getKey() + ": " + e);
            }
            System.out.println((failures == before ? "ok   " : "FAIL ") + t.getKey());
        }
        System.out.println(failures == 0 ? "all passed (" + fixtures.size() + " fixtures)" : failures + " failure(s)");
        System.exit(failures == 0 ? 0 : 1);
    }
}
