// The native layer on Linux. The system sign-in sheets (Sign in with Apple,
// passkeys) and the one-time-code field do not exist here: a sheet never
// starts (as when there is no window to anchor one), the Apple entitlement is
// absent (so Apple sign-in takes the browser hand-off), motion is not
// reduced, and the code field is never shown, leaving code entry to the
// front end's own text field.
#include "qm_client/native.hpp"

extern "C" {

std::int32_t qm_native_auth_start(std::uint64_t, const char*, qm_native_auth_callback) { return -1; }
void qm_native_auth_cancel(std::uint64_t) {}
std::uint8_t qm_native_apple_sign_in_entitled(void) { return 0; }
std::uint8_t qm_native_reduce_motion(void) { return 0; }
void qm_native_code_field_show(const char*, const char*, float, float, float, float, qm_native_code_callback) {}
void qm_native_code_field_hide(void) {}
}
