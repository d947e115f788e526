// Entering the world with the desktop's animations turned off, through the
// window loop against the local development service: the preference is read
// from the desktop's interface settings (a settings file of the run's own,
// through GSettings' keyfile backend), and the front end's last screen fades
// out over the world where the descent would have flown: early, half way
// and after, with the camera at the character all along.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "front/state.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 960;
constexpr int kHeight = 540;
// The app's clock runs this many times slower than the test's from the
// world's start on, so that the 0.4 s fade spans frames enough to look at
// on a slow machine.
constexpr int kSlower = 25;

// The app's clock for the run: slowed from the world's start on, and held
// still while a step looks at the opacity a frame found, so that the frames
// after it show that opacity too, however long each of them takes.
struct SlowClock {
    Clock::time_point from{};
    Clock::duration held{};                    // how long it stood still
    std::optional<Clock::time_point> stopped;  // the test's time it stopped at
    Clock::time_point now() const { return from + (stopped.value_or(Clock::now()) - from - held) / kSlower; }
    void stop() {
        if (!stopped) stopped = Clock::now();
    }
    void go() {
        if (!stopped) return;
        held += Clock::now() - *stopped;
        stopped.reset();
    }
};

TEST(WorldFade, WithAnimationsOffTheFrontsScreenFadesOverTheWorldInsteadOfTheDescent) {
    std::string error;
    auto world = WorldService::start(error);
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("still@example.com");
    ASSERT_EQ(token.size(), 64u);

    // The app's clock, made before the shell so that it outlives the app
    // that reads it.
    SlowClock clock;
    // The run's desktop has its animations off (the set-up's own).
    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, token, kWorldRunLimit);
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);

    const auto app = [](qm_client::desktop::Game& game) -> qm_client::walk::App& { return stage_of(game)->app(); };
    std::optional<Picture> front;
    std::optional<Picture> early;
    std::optional<Picture> mid;
    float early_opacity = 0;
    float mid_opacity = 0;
    // A fade between two opacities, the clock held there for a few frames so
    // that the display shows one of them.
    std::uint32_t frames_in = 0;
    bool in_range = false;
    const auto fading_between = [&](float high, float low) {
        return [&, high, low](qm_client::desktop::Game& game) {
            if (!game.in_world() || stage_of(game) == nullptr) return false;
            const auto seen = inspect(app(game));
            const bool inside = seen.arrival.fade_shown && seen.arrival.fade_shown->opacity <= high &&
                                seen.arrival.fade_shown->opacity >= low;
            if (!inside) {
                in_range = false;
                return false;
            }
            if (!in_range) frames_in = seen.view.frames;
            in_range = true;
            clock.stop();
            return seen.view.frames >= frames_in + 2;
        };
    };
    // The camera stands behind the character, never high over the world.
    const auto camera_at_the_character = [&](qm_client::desktop::Game& game) {
        const auto seen = inspect(app(game));
        ASSERT_TRUE(seen.view.frame_camera && seen.mirror.own_state);
        const double above = seen.view.frame_camera->position[1] - seen.mirror.own_state->position[1];
        EXPECT_LT(above, 30.0) << "the camera flew the descent";
        EXPECT_GT(seen.view.frame_camera->pitch, -1.0);
    };

    const bool done = shell->run({
        step_entering_world(*shell),
        // Before the own character's first state: the fade is timed from it.
        {"the world starting",
         [](auto& game) { return stage_of(game) != nullptr; },
         [&](auto& game) {
             EXPECT_TRUE(game.desktop.front.state().reduce_motion) << "the desktop's preference was not read";
             ASSERT_FALSE(inspect(app(game)).arrival.entry_started) << "the world came before its clock was slowed";
             clock.from = Clock::now();
             set_clock(app(game), [&clock] { return clock.now(); });
             front = shell->screenshot("fade-front");
         }},
        {"the fade begun", fading_between(0.95f, 0.6f),
         [&](auto& game) {
             early = shell->screenshot("fade-early");
             early_opacity = inspect(app(game)).arrival.fade_shown->opacity;
             // Three layers: the world's own, the fading screen, the HUD's
             // controls (or, while the ground loads, the backdrop's).
             std::printf("fade begun over the %s\n",
                         inspect(app(game)).arrival.fade_shown->over_world ? "world" : "backdrop");
             if (inspect(app(game)).arrival.fade_shown->over_world) camera_at_the_character(game);
             clock.go();
         }},
        {"the fade half way", fading_between(0.55f, 0.2f),
         [&](auto& game) {
             mid = shell->screenshot("fade-mid");
             mid_opacity = inspect(app(game)).arrival.fade_shown->opacity;
             if (inspect(app(game)).arrival.fade_shown->over_world) camera_at_the_character(game);
             clock.go();
         }},
        {"the fade over",
         [&](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const auto seen = inspect(app(game));
             if (seen.arrival.fade_shown || seen.arrival.entry) {
                 frames_in = seen.view.frames;
                 return false;
             }
             return seen.view.frames >= frames_in + 3;
         },
         [&](auto& game) {
             const auto after = shell->screenshot("fade-after");
             ASSERT_TRUE(front && early && mid && after);
             camera_at_the_character(game);
             const double early_apart = mean_difference(*early, *front);
             const double mid_apart = mean_difference(*mid, *front);
             const double after_apart = mean_difference(*after, *front);
             const double after_change = changed_share(*after, *front);
             std::printf("fade: early %.2f %.3f apart from the front's screen, mid %.2f %.3f apart, after %.3f apart "
                         "(%.3f of the pixels changed)\n",
                         early_opacity, early_apart, mid_opacity, mid_apart, after_apart, after_change);
             // The front's screen gives way to the world step by step.
             EXPECT_LT(early_apart, mid_apart);
             EXPECT_LT(mid_apart, after_apart);
             EXPECT_GT(after_change, 0.5) << "the world does not show after the fade";
         }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics();
}

}  // namespace
}  // namespace quillmarn::testing
