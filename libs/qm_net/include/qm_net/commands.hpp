// The session thread's requests to the world client task: the commands, the
// one-shot reply slots some of them carry, and the unbounded command channel
// from the session thread to the world link thread's runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "qm_core/channel.hpp"
#include "qm_move/records.hpp"
#include "qm_net/async.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/wire/intent.hpp"
#include "qm_proto/wire/play_request.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "qm_proto/wire/services.hpp"
#include "qm_proto/wire/townsfolk.hpp"

namespace qm_net::world_client {

// A one-shot reply slot is a channel that carries at most one item.

// The world client's end of a reply slot: answered at most once; dropping it
// unanswered closes the slot.
template <class T>
class ReplySender {
public:
    explicit ReplySender(typename qm_core::Channel<T>::Sender sender) : sender_(std::move(sender)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept = default;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;

    // False when the requester has gone; the answer is then dropped. Either
    // way the slot is closed after it.
    bool answer(T value) {
        const bool sent = sender_.send(std::move(value));
        sender_ = {};
        return sent;
    }

private:
    typename qm_core::Channel<T>::Sender sender_;
};

// What one look at a reply slot found: the answer, or that it closed
// without one, or neither (still awaited).
template <class T>
struct ReplyTake {
    std::optional<T> answer;
    bool unanswered = false;

    bool waiting() const { return !answer && !unanswered; }
};

// The requester's end; it may wait from any thread.
template <class T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(typename qm_core::Channel<T>::Receiver receiver) : receiver_(std::move(receiver)) {}

    // Takes the answer if it came, else tells whether the slot closed
    // unanswered. One step, so that an answer arriving during the look is
    // taken by this look or the next and never read as a close: the close is
    // judged after the look for an answer, and an answer sent meanwhile is
    // still queued, which keeps the slot open.
    ReplyTake<T> take() {
        if (auto answer = receiver_.try_receive()) return {std::move(answer), false};
        if (after_empty_look_) after_empty_look_();
        return {std::nullopt, receiver_.closed()};
    }
    // Blocks until the slot is answered or closed.
    std::optional<T> wait() { return receiver_.receive(); }

    // For tests: run by take() between a look that found no answer and the
    // judging of the close, where an answer that races the look lands.
    void after_empty_look(std::function<void()> hook) { after_empty_look_ = std::move(hook); }

private:
    typename qm_core::Channel<T>::Receiver receiver_;
    std::function<void()> after_empty_look_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot() {
    auto [sender, receiver] = qm_core::Channel<T>::make();
    return {ReplySender<T>(std::move(sender)), ReplyReceiver<T>(std::move(receiver))};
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
using CommandChannel = qm_core::Channel<Command>;
using CommandSender = CommandChannel::Sender;

namespace detail {
// The receiver's runtime side; senders wake it through the runtime.
struct CommandWake {
    // Touched on the runtime's thread only.
    std::optional<Signal> arrived;
    Signal* watcher = nullptr;
};
}  // namespace detail

class CommandReceiver {
public:
    explicit CommandReceiver(CommandChannel::Receiver receiver);

    // The runtime the receiver is used on; before any wait. Commands sent
    // earlier are kept.
    void bind(asio::any_io_executor executor);

    // The next command without waiting; none when nothing waits.
    std::optional<Command> try_receive() { return receiver_.try_receive(); }
    // The next command; none once the channel is closed and drained, or when
    // the deadline passes first (closed() tells the two apart).
    asio::awaitable<std::optional<Command>> receive(Deadline deadline = Deadline::max());
    bool closed() const { return receiver_.closed(); }
    // The signal is also notified whenever a command arrives or the channel
    // closes; null stops that. Runtime thread only.
    void watch(Signal* watcher) { wake_->watcher = watcher; }

private:
    CommandChannel::Receiver receiver_;
    std::shared_ptr<detail::CommandWake> wake_;
};

std::pair<CommandSender, CommandReceiver> make_command_channel();

}  // namespace qm_net::world_client
