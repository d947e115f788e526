// The window loop switches between borderless fullscreen and a window on
// F11 and, on the front screens, Ctrl+F; restores the window's size once fullscreen has been
// left, and keeps the choice in the window preference file.
#include <gtest/gtest.h>

#include "qm_client/startup/config.hpp"
#include "qm_client/strings.hpp"
#include "shell_loop.hpp"

namespace quillmarn::testing {
namespace {

using qm_render::window::Key;
using qm_render::window::kCommand;
using qm_render::window::kControl;
using qm_render::window::kScancodeF;
using qm_render::window::kScancodeF11;

// Asks the window for its pixel size on every call, so a step condition that polls it follows a
// resize as it happens.
std::pair<std::uint32_t, std::uint32_t> size_of(qm_client::desktop::Game& game) {
    return game.desktop.window->pixel_size();
}

// Each step pairs a condition with an action, and the action gives the input or takes the mark
// that the next condition waits on. The route is fullscreen, an ignored chord, F11 to a window,
// then Ctrl+F back to fullscreen.
TEST(WindowMode, TheShortcutSwitchesFullscreenAndKeepsThePreference) {
    ShellLoop::Setup setup;
    // The display must be larger than the 800 x 600 asked for below: the sizes tell the two modes
    // apart, and the spare 224 columns and 168 rows leave bare corners to look at.
    setup.display_width = 1024;
    setup.display_height = 768;
    // No "--windowed" and no preference yet: the game starts fullscreen.
    setup.arguments = {"--width", "800", "--height", "600"};
    setup.window_manager = true;
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);
    const auto preference = qm_client::startup::window_settings_file(*qm_client::startup::front_settings_file());
    // Reads the file afresh on each call, so every check sees what is on disk at that step.
    const auto preference_text = [&] { return qm_net::testing::read_file(preference); };
    std::uint64_t mark = 0;
    std::optional<Picture> fullscreen, windowed;

    const bool done = shell->run({
        {"a fullscreen frame",
         [&](auto& game) { return shell->presented() >= 3 && game.desktop.window->fullscreen(); },
         [&](auto& game) {
             EXPECT_EQ(size_of(game), (std::pair<std::uint32_t, std::uint32_t>{1024, 768}));
             fullscreen = shell->screenshot("fullscreen");
             // Chords with Super are the desktop's, not the game's.
             press(shell->window(), Key::character, kControl | kCommand, kScancodeF, U'f');
             // Three frames beyond this count give the chord time to take effect before the next
             // step checks that it had none.
             mark = shell->presented();
         }},
        {"frames after the shifted key",
         [&](auto&) { return shell->presented() >= mark + 3; },
         [&](auto& game) {
             EXPECT_TRUE(game.desktop.window->fullscreen());
             // Empty text means no choice has been saved: starting fullscreen by default does not
             // write one.
             EXPECT_EQ(preference_text(), "");
             // Held down: the first press switches, the repeats are swallowed.
             auto& w = shell->window();
             qm_render::window::synthetic::key(w, kScancodeF11, Key::other, 0, 0, true);
             qm_render::window::synthetic::key(w, kScancodeF11, Key::other, 0, 0, true, true);
             qm_render::window::synthetic::key(w, kScancodeF11, Key::other, 0, 0, true, true);
             qm_render::window::synthetic::key(w, kScancodeF11, Key::other, 0, 0, false);
         }},
        {"a window of the options' size",
         [&](auto& game) {
             // The mode, the pending restore and the size are waited for together, because leaving
             // fullscreen and getting the old size back are separate events.
             return !game.desktop.window->fullscreen() && !game.desktop.restore_size_pending &&
                    size_of(game) == std::pair<std::uint32_t, std::uint32_t>{800, 600};
         },
         [&](auto& game) {
             EXPECT_EQ(game.desktop.front.windowed(), std::optional<bool>(true));
             EXPECT_EQ(preference_text(), R"({"windowed":true})");
             mark = shell->presented();
         }},
        {"frames in the window", [&](auto&) { return shell->presented() >= mark + 3; },
         [&](auto&) {
             // The picture has to be taken before the key press below, which starts the way back
             // to fullscreen.
             windowed = shell->screenshot("windowed");
             press(shell->window(), Key::character, kControl, kScancodeF, U'f');
         }},
        {"fullscreen again",
         [&](auto& game) {
             return game.desktop.window->fullscreen() &&
                    size_of(game) == std::pair<std::uint32_t, std::uint32_t>{1024, 768};
         },
         [&](auto& game) {
             EXPECT_EQ(game.desktop.front.windowed(), std::optional<bool>(false));
             EXPECT_EQ(preference_text(), R"({"windowed":false})");
         }},
    });
    ASSERT_TRUE(done) << shell->failure;
    ASSERT_TRUE(fullscreen && windowed);
    // Fullscreen, the backdrop reaches every corner of the display; in a
    // window, the display around it is bare.
    const qm_render::front::Box corners[] = {{0, 0, 60, 40}, {964, 0, 60, 40}, {0, 728, 60, 40}, {964, 728, 60, 40}};
    // The boxes are 60 x 40 and touch the display's edges: 1024 - 60 = 964 and 768 - 40 = 728.
    for (const auto& corner : corners) {
        EXPECT_GT(mean_brightness(*fullscreen, corner), 8.0) << corner.x << "," << corner.y;
    }
    // Shows that the window's picture has a drawn scene in it, so that dark corners cannot come
    // from a blank screenshot.
    EXPECT_GT(distinct_colours(*windowed), 300u);
    const auto at = shell->window().position();
    ASSERT_TRUE(at);
    std::size_t bare = 0;
    for (const auto& corner : corners) bare += mean_brightness(*windowed, corner) == 0.0;
    // An 800 x 600 window lying on the display can touch one corner box at most. To reach both
    // left and right boxes its x would have to be below 60 and above 164, and for top and bottom
    // its y below 40 and above 128.
    EXPECT_GE(bare, 3u) << "the 800 x 600 window at " << at->first << "," << at->second;
    EXPECT_EQ(shell->diagnostics(), game_banner());
}

// The last step's condition is never true, so the steps cannot all complete: run must return
// false, and loop_ended then tells a proper quit from a run that stopped for another reason.
TEST(Quit, TheTitleScreensQuitEndsTheLoopWithoutAFailure) {
    ShellLoop::Setup setup;
    setup.display_width = 640;
    setup.display_height = 480;
    setup.arguments = {"--windowed", "--width", "640", "--height", "480"};
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);
    const std::string quit = qm_client::strings::text("quit");
    const bool finished = shell->run({
        {"the title screen", [&](auto&) { return shell->presented() >= 2; },
         [&](auto& game) {
             for (const auto& c : game.desktop.front.frame().controls) {
                 if (c.label == quit) click(shell->window(), c.rect);
             }
         }},
        {"the loop's end", [](auto&) { return false; }, [](auto&) {}},
    });
    EXPECT_FALSE(finished);
    EXPECT_TRUE(shell->loop_ended) << shell->failure;
    EXPECT_FALSE(shell->desktop().failure);
}

}  // namespace
}  // namespace quillmarn::testing
