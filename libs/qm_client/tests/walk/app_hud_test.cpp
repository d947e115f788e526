// The in-world app's HUD layer without a world on screen: the menu key opens
// and closes the pause menu and keeps the world from walking meanwhile, its
// rows ask for the settings screen and open the controls screen, and a key
// rebound there is what the character walks with afterwards.
#include <gtest/gtest.h>

#include "qm_client/walk/app.hpp"
#include "../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using qm_render::window::Event;
using C = qm_proto::settings::Control;

constexpr std::uint32_t kEscape = 0x29;
constexpr std::uint32_t kEnter = 0x28;
constexpr std::uint32_t kDown = 0x51;
constexpr std::uint32_t kW = 0x1A;
constexpr std::uint32_t kK = 0x0E;

Event key(std::uint32_t usage, bool pressed) {
    Event e;
    e.kind = Event::Kind::key;
    e.scancode = usage;
    e.pressed = pressed;
    return e;
}

class AppHud : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        app->own_state = OwnPlace{};  // a character is in the world
    }
    void tap(std::uint32_t usage) {
        app->window_event(key(usage, true));
        app->window_event(key(usage, false));
    }
    // Opens the menu and acts on the row `downs` below the first.
    void choose(int downs) {
        tap(kEscape);
        ASSERT_TRUE(app->menu.open);
        app->menu.remembered.reset();  // count from the top
        for (int i = 0; i <= downs; ++i) tap(kDown);
        tap(kEnter);
    }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
};

TEST_F(AppHud, TheMenuKeyOpensAndClosesThePauseMenu) {
    tap(kEscape);
    EXPECT_TRUE(app->menu.open);
    // While it is open the movement keys move over its rows, not the character.
    app->window_event(key(kW, true));
    EXPECT_EQ(app->input.walk.sample().forward, 0);
    app->window_event(key(kW, false));
    tap(kEscape);
    EXPECT_FALSE(app->menu.open);
    app->window_event(key(kW, true));
    EXPECT_GT(app->input.walk.sample().forward, 0);
}

TEST_F(AppHud, WithoutACharacterTheMenuKeyOpensNothing) {
    app->own_state.reset();
    tap(kEscape);
    EXPECT_FALSE(app->menu.open);
}

TEST_F(AppHud, AHeldMenuKeyTogglesOnce) {
    app->window_event(key(kEscape, true));
    Event repeat = key(kEscape, true);
    repeat.repeat = true;
    app->window_event(repeat);
    app->window_event(key(kEscape, true));
    EXPECT_TRUE(app->menu.open);
    app->window_event(key(kEscape, false));
    EXPECT_TRUE(app->menu.open);
}

TEST_F(AppHud, RowsCarryOutWhatTheyName) {
    // resume, map, settings, controls, macros, log out, quit
    choose(2);
    EXPECT_TRUE(app->settings_requested);
    EXPECT_FALSE(app->menu.open);
    // Reopened, the menu offers the row acted on last.
    app->settings_requested = false;
    tap(kEscape);
    tap(kEnter);
    EXPECT_TRUE(app->settings_requested);

    choose(0);
    EXPECT_FALSE(app->menu.open);

    choose(5);
    EXPECT_TRUE(app->menu.confirm);
    tap(kEnter);  // the confirmation selects "cancel" first
    EXPECT_FALSE(app->menu.confirm);
    EXPECT_TRUE(app->menu.open);
    tap(kEnter);  // log out is selected again
    EXPECT_TRUE(app->menu.confirm);
    tap(0x50);  // left: the log-out button
    tap(kEnter);
    EXPECT_TRUE(app->leave_requested);
    EXPECT_FALSE(app->menu.open);
}

TEST_F(AppHud, TheMapRowOpensTheWorldMapOnTheCharacter) {
    choose(1);
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->world_map.open());
}

TEST_F(AppHud, AKeyReboundOnTheControlsScreenWalksTheCharacter) {
    choose(3);
    ASSERT_TRUE(std::holds_alternative<ControlsPane>(app->pane));
    // Enter opened the pane; its release, which the pane saw, lets it go.
    EXPECT_TRUE(app->held_codes.empty());
    controls::Controls& screen = std::get<ControlsPane>(app->pane).screen;
    const controls::BindingTarget forward{controls::BindingTarget::Kind::kAction, 21};
    screen.activate(controls::Action::activate(controls::Id::row(forward)));
    screen.activate(controls::Action::activate(controls::Id::of(controls::Id::Tag::Change)));
    ASSERT_TRUE(screen.dialog && std::holds_alternative<controls::dialog::Waiting>(*screen.dialog));
    // The waiting dialog takes the next key through the app's own routing.
    tap(kK);
    EXPECT_FALSE(screen.dialog.has_value());
    // The rows reached the account copy and the walk input at once.
    EXPECT_EQ(app->account_copy.pending.size(), 1u);
    const auto resolved = app->input.walk.resolve(C::kKeyboardK);
    EXPECT_TRUE(resolved.is_action);
    EXPECT_EQ(resolved.value, 21u);
    // Back closes the screen, back to the menu; closed too, K now walks and
    // W no longer does.
    tap(kEscape);
    EXPECT_FALSE(pane_open(app->pane));
    EXPECT_TRUE(app->menu.open);
    tap(kEscape);
    EXPECT_FALSE(app->menu.open);
    app->window_event(key(kW, true));
    EXPECT_EQ(app->input.walk.sample().forward, 0);
    app->window_event(key(kW, false));
    app->window_event(key(kK, true));
    EXPECT_GT(app->input.walk.sample().forward, 0);
}

}  // namespace
}  // namespace qm_client::walk
