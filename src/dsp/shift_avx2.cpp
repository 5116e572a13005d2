// The buffer move of shift.h in 256-bit registers; compiled for AVX2 alone
// (see fft_kernels.h on why no standard-library header is included).
#include "common/fp_contract.h"
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(ALG_PLAIN_ONLY)
#include <immintrin.h>

#include "dsp/shift.h"

// Going forwards, every load reads ahead of every store made so far, so the
// overlap is safe.
void alg::detail::shift_towards_front_avx2(double *p, int n, int by) {
    const int m = n - by;
    int i = 0;
    // Single values up to a 32-byte boundary, so that no store of the loop
    // straddles two cache lines.
    while (i < m && (reinterpret_cast<unsigned long>(p + i) & 31) != 0) {
        p[i] = p[i + by];
        ++i;
    }
    for (; i + 8 <= m; i += 8) {
        const __m256d a = _mm256_loadu_pd(p + i + by);
        const __m256d b = _mm256_loadu_pd(p + i + by + 4);
        _mm256_storeu_pd(p + i, a);
        _mm256_storeu_pd(p + i + 4, b);
    }
    for (; i < m; ++i) p[i] = p[i + by];
}

#endif  // x86-64
