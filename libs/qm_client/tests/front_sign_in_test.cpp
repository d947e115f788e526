// The sign-in flow through FrontApp's entry points, over a scripted login
// service on the sign-in worker's thread and an injected clock.
#include <gtest/gtest.h>

#include <thread>

#include "front_rig.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::front {
namespace {

using namespace testing;
using qm_proto::RejectReason;
namespace sv = qm_proto::sign_in_value;
using std::chrono::seconds;

// Whether a text run of the frame holds `text`.
bool shows_text(const qm_render::front::FrontFrame& frame, std::string_view text) {
    // The text has to lie within a single run; words spread over two runs are not found.
    for (const auto& run : frame.text_runs) {
        if (run.text.find(text) != std::string::npos) return true;
    }
    return false;
}

// Types the address into the focused field and submits it, then the code.
void sign_in_by_email(Rig& rig, const std::string& code) {
    // The service accepts 123456 whatever `code` is, so passing another one runs the refusal. The
    // answer must be in place before Enter, since the worker's connection looks it up when the
    // request arrives.
    rig.login->answer = email_service("123456", rig.unix_clock);
    rig.app->show_sign_in();
    rig.type("  player@example.com ");
    rig.input(Control::kKeyboardEnter);
    // The answer comes from another thread; without waiting for it the code would be typed before
    // the code step is reached.
    rig.settle();
    rig.type(code);
    rig.input(Control::kKeyboardEnter);
    rig.settle();
}

TEST(FrontSignIn, EmailCodeReachesTheSignedInStepAndKeepsTheToken) {
    Rig rig;
    rig.login->answer = email_service("123456", rig.unix_clock);
    rig.app->show_sign_in();
    rig.type("  player@example.com ");
    rig.input(Control::kKeyboardEnter);
    rig.settle();
    ASSERT_EQ(rig.login->count(), 1u);
    // A named copy is needed here: `as` returns a pointer into the request it is given, and a
    // temporary would be gone by the next line.
    const LoginRequest first = rig.login->request(0);
    const auto* start = as<LoginRequest::Start>(first);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->method, sv::kEmailCode);
    // The spaces typed around the address were trimmed before sending.
    EXPECT_EQ(start->address, "player@example.com");
    EXPECT_EQ(rig.s().step, Step::CodeEntry);
    EXPECT_EQ(rig.s().status_text, strings::text("code_sent_email"));

    // Five digits and a letter are not an e-mail code: nothing is sent.
    rig.type("12345a");
    rig.input(Control::kKeyboardEnter);
    EXPECT_EQ(rig.s().status_text, strings::text("invalid_email_code"));
    // The form of the code is checked on the spot, so there is no answer to settle for. The
    // request count of 2 further down confirms that nothing went out.
    EXPECT_FALSE(rig.s().pending_request);
    // The refused entry stays in the field: taking off the letter leaves 12345, and the 6
    // completes the code.
    rig.input(Control::kKeyboardBackspace);
    rig.type("6");
    rig.input(Control::kKeyboardEnter);
    rig.settle();
    ASSERT_EQ(rig.login->count(), 2u);
    const LoginRequest second = rig.login->request(1);
    const auto* finish = as<LoginRequest::Finish>(second);
    ASSERT_NE(finish, nullptr);
    EXPECT_EQ(finish->flow_id, "flow-1");
    EXPECT_EQ(std::get<qm_proto::SignInProof::Code>(finish->proof.value).code, "123456");
    EXPECT_EQ(rig.login->connections(), 1);  // the finish goes over the start's connection

    EXPECT_TRUE(rig.s().signed_in);
    EXPECT_EQ(rig.s().step, Step::SignedIn);
    EXPECT_EQ(rig.s().status_text, strings::text("signed_in"));
    EXPECT_EQ(rig.s().session_token, "session-1");
    EXPECT_EQ(rig.s().display_name, "Tobin");
    ASSERT_EQ(rig.count_of<StoreDeviceToken>(), 1u);
    // Signing in hands the device token to the shell as its latest request; the 64 characters are
    // those email_service issues.
    EXPECT_EQ(std::get<StoreDeviceToken>(rig.requests.back()).token, std::string(64, 'd'));
    // One sign-in starts exactly one refresh of the account copy, for the account id the service
    // named.
    ASSERT_EQ(rig.refreshes.size(), 1u);
    EXPECT_EQ(rig.refreshes[0].account_id, 7u);
    EXPECT_TRUE(rig.refreshes[0].read_all);
    // The focus lands on the continue action.
    EXPECT_EQ(actions(rig.s()).at(rig.s().focus).kind, ActionKind::Continue);

    // Home from a world session shows the signed-in start card.
    rig.collect(rig.app->world_ended("main_menu"));
    EXPECT_EQ(rig.s().screen, Screen::Home);
    // Sign out in the list shows that the session survived the return from the world.
    EXPECT_EQ(actions(rig.s()).at(2).kind, ActionKind::SignOut);
}

TEST(FrontSignIn, RefusedCodeShowsWrongCodeWithTheAttemptsLeft) {
    Rig rig;
    // Six digits pass the form check, so this code reaches the service and is refused there, with
    // the 2 attempts that email_service reports.
    sign_in_by_email(rig, "654321");
    EXPECT_FALSE(rig.s().signed_in);
    EXPECT_EQ(rig.s().step, Step::WrongCode);
    EXPECT_EQ(rig.s().status_text, strings::text("wrong_code"));
    EXPECT_EQ(rig.s().attempts_left, 2u);
    EXPECT_EQ(rig.count_of<StoreDeviceToken>(), 0u);
}

TEST(FrontSignIn, EmptyAddressSendsNothingAndNamesTheField) {
    Rig rig;
    rig.app->show_sign_in();
    // Calls the state directly, without a key press. The empty address is caught before any
    // request is made, so the step stays at the choice.
    rig.s().start_method(sv::kEmailCode);
    const std::string field = strings::text("field_email");
    EXPECT_EQ(rig.s().status_text, strings::format("field_required", {{"field", field}}));
    EXPECT_FALSE(rig.s().pending_request);
    EXPECT_EQ(rig.s().step, Step::Choose);
}

TEST(FrontSignIn, RateLimitHoldsStartsUntilItsWaitHasRun) {
    Rig rig;
    rig.login->answer = [](const LoginRequest&) {
        // The service asks for 120 seconds; the test walks the clock through them as 30 and 90.
        return std::optional(response(LoginResponse::Rejected{RejectReason::kRateLimited, 120, std::nullopt}));
    };
    rig.app->show_sign_in();
    rig.type("player@example.com");
    rig.input(Control::kKeyboardEnter);
    rig.settle();
    EXPECT_EQ(rig.s().step, Step::RateLimited);
    EXPECT_EQ(rig.s().status_text, strings::text("rate_limited"));

    rig.advance(seconds(30));
    rig.s().start_method(sv::kEmailCode);
    // No settle is needed: a start that is held back makes no request at all. Of the 120 seconds
    // 30 have run, which leaves 90.
    EXPECT_FALSE(rig.s().pending_request);
    EXPECT_EQ(rig.s().rate_limit_left(), 90u);
    rig.advance(seconds(90));
    rig.s().start_method(sv::kEmailCode);
    // At exactly 120 seconds the wait is over, so the limit itself already lets a start through.
    ASSERT_TRUE(rig.s().pending_request);
    rig.settle();
    // The first start and the last one; the one held back between them did not reach the service.
    EXPECT_EQ(rig.login->count(), 2u);
}

// A refusal of another kind that names a retry time holds starts back as
// well: the card says how long, at whatever step the player stands, so that
// a start that does nothing is never silent.
TEST(FrontSignIn, ARetryTimeIsShownWhileItRunsAtEveryStep) {
    Rig rig;
    rig.login->answer = [](const LoginRequest&) {
        // The reason is not a rate limit, so the step becomes Failed, yet the 45 seconds hold
        // starts back all the same.
        return std::optional(response(LoginResponse::Rejected{RejectReason::kInvalidRequest, 45, std::nullopt}));
    };
    rig.app->show_sign_in();
    rig.type("player@example.com");
    rig.input(Control::kKeyboardEnter);
    rig.settle();
    EXPECT_EQ(rig.s().step, Step::Failed);
    const auto waiting = [&](std::uint64_t seconds_left) {
        // Builds a new frame on each call, so the seconds shown are those left on the rig's clock
        // at that moment.
        return shows_text(rig.app->frame(), strings::format("retry_delay", {{"seconds", std::to_string(seconds_left)}}));
    };
    EXPECT_TRUE(waiting(45));

    // Back at the choice, a new start does nothing, and the card says why.
    rig.press(ActionKind::StepPrimary);
    EXPECT_EQ(rig.s().step, Step::Choose);
    rig.advance(seconds(20));
    rig.type("player@example.com");
    rig.input(Control::kKeyboardEnter);
    EXPECT_FALSE(rig.s().pending_request);
    // 20 of the 45 seconds have run, and the line follows the player from the failed step to the
    // choice.
    EXPECT_TRUE(waiting(25));

    // Once the wait has run the line goes and starts go out again.
    rig.advance(seconds(25));
    const std::string delay = strings::text("retry_delay");
    // Searches for the wording ahead of the placeholder, which matches whatever number of seconds
    // would be shown.
    EXPECT_FALSE(shows_text(rig.app->frame(), delay.substr(0, delay.find('{'))));
    // The address typed during the wait is still in the field, so Enter alone sends it.
    rig.input(Control::kKeyboardEnter);
    EXPECT_TRUE(rig.s().pending_request);
    rig.settle();
    EXPECT_EQ(rig.login->count(), 2u);
}

TEST(FrontSignIn, LostConnectionShowsUnavailable) {
    Rig rig;
    // The connector then returns an empty connection. No session exists to carry a request, which
    // is why the service counts none.
    rig.login->refuse_connect = true;
    rig.app->show_sign_in();
    rig.type("player@example.com");
    rig.input(Control::kKeyboardEnter);
    rig.settle();
    EXPECT_EQ(rig.s().step, Step::Failed);
    EXPECT_EQ(rig.s().status_text, strings::text("unavailable"));
    EXPECT_EQ(rig.login->count(), 0u);
}

// A pin file at fault is no service away: the player reads the fault as
// the connection states it, not that the service is unavailable.
TEST(FrontSignIn, AConfigurationFaultIsShownInItsOwnWords) {
    Rig rig;
    // The connector passes this text on as the fault, and it must reach the status line and the
    // frame word for word.
    rig.login->configuration_fault = "certificate file has no PEM certificates";
    rig.app->show_sign_in();
    rig.type("player@example.com");
    rig.input(Control::kKeyboardEnter);
    rig.settle();
    EXPECT_EQ(rig.s().step, Step::Failed);
    EXPECT_EQ(rig.s().status_text, "certificate file has no PEM certificates");
    EXPECT_TRUE(shows_text(rig.app->frame(), "certificate file has no PEM certificates"));
    EXPECT_EQ(rig.login->count(), 0u);
}

TEST(FrontSignIn, PhoneRejectionKeepsTheConnectionForATextCodeStart) {
    Rig rig;
    rig.login->answer = [](const LoginRequest&) {
        return std::optional(response(LoginResponse::Rejected{RejectReason::kPhoneRequired, std::nullopt, std::nullopt}));
    };
    rig.app->show_sign_in();
    // Written with spaces as a player would type it; the request carries +442079460958 without
    // them.
    rig.s().fields[kPhoneField].text = "+44 20 7946 0958";
    rig.s().start_method(sv::kTextCode);
    rig.settle();
    EXPECT_EQ(rig.s().step, Step::PhoneRequired);
    // The refusal names no retry time, so further starts are free to go out at once.
    EXPECT_EQ(rig.login->connections(), 1);

    // After 500 seconds the kept connection is still good, and the second start goes over it.
    rig.advance(seconds(500));
    rig.s().fields[kPhoneField].text = "+44 20 7946 0958";
    rig.s().start_method(sv::kTextCode);
    rig.settle();
    EXPECT_EQ(rig.login->connections(), 1);  // reused
    EXPECT_EQ(std::get<LoginRequest::Start>(rig.login->request(1).value).address, "+442079460958");

    // Now 541 seconds after its last use, and 1,041 after it was opened, the connection is no
    // longer used and a second one is made.
    rig.advance(seconds(541));
    rig.s().fields[kPhoneField].text = "+44 20 7946 0958";
    rig.s().start_method(sv::kTextCode);
    rig.settle();
    EXPECT_EQ(rig.login->connections(), 2);  // the kept connection ran out
}

TEST(FrontSignIn, DeviceResumeBacksOffThenRenews) {
    Rig rig;
    bool renew = false;
    // The flag is captured by reference and read on the worker thread. It is changed further down
    // only after settle has returned, when no request is under way.
    rig.login->answer = [&renew](const LoginRequest&) {
        if (renew) return std::optional(response(LoginResponse::Renewed{9, "session-9", 2'000'000'000, std::nullopt}));
        return std::optional(response(LoginResponse::Rejected{RejectReason::kUnavailable, std::nullopt, std::nullopt}));
    };
    const std::string token(64, 'a');
    rig.app->resume_device(token);
    rig.settle();
    ASSERT_EQ(rig.login->count(), 1u);
    EXPECT_EQ(std::get<LoginRequest::Device>(rig.login->request(0).value).device_token, token);

    std::size_t sent = 1;
    // The wait doubles with each failure from 4 seconds on, but is held at 30 where doubling would
    // give 32, and stays there.
    for (const int wait : {4, 8, 16, 30, 30}) {
        // Counted from the moment the failure was taken in; the rig's clock stands still while
        // settle runs, so the comparison can be exact.
        ASSERT_EQ(rig.s().device_resume_timer, rig.clock + seconds(wait)) << "after " << sent << " failures";
        rig.advance(seconds(wait - 1));
        rig.collect(rig.app->update(0));
        EXPECT_EQ(rig.login->count(), sent);  // not yet due
        rig.advance(seconds(1));
        // The first update inside settle finds the timer due and sends the token again; the rest
        // of settle waits for the answer.
        rig.settle();
        ++sent;
        EXPECT_EQ(rig.login->count(), sent);
    }
    renew = true;
    // The last failure in the loop set one more wait of 30 seconds.
    rig.advance(seconds(30));
    rig.settle();
    EXPECT_TRUE(rig.s().signed_in);
    // With the session renewed, no further attempt may be left scheduled.
    EXPECT_FALSE(rig.s().device_resume_timer);
    EXPECT_EQ(rig.s().session_token, "session-9");
    ASSERT_EQ(rig.refreshes.size(), 1u);
    EXPECT_TRUE(rig.refreshes[0].read_all);
}

TEST(FrontSignIn, RefusedDeviceTokenIsForgottenAndContinueFallsToSignIn) {
    Rig rig;
    rig.login->answer = [](const LoginRequest&) {
        // A ban is a final answer, unlike the unavailable service that is tried again after a
        // wait.
        return std::optional(response(LoginResponse::Rejected{RejectReason::kBanned, std::nullopt, std::nullopt}));
    };
    rig.app->resume_device(std::string(64, 'a'));
    // Marks that the player has already asked to continue while the resume is running. The refusal
    // must then lead to the sign-in screen with its reason.
    rig.s().continue_after_resume = true;
    rig.settle();
    EXPECT_EQ(rig.count_of<ForgetDeviceToken>(), 1u);
    EXPECT_FALSE(rig.s().device_token);
    EXPECT_EQ(rig.s().screen, Screen::SignIn);
    EXPECT_EQ(rig.s().status_text, strings::text("banned"));
}

TEST(FrontSignIn, SignOutForgetsTheTokenAndLogsTheSessionOut) {
    Rig rig;
    sign_in_by_email(rig, "123456");
    ASSERT_TRUE(rig.s().signed_in);
    rig.press(ActionKind::SignOut);
    EXPECT_EQ(rig.count_of<ForgetDeviceToken>(), 1u);
    EXPECT_EQ(rig.s().screen, Screen::SignIn);
    EXPECT_EQ(rig.s().status_text, strings::text("signed_out"));
    EXPECT_FALSE(rig.s().signed_in);
    EXPECT_FALSE(rig.s().device_token);
    // Settle would return at once, as sign-out leaves no pending request, so the test waits for
    // the service to see the third: start, finish, logout.
    ASSERT_TRUE(rig.login->wait_for(3));
    const LoginRequest third = rig.login->request(2);
    const auto* logout = as<LoginRequest::Logout>(third);
    ASSERT_NE(logout, nullptr);
    // Both tokens are cleared from the state at sign-out, so the logout has to take its own copies
    // beforehand.
    EXPECT_EQ(logout->session_token, "session-1");
    EXPECT_EQ(logout->device_token, std::string(64, 'd'));
    EXPECT_EQ(rig.login->connections(), 2);  // on a fresh connection
    EXPECT_FALSE(rig.s().pending_request);   // its answer is not waited for
}

TEST(FrontSignIn, SignOutWithoutASessionSendsNoLogout) {
    Rig rig;
    // Signed in with a device token but no session token: the shell is still told to forget the
    // first, and there is no session to end at the service.
    rig.s().device_token = std::string(64, 'a');
    rig.s().screen = Screen::Home;
    rig.s().signed_in = true;  // the home screen then offers sign out
    rig.press(ActionKind::SignOut);
    EXPECT_EQ(rig.count_of<ForgetDeviceToken>(), 1u);
    // One more update gives a request that was waiting to be sent the chance to go out before the
    // count is checked.
    rig.collect(rig.app->update(0));
    EXPECT_EQ(rig.login->count(), 0u);
}

TEST(FrontSignIn, NativeSheetAnswersOnlyForTheOpenRequest) {
    Rig rig;
    rig.login->answer = [](const LoginRequest& r) -> std::optional<LoginResponse> {
        if (as<LoginRequest::Start>(r)) {
            return response(LoginResponse::Started{
                "flow-p", 1, qm_proto::SignInChallenge{qm_proto::SignInChallenge::Passkey{"example.com", "", {}, {}}}});
        }
        return response(LoginResponse::Rejected{RejectReason::kInvalidRequest, std::nullopt, std::nullopt});
    };
    rig.app->show_sign_in();
    // The step is set by hand to start the passkey from its own choice, without going through the
    // screens before it.
    rig.s().step = Step::PasskeyChoice;
    rig.s().start_method(sv::kPasskey);
    rig.settle();
    EXPECT_EQ(rig.s().step, Step::SystemSheet);
    ASSERT_EQ(rig.count_of<SheetRequest>(), 1u);
    // The id ties the shell's later answer to this very sheet; it is read from the latest request
    // handed over.
    const std::uint64_t id = std::get<SheetRequest>(rig.requests.back()).id;
    EXPECT_TRUE(rig.app->waits_for_sheet(id));

    // An id that is not the open one is dropped without any change, so a late answer cannot end a
    // newer sheet.
    rig.app->complete_authorization(id + 1, NativeFailure::Cancelled);  // an old request
    EXPECT_EQ(rig.s().step, Step::SystemSheet);
    rig.app->complete_authorization(id, NativeFailure::Cancelled);
    EXPECT_EQ(rig.s().step, Step::Cancelled);
    EXPECT_EQ(rig.s().status_text, strings::text("cancelled"));
    // Completing the request closes its id, so a repeated answer would find nothing waiting.
    EXPECT_FALSE(rig.app->waits_for_sheet(id));
}

TEST(FrontSignIn, StartedWithAnotherKindThanAskedIsUnsupported) {
    Rig rig;
    rig.login->answer = [](const LoginRequest&) {
        // The player asked for an e-mail code and the service starts a text code. The kinds are
        // compared, and the flow is not kept for a later finish.
        return std::optional(
            response(LoginResponse::Started{"flow-x", 1, qm_proto::SignInChallenge{qm_proto::SignInChallenge::TextCode{}}}));
    };
    rig.app->show_sign_in();
    rig.type("player@example.com");
    rig.input(Control::kKeyboardEnter);
    rig.settle();
    EXPECT_EQ(rig.s().step, Step::Failed);
    EXPECT_EQ(rig.s().status_text, strings::text("unsupported"));
    EXPECT_FALSE(rig.s().pending_flow);
}

// The service starts every sign-in with the browser hand-off, the flow
// ending at `expires` (unix seconds).
void answer_with_browser_hand_off(Rig& rig, std::uint64_t expires) {
    // Gives the same answer to any request, so it suits tests that go no further than the start.
    // The expiry is captured by value and does not move with the rig's clock.
    rig.login->answer = [expires](const LoginRequest&) {
        return std::optional(response(LoginResponse::Started{
            "flow-w", expires,
            qm_proto::SignInChallenge{
                qm_proto::SignInChallenge::AppleWeb{"https://appleid.example.com/auth?client=q", "st-1"}}}));
    };
}

TEST(FrontSignIn, BrowserHandOffWaitsAtLeastAMinuteAndAtMostTenMinutes) {
    struct Case {
        std::int64_t expires_in;
        int lifetime;
    };
    // A flow that ended 100 seconds ago still gets 60 seconds, one of an hour is cut to 600, and
    // 200 lies between the limits and is taken as it is.
    for (const Case c : {Case{-100, 60}, Case{3600, 600}, Case{200, 200}}) {
        Rig rig;
        // Casting -100 to unsigned wraps, and the addition wraps back: 1,900,000,000 becomes
        // 1,899,999,900, a time already past.
        answer_with_browser_hand_off(rig, rig.unix_clock + static_cast<std::uint64_t>(c.expires_in));
        // With these flags the Apple choice takes the way through the browser, which is why the
        // request carries kAppleWeb although kApple was started.
        rig.app->set_apple_sign_in(false, true);
        rig.app->show_sign_in();
        rig.s().start_method(sv::kApple);
        rig.settle();
        ASSERT_EQ(rig.s().step, Step::BrowserWaiting) << c.expires_in;
        ASSERT_TRUE(rig.s().browser);
        EXPECT_EQ(rig.s().browser->deadline, rig.clock + seconds(c.lifetime));
        EXPECT_EQ(std::get<LoginRequest::Start>(rig.login->request(0).value).method, sv::kAppleWeb);

        // At the deadline the wait gives up.
        rig.advance(seconds(c.lifetime));
        rig.collect(rig.app->update(0));
        EXPECT_EQ(rig.s().step, Step::BrowserFailed);
        EXPECT_EQ(rig.s().status_text, strings::text("expired"));
    }
}

// An opener that finds no browser (exit status 3) ends the wait at once
// with "browser_unopened", not at the listener's deadline.
TEST(FrontSignIn, AnOpenerThatFailsShowsTheBrowserUnopenedAtOnce) {
    Rig rig;
    const std::filesystem::path opener = rig.folder.path() / "opener";
    qm_client::testing::write_file(opener, "#!/bin/sh\nexit 3\n");
    // The script has to be executable, or the launcher could not run it and the exit status under
    // test would not arise.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    // Shared ownership, because a std::function must be copyable; the captured pointer keeps the
    // launcher alive as long as the state can call it.
    auto launcher = std::make_shared<browser_sign_in::Launcher>(opener.string());
    // Replaces the rig's opener, which reports an opened page without starting anything. This has
    // to happen before start_method.
    rig.s().open_url = [launcher](const std::string& address) { return launcher->open(address); };
    answer_with_browser_hand_off(rig, rig.unix_clock + 600);
    rig.app->set_apple_sign_in(false, true);
    rig.app->show_sign_in();
    rig.s().start_method(sv::kApple);
    rig.settle();
    // The wait has begun, unless the opener has already ended it.
    ASSERT_TRUE(rig.s().step == Step::BrowserWaiting || rig.s().step == Step::BrowserUnopened);
    // The opener ends on its own time; the front end's clock stays where it is.
    const auto until = std::chrono::steady_clock::now() + seconds(10);
    // Bounded by real time, since a real process has to end. As the rig's clock is not advanced,
    // the 600 second deadline cannot be what ends the wait.
    while (rig.s().step == Step::BrowserWaiting && std::chrono::steady_clock::now() < until) {
        rig.collect(rig.app->update(0));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(rig.s().step, Step::BrowserUnopened);
    EXPECT_EQ(rig.s().status_text, strings::text("browser_unopened"));
    // The wait is given up completely, listener state included, and not left to run on to its
    // deadline.
    EXPECT_FALSE(rig.s().browser);
}

TEST(FrontSignIn, NotAllowedPollsQuietlyAndHoldsTheServicesWaitToADay) {
    Rig rig;
    rig.login->answer = [](const LoginRequest& r) -> std::optional<LoginResponse> {
        if (as<LoginRequest::Start>(r)) return response(LoginResponse::NotAllowed{"QX-77", {}});
        // Whatever follows the start is answered as busy with the largest wait a 64-bit number can
        // hold.
        return response(LoginResponse::Rejected{RejectReason::kBusy, UINT64_MAX, std::nullopt});
    };
    rig.app->show_sign_in();
    rig.type("player@example.com");
    rig.input(Control::kKeyboardEnter);
    rig.settle();
    ASSERT_EQ(rig.s().step, Step::NotAllowed);
    EXPECT_EQ(rig.s().not_allowed_code, "QX-77");
    // Without a wait from the service the first poll is due after 10 seconds.
    EXPECT_EQ(rig.s().poll_timer, rig.clock + seconds(10));

    rig.advance(seconds(9));
    rig.collect(rig.app->update(0));
    // At 9 seconds the update must not poll yet; the tenth second makes it due, and settle sends
    // it.
    EXPECT_FALSE(rig.s().pending_request);
    rig.advance(seconds(1));
    rig.settle();
    ASSERT_EQ(rig.login->count(), 2u);
    // The poll goes out as a SkipPasskey request, not as a second start.
    EXPECT_TRUE(as<LoginRequest::SkipPasskey>(rig.login->request(1)) != nullptr);
    // A busy answer to the poll changes nothing but the next poll's time.
    EXPECT_EQ(rig.s().step, Step::NotAllowed);
    // The wait is capped at 86,400 seconds, which is 24 hours. Added to the clock as it came, the
    // service's number would overflow.
    EXPECT_EQ(rig.s().poll_timer, rig.clock + seconds(86'400));
}

}  // namespace
}  // namespace qm_client::front
