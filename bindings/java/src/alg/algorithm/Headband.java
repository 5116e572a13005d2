package alg.algorithm;

/**
 * Real-time state of one headband.  Blocks of 29 samples per channel go in;
 * an analysis step runs every 125 samples once the first 512 are in.
 *
 * <pre>{@code
 * try (Headband hb = new Headband()) {
 *     Result r = hb.process(block);      // 58 values: channel 0's 29, then channel 1's
 *     if (r.stepDone) System.out.println(r.logTbr);
 * }
 * }</pre>
 *
 * Any number of headbands may be used on different threads at once; one
 * headband must be used by one thread at a time: a second thread calling in
 * while a call runs gets an IllegalStateException, as does any call after
 * {@link #close}.
 */
public final class Headband implements AutoCloseable {
    private long handle;
    private final Check.Guard guard = new Check.Guard("this Headband");

    /** A fresh headband. */
    public Headband() {
        handle = Native.headbandCreate();
        if (handle == 0) throw new OutOfMemoryError("alg_headband_create: out of memory");
    }

    /**
     * Processes one block: 58 finite microvolt values, channel 0's 29 samples
     * then channel 1's.
     *
     * @throws IllegalArgumentException for a length other than 58 or a non-finite value
     *         (the library would keep a non-finite filter state for good)
     */
    public Result process(double[] samples) {
        Check.samples(samples, Library.BLOCK);
        guard.enter(handle);
        try {
            double[] f = new double[11];
            int[] i = new int[4];
            Native.headbandProcess(handle, samples, f, i);
            return new Result(f, i);
        } finally {
            guard.exit();
        }
    }

    /** Back to the state of a fresh headband. */
    public void reset() {
        guard.enter(handle);
        try {
            Native.headbandReset(handle);
        } finally {
            guard.exit();
        }
    }

    /** True while a large stage-1 amplitude was seen lately. */
    public boolean amplitudeFlag() {
        guard.enter(handle);
        try {
            return Native.headbandAmplitudeFlag(handle) != 0;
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
            Native.headbandDestroy(handle);
            handle = 0;
        } finally {
            guard.exit();
        }
    }
}
