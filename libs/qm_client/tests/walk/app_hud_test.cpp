// The in-world app's HUD layer without a world on screen: the menu key opens
// and closes the pause menu and keeps the world from walking meanwhile, its
// rows ask for the settings screen and open the controls screen, and a key
// rebound there is what the character walks with afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"
#include "app_events.hpp"
#include "../play/fixture.hpp"
#include "../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using qm_render::window::Event;
using app_events::key;
using C = qm_proto::settings::Control;

constexpr std::uint32_t kEscape = 0x29;
constexpr std::uint32_t kEnter = 0x28;
constexpr std::uint32_t kDown = 0x51;
constexpr std::uint32_t kW = 0x1A;
constexpr std::uint32_t kK = 0x0E;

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
    // The settings screen comes over the menu, which waits under it.
    EXPECT_TRUE(app->menu.open);
    EXPECT_TRUE(app->menu.page_opened);
    EXPECT_EQ(app->menu.selected, 2u);
    app->settings_requested = false;
    tap(kEnter);
    EXPECT_TRUE(app->settings_requested);
    tap(kEscape);
    EXPECT_FALSE(app->menu.open);
    // Reopened, the menu offers the row acted on last.
    choose(1);
    ASSERT_TRUE(app->world_map.open());
    app->toggle_world_map();
    tap(kEscape);
    tap(kEnter);
    EXPECT_TRUE(app->world_map.open());
    app->toggle_world_map();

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
    EXPECT_FALSE(app->menu.open);
    // Without a panel layer there is no world to ask: the log-out is done.
    EXPECT_TRUE(app->logged_out());
}

TEST_F(AppHud, TheMapRowOpensTheWorldMapOnTheCharacter) {
    choose(1);
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->world_map.open());
}

TEST_F(AppHud, CancelOpensTheMenuOnlyOverTheBareWorldAndTheMenuKeyOverAnything) {
    constexpr std::uint32_t kToggleMenu = 59;
    constexpr std::uint32_t kCancelOrMenu = 62;
    app->toggle_world_map();
    ASSERT_TRUE(app->world_map.open());
    EXPECT_FALSE(app->toggle_menu(kCancelOrMenu));
    EXPECT_FALSE(app->menu.open);
    app->calendar.open = true;
    EXPECT_TRUE(app->toggle_menu(kToggleMenu));
    EXPECT_TRUE(app->menu.open);
    EXPECT_FALSE(app->world_map.open());
    EXPECT_FALSE(app->calendar.open);
    EXPECT_TRUE(app->toggle_menu(kCancelOrMenu));  // open: it closes
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->toggle_menu(kCancelOrMenu));
    EXPECT_TRUE(app->menu.open);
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

// An account that holds no interface section yet: the camera change is
// written over the app's own settings, never over a default record.
TEST_F(AppHud, ACameraChangeKeepsTheRestOfTheAppsInterface) {
    app->options.interface.text_scale = 1.5f;
    app->options.interface.hud_scale = 1.25f;
    app->options.interface.theme = settings::Theme::kNight;
    app->options.interface.plate_own = true;
    app->options.interface.chat_fade = qm_proto::settings::ChatFade::kNever;
    choose(3);
    ASSERT_TRUE(std::holds_alternative<ControlsPane>(app->pane));
    controls::Controls& screen = std::get<ControlsPane>(app->pane).screen;
    screen.activate(controls::Action::step_by(controls::Id::of(controls::Id::Tag::Sensitivity), 1));
    screen.activate(controls::Action::step_by(controls::Id::of(controls::Id::Tag::Invert), 1));
    // The next key the pane sees carries its effects out.
    app->window_event(key(kW, false));

    // The second change replaced the first in the queue.
    ASSERT_EQ(app->account_copy.pending.size(), 1u);
    const std::optional<settings::Settings> written = app->account_copy.interface();
    ASSERT_TRUE(written.has_value());
    EXPECT_FLOAT_EQ(written->camera_sensitivity, 1.05f);
    EXPECT_TRUE(written->invert_y);
    EXPECT_FLOAT_EQ(written->text_scale, 1.5f);
    EXPECT_FLOAT_EQ(written->hud_scale, 1.25f);
    EXPECT_EQ(written->theme, settings::Theme::kNight);
    EXPECT_TRUE(written->plate_own);
    EXPECT_EQ(written->chat_fade, qm_proto::settings::ChatFade::kNever);
    // What the HUD lays out with is the same record.
    EXPECT_FLOAT_EQ(app->interface_settings().text_scale, 1.5f);
}

TEST_F(AppHud, TheActionBarSlotsShowTheKeysOfTheirHotbarActions) {
    // The account moved hotbar 1 from the digit 1 to Q.
    std::vector<actions::Binding> rows = app->options.bindings;
    bool moved = false;
    for (actions::Binding& row : rows) {
        if (row.control == C::kKeyboardDigit1 && row.target.kind == actions::BindingTarget::Kind::kAction &&
            row.target.value == 63) {
            row.control = C::kKeyboardQ;
            moved = true;
        }
    }
    ASSERT_TRUE(moved);
    app->applied.bindings.rows = rows;
    app->world_hud_step(app->now(), hud::layout::kKeyboardMouse);
    // The three tiers share the eight hotbar keys.
    EXPECT_EQ(app->hud_state.slots[0].key, "Q");
    EXPECT_EQ(app->hud_state.slots[8].key, "Q");
    EXPECT_EQ(app->hud_state.slots[17].key, "2");

    // The bar as drawn carries the key in the first slot.
    hud::layout::LayoutInput in;
    in.window = {1280, 720};
    const hud::layout::Layout layout = hud::layout::Layout::make(hud::parts::measure(in, app->hud_state));
    const auto first = std::find_if(layout.slots.begin(), layout.slots.end(), [](const auto& s) { return s.slot == 0; });
    ASSERT_NE(first, layout.slots.end());
    qm_render::front::FrontFrame frame;
    hud::parts::draw(frame, layout, app->hud_state);
    const bool drawn = std::any_of(frame.text_runs.begin(), frame.text_runs.end(), [&](const auto& run) {
        return run.text == "Q" && first->rect.contains(run.rect, 0.5f);
    });
    EXPECT_TRUE(drawn);

    // A controller shows its own caps; the remote has none.
    app->world_hud_step(app->now(), hud::layout::kGamepad);
    const auto pad = play::world_hud::key_hint(hud::layout::kGamepad, 63, rows);
    ASSERT_TRUE(pad);
    EXPECT_EQ(app->hud_state.slots[0].key, pad->text);
    EXPECT_FALSE(app->hud_state.shift_hint.label.empty()) << "the controller's tier row names its modifiers";
    app->world_hud_step(app->now(), hud::layout::kRemote);
    EXPECT_EQ(app->hud_state.slots[0].key, "");
}

// The app over a panel layer with a character in the world.
class AppHudPanels : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        app->own_state = OwnPlace{};
        panel->set_window(1280, 720, 1);
        play::testing::wire::Character ada = play::testing::character(1, "Ada");
        ada.level = 3;
        panel->apply(play::testing::in_world(1, ada));
        app->play = std::move(panel.ui);
    }
    void TearDown() override {
        // The panel layer's clock lives in the fixture: it goes first.
        if (app) app->play.reset();
    }
    bool press(C code) { return app->hud_control(code, true); }
    bool release(C code) { return app->hud_control(code, false); }

    qm_client::testing::TempFolder folder;
    play::testing::Panel panel;
    std::unique_ptr<App> app;
};

TEST_F(AppHudPanels, ARemoteOpensThePauseMenuWithBackOrPlayPauseAndMovesNothingElse) {
    // Over the world a remote's other keys are taken and do nothing.
    for (C code : {C::kRemoteUp, C::kRemoteConfirm, C::kRemoteDoubleClick}) {
        EXPECT_TRUE(press(code));
        EXPECT_TRUE(release(code));
        EXPECT_FALSE(app->menu.open);
        EXPECT_EQ(app->device_mode, menu::kKeyboardMode) << "no device change either";
    }
    for (C code : {C::kRemotePlayPause, C::kRemoteBack}) {
        EXPECT_TRUE(press(code));
        EXPECT_TRUE(app->menu.open);
        EXPECT_EQ(app->device_mode, menu::kRemoteMode);
        EXPECT_TRUE(release(code));
        EXPECT_TRUE(app->menu.open) << "the release leaves it open";
        // In the menu, play-pause means nothing and goes no further; back
        // closes it, and the world is then played with a controller.
        EXPECT_TRUE(press(C::kRemotePlayPause));
        EXPECT_TRUE(app->menu.open);
        release(C::kRemotePlayPause);
        EXPECT_TRUE(press(C::kRemoteBack));
        EXPECT_FALSE(app->menu.open);
        EXPECT_EQ(app->device_mode, menu::kControllerMode);
        EXPECT_TRUE(release(C::kRemoteBack));
        app->device_mode = menu::kKeyboardMode;
    }
    EXPECT_TRUE(app->held_codes.empty());
}

TEST_F(AppHudPanels, ARemoteOpensNoMenuOverTheWorldMapOrWithoutACharacter) {
    app->toggle_world_map();
    ASSERT_TRUE(app->world_map.open());
    EXPECT_TRUE(press(C::kRemoteBack));
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(release(C::kRemoteBack));
    app->toggle_world_map();
    // On the character list the remote is the panel layer's.
    app->play->play_state.character.reset();
    EXPECT_FALSE(press(C::kRemoteBack));
    EXPECT_FALSE(app->menu.open);
}

TEST_F(AppHudPanels, WithARemoteTheMapRowLeavesTheMenuOpen) {
    ASSERT_TRUE(press(C::kRemoteBack));
    ASSERT_TRUE(release(C::kRemoteBack));
    app->menu_row(menu::Row::map);
    EXPECT_TRUE(app->menu.open);
    EXPECT_FALSE(app->world_map.open());
    // With a key taken up again the row opens the map.
    app->device_mode = menu::kKeyboardMode;
    app->menu_row(menu::Row::map);
    EXPECT_FALSE(app->menu.open);
    EXPECT_TRUE(app->world_map.open());
}

// The log-out goes to the world as its play request; it is done once the
// world has taken the character out, or has had its time to.
TEST_F(AppHudPanels, ConfirmingTheLogOutAsksTheWorldToTakeTheCharacterOut) {
    Clock::time_point clock = Clock::time_point{} + std::chrono::hours(3);
    app->now = [&] { return clock; };
    app->link_state = {LinkKind::InWorld, 0};
    app->world_tick = 4321;
    const std::size_t queued = app->play->requests.size();
    app->open_menu();
    app->menu_row(menu::Row::log_out);
    ASSERT_TRUE(app->menu.confirm);
    EXPECT_FALSE(app->logged_out());
    app->menu_row(menu::Row::confirm_log_out);
    EXPECT_FALSE(app->menu.open);
    ASSERT_EQ(app->play->requests.size(), queued + 1);
    const auto& request = app->play->requests.back();
    EXPECT_TRUE(std::holds_alternative<play::testing::wire::action::Logout>(request.action.value));
    EXPECT_EQ(request.after, 4321u);
    EXPECT_FALSE(app->logged_out()) << "the character is still in the world";

    // The world's answer: the character is out, on the characters sheet.
    app->play->apply(play::testing::list_answer(request.press, {play::testing::character(1, "Ada")}));
    EXPECT_TRUE(app->logged_out());

    // A world that never answers is not waited for long.
    app->play->apply(play::testing::in_world(9, play::testing::character(1, "Ada")));
    app->log_out_at = clock;
    clock += App::kLogOutWait - std::chrono::milliseconds(1);
    EXPECT_FALSE(app->logged_out());
    clock += std::chrono::milliseconds(1);
    EXPECT_TRUE(app->logged_out());
    // Nor one whose link has gone.
    app->log_out_at = clock;
    app->link_state = {LinkKind::Reconnecting, 0};
    EXPECT_TRUE(app->logged_out());
}

TEST_F(AppHudPanels, TheMenuShowsTheCharacterAndTheWorldsPlannedStop) {
    using namespace std::chrono_literals;
    menu::Look look;
    app->menu_look(look, app->play->now());
    ASSERT_TRUE(look.sheet.has_value());
    EXPECT_EQ(look.character_name, "Ada");
    EXPECT_EQ(menu::sheet_title(*look.sheet), "Ada \u00b7 Level 3");
    EXPECT_FALSE(look.sheet->experience.has_value()) << "the world has not said where Ada stands";
    EXPECT_FALSE(look.announcement.has_value());
    EXPECT_FALSE(look.glance.has_value());

    // The world's progress record: its level is the newer word.
    app->play->world_hud.experience = play::world_hud::Experience{4, 1340, 4000, 0, 100};
    // A restart announced twenty minutes off.
    app->play->announce_stop(0, "", 1200, app->play->now());
    app->world_map.minimap = world_map::MinimapRecord{{900, 20, 200, 200}, {}, {}, {880, 10, 240, 240}};
    menu::Look told;
    app->menu_look(told, app->play->now());
    ASSERT_TRUE(told.sheet.has_value());
    EXPECT_EQ(menu::sheet_title(*told.sheet), "Ada \u00b7 Level 4");
    EXPECT_EQ(menu::experience_line(*told.sheet), "1,340 / 4,000 XP");
    EXPECT_EQ(told.announcement, play::announce_planned_line(*app->play, app->play->now()));
    EXPECT_TRUE(told.announcement.has_value());
    EXPECT_EQ(told.glance, (qm_render::front::Box{880, 10, 240, 240}));

    // The log-out confirmation names the character.
    app->open_menu();
    app->menu_row(menu::Row::log_out);
    told.in_play = true;
    told.reduced = true;
    told.layout.window = {1280, 720};
    const auto drawn = menu::pause_frame(told, app->menu, app->play->now());
    ASSERT_TRUE(drawn.has_value());
    const std::string message = strings::format("pause_logout_message", {{"name", "Ada"}});
    EXPECT_TRUE(std::any_of(drawn->frame.text_runs.begin(), drawn->frame.text_runs.end(),
                            [&](const auto& r) { return r.text == message; }));
}

TEST_F(AppHudPanels, ThePlatesAreToldTheOwnCharacterAndWhenToRevealTheUseHint) {
    auto pack = std::make_shared<qm_render::scene::Pack>();
    pack->bodies.resize(2);
    app->pack = pack;
    markers::PlateInputs in;
    app->plate_marks(in);
    EXPECT_EQ(in.own_name, "Ada");
    ASSERT_TRUE(in.own_body.has_value());
    EXPECT_EQ(*in.own_body, markers::appearance_body(*pack, markers::figure_code(&*app->play->play_state.character)));
    EXPECT_FALSE(in.reveal) << "keys in use, the use key not held";

    // The use key (G in the built-in keys) held, or the pointer in use.
    app->held_codes.push_back(C::kKeyboardG);
    markers::PlateInputs held;
    app->plate_marks(held);
    EXPECT_TRUE(held.reveal);
    app->held_codes.clear();
    app->device_mode = menu::kPointerMode;
    markers::PlateInputs pointed;
    app->plate_marks(pointed);
    EXPECT_TRUE(pointed.reveal);
    // Never while the pointer looks around.
    app->input.look_capture = input::Point{100, 100};
    markers::PlateInputs looking;
    app->plate_marks(looking);
    EXPECT_FALSE(looking.reveal);

    // Without a character in play there is no own plate to name.
    app->play->play_state.character.reset();
    markers::PlateInputs none;
    app->plate_marks(none);
    EXPECT_TRUE(none.own_name.empty());
    EXPECT_FALSE(none.own_body.has_value());
}

}  // namespace
}  // namespace qm_client::walk
