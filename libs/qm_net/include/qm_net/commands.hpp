// The session thread's requests to the world client task: the commands, the
// one-shot reply slots some of them carry, and the unbounded command channel
// from the session thread to the world link thread's runtime.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "qm_move/records.hpp"
#include "qm_net/async.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/wire/intent.hpp"
#include "qm_proto/wire/play_request.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "qm_proto/wire/services.hpp"
#include "qm_proto/wire/townsfolk.hpp"

namespace qm_net::world_client {

namespace detail {
template <class T>
struct Slot {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<T> value;
    bool closed = false;  // answered, or dropped unanswered
    bool requester_gone = false;
};
}  // namespace detail

// The world client's end of a reply slot: answered at most once; dropping it
// unanswered closes the slot.
template <class T>
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        close();
        slot_ = std::move(other.slot_);
        return *this;
    }
    ~ReplySender() { close(); }

    // False when the requester has gone; the answer is then dropped.
    bool answer(T value) {
        if (!slot_) return false;
        std::shared_ptr<detail::Slot<T>> slot = std::move(slot_);
        std::lock_guard lock(slot->mutex);
        slot->closed = true;
        if (slot->requester_gone) return false;
        slot->value = std::move(value);
        slot->answered.notify_all();
        return true;
    }

private:
    void close() {
        if (!slot_) return;
        std::lock_guard lock(slot_->mutex);
        slot_->closed = true;
        slot_->answered.notify_all();
        slot_.reset();
    }
    std::shared_ptr<detail::Slot<T>> slot_;
};

// The requester's end; it may wait from any thread.
template <class T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::Slot<T>> slot) : slot_(std::move(slot)) {}
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&&) noexcept = default;
    ~ReplyReceiver() {
        if (!slot_) return;
        std::lock_guard lock(slot_->mutex);
        slot_->requester_gone = true;
    }

    // The answer if it came; none while waiting and when the slot closed
    // unanswered. closed() tells the two apart.
    std::optional<T> try_take() {
        std::lock_guard lock(slot_->mutex);
        return std::exchange(slot_->value, std::nullopt);
    }
    bool closed() {
        std::lock_guard lock(slot_->mutex);
        return slot_->closed;
    }
    // Blocks until the slot is answered or closed.
    std::optional<T> wait() {
        std::unique_lock lock(slot_->mutex);
        slot_->answered.wait(lock, [&] { return slot_->closed; });
        return std::exchange(slot_->value, std::nullopt);
    }

private:
    std::shared_ptr<detail::Slot<T>> slot_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot() {
    auto slot = std::make_shared<detail::Slot<T>>();
    return {ReplySender<T>(slot), ReplyReceiver<T>(slot)};
}

namespace schema = qm_proto::wire::schema;

struct Input {
    std::uint32_t tick = 0;
    qm_move::QuantizedInput input;
    std::uint8_t flags = 0;
};
struct Intent {
    schema::Intent intent;
};
struct Play {
    std::unique_ptr<schema::play::PlayRequest> request;
};
struct Townsfolk {
    std::unique_ptr<schema::play::TownsfolkRequest> request;
};
struct Service {
    std::unique_ptr<schema::play::ServiceRequest> request;  // its request number is the slot's
    ReplySender<schema::play::MarketReply> reply;
};
struct Auction {
    std::unique_ptr<schema::play::AuctionQuery> query;  // its request number is the slot's
    ReplySender<schema::play::AuctionPage> reply;
};
struct Settings {
    std::unique_ptr<qm_proto::settings::Request> request;  // its request number is the slot's
    ReplySender<qm_proto::settings::Reply> reply;
};
struct Stop {};

struct Command {
    std::variant<Input, Intent, Play, Townsfolk, Service, Auction, Settings, Stop> value;
};

static_assert(sizeof(Command) <= 120, "a command must stay small enough to move cheaply");

// The command channel: the session thread sends from its own thread and never
// blocks; the world client task awaits commands on its runtime. Dropping the
// sender closes the channel.
namespace detail {
struct CommandQueue {
    std::mutex mutex;
    // The receiver's runtime, once bound; senders wake it through it.
    std::optional<asio::any_io_executor> executor;
    std::deque<Command> commands;
    bool sender_gone = false;
    bool receiver_gone = false;
    // Touched on the runtime's thread only.
    std::optional<Signal> arrived;
    Signal* watcher = nullptr;
};
}  // namespace detail

class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {}
    CommandSender(CommandSender&&) noexcept = default;
    CommandSender& operator=(CommandSender&&) noexcept;
    ~CommandSender();

    // False, with the command dropped, when the world client is gone.
    bool send(Command command);

private:
    void close();
    std::shared_ptr<detail::CommandQueue> queue_;
};

class CommandReceiver {
public:
    explicit CommandReceiver(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {}
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
    ~CommandReceiver();

    // The runtime the receiver is used on; before any wait. Commands sent
    // earlier are kept.
    void bind(asio::any_io_executor executor);

    // The next command without waiting; none when nothing waits.
    std::optional<Command> try_receive();
    // The next command; none once the channel is closed and drained, or when
    // the deadline passes first (closed() tells the two apart).
    asio::awaitable<std::optional<Command>> receive(Deadline deadline = Deadline::max());
    bool closed();
    // The signal is also notified whenever a command arrives or the channel
    // closes; null stops that. Runtime thread only.
    void watch(Signal* watcher) { queue_->watcher = watcher; }

private:
    std::shared_ptr<detail::CommandQueue> queue_;
};

std::pair<CommandSender, CommandReceiver> make_command_channel();

}  // namespace qm_net::world_client
