// The FFT engine behind kfft and the library's own spectra.  Internal.
//
// Every path here runs, for each transform, exactly the operation sequence of
// the scalar radix-2 routine in fft.cpp (the same twiddle values, the same
// three-multiplication product, the same order of additions, the modulus as
// a correctly rounded square root), so its results equal kfft's bit for bit.
// What changes is only how the work is laid out:
//  - full():  one complex transform of 256 or 512 points with every output
//    kfft has, its butterflies taken several at a time in SIMD registers;
//  - lanes(): up to four real transforms of one length side by side, one per
//    SIMD lane, computing only the butterflies that lead to the bins a
//    caller reads (a Plan), and handing out those bins;
//  - single(): one real transform laid out as full() does, with the last
//    stage and the moduli cut to a plan's bins.
// Each has a form per instruction set (the kernel set, common/kernel_set.h)
// giving identical results; none ever uses fused multiply-add.
#ifndef ALG_DSP_FFT_ENGINE_H
#define ALG_DSP_FFT_ENGINE_H

namespace alg {
namespace fft {

// The shared tables of one transform length (n = 2^k, 256 or 512).
struct Tables {
    int n;
    int k;
    const double *twiddle_re;  // W^u, u = 0 .. n-1, from the recurrence
    const double *twiddle_im;
    const double *stage_re;    // the twiddles each stage reads, stage after stage
    const double *stage_im;    // (stage with half h starts at h - 2)
    const double *stage_sum;   // stage_re + stage_im, rounded, entry by entry
    const int *reversal;       // bit reversal of 0 .. n-1
};

// Tables for n = 256 or 512 (k must match); nullptr for any other size.
const Tables *tables(int n, int k);

// A run of butterflies j0 .. j1 (inclusive) in the group starting at t.
struct Span {
    int t;
    int j0;
    int j1;
};

// The butterflies a set of output bins lo .. hi depends on, stage by stage
// (stage s has half-size 2^s), found by walking the dependencies back from
// those bins.  Built once per use and shared read-only.
struct Plan {
    const Tables *tables;
    int lo;
    int hi;
    const Span *spans[10];
    int span_count[10];
};

// A plan for bins lo .. hi (0 <= lo <= hi < n) of an n-point transform.
// Owned by the library, never released; call once and keep the pointer.
const Plan *make_plan(int n, int lo, int hi);

// Outputs of one lane: moduli and, if not null, the complex spectrum, each
// written at positions lo .. hi only.
struct LaneOut {
    double *modulus;
    double *re;
    double *im;
};

// One complex transform with kfft's outputs (pr: moduli, pi: the twiddle
// imaginary parts, fr/fi: the spectrum); t is tables(n, k).
void full(const Tables &t, double *pr, double *pi, double *fr, double *fi);

// The Pearson correlation of two 512-sample windows from their means, with
// exactly the arithmetic of correlation_from_means (each sum added in index
// order), worked out a few samples at a time between the butterflies of a
// lane transform: its sums are chains of dependent additions whose latency
// the transform's independent work hides.
struct Correlation {
    const double *x0;
    const double *x1;
    double mean0;
    double mean1;
    double value;  // the result, written by lanes()
};

// count (0..) real transforms of the plan's length, in[i] holding n real
// inputs (imaginary parts zero) and out[i] receiving bins lo .. hi.  With
// side not null, side->value is computed alongside.
//
// When every lane asks for moduli only, a transform may take shortcuts that
// leave the sign of a zero real or imaginary part open (the imaginary parts
// of a real input's early stages are zeros and are not computed): no
// modulus, and no later nonzero value, depends on such a sign.  The
// shortcuts that need finite values are taken only on inputs that are all
// finite and below 2^1000 in magnitude; any other input runs the literal
// sequence.
void lanes(const Plan &plan, int count, const double *const *in, const LaneOut *out,
           Correlation *side = nullptr);

// One real transform of the plan's length (in: n real inputs), the moduli of
// bins lo .. hi written to modulus at those positions: the single-transform
// path (butterflies several at a time), for a caller with one transform.
void single(const Plan &plan, const double *in, double *modulus);

namespace detail {
// The AVX2 implementations (x86-64 only; the 128-bit ones are in
// src/forms/).  Exactly 4 lanes; moduli_only allows the shortcuts.
void full_avx2(const Tables &t, double *pr, double *pi, double *fr, double *fi);
void single_avx2(const Plan &plan, const double *in, double *modulus);
void lanes_avx2(const Plan &plan, const double *const *in, const LaneOut *out, bool moduli_only,
                Correlation *side);
}  // namespace detail

}  // namespace fft
}  // namespace alg

#endif
