// Numeric conversions shared by the whole library.
#ifndef ALG_COMMON_NUMERIC_H
#define ALG_COMMON_NUMERIC_H

#include <climits>
#include <cmath>

namespace alg {

// Double to int the way the library converts everywhere: truncation toward
// zero, NaN gives 0, values beyond the int range saturate.  (A plain cast is
// undefined behaviour for NaN and out-of-range values.)
inline int to_int(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT_MAX;
    if (v <= -2147483648.0) return INT_MIN;
    return static_cast<int>(v);
}

// Nearest integer with halves away from zero, then converted as to_int.
inline int round_to_int(double v) { return to_int(std::round(v)); }

}  // namespace alg

#endif
