// The library's decimal logarithm: the same bits on every processor,
// compiler and C library.
#ifndef ALG_COMMON_LOG10_H
#define ALG_COMMON_LOG10_H

namespace alg {

// log10(x) for every double, made only of IEEE additions, multiplications
// and fused multiply-adds (each one exact: the processor's instruction, or
// computed exactly where it has none), so no result depends on the
// platform's libm.  Each result equals the log10 of glibc's
// x86-64 FMA code path, which the library's results have always held:
// log10(+-0) = -inf, log10(+inf) = +inf, a NaN argument gives that NaN
// quieted, any other negative argument the NaN 0x7ff8000000000000.
double log10(double x);

// The builds of that function, for the tests and benchmarks; all give the
// same bits.  log10_native_fma takes std::fma (an instruction where the
// target has one, else the C library's software fma); log10_emulated_fma
// computes each fused multiply-add exactly from additions and
// multiplications, and is what log10 runs where the processor has no FMA
// instruction; on x86-64, log10_fma_instructions is the native build
// compiled for the FMA instructions, which log10 runs where the processor
// has them.
double log10_native_fma(double x);
double log10_emulated_fma(double x);
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define ALG_LOG10_FMA_FORM 1
double log10_fma_instructions(double x);
#endif

}  // namespace alg

#endif
