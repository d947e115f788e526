// Entering the world through the window loop, against the local development
// service: sign in with the code it sends, continue, let the front end fetch
// the pack and the ticket, and see the shell's answer to the world entry.
// Here the game is given a starter that refuses, so the start fails and the
// player is told the world could not be reached.
#include <gtest/gtest.h>

#include <string>

#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"
#include "walk/app/seam.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::front::FrameScreen;
using namespace qm_client::walk::testing;

// The entered character's line tells whether the world drawn as the world
// entered the character holds the ground under it: the line on standard
// error, read against what the renderer drew at that moment.
TEST(WorldEntry, TheEnteredCharactersGroundLineTellsTheWorldDrawnThen) {
    WorldRun run;
    ::testing::internal::CaptureStderr();
    const bool started = run.start("entered@example.com");
    // Whether a world was drawn before the frame that entered the character.
    std::optional<bool> drawn_when_entered;
    bool drawn = false;
    const auto watch = [&](qm_client::desktop::Game& game) {
        if (!game.in_world() || drawn_when_entered) return;
        qm_client::walk::App& app = app_of(game);
        const auto* ui = panel_layer(app);
        if (ui && ui->play_state.character) {
            drawn_when_entered = drawn;
            return;
        }
        drawn = inspect(app).view.renderer && inspect(app).view.renderer->world_pack() != nullptr;
    };
    bool done = false;
    if (started) {
        done = run.shell->run({
            step_entering_world(*run.shell),
            {"the character in the world",
             [&](auto& game) {
                 watch(game);
                 return drawn_when_entered.has_value() && game.in_world() && !inspect(app_of(game)).arrival.entry;
             },
             [](auto&) {}},
        });
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started);
    ASSERT_TRUE(done) << run.shell->failure << "\n" << run.console.all();
    ASSERT_TRUE(drawn_when_entered);
    const std::string prefix = "entry_ground accepted tile=TileKey { x: 0, z: 0 } ";
    const std::size_t at = err.find(prefix);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    std::printf("%s (a world was%s drawn)\n", line.c_str(), *drawn_when_entered ? "" : " not");
    // The sample world's nine tiles, the spawn on the centre one, when drawn.
    EXPECT_EQ(line, prefix + (*drawn_when_entered ? "tile_resident=true resident_tiles=9"
                                                   : "tile_resident=false resident_tiles=0") +
                        " coarse=planet_and_continent");
}

TEST(WorldEntry, AWorldThatCannotStartEndsOnTheStatusScreenWithItsLine) {
    std::string error;
    std::unique_ptr<WorldService> world = WorldService::start(error);
    ASSERT_TRUE(world) << error;

    ShellLoop::Setup setup;
    setup.display_width = 640;
    setup.display_height = 480;
    setup.limit = kWorldRunLimit;
    setup.arguments = world->arguments(640, 480);
    setup.prepare_home = [](const std::filesystem::path& home, std::vector<std::string>& arguments) {
        arguments.insert(arguments.end(), {"--packs", (home / "client-pack").string()});
    };
    setup.start_world = qm_client::desktop::unavailable_world();
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);
    std::uint64_t shown_from = 0;
    const std::string failed_line =
        "quillmarn world could not start: the world stage is not available in this build\n";
    std::vector<Step> steps = steps_signing_in(*shell, "player@example.com", kFixedCode);
    steps.push_back(
        {"the world start refused",
         [&](auto& game) {
             return shell->diagnostics().find(failed_line) != std::string::npos &&
                    game.desktop.front.frame_screen() == FrameScreen::Loading && showing(game, "world_failed");
         },
         [&](auto& game) {
             EXPECT_FALSE(game.world);
             EXPECT_FALSE(game.desktop.pending_world);
             shown_from = shell->presented();
         }});
    // The display shows a frame a little after it was presented.
    steps.push_back({"the status on the display", [&](auto&) { return shell->presented() >= shown_from + 3; },
                     [&](auto&) { shell->screenshot("world-failed"); }});
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure << "\n" << shell->diagnostics();
    // The pack came down from the service into the client's own folder.
    EXPECT_TRUE(std::filesystem::exists(shell->home().path() / "client-pack" / "manifest.bin"));
}

}  // namespace
}  // namespace quillmarn::testing
