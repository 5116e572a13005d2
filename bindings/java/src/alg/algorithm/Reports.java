package alg.algorithm;

import java.util.Arrays;

/**
 * Reports over series of per-step values and over recordings.  Each copies
 * its input (the caller's array never changes), returns the library's
 * figures bit for bit and may be called from any thread.
 */
public final class Reports {
    private static final int TBR_BASELINE = 120;
    private static final int RADAR_MINIMUM = 179;

    private Reports() {}

    /** How {@link #focus} maps index values to scores. */
    public enum FocusKind {
        ATTENTION(0), STRESS(2), FATIGUE(3), /** Values that already are scores 0..99. */ SCORE(4);

        final int type;

        FocusKind(int type) {
            this.type = type;
        }
    }

    /** Focus report. */
    public static final class Focus {
        public final double mean;
        /** Peak of the processed scores, never below 0. */
        public final double max;
        /** Attention rank 0..99 (ATTENTION only; 0 otherwise). */
        public final int rank;
        private final double[] scores;

        Focus(double mean, double max, int rank, double[] scores) {
            this.mean = mean;
            this.max = max;
            this.rank = rank;
            this.scores = scores;
        }

        /** The outlier-cleaned, smoothed score series. */
        public double[] scores() {
            return scores.clone();
        }
    }

    /** TBR training report. */
    public static final class Tbr {
        public final int lowPercent;
        public final boolean hasInvalid;
        private final double[] curve;
        private final int[] validFlags, downIndex, upIndex;
        public final int invalidCount, aboveCount, betweenCount, belowCount, invalidTotal;
        public final double maxValue, minValue;
        public final int downCount, upCount;
        /** Baseline mean plus and minus one standard deviation. */
        public final double upper, lower;

        Tbr(int[] v, double[] f, double[] curve, int[] validFlags, int[] down, int[] up) {
            lowPercent = v[0];
            hasInvalid = v[1] != 0;
            invalidCount = v[2];
            aboveCount = v[3];
            betweenCount = v[4];
            belowCount = v[5];
            invalidTotal = v[6];
            downCount = v[7];
            upCount = v[8];
            maxValue = f[0];
            minValue = f[1];
            upper = f[2];
            lower = f[3];
            this.curve = curve;
            this.validFlags = validFlags;
            this.downIndex = Arrays.copyOf(down, Math.min(Math.max(downCount, 0), down.length));
            this.upIndex = Arrays.copyOf(up, Math.min(Math.max(upCount, 0), up.length));
        }

        /** Smoothed series; invalid positions hold the middle of the band. */
        public double[] curve() { return curve.clone(); }
        /** 1 for a valid input value, 0 for an invalid one. */
        public int[] validFlags() { return validFlags.clone(); }
        /** Positions of the downward crossings of lower. */
        public int[] downIndex() { return downIndex.clone(); }
        /** Positions of the upward crossings of upper. */
        public int[] upIndex() { return upIndex.clone(); }
    }

    /** TBR display wave, in single precision. */
    public static final class Wave {
        public final int reserved;
        public final boolean hasInvalid;
        public final int invalidCount, aboveCount, betweenCount, belowCount;
        public final float maxValue, minValue;
        private final float[] wave;
        private final int[] riseIndex, fallIndex;
        public final int length, riseCount, fallCount;

        Wave(int[] v, float[] e, float[] wave, int[] rise, int[] fall) {
            reserved = v[0];
            hasInvalid = v[1] != 0;
            invalidCount = v[2];
            aboveCount = v[3];
            betweenCount = v[4];
            belowCount = v[5];
            length = v[6];
            riseCount = v[7];
            fallCount = v[8];
            maxValue = e[0];
            minValue = e[1];
            this.wave = wave;
            riseIndex = Arrays.copyOf(rise, Math.min(Math.max(riseCount, 0), rise.length));
            fallIndex = Arrays.copyOf(fall, Math.min(Math.max(fallCount, 0), fall.length));
        }

        /** The wave with its gaps filled. */
        public float[] wave() { return wave.clone(); }
        public int[] riseIndex() { return riseIndex.clone(); }
        public int[] fallIndex() { return fallIndex.clone(); }
    }

    /** Five radar-chart scores. */
    public static final class Radar {
        public final int spreadScore, lowShareScore, trendScore, peakScore, meanScore;

        Radar(int[] s) {
            spreadScore = s[0];
            lowShareScore = s[1];
            trendScore = s[2];
            peakScore = s[3];
            meanScore = s[4];
        }
    }

    /** Mindfulness score. */
    public static final class Mindfulness {
        public final int stability;
        public final double potential;
        /** Share of good values (strictly above 0.38), percent. */
        public final double percent;
        public final int score;

        Mindfulness(int[] v, double[] f) {
            stability = v[0];
            score = v[1];
            potential = f[0];
            percent = f[1];
        }
    }

    /** One 512-sample window of {@link #coherence}. */
    public static final class CoherenceWindow {
        /** First sample of the window. */
        public final long sample;
        /** The library's 4-8 Hz coherence of the two channels. */
        public final double coherence;
        /** Mean magnitude-squared coherence in 1-4, 4-8, 8-13, 13-37 and 37-45 Hz (NaN where a channel has no power). */
        public final double coh1To4, coh4To8, coh8To13, coh13To37, coh37To45;

        CoherenceWindow(long sample, double[] r, int at) {
            this.sample = sample;
            coherence = r[at];
            coh1To4 = r[at + 1];
            coh4To8 = r[at + 2];
            coh8To13 = r[at + 3];
            coh13To37 = r[at + 4];
            coh37To45 = r[at + 5];
        }

        public double timeSeconds() {
            return (double) sample / Library.RATE_HZ;
        }
    }

    /** Focus report of index values (for attention, e.g. the logTbr of each step). */
    public static Focus focus(double[] series, FocusKind kind) {
        if (kind == null) throw new NullPointerException("kind: expected one of ATTENTION, STRESS, FATIGUE, SCORE, found null");
        Check.series(series, 1, false);
        double[] scores = new double[series.length], meanMax = new double[2];
        int[] rank = new int[1];
        Native.focus(series, kind.type, scores, meanMax, rank);
        return new Focus(meanMax[0], meanMax[1], rank[0], scores);
    }

    /**
     * TBR training report.  A value within 0.001 of 1000.0, or NaN, is invalid
     * and left out; at least 122 valid values are needed (the 120-value
     * baseline and two more); infinities are refused.
     */
    public static Tbr tbr(double[] series) {
        Check.series(series, 1, true);
        int valid = 0;
        for (double v : series)
            if (!(Double.isNaN(v) || Math.abs(v - 1000.0) <= 0.001)) ++valid;
        if (valid < TBR_BASELINE + 2)
            throw new IllegalArgumentException("series: expected at least " + (TBR_BASELINE + 2) + " valid values (a " + TBR_BASELINE
                                               + "-value baseline and two more), found " + valid);
        int n = series.length;
        double[] curve = new double[n], f = new double[4];
        int[] flags = new int[n], down = new int[n], up = new int[n], v = new int[9];
        if (Native.tbrReport(series, curve, flags, down, up, v, f) != 0) throw new OutOfMemoryError("alg_tbr_report: out of memory");
        return new Tbr(v, f, curve, flags, down, up);
    }

    /** TBR display wave against the band (low, high]; values equal to 9.8f are gaps. */
    public static Wave wave(float[] series, float high, float low) {
        if (series == null) throw new NullPointerException("series: expected an array of numbers, found null");
        if (series.length < 1) throw new IllegalArgumentException("series: expected at least 1 value, found an empty series");
        for (int i = 0; i < series.length; ++i)
            if (!Float.isFinite(series[i]))
                throw new IllegalArgumentException("series: expected finite values, found " + Check.number(series[i]) + " at index " + i);
        Check.real(high, "high");
        Check.real(low, "low");
        if (!(high > low))
            throw new IllegalArgumentException("high and low: expected high > low, found high=" + Check.number(high) + ", low="
                                               + Check.number(low));
        int n = series.length;
        float[] wave = new float[n], e = new float[2];
        int[] rise = new int[n / 4], fall = new int[n / 4], v = new int[9];
        if (Native.tbrWave(series, high, low, wave, rise, fall, v, e) != 0) throw new OutOfMemoryError("alg_tbr_wave: out of memory");
        return new Wave(v, e, wave, rise, fall);
    }

    /**
     * Five radar-chart scores of at least 179 values (the baseline is values
     * 59..178, which must keep some spread after outlier cleaning).
     */
    public static Radar radar(double[] series) {
        Check.series(series, RADAR_MINIMUM, false);
        int[] s = new int[5];
        if (!Native.radar(series, s))
            throw new IllegalArgumentException("series: the radar baseline (values 59-178) has no spread after outlier cleaning, "
                                               + "so every score would be a division by zero");
        return new Radar(s);
    }

    /** Mindfulness score of per-step fractions (good strictly above 0.38). */
    public static Mindfulness mindfulness(double[] series) {
        Check.series(series, 1, false);
        int[] v = new int[2];
        double[] f = new double[2];
        Native.mindfulness(series, v, f);
        return new Mindfulness(v, f);
    }

    /** Five-point moving average (the first and last two values kept). */
    public static double[] smooth(double[] series) {
        Check.series(series, 1, false);
        double[] y = new double[series.length];
        Native.smooth(series, y);
        return y;
    }

    /** Linear map with upper to 60 and lower to 40, clamped to 0..100. */
    public static double[] quantize(double[] series, double upper, double lower) {
        Check.series(series, 1, false);
        Check.real(upper, "upper");
        Check.real(lower, "lower");
        if (upper == lower)
            throw new IllegalArgumentException("upper and lower: expected two different values, found both " + Check.number(upper));
        double[] y = new double[series.length];
        Native.quantize(series, upper, lower, y);
        return y;
    }

    /**
     * Inter-channel coherence window by window: 512-sample windows starting
     * hop samples apart over two channels of equal length (at least 512, finite).
     */
    public static CoherenceWindow[] coherence(double[] channel0, double[] channel1, int hop) {
        if (hop < 1) throw new IllegalArgumentException("hop: expected 1 .. 2147483647, found " + hop);
        Check.channel(channel0, 0);
        Check.channel(channel1, 1);
        if (channel0.length != channel1.length)
            throw new IllegalArgumentException("samples: expected two channels of equal length, found " + channel0.length + " and "
                                               + channel1.length);
        int n = channel0.length;
        if (n < Library.COHERENCE_WINDOW)
            throw new IllegalArgumentException("samples: expected at least one window of 512 samples per channel, found " + n);
        int windows = (n - Library.COHERENCE_WINDOW) / hop + 1;
        double[] rows = new double[6 * windows];
        Native.coherence(channel0, channel1, hop, rows);
        CoherenceWindow[] out = new CoherenceWindow[windows];
        for (int w = 0; w < windows; ++w) out[w] = new CoherenceWindow((long) w * hop, rows, 6 * w);
        return out;
    }
}
