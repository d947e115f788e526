// The native module's six C entry points: the only way the rest of the
// client reaches the sign-in sheets, the one-time-code field and the two
// probes.
//
// C linkage; request ids are unsigned 64-bit, statuses and events signed
// 32-bit, booleans one byte (0 or 1); strings are NUL-terminated UTF-8 that
// live only during the call that hands them over (the receiver copies what
// it keeps); callbacks carry no user data, so the request id travels as an
// argument.
#pragma once

#include <cstdint>

extern "C" {

// A sheet's outcome: status 0 with the answer JSON; 1 (dismissed), 2 (the
// sheet failed) and 3 (the request was refused, or its answer could not be
// written) with NULL.
typedef void (*qm_native_auth_callback)(std::uint64_t request_id, std::int32_t status, const char* json);
// A code-field event: 0 changed (with the field's whole text), 1 submit,
// 2 next, 3 previous, 4 back (with NULL).
typedef void (*qm_native_code_callback)(std::int32_t event, const char* text);

// -1: not on the main thread, a NULL argument, or nothing to anchor the sheet
// on (no callback follows); 0: a sheet already runs (no callback for this
// request); 1: started, and exactly one callback follows, or refused, and the
// callback with status 3 was made before the return.
std::int32_t qm_native_auth_start(std::uint64_t request_id, const char* request_json, qm_native_auth_callback callback);
// Ends the running sheet of this request id as dismissed; anything else does
// nothing. Main thread only.
void qm_native_auth_cancel(std::uint64_t request_id);
std::uint8_t qm_native_apple_sign_in_entitled(void);
std::uint8_t qm_native_reduce_motion(void);
// The rectangle of the front end's focused text field in points of the
// window's content (top-left origin, y down), the field's current text (not
// NULL) and where the field's events go (not NULL).
void qm_native_code_field_show(double x, double y, double width, double height, const char* text,
                               qm_native_code_callback callback);
void qm_native_code_field_hide(void);
}
