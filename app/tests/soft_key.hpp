// A FIDO2 security key in software for the program's passkey sheets: the
// sheet presenter opens it in place of a key on the machine, and it makes
// and uses one passkey as a key would, waiting for the player's touch when
// the test holds it.
#pragma once

#include <chrono>
#include <expected>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "qm_native/fido2.hpp"
#include "soft_authenticator.hpp"

namespace quillmarn::testing {

namespace fido2 = qm_native::fido2;

// What every opening of the key shares: its passkey, the touch it waits
// for and what it was asked.
class SoftKeyState {
public:
    // Later ceremonies wait for touch() (or a cancel) instead of answering.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
        touched_ = false;
    }
    // The player touches the key: the waiting ceremony answers.
    void touch() {
        {
            std::lock_guard lock(mutex_);
            touched_ = true;
        }
        changed_.notify_all();
    }
    // The player turns the waiting ceremony down on the key.
    void decline() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = waiting_;
        }
        changed_.notify_all();
    }
    // A ceremony is under way and waits for the touch.
    bool waiting() const {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    int assertions() const {
        std::lock_guard lock(mutex_);
        return assertions_;
    }
    int registrations() const {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    int cancels() const {
        std::lock_guard lock(mutex_);
        return cancels_;
    }
    bool has_passkey() const {
        std::lock_guard lock(mutex_);
        return user_handle_.has_value();
    }

    std::expected<fido2::Assertion, fido2::Failure> assertion(const fido2::AssertionRequest& request) {
        std::unique_lock lock(mutex_);
        ++assertions_;
        if (!wait(lock)) return std::unexpected(fido2::Failure::kCancelled);
        if (!user_handle_) return std::unexpected(fido2::Failure::kFailed);  // no passkey for the party
        auto [data, signature] = soft_.assert_over(request.relying_party, request.client_data_json);
        return fido2::Assertion{soft_.id(), std::move(data), std::move(signature), user_handle_};
    }

    std::expected<fido2::Registration, fido2::Failure> registration(const fido2::RegistrationRequest& request) {
        std::unique_lock lock(mutex_);
        ++registrations_;
        if (!wait(lock)) return std::unexpected(fido2::Failure::kCancelled);
        user_handle_ = request.user_id;
        return fido2::Registration{soft_.id(), soft_.authenticator_data(request.relying_party, {}, true)};
    }

    void cancel() {
        {
            std::lock_guard lock(mutex_);
            if (!waiting_) return;
            cancelled_ = true;
            ++cancels_;
        }
        changed_.notify_all();
    }

private:
    // False when the ceremony was cancelled while it waited.
    bool wait(std::unique_lock<std::mutex>& lock) {
        if (!held_) return true;
        waiting_ = true;
        cancelled_ = false;
        changed_.wait_for(lock, std::chrono::minutes(2), [&] { return touched_ || cancelled_; });
        waiting_ = false;
        const bool go_on = touched_ && !cancelled_;
        touched_ = false;
        return go_on;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    qm_local_service::soft::SoftAuthenticator soft_;
    std::optional<qm_local_service::soft::Bytes> user_handle_;
    bool held_ = false;
    bool touched_ = false;
    bool cancelled_ = false;
    bool waiting_ = false;
    int assertions_ = 0;
    int registrations_ = 0;
    int cancels_ = 0;
};

// One opening of the key, as the presenter opens one per sheet.
class SoftKey : public fido2::Authenticator {
public:
    explicit SoftKey(std::shared_ptr<SoftKeyState> state) : state_(std::move(state)) {}
    std::expected<fido2::Assertion, fido2::Failure> get_assertion(const fido2::AssertionRequest& request) override {
        return state_->assertion(request);
    }
    std::expected<fido2::Registration, fido2::Failure> make_credential(const fido2::RegistrationRequest& request) override {
        return state_->registration(request);
    }
    void cancel() override { state_->cancel(); }

private:
    std::shared_ptr<SoftKeyState> state_;
};

}  // namespace quillmarn::testing
