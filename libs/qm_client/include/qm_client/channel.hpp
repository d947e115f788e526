// An unbounded first-in first-out channel between one worker thread and the
// main thread. The main thread only ever takes without waiting; a send after
// the receiving end is gone is dropped and reported as false.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm_client {

template <class T>
class Channel {
    struct State {
        std::mutex mutex;
        std::deque<T> items;
        bool receiver_gone = false;
        bool sender_gone = false;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&&) noexcept = default;
        ~Sender() {
            if (!state_) return;
            const std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
        }
        // False when the receiving end was dropped.
        bool send(T value) {
            const std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone) return false;
            state_->items.push_back(std::move(value));
            return true;
        }

    private:
        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() {
            if (!state_) return;
            const std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            state_->items.clear();
        }
        std::optional<T> try_take() {
            const std::lock_guard lock(state_->mutex);
            if (state_->items.empty()) return std::nullopt;
            T value = std::move(state_->items.front());
            state_->items.pop_front();
            return value;
        }
        // Nothing left and nobody left to send.
        bool closed() {
            const std::lock_guard lock(state_->mutex);
            return state_->items.empty() && state_->sender_gone;
        }

    private:
        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace qm_client
