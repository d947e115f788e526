// Front input on the record: bindings and their text context, focus moves,
// scrolling, the pointer, field edits, presses and the settings they change.
#include <gtest/gtest.h>

#include <sstream>

#include "front/state.hpp"
#include "front_rig.hpp"
#include "qm_client/strings.hpp"
#include "temp_folder.hpp"

namespace qm_client::front {
namespace {

using qm_proto::settings::Control;
using K = ActionKind;

// Sends one control through handle_device, so bindings and context are resolved inside the app
// rather than here. Controls that carry no text or point leave the value default-constructed.
void input(State& app, Control control, decltype(DeviceInput::value) value = {}) {
    app.handle_device(DeviceInput{control, std::move(value)});
}

// Bindings are filled in by hand before any input is sent. Focus starts on action 0, the identity
// field, and several tests below count on that.
State sign_in_screen() {
    State app;
    app.bindings = front_bindings();
    app.show_sign_in();
    return app;
}

// The same Left key has two meanings, chosen by the action in focus: a caret step on a field, a
// focus step on a button.
TEST(FrontInput, LeftOnATextFieldMovesTheCaretAndOnAButtonTheFocus) {
    State app = sign_in_screen();
    ASSERT_EQ(actions(app).at(0).kind, K::Field);
    input(app, Control::kKeyboardText, std::string("ab€"));
    // The caret counts bytes, not characters: two for "ab" and three for the euro sign make 5.
    EXPECT_EQ(app.fields[kIdentityField].cursor, 5u);
    input(app, Control::kKeyboardLeft);  // over the three bytes of €
    EXPECT_EQ(app.fields[kIdentityField].cursor, 2u);
    EXPECT_EQ(app.focus, 0u);
    input(app, Control::kKeyboardHome);
    EXPECT_EQ(app.fields[kIdentityField].cursor, 0u);
    input(app, Control::kKeyboardRight);
    EXPECT_EQ(app.fields[kIdentityField].cursor, 1u);
    // The caret is at 1, behind the "a", so Delete removes the "b" after it and leaves the euro
    // sign whole.
    input(app, Control::kKeyboardDelete);
    EXPECT_EQ(app.fields[kIdentityField].text, "a€");

    app.focus = 1;  // submit
    input(app, Control::kKeyboardLeft);
    EXPECT_EQ(app.focus, 0u);
    // The caret is still where the field left it, so the key moved the focus and nothing else.
    EXPECT_EQ(app.fields[kIdentityField].cursor, 1u);
}

TEST(FrontInput, SelectAllThenTypingReplacesTheField) {
    State app = sign_in_screen();
    input(app, Control::kKeyboardText, std::string("old@example.com"));
    // Select all only marks the field. The next typed text replaces the whole content and clears
    // the mark, so later typing adds to the text again.
    input(app, Control::kKeyboardSelectAll);
    EXPECT_TRUE(app.fields[kIdentityField].all_selected);
    input(app, Control::kKeyboardText, std::string("n"));
    EXPECT_EQ(app.fields[kIdentityField].text, "n");
    EXPECT_FALSE(app.fields[kIdentityField].all_selected);
}

TEST(FrontInput, ControllersTurnTheOnScreenKeyboardModeOnAndKeysOff) {
    State app = sign_in_screen();
    app.pointer_mode = true;
    app.hover = 1;
    // One gamepad press does two things: it leaves pointer mode, dropping the hover, and still
    // moves the focus from 0 to 1.
    input(app, Control::kGamepadDown);
    EXPECT_TRUE(app.on_screen_keyboard);
    EXPECT_FALSE(app.pointer_mode);
    EXPECT_FALSE(app.hover);
    EXPECT_EQ(app.focus, 1u);
    input(app, Control::kRemoteUp);  // a remote changes no mode
    EXPECT_TRUE(app.on_screen_keyboard);
    input(app, Control::kKeyboardDown);
    EXPECT_FALSE(app.on_screen_keyboard);
}

TEST(FrontInput, ConfirmOnAFieldOpensTheOnScreenKeyboardWhoseKeysType) {
    State app = sign_in_screen();
    input(app, Control::kGamepadConfirm);
    ASSERT_EQ(app.keyboard_target, kIdentityField);
    const std::vector<Action> keys = actions(app);
    // While the on-screen keyboard is open its keys come first in the action list, so index 0 now
    // means the first key and no longer the identity field.
    ASSERT_EQ(keys.at(0), Action::key(0));
    app.focus = 0;
    input(app, Control::kGamepadConfirm);
    // Key 0 types the first character of the page text. Taking one byte with substr is enough only
    // while that character is ASCII.
    const std::string page = strings::text("keyboard_keys");
    EXPECT_EQ(app.fields[kIdentityField].text, page.substr(0, 1));
    input(app, Control::kGamepadBack);  // closes only the keyboard
    EXPECT_FALSE(app.keyboard_target);
    EXPECT_EQ(app.screen, Screen::SignIn);
}

TEST(FrontInput, FocusCycleWrapsBothWays) {
    State app = sign_in_screen();
    // Taken from the live action list, so the wrap from 0 to n - 1 and back holds however many
    // actions the screen has.
    const std::size_t n = actions(app).size();
    input(app, Control::kKeyboardShiftTab);
    EXPECT_EQ(app.focus, n - 1);
    input(app, Control::kKeyboardTab);
    EXPECT_EQ(app.focus, 0u);
}

TEST(FrontInput, ScrollStopsAtTheTopAndAtTheEnd) {
    State app;
    app.screen = Screen::Settings;
    // A window only 500 high makes the settings overflow; without overflow the limit would be 0
    // and the check below would fail.
    app.window = {1280, 500};
    app.scroll_by(-50);
    EXPECT_EQ(app.scroll, 0.0f);
    // An attempt to scroll counts as the user's scrolling even when the clamp leaves the offset at
    // 0.
    EXPECT_TRUE(app.user_scrolled);
    // The first overshoot finds the limit, the second must not move past it.
    app.scroll_by(100000);
    const float limit = app.scroll;
    EXPECT_GT(limit, 0.0f);
    app.scroll_by(100000);
    EXPECT_NEAR(app.scroll, limit, 0.01f);
    // At the limit the last button's bottom sits just above the window's foot.
    const layout::ScreenLayout laid = app.lay_out();
    // 500 * 54 / 1080 is 25, so the check reads bottom + 32 = 475: the lowest focus rectangle ends
    // at 443. The rectangles are in window coordinates, with the scroll already applied.
    float bottom = 0;
    for (const auto& r : laid.focus_rects) bottom = std::max(bottom, r.bottom());
    EXPECT_NEAR(bottom + 32 - 500 + 500 * 54.0f / 1080, 0.0f, 0.01f);
}

TEST(FrontInput, FocusMovesBringTheFocusIntoViewUnlessTheWheelScrolled) {
    State app;
    app.bindings = front_bindings();
    app.screen = Screen::Settings;
    app.window = {1280, 500};
    const std::size_t n = actions(app).size();
    // n - 1 steps down from 0 reach the last action without wrapping to the first.
    for (std::size_t i = 0; i + 1 < n; ++i) input(app, Control::kKeyboardDown);
    ASSERT_EQ(app.focus, n - 1);
    EXPECT_GT(app.scroll, 0.0f);
    const layout::ScreenLayout laid = app.lay_out();
    EXPECT_LE(laid.focus_rects[app.focus].bottom(), 500.0f);

    // Up from the first action while scrolled scrolls by a quarter window.
    app.focus = 0;
    app.scroll = 300;
    // A quarter of 500 is 125, so 300 becomes 175. The focus stays at 0 instead of wrapping to the
    // last action while there is still page above.
    input(app, Control::kKeyboardUp);
    EXPECT_EQ(app.scroll, 175.0f);
    EXPECT_EQ(app.focus, 0u);
}

TEST(FrontInput, PointerHoversAndActivatesTheButtonUnderIt) {
    State app;
    app.bindings = front_bindings();
    const layout::ScreenLayout laid = app.lay_out();
    const std::vector<Action> list = actions(app);
    ASSERT_EQ(list.at(1).kind, K::OpenSettings);
    // focus_rects and actions share their indexes: rectangle 1 belongs to action 1, which was just
    // checked to be the settings button.
    const layout::Box& r = laid.focus_rects.at(1);
    input(app, Control::kPointerMove, DeviceInput::Point{r.x + r.w / 2, r.y + r.h / 2});
    EXPECT_TRUE(app.pointer_mode);
    EXPECT_EQ(app.hover, 1u);
    // The activation carries no point of its own; it acts on what the move before it left under
    // the pointer.
    input(app, Control::kPointerActivate);
    EXPECT_EQ(app.screen, Screen::Settings);
    input(app, Control::kPointerMove, DeviceInput::Point{1, 1});
    EXPECT_FALSE(app.hover);
}

TEST(FrontInput, PressWhileARequestIsPendingOnlyMovesBetweenScreens) {
    State app = sign_in_screen();
    // Setting the id is enough to make the app busy; no worker is attached, so nothing here could
    // answer.
    app.pending_request = 5;
    app.fields[kIdentityField].text = "player@example.com";
    app.press(K::Submit);
    // Submit is dropped whole: the step does not advance and the id of the request under way is
    // not replaced.
    EXPECT_EQ(app.step, Step::Choose);
    EXPECT_EQ(app.pending_request, 5u);
    app.press(K::OpenSettings);
    EXPECT_EQ(app.screen, Screen::Settings);
}

TEST(FrontInput, IdentifierWithAnAtSignStartsAnEmailCodeAndOtherwiseATextCode) {
    struct Case {
        std::string typed;
        std::optional<std::string> address;
        SignInMethod method;
    };
    namespace sv = qm_proto::sign_in_value;
    // The first entry has an at sign, so only the blanks round it are cut. The second has none:
    // its ten digits are kept, the punctuation goes, and +1 is put in front, giving +14155550100.
    const Case cases[] = {{" a@b.example ", "a@b.example", sv::kEmailCode},
                          {"(415) 555-0100", "+14155550100", sv::kTextCode}};
    for (const Case& c : cases) {
        auto [job_sender, job_receiver] = qm_core::Channel<auth::Job>::make();
        auto [answer_sender, answer_receiver] = qm_core::Channel<auth::Answer>::make();
        State app = sign_in_screen();
        // The app gets the sending end for jobs and the receiving end for answers. The test keeps
        // the other two and reads the queued jobs itself, with no worker thread.
        app.worker.emplace(auth::Worker{std::move(job_sender), std::move(answer_receiver)});
        app.fields[kIdentityField].text = c.typed;
        app.press(K::Submit);
        std::optional<qm_proto::LoginRequest::Start> start;
        // Drains the queue, since jobs of other kinds may be in it too. A request other than Start
        // makes std::get throw, which fails the test.
        while (auto job = job_receiver.try_receive()) {
            if (auto* r = std::get_if<auth::RequestJob>(&*job)) start = std::get<qm_proto::LoginRequest::Start>(r->request.value);
        }
        ASSERT_TRUE(start) << c.typed;
        EXPECT_EQ(start->method, c.method);
        EXPECT_EQ(start->address, c.address);
        EXPECT_EQ(app.requested_method, c.method);
    }
}

TEST(FrontInput, SetFieldTextRefusesLongAndControlTexts) {
    testing::Rig rig;
    rig.app->set_field_text(kCodeField, "123456");
    EXPECT_EQ(rig.app->field_text(kCodeField), "123456");
    EXPECT_EQ(rig.s().fields[kCodeField].cursor, 6u);
    // Each refused text must leave the earlier "123456" in place, which is checked once after all
    // four. The 129 characters are one over the limit; 128 are accepted below.
    rig.app->set_field_text(kCodeField, "12\n34");
    rig.app->set_field_text(kCodeField, "12\xC2\x85");  // U+0085, a C1 control
    rig.app->set_field_text(kCodeField, std::string(129, '1'));
    // The literal is split because a hex escape takes in every hex digit that follows, so "\x8012"
    // would be read as one character.
    rig.app->set_field_text(kCodeField, "\x80" "12");  // not UTF-8: the caret could not walk it
    EXPECT_EQ(rig.app->field_text(kCodeField), "123456");
    rig.app->set_field_text(kCodeField, std::string(128, '1'));
    EXPECT_EQ(rig.app->field_text(kCodeField).size(), 128u);
}

TEST(FrontInput, TheFocusedFieldsRectangleGoesToTheShell) {
    testing::Rig rig;
    rig.app->show_sign_in();
    const std::optional<FieldRect> rect = rig.app->text_field_rect();
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->field, kIdentityField);
    const layout::ScreenLayout laid = rig.s().lay_out();
    EXPECT_EQ(rect->rect[1], laid.focus_rects[0].y);
    // The rectangle is given only while a field has the focus and no request is pending. Each
    // condition is broken alone here, with the focus put back in between.
    rig.s().focus = 1;
    EXPECT_FALSE(rig.app->text_field_rect());
    rig.s().focus = 0;
    rig.s().pending_request = 3;
    EXPECT_FALSE(rig.app->text_field_rect());
}

TEST(FrontSettingsActions, ScaleStepsStayInTheirRanges) {
    struct Case {
        K kind;
        float from;
        float to;
    };
    // With steps of a quarter, 1.0 goes to 1.25 or 0.75. A step that would pass an end of the
    // range lands on it: 0.75 and 1.5 for the HUD, 0.75 and 2.0 for text, so 1.4 becomes 1.5 and
    // 1.5 stays.
    const Case cases[] = {
        {K::HudLarger, 1.4f, 1.5f},   {K::HudSmaller, 0.8f, 0.75f}, {K::HudLarger, 1.5f, 1.5f},
        {K::HudSmaller, 1.0f, 0.75f}, {K::HudLarger, 1.0f, 1.25f},  {K::TextLarger, 1.9f, 2.0f},
        {K::TextSmaller, 0.8f, 0.75f}, {K::TextLarger, 1.0f, 1.25f},
    };
    qm_client::testing::TempFolder folder;
    for (const Case& c : cases) {
        State app;
        // A press saves the settings, so each state needs a path inside the temporary folder.
        app.settings_path = folder.path() / "front-settings.json";
        const bool hud = c.kind == K::HudLarger || c.kind == K::HudSmaller;
        (hud ? app.settings.hud_scale : app.settings.text_scale) = c.from;
        app.press(c.kind);
        EXPECT_FLOAT_EQ(hud ? app.settings.hud_scale : app.settings.text_scale, c.to) << c.from;
    }
}

TEST(FrontSettingsActions, ChangesAreSavedToTheSettingsFile) {
    qm_client::testing::TempFolder folder;
    State app;
    app.settings_path = folder.path() / "front-settings.json";
    // With a light system appearance, day_theme depends on the chosen theme alone: day and system
    // give true, night gives false.
    app.dark_appearance = false;
    app.press(K::Theme);  // system -> day
    EXPECT_EQ(app.settings.theme, settings::Theme::kDay);
    EXPECT_TRUE(app.settings.day_theme);
    app.press(K::Theme);  // -> night
    app.press(Action::toggle(6));  // chat fade 15 -> 30
    app.press(K::ReduceFlashing);
    // Read back from disk, so the checks below cover what was written and not the state in memory.
    const settings::Settings saved = settings::Settings::load(app.settings_path);
    EXPECT_EQ(saved.theme, settings::Theme::kNight);
    EXPECT_FALSE(saved.day_theme);
    EXPECT_EQ(saved.chat_fade, settings::ChatFade::kThirty);
    EXPECT_TRUE(saved.reduce_flashing);
    app.press(K::Theme);  // -> system, which follows the appearance
    EXPECT_TRUE(app.settings.day_theme);
}

TEST(FrontSettingsActions, SignedInChangesQueueTheInterfaceAndSendIt) {
    qm_client::testing::TempFolder folder;
    // Must come before the account path is asked for, so that the account copy lands in the
    // temporary folder.
    qm_client::testing::ScopedHome home(folder.path().c_str());
    std::vector<bool> refreshes;
    State app;
    app.settings_path = folder.path() / "front-settings.json";
    app.signed_in = true;
    app.session_token = "s";
    app.account_id = 12;
    app.account->set_account(12);
    app.sign_in_config = qm_net::ClientConfig{};
    const auto path = settings::AccountCopy::path(12);
    ASSERT_TRUE(path);
    // Takes the place of the real refresh and records only its read_all flag, so no connection is
    // made.
    app.start_refresh = [&](std::uint64_t, qm_net::ClientConfig, std::string, bool read_all) {
        refreshes.push_back(read_all);
    };
    app.press(K::TextLarger);
    // One press starts exactly one refresh, and it does not ask to read everything.
    ASSERT_EQ(refreshes, std::vector<bool>{false});
    const settings::AccountCopy copy = settings::AccountCopy::load(*path);
    ASSERT_EQ(copy.pending.size(), 1u);
    ASSERT_TRUE(copy.interface());
    EXPECT_FLOAT_EQ(copy.interface()->text_scale, 1.25f);
}

// An account copy that cannot be kept on this device (a folder in its
// place): the change holds on the screens and still goes to the service.
TEST(FrontSettingsActions, AChangeWithAnUnwritableCopyStillHoldsAndGoesToTheService) {
    qm_client::testing::TempFolder folder;
    qm_client::testing::ScopedHome home(folder.path().c_str());
    std::vector<bool> refreshes;
    State app;
    app.settings_path = folder.path() / "front-settings.json";
    app.signed_in = true;
    app.session_token = "s";
    app.account_id = 12;
    const auto path = settings::AccountCopy::path(12);
    ASSERT_TRUE(path);
    // Writing a file below the copy's own path turns that path into a folder, so saving the copy
    // there must fail.
    qm_client::testing::write_file(*path / "inside", "x");
    std::ostringstream said;
    // Built anew so that its messages go to the stream checked at the end. It has to be in place
    // before set_account and the press.
    app.account = std::make_shared<settings::AccountSettings>(&settings::AccountCopy::path, &said);
    app.account->set_account(12);
    app.sign_in_config = qm_net::ClientConfig{};
    app.start_refresh = [&](std::uint64_t, qm_net::ClientConfig, std::string, bool read_all) {
        refreshes.push_back(read_all);
    };
    app.press(K::TextLarger);
    EXPECT_EQ(refreshes, std::vector<bool>{false}) << "the change was not sent";
    ASSERT_TRUE(app.account->interface());
    EXPECT_FLOAT_EQ(app.account->interface()->text_scale, 1.25f);
    EXPECT_FLOAT_EQ(app.settings.text_scale, 1.25f);
    EXPECT_NE(said.str().find("cannot be kept"), std::string::npos) << said.str();
}

TEST(FrontSettingsActions, KeepMeSignedInStoresOrForgetsTheToken) {
    State app;
    app.screen = Screen::SignIn;
    app.device_token = std::string(64, 'e');
    app.press(K::StaySignedIn);
    EXPECT_FALSE(app.keep_signed_in);
    app.press(K::StaySignedIn);
    // The first press turns the setting off and queues a forget, the second queues a store. The
    // token itself stays in device_token throughout, which is why it can be stored again.
    ASSERT_EQ(app.outbox.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ForgetDeviceToken>(app.outbox[0]));
    EXPECT_EQ(std::get<StoreDeviceToken>(app.outbox[1]).token, std::string(64, 'e'));
}

}  // namespace
}  // namespace qm_client::front
