// Starting a world session: the channels between the app, the session thread
// and the world link thread, and the two threads themselves. The session
// thread owns the link thread and joins it at its end; the app owns the
// session thread and joins it when it leaves the world.
#include "walk/session/state.hpp"

namespace qm_client::walk::session {

Running::Running(Running&&) noexcept = default;

Running& Running::operator=(Running&& other) noexcept {
    if (this != &other) {
        stop();
        join();
        app_ = std::move(other.app_);
        input_ = std::move(other.input_);
        requests_ = std::move(other.requests_);
        stop_ = std::move(other.stop_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

Running::~Running() {
    stop();
    join();
}

void Running::join() {
    if (thread_.joinable()) thread_.join();
}

std::expected<Running, std::string> start(StartRecord record) {
    Session s;
    s.pack_folder = std::move(record.pack_folder);
    s.render = record.render;
    s.auto_walk = std::move(record.auto_walk);
    if (record.script) {
        s.script = ScriptState{};
        s.script->script = std::move(*record.script);
    }

    Running running;
    running.input_ = s.shared;
    running.stop_ = s.stop;
    auto [app_tx, app_rx] = AppChannel::make();
    s.app = std::move(app_tx);
    running.app_ = std::move(app_rx);
    auto [request_tx, request_rx] = predict::RequestChannel::make();
    s.requests = std::move(request_rx);
    running.requests_ = std::move(request_tx);

    auto [link_tx, link_rx] = network::make_link_channel();
    s.link.emplace(std::move(link_rx));
    try {
        if (auto* online = std::get_if<Online>(&record.link)) {
            auto [command_tx, command_rx] = world_client::make_command_channel();
            s.commands.emplace(std::move(command_tx));
            network::StartRecord link{std::move(link_tx),        std::move(online->config), std::move(online->tickets),
                                      std::move(command_rx),     online->desktop_tier,      std::move(online->options),
                                      online->roots};
            s.link_thread = std::thread([link = std::move(link)]() mutable { network::Network::start(std::move(link)); });
        } else {
            // Offline the session answers its own predictions: the app's
            // opening stands in for the world's hello and welcome.
            for (network::LinkMessage& m : std::get<Offline>(record.link).opening) link_tx.send(std::move(m));
            s.echo.emplace(std::move(link_tx));
        }
    } catch (const std::system_error&) {
        return std::unexpected(std::string(kSpawnFailed));
    }
    // Held apart until the thread runs, so that a thread that cannot start
    // leaves the session here to be wound down.
    auto held = std::make_shared<Session>(std::move(s));
    try {
        running.thread_ = std::thread([held]() mutable { run_thread(std::move(*held)); });
    } catch (const std::system_error&) {
        // The link thread ends once its commands close.
        held->commands.reset();
        if (held->link_thread.joinable()) held->link_thread.join();
        return std::unexpected(std::string(kSpawnFailed));
    }
    return running;
}

}  // namespace qm_client::walk::session
