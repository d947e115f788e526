// The world view's hand-offs on small hand-made inputs: the world's switch
// states reaching the walk camera (a gate's wall behind the character pulls
// the eye in only while the gate is shut), and the platforms and the world's
// clock reaching the draw record, replaced whole every frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qm_client/walk/view/world_view.hpp"
#include "qm_formats/testing/tile.hpp"

namespace qm_client::walk::view {
namespace {

constexpr std::uint64_t kGate = 77;
constexpr std::array<double, 3> kFeet{100, 0, 100};
constexpr double kDistance = 5;

// Flat ground far below, and a gate's wall 3.5 m behind the character (the
// camera at yaw 0 looks along +x, so the eye sits west of the pivot).
qm_render::scene::Pack gate_pack() {
    qm_render::scene::Pack pack;
    qm_render::scene::TileData tile;
    tile.server = qm_formats::testing::flat_server_tile(0, 0, -50);
    tile.client.key = {0, 0};
    qm_formats::tile::Prism wall;
    wall.id = 1;
    wall.vertex_count = 4;
    wall.vertices = {{{96, 80}, {96.5f, 80}, {96.5f, 120}, {96, 120}}};
    wall.y_min = -50;
    wall.top = {0, 0, 30};
    wall.switch_id = kGate;
    tile.server.prisms = {wall};
    pack.tiles.push_back(std::move(tile));
    return pack;
}

// How far behind the pivot the eye sits after `frames` frames of 1/60 s.
double eye_distance(WorldView& view, const qm_render::scene::Pack& pack,
                    const std::map<std::uint64_t, std::uint8_t>* switches, int frames = 1) {
    qm_render::camera::Camera camera;
    for (int i = 0; i < frames; ++i) {
        camera = view.move_camera(CameraStep{.pack = &pack,
                                             .place = kFeet,
                                             .yaw = 0,
                                             .pitch = 0,
                                             .distance = kDistance,
                                             .dt = 1.0 / 60,
                                             .trunks = std::nullopt,
                                             .switches = switches,
                                             .remote_entities = 0});
    }
    const double dx = camera.position[0] - kFeet[0];
    const double dz = camera.position[2] - kFeet[2];
    return std::sqrt(dx * dx + dz * dz);
}

TEST(WorldViewCamera, AShutGateKeepsItsWallAndAnOpenOneDoesNot) {
    const qm_render::scene::Pack pack = gate_pack();
    struct Case {
        std::string name;
        std::optional<std::map<std::uint64_t, std::uint8_t>> switches;
        bool pulled_in;
    };
    const std::vector<Case> cases = {
        {"shut (state 1)", std::map<std::uint64_t, std::uint8_t>{{kGate, 1}}, true},
        {"any nonzero state is shut", std::map<std::uint64_t, std::uint8_t>{{kGate, 200}}, true},
        {"open (state 0)", std::map<std::uint64_t, std::uint8_t>{{kGate, 0}}, false},
        {"another site open", std::map<std::uint64_t, std::uint8_t>{{kGate + 1, 0}}, true},
        {"no switch map", std::nullopt, true},
    };
    for (const Case& c : cases) {
        WorldView view;
        const double d = eye_distance(view, pack, c.switches ? &*c.switches : nullptr);
        if (c.pulled_in) {
            EXPECT_LT(d, 3.5) << c.name;
        } else {
            EXPECT_GT(d, 4.5) << c.name;
        }
    }
}

TEST(WorldViewCamera, OpeningTheGateLetsTheEyeBackOutWithoutAFreshGathering) {
    const qm_render::scene::Pack pack = gate_pack();
    WorldView view;
    const std::map<std::uint64_t, std::uint8_t> shut{{kGate, 1}};
    EXPECT_LT(eye_distance(view, pack, &shut), 3.5);
    const std::map<std::uint64_t, std::uint8_t> open{{kGate, 0}};
    EXPECT_GT(eye_distance(view, pack, &open, 120), 4.5);
    ASSERT_TRUE(view.state().camera_input);
    EXPECT_EQ(view.state().camera_input->site_switches, (std::map<std::uint64_t, bool>{{kGate, false}}));
    // Shut again: the map is written whole, so the wall is back.
    EXPECT_LT(eye_distance(view, pack, &shut, 120), 3.5);
    EXPECT_EQ(view.state().walk_camera.site_switches, (std::map<std::uint64_t, bool>{{kGate, true}}));
}

TEST(WorldViewRecord, MovedPartsAndTheLeafTickFollowEachFrame) {
    WorldView view;
    const qm_render::camera::Camera camera;
    // Before the world's state came: nothing moved, the renderer keeps its clock.
    qm_render::gpu::DrawRecord before = view.record(camera);
    ASSERT_NE(before.moved_parts, nullptr);
    EXPECT_TRUE(before.moved_parts->empty());
    EXPECT_EQ(before.leaf_tick, nullptr);

    const std::vector<session::app::PlatformView> two = {{.id = 5, .x = 1.5, .y = 2, .z = -3, .heading = 100},
                                                         {.id = 9, .x = 600.25, .y = 0, .z = 7, .heading = 0}};
    view.world_step(WorldInput{.platforms = two, .tick = 10, .rate = 20, .local_entity = 4, .clock = std::nullopt});
    qm_render::gpu::DrawRecord first = view.record(camera);
    const std::map<std::uint64_t, qm_render::gpu::WorldPoint> both{{5, {1.5, 2, -3}}, {9, {600.25, 0, 7}}};
    EXPECT_EQ(*first.moved_parts, both);
    ASSERT_NE(first.leaf_tick, nullptr);
    EXPECT_EQ(first.leaf_tick->tick, 10u);
    EXPECT_EQ(first.leaf_tick->rate, 20u);
    EXPECT_EQ(first.leaf_tick->local_entity, 4u);
    EXPECT_FALSE(first.leaf_tick->clock);

    // The next tick: one platform left the view, the other moved on; the
    // clock came with the weather.
    const std::vector<session::app::PlatformView> one = {{.id = 9, .x = 601, .y = 0.5, .z = 7, .heading = 0}};
    view.world_step(WorldInput{.platforms = one,
                               .tick = 11,
                               .rate = 20,
                               .local_entity = 4,
                               .clock = qm_render::gpu::LeafClockValue{.wind = 0.25f, .epoch = 1'000}});
    qm_render::gpu::DrawRecord second = view.record(camera);
    const std::map<std::uint64_t, qm_render::gpu::WorldPoint> moved_on{{9, {601, 0.5, 7}}};
    EXPECT_EQ(*second.moved_parts, moved_on);
    EXPECT_EQ(second.leaf_tick->tick, 11u);
    ASSERT_TRUE(second.leaf_tick->clock);
    EXPECT_EQ(second.leaf_tick->clock->wind, 0.25f);
    EXPECT_EQ(second.leaf_tick->clock->epoch, 1'000);
}

}  // namespace
}  // namespace qm_client::walk::view
