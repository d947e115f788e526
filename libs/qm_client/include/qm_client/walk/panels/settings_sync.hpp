// The account's settings while the player is in the world: every change is a
// settings operation sent through the world with a one-shot reply slot; the
// answers are folded into the account's copy once per frame, and a pass
// every 5 s resends what is still pending and reads the sections again.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "qm_client/settings/account_settings.hpp"
#include "qm_client/controls/screen.hpp"
#include "qm_client/macro_editor.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/session/predict.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/commands.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/settings/rows.hpp"

namespace qm_client::walk {

using qm_proto::settings::Operation;
using SettingsReply = qm_net::world_client::ReplyReceiver<qm_proto::settings::Reply>;

// One operation sent and not yet answered.
struct WaitingSetting {
    Operation operation;
    std::optional<SettingsReply> reply;
};

// The operations in flight, and the number the next one is sent under: the
// world echoes it in its answer.
struct SettingsRequests {
    std::uint64_t counter = 0;
    std::vector<WaitingSetting> waiting;
};

// An answer collected this frame; no reply when the slot closed unanswered.
struct AnsweredSetting {
    Operation operation;
    std::optional<qm_proto::settings::Reply> reply;
};

// Numbers the operation, queues its command with the sending half of a fresh
// reply slot and keeps the receiving half. A closed channel drops the command
// and so closes the slot: the answer pass then finds it unanswered.
void send_settings_operation(SettingsRequests& requests, const predict::RequestChannel::Sender& session,
                             Operation operation);

// Whether the world's answer settles its operation (success, or a conflict
// with the service's current copy); any other leaves it queued.
bool settles_in_world(const qm_proto::settings::Reply& reply);

// "<server name>@<server>/<character id>".
std::string character_key(const qm_net::ClientConfig& config, std::uint64_t character);

// Offers one waiting request its answer: 1 while it must keep waiting, 0 when
// it is done (answered or closed) and appended to `answered`.
int settle_world_setting(std::vector<AnsweredSetting>& answered, settings::AccountCopy& copy,
                         std::optional<std::uint64_t> character, const qm_net::ClientConfig& config, bool& changed,
                         WaitingSetting& request);

// Every waiting request offered in order; the done ones leave, the others
// keep their order. True when anything in the copy may have changed.
bool settle_world_settings(SettingsRequests& requests, std::vector<AnsweredSetting>& answered,
                           settings::AccountCopy& copy, std::optional<std::uint64_t> character,
                           const qm_net::ClientConfig& config);

inline constexpr std::chrono::seconds kSettingsRetry{5};
inline constexpr std::array<std::string_view, 6> kRefreshedSections = {
    "bindings.keyboard_mouse", "bindings.gamepad", "bindings.remote", "bindings.touch", "interface", "action_bar"};

// Whether the world may send a queued operation now (the owner's
// `begin_send`, which holds its section when it says yes).
using MaySend = std::function<bool(const Operation&)>;

// The retry and refresh pass: only with nothing in flight and at least 5
// whole seconds after the last pass. Resends the first pending operation
// that is not the character's and that `may_send` lets go out, then reads
// the six sections, the account's macros and, with a character in play, its
// macros. False when it did not run.
bool retry_and_refresh(SettingsRequests& requests, const predict::RequestChannel::Sender& session,
                       const settings::AccountCopy& copy, const MaySend& may_send,
                       std::optional<std::chrono::steady_clock::time_point>& clock,
                       std::chrono::steady_clock::time_point now, bool character_in_play);

// The documents the settings panes send as section writes.
std::string binding_rows_json(std::span<const qm_proto::settings::Binding> rows);
std::string bar_slots_json(std::span<const qm_proto::settings::BarSlot> slots);

// The macro editor's writes and deletes as the operations queued and sent.
Operation macro_operation(const macro_editor::SaveMacro& save);
Operation macro_operation(const macro_editor::DeleteMacro& erase);

// The interface section with the controls screen's camera values, over the
// copy's current interface record (its queued write, else its stored value),
// else over `own`, the app's own settings; none when a value cannot be
// stored (not a finite number), which drops the change.
std::optional<std::string> interface_with_camera(const settings::AccountCopy& copy, const settings::Settings& own,
                                                 float sensitivity, float dead_zone, bool invert);

// The text-entry keyboard a pane asks for, as the app keeps it pending.
std::string keyboard_request_json(std::uint64_t id, std::string_view label, std::string_view value, bool words);

// The macro operations among this frame's answers, for the macro editor.
bool is_macro_operation(const Operation& operation);

// How the app changes a section: the write on the stored version, sent.
using ChangeSection = std::function<void(std::string_view section, std::string value)>;

// The controls screen's effects, in order. Camera values go to the app's
// interface settings and, written into the account's interface section, out
// as its change; a binding change sends its rows as the family's section.
// True when the screen asked to close.
struct CameraValues {
    float sensitivity = 1;
    float dead_zone = 0.15f;
    bool invert = false;
};
bool apply_controls_effects(std::span<const controls::Effect> effects, const settings::AccountCopy& copy,
                            const settings::Settings& own, std::optional<CameraValues>& camera,
                            const ChangeSection& change_section);

// The text-entry keyboard the macro editor asked for, kept until a field
// shows it.
struct KeyboardRequest {
    std::string json;
    bool words = false;
};

struct EditorOutcome {
    std::vector<AnsweredSetting> refusals;  // handed back to the editor as answers
    bool close = false;
};

// The macro editor's effects, in order: a macro write or delete is queued in
// the account's settings and, when accepted, sent; a refusal comes back as
// an answer with its reason. A bar change goes out as the action-bar
// section; a keyboard request replaces the pending one under the next
// number; a close drops it.
EditorOutcome apply_editor_effects(std::span<const macro_editor::Effect> effects, settings::AccountSettings& account,
                                   SettingsRequests& requests,
                                   const predict::RequestChannel::Sender& session, std::uint64_t& keyboard_counter,
                                   std::optional<KeyboardRequest>& keyboard, const ChangeSection& change_section);

}  // namespace qm_client::walk
