// What the pointer lies over in hand-made scenes, and what lies within reach
// of the player: nearest hit, hidden and switched-off shapes, prompts, the
// plant lists, services, the ground under a click and sight probes.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_client/walk/pick/pick.hpp"

namespace {

namespace pick = qm_client::walk::pick;
namespace scene = qm_render::scene;
using pick::DVec3;

constexpr double kPi = 3.14159265358979323846;

// A camera at (0, 1.5, 0) looking along +x, level; the window 960 x 540.
qm_render::camera::Camera level_camera() {
    qm_render::camera::Camera c;
    c.position = {0, 1.5, 0};
    c.yaw = 0;
    c.pitch = 0;
    c.fov_y = 1.0f;
    return c;
}
constexpr float kW = 960, kH = 540;

scene::Pack pack_with_bodies() {
    scene::Pack pack;
    pack.bodies.resize(3);
    pack.bodies[0].height = 1.8f;
    pack.bodies[1].height = 1.0f;  // boar
    pack.bodies[2].height = 2.0f;  // resident
    pack.creature_bodies[3] = 1;
    pack.townsfolk_bodies[1] = 2;
    return pack;
}

struct Fixture {
    scene::Pack pack = pack_with_bodies();
    std::vector<pick::Entity> entities;
    std::vector<pick::Door> doors;
    std::vector<qm_formats::items::ServicePoint> services;
    std::vector<pick::Rect> prompts;
    std::vector<pick::TalkSpot> spots;

    pick::Scene scene() const {
        pick::Scene s;
        s.pack = &pack;
        s.camera = level_camera();
        s.width = kW;
        s.height = kH;
        s.own = pick::FVec3{0, 0, 0};
        s.entities = entities;
        s.doors = doors;
        s.services = services;
        s.use_prompts = prompts;
        s.talk_spots = spots;
        return s;
    }
};

pick::Entity standing(std::uint64_t id, double x, double z = 0) {
    pick::Entity e;
    e.id = id;
    e.newest = DVec3{x, 0, z};
    e.health = 100;
    return e;
}

// The window centre looks straight along +x at eye height.
constexpr double kCx = kW / 2, kCy = kH / 2;

TEST(ScreenRay, CentreLooksAlongTheHeadingAndCornersSpreadByTheFieldOfView) {
    auto camera = level_camera();
    camera.yaw = kPi / 2;  // along +z
    const DVec3 d = pick::screen_ray(camera, kW, kH, kCx, kCy);
    EXPECT_NEAR(d[0], 0, 1e-12);
    EXPECT_NEAR(d[1], 0, 1e-12);
    EXPECT_NEAR(d[2], 1, 1e-12);
    // The top edge of the window is half the vertical field of view up.
    const DVec3 top = pick::screen_ray(level_camera(), kW, kH, kCx, 0);
    EXPECT_NEAR(std::atan2(top[1], top[0]), 0.5, 1e-9);
    // The right edge is to the right (towards -z when facing +x).
    const DVec3 right = pick::screen_ray(level_camera(), kW, kH, kW, kCy);
    EXPECT_LT(right[2], 0);
    EXPECT_NEAR(right[0] * right[0] + right[1] * right[1] + right[2] * right[2], 1, 1e-12);
}

TEST(ScreenRay, AgreesWithTheRenderersProjection) {
    // A point along the ray through a window point is drawn at that point.
    auto camera = level_camera();
    camera.yaw = 2.1;
    camera.pitch = 0.25;
    const auto m = camera.view_projection(kW / kH);
    for (const auto& [px, py] : std::vector<std::pair<double, double>>{{100, 50}, {480, 270}, {900, 500}, {20, 520}}) {
        const DVec3 d = pick::screen_ray(camera, kW, kH, px, py);
        const auto clip = qm_render::math::transform(
            m, {static_cast<float>(9 * d[0]), static_cast<float>(9 * d[1]), static_cast<float>(9 * d[2]), 1});
        EXPECT_NEAR((clip[0] / clip[3] + 1) / 2 * kW, px, 0.01) << px << "," << py;
        EXPECT_NEAR((1 - clip[1] / clip[3]) / 2 * kH, py, 0.01) << px << "," << py;
    }
}

TEST(ScreenRay, ScreenPointIsItsInverse) {
    auto camera = level_camera();
    camera.yaw = 0.7;
    camera.pitch = -0.3;
    for (const auto& [px, py] : std::vector<std::pair<double, double>>{{10, 20}, {480, 270}, {900, 500}}) {
        const DVec3 d = pick::screen_ray(camera, kW, kH, px, py);
        const DVec3 p{camera.position[0] + 7 * d[0], camera.position[1] + 7 * d[1], camera.position[2] + 7 * d[2]};
        const auto back = pick::screen_point(camera, kW, kH, p);
        ASSERT_TRUE(back);
        EXPECT_NEAR((*back)[0], px, 1e-6);
        EXPECT_NEAR((*back)[1], py, 1e-6);
    }
    EXPECT_FALSE(pick::screen_point(camera, kW, kH, {-10 * std::cos(0.7), 1.5, -10 * std::sin(0.7)}));
}

TEST(RayCylinder, HitsTheSideOrTheCapsAheadOnly) {
    struct Case {
        const char* name;
        DVec3 origin, dir;
        std::optional<double> t;
    };
    const double s = std::sqrt(0.5);
    const std::vector<Case> cases = {
        {"side", {-5, 1, 0}, {1, 0, 0}, 4.0},
        {"side from inside", {0, 1, 0}, {1, 0, 0}, 1.0},
        {"above the top", {-5, 3, 0}, {1, 0, 0}, std::nullopt},
        {"top cap from above", {0.5, 10, 0}, {0, -1, 0}, 8.0},
        {"bottom cap from below", {0, -3, 0}, {0, 1, 0}, 3.0},
        {"behind", {5, 1, 0}, {1, 0, 0}, std::nullopt},
        {"passing by", {-5, 1, 2}, {1, 0, 0}, std::nullopt},
        {"slanted into the top", {-2, 4, 0}, {s, -s, 0}, std::sqrt(2.0) * 2},
    };
    for (const auto& c : cases) {
        const auto t = pick::ray_cylinder(0, 0, 1, 0, 2, c.origin, c.dir);
        ASSERT_EQ(t.has_value(), c.t.has_value()) << c.name;
        if (t) {
            EXPECT_NEAR(*t, *c.t, 1e-9) << c.name;
        }
    }
}

TEST(RayTriangle, NeedsTheInsideAndAPositiveDistance) {
    const DVec3 a{2, -1, -1}, b{2, -1, 1}, c{2, 1, 0};
    EXPECT_NEAR(pick::ray_triangle({0, 0, 0}, {1, 0, 0}, a, b, c).value_or(-1), 2, 1e-12);
    EXPECT_FALSE(pick::ray_triangle({0, 0, 0}, {-1, 0, 0}, a, b, c));      // behind
    EXPECT_FALSE(pick::ray_triangle({0, 0, 2}, {1, 0, 0}, a, b, c));       // beside
    EXPECT_FALSE(pick::ray_triangle({0, 0, 0}, {0, 0, 1}, a, b, c));       // parallel
}

TEST(PickAt, TheNearestEntityWinsAndHiddenOnesAreSkipped) {
    Fixture f;
    f.entities = {standing(1, 9), standing(2, 5), standing(3, 3)};
    f.entities[2].visible = false;  // nearest, but not shown
    const auto p = pick::pick_at(f.scene(), kCx, kCy);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hover, (pick::Hover{true, 2}));
    // A plain character highlights but is nothing to act on.
    EXPECT_FALSE(p->use);
}

TEST(PickAt, APointerOutsideTheWindowOrWithoutCameraPicksNothing) {
    Fixture f;
    f.entities = {standing(1, 5)};
    ASSERT_TRUE(pick::pick_at(f.scene(), kCx, kCy));
    for (const auto& [x, y] : std::vector<std::pair<double, double>>{{-1, kCy}, {kW, kCy}, {kCx, kH}, {kCx, -0.5}})
        EXPECT_FALSE(pick::pick_at(f.scene(), x, y)) << x << "," << y;
    auto s = f.scene();
    s.camera.reset();
    EXPECT_FALSE(pick::pick_at(s, kCx, kCy));
}

TEST(PickAt, ALiveCreatureIsATargetAndADownedOneOnlyHighlights) {
    Fixture f;
    pick::Entity boar = standing(7, 5);
    boar.creature = 3;
    // The boar's body is 1 m tall: a ray at eye height passes over it.
    auto s = f.scene();
    s.camera->position = {0, 0.5, 0};
    f.entities = {boar};
    s.entities = f.entities;
    auto p = pick::pick_at(s, kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_EQ(p->use->target, (pick::Target{pick::CreatureTarget{7}}));
    f.entities[0].health = 0;
    p = pick::pick_at(s, kCx, kCy);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hover, (pick::Hover{true, 7}));
    EXPECT_FALSE(p->use);
    s.camera->position = {0, 1.5, 0};
    EXPECT_FALSE(pick::pick_at(s, kCx, kCy)) << "the ray passes over the boar's 1 m body";
}

TEST(PickAt, TownsfolkAreNearWithinFourMetres) {
    Fixture f;
    pick::Entity smith = standing(4, 3.9);
    smith.townsfolk = 1;
    f.entities = {smith};
    auto p = pick::pick_at(f.scene(), kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_EQ(p->use->target, (pick::Target{pick::TownsfolkTarget{4, 1}}));
    EXPECT_TRUE(p->use->near);
    f.entities[0].newest = DVec3{4.2, 0, 0};
    p = pick::pick_at(f.scene(), kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_FALSE(p->use->near);
}

// A tile with one square prism (2 m side, 3 m tall) centred at local
// (x, 0.5) and the given switch id.
scene::TileData tile_with_prism(double x, std::optional<std::uint64_t> switch_id, std::uint64_t collider) {
    scene::TileData tile;
    qm_formats::tile::Prism prism;
    prism.id = collider;
    prism.vertex_count = 4;
    prism.y_min = 0;
    prism.top.constant = 3;
    prism.switch_id = switch_id;
    const auto fx = static_cast<float>(x);
    prism.vertices[0] = {fx - 1, -0.5f};
    prism.vertices[1] = {fx + 1, -0.5f};
    prism.vertices[2] = {fx + 1, 1.5f};
    prism.vertices[3] = {fx - 1, 1.5f};
    tile.server.prisms.push_back(prism);
    return tile;
}

TEST(PickAt, DoorsAreHitByTheirSwitchedCollidersOnly) {
    Fixture f;
    // A wall without a switch and a collider of an unlisted switch stand in
    // front of the door: neither is a door, and neither blocks the pick.
    f.pack.tiles.push_back(tile_with_prism(3, std::nullopt, 1));
    f.pack.tiles.push_back(tile_with_prism(4, 99, 2));
    f.pack.tiles.push_back(tile_with_prism(6, 42, 3));
    f.doors = {pick::Door{.id = 42, .position = {6, 0, 0.5}, .open = 1, .selected = 1, .bytes = {1, 2, 3, 4, 5, 6}}};
    f.entities = {standing(1, 9)};
    const auto p = pick::pick_at(f.scene(), kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_EQ(p->hover, (pick::Hover{false, 42}));
    EXPECT_EQ(p->use->target, (pick::Target{pick::DoorTarget{42}}));
    EXPECT_EQ(p->use->selected, 1);
    EXPECT_EQ(p->use->door_bytes, (std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}));
    // With the door nearer than the character behind it the door wins; an
    // entity in front wins over the door.
    f.entities = {standing(1, 2)};
    const auto q = pick::pick_at(f.scene(), kCx, kCy);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->hover.id, 1u);
}

TEST(PickAt, ADoorLabelNearThePlayerIsHitAboveTheDoor) {
    Fixture f;
    f.doors = {pick::Door{.id = 5, .position = {10, 0, 0}}};
    auto s = f.scene();
    const auto label = pick::screen_point(*s.camera, kW, kH, {10, 4, 0});
    ASSERT_TRUE(label);
    const double scale = std::max(kH / 720.0, 0.5);
    // Just under the top edge of the box, and just outside its half width.
    const double top = std::max((*label)[1] - 58 * scale, 8 * scale);
    auto p = pick::pick_at(s, (*label)[0], top + 1);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hover, (pick::Hover{false, 5}));
    EXPECT_FALSE(pick::pick_at(s, (*label)[0] + 110 * scale + 1, top + 1));
    // Beyond 20 m from the player the label is not offered.
    f.doors[0].position = {21, 0, 0};
    s = f.scene();
    const auto far = pick::screen_point(*s.camera, kW, kH, {21, 4, 0});
    EXPECT_FALSE(pick::pick_at(s, (*far)[0], std::max((*far)[1] - 58 * scale, 8 * scale) + 1));
}

TEST(PickAt, TalkSpotsAndUsePromptsWinOverAnythingFarther) {
    Fixture f;
    f.entities = {standing(1, 1)};
    f.spots = {pick::TalkSpot{.rect = {kCx - 5, kCy - 5, 10, 10}, .entity = 8, .reference = 2}};
    auto p = pick::pick_at(f.scene(), kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_EQ(p->use->target, (pick::Target{pick::TownsfolkTarget{8, 2}}));
    EXPECT_TRUE(p->use->near);
    // The right and bottom edges are outside the spot.
    p = pick::pick_at(f.scene(), kCx + 5, kCy);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hover.id, 1u);

    // A use prompt counts only while a service is in reach.
    f.spots.clear();
    f.prompts = {pick::Rect{kCx - 5, kCy - 5, 10, 10}};
    f.services = {qm_formats::items::ServicePoint{.kind = pick::kServiceMailbox, .position = {50, 0, 50}, .radius = 2}};
    p = pick::pick_at(f.scene(), kCx, kCy);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hover.id, 1u);
    EXPECT_FALSE(p->at_service);
    f.services[0].position = {0, 0, 3};
    p = pick::pick_at(f.scene(), kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_TRUE(p->at_service);
    EXPECT_EQ(p->use->target, (pick::Target{pick::ServiceTarget{0}}));
    EXPECT_TRUE(p->use->in_reach);
    EXPECT_EQ(p->use->service_kind, pick::kServiceMailbox);
}

TEST(PickAt, TheOwnBodyHighlightsOnlyWithTheCameraBackFromIt) {
    Fixture f;
    auto s = f.scene();
    s.camera->position = {-3, 1.5, 0};
    s.own_body = pick::Appearance{1, 1, 0};
    s.camera_distance = 3;
    auto p = pick::pick_at(s, kCx, kCy);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->hover, (pick::Hover{true, 0}));
    s.camera_distance = 0.49;
    EXPECT_FALSE(pick::pick_at(s, kCx, kCy));
}

TEST(Services, ReachIsTheRadiusButAtLeastFourMetres) {
    struct Case {
        float radius;
        double distance;
        bool in;
    };
    for (const Case c : {Case{2.5f, 4.0, true}, Case{2.5f, 4.01, false}, Case{6, 6.0, true}, Case{6, 6.01, false}}) {
        const std::vector<qm_formats::items::ServicePoint> points{{.kind = 0, .position = {0, 0, 0}, .radius = c.radius}};
        EXPECT_EQ(pick::nearest_service(points, {c.distance, 0, 0}).has_value(), c.in) << c.radius << " " << c.distance;
        EXPECT_EQ(pick::services_in_reach(points, {0, c.distance, 0}).size(), c.in ? 1u : 0u);
    }
}

TEST(Services, TheFlightPointIsChosenButTheBankIsListedFirst) {
    const std::vector<qm_formats::items::ServicePoint> points{
        {.kind = pick::kServiceShrine, .position = {0, 0, 1}, .radius = 1},
        {.kind = pick::kServiceBank, .position = {1, 0, 0}, .radius = 1},
        {.kind = pick::kServiceFlight, .position = {2, 0, 0}, .radius = 1},
        {.kind = pick::kServiceBank, .position = {0, 0, 2}, .radius = 1},
        {.kind = pick::kServiceMailbox, .position = {90, 0, 0}, .radius = 1},
    };
    EXPECT_EQ(pick::nearest_service(points, {0, 0, 0}), 2u);
    EXPECT_EQ(pick::services_in_reach(points, {0, 0, 0}),
              (std::vector<std::uint8_t>{pick::kServiceBank, pick::kServiceFlight, pick::kServiceShrine}));
    EXPECT_FALSE(pick::nearest_service({}, {0, 0, 0}));
}

// Live plants: sites planted by tile-local position with their state
// bytes; `plants()` builds the site lists and the per-chunk state lists.
struct Garden {
    struct Planted {
        qm_core::TileKey tile;
        std::uint8_t layer = 0;
        qm_formats::plant::Site site;
        std::uint8_t state = 0;
    };
    std::vector<Planted> planted;
    std::map<qm_core::TileKey, pick::PlantTile> tiles;  // slot tables and landmarks

    void herb(std::int32_t tx, std::int32_t tz, std::uint32_t id, float x, float z, std::uint8_t state,
              std::uint16_t species = 77) {
        planted.push_back({{tx, tz}, pick::kHerbLayer, {.id = id, .x = x, .y = 0, .z = z, .state = {}}, state});
        auto& herbs = tiles[{tx, tz}].herbs;
        herbs.harvestable[state & 15] = true;
        herbs.species[state & 15] = species;
    }
    void tree(std::int32_t tx, std::int32_t tz, std::uint32_t id, float x, float z, std::uint8_t state) {
        planted.push_back({{tx, tz}, pick::kTreeLayer, {.id = id, .x = x, .y = 0, .z = z, .state = {}}, state});
        tiles[{tx, tz}];
    }
    pick::Plants plants() const {
        pick::Plants out;
        out.tiles = tiles;
        for (auto& [key, tile] : out.tiles) {
            for (const std::uint8_t layer : {pick::kHerbLayer, pick::kTreeLayer}) {
                std::vector<qm_formats::plant::Site> sites;
                std::map<std::uint32_t, std::uint8_t> states;
                for (const auto& p : planted) {
                    if (p.tile != key || p.layer != layer) continue;
                    sites.push_back(p.site);
                    states[p.site.id] = p.state;
                }
                auto& cls = layer == pick::kHerbLayer ? tile.herbs : tile.trees;
                cls.sites = qm_formats::plant::SiteList::from_sites(std::move(sites));
                for (std::size_t chunk = 0; chunk < qm_formats::plant::kChunkCount; ++chunk) {
                    const auto list = cls.sites.chunk(chunk);
                    if (list.empty()) continue;
                    auto& bytes = out.states[{key.x, key.z, static_cast<std::uint8_t>(chunk), layer}];
                    for (const auto& site : list) bytes.push_back(states.at(site.id));
                }
            }
        }
        return out;
    }
};

TEST(Plants, OnlyRipeHarvestableHerbsAreListedNearestFirst) {
    Garden g;
    g.herb(0, 0, 1, 3, 0.5, 0x40);  // ripe, 3 m
    g.herb(0, 0, 2, 1, 0.5, 0x41);  // ripe, 1 m
    g.herb(0, 0, 3, 2, 0.5, 0x32);  // stage 3: growing
    g.herb(0, 0, 4, 2, 0.5, 0xC0);  // top bit: skipped
    g.herb(0, 0, 5, 9, 0.5, 0x40);  // beyond the radius
    const auto marks = pick::herbs_within(g.plants(), {0, 0, 0.5}, 5);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].key, pick::herb_key(0, 0, 2));
    EXPECT_EQ(marks[1].key, pick::herb_key(0, 0, 1));
    EXPECT_FLOAT_EQ(marks[0].distance2, 1.0f);
    EXPECT_EQ(marks[0].species, 77);
}

TEST(Plants, APlayerJustWestOfTheOriginSearchesTheCellsAroundItsOwn) {
    Garden g;
    // x = -0.5 lies in cell -1 (tile -1, column 15): cells -2..0 are searched.
    g.herb(-1, 0, 1, 511, 5, 0x40);  // cell -1
    g.herb(-1, 0, 2, 450, 5, 0x40);  // cell -2 (local column 14)
    g.herb(0, 0, 3, 20, 5, 0x40);  // cell 0
    g.herb(-1, 0, 4, 447, 5, 0x40);  // cell -3: not searched
    const auto marks = pick::herbs_within(g.plants(), {-0.5f, 0, 5}, 100);
    std::vector<std::uint64_t> keys;
    for (const auto& m : marks) keys.push_back(m.key);
    EXPECT_EQ(keys, (std::vector<std::uint64_t>{pick::herb_key(-1, 0, 1), pick::herb_key(0, 0, 3),
                                                pick::herb_key(-1, 0, 2)}));
    EXPECT_EQ(pick::herb_key(-1, 0, 1), 0x0000'FFFF'0000'0001ull);
}

TEST(Plants, TreesListSitesThenLandmarksAndKnowFelledLogs) {
    Garden g;
    g.tree(0, 0, 1, 5, 0.5, 0x20);  // young standing tree
    g.tree(0, 0, 2, 2, 0.5, 0x60);  // felled log
    g.tree(0, 0, 3, 3, 0.5, 0x10);  // stage 1: not a tree yet
    g.tree(0, 0, 4, 4, 0.5, 0xF0);  // no plant
    g.tiles[{0, 0}].landmarks = {{1, 0, 0.5}};
    auto plants = g.plants();
    const auto marks = pick::trees_within(plants, {0, 0, 0.5}, 10);
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].target, pick::TreeTarget{pick::tree_key(0, 0, 2)});
    EXPECT_EQ(marks[0].standing, 0);
    EXPECT_EQ(marks[1].target, pick::TreeTarget{pick::tree_key(0, 0, 1)});
    EXPECT_EQ(marks[1].standing, 1);
    EXPECT_EQ(marks[2].target, pick::TreeTarget{});  // the landmark, though nearest, comes last

    // Through the pick: the log is a low, wide shape.
    Fixture f;
    auto s = f.scene();
    s.plants = &plants;
    s.camera->position = {-3, 1.0, 0.5};
    s.own = pick::FVec3{0, 0, 0.5};
    auto p = pick::pick_at(s, kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_EQ(p->use->target, pick::Target{pick::TreeHit{pick::TreeTarget{}}}) << "the landmark stands nearest";
    plants.tiles[{0, 0}].landmarks.clear();
    p = pick::pick_at(s, kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_EQ(p->use->target, (pick::Target{pick::TreeHit{pick::TreeTarget{pick::tree_key(0, 0, 2)}}}));
    EXPECT_TRUE(p->use->near);
    s.camera->position = {-3, 1.5, 0.5};
    p = pick::pick_at(s, kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_EQ(p->use->target, (pick::Target{pick::TreeHit{pick::TreeTarget{pick::tree_key(0, 0, 1)}}}))
        << "over the 1.2 m log the ray meets the standing tree";
}

TEST(Plants, AHerbIsPickedByItsDrawnMeshTurnedAsTheRendererPlacesIt) {
    Garden g;
    g.herb(0, 0, 9, 6, 6, 0x40, 12);
    Fixture f;
    // A species whose ripe mesh is one small upright square, 1 m off the
    // plant's centre along x before turning.
    qm_formats::foliage::FoliageSpecies herb;
    herb.species = 12;
    herb.variants.resize(1);
    qm_formats::foliage::Lod lod;
    for (const auto& [y, z] : std::vector<std::pair<float, float>>{{0, -0.1f}, {0, 0.1f}, {0.4f, 0.1f}, {0.4f, -0.1f}})
        lod.vertices.push_back(qm_formats::foliage::FoliageVertex{.position = {1, y, z}});
    // Both sides of an upright square, so either face is met.
    lod.indices = {0, 1, 2, 0, 2, 3};
    herb.stages[4] = {{lod}};
    f.pack.species[12] = herb;
    const auto placement = pick::herb_placement(9, 0, 0, 1);
    const auto plants = g.plants();
    auto s = f.scene();
    s.plants = &plants;
    s.own = pick::FVec3{6, 0, 6};
    // Looking along the turned arm at the square, level with it.
    const auto look_along = [&](double angle) {
        const double c = std::cos(angle), n = std::sin(angle);
        s.camera->position = {6 + 4 * c, 0.2, 6 + 4 * n};
        s.camera->yaw = std::atan2(-n, -c);
    };
    look_along(placement.angle);
    auto p = pick::pick_at(s, kCx, kCy);
    ASSERT_TRUE(p && p->use);
    EXPECT_EQ(p->use->target, (pick::Target{pick::HerbTarget{pick::herb_key(0, 0, 9)}}));
    EXPECT_TRUE(p->use->near);
    // A quarter turn away the ray runs along the square's plane and misses.
    look_along(placement.angle + kPi / 2);
    EXPECT_FALSE(pick::pick_at(s, kCx, kCy));
    // A mesh with fewer than three indices is never tested.
    f.pack.species[12].stages[4][0][0].indices = {0, 1};
    look_along(placement.angle);
    EXPECT_FALSE(pick::pick_at(s, kCx, kCy));
}

TEST(GroundPoint, AClickMeetsFlatGroundAndASkywardClickMeetsNothing) {
    scene::Pack pack;
    scene::TileData tile;
    tile.server.heights.assign(16'641, 10.0f);
    pack.tiles.push_back(tile);
    pick::Scene s;
    s.pack = &pack;
    s.width = kW;
    s.height = kH;
    s.own = pick::FVec3{100, 10, 100};
    qm_render::camera::Camera c;
    c.position = {100, 15, 100};
    c.yaw = 0;
    c.pitch = -kPi / 4;  // 45° down: the centre meets the ground 5 m ahead
    c.fov_y = 1.0f;
    s.camera = c;
    const auto g = pick::ground_point(s, kCx, kCy);
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->x, 105, 1e-3);
    EXPECT_NEAR(g->z, 100, 1e-3);
    EXPECT_NEAR(g->distance, 5, 1e-3);
    s.camera->pitch = 0.2;
    EXPECT_FALSE(pick::ground_point(s, kCx, kCy));
    // Over a tile edge with no loaded neighbour the ray finds nothing either.
    s.camera->position = {511, 15, 100};
    s.camera->pitch = -0.1;
    EXPECT_FALSE(pick::ground_point(s, kCx, kCy));
}

TEST(SightProbe, RunsFromTheEyeToAboveTheHeadWithinFortyMetres) {
    const auto pack = pack_with_bodies();
    pick::Entity boar;
    boar.id = 5;
    boar.creature = 3;
    boar.interpolated = DVec3{10, 2, 0};
    const auto probe = pick::sight_probe(pack, boar, {0, 3, 0}, {0, 0, 0});
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->id, 5u);
    EXPECT_EQ(probe->from, (std::array<float, 3>{0, 3, 0}));
    EXPECT_EQ(probe->to, (std::array<float, 3>{10, 3.25f, 0}));
    boar.interpolated = DVec3{40, 2, 0};
    EXPECT_FALSE(pick::sight_probe(pack, boar, {0, 3, 0}, {0, 0, 0}));
    boar.interpolated = DVec3{10, 2, 0};
    boar.creature = 9;  // a kind without a body
    EXPECT_FALSE(pick::sight_probe(pack, boar, {0, 3, 0}, {0, 0, 0}));
    boar.creature = 3;
    boar.interpolated.reset();
    boar.newest = DVec3{10, 2, 0};
    EXPECT_FALSE(pick::sight_probe(pack, boar, {0, 3, 0}, {0, 0, 0})) << "only an interpolated place is probed";
}

TEST(Cover, ScreensAndFreshSheetsStopThePick) {
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
    const auto cover = [](auto change) {
        pick::Cover c;
        change(c);
        return c;
    };
    EXPECT_TRUE(pick::picking_allowed({}, now));
    EXPECT_FALSE(pick::picking_allowed(cover([](auto& c) { c.world_map = true; }), now));
    EXPECT_FALSE(pick::picking_allowed(cover([](auto& c) { c.pause_menu = true; }), now));
    EXPECT_FALSE(pick::picking_allowed(cover([](auto& c) { c.sheet_over_world = true; }), now));
    const auto changed = now - std::chrono::milliseconds(79);
    EXPECT_FALSE(pick::picking_allowed(cover([&](auto& c) { c.last_sheet_change = changed; }), now));
    EXPECT_TRUE(pick::picking_allowed(cover([&](auto& c) {
                                          c.last_sheet_change = changed;
                                          c.reduce_motion = true;
                                      }),
                                      now));
    EXPECT_TRUE(pick::picking_allowed(
        cover([&](auto& c) { c.last_sheet_change = now - std::chrono::milliseconds(80); }), now));
}

}  // namespace
