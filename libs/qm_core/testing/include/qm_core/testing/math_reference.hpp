// MPFR reference values for the portable math routines (tests and
// tools/math-check only). Every call is thread-safe: each thread keeps its own
// MPFR variables and exponent range.
#pragma once

namespace qm_core::testing {

// The correctly rounded binary32 results, with binary32's subnormals.
float reference_sinf(float x);
float reference_cosf(float x);
void reference_sincosf(float x, float& sin_out, float& cos_out);
float reference_atan2f(float y, float x);

enum class Function { kSin, kCos, kTan, kAsin, kAcos, kPow, kAtan2 };
const char* name(Function f);

// |got - f(x[, y])| (for kAtan2, atan2(x, y): x is the ordinate) in units in the last place of the exact result (binary64
// ulps, subnormal spacing below 2^-1022). 0 when got is the exact result
// (infinities and NaN included), infinity for a wrong special value.
double error_in_ulps(Function f, double got, double x, double y = 0.0);

// Whether MPFR was built thread-safe (the multithreaded checks need it).
bool reference_is_thread_safe();

}  // namespace qm_core::testing
