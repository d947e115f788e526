// A world session wired to test ends of its three channels, with a clock the
// test moves and report lines it reads.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "walk/session/state.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_client::walk::testing {

using namespace std::chrono_literals;
namespace session = walk::session;

namespace network = qm_net::walk::network;
namespace world_client = qm_net::world_client;

struct Rig {
    session::Session s;
    session::AppChannel::Receiver app;
    std::optional<world_client::CommandReceiver> commands;
    std::optional<network::LinkSender> link_tx;
    predict::RequestChannel::Sender requests;
    std::vector<std::string> lines;
    Instant clock = Instant{} + 1000s;

    Rig() {
        auto [app_tx, app_rx] = session::AppChannel::make();
        auto [command_tx, command_rx] = world_client::make_command_channel();
        auto [link_sender, link_rx] = network::make_link_channel();
        auto [request_tx, request_rx] = predict::RequestChannel::make();
        s.app = std::move(app_tx);
        app = std::move(app_rx);
        s.commands.emplace(std::move(command_tx));
        commands.emplace(std::move(command_rx));
        s.link.emplace(std::move(link_rx));
        link_tx.emplace(std::move(link_sender));
        s.requests = std::move(request_rx);
        requests = std::move(request_tx);
        s.now = [this] { return clock; };
        s.print = [this](const std::string& line) { lines.push_back(line); };
    }
    Rig(const Rig&) = delete;

    // What the world link would say.
    void link(network::LinkMessage message) { link_tx->send(std::move(message)); }

    std::vector<session::AppMessage> messages() {
        std::vector<session::AppMessage> out;
        while (auto m = app.try_receive()) out.push_back(std::move(*m));
        return out;
    }
    std::vector<world_client::Command> sent() {
        std::vector<world_client::Command> out;
        while (auto c = commands->try_receive()) out.push_back(std::move(*c));
        return out;
    }
    std::vector<world_client::Input> inputs() {
        std::vector<world_client::Input> out;
        for (auto& c : sent()) {
            if (auto* i = std::get_if<world_client::Input>(&c.value)) out.push_back(*i);
        }
        return out;
    }
    template <class T>
    std::vector<T> of_kind() {
        std::vector<T> out;
        for (auto& m : messages()) {
            if (auto* v = std::get_if<T>(&m.value)) out.push_back(std::move(*v));
        }
        return out;
    }

    // A person on flat ground at (x, 0, z) with the world's mover, entered at
    // tick `tick` and ready to step at `rate` ticks per second.
    void enter(std::uint32_t rate = 30, float x = 100, float z = 100, std::uint32_t tick = 1000) {
        s.world.emplace(qm_move::testing::flat_world());
        session::Mover mover;
        mover.body = qm_move::testing::person();
        mover.speeds = {5, 3, 2, 1.5f, 10};
        mover.roll = {3.0f, 10, 20, 5};
        s.mover = mover;
        s.tick_hz = rate;
        s.time_scale = 1;
        ASSERT_TRUE(session::refresh_parameters(s).has_value());
        // The world given stands for the streaming load of the tile, so
        // that stepping starts no load of its own.
        s.loaded_tile = session::tile_of(x, z);
        s.state = qm_move::testing::standing(x, 0, z);
        s.authoritative = s.state;
        s.authoritative_tick = tick;
        s.last_tick = tick;
        s.clock_tick = tick;
    }

    void walk(std::int8_t forward, std::uint16_t heading = 0) {
        std::lock_guard guard(s.shared->lock);
        s.shared->forward = forward;
        s.shared->heading = heading;
    }
};

// The parameters the session steps with for the rig's mover at `rate`.
inline qm_move::StepParameters rig_parameters(std::uint32_t rate) {
    return qm_move::testing::step_parameters(qm_move::testing::person(), {5, 3, 2, 1.5f, 10}, 1.0f / rate,
                                             {3.0f, 10, 20, 5}, false);
}

}  // namespace qm_client::walk::testing
