package alg.algorithm;

/**
 * Sleep-path state of one recording: blocks of 16 samples per channel, in
 * order.  One thread at a time per recording, as for {@link Headband}.
 */
public final class Sleep implements AutoCloseable {
    private static final long MAX_SAMPLES = Integer.MAX_VALUE - Library.SLEEP_BLOCK;
    private long handle;
    private long samples;
    private final Check.Guard guard = new Check.Guard("this Sleep");

    /** Artifact and amplitude bookkeeping after a block. */
    public static final class Quality {
        public final boolean stepDone;
        public final int blockCount;
        public final boolean artifactFlag;
        public final int artifactHold;
        public final boolean amplitudeFlag;
        public final int amplitudeHold;
        /** True if either flag is set after this block. */
        public final boolean badSignal;

        Quality(int[] q) {
            stepDone = q[0] != 0;
            blockCount = q[1];
            artifactFlag = q[2] != 0;
            artifactHold = q[3];
            amplitudeFlag = q[4] != 0;
            amplitudeHold = q[5];
            badSignal = q[6] != 0;
        }
    }

    /** Onset and spindle results (without the histories). */
    public static final class Spindles {
        public final double dropOnsetTime, dropOnsetValue, steadyOnsetTime, steadyOnsetValue;
        /** Sleep onset sample index; 0 while none was found. */
        public final int onsetIndex;
        private final int[] spindleEnd;
        /** Latest good spindle-band RMS. */
        public final double currentRms;
        /** Start of the excursion under way. */
        public final int spindleStart;
        /** 1.5 x the median spindle-band RMS (0 until known). */
        public final double rmsThreshold;
        /** The confirmation of sleep with regular spindles; 0 while not confirmed. */
        public final int sleepConfirmIndex;
        public final double olderHalfStd, hfSmoothed;

        Spindles(double[] f, int[] i) {
            dropOnsetTime = f[0];
            dropOnsetValue = f[1];
            steadyOnsetTime = f[2];
            steadyOnsetValue = f[3];
            currentRms = f[4];
            rmsThreshold = f[5];
            olderHalfStd = f[6];
            hfSmoothed = f[7];
            onsetIndex = i[0];
            spindleEnd = java.util.Arrays.copyOfRange(i, 1, 7);
            spindleStart = i[7];
            sleepConfirmIndex = i[8];
        }

        /** End times (sample indices) of the last six spindles, oldest first; 0 where none yet. */
        public int[] spindleEnd() {
            return spindleEnd.clone();
        }
    }

    /** A recording in the state of a freshly loaded library. */
    public Sleep() {
        handle = Native.sleepCreate();
        if (handle == 0) throw new OutOfMemoryError("alg_sleep_create: out of memory");
    }

    /**
     * Processes one block: 32 finite microvolt values, channel 0's 16 then
     * channel 1's.  Returns 0 until sleep with regular spindles is confirmed,
     * then that sample index (unchanged until {@link #reset}).
     */
    public int process(double[] block) {
        Check.samples(block, Library.SLEEP_BLOCK);
        guard.enter(handle);
        try {
            if (samples + Library.SLEEP_BLOCK > MAX_SAMPLES)
                throw new IllegalArgumentException("samples: the sleep path follows at most 2**31 - 17 samples (about 99 days) "
                                                   + "per recording; found " + (samples + Library.SLEEP_BLOCK)
                                                   + " in all (start a new Sleep)");
            int confirmed = Native.sleepProcess(handle, block);
            samples += Library.SLEEP_BLOCK;
            return confirmed;
        } finally {
            guard.exit();
        }
    }

    /**
     * Starts a new recording: clears the clock, onset and spindle results and
     * keeps the histories, flags and filter states (a new Sleep starts from zero).
     */
    public void reset() {
        guard.enter(handle);
        try {
            Native.sleepReset(handle);
            samples = 0;
        } finally {
            guard.exit();
        }
    }

    /** The artifact and amplitude bookkeeping after the last block. */
    public Quality quality() {
        guard.enter(handle);
        try {
            int[] q = new int[7];
            Native.sleepQuality(handle, q);
            return new Quality(q);
        } finally {
            guard.exit();
        }
    }

    /** Onset and spindle results after the last block. */
    public Spindles spindles() {
        guard.enter(handle);
        try {
            double[] f = new double[8];
            int[] i = new int[9];
            Native.sleepSpindles(handle, f, i);
            return new Spindles(f, i);
        } finally {
            guard.exit();
        }
    }

    /** Releases the library's state; a second close does nothing. */
    @Override
    public void close() {
        if (handle == 0) return;
        guard.enter(handle);
        try {
            Native.sleepDestroy(handle);
            handle = 0;
        } finally {
            guard.exit();
        }
    }
}
