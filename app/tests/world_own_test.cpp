// The player's own character in the sample world's forest, through the
// window loop against the local development service: it enters facing the
// way the world's welcome says (not east), and walking through the litter
// under the trees hands its kicks to the leaves, which fly and settle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_net/testing/captured_output.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;
using qm_client::walk::App;
using qm_net::testing::CapturedOutput;
using qm_render::window::Key;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
constexpr std::uint32_t kKeyW = 0x1A;
constexpr std::uint8_t kWalking = 0;
// The heading the test asks the local service's welcome to give: three quarters of a turn
// (along -z), in radians.
constexpr double kWelcomeHeading = 3 * std::numbers::pi / 2;
// Under the trees, west of the forest's edge, on open level ground.
constexpr std::array<float, 2> kInTheForest{10.0f, 250.0f};

double wrapped_gap(double a, double b) {
    const double turn = 2 * std::numbers::pi;
    double d = std::fmod(a - b, turn);
    if (d < 0) d += turn;
    return std::min(d, turn - d);
}

const qm_render::character::CharacterDraw* own_draw(const App& app) {
    const auto& draws = inspect(app).view.character_draws;
    const auto entity = inspect(app).mirror.own_view ? inspect(app).mirror.own_view->own_entity : 0;
    for (const auto& d : draws) {
        if (d.entity == static_cast<std::uint64_t>(entity)) return &d;
    }
    return nullptr;
}

// The own character's pushes handed with this frame's leaf clock that are
// in the air at the tick the character is drawn at.
std::size_t own_pushes_in_flight(const App& app) {
    const auto& view = inspect(app).view;
    const auto entity = static_cast<std::uint64_t>(inspect(app).mirror.own_view->own_entity);
    const auto shown = view.display_ticks.find(entity);
    if (shown == view.display_ticks.end()) return 0;
    return static_cast<std::size_t>(std::count_if(view.pushes.begin(), view.pushes.end(), [&](const auto& p) {
        const auto age = static_cast<std::int32_t>(shown->second - p.tick);
        return p.entity == entity && age >= 2 && age <= 12;
    }));
}

TEST(WorldOwn, TheCharacterEntersFacingTheWelcomeAndItsWalkKicksTheLitter) {
    std::string error;
    auto world = WorldService::start(error, [](qm_local_service::Options& o) {
        o.spawn = kInTheForest;
        o.spawn_heading = 49'152;
    });
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("own@example.com");
    ASSERT_EQ(token.size(), 64u);
    CapturedOutput output(world->folder / "stdout.txt");
    auto shell = start_shell(world->shell_setup(kWidth, kHeight, token, kWorldRunLimit), output);
    ASSERT_TRUE(shell) << "the shell loop did not start";

    double entered_heading = -1, entered_yaw = -1, drawn_heading = -1;
    std::size_t kicked = 0;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"standing in the world",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const App& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && inspect(app).mirror.own_state &&
                    inspect(app).mirror.own_state->mode == kWalking && own_draw(app) != nullptr;
         },
         [&](auto& game) {
             const App& app = app_of(game);
             entered_heading = inspect(app).input.walk.heading;
             entered_yaw = inspect(app).input.walk.camera_yaw;
             drawn_heading = own_draw(app)->heading;
             EXPECT_TRUE(shell->screenshot("own-enters-facing"));
             // Forward along the welcome's heading, into the litter.
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, true);
         }},
        {"leaves kicked up by the walk",
         [&](auto& game) { return own_pushes_in_flight(app_of(game)) > 0; },
         [&](auto& game) {
             kicked = own_pushes_in_flight(app_of(game));
             EXPECT_TRUE(shell->screenshot("own-litter-kicked"));
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, false);
         }},
        {"the litter settled behind", [&](auto& game) { return own_pushes_in_flight(app_of(game)) == 0; },
         [&](auto&) { EXPECT_TRUE(shell->screenshot("own-litter-settled")); }},
    });
    const std::vector<std::string> lines = output.release();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("Failure") == std::string::npos) continue;
        for (std::size_t j = i; j < std::min(i + 6, lines.size()); ++j) std::printf("%s\n", lines[j].c_str());
    }
    EXPECT_TRUE(done) << shell->failure;
    std::printf("own: entered heading %.4f yaw %.4f drawn %.4f; %zu pushes in the air\n", entered_heading, entered_yaw,
                drawn_heading, kicked);
    // The walk input, the camera behind it and the drawn body (a quarter
    // turn on from the model's -z) face the welcome's way.
    EXPECT_LT(wrapped_gap(entered_heading, kWelcomeHeading), 1e-6);
    EXPECT_LT(wrapped_gap(entered_yaw, kWelcomeHeading), 1e-6);
    EXPECT_LT(wrapped_gap(drawn_heading, kWelcomeHeading + std::numbers::pi / 2), 0.05);
    EXPECT_GT(kicked, 0u);
}

}  // namespace
}  // namespace quillmarn::testing
