// The one channel between threads: a first-in first-out queue with any
// number of senders and one receiver, unbounded or holding at most a given
// number of items.
//
// - On an unbounded channel `send` never blocks. On a bounded one it waits
//   while the queue is full, for the receiver to take an item or to leave;
//   `try_send` never waits and gives up on a full queue. Both are false, with
//   the item dropped, once the receiver is gone.
// - `try_receive` never blocks: the main thread drains its receivers once per
//   step with it. Worker threads may wait with `receive_for` (or `receive`).
// - The channel is closed for the receiver once every sender is gone and
//   nothing is queued; whatever was sent before is still received first.
//
// Senders copy (each copy counts as a sender until it goes) and move; a
// sender moved from, or assigned over, no longer counts. The receiver only
// moves. A default-made end belongs to no channel: its sends fail and its
// receiver is closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm_core {

template <class T>
class Channel {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<T> items;
        std::size_t capacity = 0;  // 0: unbounded
        std::size_t senders = 0;
        bool receiver_gone = false;
        // Told under the lock of every item sent and of the last sender
        // going; for receivers that wait elsewhere than on `changed`.
        std::function<void()> wake;

        void notify() {
            changed.notify_all();
            if (wake) wake();
        }
    };

public:
    class Sender {
    public:
        Sender() = default;
        Sender(const Sender& other) : state_(other.state_) { attach(); }
        Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
        Sender& operator=(const Sender& other) {
            if (this != &other && state_ != other.state_) {
                detach();
                state_ = other.state_;
                attach();
            }
            return *this;
        }
        // The sender assigned over leaves its own channel first, so that
        // channel's receiver still sees it close.
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                detach();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Sender() { detach(); }

        // False, with the item dropped, when the receiver is gone (or this
        // sender belongs to no channel). A full bounded channel makes it wait.
        bool send(T item) const {
            if (!state_) return false;
            std::unique_lock lock(state_->mutex);
            if (state_->capacity != 0) {
                state_->changed.wait(lock, [&] { return state_->receiver_gone || !full_locked(); });
            }
            if (state_->receiver_gone) return false;
            state_->items.push_back(std::move(item));
            state_->notify();
            return true;
        }

        // As `send`, but false at once, with the item dropped, when a bounded
        // channel is full.
        bool try_send(T item) const {
            if (!state_) return false;
            const std::lock_guard lock(state_->mutex);
            if (state_->receiver_gone || full_locked()) return false;
            state_->items.push_back(std::move(item));
            state_->notify();
            return true;
        }

        explicit operator bool() const { return state_ != nullptr; }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }

        bool full_locked() const { return state_->capacity != 0 && state_->items.size() >= state_->capacity; }

        void attach() {
            if (!state_) return;
            const std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
        void detach() {
            if (!state_) return;
            {
                const std::lock_guard lock(state_->mutex);
                if (--state_->senders == 0) state_->notify();
            }
            state_.reset();
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver() = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
        // The receiver assigned over leaves its own channel first: its
        // senders then fail.
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                close();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Receiver() { close(); }

        // The oldest item; none when nothing is queued for now.
        std::optional<T> try_receive() {
            if (!state_) return std::nullopt;
            const std::lock_guard lock(state_->mutex);
            return take_locked();
        }

        // For worker threads: the oldest item, waiting at most `timeout` for
        // one; none at the time-out or once the channel is closed.
        std::optional<T> receive_for(std::chrono::steady_clock::duration timeout) {
            if (!state_) return std::nullopt;
            std::unique_lock lock(state_->mutex);
            state_->changed.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
            return take_locked();
        }

        // The oldest item, waiting as long as it takes; none once the channel
        // is closed. For threads whose only work is this channel.
        std::optional<T> receive() {
            if (!state_) return std::nullopt;
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
            return take_locked();
        }

        // Every sender is gone and every item was taken.
        bool closed() const {
            if (!state_) return true;
            const std::lock_guard lock(state_->mutex);
            return state_->senders == 0 && state_->items.empty();
        }

        // Leaves the channel: what is queued is dropped and later sends fail.
        void close() {
            if (!state_) return;
            std::deque<T> dropped;
            {
                const std::lock_guard lock(state_->mutex);
                state_->receiver_gone = true;
                state_->wake = nullptr;
                dropped.swap(state_->items);
                state_->changed.notify_all();  // senders waiting for room
            }
            // The items go outside the lock: destroying one may take time or
            // release something of its own.
            dropped.clear();
            state_.reset();
        }

        // Sets what is told, under the channel's lock, of every item sent and
        // of the last sender going: for a receiver that waits on something
        // other than this channel (an event loop). It must not use the
        // channel. Null stops it.
        void set_wake(std::function<void()> wake) {
            if (!state_) return;
            const std::lock_guard lock(state_->mutex);
            state_->wake = std::move(wake);
        }

        explicit operator bool() const { return state_ != nullptr; }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::optional<T> take_locked() {
            if (state_->items.empty()) return std::nullopt;
            std::optional<T> item(std::move(state_->items.front()));
            state_->items.pop_front();
            if (state_->capacity != 0) state_->changed.notify_all();  // room for a waiting sender
            return item;
        }

        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }

    // A channel that holds at most `capacity` items (at least 1).
    static std::pair<Sender, Receiver> make(std::size_t capacity) {
        auto state = std::make_shared<State>();
        state->capacity = capacity == 0 ? 1 : capacity;
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace qm_core
