// The library's decimal logarithm: the same bits on every processor,
// compiler and C library.
#ifndef ALG_COMMON_LOG10_H
#define ALG_COMMON_LOG10_H

namespace alg {

// log10(x) for every double, made only of IEEE additions, multiplications
// and fused multiply-adds (std::fma, exact wherever it runs), so no result
// depends on the platform's libm.  Each result equals the log10 of glibc's
// x86-64 FMA code path, which the library's results have always held:
// log10(+-0) = -inf, log10(+inf) = +inf, a NaN argument gives that NaN
// quieted, any other negative argument the NaN 0x7ff8000000000000.
double log10(double x);

// The two builds of that function, for the tests and benchmarks: one whose
// std::fma calls go to the C library (emulated in software where the
// processor has no FMA), and on x86-64 one compiled for the FMA
// instructions, which log10 takes where the processor has them.
double log10_portable(double x);
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define ALG_LOG10_FMA_FORM 1
double log10_fma_instructions(double x);
#endif

}  // namespace alg

#endif
