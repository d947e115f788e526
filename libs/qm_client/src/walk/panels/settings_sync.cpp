/*
 * Carries settings and macro changes between the panels, the account copy and the service over the
 * world session. send_settings_operation sends an operation and parks it with its reply slot in
 * SettingsRequests; settle_world_settings later moves finished requests from there into the list
 * of answers and the account copy. retry_and_refresh starts a new round of reads, with at most one
 * pending write, only when nothing is waiting any more. The two apply functions turn the effects
 * of the controls panel and the macro editor into section JSON, queued operations and keyboard
 * requests.
 */
#include "qm_client/walk/panels/settings_sync.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "qm_json/writer.hpp"

namespace qm_client::walk {

using qm_proto::settings::ReplyReason;

// A reply without a reason also counts as settled. With any other reason the account copy is not
// told to settle the operation.
bool settles_in_world(const qm_proto::settings::Reply& reply) {
    // A conflict carries the service's current copy: taking it is what
    // settles the write.
    return !reply.reason || *reply.reason == ReplyReason::kConflict;
}

namespace {

// The operation arrives by reference and is copied into the by-value parameter, so resending an
// entry of the account copy's pending list leaves that entry untouched.
void send(SettingsRequests& requests, const predict::RequestChannel::Sender& session, const Operation& operation) {
    send_settings_operation(requests, session, operation);
}

}  // namespace

// Does not wait for the answer: the receiving end of the reply slot goes into requests.waiting,
// where settle_world_settings polls it on later calls.
void send_settings_operation(SettingsRequests& requests, const predict::RequestChannel::Sender& session,
                             Operation operation) {
    requests.counter += 1;
    auto [reply_sender, reply_receiver] = qm_net::world_client::make_reply_slot<qm_proto::settings::Reply>();
    // The operation is copied here and moved only into the waiting entry below, which needs it to
    // tell what an answer belongs to.
    auto request = std::make_unique<qm_proto::settings::Request>(
        qm_proto::settings::Request{.request = requests.counter, .operation = operation});
    qm_net::world_client::Command command{
        qm_net::world_client::Settings{.request = std::move(request), .reply = std::move(reply_sender)}};
    session.send(predict::Request{std::move(command)});
    requests.waiting.push_back(WaitingSetting{.operation = std::move(operation), .reply = std::move(reply_receiver)});
}

// The server is part of the key, so the same character number on two servers gives two keys:
// server name A, server b and character 7 give A@b/7.
std::string character_key(const qm_net::ClientConfig& config, std::uint64_t character) {
    return config.server_name + "@" + config.server + "/" + std::to_string(character);
}

// Returns 1 while the request has to go on waiting and 0 once it is finished, which is what
// settle_world_settings erases on. A finished request leaves exactly one entry in answered, with
// an empty reply if none came.
int settle_world_setting(std::vector<AnsweredSetting>& answered, settings::AccountCopy& copy,
                         std::optional<std::uint64_t> character, const qm_net::ClientConfig& config, bool& changed,
                         WaitingSetting& request) {
    if (!request.reply) {
        answered.push_back(AnsweredSetting{.operation = request.operation, .reply = std::nullopt});
        return 0;
    }
    auto [reply, unanswered] = request.reply->take();
    if (!reply) {
        // No reply and no sign that it went unanswered means it may still arrive, so the slot is
        // kept for the next call.
        if (!unanswered) return 1;
        request.reply.reset();
        answered.push_back(AnsweredSetting{.operation = request.operation, .reply = std::nullopt});
        return 0;
    }
    request.reply.reset();
    // Set for refusals too, since they are also replies. The paths that end without a reply leave
    // it alone.
    changed = true;
    answered.push_back(AnsweredSetting{.operation = request.operation, .reply = *reply});
    // Settled as the login service's answers are: a newer write of the
    // section, sent while this one travelled, goes on with the version the
    // service now holds, so a conflict that answers it later cannot drop it.
    if (settles_in_world(*reply)) copy.settle(request.operation, std::move(*reply));
    // Runs for each answered character operation, settled or not, but only while the character is
    // known, because its number is part of the storage key.
    if (settings::is_character_operation(request.operation) && character)
        copy.store_character_macros(character_key(config, *character));
    return 0;
}

// Goes over the waiting list once and erases what is finished. True means at least one real reply
// came in; requests that ended without one appear in answered but do not count as a change.
bool settle_world_settings(SettingsRequests& requests, std::vector<AnsweredSetting>& answered,
                           settings::AccountCopy& copy, std::optional<std::uint64_t> character,
                           const qm_net::ClientConfig& config) {
    bool changed = false;
    std::erase_if(requests.waiting, [&](WaitingSetting& request) {
        return settle_world_setting(answered, copy, character, config, changed, request) == 0;
    });
    return changed;
}

// Runs one round of the periodic sync and tells whether it sent anything. With an unset clock the
// round goes at once if nothing is waiting; otherwise kSettingsRetry must also have passed since
// the last round.
bool retry_and_refresh(SettingsRequests& requests, const predict::RequestChannel::Sender& session,
                       const settings::AccountCopy& copy, const MaySend& may_send,
                       std::optional<std::chrono::steady_clock::time_point>& clock,
                       std::chrono::steady_clock::time_point now, bool character_in_play) {
    if (!requests.waiting.empty()) return false;
    // The elapsed time is cut to whole seconds before it is compared, so 4.9 s counts as 4.
    if (clock && std::chrono::duration_cast<std::chrono::seconds>(now - *clock) < kSettingsRetry) return false;
    clock = now;
    // Takes only the first eligible pending write, so a backlog goes out one per round. Character
    // operations are passed over here.
    const auto resend = std::find_if(copy.pending.begin(), copy.pending.end(), [&](const Operation& op) {
        return !settings::is_character_operation(op) && may_send(op);
    });
    if (resend != copy.pending.end()) send(requests, session, *resend);
    for (std::string_view section : kRefreshedSections)
        send(requests, session, Operation{Operation::ReadSection{.section = std::string(section)}});
    send(requests, session, Operation{Operation::ReadMacros{.character = false}});
    // Account macros are read in each round, character macros only with a character in play.
    if (character_in_play) send(requests, session, Operation{Operation::ReadMacros{.character = true}});
    return true;
}

// Writes one object per row, in the order given. A row with a context other than kText, held 0 and
// a kAction target of 7 gets its control name, then "context":"any" and "action":7.
std::string binding_rows_json(std::span<const qm_proto::settings::Binding> rows) {
    using Kind = qm_proto::settings::BindingTarget::Kind;
    std::string out;
    qm_json::Writer w(out);
    w.begin_array();
    for (const qm_proto::settings::Binding& row : rows) {
        w.begin_object();
        w.key("control");
        w.string(qm_proto::settings::name(row.control));
        w.key("context");
        w.string(row.context == qm_proto::settings::BindingContext::kText ? "text" : "any");
        // A missing key stands for zero, which keeps rows without it short.
        if (row.held != 0) {
            w.key("held");
            w.unsigned_integer(row.held);
        }
        // The kind decides only the key. The number written after the switch is its value, so each
        // case has to write exactly one key.
        switch (row.target.kind) {
            case Kind::kModifier: w.key("modifier"); break;
            case Kind::kMacro: w.key("macro_id"); break;
            case Kind::kAction: w.key("action"); break;
        }
        w.unsigned_integer(row.target.value);
        w.end_object();
    }
    w.end_array();
    return out;
}

// Slots are written as they come, without sorting or merging.
std::string bar_slots_json(std::span<const qm_proto::settings::BarSlot> slots) {
    std::string out;
    qm_json::Writer w(out);
    w.begin_array();
    for (const qm_proto::settings::BarSlot& row : slots) {
        w.begin_object();
        w.key("slot");
        w.unsigned_integer(row.slot);
        w.key("macro_id");
        w.unsigned_integer(row.macro_id);
        w.end_object();
    }
    w.end_array();
    return out;
}

namespace {

// The editor counts versions unsigned; the service's are signed and never
// that large, so a larger one can only be stale.
std::int64_t service_version(std::uint64_t version) {
    // The clamp has to come before the cast: a version of 2^63 cast directly would turn negative,
    // while here it becomes the largest signed value.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(version, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

Operation macro_operation(const macro_editor::SaveMacro& save) {
    return Operation{Operation::WriteMacro{
        .character = save.character, .id = save.id, .version = service_version(save.version), .record = save.record}};
}

Operation macro_operation(const macro_editor::DeleteMacro& erase) {
    return Operation{Operation::DeleteMacro{.id = erase.id, .version = service_version(erase.version)}};
}

std::optional<std::string> interface_with_camera(const settings::AccountCopy& copy, const settings::Settings& own,
                                                 float sensitivity, float dead_zone, bool invert) {
    // JSON has no form for these; the writer would store null, which the
    // section's reader refuses.
    if (!std::isfinite(sensitivity) || !std::isfinite(dead_zone)) return std::nullopt;
    // The write replaces the whole section: it carries everything else the
    // player has set, never a default record.
    settings::Settings interface = copy.interface().value_or(own);
    // Only these three fields are replaced. The rest comes from the account copy's interface
    // section if it has one, and from the player's own settings otherwise.
    interface.camera_sensitivity = sensitivity;
    interface.gamepad_deadzone = dead_zone;
    interface.invert_y = invert;
    return interface.to_json();
}

// The id tells one request from the next; apply_editor_effects counts it up for each ask. The
// words flag only picks the value of text_kind.
std::string keyboard_request_json(std::uint64_t id, std::string_view label, std::string_view value, bool words) {
    std::string out;
    qm_json::Writer w(out);
    w.begin_object();
    w.key("kind");
    w.string("keyboard");
    w.key("id");
    w.unsigned_integer(id);
    w.key("label");
    w.string(label);
    w.key("value");
    w.string(value);
    w.key("text_kind");
    w.string(words ? "words" : "name");
    w.end_object();
    return out;
}

// Reads count as well as writes and deletes, so the macro reads of a refresh round also answer
// true.
bool is_macro_operation(const Operation& operation) {
    return std::holds_alternative<Operation::ReadMacros>(operation.value) ||
           std::holds_alternative<Operation::WriteMacro>(operation.value) ||
           std::holds_alternative<Operation::DeleteMacro>(operation.value);
}

// Applies the effects in order and returns whether one of them asked to close. Close does not end
// the loop, so a Save after it in the same batch still goes out.
bool apply_controls_effects(std::span<const controls::Effect> effects, const settings::AccountCopy& copy,
                            const settings::Settings& own, std::optional<CameraValues>& camera,
                            const ChangeSection& change_section) {
    bool close = false;
    for (const controls::Effect& effect : effects) {
        if (const auto* values = std::get_if<controls::Effect::Camera>(&effect.value)) {
            camera = CameraValues{.sensitivity = values->sensitivity, .dead_zone = values->dead_zone,
                                  .invert = values->invert};
            std::optional<std::string> json =
                interface_with_camera(copy, own, values->sensitivity, values->dead_zone, values->invert);
            // No JSON means one of the values was not finite; no section change is made then.
            if (json) change_section("interface", std::move(*json));
        } else if (std::holds_alternative<controls::Effect::Close>(effect.value)) {
            close = true;
        } else if (const auto* save = std::get_if<controls::Effect::Save>(&effect.value)) {
            change_section(save->section, binding_rows_json(save->rows));
        }
    }
    return close;
}

// Operations that the account refuses are not sent. They come back in refusals in the same form as
// answers from the service, so a caller can treat both alike.
EditorOutcome apply_editor_effects(std::span<const macro_editor::Effect> effects, settings::AccountSettings& account,
                                   SettingsRequests& requests,
                                   const predict::RequestChannel::Sender& session, std::uint64_t& keyboard_counter,
                                   std::optional<KeyboardRequest>& keyboard, const ChangeSection& change_section) {
    EditorOutcome out;
    // The account sees the operation before the network does. It is sent only if no refusal comes
    // back, and moved on either path because nothing needs it afterwards.
    const auto queue = [&](Operation operation) {
        if (const std::optional<ReplyReason> refused = account.queue(operation)) {
            qm_proto::settings::Reply reply;
            reply.reason = *refused;
            out.refusals.push_back(AnsweredSetting{.operation = std::move(operation), .reply = std::move(reply)});
            return;
        }
        send_settings_operation(requests, session, std::move(operation));
    };
    for (const macro_editor::Effect& effect : effects) {
        if (const auto* save = std::get_if<macro_editor::SaveMacro>(&effect)) {
            queue(macro_operation(*save));
        } else if (const auto* erase = std::get_if<macro_editor::DeleteMacro>(&effect)) {
            queue(macro_operation(*erase));
        } else if (const auto* bar = std::get_if<macro_editor::SaveBar>(&effect)) {
            // The bar goes out as a whole section, as the key bindings do, and not through the
            // macro queue.
            change_section("action_bar", bar_slots_json(bar->rows));
        } else if (const auto* ask = std::get_if<macro_editor::AskText>(&effect)) {
            // Each ask gets a new id. A second ask in the same batch replaces the first, since
            // only one request is held.
            keyboard_counter += 1;
            keyboard = KeyboardRequest{.json = keyboard_request_json(keyboard_counter, ask->label, ask->value, ask->words),
                                       .words = ask->words};
        } else if (std::holds_alternative<macro_editor::Close>(effect)) {
            // This also drops a request made earlier in the same batch; an ask that follows the
            // close would set a new one.
            keyboard.reset();
            out.close = true;
        }
    }
    return out;
}

}  // namespace qm_client::walk
