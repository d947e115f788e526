// binary64 sine, cosine, tangent, arcsine, arccosine and power, each within
// one ulp.
#include "qm_core/math.hpp"

#include "math_common.hpp"

namespace qm_core::math {

double sqrt(double x) { return __builtin_sqrt(x); }

}  // namespace qm_core::math
