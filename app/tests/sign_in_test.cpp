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

namespace quillmarn::testing {
namespace {

using qm_client::front::FrameScreen;
using qm_proto::LoginResponse;
using qm_render::window::Key;

const std::string kDeviceToken(64, 'd');

std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// One request as the service saw it: its "op" and the members the tests
// look at.
struct Seen {
    std::string op;
    std::string body;
    std::string member(std::string_view name) const { return qm_net::testing::member_text(body, name); }
};

// The login service's side of sign-in: an e-mail code flow with one right
// code, device-token renewal and sign-out; the requests it saw, in order.
class SignInService {
public:
    explicit SignInService(std::string code) : code_(std::move(code)) {
        service_.emplace([this](const std::string& body) { return answer(body); });
    }
    qm_net::ClientConfig config() const { return service_->config(); }
    void stop() { service_.reset(); }

    std::vector<Seen> seen(std::string_view op) const {
        std::lock_guard lock(mutex_);
        std::vector<Seen> out;
        for (const Seen& s : seen_) {
            if (s.op == op) out.push_back(s);
        }
        return out;
    }

private:
    qm_net::testing::Answer answer(const std::string& body) {
        Seen request{qm_net::testing::member_text(body, "op"), body};
        const LoginResponse response = respond(request);
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(request));
        return {qm_net::testing::answer(response)};
    }

    static LoginResponse refused(qm_proto::RejectReason reason, std::optional<std::uint32_t> attempts = {}) {
        return {LoginResponse::Rejected{reason, std::nullopt, attempts}};
    }

    LoginResponse respond(const Seen& request) const {
        if (request.op == "start") {
            return {LoginResponse::Started{"flow-1", unix_now() + 600,
                                           qm_proto::SignInChallenge{qm_proto::SignInChallenge::EmailCode{}}}};
        }
        if (request.op == "finish") {
            if (request.member("flow_id") != "flow-1" || request.member("code") != code_) {
                return refused(qm_proto::RejectReason::kInvalidCredentials, 2);
            }
            LoginResponse::Authenticated a;
            a.account_id = 7;
            a.identity.display_name = "Tobin";
            a.session_token = "session-1";
            a.session_expires = unix_now() + 3600;
            a.device_token = kDeviceToken;
            return {std::move(a)};
        }
        if (request.op == "device") {
            if (request.member("device_token") != kDeviceToken) {
                return refused(qm_proto::RejectReason::kInvalidCredentials);
            }
            return {LoginResponse::Renewed{7, "session-2", unix_now() + 3600, std::nullopt}};
        }
        if (request.op == "logout") return {LoginResponse::LoggedOut{}};
        if (request.op == "notice") return {LoginResponse::Notice{}};
        return refused(qm_proto::RejectReason::kInvalidRequest);
    }

    std::string code_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::optional<qm_net::testing::LoginService> service_;
};

std::filesystem::path write_config(const std::filesystem::path& folder, const qm_net::ClientConfig& config) {
    std::string text;
    qm_json::Writer w(text);
    w.begin_object();
    w.key("server");
    w.string(config.server);
    w.key("server_name");
    w.string(config.server_name);
    w.key("active_root");
    w.string(config.active_root.string());
    w.key("backup_root");
    w.string(config.backup_root.string());
    w.end_object();
    const auto path = folder / "signin.json";
    std::ofstream(path) << text;
    return path;
}

// The frame the player sees now.
qm_render::front::FrontFrame seen(qm_client::desktop::Game& game) { return game.desktop.front.frame(); }

std::optional<qm_render::front::Box> control_labelled(qm_client::desktop::Game& game, std::string_view key) {
    const std::string label = qm_client::strings::text(key);
    for (const auto& c : seen(game).controls) {
        if (c.label == label) return c.rect;
    }
    return std::nullopt;
}

bool showing(qm_client::desktop::Game& game, std::string_view key) {
    return shows_text(seen(game), qm_client::strings::text(key));
}

std::optional<std::string> stored_token() {
    const auto path = qm_client::entry::device_token::default_path();
    if (!path) return std::nullopt;
    std::ifstream in(*path);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SignIn : public ::testing::Test {
protected:
    std::unique_ptr<ShellLoop> start(SignInService& service, std::function<void()> prepare = {}) {
        ShellLoop::Setup setup;
        // The smallest window keeps the software renderer's work small.
        setup.display_width = 640;
        setup.display_height = 480;
        setup.arguments = {"--windowed", "--width", "640", "--height", "480"};
        setup.limit = std::chrono::seconds(120);
        setup.prepare_home = [config = service.config(), prepare](const std::filesystem::path& home,
                                                                  std::vector<std::string>& arguments) {
            const auto path = write_config(home, config);
            arguments.insert(arguments.end(), {"--login-config", path.string(), "--packs", (home / "packs").string()});
            if (prepare) prepare();
        };
        return ShellLoop::start(std::move(setup));
    }

    // The steps from the title screen to the code entry.
    std::vector<Step> up_to_code_entry(ShellLoop& shell) {
        return {
            {"the title screen",
             [&](auto& game) { return shell.presented() >= 2 && game.desktop.front.frame_screen() == FrameScreen::Title; },
             [&](auto& game) {
                 shell.screenshot("title");
                 const auto button = control_labelled(game, "sign_up_log_in");
                 ASSERT_TRUE(button);
                 click(shell.window(), *button);
             }},
            {"the sign-in card", [&](auto& game) { return game.desktop.front.frame_screen() == FrameScreen::SignIn; },
             [&](auto&) {
                 type_text(shell.window(), "player@example.com");
                 press(shell.window(), Key::enter);
             }},
            {"the code entry", [&](auto& game) { return showing(game, "code_sent_email"); },
             [&](auto&) { shell.screenshot("code-entry"); }},
        };
    }
};

TEST_F(SignIn, AnEmailCodeSignsInKeepsTheDeviceAndSigningOutForgetsIt) {
    SignInService service("123456");
    auto shell = start(service);
    ASSERT_TRUE(shell);
    auto steps = up_to_code_entry(*shell);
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
                         press(shell->window(), Key::tab);
                         press(shell->window(), Key::enter);
                     }});
    steps.push_back({"signed out", [](auto& game) { return showing(game, "signed_out"); },
                     [&](auto&) { shell->screenshot("signed-out"); }});
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure << "\n" << shell->diagnostics();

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
    EXPECT_EQ(shell->diagnostics().find("could not keep"), std::string::npos) << shell->diagnostics();
}

TEST_F(SignIn, ARefusedCodeAsksAgainAndKeepsNothing) {
    SignInService service("123456");
    auto shell = start(service);
    ASSERT_TRUE(shell);
    auto steps = up_to_code_entry(*shell);
    steps.push_back({"a wrong code typed", [](auto&) { return true; },
                     [&](auto&) {
                         type_text(shell->window(), "654321");
                         press(shell->window(), Key::enter);
                     }});
    steps.push_back({"the wrong-code card", [](auto& game) { return showing(game, "wrong_code"); },
                     [&](auto&) { shell->screenshot("wrong-code"); }});
    ASSERT_TRUE(shell->run(std::move(steps))) << shell->failure;
    EXPECT_EQ(service.seen("finish").size(), 1u);
    EXPECT_EQ(stored_token(), std::nullopt);
}

TEST_F(SignIn, AConnectionLostOnTheWayShowsTheServiceUnavailable) {
    SignInService service("123456");
    auto shell = start(service);
    ASSERT_TRUE(shell);
    auto steps = up_to_code_entry(*shell);
    steps.push_back({"the service gone and the code typed", [](auto&) { return true; },
                     [&](auto&) {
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
    std::size_t next = 0;
    std::vector<qm_render::front::Control> controls;
    const auto hover_each = [&](const std::string& screen) {
        return Step{"every control of " + screen + " hovered",
                    [&, screen](auto& game) {
                        if (next == 0) controls = seen(game).controls;
                        if (next > 0) {
                            // The frame after the move shows what the pointer is over.
                            const auto now = seen(game).controls;
                            const auto& c = controls[next - 1];
                            bool marked = false;
                            for (const auto& d : now) marked = marked || (d.label == c.label && d.pressed);
                            hovers.push_back({screen, c.label, marked});
                        }
                        if (next == controls.size()) {
                            next = 0;
                            return true;
                        }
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
    for (const Hover& h : hovers) EXPECT_TRUE(h.marked) << "\"" << h.label << "\" on " << h.screen;
}

}  // namespace
}  // namespace quillmarn::testing
