// Tests of the C# bindings: every result of the shared fixture streams hashes
// to the digest the native build wrote (see bindings/fixtures), handles kept
// apart give each stream's own result, and bad input, use after Dispose and
// use from two threads at once give clear exceptions.
//
//   mono BindingTests.exe FIXTURE_DIR
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Threading;
using AlgAlgorithm;

static class BindingTests
{
    // ------------------------------------------------------------ digests

    sealed class Digest
    {
        ulong h = 0xcbf29ce484222325UL;
        void Byte(int b) { unchecked { h ^= (byte)b; h *= 0x100000001b3UL; } }
        public void U64(ulong v) { for (int i = 0; i < 8; ++i) Byte((int)(v >> (8 * i))); }
        public void I32(int v) { for (int i = 0; i < 4; ++i) Byte(v >> (8 * i)); }
        public void Bool(bool v) => I32(v ? 1 : 0);
        public void F64(double v) => U64((ulong)BitConverter.DoubleToInt64Bits(v));
        public void F32(float v) => I32(BitConverter.ToInt32(BitConverter.GetBytes(v), 0));
        public void F64s(ReadOnlySpan<double> a) { foreach (double v in a) F64(v); }
        public void I32s(ReadOnlySpan<int> a) { foreach (int v in a) I32(v); }
        public string Hex => h.ToString("x16");
    }

    static void Add(Digest d, in Result r)
    {
        foreach (double v in new[] { r.TbrCorrIndex, r.LogTbr, r.AlphaAsymmetry, r.LogBetaRatio, r.LogSlowFast, r.LogSlowFast2,
                                     r.Alpha, r.Beta, r.Theta, r.Delta, r.Gamma })
            d.F64(v);
        d.Bool(r.ResultValid);
        d.I32(r.SignalCode0);
        d.I32(r.SignalCode1);
        d.Bool(r.StepDone);
    }

    // ------------------------------------------------------------ fixtures

    sealed class Fixture
    {
        public string Kind, Name, Input, Digest;
        public double[] Params;
    }

    static string dir;
    static readonly List<Fixture> fixtures = new List<Fixture>();

    static double[] Doubles(string file)
    {
        byte[] b = File.ReadAllBytes(Path.Combine(dir, file));
        var a = new double[b.Length / 8];
        Buffer.BlockCopy(b, 0, a, 0, b.Length);
        return a;
    }

    static float[] Floats(string file)
    {
        byte[] b = File.ReadAllBytes(Path.Combine(dir, file));
        var a = new float[b.Length / 4];
        Buffer.BlockCopy(b, 0, a, 0, b.Length);
        return a;
    }

    // Blocks of a recording (channel 0's n samples then channel 1's), each as
    // the library takes it: block samples of channel 0, then of channel 1.
    static IEnumerable<double[]> Blocks(double[] rec, int block)
    {
        int n = rec.Length / 2;
        for (int at = 0; at + block <= n; at += block)
        {
            var b = new double[2 * block];
            Array.Copy(rec, at, b, 0, block);
            Array.Copy(rec, n + at, b, block, block);
            yield return b;
        }
    }

    static string HeadbandDigest(Headband hb, double[] rec)
    {
        var d = new Digest();
        foreach (double[] b in Blocks(rec, Sizes.Block))
        {
            Result r = hb.Process(b);
            Add(d, in r);
        }
        return d.Hex;
    }

    static string Compute(Fixture f)
    {
        var d = new Digest();
        switch (f.Kind)
        {
            case "headband":
                using (var hb = new Headband()) return HeadbandDigest(hb, Doubles(f.Input));
            case "sleep":
                using (var s = new Sleep())
                {
                    foreach (double[] b in Blocks(Doubles(f.Input), Sizes.SleepBlock))
                    {
                        d.I32(s.Process(b));
                        SpindleState sp = s.Spindles;
                        d.Bool(s.Quality.BadSignal);
                        d.I32(sp.OnsetIndex);
                        d.I32(sp.SpindleEnd(5));
                        d.F64(sp.CurrentRms);
                        d.F64(sp.RmsThreshold);
                    }
                    return d.Hex;
                }
            case "coherence":
            {
                double[] rec = Doubles(f.Input);
                int n = rec.Length / 2;
                foreach (CoherenceWindow w in Reports.Coherence(new ReadOnlySpan<double>(rec, 0, n), new ReadOnlySpan<double>(rec, n, n),
                                                                (int)f.Params[0]))
                    foreach (double v in new[] { w.Coherence, w.Coh1To4, w.Coh4To8, w.Coh8To13, w.Coh13To37, w.Coh37To45 })
                        d.F64(v);
                return d.Hex;
            }
            case "focus":
            {
                FocusReport r = Reports.Focus(Doubles(f.Input), (FocusKind)(int)f.Params[0]);
                d.F64(r.Mean);
                d.F64(r.Max);
                d.I32(r.Rank);
                d.F64s(r.Scores);
                return d.Hex;
            }
            case "tbr_report":
            {
                TbrReport r = Reports.Tbr(Doubles(f.Input));
                d.I32(r.LowPercent);
                d.Bool(r.HasInvalid);
                d.F64s(r.Curve);
                d.I32s(r.ValidFlags);
                foreach (int v in new[] { r.InvalidCount, r.AboveCount, r.BetweenCount, r.BelowCount, r.InvalidTotal }) d.I32(v);
                d.F64(r.MaxValue);
                d.F64(r.MinValue);
                d.I32s(r.DownIndex);
                d.I32(r.DownCount);
                d.I32s(r.UpIndex);
                d.I32(r.UpCount);
                d.F64(r.Upper);
                d.F64(r.Lower);
                return d.Hex;
            }
            case "tbr_wave":
            {
                TbrWave r = Reports.Wave(Floats(f.Input), (float)f.Params[0], (float)f.Params[1]);
                d.I32(r.Reserved);
                d.Bool(r.HasInvalid);
                foreach (int v in new[] { r.InvalidCount, r.AboveCount, r.BetweenCount, r.BelowCount }) d.I32(v);
                d.F32(r.MaxValue);
                d.F32(r.MinValue);
                foreach (float v in r.Wave) d.F32(v);
                d.I32(r.Length);
                d.I32s(r.RiseIndex);
                d.I32(r.RiseCount);
                d.I32s(r.FallIndex);
                d.I32(r.FallCount);
                return d.Hex;
            }
            case "radar":
            {
                RadarScores r = Reports.Radar(Doubles(f.Input));
                foreach (int v in new[] { r.SpreadScore, r.LowShareScore, r.TrendScore, r.PeakScore, r.MeanScore }) d.I32(v);
                return d.Hex;
            }
            case "mindfulness":
            {
                MindfulnessScore r = Reports.Mindfulness(Doubles(f.Input));
                d.I32(r.Stability);
                d.F64(r.Potential);
                d.F64(r.Percent);
                d.I32(r.Score);
                return d.Hex;
            }
            case "smooth":
                d.F64s(Reports.Smooth(Doubles(f.Input)));
                return d.Hex;
            case "quantize":
                d.F64s(Reports.Quantize(Doubles(f.Input), f.Params[0], f.Params[1]));
                return d.Hex;
            default:
                throw new InvalidDataException("unknown fixture kind " + f.Kind);
        }
    }

    // ------------------------------------------------------------ the tests

    static int failures;

    static void Check(bool ok, string what)
    {
        if (!ok)
        {
            ++failures;
            Console.WriteLine("FAIL " + what);
        }
    }

    static void Expect<T>(string what, string message, Action action) where T : Exception
    {
        try
        {
            action();
            Check(false, what + ": no exception, expected " + typeof(T).Name);
        }
        catch (T e)
        {
            // ArgumentException appends " (Parameter ...)" on some runtimes.
            string m = e.Message.Split(new[] { Environment.NewLine }, StringSplitOptions.None)[0];
            Check(m.StartsWith(message, StringComparison.Ordinal), what + ": message \"" + m + "\", expected \"" + message + "\"");
        }
        catch (Exception e)
        {
            Check(false, what + ": " + e.GetType().Name + " (" + e.Message + "), expected " + typeof(T).Name);
        }
    }

    static void Digests()
    {
        foreach (Fixture f in fixtures)
            Check(Compute(f) == f.Digest, f.Kind + " " + f.Name + ": digest " + Compute(f) + ", native " + f.Digest);
    }

    // Two handles fed block by block in turn give each stream's own digest,
    // and a reset handle gives a fresh handle's.
    static void HandlesApart()
    {
        Fixture a = fixtures.Find(f => f.Kind == "headband" && f.Name == "clean");
        Fixture b = fixtures.Find(f => f.Kind == "headband" && f.Name == "artifacts");
        var blocksA = new List<double[]>(Blocks(Doubles(a.Input), Sizes.Block));
        var blocksB = new List<double[]>(Blocks(Doubles(b.Input), Sizes.Block));
        using (var ha = new Headband())
        using (var hb = new Headband())
        {
            Digest da = new Digest(), db = new Digest();
            for (int i = 0; i < Math.Max(blocksA.Count, blocksB.Count); ++i)
            {
                if (i < blocksA.Count) { Result r = ha.Process(blocksA[i]); Add(da, in r); }
                if (i < blocksB.Count) { Result r = hb.Process(blocksB[i]); Add(db, in r); }
            }
            Check(da.Hex == a.Digest && db.Hex == b.Digest, "two handles in turn: digests " + da.Hex + " " + db.Hex);
            hb.Reset();
            Check(HeadbandDigest(hb, Doubles(a.Input)) == a.Digest, "a reset handle gives a fresh handle's results");
        }
    }

    static void BadInput()
    {
        var block = new double[58];
        var bad = new double[58];
        bad[29 + 3] = double.NaN;
        var inf = new double[32];
        inf[5] = double.NegativeInfinity;
        var series = new double[200];
        for (int i = 0; i < series.Length; ++i) series[i] = 1 + 0.1 * Math.Sin(i);
        var shortTbr = (double[])series.Clone();
        for (int i = 100; i < series.Length; ++i) shortTbr[i] = 1000.0;
        var withInf = (double[])series.Clone();
        withInf[7] = double.PositiveInfinity;
        var flat = new double[200];
        var hb = new Headband();
        var sl = new Sleep();
        Expect<ArgumentException>("short block", "samples: expected 58 values (29 per channel, channel 0 first), found 57",
                                  () => hb.Process(new double[57]));
        Expect<ArgumentException>("NaN sample", "samples: expected finite microvolts, found nan at channel 1, sample 3", () => hb.Process(bad));
        Expect<ArgumentException>("sleep block", "samples: expected 32 values (16 per channel, channel 0 first), found 58", () => sl.Process(block));
        Expect<ArgumentException>("sleep -inf", "samples: expected finite microvolts, found -inf at channel 0, sample 5", () => sl.Process(inf));
        Expect<ArgumentException>("empty series", "series: expected at least 1 value, found an empty series", () => Reports.Smooth(new double[0]));
        Expect<ArgumentException>("inf in series", "series: expected finite values, found inf at index 7", () => Reports.Mindfulness(withInf));
        Expect<ArgumentException>("inf in TBR", "series: expected finite values or NaN, found inf at index 7", () => Reports.Tbr(withInf));
        Expect<ArgumentException>("few valid TBR", "series: expected at least 122 valid values (a 120-value baseline and two more), found 100",
                                  () => Reports.Tbr(shortTbr));
        Expect<ArgumentException>("short radar", "series: expected at least 179 values, found 12 values", () => Reports.Radar(new double[12]));
        Expect<ArgumentException>("flat radar", "series: the radar baseline (values 59-178) has no spread", () => Reports.Radar(flat));
        Expect<ArgumentException>("equal quantize", "upper and lower: expected two different values, found both 1.0",
                                  () => Reports.Quantize(series, 1, 1));
        Expect<ArgumentException>("wave band", "high and low: expected high > low, found high=0.5, low=1.0",
                                  () => Reports.Wave(new float[10], 0.5f, 1f));
        Expect<ArgumentException>("wave NaN edge", "high: expected a finite number, found nan", () => Reports.Wave(new float[10], float.NaN, 1f));
        Expect<ArgumentException>("short coherence", "samples: expected at least one window of 512 samples per channel, found 100",
                                  () => Reports.Coherence(new double[100], new double[100]));
        Expect<ArgumentException>("unequal channels", "samples: expected two channels of equal length, found 600 and 599",
                                  () => Reports.Coherence(new double[600], new double[599]));
        Expect<ArgumentOutOfRangeException>("hop 0", "hop: expected 1 .. 2147483647, found 0",
                                            () => Reports.Coherence(new double[600], new double[600], 0));
        Expect<ArgumentOutOfRangeException>("channel 2", "channel: expected 0 .. 1, found 2", () => Library.SignalCodeName(1, 2));
        // A refused block leaves the handle as it was.
        Fixture clean = fixtures.Find(f => f.Kind == "headband" && f.Name == "clean");
        using (var h = new Headband())
        {
            try { h.Process(bad); } catch (ArgumentException) { }
            Check(HeadbandDigest(h, Doubles(clean.Input)) == clean.Digest, "a refused block changes nothing");
        }
        hb.Dispose();
        sl.Dispose();
        hb.Dispose();  // twice is harmless
        Expect<ObjectDisposedException>("process after Dispose", "this Headband was disposed", () => hb.Process(block));
        Expect<ObjectDisposedException>("reset after Dispose", "this Headband was disposed", () => hb.Reset());
        Expect<ObjectDisposedException>("sleep after Dispose", "this Sleep was disposed", () => sl.Process(new double[32]));
        Expect<ObjectDisposedException>("quality after Dispose", "this Sleep was disposed", () => { var q = sl.Quality; });
    }

    // Two threads on one headband: the one that finds it busy is told so;
    // the state is never entered twice.
    static void TwoThreads()
    {
        var block = new double[58];
        for (int i = 0; i < 58; ++i) block[i] = Math.Sin(i);
        using (var hb = new Headband())
        {
            string seen = null;
            var stop = new ManualResetEventSlim(false);
            ThreadStart run = () =>
            {
                for (int i = 0; i < 200000 && !stop.IsSet; ++i)
                {
                    try { hb.Process(block); }
                    catch (InvalidOperationException e)
                    {
                        seen = e.Message;
                        stop.Set();
                    }
                }
            };
            var t1 = new Thread(run);
            var t2 = new Thread(run);
            t1.Start();
            t2.Start();
            t1.Join();
            t2.Join();
            Check(seen == "this Headband is in use by another thread (use one object per thread, or a lock)",
                  "concurrent use: " + (seen ?? "not detected"));
        }
    }

    static void Names()
    {
        Check(Library.SignalCodeName(4) == "jump" && Library.SignalCodeName(11, 1) == "log_tbr_nan" &&
              Library.SignalCodeName(99) == "unknown", "signal code names");
        Check(Library.Version.Split('.').Length == 3, "version " + Library.Version);
        Check(Library.SelfCheck() == 0, "the library's self-check: stage " + Library.SelfCheck());
    }

    static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: mono BindingTests.exe FIXTURE_DIR");
            return 2;
        }
        dir = args[0];
        foreach (string line in File.ReadAllLines(Path.Combine(dir, "fixtures.txt")))
        {
            if (line.StartsWith("#", StringComparison.Ordinal) || line.Trim().Length == 0) continue;
            string[] w = line.Split(' ');
            var p = new double[w.Length - 4];
            for (int i = 4; i < w.Length; ++i) p[i - 4] = double.Parse(w[i], CultureInfo.InvariantCulture);
            fixtures.Add(new Fixture { Kind = w[0], Name = w[1], Input = w[2], Digest = w[3], Params = p });
        }
        var tests = new KeyValuePair<string, Action>[] {
            new KeyValuePair<string, Action>("digests", Digests), new KeyValuePair<string, Action>("handles apart", HandlesApart),
            new KeyValuePair<string, Action>("bad input", BadInput), new KeyValuePair<string, Action>("two threads", TwoThreads),
            new KeyValuePair<string, Action>("names", Names) };
        foreach (KeyValuePair<string, Action> t in tests)
        {
            string name = t.Key;
            Action test = t.Value;
            int before = failures;
            try { test(); }
            catch (Exception e) { Check(false, name + ": " + e); }
            Console.WriteLine((failures == before ? "ok   " : "FAIL ") + name);
        }
        Console.WriteLine(failures == 0 ? "all passed (" + fixtures.Count + " fixtures)" : failures + " failure(s)");
        return failures == 0 ? 0 : 1;
    }
}
