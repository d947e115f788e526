// An unbounded first-in first-out channel between one worker thread and the
// main thread. The main thread only ever takes without waiting; a send after
// the receiving end is gone is dropped and reported as false.
#pragma once

#include <chrono>
#include <condition_variable>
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
        std::condition_variable changed;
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
            {
                const std::lock_guard lock(state_->mutex);
                state_->sender_gone = true;
            }
            state_->changed.notify_all();
        }
        // False when the receiving end was dropped.
        bool send(T value) {
            const std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone) return false;
            state_->items.push_back(std::move(value));
            state_->changed.notify_all();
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
        // For worker threads: the next item, waiting at most `timeout`; none
        // at the time-out or once the channel is closed (see closed()).
        std::optional<T> take_for(std::chrono::steady_clock::duration timeout) {
            std::unique_lock lock(state_->mutex);
            state_->changed.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->sender_gone; });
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
