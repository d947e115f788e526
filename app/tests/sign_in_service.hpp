// A login service on the loopback interface that signs a player in with an
// e-mail code, renews a kept device and signs out, for the tests that go
// through sign-in; and the looks at the front end's frame those tests use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qm_client/desktop/game.hpp"
#include "qm_client/strings.hpp"
#include "qm_json/writer.hpp"
#include "qm_net/testing/login_service.hpp"
#include "shell_loop.hpp"

namespace quillmarn::testing {

using qm_proto::LoginResponse;

inline const std::string kDeviceToken(64, 'd');

inline std::uint64_t unix_now() {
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
    ~SignInService() { stop(); }
    qm_net::ClientConfig config() const { return service_->config(); }
    void stop() {
        release_device_answers();
        service_.reset();
    }

    // Device renewals wait for release_device_answers, for a player who acts
    // while the renewal is on its way; never longer than the client's wait
    // for one answer.
    void hold_device_answers() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }
    void release_device_answers() {
        {
            std::lock_guard lock(mutex_);
            holding_ = false;
        }
        released_.notify_all();
    }
    // A device renewal has come in and waits to be answered.
    bool device_waiting() const {
        std::lock_guard lock(mutex_);
        return device_waiting_;
    }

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
        if (request.op == "device") {
            std::unique_lock lock(mutex_);
            device_waiting_ = holding_;
            released_.wait_for(lock, std::chrono::milliseconds(4000), [this] { return !holding_; });
            device_waiting_ = false;
        }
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
    std::condition_variable released_;
    bool holding_ = false;
    bool device_waiting_ = false;
    std::vector<Seen> seen_;
    std::optional<qm_net::testing::LoginService> service_;
};

inline std::filesystem::path write_config(const std::filesystem::path& folder, const qm_net::ClientConfig& config) {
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
inline qm_render::front::FrontFrame seen(qm_client::desktop::Game& game) { return game.desktop.front.frame(); }

inline std::optional<qm_render::front::Box> control_labelled(qm_client::desktop::Game& game, std::string_view key) {
    const std::string label = qm_client::strings::text(key);
    for (const auto& c : seen(game).controls) {
        if (c.label == label) return c.rect;
    }
    return std::nullopt;
}

inline bool showing(qm_client::desktop::Game& game, std::string_view key) {
    return shows_text(seen(game), qm_client::strings::text(key));
}

// The steps from the title screen to the code entry: the sign-in button
// pressed and the address typed. With `title`, the title screen's picture
// is kept there; with `pictures`, the title and the code entry are written.
inline std::vector<Step> steps_to_code_entry(ShellLoop& shell, std::string address, bool pictures,
                                             std::optional<Picture>* title = nullptr) {
    return {
        {"the title screen",
         [&shell](auto& game) {
             return shell.presented() >= 2 && game.desktop.front.frame_screen() == qm_client::front::FrameScreen::Title;
         },
         [&shell, pictures, title](auto& game) {
             if (pictures || title != nullptr) {
                 auto picture = shell.screenshot("title");
                 if (title != nullptr) *title = std::move(picture);
             }
             const auto button = control_labelled(game, "sign_up_log_in");
             ASSERT_TRUE(button);
             click(shell.window(), *button);
         }},
        {"the sign-in card",
         [](auto& game) { return game.desktop.front.frame_screen() == qm_client::front::FrameScreen::SignIn; },
         [&shell, address](auto&) {
             type_text(shell.window(), address);
             press(shell.window(), qm_render::window::Key::enter);
         }},
        {"the code entry", [](auto& game) { return showing(game, "code_sent_email"); },
         [&shell, pictures](auto&) {
             if (pictures) shell.screenshot("code-entry");
         }},
    };
}

// The steps of a whole sign-in by e-mail code, ending with the signed-in
// card's continue (its focused button).
inline std::vector<Step> steps_signing_in(ShellLoop& shell, std::string address, std::string code,
                                          std::optional<Picture>* title = nullptr) {
    std::vector<Step> steps = steps_to_code_entry(shell, std::move(address), false, title);
    steps.push_back({"the code typed", [](auto&) { return true; },
                     [&shell, code](auto&) {
                         type_text(shell.window(), code);
                         press(shell.window(), qm_render::window::Key::enter);
                     }});
    steps.push_back({"the signed-in card", [](auto& game) { return showing(game, "signed_in"); },
                     [&shell](auto&) { press(shell.window(), qm_render::window::Key::enter); }});
    return steps;
}

// The step from the signed-in title screen into the world: its enter
// button clicked. With `title`, the title screen's picture is written
// under `name` and kept there.
inline Step step_entering_world(ShellLoop& shell, std::optional<Picture>* title = nullptr,
                                std::string name = "title") {
    return {"the signed-in title screen",
            [&shell](auto& game) {
                return shell.presented() >= 2 &&
                       game.desktop.front.frame_screen() == qm_client::front::FrameScreen::Title &&
                       control_labelled(game, "enter_world");
            },
            [&shell, title, name](auto& game) {
                if (title != nullptr) *title = shell.screenshot(name);
                const auto button = control_labelled(game, "enter_world");
                ASSERT_TRUE(button);
                click(shell.window(), *button);
            }};
}

}  // namespace quillmarn::testing
