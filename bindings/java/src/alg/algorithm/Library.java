package alg.algorithm;

/** The library's version, sizes and names for signal codes. */
public final class Library {
    /** Sample rate in Hz. */
    public static final int RATE_HZ = 250;
    /** Samples per channel of a real-time block. */
    public static final int BLOCK = 29;
    /** Samples per channel of a sleep block. */
    public static final int SLEEP_BLOCK = 16;
    /** Samples per channel of a coherence window. */
    public static final int COHERENCE_WINDOW = 512;

    private Library() {}

    /** Version of the C library, e.g. "1.0.0". */
    public static String version() {
        return Native.version();
    }

    /**
     * Runs the library's built-in recording through the real-time, sleep and
     * report paths and compares every figure with the reference results compiled
     * in: 0 when every bit agrees, otherwise the first stage that differs (1 real
     * time, 2 sleep, 3 reports).  The first test to run in an application's CI on
     * every platform it ships (a few tens of milliseconds).
     */
    public static int selfCheck() {
        return Native.selfCheck();
    }

    /**
     * The library's word for a per-channel signal code: "clean", "saturation",
     * "peak_25hz", "peak_50hz", "jump", "flat_line", "correlation_nan" (11 on
     * channel 0), "log_tbr_nan" (11 on channel 1), "correlation_infinite" or
     * "unknown".
     */
    public static String signalCodeName(int code, int channel) {
        if (channel != 0 && channel != 1)
            throw new IllegalArgumentException("channel: expected 0 .. 1, found " + channel);
        return Native.signalCodeName(code, channel);
    }
}
