// The world stage's rules over an app without a session: when the world is
// shown and left, how long a reconnect is sat out, when the front end stops
// waiting, the settings screen over a running world, and the reasons the
// session ends with. The clock is the test's; the surface hand-over is
// recorded instead of moving a real surface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "../front_rig.hpp"
#include "../play/fixture.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/walk/panels/settings_sync.hpp"
#include "qm_render/front/gpu.hpp"
#include "walk/app/seam.hpp"

namespace qm_client::stage {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using desktop::StageFrame;
using desktop::StageStep;
using front::Screen;
using walk::LinkKind;
using walk::StopKind;

TEST(WalkTest, TheTickBudgetIsDecimalDigitsWithin32Bits) {
    const struct {
        std::string_view text;
        std::optional<std::uint32_t> budget;
    } cases[] = {{"600", 600u},          {"0", 0u},           {"4294967295", 4'294'967'295u},
                 {"4294967296", std::nullopt}, {"99999999999", std::nullopt}, {"", std::nullopt},
                 {"-5", std::nullopt},   {"12a", std::nullopt}, {" 12", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(tick_budget(c.text), c.budget) << c.text;
}

TEST(WalkTest, TheEnvironmentNamesTheScriptAndTheWalk) {
    auto options = walk::Options::for_world({}, true, {}, {});
    ASSERT_TRUE(options) << options.error().text();
    setenv("QUILLMARN_WALK_SCRIPT", "door_walk", 1);
    setenv("QUILLMARN_WALK_TICKS", "900", 1);
    walk_test(*options);
    unsetenv("QUILLMARN_WALK_SCRIPT");
    unsetenv("QUILLMARN_WALK_TICKS");
    EXPECT_EQ(options->walk_script, "door_walk");
    EXPECT_EQ(options->walk_ticks, 900u);
    auto plain = walk::Options::for_world({}, true, {}, {});
    ASSERT_TRUE(plain);
    walk_test(*plain);
    EXPECT_EQ(plain->walk_script, "");
    EXPECT_FALSE(plain->walk_ticks);
}

class WorldStageRules : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = qm_render::front::gpu::FrontRenderer::headless(64, 48);
        ASSERT_TRUE(made) << made.error();
        renderer.emplace(std::move(*made));
        front.app->world_starting();

        auto options = walk::Options::for_world({}, true, {}, rig_folder.path());
        ASSERT_TRUE(options) << options.error().text();
        auto app = walk::App::create(std::move(*options));
        StageSeams seams;
        seams.now = [this] { return clock; };
        seams.diagnostics = &diagnostics;
        seams.show_world = [this](qm_render::front::gpu::FrontRenderer&, walk::App&) {
            ++to_world;
            return surface_moves;
        };
        seams.show_front = [this](qm_render::front::gpu::FrontRenderer&, walk::App&)
            -> Result<std::optional<std::array<std::uint32_t, 2>>> {
            ++to_front;
            if (!surface_moves) return fail("surface validation failed");
            return std::optional<std::array<std::uint32_t, 2>>(std::array<std::uint32_t, 2>{800, 0});
        };
        stage = std::make_unique<WorldStage>(std::move(app), *front.app, std::move(seams));
    }

    walk::App& app() { return stage->app(); }
    front::State& state() { return front.s(); }
    StageStep step() { return stage->step(*front.app, *renderer); }
    StageFrame frame() { return stage->frame(*front.app, *renderer); }

    // The world has arrived and is drawn.
    void enter_world() {
        setup(app()).mirror.link_state = {LinkKind::InWorld, 0};
        setup(app()).mirror.own_state = walk::OwnPlace{};
        setup(app()).mirror.world_installed = true;
        ASSERT_EQ(step(), StageStep::shown);
        ASSERT_TRUE(stage->in_world());
    }
    void reconnect(bool stop = false, StopKind kind = StopKind::stopped) {
        setup(app()).mirror.link_state = {LinkKind::Reconnecting, 0};
        setup(app()).mirror.stop_announced = stop;
        setup(app()).mirror.stop_kind = kind;
    }

    front::testing::Rig front;
    qm_client::testing::TempFolder rig_folder;
    std::optional<qm_render::front::gpu::FrontRenderer> renderer;
    // A panel layer for the app, when a test gives it one; its clock
    // outlives the stage.
    play::testing::Panel panel;
    std::unique_ptr<WorldStage> stage;
    Instant clock = Instant{} + 5h;
    std::ostringstream diagnostics;
    bool surface_moves = true;
    int to_world = 0;
    int to_front = 0;
};

TEST_F(WorldStageRules, TheProgressScreenFollowsTheLinkUntilTheWorldCanBeShown) {
    struct Case {
        walk::LinkState link;
        std::string status;
        std::optional<std::uint32_t> queue;
    };
    const std::vector<Case> cases = {
        {{LinkKind::Entering, 0}, "world_connecting", std::nullopt},
        {{LinkKind::Queued, 7}, "world_queue", 7},
        // In the world, but its content is still loading.
        {{LinkKind::InWorld, 0}, "world_connecting", std::nullopt},
        {{LinkKind::Reconnecting, 0}, "world_reconnecting", std::nullopt},
    };
    for (const Case& c : cases) {
        setup(app()).mirror.link_state = c.link;
        EXPECT_EQ(step(), StageStep::nothing);
        EXPECT_EQ(state().status_key, c.status);
        EXPECT_EQ(state().queue_position, c.queue);
    }
    EXPECT_EQ(to_world, 0);
    enter_world();
    EXPECT_FALSE(state().world_waiting);
    EXPECT_EQ(to_world, 1);
}

TEST_F(WorldStageRules, AShortReconnectKeepsTheWorldAndASecondLeavesIt) {
    enter_world();
    reconnect();
    EXPECT_EQ(frame().next, StageFrame::Next::carry_on);
    clock += 500ms;
    EXPECT_EQ(frame().next, StageFrame::Next::carry_on);
    EXPECT_TRUE(stage->in_world());
    clock += 500ms;
    EXPECT_EQ(frame().next, StageFrame::Next::front);
    EXPECT_FALSE(stage->in_world());
    EXPECT_EQ(state().screen, Screen::Progress);
    EXPECT_EQ(state().status_key, "world_reconnecting");
    EXPECT_FLOAT_EQ(state().progress, 1.0f);
    EXPECT_FALSE(state().status_final);
    EXPECT_TRUE(state().world_waiting);
    // The surface's size, each side at least one pixel.
    EXPECT_EQ(state().window, (std::array<float, 2>{800, 1}));

    // Back in the world: shown again at the next step.
    setup(app()).mirror.link_state = {LinkKind::InWorld, 0};
    EXPECT_EQ(step(), StageStep::shown);
    EXPECT_FALSE(state().world_waiting);
}

TEST_F(WorldStageRules, AWorldNobodySeesKeepsItsRulesWithoutDrawing) {
    enter_world();
    const std::uint32_t drawn = inspect(app()).view.frames;
    reconnect();
    EXPECT_EQ(stage->unseen_frame(*front.app, *renderer).next, StageFrame::Next::carry_on);
    clock += 1s;
    EXPECT_EQ(stage->unseen_frame(*front.app, *renderer).next, StageFrame::Next::front);
    EXPECT_EQ(to_front, 1);
    EXPECT_EQ(state().status_key, "world_reconnecting");
    EXPECT_EQ(inspect(app()).view.frames, drawn);
}

TEST_F(WorldStageRules, AReconnectAfterAnAnnouncedRestartLeavesAtOnce) {
    enter_world();
    reconnect(true, StopKind::restarting);
    setup(app()).mirror.stop_text = "Back in five minutes.";
    EXPECT_EQ(frame().next, StageFrame::Next::front);
    EXPECT_EQ(state().status_key, "world_restarting");
    EXPECT_EQ(state().world_stop_text, "Back in five minutes.");
}

TEST_F(WorldStageRules, AnUpdateOrMaintenanceStopIsNotWaitedFor) {
    struct Case {
        StopKind kind;
        std::string reason;
    };
    for (const Case& c : {Case{StopKind::maintenance, "world_stopped_maintenance"},
                          Case{StopKind::update, "world_stopped_update"}}) {
        SCOPED_TRACE(c.reason);
        SetUp();
        enter_world();
        reconnect(true, c.kind);
        setup(app()).mirror.stop_text = "Closed for the night.";
        const StageFrame result = frame();
        EXPECT_EQ(result.next, StageFrame::Next::ended);
        EXPECT_FALSE(stage->in_world());
        EXPECT_EQ(state().status_key, c.reason);
        EXPECT_TRUE(state().status_final);
        EXPECT_FALSE(state().world_waiting);
        EXPECT_EQ(state().world_stop_text, "Closed for the night.");
        EXPECT_NE(diagnostics.str().find("quillmarn world not waited for: " + c.reason + "\n"), std::string::npos);
    }
}

TEST_F(WorldStageRules, AWorldUnreachableForThreeMinutesIsGivenUp) {
    enter_world();
    reconnect();
    EXPECT_EQ(frame().next, StageFrame::Next::carry_on);
    clock += 1s;
    EXPECT_EQ(frame().next, StageFrame::Next::front);
    clock += 178s;
    EXPECT_EQ(step(), StageStep::nothing);
    EXPECT_EQ(state().status_key, "world_reconnecting");
    clock += 1s;
    EXPECT_EQ(step(), StageStep::ended);
    EXPECT_EQ(state().status_key, "world_unreachable");
    EXPECT_TRUE(state().status_final);
    EXPECT_EQ(diagnostics.str(), "quillmarn world not waited for: world_unreachable\n");
}

TEST_F(WorldStageRules, LeavingTheProgressScreenWhileConnectingEndsTheStage) {
    EXPECT_EQ(step(), StageStep::nothing);
    state().back();
    EXPECT_EQ(state().screen, Screen::Home);
    EXPECT_EQ(step(), StageStep::ended);
}

TEST_F(WorldStageRules, TheSettingsScreenReturnsToTheWorldOnlyWhenLeft) {
    enter_world();
    setup(app()).hud.settings_requested = true;
    EXPECT_EQ(frame().next, StageFrame::Next::front);
    EXPECT_FALSE(inspect(app()).hud.settings_requested);
    EXPECT_TRUE(stage->show_pending());
    EXPECT_EQ(state().screen, Screen::Settings);
    EXPECT_TRUE(state().in_world_settings);

    clock += 20ms;
    EXPECT_EQ(step(), StageStep::nothing);
    state().change_screen(Screen::SignIn);
    EXPECT_EQ(step(), StageStep::nothing);
    state().change_screen(Screen::Home);
    EXPECT_EQ(step(), StageStep::shown);
    EXPECT_TRUE(stage->in_world());
    EXPECT_FALSE(stage->show_pending());
}

qm_proto::Bytes bytes(std::string_view text) { return qm_proto::Bytes(text.begin(), text.end()); }

// The front end and the world share the account's settings: the settings
// screen opened from the world shows what the player changed in the world,
// and a change made there keeps every write the world queued.
TEST_F(WorldStageRules, SettingsOpenedFromTheWorldShowTheWorldsValuesAndKeepItsWrites) {
    using qm_proto::settings::Control;
    const qm_client::testing::ScopedHome home(rig_folder.path().c_str());
    state().signed_in = true;
    state().session_token = "session-1";
    state().account_id = 7;
    state().sign_in_config = qm_net::ClientConfig{};
    const std::shared_ptr<settings::AccountSettings> account = state().account;
    account->set_account(7);
    ASSERT_TRUE(account->edit([](settings::AccountCopy& copy) {
        copy.sections["action_bar"] = {3, bytes(R"([{"slot":1,"macro_id":12}])")};
        return true;
    }));
    app().set_account(account);
    enter_world();

    // In the world: K walks forward, the bar's second slot holds macro 40,
    // the camera turns faster and inverted, and the character has a macro
    // of its own.
    const std::vector<qm_proto::settings::Binding> rows = {
        {Control::kKeyboardK, {qm_proto::settings::BindingTarget::Kind::kAction, 21}, 0,
         qm_proto::settings::BindingContext::kAny}};
    const auto& preset = inspect(app()).life.options.bindings;
    ASSERT_TRUE(input_part(app()).change_section(*account, "bindings.keyboard_mouse", walk::binding_rows_json(rows), preset));
    const std::vector<qm_proto::settings::BarSlot> bar = {{1, 12}, {2, 40}};
    ASSERT_TRUE(input_part(app()).change_section(*account, "action_bar", walk::bar_slots_json(bar), preset));
    const auto camera = walk::interface_with_camera(account->copy(), inspect(app()).panels.interface, 2.0f, 0.2f, true);
    ASSERT_TRUE(camera);
    ASSERT_TRUE(input_part(app()).change_section(*account, "interface", *camera, preset));
    ASSERT_TRUE(account->edit([](settings::AccountCopy& copy) {
        copy.macros[settings::kCharacterMacroBit | 3] = {1, bytes("own")};
        return true;
    }));
    const std::vector<qm_proto::settings::Operation> queued = account->copy().pending;
    ASSERT_EQ(queued.size(), 3u);
    const std::vector<qm_proto::settings::Operation> world_writes(queued.begin(), queued.begin() + 2);

    const auto world_kept = [&](const char* when) {
        SCOPED_TRACE(when);
        const settings::AccountCopy held = account->copy();
        for (const auto& op : world_writes) {
            EXPECT_NE(std::find(held.pending.begin(), held.pending.end(), op), held.pending.end())
                << "an unanswered write left the queue";
        }
        const auto interface = held.interface();
        ASSERT_TRUE(interface);
        EXPECT_FLOAT_EQ(interface->camera_sensitivity, 2.0f);
        EXPECT_FLOAT_EQ(interface->gamepad_deadzone, 0.2f);
        EXPECT_TRUE(interface->invert_y);
        frame();  // the world follows what the account holds
        const auto k = inspect(app()).input.walk.resolve(Control::kKeyboardK);
        EXPECT_TRUE(k.is_action);
        EXPECT_EQ(k.value, 21u);
        EXPECT_EQ(inspect(app()).panels.applied.action_bar, bar);
        EXPECT_TRUE(held.macros.contains(settings::kCharacterMacroBit | 3));
        EXPECT_FLOAT_EQ(inspect(app()).input.walk.sensitivity, 2.0f);
    };
    const auto through_settings = [&](const std::function<void()>& there) {
        setup(app()).hud.settings_requested = true;
        ASSERT_EQ(frame().next, StageFrame::Next::front);
        // The screen shows the world's values.
        EXPECT_FLOAT_EQ(state().settings.camera_sensitivity, 2.0f);
        EXPECT_TRUE(state().settings.invert_y);
        there();
        state().change_screen(Screen::Home);
        clock += 20ms;
        ASSERT_EQ(step(), StageStep::shown);
    };

    // Looked at, nothing changed.
    through_settings([] {});
    world_kept("settings left as they were");

    // The theme changed there: the world takes it, and keeps its own changes.
    through_settings([&] {
        state().settings.theme = settings::Theme::kNight;
        state().save_settings();
    });
    world_kept("the theme changed");
    EXPECT_EQ(inspect(app()).panels.interface.theme, settings::Theme::kNight);
    const auto held = account->interface();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->theme, settings::Theme::kNight);
    EXPECT_EQ(inspect(app()).interface_settings().theme, settings::Theme::kNight);
    // The account's file holds the same.
    EXPECT_EQ(settings::AccountCopy::load(front.folder.path() / "settings" / "7.json"), account->copy());
}

// A later world in the same run starts from the account's current values,
// with what the first one left unanswered still queued.
TEST_F(WorldStageRules, AnotherWorldInTheSameRunStartsFromTheCurrentSettings) {
    const qm_client::testing::ScopedHome home(rig_folder.path().c_str());
    state().account_id = 7;
    const std::shared_ptr<settings::AccountSettings> account = state().account;
    account->set_account(7);
    app().set_account(account);
    enter_world();
    const auto& preset = inspect(app()).life.options.bindings;
    const std::vector<qm_proto::settings::BarSlot> bar = {{3, 12}};
    ASSERT_TRUE(input_part(app()).change_section(*account, "action_bar", walk::bar_slots_json(bar), preset));
    const std::vector<qm_proto::settings::Operation> left = account->copy().pending;
    ASSERT_EQ(left.size(), 1u);

    auto options = walk::Options::for_world({}, true, {}, rig_folder.path());
    ASSERT_TRUE(options);
    auto next = walk::App::create(std::move(*options));
    next->set_account(account);
    EXPECT_EQ(inspect(*next).panels.applied.action_bar, bar);
    EXPECT_EQ(inspect(*next).panels.account->copy().pending, left);
}

TEST_F(WorldStageRules, AFailedHandOverKeepsTheSurfaceWhereItWas) {
    enter_world();
    surface_moves = false;
    setup(app()).hud.settings_requested = true;
    EXPECT_EQ(frame().next, StageFrame::Next::carry_on);
    EXPECT_TRUE(stage->in_world());
    EXPECT_FALSE(stage->show_pending());

    // Back from the settings screen, a surface that will not move keeps the
    // stage waiting to show the world rather than ending it.
    surface_moves = true;
    setup(app()).hud.settings_requested = true;
    EXPECT_EQ(frame().next, StageFrame::Next::front);
    state().change_screen(Screen::Home);
    surface_moves = false;
    clock += 20ms;
    EXPECT_EQ(step(), StageStep::nothing);
    EXPECT_EQ(step(), StageStep::nothing);
    EXPECT_TRUE(stage->show_pending());
    surface_moves = true;
    EXPECT_EQ(step(), StageStep::shown);
    EXPECT_TRUE(stage->in_world());
}

TEST_F(WorldStageRules, EndsGiveTheSessionsReasonOrWorldFailed) {
    // An app error that is no stop of the session's is a failed world.
    enter_world();
    setup(app()).life.failure = "the surface was lost";
    EXPECT_EQ(frame().next, StageFrame::Next::ended);
    EXPECT_EQ(state().status_key, "world_failed");
    EXPECT_TRUE(state().status_final);
    EXPECT_EQ(diagnostics.str(), "quillmarn world ended: the surface was lost\n");
    EXPECT_FALSE(stage->in_world());
    EXPECT_EQ(to_front, 1);

    // The session's own end carries its key.
    SetUp();
    enter_world();
    setup(app()).mirror.end_reason = "world_session_ended";
    setup(app()).mirror.end_detail = "the world closed the session";
    EXPECT_EQ(frame().next, StageFrame::Next::ended);
    EXPECT_NE(diagnostics.str().find("quillmarn world ended: the world closed the session\n"), std::string::npos);
    EXPECT_FALSE(state().world_waiting);
    EXPECT_EQ(state().status_key, "world_session_ended");
}


// A log-out confirmed in the world is the character's: the world takes the
// character out and the player stays in the world session on the character
// list, still signed in, the device kept. The account's sign-out is the
// front end's own.
TEST_F(WorldStageRules, ALogOutInTheWorldLeavesThePlayerSignedInOnTheCharacterList) {
    panel->apply(play::testing::in_world(1, play::testing::character(1, "Ada")));
    setup(app()).panels.play = std::move(panel.ui);
    state().session_token = "session-1";
    state().device_token = std::string(64, 'd');
    state().signed_in = true;
    enter_world();

    open_menu(app());
    menu_row(app(), walk::menu::Row::log_out);
    menu_row(app(), walk::menu::Row::confirm_log_out);
    EXPECT_EQ(frame().next, StageFrame::Next::carry_on);
    EXPECT_TRUE(stage->in_world());

    panel_layer(app())->apply(play::testing::list_answer(0, {play::testing::character(1, "Ada")}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frame().next, StageFrame::Next::carry_on);
        clock += 20ms;
    }
    EXPECT_TRUE(stage->in_world());
    EXPECT_EQ(to_front, 0);
    EXPECT_EQ(panel_layer(app())->sheet.kind, play::Sheet::Kind::Characters);
    EXPECT_TRUE(panel_layer(app())->sheet_open);
    EXPECT_TRUE(state().signed_in);
    EXPECT_EQ(state().session_token, "session-1");
    EXPECT_EQ(state().device_token, std::string(64, 'd'));
    front.collect(front.app->update(0));
    EXPECT_EQ(front.count_of<front::ForgetDeviceToken>(), 0u);
    EXPECT_EQ(front.login->count(), 0u) << "the login service is told nothing";
    EXPECT_EQ(diagnostics.str().find("quillmarn world ended"), std::string::npos) << diagnostics.str();
}

// The characters sheet's Back (the player logged out of the character, and
// goes on out): the world ends for the front end's main menu, where the
// player is still signed in and can enter again.
TEST_F(WorldStageRules, TheCharactersSheetsBackEndsTheWorldAtTheMainMenu) {
    panel->apply(play::testing::list_answer(1, {play::testing::character(1, "Ada")}));
    setup(app()).panels.play = std::move(panel.ui);
    state().signed_in = true;
    enter_world();
    EXPECT_EQ(frame().next, StageFrame::Next::carry_on);

    play::PlayUi& ui = *panel_layer(app());
    ASSERT_TRUE(ui.sheet_open);
    ASSERT_EQ(ui.sheet.kind, play::Sheet::Kind::Characters);
    ui.activate(play::SheetAction::of(play::Act::Back), 0);
    EXPECT_EQ(frame().next, StageFrame::Next::ended);
    EXPECT_FALSE(stage->in_world());
    EXPECT_EQ(to_front, 1);
    EXPECT_EQ(diagnostics.str(), "quillmarn world ended: back to the main menu\n");
    EXPECT_FALSE(state().world_waiting);
    EXPECT_EQ(state().screen, Screen::Home);
    EXPECT_TRUE(state().signed_in) << "going back is no sign-out";
}

// Pad events wait for a focused frame, however long that takes: a stick
// moved meanwhile keeps only where it ended up, so that a release queued
// before it is still there when the frame comes.
TEST_F(WorldStageRules, PadEventsWaitingForAFrameKeepTheirReleases) {
    using W = qm_render::window::ControllerEvent;
    W release;
    release.kind = W::Kind::button;
    release.button = W::Button::dpad_down;
    release.pressed = false;
    stage->controller_event(release);
    for (int i = 0; i <= 2 * static_cast<int>(walk::input::InputState::kMaxPadEvents); ++i) {
        W stick;
        stick.kind = W::Kind::axis;
        stick.axis = i % 2 == 0 ? W::Axis::left_y : W::Axis::right_x;
        stick.value = static_cast<float>(i) / 1024.0f;
        stage->controller_event(stick);
    }
    const auto& queued = inspect(app()).input.pad_events;
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[0].kind, walk::input::PadEvent::Kind::button);
    EXPECT_EQ(queued[0].button, walk::input::PadEvent::Button::dpad_down);
    EXPECT_FALSE(queued[0].pressed);
    EXPECT_EQ(queued[1].axis, walk::input::PadEvent::Axis::left_y);
    EXPECT_EQ(queued[1].value, 512.0f / 1024.0f);
    EXPECT_EQ(queued[2].axis, walk::input::PadEvent::Axis::right_x);
    EXPECT_EQ(queued[2].value, 511.0f / 1024.0f);

    // Past the limit the oldest event goes, but a release only when nothing
    // else is left to go.
    for (std::size_t i = 0; i < walk::input::InputState::kMaxPadEvents; ++i) {
        W press;
        press.kind = W::Kind::button;
        press.button = W::Button::south;
        press.pressed = true;
        stage->controller_event(press);
    }
    ASSERT_EQ(queued.size(), walk::input::InputState::kMaxPadEvents);
    EXPECT_EQ(queued[0].button, walk::input::PadEvent::Button::dpad_down);
    EXPECT_FALSE(queued[0].pressed);
    EXPECT_EQ(queued[1].button, walk::input::PadEvent::Button::south);
}

}  // namespace
}  // namespace qm_client::stage
