// Portable elementary functions: the same bits on every machine, compiler and
// optimisation level.
//
// Movement and sky arithmetic is recomputed by the world service and compared
// bit for bit, so nothing here calls the platform's libm: every routine is
// integer and plain IEEE float/double operations in a fixed order (no fused
// multiply-add, no x87, no long double). Special values follow C's Annex F:
// signed zeros are kept, a NaN argument gives NaN, sin/cos/tan of an infinity
// is NaN, atan2 and pow have their signed-zero and infinity cases.
#pragma once

#include <cstdint>

namespace qm_core::math {

// binary32, correctly rounded (round to nearest, ties to even) for every
// input. Movement builds its trig tables and headings from these.
float sinf(float x);
float cosf(float x);
float atan2f(float y, float x);

// binary64, error under one unit in the last place. Sky arithmetic and the
// facing of a rider on a flight route.
double sin(double x);
double cos(double x);
double tan(double x);
double asin(double x);
double acos(double x);
double atan2(double y, double x);
double pow(double x, double y);
// The natural logarithm and exponential, for curves eased in log space.
double log(double x);
double exp(double x);

// The processor's correctly rounded square root (NaN for x < 0), never a
// library call.
float sqrtf(float x);
double sqrt(double x);

// Truncation toward zero that is defined for every value, where the plain
// conversion is not: not a number gives 0, a value beyond the 64-bit range
// the nearer end of it. For counts made from values the world sent.
std::int64_t truncate_saturated(double x);

}  // namespace qm_core::math
