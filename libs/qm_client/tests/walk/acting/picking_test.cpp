// The in-world app's pick scene over what the session's messages said: the
// remote entities as picking sees them, the camera, the own place.
#include <gtest/gtest.h>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

// The folder belongs to the caller, and each test declares it before the app, so the app is
// destroyed while its folder still exists.
std::unique_ptr<App> make_app(const std::filesystem::path& folder) {
    auto options = Options::for_world({}, true, {}, folder);
    EXPECT_TRUE(options) << options.error().text();
    return App::create(std::move(*options));
}

TEST(AppPick, TheSceneCarriesTheEntitiesTheWorldSent) {
    qm_client::testing::TempFolder folder;
    auto app = make_app(folder.path());
    ASSERT_TRUE(app);
    // Entity 12 is entered before entity 4, so the id order checked below cannot come from the
    // order of insertion.
    auto& boar = setup(*app).mirror.session_state.entities[12];
    boar.creature = 3;
    qm_proto::wire::schema::EntityState state;
    // Wire positions count sixty-fourths of a unit: 640 / 64 gives x 10, 32 / 64 gives y 0.5 and
    // -256 / 64 gives z -4, the place expected below.
    state.x = 64 * 10;
    state.y = 32;
    state.z = -64 * 4;
    state.mode = 2;
    state.linked_a = 200;  // its health byte
    state.linked_b = 3;    // its pose byte
    boar.states.emplace_back(5, state);
    auto& resident = setup(*app).mirror.session_state.entities[4];
    resident.resident = 2;
    resident.body = 300;  // no state yet: no place, no health
    OwnPlace own;
    own.position = {1, 2, 3};
    setup(*app).mirror.own_state = own;
    setup(*app).view.frame_camera = qm_render::camera::Camera{};

    const pick::Scene scene = pick_scene(*app);
    ASSERT_EQ(scene.entities.size(), 2u);
    // In id order, as the pick visits them.
    EXPECT_EQ(scene.entities[0].id, 4u);
    EXPECT_EQ(scene.entities[0].townsfolk, 2);
    EXPECT_EQ(scene.entities[0].appearance, 300);
    // An entity without a state stays in the scene but answers place() and health with nothing, so
    // a caller has to test both before reading them.
    EXPECT_FALSE(scene.entities[0].place());
    EXPECT_FALSE(scene.entities[0].health);
    const pick::Entity& e = scene.entities[1];
    EXPECT_EQ(e.id, 12u);
    EXPECT_EQ(e.creature, 3);
    ASSERT_TRUE(e.place());
    EXPECT_EQ(*e.place(), (pick::DVec3{10, 0.5, -4}));
    EXPECT_EQ(e.mode, 2);
    // The health byte is compared as a filled optional, which keeps a health of 0 apart from a
    // health not yet known.
    EXPECT_EQ(e.health, std::optional<std::uint8_t>{200});
    EXPECT_EQ(e.pose, 3);
    ASSERT_TRUE(scene.own);
    EXPECT_EQ(*scene.own, (pick::FVec3{1, 2, 3}));
    EXPECT_TRUE(scene.camera);
    EXPECT_EQ(scene.camera_distance, inspect(*app).input.walk.camera_distance);
    // No window to pick in without the renderer.
    EXPECT_FALSE(pick_under_pointer(*app, 0, 0));
}

TEST(AppPick, TheWalkInputsUseAndHarvestRequestsAreTakenOnce) {
    qm_client::testing::TempFolder folder;
    auto app = make_app(folder.path());
    ASSERT_TRUE(app);
    setup(*app).input.walk.use = true;
    setup(*app).input.walk.harvest = true;
    // One run has to clear both requests even when nothing comes of them. A flag left set would be
    // taken again by the next run from a single key press.
    run_actions(*app);
    EXPECT_FALSE(inspect(*app).input.walk.use);
    EXPECT_FALSE(inspect(*app).input.walk.harvest);
    // Without an own character the use key leaves no press behind.
    EXPECT_FALSE(inspect(*app).acting.action_record.use_press);
}

TEST(AppApproach, WalksUpToADoorOutOfReachAndUsesItOnceThereAMomentLater) {
    qm_client::testing::TempFolder folder;
    auto app = make_app(folder.path());
    ASSERT_TRUE(app);
    setup(*app).mirror.link_state.kind = LinkKind::InWorld;
    OwnPlace own;
    own.position = {0, 0, 0};
    setup(*app).mirror.own_state = own;
    // The door starts with nearest false. The test flips this flag later, together with the own
    // position, to bring the door into reach.
    setup(*app).mirror.session_state.tick_view.switches = {{.id = 7, .x = 10, .y = 0, .z = 0, .clear = false, .nearest = false}};
    const Clock::time_point t0 = Clock::now();
    // This puts the app back at the start of an approach: best is the full distance of 10 from the
    // origin, and arrival -1 means the door has not been reached yet. It is called three times, so
    // each part begins alike.
    const auto approach = [&] {
        setup(*app).acting.action_record.move_target = acting::MoveTarget{
            .x = 10, .z = 0, .best = 10, .start = t0, .target = pick::ApproachDoor{7}, .arrival = -1};
    };
    approach();

    // Out of reach: a walk to the door, no ring.
    approach_step(*app, t0);
    ASSERT_TRUE(inspect(*app).acting.ground_walk);
    EXPECT_TRUE(inspect(*app).acting.ground_walk->approach);
    EXPECT_EQ(inspect(*app).acting.ground_walk->x, 10);
    EXPECT_EQ(inspect(*app).acting.walk_ring.state, WalkRing::State::none);

    // The door becomes the one the use key acts on: the walk stops there and
    // the press waits a moment before it goes.
    setup(*app).mirror.own_state->position = {8.5, 0, 0};
    setup(*app).mirror.session_state.tick_view.switches[0].nearest = true;
    approach_step(*app, t0 + std::chrono::milliseconds(500));
    EXPECT_FALSE(inspect(*app).acting.ground_walk);
    ASSERT_TRUE(inspect(*app).acting.action_record.move_target);
    // Reaching the door replaces the -1 with the moment of arrival. The target has to stay set
    // meanwhile, since the press is still to come.
    EXPECT_GE(inspect(*app).acting.action_record.move_target->arrival, 0);
    // The door was reached at 500 ms. At 600 ms, 100 ms later, no press has gone; at 700 ms, 200
    // ms later, it has. The wait therefore ends somewhere between these two, and the test does not
    // fix the exact length.
    approach_step(*app, t0 + std::chrono::milliseconds(600));
    EXPECT_FALSE(inspect(*app).acting.action_record.use_press);
    approach_step(*app, t0 + std::chrono::milliseconds(700));
    EXPECT_TRUE(inspect(*app).acting.action_record.use_press);
    // The target goes together with the press, otherwise the next step would press the door again.
    EXPECT_FALSE(inspect(*app).acting.action_record.move_target);

    // A walk that ends short of reach (held back) gives the approach up, and
    // a walk key pressed meanwhile drops it at once.
    setup(*app).acting.action_record.use_press = false;
    setup(*app).mirror.own_state->position = {0, 0, 0};
    setup(*app).mirror.session_state.tick_view.switches[0].nearest = false;
    approach();
    approach_step(*app, t0);
    ASSERT_TRUE(inspect(*app).acting.ground_walk);
    // Dropping the walk while the target is still set is how a walk that ended by itself looks to
    // the next step. With the door still not nearest, that step must give up and not start a
    // second walk.
    setup(*app).acting.ground_walk.reset();
    approach_step(*app, t0 + std::chrono::seconds(2));
    EXPECT_FALSE(inspect(*app).acting.action_record.move_target);
    EXPECT_FALSE(inspect(*app).acting.ground_walk);
    approach();
    // The forward key is held before the first step of this approach, so the target has to go
    // without a walk ever starting.
    setup(*app).input.walk.control(qm_proto::settings::Control::kKeyboardW, 1.0f);
    approach_step(*app, t0);
    EXPECT_FALSE(inspect(*app).acting.action_record.move_target);
    EXPECT_FALSE(inspect(*app).acting.action_record.use_press);
}

}  // namespace
}  // namespace qm_client::walk

namespace qm_client::walk {
namespace {

using namespace std::chrono_literals;

// An app in the world with a panel layer, driven by a clock the test moves by hand. The clock
// functions capture this, so a PanelApp has to stay where it was built. The folder is declared
// first because the app's initialiser reads its path.
struct PanelApp {
    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app = make_app(folder.path());
    Clock::time_point t{std::chrono::seconds(100)};

    PanelApp() {
        set_clock(*app, [this] { return t; });
        // The panels get the same clock as the app. With two clocks, moving t would age one side
        // and not the other.
        setup(*app).panels.play = play::PlayUi::with_content({}, {}, [this] { return t; });
        panel_layer(*app)->play_state.character = qm_proto::wire::schema::play::Character{};
        panel_layer(*app)->play_state.character->people = 2;
        panel_layer(*app)->play_state.character->form = 1;
        panel_layer(*app)->sheet_open = false;
        setup(*app).mirror.link_state.kind = LinkKind::InWorld;
    }
};

TEST(AppPick, EntitiesArePickedWhereTheyAreDrawnAndOnlyInClearView) {
    PanelApp p;
    auto& boar = setup(*p.app).mirror.session_state.entities[12];
    boar.creature = 3;
    qm_proto::wire::schema::EntityState state;
    state.x = 64 * 10;
    boar.states.emplace_back(5, state);
    // The drawn place differs from the sent one, x 9.5 against 640 / 64 = 10, so the checks show
    // that place() prefers the drawn one.
    setup(*p.app).view.characters.shown[12].position = std::array<double, 3>{9.5, 0, 0.25};
    pick::Scene scene = pick_scene(*p.app);
    ASSERT_EQ(scene.entities.size(), 1u);
    EXPECT_EQ(scene.entities[0].interpolated, (std::optional<pick::DVec3>{{9.5, 0, 0.25}}));
    EXPECT_EQ(*scene.entities[0].place(), (pick::DVec3{9.5, 0, 0.25}));
    // Never probed, or probed and hidden: not picked.
    EXPECT_FALSE(scene.entities[0].visible);
    boar.probe_clear = true;
    scene = pick_scene(*p.app);
    EXPECT_TRUE(scene.entities[0].visible);
    // The own body is a candidate with the status record, labels scale with
    // the text.
    ASSERT_TRUE(scene.own_body);
    EXPECT_EQ(scene.own_body->people, 2);
    EXPECT_EQ(scene.text_scale, inspect(*p.app).interface_settings().text_scale);
    // The own body hangs on the status record alone in this check: with the record gone the scene
    // offers none, though the app is still in the world.
    panel_layer(*p.app)->play_state.character.reset();
    EXPECT_FALSE(pick_scene(*p.app).own_body);
}

TEST(AppPick, APickWaitsAMomentAfterASheetOpensOrCloses) {
    PanelApp p;
    // The first step takes note of the closed sheet. Picking is allowed right after it, so
    // starting up does not count as a change.
    pick_step(*p.app);
    EXPECT_TRUE(pick::picking_allowed(pick_cover(*p.app), p.t));
    panel_layer(*p.app)->sheet_open = true;
    pick_step(*p.app);
    EXPECT_FALSE(pick::picking_allowed(pick_cover(*p.app), p.t));
    panel_layer(*p.app)->sheet_open = false;
    // The clock moves on before the sheet closes, so the wait must be counted from the closing and
    // not from the opening: 79 ms after it a pick is refused, at 80 ms it is allowed.
    p.t += 10ms;
    pick_step(*p.app);
    EXPECT_FALSE(pick::picking_allowed(pick_cover(*p.app), p.t + 79ms));
    EXPECT_TRUE(pick::picking_allowed(pick_cover(*p.app), p.t + 80ms));
    setup(*p.app).life.reduce_motion = true;
    // Reduced motion lifts the wait: the same instant p.t would otherwise fall within the 80 ms.
    EXPECT_TRUE(pick::picking_allowed(pick_cover(*p.app), p.t));
    setup(*p.app).life.reduce_motion = false;
    setup(*p.app).hud.menu.open = true;
    // A whole second is far past the wait, so it is the open menu that refuses the pick.
    EXPECT_FALSE(pick::picking_allowed(pick_cover(*p.app), p.t + 1s));
}

TEST(AppPick, APressOnATalkSpotGreetsTheResidentAndStopsTheWalk) {
    PanelApp p;
    panel_layer(*p.app)->townsfolk_table.residents.resize(2);
    setup(*p.app).hud.talk_spots = {pick::TalkSpot{.rect = {100, 100, 44, 44}, .entity = 4, .reference = 2}};
    setup(*p.app).acting.action_record.move_target = acting::MoveTarget{};
    // The spot spans x from 100 up to but not including 144 (100 + 44). A press at 144 misses and
    // must leave the walk target alone, while the corner at 100, 100 counts as inside.
    EXPECT_FALSE(press_talk_spot(*p.app, 144, 120)) << "the right edge is outside";
    EXPECT_TRUE(inspect(*p.app).acting.action_record.move_target);
    EXPECT_TRUE(press_talk_spot(*p.app, 100, 100));
    EXPECT_FALSE(inspect(*p.app).acting.action_record.move_target);
    EXPECT_TRUE(panel_layer(*p.app)->townsfolk_open);
    // Nothing over the world takes it while the menu is open or the world
    // does not run.
    panel_layer(*p.app)->close_townsfolk(0);
    setup(*p.app).hud.menu.open = true;
    EXPECT_FALSE(press_talk_spot(*p.app, 110, 110));
    setup(*p.app).hud.menu.open = false;
    setup(*p.app).mirror.link_state.kind = LinkKind::Reconnecting;
    EXPECT_FALSE(press_talk_spot(*p.app, 110, 110));
}

TEST(AppPick, AHarvestsUseClipReachesTheGaitAndTheLandmarkTextTheAlertLine) {
    PanelApp p;
    // run_actions moves the clip request on to the own gait and empties this list, so one harvest
    // does not ask for the clip twice.
    setup(*p.app).acting.action_record.gait_requests = {"use"};
    setup(*p.app).acting.action_record.alert = std::pair{std::string("This tree is a landmark. It is protected."), p.t};
    run_actions(*p.app);
    EXPECT_EQ(inspect(*p.app).view.characters.own_gait.requests, (std::vector<std::string>{"use"}));
    EXPECT_TRUE(inspect(*p.app).acting.action_record.gait_requests.empty());
    ASSERT_TRUE(panel_layer(*p.app)->world_hud.notice);
    EXPECT_EQ(panel_layer(*p.app)->world_hud.notice->text, "This tree is a landmark. It is protected.");
}

}  // namespace
}  // namespace qm_client::walk
