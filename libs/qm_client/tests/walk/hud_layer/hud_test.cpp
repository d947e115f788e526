// The in-world app's HUD layer without a world on screen: the menu key opens
// and closes the pause menu and keeps the world from walking meanwhile, its
// rows ask for the settings screen and open the controls screen, and a key
// rebound there is what the character walks with afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../app_events.hpp"
#include "../../play/fixture.hpp"
#include "../../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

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
        setup(*app).mirror.own_state = OwnPlace{};  // a character is in the world
    }
    void tap(std::uint32_t usage) {
        app->window_event(key(usage, true));
        app->window_event(key(usage, false));
    }
    // Opens the menu and acts on the row `downs` below the first.
    void choose(int downs) {
        tap(kEscape);
        ASSERT_TRUE(inspect(*app).hud.menu.open);
        setup(*app).hud.menu.remembered.reset();  // count from the top
        for (int i = 0; i <= downs; ++i) tap(kDown);
        tap(kEnter);
    }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
};

TEST_F(AppHud, TheMenuKeyOpensAndClosesThePauseMenu) {
    tap(kEscape);
    EXPECT_TRUE(inspect(*app).hud.menu.open);
    // While it is open the movement keys move over its rows, not the character.
    app->window_event(key(kW, true));
    EXPECT_EQ(setup(*app).input.walk.sample().forward, 0);
    app->window_event(key(kW, false));
    tap(kEscape);
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    app->window_event(key(kW, true));
    EXPECT_GT(setup(*app).input.walk.sample().forward, 0);
}

TEST_F(AppHud, WithoutACharacterTheMenuKeyOpensNothing) {
    setup(*app).mirror.own_state.reset();
    tap(kEscape);
    EXPECT_FALSE(inspect(*app).hud.menu.open);
}

TEST_F(AppHud, AHeldMenuKeyTogglesOnce) {
    app->window_event(key(kEscape, true));
    Event repeat = key(kEscape, true);
    repeat.repeat = true;
    app->window_event(repeat);
    app->window_event(key(kEscape, true));
    EXPECT_TRUE(inspect(*app).hud.menu.open);
    app->window_event(key(kEscape, false));
    EXPECT_TRUE(inspect(*app).hud.menu.open);
}

TEST_F(AppHud, RowsCarryOutWhatTheyName) {
    // resume, map, settings, controls, macros, log out, quit
    choose(2);
    EXPECT_TRUE(inspect(*app).hud.settings_requested);
    // The settings screen comes over the menu, which waits under it.
    EXPECT_TRUE(inspect(*app).hud.menu.open);
    EXPECT_TRUE(inspect(*app).hud.menu.page_opened);
    EXPECT_EQ(inspect(*app).hud.menu.selected, 2u);
    setup(*app).hud.settings_requested = false;
    tap(kEnter);
    EXPECT_TRUE(inspect(*app).hud.settings_requested);
    tap(kEscape);
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    // Reopened, the menu offers the row acted on last.
    choose(1);
    ASSERT_TRUE(inspect(*app).maps.world_map.open());
    toggle_world_map(*app);
    tap(kEscape);
    tap(kEnter);
    EXPECT_TRUE(inspect(*app).maps.world_map.open());
    toggle_world_map(*app);

    choose(0);
    EXPECT_FALSE(inspect(*app).hud.menu.open);

    choose(5);
    EXPECT_TRUE(inspect(*app).hud.menu.confirm);
    tap(kEnter);  // the confirmation selects "cancel" first
    EXPECT_FALSE(inspect(*app).hud.menu.confirm);
    EXPECT_TRUE(inspect(*app).hud.menu.open);
    tap(kEnter);  // log out is selected again
    EXPECT_TRUE(inspect(*app).hud.menu.confirm);
    tap(0x50);  // left: the log-out button
    tap(kEnter);
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    // Without a panel layer there is no character to take out: the world
    // goes on, and nothing ends.
    EXPECT_FALSE(app->session_end());
    EXPECT_FALSE(app->quit_requested());
}

TEST_F(AppHud, TheMapRowOpensTheWorldMapOnTheCharacter) {
    choose(1);
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    EXPECT_TRUE(inspect(*app).maps.world_map.open());
}

TEST_F(AppHud, CancelOpensTheMenuOnlyOverTheBareWorldAndTheMenuKeyOverAnything) {
    constexpr std::uint32_t kToggleMenu = 59;
    constexpr std::uint32_t kCancelOrMenu = 62;
    toggle_world_map(*app);
    ASSERT_TRUE(inspect(*app).maps.world_map.open());
    EXPECT_FALSE(toggle_menu(*app, kCancelOrMenu));
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    setup(*app).maps.calendar.open = true;
    EXPECT_TRUE(toggle_menu(*app, kToggleMenu));
    EXPECT_TRUE(inspect(*app).hud.menu.open);
    EXPECT_FALSE(inspect(*app).maps.world_map.open());
    EXPECT_FALSE(inspect(*app).maps.calendar.open);
    EXPECT_TRUE(toggle_menu(*app, kCancelOrMenu));  // open: it closes
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    EXPECT_TRUE(toggle_menu(*app, kCancelOrMenu));
    EXPECT_TRUE(inspect(*app).hud.menu.open);
}

TEST_F(AppHud, AKeyReboundOnTheControlsScreenWalksTheCharacter) {
    choose(3);
    ASSERT_TRUE(std::holds_alternative<ControlsPane>(inspect(*app).panels.pane));
    // Enter opened the pane; its release, which the pane saw, lets it go.
    EXPECT_TRUE(inspect(*app).hud.held_codes.empty());
    controls::Controls& screen = std::get<ControlsPane>(setup(*app).panels.pane).screen;
    const controls::BindingTarget forward{controls::BindingTarget::Kind::kAction, 21};
    screen.activate(controls::Action::activate(controls::Id::row(forward)));
    screen.activate(controls::Action::activate(controls::Id::of(controls::Id::Tag::Change)));
    ASSERT_TRUE(screen.dialog && std::holds_alternative<controls::dialog::Waiting>(*screen.dialog));
    // The waiting dialog takes the next key through the app's own routing.
    tap(kK);
    EXPECT_FALSE(screen.dialog.has_value());
    // The rows reached the account copy and the walk input at once.
    EXPECT_EQ(inspect(*app).panels.account->copy().pending.size(), 1u);
    const auto resolved = inspect(*app).input.walk.resolve(C::kKeyboardK);
    EXPECT_TRUE(resolved.is_action);
    EXPECT_EQ(resolved.value, 21u);
    // Back closes the screen, back to the menu; closed too, K now walks and
    // W no longer does.
    tap(kEscape);
    EXPECT_FALSE(pane_open(inspect(*app).panels.pane));
    EXPECT_TRUE(inspect(*app).hud.menu.open);
    tap(kEscape);
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    app->window_event(key(kW, true));
    EXPECT_EQ(setup(*app).input.walk.sample().forward, 0);
    app->window_event(key(kW, false));
    app->window_event(key(kK, true));
    EXPECT_GT(setup(*app).input.walk.sample().forward, 0);
}

// An account that holds no interface section yet: the camera change is
// written over the app's own settings, never over a default record.
TEST_F(AppHud, ACameraChangeKeepsTheRestOfTheAppsInterface) {
    setup(*app).panels.interface.text_scale = 1.5f;
    setup(*app).panels.interface.hud_scale = 1.25f;
    setup(*app).panels.interface.theme = settings::Theme::kNight;
    setup(*app).panels.interface.plate_own = true;
    setup(*app).panels.interface.chat_fade = qm_proto::settings::ChatFade::kNever;
    choose(3);
    ASSERT_TRUE(std::holds_alternative<ControlsPane>(inspect(*app).panels.pane));
    controls::Controls& screen = std::get<ControlsPane>(setup(*app).panels.pane).screen;
    screen.activate(controls::Action::step_by(controls::Id::of(controls::Id::Tag::Sensitivity), 1));
    screen.activate(controls::Action::step_by(controls::Id::of(controls::Id::Tag::Invert), 1));
    // The next key the pane sees carries its effects out.
    app->window_event(key(kW, false));

    // The second change replaced the first in the queue.
    ASSERT_EQ(inspect(*app).panels.account->copy().pending.size(), 1u);
    const std::optional<settings::Settings> written = inspect(*app).panels.account->copy().interface();
    ASSERT_TRUE(written.has_value());
    EXPECT_FLOAT_EQ(written->camera_sensitivity, 1.05f);
    EXPECT_TRUE(written->invert_y);
    EXPECT_FLOAT_EQ(written->text_scale, 1.5f);
    EXPECT_FLOAT_EQ(written->hud_scale, 1.25f);
    EXPECT_EQ(written->theme, settings::Theme::kNight);
    EXPECT_TRUE(written->plate_own);
    EXPECT_EQ(written->chat_fade, qm_proto::settings::ChatFade::kNever);
    // What the HUD lays out with is the same record.
    EXPECT_FLOAT_EQ(inspect(*app).interface_settings().text_scale, 1.5f);
}

// A closed controls screen lets go of its state: it opens again on the
// camera values and rows the account holds now, not on those it closed with.
TEST_F(AppHud, TheControlsScreenOpensOnTheCurrentValuesEachTime) {
    choose(3);
    ASSERT_TRUE(std::holds_alternative<ControlsPane>(inspect(*app).panels.pane));
    {
        controls::Controls& screen = std::get<ControlsPane>(setup(*app).panels.pane).screen;
        screen.activate(controls::Action::step_by(controls::Id::of(controls::Id::Tag::Sensitivity), 1));
        app->window_event(key(kW, false));  // the next key the pane sees carries its effects out
        EXPECT_FLOAT_EQ(screen.sensitivity, 1.05f);
    }
    tap(kEscape);
    ASSERT_FALSE(pane_open(inspect(*app).panels.pane));
    tap(kEscape);
    ASSERT_FALSE(inspect(*app).hud.menu.open);

    // Meanwhile the camera was set elsewhere (the settings screen, another
    // device through the service) and K was bound to walking.
    settings::Settings changed = inspect(*app).interface_settings();
    changed.camera_sensitivity = 2.5f;
    const std::string json = changed.to_json();
    ASSERT_TRUE(inspect(*app).panels.account->queue_interface(qm_proto::Bytes(json.begin(), json.end())));
    // The section holds the family's whole rows, as the screen writes them.
    std::vector<qm_proto::settings::Binding> rows;
    for (const auto& row : inspect(*app).life.options.bindings) {
        if (qm_proto::settings::family(row.control) == qm_proto::settings::ControlFamily::kKeyboardMouse) rows.push_back(row);
    }
    rows.push_back({C::kKeyboardK, {qm_proto::settings::BindingTarget::Kind::kAction, 21}, 0,
                    qm_proto::settings::BindingContext::kAny});
    ASSERT_TRUE(inspect(*app).panels.account->queue_section("bindings.keyboard_mouse", binding_rows_json(rows)));
    settings_step(*app, inspect(*app).life.now());

    choose(3);
    ASSERT_TRUE(std::holds_alternative<ControlsPane>(inspect(*app).panels.pane));
    const controls::Controls& again = std::get<ControlsPane>(inspect(*app).panels.pane).screen;
    EXPECT_FLOAT_EQ(again.sensitivity, 2.5f);
    EXPECT_FALSE(again.notice.has_value());
    const controls::BindingTarget forward{controls::BindingTarget::Kind::kAction, 21};
    const std::vector<controls::Press> presses = again.presses(forward);
    EXPECT_TRUE(std::ranges::any_of(presses, [](const controls::Press& p) { return p.control == C::kKeyboardK; }));
}

TEST_F(AppHud, TheActionBarSlotsShowTheKeysOfTheirHotbarActions) {
    // The account moved hotbar 1 from the digit 1 to Q.
    std::vector<actions::Binding> rows = inspect(*app).life.options.bindings;
    bool moved = false;
    for (actions::Binding& row : rows) {
        if (row.control == C::kKeyboardDigit1 && row.target.kind == actions::BindingTarget::Kind::kAction &&
            row.target.value == 63) {
            row.control = C::kKeyboardQ;
            moved = true;
        }
    }
    ASSERT_TRUE(moved);
    setup(*app).panels.applied.bindings.rows = rows;
    world_hud_step(*app, inspect(*app).life.now(), hud::layout::kKeyboardMouse);
    // The three tiers share the eight hotbar keys.
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[0].key, "Q");
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[8].key, "Q");
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[17].key, "2");

    // The bar as drawn carries the key in the first slot.
    hud::layout::LayoutInput in;
    in.window = {1280, 720};
    const hud::layout::Layout layout = hud::layout::Layout::make(hud::parts::measure(in, inspect(*app).hud.hud_state));
    const auto first = std::find_if(layout.slots.begin(), layout.slots.end(), [](const auto& s) { return s.slot == 0; });
    ASSERT_NE(first, layout.slots.end());
    qm_render::front::FrontFrame frame;
    hud::parts::draw(frame, layout, inspect(*app).hud.hud_state);
    const bool drawn = std::any_of(frame.text_runs.begin(), frame.text_runs.end(), [&](const auto& run) {
        return run.text == "Q" && first->rect.contains(run.rect, 0.5f);
    });
    EXPECT_TRUE(drawn);

    // A controller shows its own caps; the remote has none.
    world_hud_step(*app, inspect(*app).life.now(), hud::layout::kGamepad);
    const auto pad = play::world_hud::key_hint(hud::layout::kGamepad, 63, rows);
    ASSERT_TRUE(pad);
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[0].key, pad->text);
    EXPECT_FALSE(inspect(*app).hud.hud_state.shift_hint.label.empty()) << "the controller's tier row names its modifiers";
    world_hud_step(*app, inspect(*app).life.now(), hud::layout::kRemote);
    EXPECT_EQ(inspect(*app).hud.hud_state.slots[0].key, "");
}

// The app over a panel layer with a character in the world.
class AppHudPanels : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        setup(*app).mirror.own_state = OwnPlace{};
        panel->set_window(1280, 720, 1);
        play::testing::wire::Character ada = play::testing::character(1, "Ada");
        ada.level = 3;
        panel->apply(play::testing::in_world(1, ada));
        setup(*app).panels.play = std::move(panel.ui);
    }
    void TearDown() override {
        // The panel layer's clock lives in the fixture: it goes first.
        if (app) setup(*app).panels.play.reset();
    }
    bool press(C code) { return hud_control(*app, code, true); }
    bool release(C code) { return hud_control(*app, code, false); }

    qm_client::testing::TempFolder folder;
    play::testing::Panel panel;
    std::unique_ptr<App> app;
};

TEST_F(AppHudPanels, ARemoteOpensThePauseMenuWithBackOrPlayPauseAndMovesNothingElse) {
    // Over the world a remote's other keys are taken and do nothing.
    for (C code : {C::kRemoteUp, C::kRemoteConfirm, C::kRemoteDoubleClick}) {
        EXPECT_TRUE(press(code));
        EXPECT_TRUE(release(code));
        EXPECT_FALSE(inspect(*app).hud.menu.open);
        EXPECT_EQ(inspect(*app).hud.device_mode, menu::kKeyboardMode) << "no device change either";
    }
    for (C code : {C::kRemotePlayPause, C::kRemoteBack}) {
        EXPECT_TRUE(press(code));
        EXPECT_TRUE(inspect(*app).hud.menu.open);
        EXPECT_EQ(inspect(*app).hud.device_mode, menu::kRemoteMode);
        EXPECT_TRUE(release(code));
        EXPECT_TRUE(inspect(*app).hud.menu.open) << "the release leaves it open";
        // In the menu, play-pause means nothing and goes no further; back
        // closes it, and the world is then played with a controller.
        EXPECT_TRUE(press(C::kRemotePlayPause));
        EXPECT_TRUE(inspect(*app).hud.menu.open);
        release(C::kRemotePlayPause);
        EXPECT_TRUE(press(C::kRemoteBack));
        EXPECT_FALSE(inspect(*app).hud.menu.open);
        EXPECT_EQ(inspect(*app).hud.device_mode, menu::kControllerMode);
        EXPECT_TRUE(release(C::kRemoteBack));
        setup(*app).hud.device_mode = menu::kKeyboardMode;
    }
    EXPECT_TRUE(inspect(*app).hud.held_codes.empty());
}

TEST_F(AppHudPanels, ARemoteOpensNoMenuOverTheWorldMapOrWithoutACharacter) {
    toggle_world_map(*app);
    ASSERT_TRUE(inspect(*app).maps.world_map.open());
    EXPECT_TRUE(press(C::kRemoteBack));
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    EXPECT_TRUE(release(C::kRemoteBack));
    toggle_world_map(*app);
    // On the character list the remote is the panel layer's.
    panel_layer(*app)->play_state.character.reset();
    EXPECT_FALSE(press(C::kRemoteBack));
    EXPECT_FALSE(inspect(*app).hud.menu.open);
}

TEST_F(AppHudPanels, WithARemoteTheMapRowLeavesTheMenuOpen) {
    ASSERT_TRUE(press(C::kRemoteBack));
    ASSERT_TRUE(release(C::kRemoteBack));
    menu_row(*app, menu::Row::map);
    EXPECT_TRUE(inspect(*app).hud.menu.open);
    EXPECT_FALSE(inspect(*app).maps.world_map.open());
    // With a key taken up again the row opens the map.
    setup(*app).hud.device_mode = menu::kKeyboardMode;
    menu_row(*app, menu::Row::map);
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    EXPECT_TRUE(inspect(*app).maps.world_map.open());
}

// The log-out is the character's: it goes to the world as its play request,
// and once the world has taken the character out the player is on the
// character list, in the same world session.
TEST_F(AppHudPanels, ConfirmingTheLogOutTakesTheCharacterOutToTheCharacterList) {
    setup(*app).mirror.link_state = {LinkKind::InWorld, 0};
    setup(*app).mirror.world_tick = 4321;
    const std::size_t queued = panel_layer(*app)->requests.size();
    open_menu(*app);
    menu_row(*app, menu::Row::log_out);
    ASSERT_TRUE(inspect(*app).hud.menu.confirm);
    EXPECT_TRUE(panel_layer(*app)->requests.size() == queued) << "nothing is asked before the confirmation";
    menu_row(*app, menu::Row::confirm_log_out);
    EXPECT_FALSE(inspect(*app).hud.menu.open);
    ASSERT_EQ(panel_layer(*app)->requests.size(), queued + 1);
    const auto& request = panel_layer(*app)->requests.back();
    EXPECT_TRUE(std::holds_alternative<play::testing::wire::action::Logout>(request.action.value));
    EXPECT_EQ(request.after, 4321u);

    // The world's answer: the character is out, the account's characters
    // listed.
    panel_layer(*app)->apply(play::testing::list_answer(request.press, {play::testing::character(1, "Ada")}));
    const play::PlayUi& panels = *panel_layer(*app);
    EXPECT_FALSE(panels.play_state.character);
    EXPECT_TRUE(panels.sheet_open);
    EXPECT_EQ(panels.sheet.kind, play::Sheet::Kind::Characters);
    EXPECT_FALSE(app->session_end()) << "the log-out is no end of the session";
    EXPECT_FALSE(app->quit_requested());
}

TEST_F(AppHudPanels, TheMenuShowsTheCharacterAndTheWorldsPlannedStop) {
    using namespace std::chrono_literals;
    menu::Look look;
    menu_look(*app, look, panel_layer(*app)->now());
    ASSERT_TRUE(look.sheet.has_value());
    EXPECT_EQ(look.character_name, "Ada");
    EXPECT_EQ(menu::sheet_title(*look.sheet), "Ada \u00b7 Level 3");
    EXPECT_FALSE(look.sheet->experience.has_value()) << "the world has not said where Ada stands";
    EXPECT_FALSE(look.announcement.has_value());
    EXPECT_FALSE(look.glance.has_value());

    // The world's progress record: its level is the newer word.
    panel_layer(*app)->world_hud.experience = play::world_hud::Experience{4, 1340, 4000, 0, 100};
    // A restart announced twenty minutes off.
    panel_layer(*app)->announce_stop(0, "", 1200, panel_layer(*app)->now());
    setup(*app).maps.world_map.minimap = world_map::MinimapRecord{{900, 20, 200, 200}, {}, {}, {880, 10, 240, 240}};
    menu::Look told;
    menu_look(*app, told, panel_layer(*app)->now());
    ASSERT_TRUE(told.sheet.has_value());
    EXPECT_EQ(menu::sheet_title(*told.sheet), "Ada \u00b7 Level 4");
    EXPECT_EQ(menu::experience_line(*told.sheet), "1,340 / 4,000 XP");
    EXPECT_EQ(told.announcement, play::announce_planned_line(*panel_layer(*app), panel_layer(*app)->now()));
    EXPECT_TRUE(told.announcement.has_value());
    EXPECT_EQ(told.glance, (qm_render::front::Box{880, 10, 240, 240}));

    // The log-out confirmation names the character.
    open_menu(*app);
    menu_row(*app, menu::Row::log_out);
    told.in_play = true;
    told.reduced = true;
    told.layout.window = {1280, 720};
    const auto drawn = menu::pause_frame(told, setup(*app).hud.menu, panel_layer(*app)->now());
    ASSERT_TRUE(drawn.has_value());
    const std::string message = strings::format("pause_logout_message", {{"name", "Ada"}});
    EXPECT_TRUE(std::any_of(drawn->frame.text_runs.begin(), drawn->frame.text_runs.end(),
                            [&](const auto& r) { return r.text == message; }));
}

// Letting go of held input ends a press the panel layer holds, on a sheet
// or on a resident's panel, without pressing what lies under it.
TEST_F(AppHudPanels, ReleasingInputEndsThePanelLayersPresses) {
    panel_layer(*app)->press = play::SheetPress{};
    panel_layer(*app)->townsfolk_scroll_press = true;
    panel_layer(*app)->townsfolk_pointer = 0;
    app->release_input();
    EXPECT_FALSE(panel_layer(*app)->press);
    EXPECT_FALSE(panel_layer(*app)->townsfolk_scroll_press);
    EXPECT_EQ(panel_layer(*app)->townsfolk_pointer, play::townsfolk::kPointerIdle);
}

// Once the menu has closed and eased out, its last frame fades out over the
// world whole, its interface with it, over the 0.4 s after it was kept.
TEST_F(AppHudPanels, TheClosedMenusLastFrameFadesItsInterfaceWithIt) {
    using namespace std::chrono_literals;
    const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(2);
    Clock::time_point clock = t0;
    set_clock(*app, [&] { return clock; });
    hud::layout::LayoutInput laid;
    laid.window = {1280, 720};
    setup(*app).hud.hud_input = laid;
    open_menu(*app);
    // Drawn once it has eased in, and kept then; closed there.
    const Clock::time_point kept = t0 + 100ms;
    ASSERT_FALSE(menu_layers(*app, kept).empty());
    clock = kept;
    close_menu(*app);
    const auto fading = menu_layers(*app, kept + 200ms);
    ASSERT_FALSE(fading.empty());
    EXPECT_FLOAT_EQ(fading.back().interface_opacity, 0.5f);
    EXPECT_FLOAT_EQ(fading.back().backdrop_opacity, 0.5f);
    EXPECT_TRUE(menu_layers(*app, kept + 400ms).empty());
}

TEST_F(AppHudPanels, ThePlatesAreToldTheOwnCharacterAndWhenToRevealTheUseHint) {
    auto pack = std::make_shared<qm_render::scene::Pack>();
    pack->bodies.resize(2);
    setup(*app).mirror.pack = pack;
    markers::PlateInputs in;
    plate_marks(*app, in);
    EXPECT_EQ(in.own_name, "Ada");
    ASSERT_TRUE(in.own_body.has_value());
    EXPECT_EQ(*in.own_body, markers::appearance_body(*pack, markers::figure_code(&*panel_layer(*app)->play_state.character)));
    EXPECT_FALSE(in.reveal) << "keys in use, the use key not held";

    // The use key (G in the built-in keys) held, or the pointer in use.
    setup(*app).hud.held_codes.push_back(C::kKeyboardG);
    markers::PlateInputs held;
    plate_marks(*app, held);
    EXPECT_TRUE(held.reveal);
    setup(*app).hud.held_codes.clear();
    setup(*app).hud.device_mode = menu::kPointerMode;
    markers::PlateInputs pointed;
    plate_marks(*app, pointed);
    EXPECT_TRUE(pointed.reveal);
    // Never while the pointer looks around.
    setup(*app).input.look_capture = input::Point{100, 100};
    markers::PlateInputs looking;
    plate_marks(*app, looking);
    EXPECT_FALSE(looking.reveal);

    // Without a character in play there is no own plate to name.
    panel_layer(*app)->play_state.character.reset();
    markers::PlateInputs none;
    plate_marks(*app, none);
    EXPECT_TRUE(none.own_name.empty());
    EXPECT_FALSE(none.own_body.has_value());
}

}  // namespace
}  // namespace qm_client::walk
