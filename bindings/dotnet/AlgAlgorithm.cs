// AlgAlgorithm: C# bindings of the alg_algorithm library (EEG analysis of a
// two-channel, 250 Hz headband) for .NET, Mono and Unity.
//
// A thin layer over the library's C interface (alg_engine.h and the reports
// of alg_algorithm.h): samples go in as ReadOnlySpan<double> (arrays convert
// implicitly), results come out as readonly structs holding the library's
// figures bit for bit.  Inputs the library would take without complaint but
// that would spoil a handle for good (non-finite samples) or that it cannot
// describe (wrong lengths) are refused with an ArgumentException whose
// message says what was expected and what was found.
//
//     using (var hb = new AlgAlgorithm.Headband())
//     {
//         AlgAlgorithm.Result r = hb.Process(block);   // 58 values: 29 per channel
//         if (r.StepDone) Console.WriteLine(r.LogTbr);
//     }
using System;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Threading;

namespace AlgAlgorithm
{
    /// <summary>Sizes of the library's blocks.</summary>
    public static class Sizes
    {
        /// <summary>Sample rate in Hz.</summary>
        public const int RateHz = 250;
        /// <summary>Samples per channel of a real-time block.</summary>
        public const int Block = 29;
        /// <summary>Samples per channel of a sleep block.</summary>
        public const int SleepBlock = 16;
        /// <summary>Samples per channel of a coherence window.</summary>
        public const int CoherenceWindow = 512;
    }

    /// <summary>The library's version and its names for signal codes.</summary>
    public static class Library
    {
        /// <summary>Version of the C library, e.g. "1.0.0".</summary>
        public static string Version => Marshal.PtrToStringAnsi(Native.alg_version());

        /// <summary>
        /// Runs the library's built-in recording through the real-time, sleep and
        /// report paths and compares every figure with the reference results
        /// compiled in: 0 when every bit agrees, otherwise the first stage that
        /// differs (1 real time, 2 sleep, 3 reports).  The first test to run in an
        /// application's CI on every platform it ships (a few tens of milliseconds).
        /// </summary>
        public static int SelfCheck() => Native.alg_self_check();

        /// <summary>
        /// The library's word for a per-channel signal code: "clean", "saturation",
        /// "peak_25hz", "peak_50hz", "jump", "flat_line", "correlation_nan" (11 on
        /// channel 0), "log_tbr_nan" (11 on channel 1), "correlation_infinite" or
        /// "unknown".
        /// </summary>
        public static string SignalCodeName(int code, int channel = 0)
        {
            if (channel != 0 && channel != 1)
                throw new ArgumentOutOfRangeException(nameof(channel), channel, "channel: expected 0 .. 1, found " + channel);
            return Marshal.PtrToStringAnsi(Native.alg_signal_code_name(code, channel));
        }
    }

    /// <summary>The result of one 29-sample block (alg_result_t).</summary>
    public readonly struct Result
    {
        /// <summary>log_tbr - 2 x inter-channel correlation.</summary>
        public readonly double TbrCorrIndex;
        /// <summary>log10 of 4-8 Hz over 13-22 Hz power, in [-1, 3].</summary>
        public readonly double LogTbr;
        /// <summary>log10 alpha of channel 1 - log10 alpha of channel 0.</summary>
        public readonly double AlphaAsymmetry;
        /// <summary>log10 of 20-37 Hz over 13-37 Hz power.</summary>
        public readonly double LogBetaRatio;
        /// <summary>log10 of 1-13 Hz over 13-37 Hz power.</summary>
        public readonly double LogSlowFast;
        /// <summary>The same value as LogSlowFast.</summary>
        public readonly double LogSlowFast2;
        /// <summary>Mean 8-13 Hz relative power, percent.</summary>
        public readonly double Alpha;
        /// <summary>Mean 13-37 Hz relative power, percent.</summary>
        public readonly double Beta;
        /// <summary>Mean 4-8 Hz relative power, percent.</summary>
        public readonly double Theta;
        /// <summary>Mean 1-4 Hz relative power, percent.</summary>
        public readonly double Delta;
        /// <summary>Mean 37-45 Hz relative power, percent.</summary>
        public readonly double Gamma;
        /// <summary>True when this block produced a fresh band block (both channels clean).</summary>
        public readonly bool ResultValid;
        /// <summary>Signal code of channel 0 (0 clean; see Library.SignalCodeName).</summary>
        public readonly int SignalCode0;
        /// <summary>Signal code of channel 1.</summary>
        public readonly int SignalCode1;
        /// <summary>True when this block ran an analysis step; the figures are 0 otherwise.</summary>
        public readonly bool StepDone;

        internal Result(in Native.ResultRecord r)
        {
            TbrCorrIndex = r.tbr_corr_index;
            LogTbr = r.log_tbr;
            AlphaAsymmetry = r.alpha_asymmetry;
            LogBetaRatio = r.log_beta_ratio;
            LogSlowFast = r.log_slow_fast;
            LogSlowFast2 = r.log_slow_fast_2;
            Alpha = r.alpha;
            Beta = r.beta;
            Theta = r.theta;
            Delta = r.delta;
            Gamma = r.gamma;
            ResultValid = r.result_valid != 0;
            SignalCode0 = r.signal_code0;
            SignalCode1 = r.signal_code1;
            StepDone = r.step_done != 0;
        }
    }

    /// <summary>
    /// Real-time state of one headband.  Blocks of 29 samples per channel go in,
    /// an analysis step runs every 125 samples once the first 512 are in.  Any
    /// number of headbands may be used on different threads at once; one
    /// headband must be used by one thread at a time (a second thread entering
    /// while a call runs gets an InvalidOperationException).
    /// </summary>
    public sealed class Headband : IDisposable
    {
        private readonly HeadbandHandle handle;
        private readonly UseGuard guard = new UseGuard("this Headband");

        /// <summary>A fresh headband.</summary>
        public Headband()
        {
            handle = Native.alg_headband_create();
            if (handle.IsInvalid) throw new OutOfMemoryException("alg_headband_create: out of memory");
        }

        /// <summary>
        /// Processes one block: 58 microvolt values, channel 0's 29 samples then
        /// channel 1's, all finite.
        /// </summary>
        /// <exception cref="ArgumentException">A length other than 58 or a non-finite value.</exception>
        /// <exception cref="ObjectDisposedException">After Dispose.</exception>
        /// <exception cref="InvalidOperationException">While another thread uses this headband.</exception>
        public unsafe Result Process(ReadOnlySpan<double> samples)
        {
            Check.Samples(samples, Sizes.Block);
            guard.Enter(handle);
            try
            {
                fixed (double* p = &MemoryMarshal.GetReference(samples))
                {
                    Native.ResultRecord r = Native.alg_headband_process(handle, p);
                    return new Result(in r);
                }
            }
            finally { guard.Exit(); }
        }

        /// <summary>Back to the state of a fresh headband.</summary>
        public void Reset()
        {
            guard.Enter(handle);
            try { Native.alg_headband_reset(handle); }
            finally { guard.Exit(); }
        }

        /// <summary>
        /// True while a large stage-1 amplitude was seen lately (the record's
        /// amplitude_flag).
        /// </summary>
        public unsafe bool AmplitudeFlag
        {
            get
            {
                guard.Enter(handle);
                try
                {
                    Native.AnalysisRecord rec;
                    Native.alg_headband_save(handle, &rec, null, null);
                    return rec.amplitude_flag != 0;
                }
                finally { guard.Exit(); }
            }
        }

        /// <summary>Releases the library's state; the headband cannot be used afterwards.</summary>
        public void Dispose() => handle.Dispose();
    }

    /// <summary>Artifact and amplitude bookkeeping of the sleep path after a block (sleep_cfg_t).</summary>
    public readonly struct SleepQuality
    {
        public readonly bool StepDone;
        public readonly int BlockCount;
        public readonly bool ArtifactFlag;
        public readonly int ArtifactHold;
        public readonly bool AmplitudeFlag;
        public readonly int AmplitudeHold;
        /// <summary>True if either flag is set after this block.</summary>
        public readonly bool BadSignal;

        internal SleepQuality(in Native.SleepQualityRecord q)
        {
            StepDone = q.step_done != 0;
            BlockCount = q.block_count;
            ArtifactFlag = q.artifact_flag != 0;
            ArtifactHold = q.artifact_hold;
            AmplitudeFlag = q.amplitude_flag != 0;
            AmplitudeHold = q.amplitude_hold;
            BadSignal = q.bad_signal != 0;
        }
    }

    /// <summary>Onset and spindle results of the sleep path (spindle_state_t, without its histories).</summary>
    public readonly struct SpindleState
    {
        public readonly double DropOnsetTime, DropOnsetValue, SteadyOnsetTime, SteadyOnsetValue;
        /// <summary>Sleep onset sample index; 0 while none was found.</summary>
        public readonly int OnsetIndex;
        private readonly int end0, end1, end2, end3, end4, end5;
        /// <summary>Latest good spindle-band RMS.</summary>
        public readonly double CurrentRms;
        /// <summary>Start of the excursion under way.</summary>
        public readonly int SpindleStart;
        /// <summary>1.5 x the median spindle-band RMS (0 until known).</summary>
        public readonly double RmsThreshold;
        /// <summary>The confirmation of sleep with regular spindles; 0 while not confirmed.</summary>
        public readonly int SleepConfirmIndex;
        public readonly double OlderHalfStd, HfSmoothed;

        /// <summary>End times (sample indices) of the last six spindles, oldest first; 0 where none yet.</summary>
        public int SpindleEnd(int i)
        {
            switch (i)
            {
                case 0: return end0;
                case 1: return end1;
                case 2: return end2;
                case 3: return end3;
                case 4: return end4;
                case 5: return end5;
                default: throw new ArgumentOutOfRangeException(nameof(i), i, "i: expected 0 .. 5, found " + i);
            }
        }

        internal unsafe SpindleState(Native.SpindleRecord* s)
        {
            DropOnsetTime = s->drop_onset_time;
            DropOnsetValue = s->drop_onset_value;
            SteadyOnsetTime = s->steady_onset_time;
            SteadyOnsetValue = s->steady_onset_value;
            OnsetIndex = s->onset_index;
            end0 = s->spindle_end[0];
            end1 = s->spindle_end[1];
            end2 = s->spindle_end[2];
            end3 = s->spindle_end[3];
            end4 = s->spindle_end[4];
            end5 = s->spindle_end[5];
            CurrentRms = s->current_rms;
            SpindleStart = s->spindle_start;
            RmsThreshold = s->rms_threshold;
            SleepConfirmIndex = s->sleep_confirm_index;
            OlderHalfStd = s->older_half_std;
            HfSmoothed = s->hf_smoothed;
        }
    }

    /// <summary>
    /// Sleep-path state of one recording: blocks of 16 samples per channel, in
    /// order.  One thread at a time per recording, as for Headband.
    /// </summary>
    public sealed class Sleep : IDisposable
    {
        private const long MaxSamples = int.MaxValue - Sizes.SleepBlock;
        private readonly SleepHandle handle;
        private readonly UseGuard guard = new UseGuard("this Sleep");
        private long samples;

        /// <summary>A recording in the state of a freshly loaded library.</summary>
        public Sleep()
        {
            handle = Native.alg_sleep_create();
            if (handle.IsInvalid) throw new OutOfMemoryException("alg_sleep_create: out of memory");
        }

        /// <summary>
        /// Processes one block: 32 microvolt values, channel 0's 16 then channel
        /// 1's, all finite.  Returns 0 until sleep with regular spindles is
        /// confirmed, then that sample index (unchanged until Reset).
        /// </summary>
        public unsafe int Process(ReadOnlySpan<double> block)
        {
            Check.Samples(block, Sizes.SleepBlock);
            guard.Enter(handle);
            try
            {
                if (samples + Sizes.SleepBlock > MaxSamples)
                    throw new ArgumentException("samples: the sleep path follows at most 2**31 - 17 samples (about 99 days) " +
                                                "per recording; found " + (samples + Sizes.SleepBlock) + " in all (start a new Sleep)",
                                                nameof(block));
                fixed (double* p = &MemoryMarshal.GetReference(block))
                {
                    int confirmed = Native.alg_sleep_process(handle, p);
                    samples += Sizes.SleepBlock;
                    return confirmed;
                }
            }
            finally { guard.Exit(); }
        }

        /// <summary>
        /// Starts a new recording: clears the clock, onset and spindle results,
        /// keeps the histories, flags and filter states (a new Sleep starts from
        /// zero instead).
        /// </summary>
        public void Reset()
        {
            guard.Enter(handle);
            try
            {
                Native.alg_sleep_reset(handle);
                samples = 0;
            }
            finally { guard.Exit(); }
        }

        /// <summary>The artifact and amplitude bookkeeping after the last block.</summary>
        public unsafe SleepQuality Quality
        {
            get
            {
                guard.Enter(handle);
                try
                {
                    Native.SleepQualityRecord q;
                    Native.alg_sleep_save(handle, &q, null);
                    return new SleepQuality(in q);
                }
                finally { guard.Exit(); }
            }
        }

        /// <summary>Onset and spindle results after the last block.</summary>
        public unsafe SpindleState Spindles
        {
            get
            {
                guard.Enter(handle);
                try
                {
                    var s = (Native.SpindleRecord*)Marshal.AllocHGlobal(sizeof(Native.SpindleRecord));
                    try
                    {
                        Native.alg_sleep_save(handle, null, s);
                        return new SpindleState(s);
                    }
                    finally { Marshal.FreeHGlobal((IntPtr)s); }
                }
                finally { guard.Exit(); }
            }
        }

        /// <summary>Releases the library's state; the recording cannot be used afterwards.</summary>
        public void Dispose() => handle.Dispose();
    }

    /// <summary>How Reports.Focus maps index values to scores.</summary>
    public enum FocusKind
    {
        Attention = 0,
        Stress = 2,
        Fatigue = 3,
        /// <summary>Values that already are scores 0..99.</summary>
        Score = 4,
    }

    /// <summary>Focus report (focus_score_calculate).</summary>
    public readonly struct FocusReport
    {
        public readonly double Mean;
        /// <summary>Peak of the processed scores, never below 0.</summary>
        public readonly double Max;
        /// <summary>Attention rank 0..99 (FocusKind.Attention only; 0 otherwise).</summary>
        public readonly int Rank;
        private readonly double[] scores;
        /// <summary>The outlier-cleaned, smoothed score series.</summary>
        public ReadOnlySpan<double> Scores => scores;

        internal FocusReport(double mean, double max, int rank, double[] scores)
        {
            Mean = mean;
            Max = max;
            Rank = rank;
            this.scores = scores;
        }
    }

    /// <summary>TBR training report (alg_tbr_report).</summary>
    public readonly struct TbrReport
    {
        public readonly int LowPercent;
        public readonly bool HasInvalid;
        private readonly double[] curve;
        private readonly int[] validFlags, downIndex, upIndex;
        public readonly int InvalidCount, AboveCount, BetweenCount, BelowCount, InvalidTotal;
        public readonly double MaxValue, MinValue;
        public readonly int DownCount, UpCount;
        /// <summary>Baseline mean plus and minus one standard deviation.</summary>
        public readonly double Upper, Lower;
        /// <summary>Smoothed series; invalid positions hold the middle of the band.</summary>
        public ReadOnlySpan<double> Curve => curve;
        /// <summary>1 for a valid input value, 0 for an invalid one.</summary>
        public ReadOnlySpan<int> ValidFlags => validFlags;
        /// <summary>Positions of the downward crossings of Lower.</summary>
        public ReadOnlySpan<int> DownIndex => downIndex;
        /// <summary>Positions of the upward crossings of Upper.</summary>
        public ReadOnlySpan<int> UpIndex => upIndex;

        internal unsafe TbrReport(in Native.TbrRecord r, int n)
        {
            LowPercent = r.low_percent;
            HasInvalid = r.has_invalid != 0;
            curve = Copy.Doubles(r.curve, n);
            validFlags = Copy.Ints(r.valid_flags, n);
            InvalidCount = r.has_invalid != 0 ? r.invalid_count : 0;
            AboveCount = r.above_count;
            BetweenCount = r.between_count;
            BelowCount = r.below_count;
            InvalidTotal = r.has_invalid != 0 ? r.invalid_total : 0;
            MaxValue = r.max_value;
            MinValue = r.min_value;
            downIndex = Copy.Ints(r.down_index, Math.Min(Math.Max(r.down_count, 0), n));
            DownCount = r.down_count;
            upIndex = Copy.Ints(r.up_index, Math.Min(Math.Max(r.up_count, 0), n));
            UpCount = r.up_count;
            Upper = r.upper;
            Lower = r.lower;
        }
    }

    /// <summary>TBR display wave (alg_tbr_wave); figures in single precision.</summary>
    public readonly struct TbrWave
    {
        public readonly int Reserved;
        public readonly bool HasInvalid;
        public readonly int InvalidCount, AboveCount, BetweenCount, BelowCount;
        public readonly float MaxValue, MinValue;
        private readonly float[] wave;
        private readonly int[] riseIndex, fallIndex;
        public readonly int Length, RiseCount, FallCount;
        /// <summary>The wave with its gaps filled.</summary>
        public ReadOnlySpan<float> Wave => wave;
        public ReadOnlySpan<int> RiseIndex => riseIndex;
        public ReadOnlySpan<int> FallIndex => fallIndex;

        internal unsafe TbrWave(in Native.WaveRecord r, int n)
        {
            Reserved = r.reserved;
            HasInvalid = r.has_invalid != 0;
            InvalidCount = r.invalid_count;
            AboveCount = r.above_count;
            BetweenCount = r.between_count;
            BelowCount = r.below_count;
            MaxValue = r.max_value;
            MinValue = r.min_value;
            wave = new float[n];
            if (n > 0 && r.wave != null) new ReadOnlySpan<float>(r.wave, n).CopyTo(wave);
            Length = r.length;
            riseIndex = Copy.Ints(r.rise_index, Math.Min(Math.Max(r.rise_count, 0), n / 4));
            RiseCount = r.rise_count;
            fallIndex = Copy.Ints(r.fall_index, Math.Min(Math.Max(r.fall_count, 0), n / 4));
            FallCount = r.fall_count;
        }
    }

    /// <summary>Five radar-chart scores (rader_map).</summary>
    public readonly struct RadarScores
    {
        public readonly int SpreadScore, LowShareScore, TrendScore, PeakScore, MeanScore;

        internal RadarScores(in Native.RadarRecord r)
        {
            SpreadScore = r.spread_score;
            LowShareScore = r.low_share_score;
            TrendScore = r.trend_score;
            PeakScore = r.peak_score;
            MeanScore = r.mean_score;
        }
    }

    /// <summary>Mindfulness score (getMindfulnessScore).</summary>
    public readonly struct MindfulnessScore
    {
        public readonly int Stability;
        public readonly double Potential;
        /// <summary>Share of good values (strictly above 0.38), percent.</summary>
        public readonly double Percent;
        public readonly int Score;

        internal MindfulnessScore(in Native.MindfulnessRecord r)
        {
            Stability = r.stability;
            Potential = r.potential;
            Percent = r.percent;
            Score = r.score;
        }
    }

    /// <summary>One 512-sample window of Reports.Coherence.</summary>
    public readonly struct CoherenceWindow
    {
        /// <summary>First sample of the window.</summary>
        public readonly long Sample;
        /// <summary>The library's 4-8 Hz coherence of the two channels.</summary>
        public readonly double Coherence;
        /// <summary>Mean magnitude-squared coherence in 1-4, 4-8, 8-13, 13-37 and 37-45 Hz (NaN where a channel has no power).</summary>
        public readonly double Coh1To4, Coh4To8, Coh8To13, Coh13To37, Coh37To45;
        public double TimeSeconds => (double)Sample / Sizes.RateHz;

        internal CoherenceWindow(long sample, double coherence, double b1, double b2, double b3, double b4, double b5)
        {
            Sample = sample;
            Coherence = coherence;
            Coh1To4 = b1;
            Coh4To8 = b2;
            Coh8To13 = b3;
            Coh13To37 = b4;
            Coh37To45 = b5;
        }
    }

    /// <summary>
    /// Reports over series of per-step values and over recordings.  Each copies
    /// its input (the caller's data never changes) and may be called from any
    /// thread.
    /// </summary>
    public static class Reports
    {
        private const int TbrBaseline = 120;
        private const int RadarBaselineStart = 59, RadarBaselineLength = 120;

        /// <summary>Focus report of index values (for attention, e.g. the LogTbr of each step).</summary>
        public static unsafe FocusReport Focus(ReadOnlySpan<double> series, FocusKind kind = FocusKind.Attention)
        {
            if (kind != FocusKind.Attention && kind != FocusKind.Stress && kind != FocusKind.Fatigue && kind != FocusKind.Score)
                throw new ArgumentException("kind: expected one of 'attention', 'stress', 'fatigue', 'score', found " + (int)kind, nameof(kind));
            Check.Series(series, "series", 1, false);
            int n = series.Length;
            var scores = new double[n];
            double mean = 0, max = 0;
            int rank = 0;
            Native.FocusRecord r;
            fixed (double* x = &MemoryMarshal.GetReference(series))
            fixed (double* o = scores)
                r = Native.focus_score_calculate(x, n, o, &mean, &max, &rank, (int)kind);
            return new FocusReport(r.mean, r.max, r.rank, scores);
        }

        /// <summary>
        /// TBR training report.  A value within 0.001 of 1000.0, or NaN, is invalid
        /// and left out; at least 122 valid values are needed (the 120-value
        /// baseline and two more); infinities are refused.
        /// </summary>
        public static unsafe TbrReport Tbr(ReadOnlySpan<double> series)
        {
            Check.Series(series, "series", 1, true);
            int valid = 0;
            foreach (double v in series)
                if (!(double.IsNaN(v) || Math.Abs(v - 1000.0) <= 0.001)) ++valid;
            if (valid < TbrBaseline + 2)
                throw new ArgumentException("series: expected at least " + (TbrBaseline + 2) + " valid values (a " + TbrBaseline +
                                            "-value baseline and two more), found " + valid, nameof(series));
            Native.TbrRecord r;
            fixed (double* x = &MemoryMarshal.GetReference(series))
                if (Native.alg_tbr_report(x, series.Length, &r) != 0) throw new OutOfMemoryException("alg_tbr_report: out of memory");
            try { return new TbrReport(in r, series.Length); }
            finally { Native.alg_tbr_report_free(&r); }
        }

        /// <summary>TBR display wave against the band (low, high]; values equal to 9.8f are gaps.</summary>
        public static unsafe TbrWave Wave(ReadOnlySpan<float> series, float high, float low)
        {
            if (series.Length < 1) throw new ArgumentException("series: expected at least 1 value, found an empty series", nameof(series));
            for (int i = 0; i < series.Length; ++i)
                if (float.IsNaN(series[i]) || float.IsInfinity(series[i]))
                    throw new ArgumentException("series: expected finite values, found " + Check.Number(series[i]) + " at index " + i, nameof(series));
            Check.Real(high, "high");
            Check.Real(low, "low");
            if (!(high > low))
                throw new ArgumentException("high and low: expected high > low, found high=" + Check.Number(high) + ", low=" + Check.Number(low));
            Native.WaveRecord r;
            fixed (float* x = &MemoryMarshal.GetReference(series))
                if (Native.alg_tbr_wave(x, series.Length, high, low, &r) != 0) throw new OutOfMemoryException("alg_tbr_wave: out of memory");
            try { return new TbrWave(in r, series.Length); }
            finally { Native.alg_tbr_wave_free(&r); }
        }

        /// <summary>
        /// Five radar-chart scores of at least 179 values (the baseline is values
        /// 59..178, which must keep some spread after outlier cleaning).
        /// </summary>
        public static unsafe RadarScores Radar(ReadOnlySpan<double> series)
        {
            Check.Series(series, "series", RadarBaselineStart + RadarBaselineLength, false);
            double[] s = series.ToArray(), cleaned = series.ToArray();
            Native.RadarRecord r;
            fixed (double* c = cleaned)
            {
                Native.outlier_pro(c, cleaned.Length);
                if (Native.rader_cal_std(c + RadarBaselineStart, RadarBaselineLength) == 0.0)
                    throw new ArgumentException("series: the radar baseline (values 59-178) has no spread after outlier cleaning, " +
                                                "so every score would be a division by zero", nameof(series));
            }
            fixed (double* p = s) Native.rader_map(p, s.Length, &r);
            return new RadarScores(in r);
        }

        /// <summary>Mindfulness score of per-step fractions (good strictly above 0.38).</summary>
        public static unsafe MindfulnessScore Mindfulness(ReadOnlySpan<double> series)
        {
            Check.Series(series, "series", 1, false);
            fixed (double* x = &MemoryMarshal.GetReference(series))
            {
                Native.MindfulnessRecord r = Native.getMindfulnessScore(x, series.Length);
                return new MindfulnessScore(in r);
            }
        }

        /// <summary>Five-point moving average (the first and last two values kept).</summary>
        public static unsafe double[] Smooth(ReadOnlySpan<double> series)
        {
            Check.Series(series, "series", 1, false);
            double[] s = series.ToArray(), y = new double[s.Length];
            fixed (double* p = s)
            fixed (double* q = y)
                Native.smooth_pro(p, s.Length, q);
            return y;
        }

        /// <summary>Linear map with upper to 60 and lower to 40, clamped to 0..100.</summary>
        public static unsafe double[] Quantize(ReadOnlySpan<double> series, double upper, double lower)
        {
            Check.Series(series, "series", 1, false);
            Check.Real(upper, "upper");
            Check.Real(lower, "lower");
            if (upper == lower)
                throw new ArgumentException("upper and lower: expected two different values, found both " + Check.Number(upper));
            var y = new double[series.Length];
            fixed (double* x = &MemoryMarshal.GetReference(series))
            fixed (double* q = y)
                Native.quantization_algorithm(x, series.Length, upper, lower, q);
            return y;
        }

        /// <summary>
        /// Inter-channel coherence window by window: 512-sample windows starting
        /// hop samples apart over the two channels (equal lengths, at least 512,
        /// finite).
        /// </summary>
        public static unsafe CoherenceWindow[] Coherence(ReadOnlySpan<double> channel0, ReadOnlySpan<double> channel1, int hop = 512)
        {
            if (hop < 1) throw new ArgumentOutOfRangeException(nameof(hop), hop, "hop: expected 1 .. 2147483647, found " + hop);
            if (channel0.Length != channel1.Length)
                throw new ArgumentException("samples: expected two channels of equal length, found " + channel0.Length + " and " + channel1.Length);
            Check.Channel(channel0, 0);
            Check.Channel(channel1, 1);
            int n = channel0.Length;
            if (n < Sizes.CoherenceWindow)
                throw new ArgumentException("samples: expected at least one window of 512 samples per channel, found " + n);
            int windows = (n - Sizes.CoherenceWindow) / hop + 1;
            var rows = new CoherenceWindow[windows];
            double* both = stackalloc double[2 * Sizes.CoherenceWindow];
            double* spectrum = stackalloc double[129];
            var w0 = new Span<double>(both, Sizes.CoherenceWindow);
            var w1 = new Span<double>(both + Sizes.CoherenceWindow, Sizes.CoherenceWindow);
            for (int w = 0; w < windows; ++w)
            {
                int at = w * hop;
                channel0.Slice(at, Sizes.CoherenceWindow).CopyTo(w0);
                channel1.Slice(at, Sizes.CoherenceWindow).CopyTo(w1);
                double c = Native.get_alg_coherence(both, Sizes.CoherenceWindow);
                Native.mscohere_fun(both, both + Sizes.CoherenceWindow, spectrum);
                double b1, b2, b3, b4, b5;
                Native.freq_coh_cal(spectrum, &b1, &b2, &b3, &b4, &b5);
                rows[w] = new CoherenceWindow(at, c, b1, b2, b3, b4, b5);
            }
            return rows;
        }
    }

    // ------------------------------------------------------------------ checks

    internal static class Check
    {
        // Numbers in messages as Python writes them ("nan", "inf", "1.0"), so
        // that every binding says the same.
        internal static string Number(double v)
        {
            if (double.IsNaN(v)) return "nan";
            if (double.IsPositiveInfinity(v)) return "inf";
            if (double.IsNegativeInfinity(v)) return "-inf";
            string s = v.ToString("R", CultureInfo.InvariantCulture);
            return s.IndexOf('.') < 0 && s.IndexOf('E') < 0 ? s + ".0" : s;
        }

        // A block of two channels, each `block` samples, channel 0 first.
        internal static void Samples(ReadOnlySpan<double> x, int block)
        {
            if (x.Length != 2 * block)
                throw new ArgumentException("samples: expected " + 2 * block + " values (" + block + " per channel, channel 0 first), found " +
                                            x.Length, "samples");
            for (int i = 0; i < x.Length; ++i)
                if (double.IsNaN(x[i]) || double.IsInfinity(x[i]))
                    throw new ArgumentException("samples: expected finite microvolts, found " + Number(x[i]) + " at channel " + i / block +
                                                ", sample " + i % block, "samples");
        }

        internal static void Channel(ReadOnlySpan<double> x, int channel)
        {
            for (int i = 0; i < x.Length; ++i)
                if (double.IsNaN(x[i]) || double.IsInfinity(x[i]))
                    throw new ArgumentException("samples: expected finite microvolts, found " + Number(x[i]) + " at channel " + channel +
                                                ", sample " + i, "samples");
        }

        internal static void Series(ReadOnlySpan<double> x, string name, int minimum, bool allowNan)
        {
            if (x.Length < minimum)
            {
                string what = x.Length == 0 ? "an empty series" : x.Length + " value" + (x.Length != 1 ? "s" : "");
                throw new ArgumentException(name + ": expected at least " + minimum + " value" + (minimum != 1 ? "s" : "") + ", found " + what, name);
            }
            for (int i = 0; i < x.Length; ++i)
                if (double.IsInfinity(x[i]) || (!allowNan && double.IsNaN(x[i])))
                    throw new ArgumentException(name + ": expected " + (allowNan ? "finite values or NaN" : "finite values") + ", found " +
                                                Number(x[i]) + " at index " + i, name);
        }

        internal static void Real(double v, string name)
        {
            if (double.IsNaN(v) || double.IsInfinity(v))
                throw new ArgumentException(name + ": expected a finite number, found " + Number(v), name);
        }
    }

    // One handle, one thread at a time: a second thread entering while a call
    // runs is refused instead of corrupting the state.  Use after Dispose is
    // refused with ObjectDisposedException.
    internal sealed class UseGuard
    {
        private readonly string what;
        private int busy;

        internal UseGuard(string what) { this.what = what; }

        internal void Enter(SafeHandle handle)
        {
            if (handle.IsClosed)
                throw new ObjectDisposedException(what.Substring(5), what + " was disposed; create a new one");
            if (Interlocked.Exchange(ref busy, 1) != 0)
                throw new InvalidOperationException(what + " is in use by another thread (use one object per thread, or a lock)");
        }

        internal void Exit() { Volatile.Write(ref busy, 0); }
    }

    internal static class Copy
    {
        internal static unsafe double[] Doubles(double* p, int n)
        {
            var a = new double[Math.Max(n, 0)];
            if (n > 0 && p != null) new ReadOnlySpan<double>(p, n).CopyTo(a);
            return a;
        }

        internal static unsafe int[] Ints(int* p, int n)
        {
            var a = new int[Math.Max(n, 0)];
            if (n > 0 && p != null) new ReadOnlySpan<int>(p, n).CopyTo(a);
            return a;
        }
    }

    // ------------------------------------------------------------------ handles

    internal sealed class HeadbandHandle : SafeHandle
    {
        private HeadbandHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid => handle == IntPtr.Zero;
        protected override bool ReleaseHandle()
        {
            Native.alg_headband_destroy(handle);
            return true;
        }
    }

    internal sealed class SleepHandle : SafeHandle
    {
        private SleepHandle() : base(IntPtr.Zero, true) { }
        public override bool IsInvalid => handle == IntPtr.Zero;
        protected override bool ReleaseHandle()
        {
            Native.alg_sleep_destroy(handle);
            return true;
        }
    }

    // ------------------------------------------------------------------ the C interface

    internal static unsafe class Native
    {
        // libalg_algorithm.so on Linux and Android, alg_algorithm.dll on
        // Windows, libalg_algorithm.dylib / alg_algorithm.bundle on macOS; on
        // iOS the library is linked statically into the app.
#if UNITY_IOS && !UNITY_EDITOR
        private const string Lib = "__Internal";
#else
        private const string Lib = "alg_algorithm";
#endif

        [StructLayout(LayoutKind.Sequential)]
        internal struct ResultRecord
        {
            public double tbr_corr_index, log_tbr, alpha_asymmetry, log_beta_ratio, log_slow_fast, log_slow_fast_2;
            public double alpha, beta, theta, delta, gamma;
            public int result_valid, signal_code0, signal_code1, step_done;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct AnalysisRecord
        {
            public int result_valid, step_done, signal_code0, signal_code1;
            public fixed double band_rel[20];
            public int amplitude_flag, amplitude_hold;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct SleepQualityRecord
        {
            public int step_done, block_count, artifact_flag, artifact_hold, amplitude_flag, amplitude_hold, bad_signal;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct SpindleRecord
        {
            public double drop_onset_time, drop_onset_value, steady_onset_time, steady_onset_value;
            public int onset_index;
            public fixed int spindle_end[6];
            public fixed double hf_history[360];
            public fixed double hf_recent[11];
            public double current_rms;
            public fixed double rms_history[1875];
            public int spindle_start;
            public double rms_threshold;
            public int sleep_confirm_index;
            public double older_half_std, hf_smoothed;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct FocusRecord
        {
            public double mean, max;
            public int rank;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct TbrRecord
        {
            public int low_percent, has_invalid;
            public double* curve;
            public int* valid_flags;
            public int invalid_count, above_count, between_count, below_count, invalid_total;
            public double max_value, min_value;
            public int* down_index;
            public int down_count;
            public int* up_index;
            public int up_count;
            public double upper, lower;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct WaveRecord
        {
            public int reserved, has_invalid, invalid_count, above_count, between_count, below_count;
            public float max_value, min_value;
            public float* wave;
            public int length;
            public int* rise_index;
            public int rise_count;
            public int* fall_index;
            public int fall_count;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct RadarRecord
        {
            public int spread_score, low_share_score, trend_score, peak_score, mean_score;
        }

        [StructLayout(LayoutKind.Sequential)]
        internal struct MindfulnessRecord
        {
            public int stability;
            public double potential, percent;
            public int score;
        }

        [DllImport(Lib)] internal static extern IntPtr alg_version();
        [DllImport(Lib)] internal static extern IntPtr alg_signal_code_name(int code, int channel);
        [DllImport(Lib)] internal static extern int alg_self_check();

        [DllImport(Lib)] internal static extern HeadbandHandle alg_headband_create();
        [DllImport(Lib)] internal static extern void alg_headband_destroy(IntPtr h);
        [DllImport(Lib)] internal static extern void alg_headband_reset(HeadbandHandle h);
        [DllImport(Lib)] internal static extern ResultRecord alg_headband_process(HeadbandHandle h, double* samples);
        [DllImport(Lib)] internal static extern void alg_headband_save(HeadbandHandle h, AnalysisRecord* rec, void* sched, void* store);

        [DllImport(Lib)] internal static extern SleepHandle alg_sleep_create();
        [DllImport(Lib)] internal static extern void alg_sleep_destroy(IntPtr s);
        [DllImport(Lib)] internal static extern void alg_sleep_reset(SleepHandle s);
        [DllImport(Lib)] internal static extern int alg_sleep_process(SleepHandle s, double* block);
        [DllImport(Lib)] internal static extern void alg_sleep_save(SleepHandle s, SleepQualityRecord* quality, SpindleRecord* spindles);

        [DllImport(Lib)] internal static extern int alg_tbr_report(double* tbr, int count, TbrRecord* o);
        [DllImport(Lib)] internal static extern void alg_tbr_report_free(TbrRecord* o);
        [DllImport(Lib)] internal static extern int alg_tbr_wave(float* tbr, int count, float high, float low, WaveRecord* o);
        [DllImport(Lib)] internal static extern void alg_tbr_wave_free(WaveRecord* o);

        [DllImport(Lib)]
        internal static extern FocusRecord focus_score_calculate(double* input, int count, double* output, double* mean_out,
                                                                 double* max_out, int* rank_out, int type);
        [DllImport(Lib)] internal static extern double outlier_pro(double* x, int count);
        [DllImport(Lib)] internal static extern double rader_cal_std(double* v, int n);
        [DllImport(Lib)] internal static extern void rader_map(double* s, int n, RadarRecord* o);
        [DllImport(Lib)] internal static extern MindfulnessRecord getMindfulnessScore(double* x, int n);
        [DllImport(Lib)] internal static extern void smooth_pro(double* x, int n, double* y);
        [DllImport(Lib)] internal static extern void quantization_algorithm(double* x, int n, double upper, double lower, double* o);

        [DllImport(Lib)] internal static extern double get_alg_coherence(double* samples, int offset);
        [DllImport(Lib)] internal static extern void mscohere_fun(double* x, double* y, double* coherence);
        [DllImport(Lib)]
        internal static extern void freq_coh_cal(double* coherence, double* band1, double* band2, double* band3, double* band4,
                                                 double* band5);
    }
}
