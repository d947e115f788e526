// The sign-in flow's side of each front frame: the device-resume retry, the
// sign-in worker's answers, the browser wait, the not-allowed poll and the
// passkey offer's expiry.
#include <algorithm>

#include "front/state.hpp"
#include "qm_client/front/actions.hpp"
#include "qm_client/settings/refresh.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::front {
namespace {

namespace sv = qm_proto::sign_in_value;
using qm_proto::LoginResponse;
using qm_proto::RejectReason;

constexpr auto kRenewTimer = std::chrono::seconds(3600);
// The pace of the not-allowed poll, and also the shortest wait after a busy answer to it, in
// handle_rejected().
constexpr auto kPollEvery = std::chrono::seconds(10);
// Nine minutes, set as connection_keep after a phone rejection, when the player still has a step
// to take.
constexpr auto kConnectionKeep = std::chrono::seconds(540);
constexpr std::uint64_t kLongestPollWait = 86'400;

// The method a challenge proves; none for a kind this client does not know.
std::optional<SignInMethod> method_of(const qm_proto::SignInChallenge& challenge) {
    // The numbers are the positions of the alternatives in the challenge variant, so a reordering
    // there must be repeated here. handle_started() compares the result with the requested method
    // and would otherwise refuse good challenges.
    switch (challenge.value.index()) {
        case 0: return sv::kEmailCode;
        case 1: return sv::kTextCode;
        case 2: return sv::kPasskey;
        case 3: return sv::kPasskeyCreate;
        case 4: return sv::kApple;
        case 5: return sv::kAppleWeb;
        default: return std::nullopt;
    }
}

bool is_phone_rejection(RejectReason r) {
    return r == RejectReason::kPhoneRequired || r == RejectReason::kPhoneNotMobile ||
           r == RejectReason::kPhoneAlreadyUsed;
}

// Call this just for reasons that is_phone_rejection() accepts: whatever is not one of the first
// two comes out as PhoneRequired.
std::pair<Step, std::string_view> phone_failure(RejectReason r) {
    if (r == RejectReason::kPhoneNotMobile) return {Step::PhoneNotMobile, "phone_not_mobile_title"};
    if (r == RejectReason::kPhoneAlreadyUsed) return {Step::PhoneUsed, "phone_used_title"};
    return {Step::PhoneRequired, "phone_required_title"};
}

// Seconds from `now` to a unix deadline, within [low, high]; a deadline in
// the past counts as 0.
std::uint64_t clamp_lifetime(std::uint64_t deadline, std::uint64_t now, std::uint64_t low, std::uint64_t high) {
    // The comparison comes before the subtraction because unsigned values would wrap. With limits
    // 60 and 600, 900 seconds left become 600, and a past deadline becomes 0 and then 60.
    const std::uint64_t left = deadline > now ? deadline - now : 0;
    return std::clamp(left, low, high);
}

}  // namespace

// The list is built from the State as it is now, so callers set the step and signed_in first. For
// a signed-in player at Step::SignedIn the list starts StaySignedIn, Continue, which gives 1 and
// puts the focus past the check box. Without a Continue the first action gets it.
std::size_t first_continue(const State& app) {
    if (app.screen != Screen::SignIn) return 0;
    const std::vector<Action> list = actions(app);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].kind == ActionKind::Continue) return i;
    }
    return 0;
}

// Does nothing unless the configuration, account and session token are all known, so the answer
// handlers store the last two before they call it. A start_refresh callback, when set, takes the
// place of settings::refresh_login().
void State::start_account_refresh(bool read_all) {
    if (!sign_in_config || !account_id || !session_token) return;
    if (start_refresh) {
        start_refresh(*account_id, *sign_in_config, *session_token, read_all);
    } else {
        settings::refresh_login(account, *sign_in_config, *session_token, read_all);
    }
}

void State::retry_device_resume_later() {
    // The count goes on only while a timer is set. Clearing the timer elsewhere therefore also
    // starts the back-off afresh.
    device_resume_attempts = device_resume_timer ? device_resume_attempts + 1 : 1;
    // 4, 8, 16, then every 30 seconds.
    const std::uint32_t shift = std::min<std::uint32_t>(device_resume_attempts, 4);
    // Attempt 1 gives 2 << 1 = 4 seconds, and attempt 4 gives 32, cut to 30. The shift stops at 4,
    // so a long run of failures cannot push the bits out of range.
    const std::uint64_t wait = std::min<std::uint64_t>(std::uint64_t{2} << shift, 30);
    device_resume_timer = now() + std::chrono::seconds(wait);
}

void State::fire_device_resume_timer() {
    // A resume needs a due timer, a kept token and no sign-in yet. It also waits for a running
    // request, because pending_request holds one id and drain_answers() drops answers to others.
    if (!device_resume_timer || now() < *device_resume_timer || pending_request || !device_token || signed_in) return;
    resume_device(*device_token);
    // A resume this timer sent waits an hour for the next one, unless its
    // failure arms the back-off again.
    if (device_resume_pending) device_resume_timer = now() + kRenewTimer;
}

// Settles the answer to a device resume. Renewed signs the player in, a phone rejection or an
// outdated game ends the retries, and refused credentials or a ban also drop the token. What is
// left, including no response at all, is tried again later with the token kept.
void State::handle_device_answer(std::optional<LoginResponse> response) {
    const auto* rejected = response ? std::get_if<LoginResponse::Rejected>(&response->value) : nullptr;
    // Taken down at once so the paths that finish the resume leave no stale mark; the retry path
    // at the end puts it back.
    const bool after_session = std::exchange(resuming_ended_session, false);
    if (rejected && is_phone_rejection(rejected->reason)) {
        // The phone step is shown if the player asked to go on or is on the home screen. Elsewhere
        // the sign-in just ends, without pulling the player away from the current screen. The
        // first path leaves the connection open for that step, the second closes it.
        if (continue_after_resume || screen == Screen::Home) {
            device_resume_timer.reset();
            continue_after_resume = false;
            sign_in_ended = true;
            change_screen(Screen::SignIn);
            connection_keep = now() + kConnectionKeep;
            const auto [code, key] = phone_failure(rejected->reason);
            fail_sign_in(code, key);
        } else {
            send_close();
            device_resume_timer.reset();
            continue_after_resume = false;
            sign_in_ended = true;
        }
        return;
    }
    // From here on no outcome goes on with this connection, not even the retry, which starts later
    // by timer.
    send_close();
    if (response) {
        if (auto* renewed = std::get_if<LoginResponse::Renewed>(&response->value)) {
            signed_in = true;
            account_id = renewed->account_id;
            account->set_account(account_id);
            follow_account();
            session_token = renewed->session_token;
            session_expires = renewed->session_expires;
            // Comes after account_id and session_token are stored, as the refresh returns early
            // without them.
            start_account_refresh(true);
            step = Step::SignedIn;
            status_text = strings::text("signed_in");
            device_resume_timer.reset();
            // The wish to go on is used up here whether or not the world can be entered, so a
            // later resume does not enter it by surprise.
            const bool go_on = std::exchange(continue_after_resume, false);
            sign_in_ended = false;
            if (go_on && world_config) enter_world();
            return;
        }
        // These two reasons mean the token will not work again. It is dropped from memory and,
        // through the event, from storage; otherwise the timer or a later start would send it
        // again.
        if (rejected && (rejected->reason == RejectReason::kInvalidCredentials ||
                         rejected->reason == RejectReason::kBanned)) {
            device_token.reset();
            emit(ForgetDeviceToken{});
            device_resume_timer.reset();
            const bool go_on = std::exchange(continue_after_resume, false);
            sign_in_ended = true;
            if (go_on) {
                show_sign_in();
                if (rejected->reason == RejectReason::kBanned) {
                    status_text = strings::text("banned");
                } else if (after_session) {
                    // The world ended a session it no longer knew, and the
                    // kept device is gone with it: say so.
                    status_text = strings::text("world_session_ended_body");
                }
            }
            return;
        }
        // Trying again cannot help an outdated game, so the timer stops. The token is not at fault
        // and stays.
        if (rejected && rejected->reason == RejectReason::kOutdated) {
            device_resume_timer.reset();
            continue_after_resume = false;
            show_progress("game_outdated", 1.0f, true);
            return;
        }
    }
    // Still the same resume, tried again later.
    resuming_ended_session = after_session;
    retry_device_resume_later();
}

void State::handle_started(const LoginResponse::Started& started) {
    const std::optional<SignInMethod> kind = method_of(started.challenge);
    // A challenge of another kind than the one asked for is refused, as is one that arrives when
    // no method was requested.
    if (!kind || !requested_method || *kind != *requested_method) return fail_sign_in(Step::Failed, "unsupported");
    std::string browser_state;
    if (const auto* web = std::get_if<qm_proto::SignInChallenge::AppleWeb>(&started.challenge.value)) {
        browser_state = web->state;
    }
    // Kept for the finishing request: poll_browser() sends the flow id and the browser state back
    // with the proof. The state stays empty for the other kinds.
    pending_flow = PendingFlow{started.flow_id, browser_state, *kind};
    focus = 0;
    scroll = 0;
    if (*kind == sv::kEmailCode || *kind == sv::kTextCode) {
        step = Step::CodeEntry;
        // Clears a code typed for an earlier flow, which would not fit the one just sent.
        fields[kCodeField] = TextField{};
        status_text = strings::text(*kind == sv::kEmailCode ? "code_sent_email" : "code_sent_phone");
        pointer_dismissed = false;
        if (platform == PlatformKind::Television) open_code_field(kCodeField);
        return;
    }
    if (*kind == sv::kAppleWeb) {
        const auto& web = std::get<qm_proto::SignInChallenge::AppleWeb>(started.challenge.value);
        // The wait is held between one and ten minutes whatever the service says. Listener and
        // BrowserWait get the same lifetime, so neither outlasts the other by much.
        const std::uint64_t lifetime = clamp_lifetime(started.expires_at, unix_now(), 60, 600);
        auto listener = browser_sign_in::Listener::open(web.state, std::chrono::seconds(lifetime));
        std::optional<browser_sign_in::Started> opened;
        // The listener is open before the browser starts, so there is something to receive the
        // return. If either one fails, `opened` stays empty and the step becomes BrowserUnopened.
        if (listener) opened = browser_sign_in::start(web.url, std::move(*listener), open_url);
        if (!opened) return fail_sign_in(Step::BrowserUnopened, "browser_unopened");
        browser.emplace(BrowserWait{std::move(opened->listener), std::move(opened->address),
                                    now() + std::chrono::seconds(lifetime), std::move(opened->opening)});
        step = Step::BrowserWaiting;
        status_text = strings::text("browser_waiting");
        return;
    }
    // The kinds left are the passkey, the new passkey and native Apple sign-in, which the
    // platform's own sheet handles. It gets a new request id, and the challenge travels with the
    // event.
    step = Step::SystemSheet;
    status_text = strings::text("system_sheet");
    native_request_id = ++request_counter;
    native_state = NativeState::Sheet;
    emit(SheetRequest{native_request_id, started.challenge, started.expires_at});
}

void State::handle_rejected(const LoginResponse::Rejected& r, bool polled) {
    const bool busy_answer = r.reason == RejectReason::kRateLimited || r.reason == RejectReason::kBusy;
    // A busy service is no reason to disturb a player who waits for approval: the step stays and
    // just the next poll moves. No retry_after gives 10 seconds, 3 is raised to 10, and 200,000 is
    // cut to 86,400.
    if (polled && busy_answer) {
        // The service's wait, held to a day: a deadline past the clock's
        // range would wrap.
        const std::uint64_t wait = std::clamp<std::uint64_t>(r.retry_after.value_or(10), 10, kLongestPollWait);
        poll_timer = now() + std::chrono::seconds(wait);
        return;
    }
    if (r.retry_after) {
        // A new limit does not shorten one still running: with 40 seconds left and an answer of
        // 15, the wait is 40.
        const std::uint64_t wait = std::max<std::uint64_t>(*r.retry_after, rate_limit_left());
        rate_limit = RateLimit{now(), wait};
    }
    attempts_left = r.attempts_left;
    // Failures of the browser's return keep their own step.
    const bool after_browser = step == Step::BrowserReturned;
    const Step failed = after_browser ? Step::BrowserFailed : Step::Failed;
    const Step expired = after_browser ? Step::BrowserFailed : Step::Expired;
    const bool code_method = requested_method == sv::kEmailCode || requested_method == sv::kTextCode;
    switch (r.reason) {
        case RejectReason::kInvalidRequest:
            // A text code request refused at Step::Starting has sent nothing but the phone number
            // yet, so the message speaks of the number.
            return fail_sign_in(failed, requested_method == sv::kTextCode && step == Step::Starting ? "invalid_phone"
                                                                                                   : "invalid_request");
        case RejectReason::kInvalidCredentials:
            // With a code method, refused credentials mean a mistyped code, which has its own
            // step. For the others there is nothing typed to correct.
            if (code_method) return fail_sign_in(Step::WrongCode, "wrong_code");
            return fail_sign_in(failed, "invalid_request");
        case RejectReason::kAccountConflict:
            if (adding_method) return fail_sign_in(failed, "add_method_in_use");
            return fail_sign_in(Step::AccountConflict, "account_conflict");
        case RejectReason::kMethodDisabled:
            return fail_sign_in(Step::MethodDisabled, adding_method ? "add_method_unavailable" : "method_disabled");
        case RejectReason::kRateLimited:
        case RejectReason::kBusy: return fail_sign_in(Step::RateLimited, "rate_limited");
        case RejectReason::kUnavailable: return fail_sign_in(failed, "unavailable");
        case RejectReason::kBanned: return fail_sign_in(Step::Banned, "banned");
        case RejectReason::kExpired: return fail_sign_in(expired, "expired");
        case RejectReason::kOutdated: return fail_sign_in(failed, "game_outdated");
        case RejectReason::kPhoneRequired:
        case RejectReason::kPhoneNotMobile:
        case RejectReason::kPhoneAlreadyUsed: {
            connection_keep = now() + kConnectionKeep;
            const auto [code, key] = phone_failure(r.reason);
            return fail_sign_in(code, key);
        }
    }
    // Reached for a reason outside the cases above, so an unknown value still ends the wait with a
    // message.
    fail_sign_in(failed, "invalid_request");
}

// Handles the answers that do not belong to a device resume. Each kind of response sets the step,
// the text and the focus that go with it.
void State::handle_answer(std::optional<LoginResponse> response, std::optional<std::string> configuration_fault) {
    // The mark is for one answer; left set, it would make the next rejection of a real request
    // pass silently as a poll.
    const bool polled = std::exchange(background_poll, false);
    if (!response) {
        connection_keep.reset();
        // A fault of the configuration is no service away: the player reads
        // it as the connection says it (standard error names the file).
        if (configuration_fault) return fail_sign_in_saying(Step::Failed, std::move(*configuration_fault));
        return fail_sign_in(Step::Failed, "unavailable");
    }
    using R = LoginResponse;
    if (auto* started = std::get_if<R::Started>(&response->value)) return handle_started(*started);
    if (auto* not_allowed = std::get_if<R::NotAllowed>(&response->value)) {
        signed_in = false;
        session_token.reset();
        // The code also serves as a memory that approval was pending: a later Authenticated answer
        // reads "approved" because of it, and PasskeyAdded asks for the standing again.
        not_allowed_code = not_allowed->request_code;
        apply_identity(not_allowed->identity);
        if (passkey_offer) {
            step = Step::PasskeyOffered;
            status_text = strings::text("offer_passkey");
        } else {
            step = Step::NotAllowed;
            status_text = strings::text("not_allowed");
        }
        // Armed even when a passkey is offered first; poll_not_allowed() waits for
        // Step::NotAllowed before it uses the timer.
        poll_timer = now() + kPollEvery;
        focus = 0;
        return;
    }
    if (auto* a = std::get_if<R::Authenticated>(&response->value)) {
        const bool was_not_allowed = not_allowed_code.has_value();
        device_token = a->device_token;
        keep_signed_in = true;
        // Hands the new token out for storage, in addition to the copy kept here for resumes.
        emit(StoreDeviceToken{a->device_token});
        signed_in = true;
        account_id = a->account_id;
        account->set_account(account_id);
        follow_account();
        session_token = a->session_token;
        session_expires = a->session_expires;
        start_account_refresh(true);
        apply_identity(a->identity);
        if (passkey_offer) {
            step = Step::PasskeyOffered;
            status_text = strings::text("offer_passkey");
        } else {
            step = Step::SignedIn;
            status_text = strings::text(was_not_allowed ? "approved" : "signed_in");
            // Not called while a passkey offer stands, because the player's reply to the offer is
            // still to be sent.
            send_close();
        }
        focus = first_continue(*this);
        return;
    }
    if (auto* added = std::get_if<R::PasskeyAdded>(&response->value)) {
        apply_identity(added->identity);
        passkey_offer.reset();
        status_text = strings::text("passkey_added");
        focus = 0;
        // A player who is signed in, or was never held back, is finished here. One still waiting
        // for approval goes to Completing and sends SkipPasskey, the request the poll uses, so the
        // answer shows where the account stands now.
        if (signed_in || !not_allowed_code) {
            send_close();
            step = Step::PasskeyAdded;
            focus = first_continue(*this);
        } else {
            step = Step::Completing;
            send(qm_proto::LoginRequest{qm_proto::LoginRequest::SkipPasskey{}}, false);
        }
        return;
    }
    if (std::holds_alternative<R::PasskeySkipped>(response->value)) {
        passkey_offer.reset();
        send_close();
        if (signed_in) {
            step = Step::SignedIn;
            status_text = strings::text("signed_in");
        } else {
            step = Step::NotAllowed;
            status_text = strings::text("not_allowed");
            // Polling takes up again here, as the player is still not allowed in.
            poll_timer = now() + kPollEvery;
        }
        focus = first_continue(*this);
        return;
    }
    if (auto* added = std::get_if<R::MethodAdded>(&response->value)) {
        adding_method = false;
        pending_flow.reset();
        send_close();
        display_name = added->identity.display_name;
        step = Step::MethodAdded;
        status_text = strings::text("method_added");
        // Back is the one action at this step, so position 0 is where the focus belongs.
        focus = 0;
        return;
    }
    if (auto* rejected = std::get_if<R::Rejected>(&response->value)) return handle_rejected(*rejected, polled);
    // Takes the kinds not handled above, such as Renewed, which makes sense as the answer to a
    // resume alone.
    fail_sign_in(Step::Failed, "invalid_request");
}

// Works through the answers that have arrived, without waiting for more. True means an answer led
// to an update check; the loop stops there and leaves later answers in the queue.
bool State::drain_answers() {
    if (!worker) return false;
    while (std::optional<auth::Answer> answer = worker->answers.try_receive()) {
        // An answer to a request that has since been replaced or given up is dropped, so it cannot
        // change the present step.
        if (!pending_request || answer->id != *pending_request) continue;
        // Cleared before the handler runs, since a handler may send a request of its own, as
        // PasskeyAdded does; clearing afterwards would lose track of that one.
        pending_request.reset();
        if (std::exchange(device_resume_pending, false)) {
            handle_device_answer(std::move(answer->response));
        } else {
            handle_answer(std::move(answer->response), std::move(answer->configuration_fault));
        }
        if (update_check_in_progress()) return true;
    }
    return false;
}

// Follows the wait for the browser to one of three ends: a handoff, a failure or the deadline.
// Until then it returns without a change and is asked again.
void State::poll_browser() {
    if (step != Step::BrowserWaiting) return;
    // An opener that found no browser ends with an error: nothing will come
    // back to the listener.
    if (browser && browser->opening.failed()) return fail_sign_in(Step::BrowserUnopened, "browser_unopened");
    std::optional<std::string> failure;
    std::optional<std::string> handoff;
    if (!browser) {
        failure = "unavailable";
    } else if (now() < browser->deadline) {
        const std::optional<browser_sign_in::Outcome> outcome = browser->listener.poll();
        if (!outcome) return;
        using Kind = browser_sign_in::Outcome::Kind;
        if (outcome->kind == Kind::Handoff) {
            handoff = outcome->handoff;
        } else {
            failure = outcome->kind == Kind::Cancelled ? "cancelled" : "unavailable";
        }
    } else {
        failure = "expired";
    }
    // A handoff cannot be finished without the flow it belongs to, because the request needs the
    // flow id.
    if (handoff && !pending_flow) failure = "expired";
    if (failure) return fail_sign_in(Step::BrowserFailed, *failure);
    browser.reset();
    step = Step::BrowserReturned;
    status_text = strings::text("browser_returned");
    // Present for certain: without a failure there is a handoff, and a handoff without a flow was
    // turned into a failure above.
    const PendingFlow& flow = *pending_flow;
    send(qm_proto::LoginRequest{qm_proto::LoginRequest::Finish{
             flow.flow_id, qm_proto::SignInProof{qm_proto::SignInProof::AppleWeb{*handoff, flow.browser_state}}}},
         false);
}

void State::poll_not_allowed() {
    if (step != Step::NotAllowed || pending_request || !poll_timer || now() < *poll_timer) return;
    // Cleared so one poll goes out at a time. The answer arms it again, after 10 seconds for
    // NotAllowed or after the service's own wait when it is busy.
    poll_timer.reset();
    // Tells handle_answer() that the player did not ask for this, so a busy answer stays quiet.
    background_poll = true;
    send(qm_proto::LoginRequest{qm_proto::LoginRequest::SkipPasskey{}}, false);
}

void State::expire_passkey_offer() {
    // An offer does not expire under a running request, which may be the player's reply to it; the
    // answer decides first.
    if (!passkey_offer || pending_request || unix_now() < passkey_offer->expires_at) return;
    passkey_offer.reset();
    send_close();
    step = Step::Expired;
    status_text = strings::text("offer_expired");
}

}  // namespace qm_client::front
