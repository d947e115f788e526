// The lake shuttle's deck through the window loop against the local
// development service: the character stands on the western shore looking
// east along the shuttle's route, and every world frame places the deck where
// the world's tick puts its platform. Two captures some metres of travel
// apart, on the part of the route seen over the water, show the deck drawn
// at each place and gone from the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "qm_client/stage/world_stage.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;
using qm_client::walk::App;

constexpr std::uint8_t kWalking = 0;
// The shuttle's ends and its deck's height above the water, as the sample
// pack lays them out: along the lake's east-west middle line.
constexpr double kRouteWest = 330.0;
constexpr double kRouteEast = 430.0;
constexpr double kRouteZ = qm_sample_pack::kLakeCentre[1];
constexpr double kDeckY = qm_sample_pack::kWaterLevel + 0.5;
// The deck's half width and its thickness below its top.
constexpr double kDeckHalf = 2.0;
constexpr double kDeckThick = 0.5;
// The shore west of the route's end, and how far the deck has travelled
// between the two captures.
constexpr std::array<float, 2> kShore{static_cast<float>(qm_sample_pack::kLakeCentre[0] - qm_sample_pack::kLakeRadius - 8.0),
                                      static_cast<float>(qm_sample_pack::kLakeCentre[1])};
constexpr double kApart = 15.0;
// From the shore the near part of the route lies low behind the ground in
// front of the water, where the deck does not show: the captures are taken
// on the part from the lake's middle on, whenever the shuttle gets there.
constexpr double kSeenFrom = qm_sample_pack::kLakeCentre[0] - 15.0;
// Radians from east toward south.
constexpr double kLookYaw = 0.2;

using Point = qm_render::gpu::WorldPoint;

// The platform's place in the world's latest tick, as the session keeps it.
std::optional<Point> platform_place(const App& app) {
    for (const auto& p : inspect(app).mirror.session_state.tick_view.platforms) {
        if (p.id == qm_sample_pack::kPlatformId) return Point{p.x, p.y, p.z};
    }
    return std::nullopt;
}

// The deck's box on the picture with its top at `at`, by the frame's camera:
// the bounds of its eight corners (none when a corner is behind the eye).
std::optional<qm_render::front::Box> deck_box(const App& app, const Point& at) {
    const auto& camera = inspect(app).view.frame_camera;
    const auto& renderer = inspect(app).view.renderer;
    if (!camera || !renderer) return std::nullopt;
    const float width = static_cast<float>(renderer->width()), height = static_cast<float>(renderer->height());
    const qm_render::math::Mat4 vp = camera->view_projection(width / height);
    float left = width, right = 0, top = height, bottom = 0;
    for (int corner = 0; corner < 8; ++corner) {
        const double x = at[0] + ((corner & 1) != 0 ? kDeckHalf : -kDeckHalf);
        const double y = at[1] - ((corner & 2) != 0 ? kDeckThick : 0.0);
        const double z = at[2] + ((corner & 4) != 0 ? kDeckHalf : -kDeckHalf);
        const qm_render::math::Vec4 p = {static_cast<float>(x - camera->position[0]), static_cast<float>(y - camera->position[1]),
                                         static_cast<float>(z - camera->position[2]), 1};
        const qm_render::math::Vec4 c = qm_render::math::transform(vp, p);
        if (c[3] <= camera->near) return std::nullopt;
        const float sx = (c[0] / c[3] * 0.5f + 0.5f) * width, sy = (0.5f - c[1] / c[3] * 0.5f) * height;
        left = std::min(left, sx), right = std::max(right, sx), top = std::min(top, sy), bottom = std::max(bottom, sy);
    }
    return qm_render::front::Box{left, top, right - left, bottom - top};
}

// A capture with the deck's place when it was taken and its box on it.
struct Shot {
    Picture picture;
    Point deck{};
    qm_render::front::Box box;
};

TEST(WorldDeck, TheShuttlesDeckIsDrawnWhereItsPlatformIsEachFrame) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("deck@example.com", [](qm_local_service::Options& o) {
        o.spawn = kShore;
        o.spawn_heading = 0;  // east, over the lake
    }));
    auto& shell = run.shell;

    std::uint32_t seen_frame = 0;
    std::size_t frames = 0, placed = 0, misplaced = 0, off_route = 0;
    std::set<double> places;
    double west = kRouteEast, east = kRouteWest;
    std::optional<Shot> first, second;
    std::optional<double> last_x;  // the deck's place when the loop last looked
    // Every world frame the loop lets the test see: the record's moved parts
    // are the view's, holding the deck's mover at the platform's place.
    const auto watch = [&](const App& app) {
        const auto& view = inspect(app).view;
        if (view.frames == seen_frame || !view.last_record) return;
        seen_frame = view.frames;
        ++frames;
        const auto* moved = view.last_record->moved_parts;
        const auto platform = platform_place(app);
        if (moved != &view.moved_parts || !platform) {
            ++misplaced;
            return;
        }
        const auto deck = moved->find(qm_sample_pack::kPlatformId);
        if (deck == moved->end() || deck->second != *platform) {
            ++misplaced;
            return;
        }
        ++placed;
        const Point& p = deck->second;
        if (p[0] < kRouteWest - 1e-6 || p[0] > kRouteEast + 1e-6 || p[1] != kDeckY || p[2] != kRouteZ) ++off_route;
        places.insert(p[0]);
        west = std::min(west, p[0]);
        east = std::max(east, p[0]);
    };
    const auto take = [&](App& app, const char* name) -> std::optional<Shot> {
        const auto deck = platform_place(app);
        if (!deck) return std::nullopt;
        const auto box = deck_box(app, *deck);
        auto picture = shell->screenshot(name);
        if (!box || !picture) return std::nullopt;
        return Shot{std::move(*picture), *deck, *box};
    };

    const bool done = shell->run({
        step_entering_world(*shell),
        {"standing on the shore",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const App& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && inspect(app).mirror.own_state &&
                    inspect(app).mirror.own_state->mode == kWalking && platform_place(app);
         },
         [&](auto& game) {
             // The view along the route, turned a little off it so that the
             // character does not stand in front of the deck.
             auto& walk = setup(app_of(game)).input.walk;
             walk.heading = walk.sent_heading = walk.camera_yaw = kLookYaw;
             walk.turning = walk.facing = false;
             walk.facing_time = 0;
             run.settling.note()(game);
         }},
        // A place from which the deck's next kApart metres, either way it
        // goes, stay on the part seen.
        {"the first capture",
         [&](auto& game) {
             watch(app_of(game));
             const auto now = platform_place(app_of(game));
             if (!now) return false;
             const double x = (*now)[0];
             const std::optional<double> before = std::exchange(last_x, x);
             if (!run.settling.settled()(game) || !before || x == *before) return false;
             return x > *before ? x >= kSeenFrom && x + kApart <= kRouteEast : x - kApart >= kSeenFrom;
         },
         [&](auto& game) { first = take(app_of(game), "deck-first"); }},
        {"the deck some metres on",
         [&](auto& game) {
             watch(app_of(game));
             const auto now = platform_place(app_of(game));
             return !first || (now && std::fabs((*now)[0] - first->deck[0]) >= kApart);
         },
         [&](auto& game) { second = take(app_of(game), "deck-second"); }},
    });
    print_failures(run.output->release(), 6);
    ASSERT_TRUE(done) << shell->failure;
    ASSERT_TRUE(first && second);

    std::printf("deck: %zu frames seen, %zu placed, %zu distinct places, x %.2f .. %.2f; captures at x %.2f and %.2f\n",
                frames, placed, places.size(), west, east, first->deck[0], second->deck[0]);
    EXPECT_EQ(misplaced, 0u);
    EXPECT_EQ(off_route, 0u);
    EXPECT_GE(places.size(), 4u) << "the deck moves along its route";
    EXPECT_GE(east - west, kApart);

    // The deck shows at each capture's place and has left the other: most
    // pixels of both boxes differ between the two pictures, where the
    // glinting water beside the route, in a box as big as the first, keeps
    // most of its own.
    for (const Shot* shot : {&*first, &*second}) {
        EXPECT_GE(shot->box.w, 6.0f) << "the deck is too small on the picture to tell";
        EXPECT_GT(shot->box.x, 0.0f);
        EXPECT_LT(shot->box.right(), static_cast<float>(kWorldWidth));
    }
    const double at_first = changed_share(first->picture, second->picture, first->box);
    const double at_second = changed_share(first->picture, second->picture, second->box);
    qm_render::front::Box beside = first->box;
    beside.y += 2.5f * beside.h;  // nearer the shore, south of nothing on the route
    const double water = changed_share(first->picture, second->picture, beside);
    std::printf("deck boxes %.0f,%.0f %.0fx%.0f and %.0f,%.0f %.0fx%.0f: changed %.2f and %.2f, the water beside %.2f\n",
                first->box.x, first->box.y, first->box.w, first->box.h, second->box.x, second->box.y, second->box.w,
                second->box.h, at_first, at_second, water);
    EXPECT_GT(at_first, 0.5);
    EXPECT_GT(at_second, 0.5);
    EXPECT_LT(water, 0.3);
}

}  // namespace
}  // namespace quillmarn::testing
