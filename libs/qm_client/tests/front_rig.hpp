// Test rig of the front end: a FrontApp over a scripted login service (the
// sign-in worker's connector replaced by a fake connection), an injected
// monotonic and wall clock, a settings file in a private folder and a
// recorded account-copy refresh.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "front/state.hpp"
#include "qm_client/front/actions.hpp"
#include "qm_client/front/app.hpp"
#include "temp_folder.hpp"

namespace qm_client::front::testing {

using qm_proto::LoginRequest;
using qm_proto::LoginResponse;
using qm_proto::settings::Control;

// The login service as the fake connections see it.
struct FakeLogin {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<std::optional<LoginResponse>(const LoginRequest&)> answer;
    std::vector<LoginRequest> requests;
    int connects = 0;
    bool refuse_connect = false;
    // Set: every connect fails as a configuration with this fault would.
    std::optional<std::string> configuration_fault;

    std::size_t count() {
        const std::lock_guard lock(mutex);
        return requests.size();
    }
    int connections() {
        const std::lock_guard lock(mutex);
        return connects;
    }
    LoginRequest request(std::size_t i) {
        const std::lock_guard lock(mutex);
        return requests.at(i);
    }
    // Waits for the worker thread to have carried `n` requests here.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return requests.size() >= n; });
    }
};

class FakeSession final : public auth::Session {
public:
    explicit FakeSession(std::shared_ptr<FakeLogin> login) : login_(std::move(login)) {}
    std::optional<LoginResponse> request(const LoginRequest& request) override {
        std::function<std::optional<LoginResponse>(const LoginRequest&)> answer;
        {
            const std::lock_guard lock(login_->mutex);
            login_->requests.push_back(request);
            answer = login_->answer;
        }
        login_->changed.notify_all();
        return answer ? answer(request) : std::nullopt;
    }
    void close() override {}

private:
    std::shared_ptr<FakeLogin> login_;
};

template <class T>
const T* as(const LoginRequest& r) {
    return std::get_if<T>(&r.value);
}

inline LoginResponse response(auto value) { return LoginResponse{std::move(value)}; }

struct RefreshCall {
    std::uint64_t account_id = 0;
    std::string session_token;
    bool read_all = false;
};

struct Rig {
    std::shared_ptr<FakeLogin> login = std::make_shared<FakeLogin>();
    qm_client::testing::TempFolder folder;
    Instant clock = Instant{} + std::chrono::hours(10);
    std::uint64_t unix_clock = 1'900'000'000;
    std::vector<std::string> traces;
    std::vector<RefreshCall> refreshes;
    std::optional<FrontApp> app;
    Requests requests;  // everything handed to the shell, in order

    explicit Rig(PlatformKind platform = PlatformKind::Desktop) {
        FrontApp::Options options;
        options.sign_in = qm_net::ClientConfig{};
        options.settings_path = folder.path() / "front-settings.json";
        options.platform = platform;
        options.trace = [this](std::string_view line) { traces.emplace_back(line); };
        std::shared_ptr<FakeLogin> shared = login;
        options.seams.connector = auth::Connector([shared]() -> auth::Connected {
            {
                const std::lock_guard lock(shared->mutex);
                ++shared->connects;
                if (shared->configuration_fault) return auth::Connected::faulty(*shared->configuration_fault);
                if (shared->refuse_connect) return auth::Connected();
            }
            return auth::Connected(std::make_unique<FakeSession>(shared));
        });
        options.seams.notice_fetch = notice::Fetch([] { return std::optional<notice::Result>(); });
        options.seams.now = [this] { return clock; };
        options.seams.unix_now = [this] { return unix_clock; };
        options.seams.open_url = [](const std::string&) { return std::optional(browser_sign_in::Opening{}); };
        options.seams.refresh = [this](std::uint64_t id, qm_net::ClientConfig, std::string token, bool read_all) {
            refreshes.push_back({id, token, read_all});
        };
        auto created = FrontApp::create(std::move(options));
        if (!created) {
            ADD_FAILURE() << created.error().message();
            return;
        }
        app.emplace(std::move(*created));
        // The account's settings are kept in the rig's folder, never in the
        // home of whoever runs the tests.
        s().account = std::make_shared<settings::AccountSettings>([this](std::uint64_t id) {
            return std::optional(folder.path() / "settings" / (std::to_string(id) + ".json"));
        });
    }

    State& s() { return app->state(); }

    void advance(std::chrono::seconds d) {
        clock += d;
        unix_clock += static_cast<std::uint64_t>(d.count());
    }

    void collect(Requests more) {
        for (Request& r : more) requests.push_back(std::move(r));
    }

    // Steps the front end until the answer to its pending request is in:
    // answers come from the worker thread.
    void settle() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            collect(app->update(1.0f / 60));
            if (!s().pending_request) return;
            if (std::chrono::steady_clock::now() > give_up) {
                ADD_FAILURE() << "no answer arrived";
                return;
            }
            std::this_thread::yield();
        }
    }

    void input(Control control, decltype(DeviceInput::value) value = {}) {
        collect(app->handle_device(DeviceInput{control, std::move(value)}));
    }
    void type(std::string text) { input(Control::kKeyboardText, std::move(text)); }

    // Focuses the first action of the kind and activates it.
    void press(ActionKind kind) {
        const std::vector<Action> list = actions(s());
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].kind != kind) continue;
            s().focus = i;
            collect(app->handle(FrontEvent{FrontEvent::Activate{}}));
            return;
        }
        ADD_FAILURE() << "no action of kind " << static_cast<int>(kind);
    }

    template <class R>
    std::size_t count_of() const {
        std::size_t n = 0;
        for (const Request& r : requests) n += std::holds_alternative<R>(r) ? 1 : 0;
        return n;
    }
};

// An answering service for the e-mail code sign-in: any code but `code` is
// refused with the attempts left.
inline std::function<std::optional<LoginResponse>(const LoginRequest&)> email_service(std::string code,
                                                                                       std::uint64_t unix_now) {
    return [code, unix_now](const LoginRequest& r) -> std::optional<LoginResponse> {
        if (as<LoginRequest::Start>(r)) {
            return response(
                LoginResponse::Started{"flow-1", unix_now + 600, qm_proto::SignInChallenge{qm_proto::SignInChallenge::EmailCode{}}});
        }
        if (const auto* finish = as<LoginRequest::Finish>(r)) {
            const auto* proof = std::get_if<qm_proto::SignInProof::Code>(&finish->proof.value);
            if (!proof || proof->code != code) {
                return response(LoginResponse::Rejected{qm_proto::RejectReason::kInvalidCredentials, std::nullopt, 2});
            }
            LoginResponse::Authenticated a;
            a.account_id = 7;
            a.identity.display_name = "Tobin";
            a.session_token = "session-1";
            a.session_expires = unix_now + 3600;
            a.device_token = std::string(64, 'd');
            return response(std::move(a));
        }
        return response(LoginResponse::Rejected{qm_proto::RejectReason::kInvalidRequest, std::nullopt, std::nullopt});
    };
}

}  // namespace qm_client::front::testing
