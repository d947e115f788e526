// Logging out from the pause menu in the running program, against the local
// development service: the world takes the character out, the program is
// back at the front end signed out, the login service has the log-out, and
// the next start of the program in the same home does not sign in by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "front/state.hpp"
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
using qm_render::front::Box;
using qm_render::window::Key;
using Clock = std::chrono::steady_clock;
using Row = qm_client::walk::menu::Row;

constexpr int kWidth = 960;
constexpr int kHeight = 540;

// The device token kept in the current home, as the program keeps it
// without a keyring.
std::optional<std::string> stored_token() {
    const auto path = qm_client::entry::device_token::default_path();
    if (!path) return std::nullopt;
    std::ifstream in(*path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WorldLogout, LoggingOutInTheWorldSignsOutAndTheNextStartStaysSignedOut) {
    WorldRun run;
    ASSERT_TRUE(run.start("leaver@example.com", {}, kWidth, kHeight, std::chrono::seconds(240)));
    const auto& console = run.console;
    const auto& world = run.world;
    const std::string& token = run.token;
    const std::filesystem::path kept = world->folder / "kept-home";

    {
        auto& shell = run.shell;
        Again again;
        const bool done = shell->run({
            step_entering_world(*shell),
            {"the world",
             [](auto& game) {
                 if (!game.in_world() || stage_of(game) == nullptr) return false;
                 const auto& app = app_of(game);
                 return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) && panel_layer(app)->play_state.character;
             },
             [&](auto&) {
                 EXPECT_EQ(stored_token(), token) << "the device is kept signed in";
                 again.acted = Clock::now();
                 press(shell->window(), Key::escape, 0, kUsageEscape);
             }},
            {"the pause menu",
             [&](auto& game) {
                 if (inspect(app_of(game)).hud.menu.open) return true;
                 if (again()) press(shell->window(), Key::escape, 0, kUsageEscape);
                 return false;
             },
             // Down to the log-out row, the menu keeping it in view.
             [](auto& game) { setup(app_of(game)).hud.menu.requested = static_cast<std::uint8_t>(Row::log_out); }},
            {"the log-out row",
             [](auto& game) {
                 const auto row = menu_hit(app_of(game), Row::log_out);
                 return inspect(app_of(game)).view.frames > 0 && row && row->h > 20;
             },
             [&](auto& game) {
                 again.acted = Clock::now();
                 click(shell->window(), *menu_hit(app_of(game), Row::log_out));
             }},
            {"the log-out confirmation",
             [&](auto& game) {
                 auto& app = app_of(game);
                 if (inspect(app).hud.menu.confirm && menu_hit(app, Row::confirm_log_out)) return true;
                 const auto row = menu_hit(app, Row::log_out);
                 if (row && !inspect(app).hud.menu.confirm && again()) click(shell->window(), *row);
                 return false;
             },
             [&](auto& game) {
                 shell->screenshot("logout-confirmation");
                 again.acted = Clock::now();
                 click(shell->window(), *menu_hit(app_of(game), Row::confirm_log_out));
             }},
            // The world takes the character out, the stage ends, the front
            // end signs out and tells the login service.
            {"signed out at the front end",
             [&](auto& game) {
                 if (game.world) {
                     if (stage_of(game) && inspect(app_of(game)).hud.menu.confirm && again()) {
                         if (const auto row = menu_hit(app_of(game), Row::confirm_log_out)) click(shell->window(), *row);
                     }
                     return false;
                 }
                 // The kept device goes once the shell has the front end's word.
                 return game.desktop.front.frame_screen() == FrameScreen::SignIn && showing(game, "signed_out") &&
                        console.count({"logged out: account"}) > 0 && !stored_token();
             },
             [&](auto& game) {
                 shell->screenshot("signed-out");
                 const auto& state = game.desktop.front.state();
                 EXPECT_FALSE(state.signed_in);
                 EXPECT_FALSE(state.session_token);
                 EXPECT_FALSE(state.device_token);
                 // The home as the program leaves it, for the next start.
                 std::filesystem::copy(shell->home().path(), kept, std::filesystem::copy_options::recursive);
             }},
        });
        ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << console.all();
        // The first start's loop ends before the next one starts.
        shell.reset();
    }
    // The world took the character out before the session went.
    EXPECT_EQ(console.count({"play request", "\"Logout\"", "answered with error 0"}), 1u) << console.all();
    EXPECT_EQ(console.count({"logged out: account", "its device forgotten"}), 1u) << console.all();
    EXPECT_EQ(console.count({"resumed: account"}), 1u) << console.all();

    // The next start, in the home the first one left.
    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, "", std::chrono::seconds(120));
    setup.prepare_home = [kept, packs = setup.prepare_home](const std::filesystem::path& home,
                                                            std::vector<std::string>& arguments) {
        std::filesystem::copy(kept, home,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        packs(home, arguments);
    };
    auto again_shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(again_shell) << "the second shell loop did not start";
    Clock::time_point title_at{};
    std::uint64_t presented_at = 0;
    const bool done = again_shell->run({
        {"the title screen",
         [&](auto& game) {
             return again_shell->presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title;
         },
         [&](auto&) {
             title_at = Clock::now();
             presented_at = again_shell->presented();
         }},
        // A start that resumes a kept device asks at once; a few seconds
        // and frames of the title screen leave it time to.
        {"a while on the title screen",
         [&](auto&) { return Clock::now() - title_at >= 3s && again_shell->presented() >= presented_at + 10; },
         [&](auto& game) {
             again_shell->screenshot("next-start");
             const auto& state = game.desktop.front.state();
             EXPECT_FALSE(state.signed_in);
             EXPECT_FALSE(state.device_token);
             EXPECT_FALSE(state.device_resume_pending);
             EXPECT_TRUE(control_labelled(game, "sign_up_log_in")) << "the title screen offers a sign-in";
             EXPECT_FALSE(control_labelled(game, "enter_world"));
         }},
    });
    ASSERT_TRUE(done) << again_shell->failure << "\n" << again_shell->diagnostics();
    EXPECT_EQ(console.count({"resumed: account"}), 1u) << "the next start signed in by itself\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
