// The NEON form of the kernels (aarch64): SIMDe maps the 128-bit operations
// to NEON instructions.  Empty on other targets (32-bit NEON has no double
// lanes).
#include "common/fp_contract.h"
#if defined(__aarch64__) && defined(__ARM_NEON) && !defined(ALG_PLAIN_ONLY)
#define ALG_FORM form_neon
#define ALG_FORM_NAME "neon"
#include "forms/kernel_form.inc"
#endif
