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
    // Why no connection could be made when the configuration itself is at
    // fault (a pin file missing or not a certificate), in the connection's
    // own words; no service can mend that.
    std::optional<std::string> configuration_fault = std::nullopt;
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

// What opening a connection gave: the connection, or none with the fault of
// the configuration when that is why.
struct Connected {
    Connected(std::unique_ptr<Session> opened = nullptr) : session(std::move(opened)) {}
    static Connected faulty(std::string fault) {
        Connected out;
        out.configuration_fault = std::move(fault);
        return out;
    }
    std::unique_ptr<Session> session;
    std::optional<std::string> configuration_fault;
};

// Opens a connection.
using Connector = std::function<Connected()>;

// Where the sign-in worker says a fault of its configuration, one line each.
using Say = std::function<void(const std::string&)>;

// Real login connections with the configuration, driven on a
// single-threaded runtime of their own; fails with "cannot start sign-in
// worker" when that runtime cannot be built. Call it on the thread that
// will use the connections. A fault of the configuration is said (by
// default on standard error) with the file it lies in, once for each
// different fault, and no connection is tried.
std::expected<Connector, std::string> net_connector(qm_net::ClientConfig config, Say say = {});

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
