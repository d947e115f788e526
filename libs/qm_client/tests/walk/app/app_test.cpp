// The in-world app's record without a world: the link's status texts, the
// account's macros it keeps, its end, a stored failure that ends every
// frame at once, the keys it walks with, the places that jump, and a
// refused swing let go before the frame's keys swing again.
#include <gtest/gtest.h>

#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../../temp_folder.hpp"
#include "../app_near_a_boar.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

using qm_render::window::Event;
namespace wire = qm_proto::wire::schema::play;

std::unique_ptr<App> make_app(const std::filesystem::path& folder) {
    auto options = Options::for_world({}, true, {}, folder);
    EXPECT_TRUE(options) << options.error().text();
    return App::create(std::move(*options));
}

class AppRecord : public ::testing::Test {
protected:
    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app = make_app(folder.path());
};

TEST_F(AppRecord, TheLinkStatusNamesWhatTheWorldIsDoing) {
    struct Case {
        LinkKind kind;
        bool announced;
        StopKind stop;
        std::string_view key;
    };
    const std::vector<Case> cases = {
        {LinkKind::Entering, false, StopKind::stopped, "world_connecting"},
        {LinkKind::Queued, false, StopKind::stopped, "world_queue"},
        {LinkKind::InWorld, true, StopKind::maintenance, "world_connecting"},
        {LinkKind::Reconnecting, false, StopKind::maintenance, "world_reconnecting"},
        {LinkKind::Reconnecting, true, StopKind::stopped, "world_stopped"},
        {LinkKind::Reconnecting, true, StopKind::restarting, "world_restarting"},
        {LinkKind::Reconnecting, true, StopKind::update, "world_stopped_update"},
        {LinkKind::Reconnecting, true, StopKind::maintenance, "world_stopped_maintenance"},
    };
    for (const Case& c : cases) {
        setup(*app).mirror.link_state = {c.kind, 0};
        setup(*app).mirror.stop_announced = c.announced;
        setup(*app).mirror.stop_kind = c.stop;
        EXPECT_EQ(app->link_status(), c.key) << static_cast<int>(c.kind) << " " << static_cast<int>(c.stop);
    }
}

// The app reads the account's settings through the owner it is handed; the
// character macros are the player's own, kept for the character they belong
// to.
TEST_F(AppRecord, TheAccountsOwnerIsReadThroughAndCharacterMacrosAreThePlayers) {
    auto owner = std::make_shared<settings::AccountSettings>(settings::AccountSettings::PathOf{});
    owner->set_account(77);
    ASSERT_TRUE(owner->edit([](settings::AccountCopy& copy) {
        copy.macros[0x7FFF'FFFF] = {3, {'a'}};
        copy.macros[12] = {6, {'d'}};
        copy.macros[0x8000'0000] = {4, {'b'}};
        copy.characters["world.example@world.example:4433/5"] = {{0x8000'0002, {4, {'b'}}}};
        copy.characters["world.example@world.example:4433/6"] = {{0x8000'0009, {5, {'c'}}}};
        return true;
    }));
    app->set_account(owner);
    EXPECT_EQ(inspect(*app).panels.account, owner);
    const auto ids = [&] {
        std::vector<std::uint32_t> out;
        for (const auto& [id, value] : owner->copy().macros) out.push_back(id);
        return out;
    };
    // Nothing of the player's is dropped, the character's own included.
    EXPECT_EQ(owner->copy().characters.size(), 2u);
    EXPECT_EQ(ids(), (std::vector<std::uint32_t>{12, 0x7FFF'FFFF, 0x8000'0000}));
    // A change written through the owner is the app's at once.
    EXPECT_FALSE(parts(*app).panels.account_changed());
    ASSERT_TRUE(owner->queue_section("action_bar", R"([{"slot":1,"macro_id":2147483650}])"));
    EXPECT_TRUE(parts(*app).panels.account_changed());
}

// The map, the minimap and the calendar show the interface record the HUD
// shows: the account's, over the app's own.
TEST_F(AppRecord, TheMapsReadTheInterfaceRecordTheHudReads) {
    auto owner = std::make_shared<settings::AccountSettings>(settings::AccountSettings::PathOf{});
    owner->set_account(77);
    settings::Settings account;
    account.day_theme = true;
    account.text_scale = 1.5f;
    account.clock_12_hour = true;
    const std::string json = account.to_json();
    ASSERT_TRUE(owner->queue_interface(qm_proto::Bytes(json.begin(), json.end())));
    app->set_account(owner);
    settings::Settings own;  // the front end's, night and plain
    app->take_interface(own);

    const settings::Settings hud = inspect(*app).interface_settings();
    EXPECT_TRUE(hud.day_theme);
    const world_map::FrameContext map = Seam::map_context(*app);
    EXPECT_EQ(map.interface.day_theme, hud.day_theme);
    EXPECT_EQ(map.interface.text_scale, hud.text_scale);
    EXPECT_EQ(map.interface.clock_12_hour, hud.clock_12_hour);
}

// The HUD is laid out for a television with the television tier, and when
// a remote is the only device in use; else for the desktop.
TEST_F(AppRecord, TheHudFollowsTheScreenKind) {
    EXPECT_EQ(hud_context(*app).screen, hud::layout::kDesktop);
    setup(*app).hud.device_mode = menu::kRemoteMode;
    EXPECT_EQ(hud_context(*app).screen, hud::layout::kTelevision);
    setup(*app).input.current_pad = 3;  // a controller joined
    EXPECT_EQ(hud_context(*app).screen, hud::layout::kDesktop);

    auto options = Options::for_world({}, /*link_flag=*/false, {}, folder.path());
    ASSERT_TRUE(options);
    auto tier = App::create(std::move(*options));
    EXPECT_EQ(hud_context(*tier).screen, hud::layout::kTelevision);
}

TEST_F(AppRecord, FinishGivesTheStoredFailureOrSuccess) {
    EXPECT_TRUE(app->finish());
    setup(*app).life.failure = "loading_failed (no play content)";
    const Status failed = app->finish();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "loading_failed (no play content)");
}

// A measured or captured run that never drew an animated character has not
// shown the world: its end fails with that, unless a failure came first; an
// ordinary run ends well either way.
TEST_F(AppRecord, AWatchedRunWithoutAnAnimatedCharacterFails) {
    EXPECT_TRUE(app->finish(false));
    const Status watched = app->finish(true);
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error().text(), "no animated character reached a visible frame");
    setup(*app).view.animated_frames = 1;
    EXPECT_TRUE(app->finish(true));
    setup(*app).life.failure = "world_failed";
    const Status failed = app->finish(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "world_failed");
}

// Play content that fails to load is the world's failure: the player's
// words with the cause in parentheses, given back by finish; the world ends
// on it as local content that could not be loaded.
TEST(AppPlayContent, PlayContentThatFailsToLoadIsTheFailure) {
    qm_client::testing::TempFolder folder;
    qm_client::testing::write_file(folder.path() / "items.bin", "items without a manifest");
    const std::unique_ptr<App> app = make_app(folder.path());
    EXPECT_FALSE(panel_layer(*app));
    const std::string cause = (folder.path() / "manifest.bin").string() + ": No such file or directory";
    const std::string want = strings::text("loading_failed") + " (" + cause + ")";
    EXPECT_EQ(inspect(*app).life.failure, want);
    EXPECT_EQ(inspect(*app).mirror.end_reason, "loading_failed");
    EXPECT_EQ(inspect(*app).mirror.end_detail, want);
    const Status finished = app->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().text(), want);
}

TEST_F(AppRecord, APackWithoutPlayContentRunsWithoutPanelsOrFailure) {
    EXPECT_FALSE(panel_layer(*app));
    EXPECT_FALSE(inspect(*app).life.failure);
    EXPECT_FALSE(inspect(*app).mirror.end_reason);
    EXPECT_TRUE(app->finish());
}

TEST_F(AppRecord, AStoredFailureEndsEveryFrameBeforeAnythingRuns) {
    setup(*app).input.walk.control(qm_proto::settings::Control::kKeyboardW, 1);
    setup(*app).life.failure = "the surface was lost";
    for (bool render : {false, true}) {
        const Status advanced = app->advance_frame(render);
        ASSERT_FALSE(advanced);
        EXPECT_EQ(advanced.error().text(), "the surface was lost");
    }
    EXPECT_EQ(inspect(*app).view.frames, 0u);
    EXPECT_TRUE(inspect(*app).life.advance_ms.empty());
}

TEST_F(AppRecord, KeysWalkUntilReleasedAndLosingFocusLetsGo) {
    const auto key = [](std::uint32_t usage, bool pressed) {
        Event e;
        e.kind = Event::Kind::key;
        e.scancode = usage;
        e.pressed = pressed;
        return e;
    };
    constexpr std::uint32_t kW = 0x1A;
    app->window_event(key(kW, true));
    EXPECT_GT(setup(*app).input.walk.sample().forward, 0);
    app->window_event(key(kW, false));
    EXPECT_EQ(setup(*app).input.walk.sample().forward, 0);

    app->window_event(key(kW, true));
    Event unfocused;
    unfocused.kind = Event::Kind::focused;
    unfocused.on = false;
    app->window_event(unfocused);
    EXPECT_FALSE(inspect(*app).input.focused);
    EXPECT_EQ(setup(*app).input.walk.sample().forward, 0);
}

TEST_F(AppRecord, CapsLockIsTheSystemsEveryFrameAndWalksWhileOn) {
    std::optional<bool> system;
    parts(*app).caps_lock = [&] { return system; };
    setup(*app).input.walk.control(qm_proto::settings::Control::kKeyboardW, 1);
    const std::int8_t running = setup(*app).input.walk.sample().forward;
    ASSERT_GT(running, 0);
    struct Case {
        std::optional<bool> system;
        actions::CapsLock seen;
        bool walks;
    };
    // Without a window system the walk input keeps what it last had.
    const Case cases[] = {{true, actions::CapsLock::kOn, true},
                          {std::nullopt, actions::CapsLock::kOn, true},
                          {false, actions::CapsLock::kOff, false},
                          {true, actions::CapsLock::kOn, true}};
    for (const Case& c : cases) {
        system = c.system;
        ASSERT_TRUE(app->advance_frame(false));
        EXPECT_EQ(inspect(*app).input.walk.caps_lock, c.seen);
        EXPECT_EQ(setup(*app).input.walk.sample().forward < running, c.walks);
    }
}

TEST_F(AppRecord, TheStatusLineNamesTheTileTheWorldWasLoadedAround) {
    const auto tile_field = [&] {
        const std::string line = testing::status_line(*app);
        const std::size_t at = line.find(" loaded_tile=");
        return at == std::string::npos ? std::string("missing") : line.substr(at + 1);
    };
    EXPECT_EQ(tile_field(), "loaded_tile=none");
    setup(*app).mirror.session_state.live_tile = qm_core::TileKey{-3, 7};
    EXPECT_EQ(tile_field(), "loaded_tile=-3_7");
}

TEST_F(AppRecord, ACloseRequestAsksTheLoopToEnd) {
    Event close;
    close.kind = Event::Kind::close_requested;
    app->window_event(close);
    EXPECT_TRUE(inspect(*app).life.quit_requested);
}

TEST(AppPlaces, APlaceMovedMoreThanFourMetresJumped) {
    struct Case {
        std::array<double, 3> a, b;
        bool jumped;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0}, {4, 0, 0}, false},
        {{0, 0, 0}, {4.001, 0, 0}, true},
        {{10, 5, 0}, {10, 0.5, 0}, true},
        {{1, 2, 3}, {-1, 0, 6}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(positions_differ(c.a, c.b), c.jumped);
}

// The frame's fight comes before its hand-off of the keys: a swing the
// world refuses is let go in the frame its refusal arrives, even when the
// key swings again in that frame.
class AppFrameFight : public AppNearABoar {
protected:
    void SetUp() override {
        // The character faces the boar.
        AppNearABoar::SetUp();
        if (HasFatalFailure()) return;
        // The own body has the swing the strike predicts.
        auto pack = std::make_shared<qm_render::scene::Pack>();
        pack->bodies.resize(1);
        qm_formats::character::Clip swing;
        swing.name = "attack_heavy";
        pack->bodies[0].clips.push_back(swing);
        setup(*app).mirror.pack = pack;
        // An instant strike with reach, on the boar.
        wire::Combat combat;
        wire::CombatAbility strike;
        strike.name = "Strike";
        strike.range_m = 3;
        strike.damage = {14, 18};
        combat.abilities = {strike};
        wire::CombatTarget target;
        target.entity = kBoar;
        target.name = "Boar";
        target.hp = 60;
        target.max_hp = 60;
        combat.target = target;
        panel_layer(*app)->play_state.combat = combat;
        panel_layer(*app)->world_hud.combat = play::world_hud::CombatCopy{combat, t};
        setup(*app).input.walk.heading = 0;
    }
    // The strike's slot pressed, and one frame.
    std::uint32_t strike_frame() {
        panel_layer(*app)->world_hud.pressed_queue.push_back({hud::parts::kSlotPart, 1});
        EXPECT_TRUE(app->advance_frame(false));
        return panel_layer(*app)->press_counter;
    }

};

TEST_F(AppFrameFight, ARefusedSwingIsLetGoInTheFrameItsKeySwingsAgain) {
    const std::uint32_t first = strike_frame();
    ASSERT_TRUE(inspect(*app).acting.fight.pending.has_value());
    ASSERT_EQ(inspect(*app).acting.fight.pending->request, first);
    ASSERT_FALSE(inspect(*app).view.characters.own_gait.release.has_value());

    // The world refuses the first strike as the player strikes again.
    t += std::chrono::milliseconds(50);
    panel_layer(*app)->last_error = std::pair{first, 61030u};
    const std::uint32_t second = strike_frame();
    ASSERT_NE(second, first);
    EXPECT_EQ(inspect(*app).view.characters.own_gait.release, std::optional<std::string>{"attack_heavy"})
        << "the refused swing is still drawn under the new one";
    ASSERT_TRUE(inspect(*app).acting.fight.pending.has_value());
    EXPECT_EQ(inspect(*app).acting.fight.pending->request, second);
    EXPECT_FALSE(panel_layer(*app)->last_error.has_value());
}

}  // namespace
}  // namespace qm_client::walk
