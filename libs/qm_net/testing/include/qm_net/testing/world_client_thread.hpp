// A world client on a thread of its own, as a test drives one: a second
// player beside the program under test, or the test itself in the session's
// place. What the client tells its session arrives on `link()`; commands go
// through `send`. The destructor stops the client and waits for its thread.
#pragma once

#include <optional>
#include <thread>
#include <utility>

#include <asio/io_context.hpp>

#include "qm_net/client_config.hpp"
#include "qm_net/link.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_net/world_client.hpp"

namespace qm_net::testing {

class WorldClientThread {
public:
    WorldClientThread(ClientConfig config, packs::TicketProvider tickets) {
        auto [link, receiver] = walk::network::make_link_channel();
        auto [sender, commands] = world_client::make_command_channel();
        link_.emplace(std::move(receiver));
        commands_.emplace(std::move(sender));
        thread_ = std::thread([config = std::move(config), tickets = std::move(tickets), link = std::move(link),
                               commands = std::move(commands)]() mutable {
            asio::io_context io(1);
            run(io, [&]() -> asio::awaitable<bool> {
                co_await world_client::run(std::move(link), config, world_client::kDesktopHello, tickets,
                                           std::move(commands));
                co_return true;
            }());
        });
    }
    ~WorldClientThread() {
        stop();
        if (thread_.joinable()) thread_.join();
    }
    WorldClientThread(const WorldClientThread&) = delete;
    WorldClientThread& operator=(const WorldClientThread&) = delete;

    walk::network::LinkReceiver& link() { return *link_; }
    void send(world_client::Command c) { commands_->send(std::move(c)); }
    // Asks the client to end its session; the thread ends with it.
    void stop() { commands_->send({world_client::Stop{}}); }

private:
    std::optional<walk::network::LinkReceiver> link_;
    std::optional<world_client::CommandSender> commands_;
    std::thread thread_;
};

}  // namespace qm_net::testing
