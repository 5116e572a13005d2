// The SSE2 form of the kernels (x86-64's baseline): the processor's own
// 128-bit operations.  Empty on other targets.
#include "common/fp_contract.h"
#if (defined(__x86_64__) || defined(_M_X64)) && !defined(ALG_PLAIN_ONLY)
#define ALG_FORM form_sse2
#define ALG_FORM_NAME "sse2"
#include "forms/kernel_form.inc"
#endif
