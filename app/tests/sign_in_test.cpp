// Signing in through the window loop as a player does, against a login
// service on the loopback interface: an e-mail code from typing the address
// to the signed-in card and signing out, a refused code, a connection lost
// on the way, and a device kept signed in that is resumed at start-up.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "qm_client/entry.hpp"
#include "qm_client/strings.hpp"
#include "qm_json/json.hpp"
#include "qm_net/testing/login_service.hpp"
#include "shell_loop.hpp"
#include "sign_in_service.hpp"

namespace quillmarn::testing {
namespace {

using qm_client::front::FrameScreen;
using qm_proto::LoginResponse;
using qm_render::window::Key;

// Reads the token file back byte for byte. No default path and a file that cannot be opened both
// give nullopt, while an empty file gives an empty string, so a comparison with nullopt fails if a
// file is still there, even an empty one.
std::optional<std::string> stored_token() {
    const auto path = qm_client::entry::device_token::default_path();
    if (!path) return std::nullopt;
    std::ifstream in(*path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test declares its service before the shell, so the shell is destroyed first and the service
// object outlives it.
class SignIn : public ::testing::Test {
protected:
    // Starts the shell against the given service; the optional prepare step runs inside the home
    // set-up, for state that has to be in place before the program starts.
    std::unique_ptr<ShellLoop> start(SignInService& service, std::function<void()> prepare = {}) {
        ShellLoop::Setup setup;
        // The smallest window keeps the software renderer's work small.
        setup.display_width = 640;
        setup.display_height = 480;
        // These repeat the display size set above, so the two have to be changed together.
        setup.arguments = {"--windowed", "--width", "640", "--height", "480"};
        setup.limit = std::chrono::seconds(120);
        // The configuration and prepare are captured by value because the callback is moved into
        // the shell's setup and must not refer to this function's locals.
        setup.prepare_home = [config = service.config(), prepare](const std::filesystem::path& home,
                                                                  std::vector<std::string>& arguments) {
            const auto path = write_config(home, config);
            arguments.insert(arguments.end(), {"--login-config", path.string(), "--packs", (home / "packs").string()});
            // Calling an empty std::function throws, and the default argument is an empty one,
            // hence the test.
            if (prepare) prepare();
        };
        return ShellLoop::start(std::move(setup));
    }
};

// The token has to be seen on the signed-in card first; otherwise its absence at the end would
// also fit a device that was never kept.
TEST_F(SignIn, AnEmailCodeSignsInKeepsTheDeviceAndSigningOutForgetsIt) {
    SignInService service("123456");
    auto shell = start(service);
    ASSERT_TRUE(shell);
    auto steps = steps_to_code_entry(*shell, "player@example.com", true);
    // The condition holds at once because the steps before this one already end at the code entry.
    steps.push_back({"the code typed", [](auto&) { return true; },
                     [&](auto&) {
                         type_text(shell->window(), "123456");
                         press(shell->window(), Key::enter);
                     }});
    steps.push_back({"the signed-in card", [](auto& game) { return showing(game, "signed_in"); },
                     [&](auto& game) {
                         shell->screenshot("signed-in");
                         EXPECT_EQ(stored_token(), kDeviceToken);
                         // From the focused "Enter world" on to "Sign out" by keyboard.
                         ASSERT_TRUE(control_labelled(game, "sign_out"));
                         // One Tab moves the focus from the first button to the next, so this
                         // depends on the order of the card's controls.
                         press(shell->window(), Key::tab);
                         press(shell->window(), Key::enter);
                     }});
    // The sign-in worker sends the logout on a connection of its own: the
    // steps end once the service has it, however fast the screens are drawn.
    steps.push_back({"signed out, the logout received",
                     [&](auto& game) { return showing(game, "signed_out") && !service.seen("logout").empty(); },
                     [&](auto&) { shell->screenshot("signed-out"); }});
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure << "\n" << shell->diagnostics();

    // Exactly one request of each kind is expected, so a repeated start, finish or logout fails
    // the test too.
    const auto starts = service.seen("start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].member("method"), "email_code");
    EXPECT_EQ(starts[0].member("address"), "player@example.com");
    const auto finishes = service.seen("finish");
    ASSERT_EQ(finishes.size(), 1u);
    EXPECT_EQ(finishes[0].member("code"), "123456");
    const auto logouts = service.seen("logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].member("session_token"), "session-1");
    EXPECT_EQ(stored_token(), std::nullopt);
    // The diagnostics are searched for a complaint about keeping the sign-in; npos means there was
    // none.
    EXPECT_EQ(shell->diagnostics().find("could not keep"), std::string::npos) << shell->diagnostics();
}

TEST_F(SignIn, ARefusedCodeAsksAgainAndKeepsNothing) {
    SignInService service("123456");
    auto shell = start(service);
    ASSERT_TRUE(shell);
    auto steps = steps_to_code_entry(*shell, "player@example.com", true);
    steps.push_back({"a wrong code typed", [](auto&) { return true; },
                     [&](auto&) {
                         type_text(shell->window(), "654321");
                         press(shell->window(), Key::enter);
                     }});
    steps.push_back({"the wrong-code card", [](auto& game) { return showing(game, "wrong_code"); },
                     [&](auto&) { shell->screenshot("wrong-code"); }});
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure;
    // The single finish request shows that the wrong code went to the service once and was refused
    // there, not stopped in the program.
    EXPECT_EQ(service.seen("finish").size(), 1u);
    EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(SignIn, AConnectionLostOnTheWayShowsTheServiceUnavailable) {
    SignInService service("123456");
    auto shell = start(service);
    ASSERT_TRUE(shell);
    auto steps = steps_to_code_entry(*shell, "player@example.com", true);
    steps.push_back({"the service gone and the code typed", [](auto&) { return true; },
                     [&](auto&) {
                         // The service stops only after the code entry is reached and before Enter
                         // submits the code, so the loss falls between the two halves of one
                         // sign-in.
                         service.stop();
                         type_text(shell->window(), "123456");
                         press(shell->window(), Key::enter);
                     }});
    steps.push_back({"the unavailable card", [](auto& game) { return showing(game, "unavailable"); },
                     [&](auto&) { shell->screenshot("unavailable"); }});
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure;
    EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(SignIn, ADeviceKeptSignedInIsResumedAtStartUp) {
    SignInService service("123456");
    // ASSERT_TRUE returns only from this lambda: a failed store marks the test as failed, but the
    // shell still starts.
    auto shell = start(service, [] { ASSERT_TRUE(qm_client::entry::device_token::store(kDeviceToken)); });
    ASSERT_TRUE(shell);
    ASSERT_TRUE(shell->run({
        {"the signed-in title screen",
         [](auto& game) {
             return game.desktop.front.frame_screen() == FrameScreen::Title && control_labelled(game, "sign_out") &&
                    control_labelled(game, "enter_world");
         },
         [&](auto&) { shell->screenshot("resumed"); }},
    })) << shell->failure;
    const auto devices = service.seen("device");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].member("device_token"), kDeviceToken);
    // With a device request and no start request, the title's signed-in state came from the stored
    // token and not from a new e-mail code.
    EXPECT_TRUE(service.seen("start").empty());
}

// The pointer over a control marks it as the one a click would press, on
// every card the sign-in passes through.
TEST_F(SignIn, ThePointerFindsEveryControlWhereItIsDrawn) {
    SignInService service("123456");
    auto shell = start(service);
    ASSERT_TRUE(shell);
    struct Hover {
        std::string screen;
        std::string label;
        bool marked = false;
    };
    std::vector<Hover> hovers;
    // The index and the control list are shared by both hover steps, which works because the steps
    // run one after the other and each leaves the index at zero.
    std::size_t next = 0;
    std::vector<qm_render::front::Control> controls;
    // Builds a step whose condition does the work: each call checks the control hovered by the
    // call before, then moves the pointer to the next. With three controls, the first call only
    // moves, the second and third check and move, and the fourth checks the last control and
    // returns true. A screen without controls ends on the first call.
    const auto hover_each = [&](const std::string& screen) {
        return Step{"every control of " + screen + " hovered",
                    [&, screen](auto& game) {
                        // The list is taken once per screen, so the index keeps its meaning while
                        // later frames are drawn.
                        if (next == 0) controls = seen(game).controls;
                        if (next > 0) {
                            // The frame after the move shows what the pointer is over.
                            const auto now = seen(game).controls;
                            const auto& c = controls[next - 1];
                            bool marked = false;
                            // Controls are matched by label, so where two share one, either being
                            // marked is enough.
                            for (const auto& d : now) marked = marked || (d.label == c.label && d.pressed);
                            hovers.push_back({screen, c.label, marked});
                        }
                        // This comes after the check above, so the last control is verified before
                        // the step ends.
                        if (next == controls.size()) {
                            next = 0;
                            return true;
                        }
                        // The pointer goes to the middle of the control: x 100 and width 40 give
                        // 120.
                        const auto& r = controls[next++].rect;
                        qm_render::window::synthetic::cursor_moved(shell->window(), r.x + r.w / 2, r.y + r.h / 2);
                        return false;
                    },
                    [](auto&) {}};
    };
    ASSERT_TRUE(shell->run({
        {"the title screen",
         [&](auto& game) { return shell->presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title; },
         [](auto&) {}},
        hover_each("the title"),
        {"to the sign-in card", [](auto&) { return true; },
         [&](auto& game) {
             const auto button = control_labelled(game, "sign_up_log_in");
             ASSERT_TRUE(button);
             click(shell->window(), *button);
         }},
        {"the sign-in card", [](auto& game) { return game.desktop.front.frame_screen() == FrameScreen::SignIn; },
         [](auto&) {}},
        hover_each("the sign-in card"),
    })) << shell->failure;
    // The results are judged after the run, so one run names every control that was missed instead
    // of stopping at the first.
    for (const Hover& h : hovers) EXPECT_TRUE(h.marked) << "\"" << h.label << "\" on " << h.screen;
}

}  // namespace
}  // namespace quillmarn::testing
