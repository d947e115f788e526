// The sign-in flow's requests and its ends: sending to the sign-in worker,
// device-token resumes, the sign-in screen's start, signing out, and the
// answers of the native sheets and the system's text entry.
#include "front/state.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::front {
namespace {

bool has_control_character(std::string_view text) {
    // Bytes, not characters: U+0080..U+009F are C2 80..C2 9F in UTF-8.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace

void State::send(qm_proto::LoginRequest request, bool fresh) {
    const std::uint64_t id = ++request_counter;
    pending_request = id;
    if (worker) worker->jobs.send(auth::RequestJob{std::move(request), id, fresh});
}

void State::send_close() {
    if (worker) worker->jobs.send(auth::CloseJob{});
}

void State::resume_device(std::string token) {
    if (!sign_in_config || signed_in || pending_request) return;
    device_token = token;
    device_resume_pending = true;
    device_resume_timer.reset();
    send(qm_proto::LoginRequest{qm_proto::LoginRequest::Device{std::move(token)}}, true);
}

bool State::resume_stored(bool continue_after) {
    if (!device_token) return false;
    continue_after_resume = continue_after_resume || continue_after;
    if (device_resume_pending) return true;
    signed_in = false;
    session_token.reset();
    resume_device(*device_token);
    return device_resume_pending;
}

void State::show_sign_in() {
    browser.reset();
    adding_method = false;
    connection_keep.reset();
    send_close();
    pending_request.reset();
    native_state = NativeState::None;
    pending_flow.reset();
    passkey_offer.reset();
    not_allowed_code.reset();
    signed_in = false;
    session_token.reset();
    account_id.reset();
    account_copy = settings::AccountCopy{};
    refresh.reset();
    attempts_left.reset();
    for (TextField& f : fields) f = TextField{};
    selected_field = kIdentityField;
    sign_in_ended = false;
    step = Step::Choose;
    status_text = strings::text("sign_in_intro");
    change_screen(Screen::SignIn);
}

void State::cancel_sign_in() {
    browser.reset();
    if (adding_method || pending_flow) send_close();
    adding_method = false;
    pending_request.reset();
    native_state = NativeState::None;
    pending_flow.reset();
    fields[kCodeField] = TextField{};
}

void State::sign_out() {
    std::optional<std::string> session = std::exchange(session_token, std::nullopt);
    std::optional<std::string> token = std::exchange(device_token, std::nullopt);
    continue_after_resume = false;
    display_name.reset();
    device_resume_timer.reset();
    emit(ForgetDeviceToken{});
    show_sign_in();
    status_text = strings::text("signed_out");
    if (!session) return;
    // The answer is of no interest: the request is not marked pending.
    const std::uint64_t id = ++request_counter;
    if (worker) {
        worker->jobs.send(auth::RequestJob{
            qm_proto::LoginRequest{qm_proto::LoginRequest::Logout{std::move(*session), std::move(token)}}, id, true});
    }
    send_close();
}

void State::finish(qm_proto::SignInProof proof) {
    std::optional<PendingFlow> flow = std::exchange(pending_flow, std::nullopt);
    if (!flow) return fail_sign_in(Step::Expired, "expired");
    step = Step::Completing;
    status_text = strings::text("completing");
    send(qm_proto::LoginRequest{qm_proto::LoginRequest::Finish{flow->flow_id, std::move(proof)}}, false);
}

void State::fail_sign_in(Step code, std::string_view key) {
    browser.reset();
    pending_flow.reset();
    native_state = NativeState::None;
    pending_request.reset();
    step = code;
    status_text = strings::text(key);
    focus = 0;
    const bool keep_connection = connection_keep && now() < *connection_keep;
    if (!passkey_offer && !keep_connection) send_close();
    if (key == "game_outdated") check_for_update();
}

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
    const auto field = static_cast<std::uint8_t>(native_state);
    native_state = NativeState::None;
    if (text && text->size() <= kFieldLimits[field] && !has_control_character(*text)) {
        fields[field].text = std::move(*text);
        fields[field].cursor = fields[field].text.size();
        fields[field].all_selected = false;
    }
}

}  // namespace qm_client::front
