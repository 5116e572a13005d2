// The slot pass's ring move in 256-bit registers.  This file alone (with the
// FFT engine's) is compiled for AVX2; it runs only where the processor has
// it.  No standard-library header may be included here (see fft_kernels.h).
#include <immintrin.h>

#include "realtime/slot_pass.h"

void alg::detail::move_and_copy_avx2(double *store, double *work) {
    for (int ch = 0; ch < 2; ++ch) {
        double *s = store + ch * kSlotRing;
        double *w = work + ch * kSlotRing;
        for (int i = 0; i < kSlotWindow; i += 8) {
            const __m256d a = _mm256_loadu_pd(s + i + kSlotBlock);
            const __m256d b = _mm256_loadu_pd(s + i + kSlotBlock + 4);
            _mm256_storeu_pd(s + i, a);
            _mm256_storeu_pd(s + i + 4, b);
            _mm256_storeu_pd(w + i, a);
            _mm256_storeu_pd(w + i + 4, b);
        }
    }
}
