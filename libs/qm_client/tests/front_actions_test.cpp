/*
 * Checks how the front screens turn their state into things the player can press. actions()
 * derives an ordered list from the state, action_label() finds the text for one entry, and
 * push_control() turns an entry into a drawn control and a matching hit spot. The tests set fields
 * of a State directly and compare the lists, labels and controls, so the order of the actions is
 * part of what they fix. The last test covers the clipping of text to a vertical band.
 */
#include "qm_client/front/actions.hpp"

#include "front/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/strings.hpp"

namespace qm_client::front {
namespace {

namespace sv = qm_proto::sign_in_value;
using K = ActionKind;

const Instant kNow = Instant{} + std::chrono::hours(1);

// Labels come out in the order of the actions, so the two lists can be compared side by side.
std::vector<std::string> labels(const State& app) {
    std::vector<std::string> out;
    for (const Action& a : actions(app)) out.push_back(action_label(app, a));
    return out;
}

// An action that is not in the list gives the list's size, which is how a test below checks that
// one is absent.
std::size_t position(const std::vector<Action>& list, const Action& a) {
    return static_cast<std::size_t>(std::find(list.begin(), list.end(), a) - list.begin());
}

TEST(FrontActions, HomeOffersResumeAfterAFailedDeviceResume) {
    State app;
    app.device_token = "ab";
    // A device token together with a set resume timer brings up the retry entry, and Continue then
    // offers signing in.
    app.device_resume_timer = kNow;
    EXPECT_EQ(actions(app), (std::vector<Action>{K::Continue, K::OpenSettings, K::ResumeDevice, K::Quit}));
    EXPECT_EQ(labels(app), (std::vector{strings::text("sign_up_log_in"), strings::text("settings"),
                                        strings::text("try_again"), strings::text("quit")}));

    // Without the timer Continue reads as entering the world, although the token is still there.
    app.device_resume_timer.reset();
    EXPECT_EQ(action_label(app, K::Continue), strings::text("enter_world"));
    // Once signed in, the list offers signing out in place of resuming, and on a television it has
    // no Quit.
    app.signed_in = true;
    app.platform = PlatformKind::Television;
    EXPECT_EQ(actions(app), (std::vector<Action>{K::Continue, K::OpenSettings, K::SignOut}));
}

TEST(FrontActions, SettingsListsEighteenActionsInEitherOrder) {
    State app;
    app.screen = Screen::Settings;
    // windowed is optional, and it is having a value that adds an entry, even when that value is
    // false. Clearing it further down brings the 18 entries to 17.
    app.windowed = false;
    const auto front = actions(app);
    ASSERT_EQ(front.size(), 18u);
    EXPECT_EQ(position(front, Action::toggle(5)), 12u);
    EXPECT_EQ(front.back(), Action(K::Back));

    // Opening the settings from inside the world keeps the count but changes the order: toggle 5
    // moves from index 12 to index 1.
    app.in_world_settings = true;
    const auto world = actions(app);
    ASSERT_EQ(world.size(), 18u);
    EXPECT_EQ(position(world, Action::toggle(5)), 1u);
    EXPECT_EQ(world[position(world, Action::toggle(4)) + 1], Action::toggle(7));

    app.windowed.reset();
    app.signed_in = true;
    app.native_apple = false;
    // Signing in adds three entries to the 17 left without the window setting. Creating a passkey
    // stands last but one.
    const auto signed_in = actions(app);
    EXPECT_EQ(signed_in.size(), 17u + 3u);
    EXPECT_EQ(signed_in[signed_in.size() - 2], Action::add_method(sv::kPasskeyCreate));
}

TEST(FrontActions, SignInStepsListTheirActions) {
    struct Case {
        Step step;
        bool signed_in;
        std::vector<Action> before_settings;
    };
    // Each row lists only what comes before the settings and back entries, which the loop appends
    // to every case. The signed_in flag matters as well as the step: SignedIn offers three entries
    // with it and only StepPrimary without it.
    const std::vector<Case> cases = {
        {Step::Choose, false, {Action::field(kIdentityField), K::Submit, Action::choose(sv::kPasskey),
                                Action::choose(sv::kApple)}},
        {Step::PasskeyChoice, false, {Action::choose(sv::kPasskey), Action::choose(sv::kPasskeyCreate)}},
        {Step::Completing, false, {}},
        {Step::CodeEntry, false, {Action::field(kCodeField), K::Submit, K::StepPrimary}},
        {Step::SignedIn, true, {K::StaySignedIn, K::Continue, K::SignOut}},
        {Step::SignedIn, false, {K::StepPrimary}},
        {Step::RateLimited, false, {K::StepPrimary}},  // not code limited
        {Step::BrowserWaiting, false, {K::StepPrimary, K::StepOther}},
        {Step::Banned, true, {K::StepPrimary}},
        {Step::WrongCode, true, {K::Continue, K::SignOut}},
    };
    for (const Case& c : cases) {
        State app;
        app.screen = Screen::SignIn;
        app.step = c.step;
        app.signed_in = c.signed_in;
        std::vector<Action> expected = c.before_settings;
        expected.insert(expected.end(), {K::OpenSettings, K::Back});
        EXPECT_EQ(actions(app), expected) << int(c.step);
    }
}

TEST(FrontActions, AppleMethodNeedsOneOfTheAppleFlagsAndAddMethodFlowEndsInBack) {
    State app;
    app.screen = Screen::SignIn;
    // With native_apple off and browser_apple not yet set, the method is missing; either flag is
    // enough to list it.
    app.native_apple = false;
    EXPECT_EQ(position(actions(app), Action::choose(sv::kApple)), actions(app).size());
    app.browser_apple = true;
    EXPECT_LT(position(actions(app), Action::choose(sv::kApple)), actions(app).size());

    // While a method is being added the settings entry disappears, and the selected phone field
    // takes the place of the identity field.
    app.adding_method = true;
    app.selected_field = kPhoneField;
    EXPECT_EQ(actions(app), (std::vector<Action>{Action::field(kPhoneField), K::Submit, K::Back}));
    app.step = Step::Completing;
    EXPECT_EQ(actions(app), (std::vector<Action>{K::Back}));
}

TEST(FrontActions, KeyboardKeysAndTheirLabels) {
    State app;
    // A keyboard target replaces the screen's own actions with the keys: 44 characters at indexes
    // 0 to 43, then four special keys beginning with space.
    app.keyboard_target = kCodeField;
    const auto keys = actions(app);
    ASSERT_EQ(keys.size(), 44u + 4u);
    EXPECT_EQ(keys[44], Action(K::KeySpace));
    // Key 9 ends the digits with "0" and key 10 starts the letters with "q". Index 44 runs past
    // the characters, and its label is that of the space key.
    EXPECT_EQ(action_label(app, Action::key(9)), "0");
    EXPECT_EQ(action_label(app, Action::key(10)), "q");
    EXPECT_EQ(action_label(app, Action::key(44)), strings::text("keyboard_space"));
    app.keyboard_shift = true;
    EXPECT_EQ(action_label(app, Action::key(10)), "Q");
}

TEST(FrontActions, LabelsOfMethodsStepsFieldsAndSettings) {
    State app;
    app.screen = Screen::SignIn;
    EXPECT_EQ(action_label(app, Action::choose(sv::kAppleWeb)), strings::text("method_disabled"));
    EXPECT_EQ(action_label(app, Action::choose(sv::kPasskey)), strings::text("passkey"));
    // The same method gets a different label on the passkey step, so a label depends on the step
    // as well as on the action.
    app.step = Step::PasskeyChoice;
    EXPECT_EQ(action_label(app, Action::choose(sv::kPasskey)), strings::text("passkey_use"));

    app.step = Step::PhoneUsed;
    EXPECT_EQ(action_label(app, K::StepPrimary), strings::text("try_another_number"));
    EXPECT_EQ(action_label(app, K::StepOther), strings::text("use_another_way"));
    app.step = Step::RateLimited;
    app.requested_method = sv::kTextCode;
    app.rate_limit = RateLimit{kNow, 30};
    EXPECT_EQ(action_label(app, K::StepPrimary), strings::text("request_a_code"));

    EXPECT_EQ(action_label(app, Action::field(kIdentityField)), strings::text("phone_or_email"));
    // Adding a method narrows the prompt from phone or email to email alone, and typed text then
    // replaces the prompt.
    app.adding_method = true;
    EXPECT_EQ(action_label(app, Action::field(kIdentityField)), strings::text("email"));
    app.fields[kIdentityField].text = "me@example.org";
    EXPECT_EQ(action_label(app, Action::field(kIdentityField)), "me@example.org");

    // The toggle's number selects the setting: 6 is the chat fade and 1 the players' plates. The
    // label joins the setting's name with its current value.
    app.settings.chat_fade = settings::ChatFade::kNever;
    EXPECT_EQ(action_label(app, Action::toggle(6)),
              strings::format("setting_value", {{"setting", strings::text("chat_fade")},
                                                {"value", strings::text("chat_fade_never")}}));
    app.settings.plate_players = false;
    EXPECT_EQ(action_label(app, Action::toggle(1)),
              strings::format("setting_value", {{"setting", strings::text("plate_players")},
                                                {"value", strings::text("disabled")}}));
}

TEST(FrontActions, ProgressButtonsTakeTheStatusLabels) {
    State app;
    app.screen = Screen::Progress;
    app.status_key = "world_left";
    EXPECT_EQ(actions(app), (std::vector<Action>{K::Continue, K::Back}));
    EXPECT_EQ(action_label(app, K::Continue), strings::text("characters"));
    // A saved screen empties the action list, and Continue falls back to its retry label even
    // though the status key has not changed.
    app.saved_screen = Screen::Home;  // an update check holds the screen
    EXPECT_TRUE(actions(app).empty());
    EXPECT_EQ(action_label(app, K::Continue), strings::text("try_again"));
}

TEST(FrontControls, StyleStateAndDisabledRule) {
    State app;
    app.screen = Screen::SignIn;
    app.focus = 0;
    // The three values are the text, the caret position and whether everything is selected; they
    // are checked again on the first control below.
    app.fields[kIdentityField] = TextField{"ab", 1, true};
    // A pending request disables the controls, except those that open the settings or go back.
    app.pending_request = 7;
    app.settings.theme = settings::Theme::kDay;  // the framed card is paper by day
    std::vector<layout::HitSpot> spots;
    std::vector<qm_render::front::Control> controls;
    const auto list = actions(app);
    // Controls and hit spots are pushed in list order, so index i refers to the same action in all
    // three lists.
    for (std::size_t i = 0; i < list.size(); ++i) {
        layout::push_control(app, spots, controls, list[i], i, {0, float(i) * 10, 100, 8}, 14, kNow);
    }
    ASSERT_EQ(controls.size(), list.size());
    ASSERT_EQ(spots.size(), list.size());
    using qm_render::front::ControlKind;
    EXPECT_EQ(controls[0].kind, ControlKind::TextField);
    EXPECT_EQ(controls[0].caret, 1u);
    EXPECT_TRUE(controls[0].select_all);
    EXPECT_TRUE(controls[0].light_ground);
    EXPECT_EQ(controls[1].kind, ControlKind::Primary);
    EXPECT_EQ(controls[2].icon, qm_render::front::ControlIcon::Key);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const bool free = list[i].kind == K::OpenSettings || list[i].kind == K::Back;
        EXPECT_EQ(controls[i].disabled, !free) << i;
        EXPECT_EQ(spots[i].action, list[i]);
    }
    EXPECT_EQ(controls.back().kind, ControlKind::Link);
}

TEST(FrontControls, RateLimitedRetryWaitsOutTheLimit) {
    State app;
    app.screen = Screen::SignIn;
    app.step = Step::RateLimited;
    app.requested_method = sv::kEmailCode;
    app.rate_limit = RateLimit{kNow, 30};
    std::vector<layout::HitSpot> spots;
    std::vector<qm_render::front::Control> controls;
    // The limit runs for 30 seconds from kNow. At 29,999 ms the retry is disabled and drawn as a
    // plain button; at exactly 30 seconds it is enabled and becomes the primary one.
    layout::push_control(app, spots, controls, K::StepPrimary, 0, {}, 14, kNow + std::chrono::milliseconds(29'999));
    layout::push_control(app, spots, controls, K::StepPrimary, 0, {}, 14, kNow + std::chrono::seconds(30));
    EXPECT_TRUE(controls[0].disabled);
    EXPECT_EQ(controls[0].kind, qm_render::front::ControlKind::Button);
    EXPECT_FALSE(controls[1].disabled);
    EXPECT_EQ(controls[1].kind, qm_render::front::ControlKind::Primary);
}

// The band runs from 10 to 100. A box that only touches an edge is left out: the first ends at 0 +
// 10 = 10 and the last starts at 100.
TEST(FrontControls, ClippedTextNeedsToReachIntoTheBand) {
    qm_render::front::FrontFrame frame;
    layout::push_clipped_text(frame, "above", {0, 0, 50, 10}, 12, 10, 100);  // ends at the band's top
    layout::push_clipped_text(frame, "inside", {0, 5, 50, 10}, 12, 10, 100);
    layout::push_clipped_text(frame, "below", {0, 100, 50, 10}, 12, 10, 100);
    ASSERT_EQ(frame.text_runs.size(), 1u);
    EXPECT_EQ(frame.text_runs[0].text, "inside");
    // The clip takes its left edge and width from the text's box but its top and height from the
    // band: 100 - 10 = 90.
    EXPECT_EQ(frame.text_runs[0].clip, (layout::Box{0, 10, 50, 90}));
}

}  // namespace
}  // namespace qm_client::front
