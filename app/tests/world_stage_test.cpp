// Into the world and back through the window loop, against the local
// development service: a device kept signed in resumes at start-up, the
// player enters the world, the world renderer takes the window and draws
// the sample world, the character walks forward on a held key with the
// world confirming its predictions, and when the service goes away the
// world view is left for the progress screen and the player goes home.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_client::front::FrameScreen;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

// USB HID usage of the W key, what the window layer reports as its scancode.
constexpr std::uint32_t kKeyW = 0x1A;


double percentile(std::vector<float> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[at];
}

TEST(WorldStage, AResumedPlayerWalksTheWorldAndComesHomeWhenTheServiceGoes) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("walker@example.com");
    ASSERT_EQ(token.size(), 64u);

    CapturedOutput output(world->folder / "stdout.txt");
    ShellLoop::Setup setup = world->shell_setup(1280, 720, token, kWorldRunLimit);
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    std::optional<Picture> title;
    std::array<double, 3> walk_from{};
    Clock::time_point walk_start{};
    Clock::time_point shown_at{};
    std::uint32_t frames_at_walk = 0;
    double walk_fps = 0;
    std::vector<float> advance_ms;
    std::vector<float> app_ms;  // the advance less the renderer's frame
    std::size_t compared = 0;
    std::size_t different = 0;
    double in_compass = 0;  // edge shares of the compass box and of the sky beside it
    double in_sky = 0;
    Presenting progress{*shell};
    const bool done = shell->run({
        step_entering_world(*shell, &title, "resumed-title"),
        // Once the entry's descent is over the walk camera shows the world.
        {"the world on screen",
         [&](auto& game) {
             return game.in_world() && stage_of(game) && !inspect(stage_of(game)->app()).arrival.entry &&
                    inspect(stage_of(game)->app()).view.frames >= 3;
         },
         [&](auto&) { shown_at = Clock::now(); }},
        // The display shows a frame a little after it was presented.
        {"the world on the display",
         [&](auto& game) { return Clock::now() - shown_at >= 500ms && inspect(stage_of(game)->app()).view.frames >= 10; },
         [&](auto& game) {
             const auto picture = shell->screenshot("loading-complete");
             ASSERT_TRUE(picture && title);
             // The world's sky and ground, not the front backdrop.
             EXPECT_GT(changed_share(*picture, *title), 0.5);
             EXPECT_GT(distinct_colours(*picture), 64u);
             qm_client::walk::App& app = stage_of(game)->app();
             // The HUD is drawn over the world where its layout puts it: the
             // compass box holds its ticks and heading, the sky beside it none.
             ASSERT_TRUE(inspect(app).hud.hud_layout);
             const qm_render::front::Box compass = inspect(app).hud.hud_layout->compass.instrument_rect();
             ASSERT_GT(compass.w, 8.0f);
             ASSERT_GT(compass.h, 8.0f);
             const qm_render::front::Box beside{compass.x + compass.w + compass.h, compass.y, compass.w, compass.h};
             in_compass = edge_share(*picture, compass);
             in_sky = edge_share(*picture, beside);
             EXPECT_GT(in_compass, 0.02);
             EXPECT_GT(in_compass, 4 * in_sky);
             ASSERT_TRUE(inspect(app).view.player_place);
             walk_from = *inspect(app).view.player_place;
             walk_start = Clock::now();
             frames_at_walk = inspect(app).view.frames;
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, true);
         }},
        // A loaded machine's frames may come seconds apart: the key is held
        // for four seconds and until the character has gone far enough, or
        // for so many frames that it never will.
        {"a few seconds of walking",
         [&](auto& game) {
             const qm_client::walk::App& app = stage_of(game)->app();
             if (!inspect(app).view.player_place) return false;
             const double dx = (*inspect(app).view.player_place)[0] - walk_from[0];
             const double dz = (*inspect(app).view.player_place)[2] - walk_from[2];
             const bool far = std::sqrt(dx * dx + dz * dz) > 3.0;
             return Clock::now() - walk_start >= 4s && (far || inspect(app).view.frames >= frames_at_walk + 300);
         },
         [&](auto& game) {
             qm_client::walk::App& app = stage_of(game)->app();
             const double seconds = std::chrono::duration<double>(Clock::now() - walk_start).count();
             walk_fps = static_cast<double>(inspect(app).view.frames - frames_at_walk) / seconds;
             qm_render::window::synthetic::key(shell->window(), kKeyW, Key::character, U'w', 0, false);
             shell->screenshot("walked");
             ASSERT_TRUE(inspect(app).view.player_place && inspect(app).mirror.own_view);
             const double dx = (*inspect(app).view.player_place)[0] - walk_from[0];
             const double dz = (*inspect(app).view.player_place)[2] - walk_from[2];
             EXPECT_GT(std::sqrt(dx * dx + dz * dz), 3.0) << "the character did not walk";
             compared = inspect(app).mirror.own_view->compared;
             different = inspect(app).mirror.own_view->different_result;
             advance_ms = inspect(app).life.advance_ms;
             // One renderer sample per drawn world frame, within its advance.
             EXPECT_EQ(inspect(app).life.advance_ms.size(), inspect(app).life.render_ms.size());
             for (std::size_t i = 0; i < inspect(app).life.advance_ms.size() && i < inspect(app).life.render_ms.size(); ++i) {
                 EXPECT_GE(inspect(app).life.advance_ms[i], inspect(app).life.render_ms[i]) << i;
                 app_ms.push_back(inspect(app).life.advance_ms[i] - inspect(app).life.render_ms[i]);
             }
             world->service.reset();
         }},
        {"the progress screen while the world is away",
         [&](auto& game) {
             return !game.in_world() && game.world && game.desktop.front.frame_screen() == FrameScreen::Loading &&
                    showing(game, "world_reconnecting");
         },
         progress.note()},
        // The display shows a frame a little after it was presented.
        {"the progress screen on the display", progress.settled(),
         [&](auto&) {
             shell->screenshot("reconnecting");
             press(shell->window(), Key::escape);
         }},
        {"home again", [](auto& game) { return !game.world && game.desktop.front.frame_screen() == FrameScreen::Title; },
         [&](auto&) { shell->screenshot("home"); }},
    });
    const std::vector<std::string> lines = output.release();
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();

    // Predictions the world answered, and none it contradicted.
    EXPECT_GT(compared, 20u);
    EXPECT_EQ(different, 0u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("app prediction mismatch"); }),
              0);
    // The report lines in the order a session makes them: the handshake,
    // the first world frame's budget line, the status lines, the reconnect.
    // The status comes every two seconds from the world's start, drawn or
    // not, so a slow machine may give one before the first frame: the walk
    // is reported after it too.
    const std::size_t handshake = first_index(lines, "m4_handshake ");
    const std::size_t visible = first_index(lines, "m3b_visible_frame frame=1 ");
    const std::size_t status = first_index(lines, "walk tick=");
    const std::size_t reconnect = first_index(lines, "walk reconnecting tick=");
    ASSERT_LT(reconnect, lines.size()) << shell->diagnostics();
    EXPECT_LT(handshake, visible);
    EXPECT_LT(handshake, status);
    EXPECT_LT(first_index(lines, "walk tick=", visible), reconnect) << "no status line after the first world frame";
    EXPECT_LT(status, reconnect);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("m3b_visible_frame "); }),
              1);

    std::printf("world stage: HUD compass box edges %.4f, the sky beside it %.4f\n", in_compass, in_sky);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("world stage: frame advance median %.2f ms, p99 %.2f ms over %zu frames (without the renderer's "
                "frame: median %.3f ms, p99 %.3f ms); %.1f frames/s while walking at 1280x720; peak resident %ld KiB\n",
                percentile(advance_ms, 0.5), percentile(advance_ms, 0.99), advance_ms.size(), percentile(app_ms, 0.5),
                percentile(app_ms, 0.99), walk_fps, usage.ru_maxrss);
    EXPECT_LT(usage.ru_maxrss, 1024L * 1024L);
}

}  // namespace
}  // namespace quillmarn::testing
