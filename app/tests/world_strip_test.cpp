// The marks about the character in the running program, against the local
// development service: a click on open ground lays the walk-target ring
// there and the character walks to it with the foot halo under its feet;
// once it arrives the ring fades out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qm_client/stage/world_stage.hpp"
#include "qm_client/walk/pick/pick.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_render::front::Box;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;

bool overlaps(const Box& a, const qm_client::hud::layout::Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

double planar(const std::array<double, 3>& a, double x, double z) { return std::hypot(a[0] - x, a[2] - z); }

// Whether the straight walk from `from` to (x, z) runs clear of the gate in
// front of the spawn point (by the character's width): the ground pick
// marches over the terrain only, so a point behind the gate is ground too.
bool clear_of_gate(const std::array<double, 3>& from, double x, double z) {
    const double margin = qm_sample_pack::kGateHalf + 0.6;
    const double cx = qm_sample_pack::kGateCentre[0], cz = qm_sample_pack::kGateCentre[1];
    for (int i = 0; i <= 64; ++i) {
        const double f = i / 64.0;
        const double px = from[0] + (x - from[0]) * f, pz = from[2] + (z - from[2]) * f;
        if (std::abs(px - cx) < margin && std::abs(pz - cz) < margin) return false;
    }
    return true;
}

TEST(WorldStrip, AClickOnTheGroundWalksTheCharacterUnderTheRing) {
    WorldRun run;
    run.captured = true;
    ASSERT_TRUE(run.start("strip@example.com", {}, kWidth, kHeight));
    auto& output = *run.output;
    auto& shell = run.shell;

    auto& settling = run.settling;
    const auto note = settling.note();
    const auto settled = settling.settled();
    std::optional<Picture> before;
    Box clicked{};
    std::array<double, 2> target{};
    std::array<double, 3> start{};
    double nearest = 1e9;

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the character in play",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const auto& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && inspect(app).mirror.own_state && inspect(app).hud.hud_layout;
         },
         note},
        {"a place on open ground clear of the HUD", settled,
         [&](auto& game) {
             auto& app = app_of(game);
             before = shell->screenshot("before-click");
             ASSERT_TRUE(before);
             const auto kept = inspect(app).hud.hud_layout->keep();
             // Below the middle of the view, where the ground lies a few
             // metres ahead of the character.
             const qm_client::walk::pick::Scene scene = pick_scene(app);
             for (const float fy : {0.72f, 0.66f, 0.78f, 0.6f, 0.85f}) {
                 for (const float fx : {0.62f, 0.38f, 0.7f, 0.3f, 0.8f, 0.2f}) {
                     const Box box{fx * kWidth - 2, fy * kHeight - 2, 4, 4};
                     const Box around{box.x - 40, box.y - 30, 80, 60};
                     if (std::any_of(kept.rects.begin(), kept.rects.end(),
                                     [&](const auto& r) { return overlaps(around, r); }))
                         continue;
                     if (inspect(app).maps.world_map.minimap) {
                         const Box& m = inspect(app).maps.world_map.minimap->minimap;
                         if (overlaps(around, {m.x, m.y, m.w, m.h})) continue;
                     }
                     const auto g = qm_client::walk::pick::ground_point(scene, fx * kWidth, fy * kHeight);
                     if (!g || g->distance < 2.5 || g->distance > 12) continue;
                     // Open ground: nothing there a click would use (the
                     // gate beside the spawn stands in part of the view).
                     const auto picked = qm_client::walk::pick::pick_at(scene, fx * kWidth, fy * kHeight);
                     if (picked && picked->use) continue;
                     if (!clear_of_gate(inspect(app).mirror.own_state->position, g->x, g->z)) continue;
                     clicked = box;
                     target = {g->x, g->z};
                     start = inspect(app).mirror.own_state->position;
                     std::printf("world strip: clicking (%.0f, %.0f), ground %.1f m away\n", fx * kWidth,
                                 fy * kHeight, g->distance);
                     click(shell->window(), box);
                     note(game);
                     return;
                 }
             }
             FAIL() << "no open ground below the view's middle";
         }},
        {"the ring laid where the click went",
         [&](auto& game) {
             const auto& app = app_of(game);
             // The first frame drawn with the ring: on a slow machine the
             // character may already have arrived by the frame after, the
             // ring then fading from where it was laid.
             return inspect(app).acting.walk_ring.state != qm_client::walk::WalkRing::State::none && inspect(app).hud.ring_segments > 8 &&
                    !inspect(app).hud.halo_arcs.empty() && inspect(app).view.frames >= settling.frames_at + 1;
         },
         [&](auto& game) {
             const auto& app = app_of(game);
             // The camera may have eased a little since the point was found.
             EXPECT_NEAR(inspect(app).acting.walk_ring.x, target[0], 0.3);
             EXPECT_NEAR(inspect(app).acting.walk_ring.z, target[1], 0.3);
             std::printf("world strip: ring at (%.2f, %.2f), go_to %d panels %d\n", inspect(app).acting.walk_ring.x, inspect(app).acting.walk_ring.z,
                         inspect(app).input.walk.go_to ? 1 : 0, panel_layer(app) && panel_layer(app)->sheet_open ? 1 : 0);
             EXPECT_GE(inspect(app).hud.halo_arcs.size(), 4u);
             const auto picture = shell->screenshot("walk-ring");
             ASSERT_TRUE(picture);
             ASSERT_TRUE(before);
             // The ring's light halo and dark core stand out around the
             // clicked point (the character has barely moved yet).
             const Box around{clicked.x - 30, clicked.y - 20, 60, 40};
             const double changed = changed_share(*picture, *before, around);
             std::printf("world strip: %.3f of the box round the click changed with the ring\n", changed);
             EXPECT_GT(changed, 0.04);
         }},
        {"the character arrived, the ring fading",
         [&](auto& game) {
             const auto& app = app_of(game);
             // The nearest the drawn character came to the point on the way.
             if (inspect(app).mirror.own_state) nearest = std::min(nearest, planar(inspect(app).mirror.own_state->position, target[0], target[1]));
             return !inspect(app).acting.ground_walk && inspect(app).acting.walk_ring.state != qm_client::walk::WalkRing::State::shown;
         },
         [&](auto& game) {
             const auto& app = app_of(game);
             ASSERT_TRUE(inspect(app).mirror.own_state);
             const double left = planar(inspect(app).mirror.own_state->position, target[0], target[1]);
             const double walked = planar(inspect(app).mirror.own_state->position, start[0], start[2]);
             std::printf("world strip: walked %.2f m, %.2f m from the point (%.2f at the nearest), ring state %d\n",
                         walked, left, nearest, static_cast<int>(inspect(app).acting.walk_ring.state));
             // Frames here come far apart: the walk is steered once a frame
             // and the character may pass beside the point between two of
             // them; it must have closed in on it all the same.
             const double from = planar(start, target[0], target[1]);
             EXPECT_LT(nearest, from - 0.8) << "the character walked toward the clicked point";
             EXPECT_GT(walked, 1.5);
             EXPECT_FALSE(inspect(app).input.walk.go_to);
             note(game);
         }},
        {"the halo under the character after the ring has gone",
         [&](auto& game) {
             const auto& app = app_of(game);
             return settled(game) && inspect(app).acting.walk_ring.state == qm_client::walk::WalkRing::State::none;
         },
         [&](auto& game) {
             const auto& app = app_of(game);
             EXPECT_EQ(inspect(app).hud.ring_segments, 0u);
             EXPECT_GE(inspect(app).hud.halo_arcs.size(), 4u);
             ASSERT_TRUE(shell->screenshot("arrived"));
         }},
    });
    const std::vector<std::string> lines = output.release();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("world strip:") != std::string::npos) std::printf("%s\n", lines[i].c_str());
        if (lines[i].find("Failure") == std::string::npos) continue;
        for (std::size_t j = i; j < std::min(i + 5, lines.size()); ++j) std::printf("%s\n", lines[j].c_str());
    }
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
