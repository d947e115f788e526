// The sign-in flow's requests and its ends: starting a method, sending to
// the sign-in worker, device-token resumes, the sign-in screen's start,
// signing out, and the answers of the native sheets and the system's text
// entry.
#include "front/state.hpp"
#include "qm_client/phone.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/utf8.hpp"

namespace qm_client::front {
namespace {

namespace sv = qm_proto::sign_in_value;

// Text from outside the front end (the system's text entry): it must be
// well-formed UTF-8, since the field's caret walks it by characters, and hold
// no control character (U+0000..U+001F, U+007F..U+009F).
bool printable_utf8(std::string_view text) {
    // Walks whole sequences, since a control character above U+007F takes two bytes and cannot be
    // told from a single one. A length of 0 marks malformed input, and empty text passes.
    for (std::size_t at = 0; at < text.size();) {
        const qm_core::utf8::Sequence s = qm_core::utf8::decode(text, at);
        if (s.length == 0) return false;
        if (s.code_point < 0x20 || (s.code_point >= 0x7F && s.code_point <= 0x9F)) return false;
        at += s.length;
    }
    return true;
}

std::string field_required(std::string_view field_key) {
    const std::string field = strings::text(field_key);
    return strings::format("field_required", {{"field", field}});
}

}  // namespace

// Only ASCII blanks are removed. They never occur inside a longer UTF-8 sequence, so cutting by
// bytes cannot split a character. Text made of blanks alone gives an empty string.
std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// The field number is checked first because it indexes the limits. The limit counts bytes, not
// characters.
bool acceptable_field_text(std::uint8_t field, std::string_view text) {
    return field < kFieldLimits.size() && text.size() <= kFieldLimits[field] && printable_utf8(text);
}

// The new id replaces any earlier pending one, so only the latest request's answer is awaited.
// With fresh false the job is meant for the connection already in use.
void State::send(qm_proto::LoginRequest request, bool fresh) {
    const std::uint64_t id = ++request_counter;
    pending_request = id;
    if (worker) worker->jobs.send(auth::RequestJob{std::move(request), id, fresh});
}

void State::send_close() {
    if (worker) worker->jobs.send(auth::CloseJob{});
}

std::uint64_t State::rate_limit_left() const { return rate_limit ? rate_limit->left(now()) : 0; }

// Checks the rate limit, the method and the typed address before it changes the flow, so a refused
// start leaves the current flow and step as they were. After that it clears the old flow and sends
// either AddMethod or Start.
void State::start_method(SignInMethod method) {
    const Instant t = now();
    if (rate_limit && rate_limit->runs(t)) return;
    // Without the native sheet the browser variant takes over; if that is missing too, nothing
    // happens.
    if (method == sv::kApple && !native_apple) {
        if (!browser_apple) return;
        method = sv::kAppleWeb;
    }
    std::optional<std::string> address;
    if (method == sv::kEmailCode || method == sv::kTextCode) {
        const bool email = method == sv::kEmailCode;
        std::string typed = trimmed(fields[email ? kIdentityField : kPhoneField].text);
        if (typed.empty()) {
            status_text = field_required(email ? "field_email" : "field_phone");
            return;
        }
        if (email) {
            address = std::move(typed);
        } else {
            // The number must convert to E.164 form, as that form is what gets sent.
            address = phone::e164(typed);
            if (!address) {
                status_text = strings::text("invalid_phone");
                return;
            }
        }
    }
    pending_flow.reset();
    passkey_offer.reset();
    attempts_left.reset();
    not_allowed_code.reset();
    step = Step::Starting;
    status_text = strings::text("starting");
    requested_method = method;
    if (adding_method) {
        // Adding a method needs a session that has not expired. Otherwise the stored device token
        // is used to get a new one, and the player is asked to try again.
        if (session_token && unix_now() < session_expires) {
            send(qm_proto::LoginRequest{qm_proto::LoginRequest::AddMethod{*session_token, method, std::move(address)}},
                 true);
        } else {
            resume_stored(false);
            // Takes back the Starting step set above, since no method was started.
            step = Step::Choose;
            status_text = strings::text("add_method_retry");
        }
        return;
    }
    // After a phone rejection the service keeps the flow on its connection
    // for a while; a text code start must then reuse that connection.
    bool fresh = true;
    if (method == sv::kTextCode && connection_keep && t < *connection_keep) {
        fresh = false;
    } else {
        connection_keep.reset();
    }
    send(qm_proto::LoginRequest{qm_proto::LoginRequest::Start{method, std::move(address)}}, fresh);
}

// Does nothing while signed in or while another request is pending, so it cannot take over that
// request's pending id.
void State::resume_device(std::string token) {
    if (!sign_in_config || signed_in || pending_request) return;
    device_token = token;
    device_resume_pending = true;
    device_resume_timer.reset();
    send(qm_proto::LoginRequest{qm_proto::LoginRequest::Device{std::move(token)}}, true);
}

// Returns whether a resume is now running. The wish to continue afterwards is only ever added
// here: a later call with false does not cancel an earlier true.
bool State::resume_stored(bool continue_after) {
    if (!device_token) return false;
    continue_after_resume = continue_after_resume || continue_after;
    // One resume at a time: a second request would take the pending id from
    // the first, whose answer would then be dropped.
    if (device_resume_pending) return true;
    // resume_device refuses to run while signed_in is set, so this has to be cleared first.
    signed_in = false;
    session_token.reset();
    resume_device(*device_token);
    return device_resume_pending;
}

// Drops the session, flow, typed text and pending request, and starts the screen from its first
// step. The device token is kept, so a caller that wants it gone must clear it, as sign_out does.
void State::show_sign_in() {
    browser.reset();
    adding_method = false;
    connection_keep.reset();
    send_close();
    pending_request.reset();
    // open_code_field returns at once unless this is None, so the reset must come before the call
    // at the end.
    native_state = NativeState::None;
    pending_flow.reset();
    passkey_offer.reset();
    not_allowed_code.reset();
    signed_in = false;
    session_token.reset();
    account_id.reset();
    account->set_account(std::nullopt);
    attempts_left.reset();
    for (TextField& f : fields) f = TextField{};
    selected_field = kIdentityField;
    sign_in_ended = false;
    step = Step::Choose;
    status_text = strings::text("sign_in_intro");
    change_screen(Screen::SignIn);
    if (platform == PlatformKind::Television) open_code_field(kIdentityField);
}

// Goes back to the choice with the phone field selected. Unlike show_sign_in it leaves the session
// and connection_keep alone, so a text code start can still reuse the kept connection.
void State::require_phone() {
    pending_flow.reset();
    attempts_left.reset();
    for (TextField& f : fields) f = TextField{};
    selected_field = kPhoneField;
    step = Step::Choose;
    status_text = strings::text("phone_required");
    focus = 0;
    pointer_dismissed = false;
    if (platform == PlatformKind::Television) open_code_field(kPhoneField);
}

void State::add_method(SignInMethod method) {
    if (!signed_in) return;
    // This clears adding_method, so the flag can only be set afterwards.
    cancel_sign_in();
    adding_method = true;
    change_screen(Screen::SignIn);
    step = Step::Choose;
    status_text = strings::text("add_method_intro");
    // Email and text codes need an address first, so they wait for input; other methods start
    // right away.
    if (method != sv::kEmailCode && method != sv::kTextCode) return start_method(method);
    selected_field = method == sv::kEmailCode ? kIdentityField : kPhoneField;
    fields[kPhoneField] = TextField{};
    fields[kIdentityField] = TextField{};
    if (platform == PlatformKind::Television) open_code_field(selected_field);
}

// Typed text is wiped, and a passkey offer is kept only if its expiry still lies ahead.
void State::apply_identity(const qm_proto::SignInIdentity& identity) {
    connection_keep.reset();
    display_name = identity.display_name;
    for (TextField& f : fields) f = TextField{};
    passkey_offer.reset();
    if (identity.passkey_offer_expires_at && unix_now() < *identity.passkey_offer_expires_at) {
        passkey_offer = PasskeyOffer{*identity.passkey_offer_expires_at};
    }
}

// Only one native request runs at a time, so a call during another one is ignored. The field is
// stored in native_state, from which complete_text reads it back.
void State::open_code_field(std::uint8_t field) {
    if (native_state != NativeState::None || field >= fields.size()) return;
    native_request_id = ++request_counter;
    native_state = native_field(field);
    std::string kind = field == kPhoneField       ? "phone"
                       : field == kCodeField      ? "code"
                       : adding_method            ? "email"
                                                  : "phone_or_email";
    emit(TextEntryRequest{native_request_id, std::move(kind), field, fields[field].text});
}

void State::cancel_sign_in() {
    browser.reset();
    // Must be tested before adding_method and pending_flow are cleared below. Only the code field
    // is emptied, so a typed address survives a cancel.
    if (adding_method || pending_flow) send_close();
    adding_method = false;
    pending_request.reset();
    native_state = NativeState::None;
    pending_flow.reset();
    fields[kCodeField] = TextField{};
}

void State::sign_out() {
    // Both tokens are taken out first, because show_sign_in clears the session and the logout
    // request still needs them.
    std::optional<std::string> session = std::exchange(session_token, std::nullopt);
    std::optional<std::string> token = std::exchange(device_token, std::nullopt);
    continue_after_resume = false;
    resuming_ended_session = false;
    display_name.reset();
    device_resume_timer.reset();
    emit(ForgetDeviceToken{});
    show_sign_in();
    // Set after show_sign_in, which writes its own intro text.
    status_text = strings::text("signed_out");
    if (!session) return;
    // The answer is of no interest: the request is not marked pending.
    const std::uint64_t id = ++request_counter;
    if (worker) {
        worker->jobs.send(auth::RequestJob{
            qm_proto::LoginRequest{qm_proto::LoginRequest::Logout{std::move(*session), std::move(token)}}, id, true});
    }
    // Queued behind the logout request, so the connection opened for it is closed as well.
    send_close();
}

// Takes the flow out as it uses it, so a second proof for the same flow ends as expired. The
// request goes over the existing connection, to which the flow belongs.
void State::finish(qm_proto::SignInProof proof) {
    std::optional<PendingFlow> flow = std::exchange(pending_flow, std::nullopt);
    if (!flow) return fail_sign_in(Step::Expired, "expired");
    step = Step::Completing;
    status_text = strings::text("completing");
    send(qm_proto::LoginRequest{qm_proto::LoginRequest::Finish{flow->flow_id, std::move(proof)}}, false);
}

void State::fail_sign_in(Step code, std::string_view key) {
    fail_sign_in_saying(code, strings::text(key));
    if (key == "game_outdated") check_for_update();
}

// Ends the attempt but leaves the typed fields in place. The connection stays open while a passkey
// offer is held or connection_keep has not run out, since the next step may need it.
void State::fail_sign_in_saying(Step code, std::string text) {
    browser.reset();
    pending_flow.reset();
    native_state = NativeState::None;
    pending_request.reset();
    step = code;
    status_text = std::move(text);
    focus = 0;
    const bool keep_connection = connection_keep && now() < *connection_keep;
    if (!passkey_offer && !keep_connection) send_close();
}

// An answer counts only if a sheet is open and the id is that of the latest native request; late
// answers from earlier sheets are dropped.
void State::complete_authorization(std::uint64_t id, native::Result answer) {
    if (native_state != NativeState::Sheet || id != native_request_id) return;
    native_state = NativeState::None;
    if (auto* proof = std::get_if<qm_proto::SignInProof>(&answer)) return finish(std::move(*proof));
    switch (std::get<NativeFailure>(answer)) {
        case NativeFailure::Cancelled: return fail_sign_in(Step::Cancelled, "cancelled");
        case NativeFailure::Unavailable: return fail_sign_in(Step::Failed, "unavailable");
        default: return fail_sign_in(Step::Failed, "unsupported");
    }
}

void State::complete_text(std::uint64_t id, std::optional<std::string> text) {
    if (!is_field(native_state) || id != native_request_id) return;
    // The state's value doubles as the field number, so it has to be read before the reset on the
    // next line.
    const auto field = static_cast<std::uint8_t>(native_state);
    native_state = NativeState::None;
    if (text && acceptable_field_text(field, *text)) {
        fields[field].text = std::move(*text);
        // The caret goes to the end, counted in bytes.
        fields[field].cursor = fields[field].text.size();
        fields[field].all_selected = false;
    }
    // Blank text stays in the field but is not submitted.
    if (screen != Screen::SignIn || trimmed(fields[field].text).empty()) return;
    std::optional<std::uint8_t> to_submit;
    if (step == Step::CodeEntry) {
        to_submit = kCodeField;
    } else if (step == Step::Choose && !pending_flow) {
        to_submit = selected_field;
    }
    // Submits only if the field just filled is the one the current step waits for. In any other
    // step to_submit stays empty and matches no field.
    if (to_submit == field) press(ActionKind::Submit);
}

}  // namespace qm_client::front
