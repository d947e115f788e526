// A sheet over the whole window in place of the world, through the window
// loop against the local development service: the descent into the world
// starts where the front end's backdrop placed the globe; the bags opened in
// the world are drawn over the cosmos backdrop with no world pass under
// them, and the world comes back when they close.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>

#include "qm_client/stage/world_stage.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace std::chrono_literals;
using qm_client::play::Sheet;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kKeyB = 0x05;
constexpr std::uint32_t kKeyEscape = 0x29;
constexpr int kWidth = 960;
constexpr int kHeight = 540;

TEST(WorldSheet, TheDescentStartsFromTheFrontsGlobeAndAnOpenSheetHidesTheWorldUntilItCloses) {
    std::string error;
    auto world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("sheet@example.com");
    ASSERT_EQ(token.size(), 64u);
    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, token, kWorldRunLimit);
    setup.animations = true;  // the descent is what this test looks at
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    std::optional<Picture> in_world;
    std::optional<Picture> over_backdrop;
    Clock::time_point since{};
    std::uint32_t frames_then = 0;
    std::uint32_t world_frames_then = 0;
    const auto app = [](qm_client::desktop::Game& game) -> qm_client::walk::App& { return stage_of(game)->app(); };
    const auto mark = [&](qm_client::desktop::Game& game) {
        since = Clock::now();
        frames_then = inspect(app(game)).view.frames;
        world_frames_then = inspect(app(game)).view.world_frames;
    };
    // A change has reached the display: frames drawn after it and a moment
    // for the display to show the last.
    const auto shown_since = [&](qm_client::desktop::Game& game) {
        return inspect(app(game)).view.frames >= frames_then + 3 && Clock::now() - since >= 400ms;
    };
    // Where the bags leave the window's corner uncovered: the top left.
    const qm_render::front::Box corner{8, 8, 120, 60};

    const bool done = shell->run({
        step_entering_world(*shell),
        {"the first world frames of the descent",
         [&](auto& game) {
             return game.in_world() && inspect(app(game)).view.world_frames >= 1 && inspect(app(game)).arrival.entry;
         },
         [&](auto& game) {
             const auto seen = inspect(app(game));
             // The front end's last screen, as its renderer placed the globe.
             ASSERT_TRUE(seen.arrival.entry_framing && seen.arrival.entry_sky_places && seen.arrival.last_screen_frame);
             const qm_render::front::gpu::FrontRenderer& front = *game.desktop.renderer;
             const std::array<float, 3> globe = front.universe_view(*seen.arrival.last_screen_frame);
             // The backdrop's globe turns on between the app's query and this
             // one: a hundredth of the screen or so.
             constexpr float kDrift = 0.02f;
             EXPECT_NEAR(seen.arrival.entry_framing->offset[0], globe[0], kDrift);
             EXPECT_NEAR(seen.arrival.entry_framing->offset[1], globe[1], kDrift);
             EXPECT_EQ(seen.arrival.entry_framing->fraction, globe[2]);
             EXPECT_GT(globe[2], 0.01f);
             const std::array<float, 12> bodies = front.universe_bodies_view(*seen.arrival.last_screen_frame);
             EXPECT_NEAR((*seen.arrival.entry_sky_places)[0].x, bodies[0], kDrift);
             EXPECT_EQ((*seen.arrival.entry_sky_places)[3].radius, bodies[11]);
             // The descent begins high over the world, looking down at it.
             ASSERT_TRUE(seen.view.frame_camera);
             EXPECT_GT(seen.view.frame_camera->position[1], 1000.0) << "the descent did not start from the globe";
             EXPECT_LT(seen.view.frame_camera->pitch, -1.2);
             // The descent's camera draws the world bent onto the planet.
             ASSERT_TRUE(seen.view.last_record);
             EXPECT_TRUE(seen.view.last_record->settings.planet_zoom);
             std::printf("descent first frames: framing (%.3f, %.3f) fraction %.4f, camera height %.0f m pitch %.3f\n",
                         globe[0], globe[1], globe[2], seen.view.frame_camera->position[1],
                         seen.view.frame_camera->pitch);
             shell->screenshot("sheet-descent-start");
         }},
        {"the world after the descent",
         [&](auto& game) {
             const auto seen = inspect(app(game));
             return !seen.arrival.entry && seen.view.world_frames >= 3 && panels_of(game) != nullptr &&
                    panels_of(game)->play_state.character.has_value();
         },
         [&](auto& game) {
             // The walk camera draws the flat world again.
             ASSERT_TRUE(inspect(app(game)).view.last_record);
             EXPECT_FALSE(inspect(app(game)).view.last_record->settings.planet_zoom);
             mark(game);
         }},
        {"the world on the display", shown_since,
         [&](auto& game) {
             in_world = shell->screenshot("sheet-world");
             press(shell->window(), Key::character, 0, kKeyB, U'b');
             mark(game);
         }},
        {"the bags over the backdrop",
         [&](auto& game) { return panels_of(game)->sheet_open && shown_since(game); },
         [&](auto& game) {
             const auto seen = inspect(app(game));
             EXPECT_EQ(panels_of(game)->sheet.kind, Sheet::Kind::Items);
             // Sheet frames were shown and the world was drawn in none of them.
             EXPECT_GE(seen.view.frames, frames_then + 3);
             EXPECT_EQ(seen.view.world_frames, world_frames_then) << "the world was drawn under the sheet";
             // The sheet frame keeps its own screen for a later descent.
             ASSERT_TRUE(seen.arrival.last_screen_frame);
             EXPECT_FALSE(seen.arrival.last_screen_frame->overlay);
             over_backdrop = shell->screenshot("sheet-over-backdrop");
             ASSERT_TRUE(over_backdrop && in_world);
             // The world's sky and ground give way to the dark cosmos.
             EXPECT_GT(changed_share(*over_backdrop, *in_world, corner), 0.5);
             EXPECT_LT(mean_brightness(*over_backdrop, corner), mean_brightness(*in_world, corner));
             press(shell->window(), Key::other, 0, kKeyEscape);
             mark(game);
         }},
        {"the world back",
         [&](auto& game) {
             return !panels_of(game)->sheet_open && inspect(app(game)).view.world_frames >= world_frames_then + 3 &&
                    Clock::now() - since >= 400ms;
         },
         [&](auto&) {
             const auto back = shell->screenshot("sheet-closed-world");
             ASSERT_TRUE(back && in_world && over_backdrop);
             EXPECT_GT(changed_share(*back, *over_backdrop, corner), 0.5);
             EXPECT_LT(changed_share(*back, *in_world, corner), 0.5);
         }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
