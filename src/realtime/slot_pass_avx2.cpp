// The slot pass's ring move in 256-bit registers.  This file alone (with the
// FFT engine's) is compiled for AVX2; it runs only where the processor has
// it.  No standard-library header may be included here (see fft_kernels.h).
#include "common/fp_contract.h"
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(ALG_PLAIN_ONLY)
#include <immintrin.h>

#include "realtime/slot_pass.h"

namespace {

constexpr int kGroups = alg::kSlotWindow / 8 - 1;  // groups of eight per channel

}  // namespace

// The values up to a 32-byte boundary of the store ring go one by one, so
// that the group stores into the store ring are aligned (a 256-bit store
// across a cache-line boundary costs nearly twice as much), then 63 groups
// of eight, then the few left.  Going forwards, every load reads ahead of
// the stores made so far.
void alg::detail::move_and_copy_avx2(double *store, double *work) {
    for (int ch = 0; ch < 2; ++ch) {
        double *s = store + ch * kSlotRing;
        double *w = work + ch * kSlotRing;
        const int head = static_cast<int>((32 - (reinterpret_cast<unsigned long>(s) & 31)) & 31) / 8;
        int i = 0;
        for (; i < head; ++i) {
            const double v = s[i + kSlotBlock];
            s[i] = v;
            w[i] = v;
        }
        for (int k = 0; k < kGroups; ++k, i += 8) {
            const __m256d a = _mm256_loadu_pd(s + i + kSlotBlock);
            const __m256d b = _mm256_loadu_pd(s + i + kSlotBlock + 4);
            _mm256_storeu_pd(s + i, a);
            _mm256_storeu_pd(s + i + 4, b);
            _mm256_storeu_pd(w + i, a);
            _mm256_storeu_pd(w + i + 4, b);
        }
        for (; i < kSlotWindow; ++i) {
            const double v = s[i + kSlotBlock];
            s[i] = v;
            w[i] = v;
        }
    }
}

#endif  // x86-64
