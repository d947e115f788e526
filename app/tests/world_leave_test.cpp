// Leaving the world for the main menu in the running program, against the
// local development service: the bags' Log out takes the character out of
// the world to the characters sheet, whose back action (Escape, as its Back
// button; the button lies below the new-character form at this size) ends
// the world; the program
// is at the front end's home screen, still signed in, and the world saw its
// client close the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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
using qm_client::front::FrameScreen;
using qm_client::play::Act;
using qm_client::play::PlayUi;
using qm_client::play::Sheet;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kKeyB = 0x05;
constexpr int kWidth = 960;
constexpr int kHeight = 540;

// The middle of the first widget of the open sheet that does `kind`.
std::optional<std::array<float, 2>> widget_doing(const PlayUi& ui, Act kind,
                                                 const std::function<bool(const qm_client::play::Widget&)>& also = {}) {
    return widget_point(
        ui, [&](const qm_client::play::Widget& w) { return w.action.kind == kind && (!also || also(w)); }, kWidth,
        kHeight);
}

void click_at(qm_render::window::Window& window, std::array<float, 2> p) { click(window, {p[0] - 1, p[1] - 1, 2, 2}); }

TEST(WorldLeave, TheCharactersSheetsWayBackEndsTheWorldAtTheMainMenuWithTheSessionClosed) {
    WorldRun run;
    ASSERT_TRUE(run.start("homeward@example.com", {}, kWidth, kHeight));
    const auto& console = run.console;
    auto& shell = run.shell;

    using Logout = qm_proto::wire::schema::play::action::Logout;
    const auto is_logout = [](const qm_client::play::Widget& w) {
        return std::holds_alternative<Logout>(w.action.request.action.value);
    };
    Again again;
    std::array<float, 2> logout_at{};
    Clock::time_point since{};
    std::uint32_t frames_then = 0;
    Clock::time_point since_home{};
    std::uint64_t presented_then = 0;
    const bool done = shell->run({
        step_entering_world(*shell),
        {"the world",
         [](auto& game) {
             if (!game.in_world() || stage_of(game) == nullptr) return false;
             const auto& app = app_of(game);
             return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) &&
                    panel_layer(app)->play_state.character;
         },
         [&](auto&) {
             again.acted = Clock::now();
             press(shell->window(), Key::character, 0, kKeyB, U'b');
         }},
        {"the bags with their Log out",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             if (!ui.sheet_open && again()) press(shell->window(), Key::character, 0, kKeyB, U'b');
             return ui.sheet_open && widget_doing(ui, Act::Request, is_logout).has_value();
         },
         [&](auto& game) {
             logout_at = *widget_doing(*panels_of(game), Act::Request, is_logout);
             again.acted = Clock::now();
             click_at(shell->window(), logout_at);
         }},
        {"the characters sheet on the display",
         [&](auto& game) {
             const PlayUi& ui = *panels_of(game);
             if (ui.play_state.character && console.count({"\"Logout\""}) == 0 && again()) {
                 click_at(shell->window(), logout_at);
             }
             if (ui.play_state.character || !ui.sheet_open || ui.sheet.kind != Sheet::Kind::Characters) return false;
             if (since == Clock::time_point{}) {
                 since = Clock::now();
                 frames_then = inspect(app_of(game)).view.frames;
             }
             return inspect(app_of(game)).view.frames >= frames_then + 3 && Clock::now() - since >= 400ms;
         },
         [&](auto& game) {
             shell->screenshot("leave-characters-sheet");
             EXPECT_TRUE(std::any_of(panels_of(game)->widgets.begin(), panels_of(game)->widgets.end(),
                                     [](const auto& w) { return w.action.kind == Act::Back; }))
                 << "the sheet offers no way back";
             again.acted = Clock::now();
             press(shell->window(), Key::escape, 0, kUsageEscape);
         }},
        // The world ends for the main menu: the stage goes, the link is
        // closed by the client, and the front end shows its home screen.
        {"the front end's home screen",
         [&](auto& game) {
             if (game.world) {
                 if (stage_of(game) && again()) press(shell->window(), Key::escape, 0, kUsageEscape);
                 return false;
             }
             // The front end's own frames on the display since the world went.
             if (since_home == Clock::time_point{}) {
                 since_home = Clock::now();
                 presented_then = shell->presented();
             }
             return shell->presented() >= presented_then + 3 && Clock::now() - since_home >= 400ms &&
                    game.desktop.front.frame_screen() == FrameScreen::Title && control_labelled(game, "enter_world") &&
                    console.count({"left, its client closed"}) > 0;
         },
         [&](auto& game) {
             const auto home = shell->screenshot("leave-main-menu");
             ASSERT_TRUE(home);
             const auto& state = game.desktop.front.state();
             EXPECT_TRUE(state.signed_in) << "going back to the main menu is no sign-out";
             EXPECT_TRUE(state.session_token);
             EXPECT_FALSE(state.world_waiting);
             EXPECT_TRUE(control_labelled(game, "enter_world")) << "the home screen offers the world again";
         }},
    });
    ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << console.all();
    // The world took the character out, then saw the client go on purpose.
    EXPECT_EQ(console.count({"play request", "\"Logout\"", "answered with error 0"}), 1u) << console.all();
    EXPECT_EQ(console.count({"left, its client closed the connection (0 finished)"}), 1u) << console.all();
    EXPECT_EQ(console.count({"left, its connection ended without a close"}), 0u) << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
