// The controller notice in the running program on the television tier, for
// a player with a remote and no game controller, against the local
// development service: in the world the notice "Connect a controller to
// play" is drawn over it; it goes by itself when a controller connects,
// comes back when that controller goes, and the player dismisses it.
#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/strings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "walk/app/seam.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_render::front::Box;
using qm_render::window::ControllerEvent;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

// The window is opened at this size and the notice is laid out for the same size, so a panel
// rectangle taken from the frame can be looked up directly in a screenshot.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr std::uint32_t kUsageEnter = 0x28;

// Both events carry the same pad number, so the disconnect names the very controller that
// connected before it.
ControllerEvent pad(ControllerEvent::Kind kind) {
    ControllerEvent e;
    e.kind = kind;
    e.pad = 7;
    return e;
}

// Follows the panel layer's pointer unchecked; the first waiting step tests that pointer before it
// calls this, and the later steps rely on that.
const qm_client::play::ControllerNotice& notice_of(qm_client::desktop::Game& game) {
    return panel_layer(app_of(game))->controller_notice;
}

// The notice as the app draws it now, and its panel on the display.
std::optional<qm_render::front::FrontFrame> drawn_notice(qm_client::desktop::Game& game) {
    return notice_frame(app_of(game), kWidth, kHeight);
}

// A run has to equal the whole looked-up string: a text split over two runs would not be found.
// Going through the key keeps the test independent of the wording.
bool shows(const qm_render::front::FrontFrame& frame, std::string_view key) {
    const std::string text = qm_client::strings::text(key);
    return std::ranges::any_of(frame.text_runs, [&](const auto& r) { return r.text == text; });
}

// Takes the notice through shown, gone, shown again and dismissed. Each state is first awaited in
// the game's own flag; the shown and the two hidden states are then checked on the settled
// display.
TEST(WorldControllerNotice, ARemoteOnlyPlayerOnTheTelevisionTierIsAskedForAController) {
    ConsoleLines console;
    std::string error;
    auto world = WorldService::start(error, [&](qm_local_service::Options& options) {
        // The callback holds a reference to the console, which is declared before the service and
        // so outlives it.
        options.console = [&console](const std::string& line) { console.add(line); };
    });
    ASSERT_TRUE(world) << error;
    const std::string token = world->device_token("remote@example.com");
    ASSERT_EQ(token.size(), 64u);
    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, token, std::chrono::seconds(300));
    // The argument has to be added before the setup is moved into the loop.
    setup.arguments.push_back("--tv-tier");
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell) << "the shell loop did not start";

    Settling settling;
    // The panel's place and the first picture are kept outside the steps because a later step
    // compares against them once the notice has gone.
    Box panel{};
    std::optional<Picture> with_notice;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world with the notice over it",
         [&](auto& game) {
             // The order of these tests matters: the stage and the panel layer are proven present
             // before anything is read through them.
             if (!game.in_world() || !stage_of(game)) return false;
             const auto& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) &&
                    panel_layer(app)->play_state.character && notice_of(game).shown;
         },
         settling.note()},
        {"the notice on the display", settling.settled(),
         [&](auto& game) {
             with_notice = shell->screenshot("notice-shown");
             ASSERT_TRUE(with_notice);
             // Laid out for a television.
             ASSERT_TRUE(inspect(app_of(game)).hud.hud_layout);
             EXPECT_EQ(inspect(app_of(game)).hud.hud_layout->screen, qm_client::hud::layout::kTelevision);
             const auto frame = drawn_notice(game);
             ASSERT_TRUE(frame);
             EXPECT_TRUE(shows(*frame, "controller_notice_title"));
             EXPECT_TRUE(shows(*frame, "controller_notice_ok"));
             ASSERT_FALSE(frame->panels.empty());
             panel = frame->panels.front().rect;
             EXPECT_GT(edge_share(*with_notice, panel), 0.02) << "the notice's texts are not on the display";
             // The world behind it does not walk.
             EXPECT_EQ(qm_client::walk::testing::setup(app_of(game)).input.walk.sample().forward, 0);
             // Sent last in the step, after the picture and the checks that need the notice up.
             stage_of(game)->controller_event(pad(ControllerEvent::Kind::connected));
         }},
        {"the notice gone with the controller",
         [&](auto& game) { return !notice_of(game).shown; },
         settling.note()},
        {"the world without the notice on the display", settling.settled(),
         [&](auto& game) {
             const auto without = shell->screenshot("notice-gone");
             ASSERT_TRUE(without);
             EXPECT_FALSE(drawn_notice(game));
             // No frame is left to give a rectangle now, so the one saved earlier is used; the
             // pictures must differ in more than a fifth of it.
             EXPECT_GT(changed_share(*with_notice, *without, panel), 0.2) << "the notice's panel is still drawn";
             stage_of(game)->controller_event(pad(ControllerEvent::Kind::disconnected));
         }},
        {"the notice again without the controller",
         [&](auto& game) { return notice_of(game).shown; },
         [&](auto&) { press(shell->window(), Key::enter, 0, kUsageEnter); }},
        {"the notice dismissed",
         [&](auto& game) { return !notice_of(game).shown; },
         settling.note()},
        {"the world after the dismissal on the display", settling.settled(),
         [&](auto& game) {
             // Nothing later uses this picture, so a failed capture is recorded without leaving
             // the step.
             EXPECT_TRUE(shell->screenshot("notice-dismissed"));
             EXPECT_FALSE(drawn_notice(game));
         }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
