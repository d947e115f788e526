// The home screen by pointer alone in the smallest window the game opens,
// through the window loop as a player clicks: every control of the
// signed-in and the signed-out home screen, and "Enter world" clicked while
// the kept device is still being renewed.
#include <gtest/gtest.h>

#include "front/state.hpp"
#include "qm_client/entry.hpp"
#include "qm_client/strings.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::front::FrameScreen;
using qm_render::window::Key;

constexpr int kSmallestWidth = 640;
constexpr int kSmallestHeight = 480;

FrameScreen screen_of(qm_client::desktop::Game& game) { return game.desktop.front.frame_screen(); }

// Clicks the control labelled with the text of `key`, which must be drawn.
void click_control(ShellLoop& shell, qm_client::desktop::Game& game, std::string_view key) {
    const auto button = control_labelled(game, key);
    ASSERT_TRUE(button) << "no control \"" << qm_client::strings::text(key) << "\"";
    click(shell.window(), *button);
}

TEST(HomeByPointer, EveryControlOfTheHomeScreenAnswersAClickInTheSmallestWindow) {
    SignInService service("123456");
    service.hold_device_answers();
    ShellLoop::Setup setup;
    setup.display_width = kSmallestWidth;
    setup.display_height = kSmallestHeight;
    setup.arguments = {"--windowed", "--width", std::to_string(kSmallestWidth), "--height",
                       std::to_string(kSmallestHeight)};
    setup.limit = std::chrono::seconds(120);
    setup.prepare_home = [config = service.config()](const std::filesystem::path& home,
                                                     std::vector<std::string>& arguments) {
        const auto path = write_config(home, config);
        // The world is reached through the same service: its entry starts
        // and the service refuses it, which is enough to see the click.
        arguments.insert(arguments.end(), {"--login-config", path.string(), "--world-config", path.string(), "--packs",
                                           (home / "packs").string()});
        ASSERT_TRUE(qm_client::entry::device_token::store(kDeviceToken));
    };
    auto shell = ShellLoop::start(std::move(setup));
    ASSERT_TRUE(shell);
    const auto front = [](qm_client::desktop::Game& game) -> qm_client::front::State& {
        return game.desktop.front.state();
    };
    const auto home_signed_in = [&](qm_client::desktop::Game& game) {
        return screen_of(game) == FrameScreen::Title && front(game).signed_in && control_labelled(game, "sign_out");
    };

    const bool finished = shell->run({
        // The kept device is on its way to being renewed; its home screen
        // already offers the world.
        {"the title while the device is renewed",
         [&](auto& game) {
             return shell->presented() >= 1 && screen_of(game) == FrameScreen::Title && service.device_waiting() &&
                    front(game).device_resume_pending && control_labelled(game, "enter_world");
         },
         [&](auto& game) {
             shell->screenshot("renewing");
             click_control(*shell, game, "enter_world");
         }},
        {"the click seen", [&](auto& game) { return front(game).pointer_mode; },
         [&](auto&) { service.release_device_answers(); }},
        {"the world entry once the device is renewed",
         [&](auto& game) { return front(game).signed_in && screen_of(game) == FrameScreen::Loading; },
         [&](auto&) { press(shell->window(), Key::escape); }},

        // The signed-in home screen: each control by a click.
        {"the signed-in title", home_signed_in,
         [&](auto& game) {
             shell->screenshot("signed-in");
             click_control(*shell, game, "settings");
         }},
        // Its back button lies below the fold of so small a window: the
        // wheel brings it up.
        {"the settings card", [](auto& game) { return screen_of(game) == FrameScreen::Settings; },
         [&](auto&) { qm_render::window::synthetic::mouse_wheel(shell->window(), 0, -40); }},
        {"the settings card's back button",
         [&](auto& game) {
             if (control_labelled(game, "back")) return true;
             qm_render::window::synthetic::mouse_wheel(shell->window(), 0, -10);
             return false;
         },
         [&](auto& game) { click_control(*shell, game, "back"); }},
        {"the title after the settings", home_signed_in,
         [&](auto& game) { click_control(*shell, game, "enter_world"); }},
        {"the world entry", [](auto& game) { return screen_of(game) == FrameScreen::Loading; },
         [&](auto&) { press(shell->window(), Key::escape); }},
        {"the title after the world entry", home_signed_in,
         [&](auto& game) { click_control(*shell, game, "sign_out"); }},

        // Signing out leads to the sign-in card; back from it, the
        // signed-out home screen.
        // The sign-in worker sends the logout on a fresh connection of its
        // own: the steps go on once the service has it, however fast the
        // screens are drawn.
        {"the sign-in card after signing out, the logout received",
         [&](auto& game) {
             return screen_of(game) == FrameScreen::SignIn && showing(game, "signed_out") &&
                    !service.seen("logout").empty();
         },
         [&](auto& game) { click_control(*shell, game, "back"); }},
        {"the signed-out title",
         [](auto& game) {
             return screen_of(game) == FrameScreen::Title && control_labelled(game, "sign_up_log_in");
         },
         [&](auto& game) {
             shell->screenshot("signed-out");
             click_control(*shell, game, "sign_up_log_in");
         }},
        {"the sign-in card", [](auto& game) { return screen_of(game) == FrameScreen::SignIn; },
         [&](auto& game) { click_control(*shell, game, "back"); }},
        {"the title after the sign-in card",
         [](auto& game) { return screen_of(game) == FrameScreen::Title && control_labelled(game, "quit"); },
         [&](auto& game) { click_control(*shell, game, "quit"); }},
        {"the loop's end", [](auto&) { return false; }, [](auto&) {}},
    });
    EXPECT_FALSE(finished);
    EXPECT_TRUE(shell->loop_ended) << shell->failure << "\n" << shell->diagnostics();
    EXPECT_FALSE(shell->desktop().failure);
    EXPECT_EQ(service.seen("device").size(), 1u);
    EXPECT_EQ(service.seen("logout").size(), 1u);
}

}  // namespace
}  // namespace quillmarn::testing
