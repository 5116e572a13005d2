// Internal: the floating-point contract of the library's arithmetic, the
// first include of every source file.
//
// Every result is specified to the last bit: each product and sum is
// rounded on its own (never contracted into a fused multiply-add), and IEEE
// semantics hold (no reassociation, no flush of subnormals, NaNs and signed
// zeros kept).  CMake passes -ffp-contract=off -fno-fast-math, but a build
// system that compiles these sources with its own flags may not: the
// pragmas below state the contract in the sources themselves, for every
// function that follows them in the file (inline and template functions of
// the headers included after this one too).
//   clang (and Emscripten, the Android NDK, Apple's compilers): the fp
//     pragma, which holds to the end of the file;
//   GCC: the optimize pragma (GCC has no STDC FP_CONTRACT), which gives
//     every function defined after it -ffp-contract=off;
//   MSVC: its fp_contract pragma (untested here).
// A build with -ffast-math (or -Ofast) relaxes more than these pragmas
// restore, so it is refused.
#ifndef ALG_COMMON_FP_CONTRACT_H
#define ALG_COMMON_FP_CONTRACT_H

#if defined(__FAST_MATH__)
#error "alg_algorithm's results are bit-exact IEEE arithmetic: build it without -ffast-math / -Ofast"
#endif

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#elif defined(_MSC_VER)
#pragma fp_contract(off)
#endif

#endif
