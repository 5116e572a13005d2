package alg.algorithm;

/** The result of one 29-sample block; the figures are 0 unless {@link #stepDone}. */
public final class Result {
    /** log_tbr - 2 x inter-channel correlation. */
    public final double tbrCorrIndex;
    /** log10 of 4-8 Hz over 13-22 Hz power, in [-1, 3]. */
    public final double logTbr;
    /** log10 alpha of channel 1 - log10 alpha of channel 0. */
    public final double alphaAsymmetry;
    /** log10 of 20-37 Hz over 13-37 Hz power. */
    public final double logBetaRatio;
    /** log10 of 1-13 Hz over 13-37 Hz power. */
    public final double logSlowFast;
    /** The same value as logSlowFast. */
    public final double logSlowFast2;
    /** Mean relative band powers in percent: 8-13, 13-37, 4-8, 1-4 and 37-45 Hz. */
    public final double alpha, beta, theta, delta, gamma;
    /** True when this block produced a fresh band block (both channels clean). */
    public final boolean resultValid;
    /** Signal codes of channel 0 and 1 (0 clean; see {@link Library#signalCodeName}). */
    public final int signalCode0, signalCode1;
    /** True when this block ran an analysis step. */
    public final boolean stepDone;

    Result(double[] f, int[] i) {
        tbrCorrIndex = f[0];
        logTbr = f[1];
        alphaAsymmetry = f[2];
        logBetaRatio = f[3];
        logSlowFast = f[4];
        logSlowFast2 = f[5];
        alpha = f[6];
        beta = f[7];
        theta = f[8];
        delta = f[9];
        gamma = f[10];
        resultValid = i[0] != 0;
        signalCode0 = i[1];
        signalCode1 = i[2];
        stepDone = i[3] != 0;
    }

    @Override
    public String toString() {
        return stepDone ? String.format("Result[step, logTbr=%s, alpha=%s, codes %d %d]", logTbr, alpha, signalCode0, signalCode1)
                        : "Result[no step]";
    }
}
