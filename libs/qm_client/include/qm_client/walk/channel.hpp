// An unbounded FIFO between two threads: sends never block, receives never
// wait. Either end notices when the other is gone, which is how the session
// learns that the app window closed and how a late command to a finished
// world link is dropped.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qm_client::walk {

// Passes values from any number of senders to a single receiver through one shared block, which
// make() creates and both ends own jointly. Sends and receives take that block's lock. Each end
// judges the other by the sender count and the receiver flag, not by the pointer's own use count.
// Values queued before the last sender left can still be received, so a reader that finds
// connected() false should drain try_receive() before it stops.
template <class T>
class Channel {
    struct Shared {
        std::mutex lock;
        std::deque<T> queue;
        int senders = 0;
        // True before any Receiver is built and never set back once close() clears it.
        bool receiver = true;
    };

public:
    class Receiver;

    class Sender {
    public:
        Sender() = default;
        Sender(const Sender& other) : shared_(other.shared_) { attach(); }
        Sender& operator=(const Sender& other) {
            // Without this test a self-assignment would reset the pointer in detach() and then
            // copy the null.
            if (this != &other) {
                detach();
                shared_ = other.shared_;
                attach();
            }
            return *this;
        }
        // The count moves with the pointer: the source is left null, so its destructor takes
        // nothing off.
        Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                detach();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        ~Sender() { detach(); }

        // False when the receiving end is gone; the value is dropped then.
        bool send(T value) const {
            if (!shared_) return false;
            std::lock_guard guard(shared_->lock);
            // Read under the lock close() takes, so no value can slip into the queue after it was
            // cleared.
            if (!shared_->receiver) return false;
            shared_->queue.push_back(std::move(value));
            return true;
        }
        explicit operator bool() const { return shared_ != nullptr; }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { attach(); }
        void attach() {
            if (!shared_) return;
            std::lock_guard guard(shared_->lock);
            ++shared_->senders;
        }
        void detach() {
            if (!shared_) return;
            {
                std::lock_guard guard(shared_->lock);
                --shared_->senders;
            }
            shared_.reset();
        }
        std::shared_ptr<Shared> shared_;
    };

    class Receiver {
    public:
        Receiver() = default;
        Receiver(const Receiver&) = delete;
        Receiver& operator=(const Receiver&) = delete;
        Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)) {}
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                close();
                shared_ = std::move(other.shared_);
            }
            return *this;
        }
        ~Receiver() { close(); }

        // Empty and disconnected both read as nothing.
        std::optional<T> try_receive() {
            if (!shared_) return std::nullopt;
            std::lock_guard guard(shared_->lock);
            if (shared_->queue.empty()) return std::nullopt;
            T value = std::move(shared_->queue.front());
            shared_->queue.pop_front();
            return value;
        }
        bool connected() const {
            if (!shared_) return false;
            std::lock_guard guard(shared_->lock);
            return shared_->senders > 0;
        }
        // Clearing the queue here frees unread values at once instead of when the last sender lets
        // go. A second call finds a null pointer and does nothing.
        void close() {
            if (!shared_) return;
            {
                std::lock_guard guard(shared_->lock);
                shared_->receiver = false;
                shared_->queue.clear();
            }
            shared_.reset();
        }
        explicit operator bool() const { return shared_ != nullptr; }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    static std::pair<Sender, Receiver> make() {
        auto shared = std::make_shared<Shared>();
        // The new Sender counts itself, and moving it into the pair keeps senders at 1; a copy
        // makes it 2, and dropping both brings it to 0.
        return {Sender(shared), Receiver(shared)};
    }
};

}  // namespace qm_client::walk
