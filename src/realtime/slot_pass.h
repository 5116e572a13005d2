// Internal: the ring move of the slot pass (slot_pass.cpp), per instruction
// set.
#ifndef ALG_REALTIME_SLOT_PASS_H
#define ALG_REALTIME_SLOT_PASS_H

namespace alg {

constexpr int kSlotRing = 541;    // ALG_RING
constexpr int kSlotBlock = 29;    // ALG_BLOCK
constexpr int kSlotWindow = 512;  // ALG_NFFT

namespace detail {
// Both channels of a store ring moved on by one block, in place and into the
// working ring (going forwards, every load reads ahead of the stores).
void move_and_copy_avx2(double *store, double *work);
}  // namespace detail

}  // namespace alg

#endif
