// The client side of the native sign-in seam: starting a system sheet from
// a sign-in challenge, the two process-wide queues that the native
// callbacks fill and the main loop drains once per front frame, and the
// shell's two calls of the one-time-code field (its input and its drawing).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qm_native/entry_points.hpp"
#include "qm_proto/challenge.hpp"
#include "qm_proto/proof.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/window.hpp"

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
// Main thread: the oldest answer. A sheet whose outcome came in since the
// last take is finished first, so its callback runs here, on the main thread.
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

// The shell's two calls while the front end runs (main thread).
// A window event for the code field: true when the field, shown, took it
// (typed text, editing and caret keys, Return, Tab, Shift-Tab, Escape), so
// the front end must not see it. Its events arrive through take_event.
bool feed(const qm_render::window::Event& event);
// Appends the shown field to the front frame, over the front end's own text
// field at the same place (whose look it takes), with the field's text and
// caret; nothing while hidden. The field's points are the frame's logical
// pixels.
void draw(qm_render::front::FrontFrame& frame);

}  // namespace code_field
}  // namespace qm_client::native
