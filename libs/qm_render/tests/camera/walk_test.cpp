// The walk camera on small hand-made packs: the free placement behind the
// pivot, the clamps, the obstacles it gathers and keeps, the clearance of the
// ground, and the cover it reports.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_formats/testing/tile.hpp"
#include "qm_render/camera/walk.hpp"

namespace qm_render::camera {
namespace {

namespace fmt = qm_formats;
namespace ft = qm_formats::testing;

scene::Pack flat_pack(float height = 0) {
    scene::Pack pack;
    scene::TileData tile;
    tile.server = ft::flat_server_tile(0, 0, height);
    tile.client.key = {0, 0};
    pack.tiles.push_back(std::move(tile));
    return pack;
}

fmt::tile::Cylinder cylinder(std::uint64_t id, float x, float z, float radius, std::optional<std::uint64_t> site = {}) {
    fmt::tile::Cylinder c;
    c.id = id;
    c.centre_x = x;
    c.centre_z = z;
    c.radius = radius;
    c.bottom = 0;
    c.top = 10;
    c.switch_id = site;
    return c;
}

void expect_near(const DVec3& a, const DVec3& b, double tolerance = 1e-9) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

constexpr DVec3 kFeet = {100, 0, 100};
constexpr DVec3 kStill = {0, 0, 0};

TEST(WalkCamera, AFreeViewSitsBehindThePivotOverTheRightShoulder) {
    const scene::Pack pack = flat_pack(-50);
    struct Case {
        double distance, dt, behind;
    };
    // The distance is held to 0.4..16 and the frame time to 0.1 s.
    for (const Case& c : {Case{5, 1.0 / 60, 5}, Case{20, 0.5, 16}, Case{0.2, 0.1, 0.4}}) {
        WalkCamera walk;
        const Camera cam = walk.update(pack, kFeet, kStill, 0, 0, c.distance, c.dt);
        // Yaw 0 looks along +x; the right of the screen is -z.
        const DVec3 pivot = {100, kPivotHeight, 100};
        if (c.behind > 0.5) {
            expect_near(cam.position, {pivot[0] - 0.999 * c.behind, pivot[1], pivot[2] - 0.999 * 0.32});
            EXPECT_EQ(walk.current(), 0u);
            EXPECT_FALSE(walk.close_mode());
        }
        EXPECT_EQ(cam.fov_y, 1.0471976f);
        EXPECT_EQ(cam.near, 0.1f);
        EXPECT_FALSE(cam.ortho);
        EXPECT_EQ(cam.cover_fade, 0.0f);
    }
}

TEST(WalkCamera, WithoutTilesTheEyeSitsOnThePivot) {
    WalkCamera walk;
    const Camera cam = walk.update(scene::Pack{}, kFeet, kStill, 0.3, 0.2, 5, 0.016);
    expect_near(cam.position, {100, kPivotHeight, 100});
    // With nothing to look along the input yaw and pitch stand.
    EXPECT_EQ(cam.yaw, 0.3);
    EXPECT_EQ(cam.pitch, 0.2);
}

TEST(WalkCamera, GroundClearance) {
    scene::Pack pack = flat_pack(10);
    WalkCamera walk;
    const std::span<const scene::TileData> tiles = pack.tiles;
    // Above the ground all the way.
    EXPECT_EQ(walk.clearance(tiles, {10, 12, 10}, {30, 12, 10}, true), 1.0);
    // Sinking to 0.14 m above the ground a quarter of the way: 12 -> 4, the
    // limit 10.14 reached at (12 - 10.14) / 8.
    EXPECT_NEAR(walk.clearance(tiles, {10, 12, 10}, {30, 4, 10}, true), (12 - 10.14) / 8, 1e-9);
    // Starting under the ground and rising is let through its first stretch
    // (to the grid line x = 12): out by then it goes on, still under it stops there.
    EXPECT_EQ(walk.clearance(tiles, {10, 9.9, 10}, {30, 20, 10}, true), 1.0);
    EXPECT_NEAR(walk.clearance(tiles, {10, 9, 10}, {30, 14, 10}, true), 0.1, 1e-12);
    // Sinking is stopped at once.
    EXPECT_EQ(walk.clearance(tiles, {10, 9, 10}, {30, 8, 10}, true), 0.0);
    // Leaving the loaded tile: stopped at the last grid line before it (x = 512 of 500..520).
    EXPECT_NEAR(walk.clearance(tiles, {500, 12, 10}, {520, 12, 10}, true), 0.6, 1e-9);
    // Over a hole the ground is not there.
    auto& holes = pack.tiles[0].server.holes;
    for (std::uint32_t c = 2; c < 8; ++c) holes.bytes[(2 * 128 + c) / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    EXPECT_EQ(walk.clearance(tiles, {10, 9, 10}, {30, 9, 10}, true), 1.0);
}

TEST(WalkCamera, GatheredObstaclesAndTheirSwitches) {
    scene::Pack pack = flat_pack(-50);
    auto& server = pack.tiles[0].server;
    server.cylinders = {cylinder(1, 95, 100, 0.5f), cylinder(2, 105, 100, 0.5f, 77), cylinder(3, 300, 300, 1)};
    fmt::tile::Prism prism;
    prism.id = 4;
    prism.vertex_count = 3;
    prism.vertices = {{{110, 90}, {112, 90}, {111, 92}}};
    prism.top = {0, 0, 5};
    server.prisms = {prism};
    fmt::client::CameraBlocker wall;
    wall.centre = {100, 2, 96};
    wall.half_extents = {2, 2, 0.5f};
    wall.kind = 3;
    wall.part = 6;
    fmt::client::CameraBlocker fixed = wall;
    fixed.part = fmt::client::kNoPart;
    fixed.centre = {100, 2, 104};
    pack.tiles[0].client.camera_blockers = {wall, fixed};

    WalkCamera walk;
    walk.update(pack, kFeet, kStill, 0, 0, 5, 0.016);
    const std::vector<Obstacle>& obstacles = walk.obstacles();
    // The far cylinder (300, 300) is out of reach (5 + 20 m).
    ASSERT_EQ(obstacles.size(), 5u);
    EXPECT_EQ(std::get<Solid>(obstacles[2].shape).planes.size(), 5u);
    EXPECT_EQ(obstacles[3].kind, ObstacleKind::Blocker);
    EXPECT_EQ(obstacles[3].index, 6);
    EXPECT_EQ(obstacles[3].code, 3);
    EXPECT_EQ(obstacles[4].kind, ObstacleKind::Fixed);

    const std::span<const scene::TileData> tiles = pack.tiles;
    const DVec3 pivot = {100, kPivotHeight, 100};
    // Towards -x: the cylinder at 95 stops the eye at 4.36 of 10 m.
    EXPECT_NEAR(walk.clearance(tiles, pivot, {90, kPivotHeight, 100}, true), (5 - 0.64) / 10, 1e-9);
    // Towards +x the switched cylinder: on, then off.
    EXPECT_NEAR(walk.clearance(tiles, pivot, {110, kPivotHeight, 100}, true), (5 - 0.64) / 10, 1e-9);
    walk.site_switches = {{77, false}};
    EXPECT_EQ(walk.clearance(tiles, pivot, {110, kPivotHeight, 100}, true), 1.0);
    // The part blocker counts only with `all`; the fixed one always.
    EXPECT_LT(walk.clearance(tiles, pivot, {100, kPivotHeight, 90}, true), 1.0);
    EXPECT_EQ(walk.clearance(tiles, pivot, {100, kPivotHeight, 90}, false), 1.0);
    EXPECT_LT(walk.clearance(tiles, pivot, {100, kPivotHeight, 110}, false), 1.0);
    // A segment starting inside a shape is not stopped by it.
    EXPECT_EQ(walk.clearance(tiles, {95, 2, 100}, {95, 2, 90}, false), 1.0);

    // Trunks: radius 0 drops the cylinder, another radius and height replace its own.
    const std::vector<std::pair<std::uint64_t, std::pair<float, float>>> trunks = {{77, {0.0f, 3.0f}}};
    walk.set_trunks(trunks);
    walk.update(pack, kFeet, kStill, 0, 0, 5, 0.016);
    EXPECT_EQ(walk.obstacles().size(), 4u);
    const std::vector<std::pair<std::uint64_t, std::pair<float, float>>> standing = {{77, {0.25f, 3.0f}}};
    walk.set_trunks(standing);
    walk.update(pack, kFeet, kStill, 0, 0, 5, 0.016);
    const Cylinder& trunk = std::get<Cylinder>(walk.obstacles()[1].shape);
    EXPECT_EQ(trunk.radius, 0.25);
    EXPECT_EQ(trunk.top, 3.0);
}

TEST(WalkCamera, TheObstacleListIsKeptNearWhereItWasGathered) {
    scene::Pack pack = flat_pack(-50);
    WalkCamera walk;
    walk.update(pack, kFeet, kStill, 0, 0, 5, 0.016);
    ASSERT_TRUE(walk.obstacles().empty());
    pack.tiles[0].server.cylinders = {cylinder(1, 90, 90, 0.5f)};
    walk.update(pack, {105.9, 0, 100}, kStill, 0, 0, 5, 0.016);
    EXPECT_TRUE(walk.obstacles().empty());
    walk.update(pack, {100, 0, 100}, kStill, 0, 0, 4, 0.016);  // a shorter distance keeps it too
    EXPECT_TRUE(walk.obstacles().empty());
    walk.update(pack, {106.1, 0, 100}, kStill, 0, 0, 5, 0.016);
    EXPECT_EQ(walk.obstacles().size(), 1u);
    pack.tiles[0].server.cylinders.clear();
    walk.update(pack, {106.1, 0, 100}, kStill, 0, 0, 6, 0.016);  // a longer one gathers again
    EXPECT_TRUE(walk.obstacles().empty());
}

TEST(WalkCamera, UnderCoverTheEyeLooksThroughPartsAndReportsThem) {
    scene::Pack pack = flat_pack(-50);
    fmt::client::CameraZone zone;
    zone.flag = 1;
    zone.footprint = {{90, 90}, {110, 90}, {110, 110}, {90, 110}};
    zone.bottom = -1;
    zone.top = 5;
    fmt::client::CameraBlocker wall;
    wall.centre = {97, 2, 100};
    wall.half_extents = {0.3f, 3, 3};
    wall.kind = 3;
    wall.part = 4;
    pack.tiles[0].client.camera_zones = {zone};
    pack.tiles[0].client.camera_blockers = {wall};

    WalkCamera walk;
    const Camera cam = walk.update(pack, kFeet, kStill, 0, 0, 5, 0.1);
    // The eye went through the wall, which is now cover.
    EXPECT_LT(cam.position[0], 96.0);
    EXPECT_EQ(walk.cover(), (std::set<CoverKey>{CoverKey{CoverKey::Kind::Blocker, 0, 0, 4}}));
    EXPECT_EQ(cam.cover_code, 3);
    EXPECT_NEAR(cam.cover_fade, 1 - std::exp(-1.6), 1e-6);

    // High above the zone and the wall (far enough for the eye to be placed at
    // once) nothing covers, and the cover fades out.
    // The cover is held for 0.12 s, so the first frame still fades in.
    const Camera held = walk.update(pack, {100, 30, 100}, kStill, 0, 0, 5, 0.1);
    EXPECT_GT(held.cover_fade, cam.cover_fade);
    Camera out = walk.update(pack, {100, 30, 100}, kStill, 0, 0, 5, 0.1);
    EXPECT_LT(out.cover_fade, held.cover_fade);
    EXPECT_FALSE(walk.cover().empty());  // kept while it fades
    for (int i = 0; i < 40; ++i) out = walk.update(pack, {100, 30, 100}, kStill, 0, 0, 5, 0.1);
    EXPECT_EQ(out.cover_fade, 0.0f);
    EXPECT_TRUE(walk.cover().empty());
}

TEST(WalkCamera, AWallOnTheCurrentLineSwitchesAtOnceAndFlipsTheShoulder) {
    scene::Pack pack = flat_pack(-50);
    WalkCamera walk;
    walk.update(pack, kFeet, kStill, 0, 0, 5, 0.016);
    ASSERT_EQ(walk.current(), 0u);
    // A wall 1 m behind the pivot on the right of the orbit line: it leaves
    // candidates 0, 1, 3, 4 and 5 a fifth of their way or less; only the left
    // shoulder (candidate 2) is free.
    fmt::client::CameraBlocker wall;
    wall.centre = {99, 1.45f, 99.55f};
    wall.half_extents = {0.1f, 1, 0.35f};
    wall.part = fmt::client::kNoPart;
    pack.tiles[0].client.camera_blockers = {wall};
    walk.set_trunks({});  // gathers again
    const Camera switched = walk.update(pack, kFeet, kStill, 0, 0, 5, 0.016);
    // The left shoulder becomes candidate 1 of the flipped side; this frame
    // still shows the old placement, stopped at the wall.
    EXPECT_EQ(walk.current(), 1u);
    EXPECT_EQ(walk.side(), -1.0);
    EXPECT_GT(switched.position[0], 98.0);
    Camera cam = switched;
    for (int i = 0; i < 60; ++i) cam = walk.update(pack, kFeet, kStill, 0, 0, 5, 0.016);
    EXPECT_EQ(walk.current(), 1u);
    // Now behind the pivot on the left: +z is left of the screen at yaw 0.
    EXPECT_LT(cam.position[0], 97.0);
    EXPECT_GT(cam.position[2], 100.5);
}

TEST(WalkCamera, TooCloseTheEyeFallsBackThroughPartsForAtLeastOneAndAHalfSeconds) {
    scene::Pack pack = flat_pack(-50);
    // A wall of a building 0.4 m behind the pivot stops every candidate within 0.4 m.
    fmt::client::CameraBlocker wall;
    wall.centre = {99.6f, 1.45f, 100};
    wall.half_extents = {0.05f, 3, 3};
    wall.kind = 3;
    wall.part = 2;
    pack.tiles[0].client.camera_blockers = {wall};
    WalkCamera walk;
    Camera cam = walk.update(pack, kFeet, kStill, 0, 0, 5, 0.1);
    ASSERT_TRUE(walk.close_mode());
    // The fallback ignores parts: the eye stands the whole distance behind.
    EXPECT_NEAR(cam.position[0], 100 - 0.999 * 5, 1e-9);
    for (int frame = 2; frame <= 5; ++frame) cam = walk.update(pack, kFeet, kStill, 0, 0, 5, 0.1);
    EXPECT_TRUE(walk.close_mode());
    // The part goes; the placements are free again, yet the fallback holds
    // until it has lasted 1.5 s.
    pack.tiles[0].client.camera_blockers.clear();
    walk.set_trunks({});
    for (int frame = 6; frame <= 16; ++frame) {
        walk.update(pack, kFeet, kStill, 0, 0, 5, 0.1);
        EXPECT_TRUE(walk.close_mode()) << frame;
    }
    walk.update(pack, kFeet, kStill, 0, 0, 5, 0.1);
    EXPECT_FALSE(walk.close_mode());
}

}  // namespace
}  // namespace qm_render::camera
