// Internal: the 128-bit register operations (two doubles per register),
// written with the names of the x86-64 baseline (SSE2) intrinsics.
//
// On x86-64 they are the processor's own.  Elsewhere SIMDe supplies them:
// NEON instructions on aarch64, plain C++ on 32-bit ARM (whose NEON has no
// double lanes) and WebAssembly.  A file that defines ALG_PLAIN_FORM before
// including this header gets SIMDe's portable C++ everywhere (the plain
// form of the kernels, src/forms/plain.cpp), and a build with ALG_PLAIN_ONLY
// (CMake option ALG_PLAIN_ONLY) gets it in every file, with no other kernel
// set: the whole library in portable C++.  Every operation used here is
// an IEEE basic operation on each lane, a comparison, a bit operation or a
// move, so all of these give the same bits.
//
// Include this header first in a file, after common/fp_contract.h only
// (SIMDe's names for the intrinsics are macros that must not meet the
// compiler's own header, and its portable code must fall under the
// floating-point contract).
#ifndef ALG_COMMON_SIMD128_H
#define ALG_COMMON_SIMD128_H

#if defined(__SSE2__) && !defined(ALG_PLAIN_FORM) && !defined(ALG_PLAIN_ONLY)
#include <emmintrin.h>
#else
#if defined(ALG_PLAIN_FORM) || defined(ALG_PLAIN_ONLY)
#define SIMDE_NO_NATIVE
#endif
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/sse2.h>
#endif

#endif
