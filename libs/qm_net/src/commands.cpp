#include "qm_net/commands.hpp"

#include <asio/post.hpp>

namespace qm_net::world_client {
namespace {

// The signal belongs to the runtime's thread; a sender on another thread
// wakes it through the runtime.
// Called with the queue's lock held.
void wake(const std::shared_ptr<detail::CommandQueue>& queue) {
    // Nothing waits before the receiver is bound, and its runtime may be gone
    // with it.
    if (!queue->executor || queue->receiver_gone) return;
    asio::post(*queue->executor, [queue] {
        queue->arrived->notify();
        if (queue->watcher != nullptr) queue->watcher->notify();
    });
}

}  // namespace

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
    if (this != &other) {
        close();
        queue_ = std::move(other.queue_);
    }
    return *this;
}

CommandSender::~CommandSender() { close(); }

void CommandSender::close() {
    if (!queue_) return;
    {
        std::lock_guard lock(queue_->mutex);
        queue_->sender_gone = true;
        wake(queue_);
    }
    queue_.reset();
}

bool CommandSender::send(Command command) {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone) return false;
    queue_->commands.push_back(std::move(command));
    wake(queue_);
    return true;
}

CommandReceiver::~CommandReceiver() {
    if (!queue_) return;
    std::lock_guard lock(queue_->mutex);
    queue_->receiver_gone = true;
    queue_->executor.reset();
    queue_->commands.clear();
}

void CommandReceiver::bind(asio::any_io_executor executor) {
    std::lock_guard lock(queue_->mutex);
    queue_->arrived.emplace(executor);
    queue_->executor = std::move(executor);
}

std::optional<Command> CommandReceiver::try_receive() {
    std::lock_guard lock(queue_->mutex);
    if (queue_->commands.empty()) return std::nullopt;
    Command command = std::move(queue_->commands.front());
    queue_->commands.pop_front();
    return command;
}

bool CommandReceiver::closed() {
    std::lock_guard lock(queue_->mutex);
    return queue_->sender_gone && queue_->commands.empty();
}

asio::awaitable<std::optional<Command>> CommandReceiver::receive(Deadline deadline) {
    const std::shared_ptr<detail::CommandQueue> queue = queue_;
    for (;;) {
        if (auto command = try_receive()) co_return command;
        if (closed()) co_return std::nullopt;
        if (!co_await queue->arrived->wait(deadline)) {
            // A wake-up may have been posted just before the wait began.
            if (auto command = try_receive()) co_return command;
            if (Clock::now() >= deadline || closed()) co_return std::nullopt;
        }
    }
}

std::pair<CommandSender, CommandReceiver> make_command_channel() {
    auto queue = std::make_shared<detail::CommandQueue>();
    return {CommandSender(queue), CommandReceiver(queue)};
}

}  // namespace qm_net::world_client
