// The decimal logarithm the library uses everywhere.
//
// Every spectral index is a log10 of a band power or of a ratio of band
// powers, so its last bit is the last bit of the logarithm.  The platform's
// log10 is not the same function everywhere (glibc has one code path for
// processors with FMA and one without, musl, bionic and Apple's libm are
// other implementations), and even a correctly rounded one would differ from
// the results this library has always given.  So the library carries its own,
// built from IEEE additions, multiplications and fused multiply-adds alone:
//
//   x = 2^k * m with m in [1, 2) for k >= 0 and m in [1/2, 1) for k < 0,
//   log10(x) = (y * log10_2lo + (1/ln 10) * ln(m)) + y * log10_2hi,  y = k,
//
// the classic reduction, with ln(m) the table-driven natural logarithm of
// Arm's optimized routines (third_party/optimized-routines; its constants are
// generated into log_table.inc).  That logarithm, as glibc compiles it for
// x86-64 processors with FMA, lets the compiler fuse 22 of its
// multiply-adds.  Here the 16 of them whose product is inexact are written as
// fused multiply-adds (the other 6 multiply by a power of two or by k in
// {-1, 0, 1}, so fused or not they give the same sum), and nothing else is
// fused: the result no longer depends on a compiler's contraction.  A fused
// multiply-add has one correct result, so the processor's instruction and
// the exact emulation below (for processors without one) give the same bits.
// tests/elementary proves the equality with glibc on 10^9 arguments.
#include "common/fp_contract.h"

#include "common/log10.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

#include "common/log_table.inc"

std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

double from_bits(std::uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Arithmetic right shift of the two's-complement value u (well defined for
// every value, unlike >> on a negative signed integer before C++20).
std::int64_t shift_right_signed(std::uint64_t u, int s) {
    const bool negative = (u >> 63) != 0;
    const std::uint64_t shifted = negative ? ~(~u >> s) : u >> s;
    return negative ? -static_cast<std::int64_t>(~shifted) - 1 : static_cast<std::int64_t>(shifted);
}

constexpr std::uint64_t kOne = 0x3ff0000000000000;
constexpr std::uint64_t kNear1Low = 0x3fee000000000000;   // 1 - 2^-4
constexpr std::uint64_t kNear1High = 0x3ff1090000000000;  // 1 + 0x1.09p-4
constexpr std::uint64_t kSubintervalStart = 0x3fe6000000000000;  // 0x1.6p-1

#if defined(__GNUC__) || defined(__clang__)
#define ALG_LOG10_INLINE inline __attribute__((always_inline))
#else
#define ALG_LOG10_INLINE inline
#endif

// The fused multiply-add of the processor (or of the C library).
struct NativeFma {
    static ALG_LOG10_INLINE double fma(double a, double b, double c) { return std::fma(a, b, c); }
};

// The same correctly rounded a * b + c from IEEE additions and
// multiplications alone, for processors without an FMA instruction (where
// the C library's software fma costs about 50 ns): the product split exactly
// into two doubles (Veltkamp and Dekker), its sum with c split exactly
// (Knuth), the two low parts added with rounding to odd, then one rounding
// to nearest; Boldo and Melquiond prove the result is a * b + c rounded to
// nearest when nothing underflows or overflows, which holds for every
// operand the logarithm below passes (the smallest partial product, about
// 2^-380, lies far above the subnormal range).
struct EmulatedFma {
    static ALG_LOG10_INLINE void two_sum(double a, double b, double &s, double &t) {
        s = a + b;
        const double bv = s - a;
        t = (a - (s - bv)) + (b - bv);
    }
    static ALG_LOG10_INLINE double fma(double a, double b, double c) {
        constexpr double kSplitter = 0x1p27 + 1.0;
        const double ta = kSplitter * a;
        const double ahi = ta - (ta - a);
        const double alo = a - ahi;
        const double tb = kSplitter * b;
        const double bhi = tb - (tb - b);
        const double blo = b - bhi;
        const double ph = a * b;
        const double pl = ((ahi * bhi - ph) + ahi * blo + alo * bhi) + alo * blo;  // a * b = ph + pl
        double th;
        double tl;
        two_sum(c, ph, th, tl);  // c + ph = th + tl
        double v;
        double e;
        two_sum(tl, pl, v, e);
        if (e != 0.0) {  // round tl + pl to odd: an inexact sum with an even last bit moves towards e
            std::uint64_t u = bits_of(v);
            if ((u & 1) == 0) u += (v > 0.0) == (e > 0.0) ? 1 : std::uint64_t(-1);
            v = from_bits(u);
        }
        return th + v;
    }
};

// ln(x) for a positive normal x (the reduction passes m in [1/2, 2)).
template <class F>
ALG_LOG10_INLINE double natural_log(double x) {
    const std::uint64_t ix = bits_of(x);
    if (ix - kNear1Low < kNear1High - kNear1Low) {
        // Near 1: log(1 + r) = r - r^2/2 + r^3 * P(r), the r^2/2 term
        // carried in two parts (r split after 26 bits) for its low bits.
        if (ix == kOne) return 0.0;
        const double *B = kPolyNear1;
        const double r = x - 1.0;
        const double r2 = r * r;
        const double r3 = r * r2;
        const double p0 = F::fma(r2, B[3], F::fma(r, B[2], B[1]));
        const double p1 = F::fma(r2, B[6], F::fma(r, B[5], B[4]));
        const double p2 = F::fma(r3, B[10], F::fma(r2, B[9], F::fma(r, B[8], B[7])));
        const double p = F::fma(r3, F::fma(r3, p2, p1), p0);
        // Products by 2^27 and by B[0] = -1/2 are exact, so these sums are
        // the same whether fused or not.
        const double r27 = r * 0x1p27;
        const double rhi = (r + r27) - r27;
        const double rlo = r - rhi;
        const double half_rhi2 = rhi * rhi * B[0];
        const double hi = r + half_rhi2;
        double lo = (r - hi) + half_rhi2;
        lo = F::fma(B[0] * rlo, rhi + r, lo);
        return F::fma(r3, p, lo) + hi;
    }
    // x = 2^k * z with z in [0x1.6p-1, 0x1.6p0) falling into subinterval i,
    // c its point: log(x) = k ln 2 + log(c) + log1p(z/c - 1).
    const std::uint64_t tmp = ix - kSubintervalStart;
    const int i = static_cast<int>((tmp >> (52 - 7)) % 128);
    const double kd = static_cast<double>(shift_right_signed(tmp, 52));
    const double z = from_bits(ix - (tmp & std::uint64_t{0xfff} << 52));
    const double invc = kSubintervals[i].invc;
    const double logc = kSubintervals[i].logc;
    const double r = F::fma(z, invc, -1.0);  // z/c - 1, |r| < 1/256
    // k is -1, 0 or 1 here: k * kLn2Hi and k * kLn2Lo are exact, so these
    // sums are the same whether fused or not.
    const double w = kd * kLn2Hi + logc;
    const double hi = w + r;
    const double lo = ((w - hi) + r) + kd * kLn2Lo;
    const double *A = kPoly;
    const double r2 = r * r;
    const double q = F::fma(r2, F::fma(r, A[4], A[3]), F::fma(r, A[2], A[1]));
    return F::fma(r * r2, q, F::fma(r2, A[0], lo)) + hi;
}

constexpr double kTwo54 = 0x1p54;
constexpr double kInvLn10 = 0x1.bcb7b1526e50ep-2;   // 1/ln 10
constexpr double kLog10_2Hi = 0x1.34413509f6000p-2;  // log10(2), low bits clear
constexpr double kLog10_2Lo = 0x1.9fef311f12b36p-42;
constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
constexpr std::uint64_t kInfinity = 0x7ff0000000000000;
constexpr std::uint64_t kQuietBit = 0x0008000000000000;
constexpr std::uint64_t kDefaultNaN = 0x7ff8000000000000;

// The reduction x = 2^k * m and the sum of the three terms.
template <class F>
ALG_LOG10_INLINE double log10_of(double x) {
    std::uint64_t ix = bits_of(x);
    const std::uint64_t magnitude = ix & ~kSign;
    if (magnitude > kInfinity) return from_bits(ix | kQuietBit);  // NaN in, NaN out
    if (magnitude == 0) return -HUGE_VAL;
    if ((ix & kSign) != 0) return from_bits(kDefaultNaN);
    if (ix == kInfinity) return x;
    int k = 0;
    if (ix < 0x0010000000000000) {  // subnormal: scale into the normal range
        x *= kTwo54;
        ix = bits_of(x);
        k = -54;
    }
    const int high = static_cast<int>(ix >> 32);
    k += (high >> 20) - 1023;
    const int below_one = k < 0 ? 1 : 0;
    const std::uint64_t m_high = static_cast<std::uint64_t>((high & 0x000fffff) | ((0x3ff - below_one) << 20));
    const double m = from_bits(m_high << 32 | (ix & 0xffffffff));
    const double y = static_cast<double>(k + below_one);
    const double z = y * kLog10_2Lo + kInvLn10 * natural_log<F>(m);
    return z + y * kLog10_2Hi;
}

#if ALG_LOG10_FMA_FORM
bool processor_has_fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") != 0;
}
const bool kFmaInstructions = processor_has_fma();
#endif

}  // namespace

double alg::log10_native_fma(double x) { return log10_of<NativeFma>(x); }
double alg::log10_emulated_fma(double x) { return log10_of<EmulatedFma>(x); }

#if ALG_LOG10_FMA_FORM
// The native build compiled for the FMA instructions at hand, so each
// std::fma is one instruction instead of a call into the C library.
__attribute__((target("fma"))) double alg::log10_fma_instructions(double x) { return log10_of<NativeFma>(x); }
#endif

// All builds give the same bits; the choice is speed alone: the processor's
// FMA instruction where there is one, the emulation elsewhere.
double alg::log10(double x) {
#if ALG_LOG10_FMA_FORM
    if (kFmaInstructions) return log10_fma_instructions(x);
    return log10_of<EmulatedFma>(x);
#elif defined(FP_FAST_FMA) || defined(__FP_FAST_FMA)
    return log10_of<NativeFma>(x);
#else
    return log10_of<EmulatedFma>(x);
#endif
}
