// Internal: whether initAll has run, for the implicit reset of the real-time
// path on its first use.  Not exported.
#ifndef ALG_REALTIME_INIT_H
#define ALG_REALTIME_INIT_H

namespace alg {

// Calls initAll if it has never run in this process.  Without it the
// scheduling records hold zeros (step lengths of 0), under which the analysis
// window would leave the rings.
void ensure_realtime_initialised();

}  // namespace alg

#endif
