// The sample world's ground through the window loop against the local
// development service, one journey a run on the held forward key: up the
// watchtower's climbable face onto its roof, into the lake until the
// character swims, and east into the ridge along the world's border, which
// holds it inside the world. Every journey's predictions agree with the
// world's own steps.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using namespace qm_client::walk::testing;
using qm_client::walk::App;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
// USB HID usage of the W key, what the window layer reports as its scancode.
constexpr std::uint32_t kKeyW = 0x1A;
constexpr std::uint8_t kWalking = 0;
constexpr std::uint8_t kSwimming = 2;
constexpr std::uint8_t kClimbing = 3;
constexpr double kWorldHigh = 512.0 * (qm_sample_pack::kFirstTile + qm_sample_pack::kTilesPerSide);

struct Journey {
    const char* name;
    std::array<float, 2> spawn;
    double yaw;  // radians: 0 along +x, pi / 2 along +z
    // Whether the journey is done, from where the character started and
    // where it is now, with its mode; and what must hold at its end.
    std::function<bool(const std::array<double, 3>&, const qm_client::walk::OwnPlace&, Clock::duration)> arrived;
    std::function<void(const std::array<double, 3>&, const qm_client::walk::OwnPlace&)> check;
};

TEST(WorldGround, TheTowerClimbsTheLakeSwimsAndTheWorldsBorderHolds) {
    bool climbed = false;
    const Journey journeys[] = {
        {"tower",
         {static_cast<float>(qm_sample_pack::kClimbStart[0]), static_cast<float>(qm_sample_pack::kClimbStart[1])},
         std::numbers::pi / 2,
         [&](const auto& from, const qm_client::walk::OwnPlace& at, Clock::duration) {
             climbed = climbed || at.mode == kClimbing;
             return climbed && at.mode == kWalking && at.position[1] > from[1] + 4.0;
         },
         [](const auto& from, const qm_client::walk::OwnPlace& at) {
             // On the roof, over the tower's footprint.
             EXPECT_GT(at.position[1], from[1] + 4.0);
             EXPECT_GT(at.position[2], qm_sample_pack::kTowerCentre[1] - 2.5);
             EXPECT_LT(std::fabs(at.position[0] - qm_sample_pack::kTowerCentre[0]), 2.5);
         }},
        {"lake",
         {static_cast<float>(qm_sample_pack::kLakeCentre[0]),
          static_cast<float>(qm_sample_pack::kLakeCentre[1] + qm_sample_pack::kLakeRadius + 10.0)},
         3 * std::numbers::pi / 2,
         [](const auto&, const qm_client::walk::OwnPlace& at, Clock::duration) {
             return at.mode == kSwimming && at.position[2] < qm_sample_pack::kLakeCentre[1] + 40.0;
         },
         [](const auto&, const qm_client::walk::OwnPlace& at) {
             EXPECT_EQ(at.mode, kSwimming);
             EXPECT_LT(at.position[1], qm_sample_pack::kWaterLevel);
         }},
        {"border",
         {static_cast<float>(kWorldHigh - 80.0), 200.0f},
         0.0,
         [](const auto&, const qm_client::walk::OwnPlace&, Clock::duration held) { return held >= 25s; },
         [](const auto& from, const qm_client::walk::OwnPlace& at) {
             // Well on its way east, and stopped short of the border on the ground.
             EXPECT_GT(at.position[0], from[0] + 30.0);
             EXPECT_LT(at.position[0], kWorldHigh - 5.0);
             EXPECT_EQ(at.mode, kWalking);
         }},
    };
    for (const Journey& journey : journeys) {
        SCOPED_TRACE(journey.name);
        WorldRun run;
        run.captured = true;
        ASSERT_TRUE(run.start(std::string(journey.name) + "@example.com",
                              [&](qm_local_service::Options& o) { o.spawn = journey.spawn; }, kWidth, kHeight));
        auto& output = *run.output;
        auto& shell = run.shell;

        std::array<double, 3> from{};
        Clock::time_point held_since{};
        std::optional<qm_client::walk::OwnPlace> end;
        std::size_t compared = 0, different = 0;
        const bool done = shell->run({
            step_entering_world(*shell),
            {"standing in the world",
             [&](auto& game) {
                 if (!game.in_world() || stage_of(game) == nullptr) return false;
                 const App& app = app_of(game);
                 return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && inspect(app).mirror.own_state && inspect(app).mirror.own_state->mode == kWalking;
             },
             [&](auto& game) {
                 App& app = app_of(game);
                 from = inspect(app).mirror.own_state->position;
                 // The body and the view turned the journey's way.
                 auto& walk = setup(app).input.walk;
                 walk.heading = walk.sent_heading = walk.camera_yaw = journey.yaw;
                 walk.turning = walk.facing = false;
                 walk.facing_time = 0;
                 held_since = Clock::now();
                 qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, true);
             }},
            {"the journey's end",
             [&](auto& game) {
                 const App& app = app_of(game);
                 return inspect(app).mirror.own_state && journey.arrived(from, *inspect(app).mirror.own_state, Clock::now() - held_since);
             },
             [&](auto& game) {
                 qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, false);
                 App& app = app_of(game);
                 end = *inspect(app).mirror.own_state;
                 EXPECT_TRUE(shell->screenshot(std::string("ground-") + journey.name));
                 if (inspect(app).mirror.own_view) {
                     compared = inspect(app).mirror.own_view->compared;
                     different = inspect(app).mirror.own_view->different_result;
                 }
             }},
        });
        const std::vector<std::string> lines = output.release();
        print_failures(lines, 6);
        EXPECT_TRUE(done) << shell->failure;
        ASSERT_TRUE(end);
        journey.check(from, *end);
        std::printf("ground %s: from %.1f %.1f %.1f to %.1f %.1f %.1f mode %u, %zu predictions compared\n",
                    journey.name, from[0], from[1], from[2], end->position[0], end->position[1], end->position[2],
                    end->mode, compared);
        EXPECT_GT(compared, 20u);
        EXPECT_EQ(different, 0u);
    }
}

}  // namespace
}  // namespace quillmarn::testing
