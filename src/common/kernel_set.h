// Internal: the one place where the library picks its instruction set.
//
// Every kernel that has more than one form (the FFT engine, the filter
// chains, the window scan, the ring moves) is reached through a KernelSet,
// a table of function pointers holding one form of each.  The forms are:
//   plain  portable C++ (SIMDe's portable code for the 128-bit operations),
//          built on every target: the reference and the fallback;
//   sse2   x86-64's baseline 128-bit registers;
//   avx2   256-bit registers on x86-64 processors that have them (a few
//          kernels without a wider form take the SSE2 one);
//   neon   aarch64's 128-bit registers (SIMDe maps the SSE2 operations).
// All forms run the same operation sequence and give the same bits.
//
// The table is chosen once, on first use: on x86-64 from the processor
// (AVX2 if present, else SSE2), elsewhere at compile time (NEON on aarch64,
// plain otherwise).  The environment variable ALG_ISA = scalar, sse2, avx2
// or neon forces one; a name this build or processor cannot run, or any
// other value, leaves the automatic choice.
//
// No standard-library header may be included here: the AVX2 files include
// this one.
#ifndef ALG_COMMON_KERNEL_SET_H
#define ALG_COMMON_KERNEL_SET_H

namespace alg {

namespace fft {
struct Tables;
struct Plan;
struct LaneOut;
struct Correlation;
}  // namespace fft
struct BandWindowing;
struct WindowScan;

struct KernelSet {
    const char *name;  // "scalar", "sse2", "avx2" or "neon"
    int lanes;         // transforms side by side in fft_lanes (2 or 4)

    // The FFT engine (fft_engine.h); fft_lanes takes exactly `lanes` lanes.
    void (*fft_full)(const fft::Tables &t, double *pr, double *pi, double *fr, double *fi);
    void (*fft_single)(const fft::Plan &plan, const double *in, double *modulus);
    void (*fft_lanes)(const fft::Plan &plan, const double *const *in, const fft::LaneOut *out,
                      bool moduli_only, fft::Correlation *side);

    // shift_towards_front (shift.h).
    void (*shift_towards_front)(double *p, int n, int by);
    // The slot pass's ring move (slot_pass.h).
    void (*move_and_copy)(double *store, double *work);

    // The filter chains (section_chain.h): both channels of a block through
    // a stage and, unless sos2 is null, on through a second stage fed by
    // the first's output.  Outputs apart from the input (or out1 == in with
    // no second stage).
    // Real time: 2 x 29 samples, eight sections then one.
    void (*realtime_chain)(const double *sos1, double *zf1, const double *sos2, double *zf2,
                           const double *in, double *out1, double *out2);
    // Real time, the second stage alone: one section.
    void (*realtime_stage2)(const double *sos, double *zf, const double *in, double *out);
    // Sleep: 2 x 16 samples, two sections then two.
    void (*sleep_chain)(const double *sos1, double *zf1, const double *sos2, double *zf2,
                        const double *in, double *out1, double *out2);
    // Sleep, one stage of two sections.
    void (*sleep_stage)(const double *sos, double *zf, const double *in, double *out);

    // The window scan and the analysis step's small kernels (detection_scan.h,
    // step_kernels.h).
    void (*scan_windows)(const double *const *raw, const double *const *w2, const BandWindowing *bands,
                         WindowScan *out);
    void (*mean_removed)(const double *x, double mean, double *out);
    void (*band_density)(const double *const *mod, int first, int last, double *density);
    void (*peak_squares)(const double *mod, int first, int last, double *sq);
};

// The table in use (chosen on the first call; safe from any thread).
const KernelSet &kernels();

// The table of the named form ("scalar", "sse2", "avx2", "neon") when this
// build and processor can run it, else nullptr.
const KernelSet *kernel_set_named(const char *name);

}  // namespace alg

#endif
