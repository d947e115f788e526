// The client side of the native sign-in seam: starting a system sheet from
// a sign-in challenge, and the two process-wide queues that the native
// callbacks fill and the main loop drains once per front frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qm_proto/challenge.hpp"
#include "qm_proto/proof.hpp"

extern "C" {
// The native module's entry points; C linkage, strings live only during a
// call, callbacks carry no user data.
typedef void (*qm_native_auth_callback)(std::uint64_t request_id, std::int32_t status, const char* json);
typedef void (*qm_native_code_callback)(std::int32_t event, const char* text);
std::int32_t qm_native_auth_start(std::uint64_t request_id, const char* request_json, qm_native_auth_callback callback);
void qm_native_auth_cancel(std::uint64_t request_id);
std::uint8_t qm_native_apple_sign_in_entitled(void);
std::uint8_t qm_native_reduce_motion(void);
void qm_native_code_field_show(const char* kind, const char* text, float x, float y, float width, float height,
                               qm_native_code_callback callback);
void qm_native_code_field_hide(void);
}

namespace qm_client::front {

enum class NativeFailure : std::uint8_t { Cancelled = 0, Unavailable = 1, Unsupported = 2 };

}  // namespace qm_client::front

namespace qm_client::native {

using Result = std::variant<qm_proto::SignInProof, front::NativeFailure>;

namespace apple {

using StartFn = std::int32_t (*)(std::uint64_t, const char*, qm_native_auth_callback);

// None when the sheet was started (its answer comes through the queue);
// otherwise the failure to report at once.
std::optional<front::NativeFailure> start(std::uint64_t request_id, const qm_proto::SignInChallenge& challenge,
                                          StartFn entry = qm_native_auth_start);
// The native status and JSON of a sheet's answer as a proof or failure.
Result result_of(std::int32_t status, const char* json);
void on_answer(std::uint64_t request_id, std::int32_t status, const char* json);
std::optional<std::pair<std::uint64_t, Result>> take_answer();

}  // namespace apple

namespace code_field {

struct CodeEvent {
    enum class Kind : std::uint8_t { Changed = 0, Submit = 1, Next = 2, Previous = 3, Back = 4 };
    Kind kind = Kind::Changed;
    std::string text;  // Changed only
    friend bool operator==(const CodeEvent&, const CodeEvent&) = default;
};

void on_event(std::int32_t event, const char* text);
std::optional<CodeEvent> take_event();

}  // namespace code_field
}  // namespace qm_client::native
