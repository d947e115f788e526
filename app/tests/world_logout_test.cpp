// Logging out from the pause menu in the running program, against the local
// development service: the log-out is the character's. The world takes the
// character out and the player is on the character list in the same world
// session, still signed in with the device kept; the login service hears of
// no sign-out, and the next start of the program in the same home resumes
// the device by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "front/state.hpp"
#include "qm_client/entry.hpp"
#include "qm_client/stage/world_stage.hpp"
#include "qm_client/strings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using namespace qm_client::walk::testing;

using namespace std::chrono_literals;
using qm_client::front::FrameScreen;
using qm_client::play::Sheet;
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

// Whether the sheet the panel layer draws over the world now holds the text.
bool sheet_shows(qm_client::walk::App& app, std::string_view text) {
    const auto now = Clock::now();
    const auto frame = parts(app).panels.panel_frame(kWidth, kHeight, now, now);
    if (!frame) return false;
    for (const auto& run : frame->text_runs) {
        if (run.text.find(text) != std::string::npos) return true;
    }
    for (const auto& control : frame->controls) {
        if (control.label.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(WorldLogout, LoggingOutInTheWorldGoesToTheCharacterListAndTheNextStartResumesTheDevice) {
    WorldRun run;
    ASSERT_TRUE(run.start("leaver@example.com", {}, kWidth, kHeight, std::chrono::seconds(240)));
    const auto& console = run.console;
    const auto& world = run.world;
    const std::string& token = run.token;
    const std::filesystem::path kept = world->folder / "kept-home";
    std::string character;

    {
        auto& shell = run.shell;
        Again again;
        Clock::time_point since{};
        std::uint32_t frames_then = 0;
        const bool done = shell->run({
            step_entering_world(*shell),
            {"the world",
             [](auto& game) {
                 if (!game.in_world() || stage_of(game) == nullptr) return false;
                 const auto& app = app_of(game);
                 return !inspect(app).arrival.entry && inspect(app).view.frames >= 3 && panel_layer(app) && panel_layer(app)->play_state.character;
             },
             [&](auto& game) {
                 EXPECT_EQ(stored_token(), token) << "the device is kept signed in";
                 character = panel_layer(app_of(game))->play_state.character->name;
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
            // The world takes the character out; the world stays, with the
            // account's characters to choose from.
            {"the character list in the world",
             [&](auto& game) {
                 if (!game.in_world() || stage_of(game) == nullptr) return false;
                 auto& app = app_of(game);
                 const auto* ui = panel_layer(app);
                 if (ui == nullptr) return false;
                 if (ui->play_state.character) {
                     if (inspect(app).hud.menu.confirm && again()) {
                         if (const auto row = menu_hit(app, Row::confirm_log_out)) click(shell->window(), *row);
                     }
                     return false;
                 }
                 if (!ui->sheet_open || ui->sheet.kind != Sheet::Kind::Characters) return false;
                 if (since == Clock::time_point{}) {
                     since = Clock::now();
                     frames_then = inspect(app).view.frames;
                 }
                 return inspect(app).view.frames >= frames_then + 3 && Clock::now() - since >= 400ms;
             },
             [&](auto& game) {
                 shell->screenshot("logout-character-list");
                 EXPECT_TRUE(sheet_shows(app_of(game), character)) << "the list names the character that left";
                 const auto& state = game.desktop.front.state();
                 EXPECT_TRUE(state.signed_in);
                 EXPECT_TRUE(state.session_token);
                 EXPECT_EQ(state.device_token, token);
                 EXPECT_EQ(stored_token(), token) << "the device is kept";
                 // The home as the program leaves it, for the next start.
                 std::filesystem::copy(shell->home().path(), kept, std::filesystem::copy_options::recursive);
             }},
        });
        ASSERT_TRUE(done) << shell->failure << "\n" << shell->diagnostics() << console.all();
        EXPECT_EQ(shell->diagnostics().find("quillmarn world ended"), std::string::npos) << shell->diagnostics();
        // The first start's loop ends before the next one starts.
        shell.reset();
    }
    EXPECT_EQ(console.count({"play request", "\"Logout\"", "answered with error 0"}), 1u) << console.all();
    EXPECT_EQ(console.count({"logged out: account"}), 0u) << "the account was signed out\n" << console.all();
    EXPECT_EQ(console.count({"resumed: account"}), 1u) << console.all();

    // The next start, in the home the first one left: it resumes the kept
    // device and offers the world at once.
    ShellLoop::Setup setup = world->shell_setup(kWidth, kHeight, "", std::chrono::seconds(120));
    setup.prepare_home = [kept, packs = setup.prepare_home](const std::filesystem::path& home,
                                                            std::vector<std::string>& arguments) {
        std::filesystem::copy(kept, home,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
        packs(home, arguments);
    };
    auto again_shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(again_shell) << "the second shell loop did not start";
    const bool done = again_shell->run({
        {"signed in by itself on the title screen",
         [&](auto& game) {
             return again_shell->presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title &&
                    game.desktop.front.state().signed_in && control_labelled(game, "enter_world");
         },
         [&](auto& game) {
             again_shell->screenshot("next-start");
             EXPECT_EQ(game.desktop.front.state().device_token, token);
             EXPECT_FALSE(control_labelled(game, "sign_up_log_in"));
         }},
    });
    ASSERT_TRUE(done) << again_shell->failure << "\n" << again_shell->diagnostics() << console.all();
    EXPECT_EQ(console.count({"resumed: account"}), 2u) << "the next start did not resume the device\n" << console.all();
}

}  // namespace
}  // namespace quillmarn::testing
