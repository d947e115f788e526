#include "qm_net/commands.hpp"

#include <asio/post.hpp>

namespace qm_net::world_client {

CommandReceiver::CommandReceiver(CommandChannel::Receiver receiver)
    : receiver_(std::move(receiver)), wake_(std::make_shared<detail::CommandWake>()) {}

void CommandReceiver::bind(asio::any_io_executor executor) {
    wake_->arrived.emplace(executor);
    // The signals belong to the runtime's thread; a sender on another thread
    // wakes them through the runtime. Nothing is posted once the receiver is
    // gone, as its runtime may be gone with it.
    receiver_.set_wake([wake = wake_, executor = std::move(executor)] {
        asio::post(executor, [wake] {
            wake->arrived->notify();
            if (wake->watcher != nullptr) wake->watcher->notify();
        });
    });
}

asio::awaitable<std::optional<Command>> CommandReceiver::receive(Deadline deadline) {
    const std::shared_ptr<detail::CommandWake> wake = wake_;
    for (;;) {
        if (auto command = try_receive()) co_return command;
        if (closed()) co_return std::nullopt;
        if (!co_await wake->arrived->wait(deadline)) {
            // A wake-up may have been posted just before the wait began.
            if (auto command = try_receive()) co_return command;
            if (Clock::now() >= deadline || closed()) co_return std::nullopt;
        }
    }
}

std::pair<CommandSender, CommandReceiver> make_command_channel() {
    auto [sender, receiver] = CommandChannel::make();
    return {std::move(sender), CommandReceiver(std::move(receiver))};
}

}  // namespace qm_net::world_client
