// Internal: moving a buffer's contents towards its front by a few places
// (the sample rings and histories move on by one block or one value per
// call).
#ifndef ALG_DSP_SHIFT_H
#define ALG_DSP_SHIFT_H

namespace alg {

// p[by .. n-1] moves to p[0 .. n-by-1] (by >= 1, n > by).  Where the
// processor has AVX2, a 256-bit loop (the library memmove gives these
// overlapping few-kilobyte moves to a string instruction that is slower on
// some processors); otherwise memmove.
void shift_towards_front(double *p, int n, int by);

namespace detail {
void shift_towards_front_avx2(double *p, int n, int by);
}  // namespace detail

}  // namespace alg

#endif
