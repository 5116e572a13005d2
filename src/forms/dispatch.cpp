// The choice of the kernel set (kernel_set.h), made once.
#include "common/fp_contract.h"
#include <cstdlib>
#include <cstring>

#include "common/kernel_set.h"
#include "dsp/fft_engine.h"
#include "dsp/section_chain.h"
#include "dsp/shift.h"
#include "realtime/detection_scan.h"
#include "realtime/slot_pass.h"

#if (defined(__x86_64__) || defined(_M_X64)) && !defined(ALG_PLAIN_ONLY)
// Left undefined on other targets, where the #if tests below read it as 0.
#define ALG_HAS_X86_FORMS 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(ALG_PLAIN_ONLY)
#define ALG_HAS_NEON_FORM 1
#endif

namespace alg {

namespace form_plain {
// A const at namespace scope has internal linkage by default; extern makes this name the set
// defined in another translation unit.
extern const KernelSet kKernelSet;
}
#if ALG_HAS_X86_FORMS
namespace form_sse2 {
extern const KernelSet kKernelSet;
}
#endif
#if ALG_HAS_NEON_FORM
namespace form_neon {
extern const KernelSet kKernelSet;
}
#endif

namespace {

#if ALG_HAS_X86_FORMS
// The AVX2 kernels where they exist, the SSE2 ones elsewhere.
KernelSet avx2_set() {
    // Starting from a copy means that any field not assigned below keeps its SSE2 value.
    KernelSet k = form_sse2::kKernelSet;
    k.name = "avx2";
    k.lanes = 4;
    k.fft_full = fft::detail::full_avx2;
    k.fft_single = fft::detail::single_avx2;
    k.fft_lanes = fft::detail::lanes_avx2;
    k.shift_towards_front = detail::shift_towards_front_avx2;
    k.move_and_copy = detail::move_and_copy_avx2;
    k.realtime_chain = detail::chain8_avx2;
    k.sleep_chain = detail::sleep_chain_avx2;
    k.sleep_stage = detail::sleep_stage_avx2;
    k.scan_windows = detail::scan_windows_avx2;
    k.mean_removed = detail::mean_removed_avx2;
    k.band_density = detail::band_density_avx2;
    k.peak_squares = detail::peak_squares_avx2;
    return k;
}

bool processor_has_avx2() {
    // Fills in the processor data that the next call reads, in case a static initialiser gets here
    // before the runtime has done so.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
#endif

const KernelSet *automatic() {
#if ALG_HAS_X86_FORMS
    // The lookup gives null on a processor without AVX2, and SSE2 is then taken.
    if (const KernelSet *k = kernel_set_named("avx2")) return k;
    return &form_sse2::kKernelSet;
#elif ALG_HAS_NEON_FORM
    return &form_neon::kKernelSet;
#else
    return &form_plain::kKernelSet;
#endif
}

// A name in ALG_ISA that is unknown, not built or not supported by the processor is ignored:
// "avx2" without AVX2 ends up with SSE2 through automatic().
const KernelSet *choose() {
    const char *forced = std::getenv("ALG_ISA");
    if (forced != nullptr) {
        if (const KernelSet *k = kernel_set_named(forced)) return k;
    }
    return automatic();
}

}  // namespace

// Returns a pointer to static storage, which the caller must not free, or null when the set cannot
// be used here. The match is case-sensitive and name must not be null.
const KernelSet *kernel_set_named(const char *name) {
    if (std::strcmp(name, "scalar") == 0) return &form_plain::kKernelSet;
#if ALG_HAS_X86_FORMS
    if (std::strcmp(name, "sse2") == 0) return &form_sse2::kKernelSet;
    if (std::strcmp(name, "avx2") == 0) {
        // Both statics are initialised once, on the first request for "avx2". Building the set
        // only copies fields and stores function addresses, so it can happen before the
        // availability test.
        static const bool available = processor_has_avx2();
        static const KernelSet set = avx2_set();
        return available ? &set : nullptr;
    }
#endif
#if ALG_HAS_NEON_FORM
    if (std::strcmp(name, "neon") == 0) return &form_neon::kKernelSet;
#endif
    return nullptr;
}

const KernelSet &kernels() {
    // Later changes to ALG_ISA have no effect, as the first call fixes the set for the life of the
    // process.
    static const KernelSet *const chosen = choose();
    return *chosen;
}

}  // namespace alg

void alg::shift_towards_front(double *p, int n, int by) { kernels().shift_towards_front(p, n, by); }
