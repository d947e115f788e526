/*
 * Computes reference results with MPFR to judge the portable math routines against. The binary32
 * functions run at 24 bits inside a narrowed exponent range and finish in one shared conversion
 * that handles subnormals. The binary64 check instead evaluates at 256 bits in the thread's usual
 * range and measures how far a given result lies from that value. Working variables are
 * thread_local, so each thread allocates them once and reuses them.
 */
#include "qm_core/testing/math_reference.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <cmath>
#include <limits>

namespace qm_core::testing {

namespace {

// One MPFR variable with RAII.
struct Real {
    explicit Real(mpfr_prec_t precision) { mpfr_init2(v, precision); }
    ~Real() { mpfr_clear(v); }
    // A copy would share the same limbs, and both destructors would free them.
    Real(const Real&) = delete;
    Real& operator=(const Real&) = delete;
    mpfr_t v;
};

// binary32 rounding: 24 bits, exponents of binary32 (MPFR's exponent of x is
// e with x = m 2^e, 1/2 <= m < 1), subnormals by mpfr_subnormalize. The
// exponent range is per thread in a thread-safe MPFR; it is set around each
// evaluation and restored.
struct Binary32Range {
    // The initializers save the caller's range before the body narrows it. The smallest subnormal,
    // 2^-149, is 1/2 × 2^-148, hence -148; the largest finite value lies just under 2^128, hence
    // 128.
    Binary32Range() : emin(mpfr_get_emin()), emax(mpfr_get_emax()) {
        mpfr_set_emin(-148);
        mpfr_set_emax(128);
    }
    ~Binary32Range() {
        mpfr_set_emin(emin);
        mpfr_set_emax(emax);
    }
    mpfr_exp_t emin, emax;
};

// Must run while Binary32Range is active. The inexact argument tells which way r was already
// rounded, so that rounding again to a subnormal's fewer bits does not round twice in the same
// direction.
float to_float(mpfr_t r, int inexact) {
    inexact = mpfr_check_range(r, inexact, MPFR_RNDN);
    mpfr_subnormalize(r, inexact, MPFR_RNDN);
    return mpfr_get_flt(r, MPFR_RNDN);
}

constexpr mpfr_prec_t kWide = 256;

}  // namespace

float reference_sinf(float x) {
    float s, c;
    reference_sincosf(x, s, c);
    return s;
}

float reference_cosf(float x) {
    float s, c;
    reference_sincosf(x, s, c);
    return c;
}

void reference_sincosf(float x, float& sin_out, float& cos_out) {
    thread_local Real in(24), s(24), c(24);
    // Declared after the thread_local variables and before any evaluation; its destructor restores
    // the range once both results are converted.
    const Binary32Range range;
    mpfr_set_flt(in.v, x, MPFR_RNDN);
    // mpfr_sin_cos reports both roundings in one value: 1, 2 or 0 for the
    // sine's ternary sign in its low bits and the cosine's in the next two.
    const int both = mpfr_sin_cos(s.v, c.v, in.v, MPFR_RNDN);
    // A value of 9 is 1 + 4 × 2: the sine was rounded up (1) and the cosine down (-1).
    const int sin_sign = (both & 3) == 0 ? 0 : ((both & 3) == 1 ? 1 : -1);
    const int cos_sign = ((both >> 2) & 3) == 0 ? 0 : (((both >> 2) & 3) == 1 ? 1 : -1);
    sin_out = to_float(s.v, sin_sign);
    cos_out = to_float(c.v, cos_sign);
}

float reference_atan2f(float y, float x) {
    thread_local Real a(24), b(24), r(24);
    const Binary32Range range;
    mpfr_set_flt(a.v, y, MPFR_RNDN);
    mpfr_set_flt(b.v, x, MPFR_RNDN);
    const int inexact = mpfr_atan2(r.v, a.v, b.v, MPFR_RNDN);
    return to_float(r.v, inexact);
}

const char* name(Function f) {
    switch (f) {
        case Function::kSin: return "sin";
        case Function::kCos: return "cos";
        case Function::kTan: return "tan";
        case Function::kAsin: return "asin";
        case Function::kAcos: return "acos";
        case Function::kPow: return "pow";
        case Function::kAtan2: return "atan2";
    }
    return "?";
}

double error_in_ulps(Function f, double got, double x, double y) {
    // The inputs fit 53 bits exactly, so the error comes only from the 256-bit evaluation, far
    // below one binary64 ulp.
    thread_local Real a(53), b(53), exact(kWide), diff(kWide);
    mpfr_set_d(a.v, x, MPFR_RNDN);
    mpfr_set_d(b.v, y, MPFR_RNDN);
    switch (f) {
        case Function::kSin: mpfr_sin(exact.v, a.v, MPFR_RNDN); break;
        case Function::kCos: mpfr_cos(exact.v, a.v, MPFR_RNDN); break;
        case Function::kTan: mpfr_tan(exact.v, a.v, MPFR_RNDN); break;
        case Function::kAsin: mpfr_asin(exact.v, a.v, MPFR_RNDN); break;
        case Function::kAcos: mpfr_acos(exact.v, a.v, MPFR_RNDN); break;
        case Function::kPow: mpfr_pow(exact.v, a.v, b.v, MPFR_RNDN); break;
        case Function::kAtan2: mpfr_atan2(exact.v, a.v, b.v, MPFR_RNDN); break;
    }
    constexpr double kWrong = std::numeric_limits<double>::infinity();
    // Special values are settled first: NaN compares unequal to everything, and zero, infinity and
    // NaN have no exponent for mpfr_get_exp below.
    if (mpfr_nan_p(exact.v)) return std::isnan(got) ? 0.0 : kWrong;
    if (std::isnan(got)) return kWrong;
    const double rounded = mpfr_get_d(exact.v, MPFR_RNDN);
    // An exact result too large for binary64 rounds to infinity, so only an infinity of the same
    // sign is right there.
    if (std::isinf(got) || std::isinf(rounded)) return got == rounded ? 0.0 : kWrong;
    // The sign of zero counts: -0.0 for an exact +0 is wrong.
    if (mpfr_zero_p(exact.v)) return got == 0.0 && std::signbit(got) == mpfr_signbit(exact.v) ? 0.0 : kWrong;
    mpfr_set_d(diff.v, got, MPFR_RNDN);
    mpfr_sub(diff.v, diff.v, exact.v, MPFR_RNDN);
    mpfr_abs(diff.v, diff.v, MPFR_RNDN);
    // With 1/2 <= m < 1, one ulp is 2^(e - 53). For an exact 1.0, e is 1 and the ulp 2^-52, so a
    // result of 1 + 2^-52 scores 1.
    long exponent = mpfr_get_exp(exact.v) - 53;
    if (exponent < -1074) exponent = -1074;
    mpfr_div_2si(diff.v, diff.v, exponent, MPFR_RNDN);
    return mpfr_get_d(diff.v, MPFR_RNDN);
}

bool reference_is_thread_safe() { return mpfr_buildopt_tls_p() != 0; }

}  // namespace qm_core::testing
