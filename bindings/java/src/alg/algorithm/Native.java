package alg.algorithm;

/** The JNI layer (libalg_jni); the public classes validate before calling it. */
final class Native {
    static {
        System.loadLibrary("alg_jni");
    }

    private Native() {}

    static native String version();
    static native String signalCodeName(int code, int channel);
    static native int selfCheck();

    static native long headbandCreate();
    static native void headbandDestroy(long h);
    static native void headbandReset(long h);
    static native void headbandProcess(long h, double[] samples, double[] figures, int[] flags);
    static native int headbandAmplitudeFlag(long h);

    static native long sleepCreate();
    static native void sleepDestroy(long s);
    static native void sleepReset(long s);
    static native int sleepProcess(long s, double[] samples);
    static native void sleepQuality(long s, int[] quality);
    static native void sleepSpindles(long s, double[] figures, int[] ints);

    static native void focus(double[] series, int type, double[] scores, double[] meanMax, int[] rank);
    static native int tbrReport(double[] series, double[] curve, int[] validFlags, int[] down, int[] up, int[] ints,
                                double[] figures);
    static native int tbrWave(float[] series, float high, float low, float[] wave, int[] rise, int[] fall, int[] ints,
                              float[] extremes);
    static native boolean radar(double[] series, int[] scores);
    static native void mindfulness(double[] series, int[] ints, double[] figures);
    static native void smooth(double[] series, double[] out);
    static native void quantize(double[] series, double upper, double lower, double[] out);
    static native void coherence(double[] ch0, double[] ch1, int hop, double[] out);
}
