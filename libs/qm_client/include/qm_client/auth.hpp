// The sign-in worker: a thread that carries the front end's login requests
// to the login service one at a time over one login connection and hands
// each answer back. It knows nothing of sign-in methods; it only decides the
// life of the connection.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "qm_core/channel.hpp"
#include "qm_net/client_config.hpp"
#include "qm_proto/login_request.hpp"
#include "qm_proto/login_response.hpp"

namespace qm_client::auth {

struct RequestJob {
    qm_proto::LoginRequest request;
    std::uint64_t id = 0;
    // Close any open connection and connect anew first.
    bool fresh = false;
};
struct CloseJob {};
using Job = std::variant<RequestJob, CloseJob>;

struct Answer {
    // Absent when the exchange failed, for whatever reason.
    std::optional<qm_proto::LoginResponse> response;
    std::uint64_t id = 0;
};

// One open login connection as the worker uses it. Calls block the worker
// thread until they end.
class Session {
public:
    virtual ~Session() = default;
    virtual std::optional<qm_proto::LoginResponse> request(const qm_proto::LoginRequest& request) = 0;
    // Closes with the application code 0 and the reason "finished".
    virtual void close() = 0;
    // Lets the connection do its own work while no job is waiting.
    virtual void idle() {}
};

// Opens a connection; null on failure.
using Connector = std::function<std::unique_ptr<Session>()>;

// Real login connections with the configuration, driven on a
// single-threaded runtime of their own; fails with "cannot start sign-in
// worker" when that runtime cannot be built. Call it on the thread that
// will use the connections.
std::expected<Connector, std::string> net_connector(qm_net::ClientConfig config);

struct Worker {
    qm_core::Channel<Job>::Sender jobs;
    qm_core::Channel<Answer>::Receiver answers;

    // The worker over real login connections with the configuration (none:
    // every request fails). Fails with "cannot start sign-in worker" when
    // its runtime cannot be built.
    static std::expected<Worker, std::string> start(std::optional<qm_net::ClientConfig> config);
    // The worker over the given connector (empty: every request fails).
    static Worker start_with(Connector connector);
};

}  // namespace qm_client::auth
