// Entering the world through the window loop, against the local development
// service: sign in with the code it sends, continue, let the front end fetch
// the pack and the ticket, and see the shell's answer to the world entry.
// Here the game is given a starter that refuses, so the start fails and the
// player is told the world could not be reached.
#include <gtest/gtest.h>

#include "shell_loop.hpp"
#include "sign_in_service.hpp"
#include "world_service.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::front::FrameScreen;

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
