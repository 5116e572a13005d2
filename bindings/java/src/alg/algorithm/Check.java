package alg.algorithm;

import java.util.concurrent.atomic.AtomicBoolean;

/** Input checks with the messages every binding of the library gives. */
final class Check {
    private Check() {}

    /** A number as Python writes it ("nan", "inf", "1.0"), so that every binding says the same. */
    static String number(double v) {
        if (Double.isNaN(v)) return "nan";
        if (v == Double.POSITIVE_INFINITY) return "inf";
        if (v == Double.NEGATIVE_INFINITY) return "-inf";
        return Double.toString(v);
    }

    /** A block of two channels, block samples each, channel 0 first, all finite. */
    static void samples(double[] x, int block) {
        if (x == null) throw new NullPointerException("samples: expected an array of " + 2 * block + " values, found null");
        if (x.length != 2 * block)
            throw new IllegalArgumentException("samples: expected " + 2 * block + " values (" + block
                                               + " per channel, channel 0 first), found " + x.length);
        for (int i = 0; i < x.length; ++i)
            if (!Double.isFinite(x[i]))
                throw new IllegalArgumentException("samples: expected finite microvolts, found " + number(x[i])
                                                   + " at channel " + i / block + ", sample " + i % block);
    }

    static void channel(double[] x, int channel) {
        if (x == null) throw new NullPointerException("samples: expected an array of channel " + channel + ", found null");
        for (int i = 0; i < x.length; ++i)
            if (!Double.isFinite(x[i]))
                throw new IllegalArgumentException("samples: expected finite microvolts, found " + number(x[i])
                                                   + " at channel " + channel + ", sample " + i);
    }

    static void series(double[] x, int minimum, boolean allowNan) {
        if (x == null) throw new NullPointerException("series: expected an array of numbers, found null");
        if (x.length < minimum) {
            String what = x.length == 0 ? "an empty series" : x.length + " value" + (x.length != 1 ? "s" : "");
            throw new IllegalArgumentException("series: expected at least " + minimum + " value" + (minimum != 1 ? "s" : "")
                                               + ", found " + what);
        }
        for (int i = 0; i < x.length; ++i)
            if (Double.isInfinite(x[i]) || (!allowNan && Double.isNaN(x[i])))
                throw new IllegalArgumentException("series: expected " + (allowNan ? "finite values or NaN" : "finite values")
                                                   + ", found " + number(x[i]) + " at index " + i);
    }

    static void real(double v, String name) {
        if (!Double.isFinite(v)) throw new IllegalArgumentException(name + ": expected a finite number, found " + number(v));
    }

    /**
     * One handle, one thread at a time: a second thread entering while a call
     * runs is refused instead of corrupting the state; a closed handle is
     * refused instead of reaching freed memory.
     */
    static final class Guard {
        private final String what;
        private final AtomicBoolean busy = new AtomicBoolean();

        Guard(String what) {
            this.what = what;
        }

        void enter(long handle) {
            if (!busy.compareAndSet(false, true))
                throw new IllegalStateException(what + " is in use by another thread (use one object per thread, or a lock)");
            if (handle == 0) {
                busy.set(false);
                throw new IllegalStateException(what + " is closed; create a new one");
            }
        }

        void exit() {
            busy.set(false);
        }
    }
}
