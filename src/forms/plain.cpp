// The plain form of the kernels: portable C++ on every target (SIMDe's
// portable code for the 128-bit operations), selected by ALG_ISA=scalar and
// the automatic choice where no other form is built (32-bit ARM,
// WebAssembly, other processors).
#include "common/fp_contract.h"
#define ALG_PLAIN_FORM 1
#define ALG_FORM form_plain
#define ALG_FORM_NAME "scalar"
#include "forms/kernel_form.inc"
