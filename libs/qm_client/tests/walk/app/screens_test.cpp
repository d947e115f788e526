// A controller over the screens that lie over the world, through the app's
// frame pass: the controls screen's rebinding dialog, the macro editor, the
// calendar and a sheet of the panel layer take the pad's presses, the start
// button closes a pane, and nothing of it reaches the walk input behind
// them (the left shoulder jumps in the world).
#include <gtest/gtest.h>

#include "../app_events.hpp"
#include "../in_world_app.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

using C = qm_proto::settings::Control;
using Button = input::PadEvent::Button;
using Target = controls::BindingTarget;

constexpr std::uint32_t kPageDown = 0x4E;
constexpr Target kJump{Target::Kind::kAction, 27};
constexpr Target kCalendar{Target::Kind::kAction, 79};

input::PadEvent pad(Button b, bool pressed) {
    input::PadEvent e;
    e.kind = input::PadEvent::Kind::button;
    e.button = b;
    e.pressed = pressed;
    return e;
}

qm_render::window::Event mouse(std::uint8_t button, bool pressed) {
    qm_render::window::Event e;
    e.kind = qm_render::window::Event::Kind::mouse_button;
    e.button = button;
    e.pressed = pressed;
    return e;
}

struct AppScreens : InWorldApp {
    void SetUp() override {
        InWorldApp::SetUp();
        panel_layer(*app)->sheet_open = false;
    }
    // One frame's controller pass with these events and its movement
    // hand-off, then one more with none (the pass offers the held buttons
    // again).
    void frame(std::vector<input::PadEvent> events) {
        for (const input::PadEvent& e : events) input_part(*app).queue_pad(e);
        for (int i = 0; i < 2; ++i) {
            parts(*app).input_step();
            parts(*app).hand_off_movement();
        }
    }
    void tap(Button b) { frame({pad(b, true), pad(b, false)}); }
    float held(C code) const {
        return inspect(*app).input.walk.held[static_cast<std::size_t>(code)].value_or(0);
    }
    controls::Controls& open_controls(bool controller) {
        parts(*app).panels.open_controls(controller, parts(*app).options.bindings);
        return std::get<ControlsPane>(setup(*app).panels.pane).screen;
    }
    // The screen waits for the press that binds `target` anew.
    static void wait_for(controls::Controls& screen, const Target& target) {
        screen.activate(controls::Action::activate(controls::Id::row(target)));
        screen.activate(controls::Action::activate(controls::Id::of(controls::Id::Tag::Change)));
        ASSERT_TRUE(screen.dialog && std::holds_alternative<controls::dialog::Waiting>(*screen.dialog));
    }
};

TEST_F(AppScreens, TheRebindingDialogTakesAControllerButtonAndTheWorldNothing) {
    controls::Controls& screen = open_controls(true);
    wait_for(screen, kJump);
    // The left shoulder is the jump's own button: it binds it again, and
    // the character behind the screen does not jump.
    frame({pad(Button::left_shoulder, true)});
    EXPECT_FALSE(screen.dialog.has_value());
    EXPECT_EQ(held(C::kGamepadLeftShoulder), 0.0f);
    frame({pad(Button::left_shoulder, false)});
    ASSERT_TRUE(screen.first_press(kJump));
    EXPECT_EQ(screen.first_press(kJump)->control, C::kGamepadLeftShoulder);

    // A button another action holds asks what to do with that one.
    wait_for(screen, kCalendar);
    tap(Button::right_stick);
    ASSERT_TRUE(screen.dialog.has_value());
    EXPECT_TRUE(std::holds_alternative<controls::dialog::Conflict>(*screen.dialog));
}

TEST_F(AppScreens, TheFurtherMouseButtonsAndThePageKeysAreCaptured) {
    const std::pair<qm_render::window::Event, C> cases[] = {
        {mouse(2, true), C::kPointerMiddle},
        {mouse(3, true), C::kPointerSecondary},
        {mouse(4, true), C::kPointerBack},
        {app_events::key(kPageDown, true), C::kKeyboardPageDown},
    };
    for (const auto& [event, code] : cases) {
        controls::Controls& screen = open_controls(false);
        wait_for(screen, kCalendar);
        app->window_event(event);
        // Bound at once, or held by another action and asked about.
        const bool conflict = screen.dialog && std::holds_alternative<controls::dialog::Conflict>(*screen.dialog);
        if (!conflict) {
            ASSERT_TRUE(screen.first_press(kCalendar)) << qm_proto::settings::name(code);
            EXPECT_EQ(screen.first_press(kCalendar)->control, code);
        } else {
            EXPECT_EQ(std::get<controls::dialog::Conflict>(*screen.dialog).press.control, code);
        }
        setup(*app).panels.pane = std::monostate{};
    }
}

TEST_F(AppScreens, StartClosesThePaneInsteadOfOpeningTheMenu) {
    (void)open_controls(true);
    tap(Button::start);
    EXPECT_FALSE(pane_open(inspect(*app).panels.pane));
    EXPECT_FALSE(inspect(*app).hud.menu.open);

    parts(*app).panels.open_macros(parts(*app).options.bindings);
    tap(Button::start);
    parts(*app).macros_step();
    EXPECT_FALSE(pane_open(inspect(*app).panels.pane));
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    // Over the bare world start is the menu's.
    tap(Button::start);
    EXPECT_TRUE(inspect(*app).hud.menu.open);
}

TEST_F(AppScreens, TheCalendarKeepsTheShouldersFromTheWorldAndBackClosesIt) {
    // No world sky here: the calendar does not step its month, but it
    // still takes the press.
    setup(*app).maps.calendar = calendar::Selection{.open = true, .year = 2026, .month = 6};
    frame({pad(Button::left_shoulder, true)});
    EXPECT_EQ(held(C::kGamepadLeftShoulder), 0.0f);
    EXPECT_TRUE(inspect(*app).maps.calendar.open);
    frame({pad(Button::left_shoulder, false), pad(Button::east, true)});
    EXPECT_FALSE(inspect(*app).maps.calendar.open);
    // The back button's release after the calendar closed is not the world's either.
    frame({pad(Button::east, false)});
    EXPECT_FALSE(inspect(*app).hud.menu.open);
}

TEST_F(AppScreens, AnOpenSheetTakesThePadsPressesAndTheRemoteScrollsIt) {
    play::PlayUi& ui = *panel_layer(*app);
    ui.show();
    ASSERT_TRUE(ui.sheet_open);
    ui.gamepad_input = false;
    frame({pad(Button::left_shoulder, true)});
    EXPECT_EQ(held(C::kGamepadLeftShoulder), 0.0f);
    EXPECT_TRUE(ui.gamepad_input) << "the sheet got the press";
    frame({pad(Button::left_shoulder, false)});

    // The remote's keys, as the app's layers hand them on.
    const auto control = [&](C code, bool pressed) { return parts(*app).layers().hud_control(code, pressed); };
    ui.sheet_scroll = 10;
    EXPECT_TRUE(control(C::kRemoteDown, true));
    EXPECT_FLOAT_EQ(ui.sheet_scroll, 54);
    EXPECT_TRUE(control(C::kRemoteDown, false));
    EXPECT_TRUE(control(C::kRemoteUp, true));
    EXPECT_TRUE(control(C::kRemoteUp, false));
    EXPECT_TRUE(control(C::kRemoteUp, true));
    EXPECT_FLOAT_EQ(ui.sheet_scroll, 0) << "never above the top";
}

// The townsfolk panel takes the pad as a sheet does: the panel's input
// kind becomes the pad's, its shoulders stay off the walk (no jump behind
// it) and back closes it.
TEST_F(AppScreens, TheTownsfolkPanelTakesThePadsPressesAndBackClosesIt) {
    play::PlayUi& ui = *panel_layer(*app);
    ui.townsfolk_open = true;
    parts(*app).use_device(menu::kKeyboardMode);
    frame({pad(Button::left_shoulder, true)});
    // Opened from the keyboard, the panel is the pad's once it is pressed.
    EXPECT_EQ(inspect(*app).hud.device_mode, menu::kControllerMode);
    EXPECT_EQ(held(C::kGamepadLeftShoulder), 0.0f);
    frame({pad(Button::left_shoulder, false)});
    EXPECT_TRUE(ui.townsfolk_open);
    tap(Button::east);
    EXPECT_FALSE(ui.townsfolk_open);
}

}  // namespace
}  // namespace qm_client::walk
