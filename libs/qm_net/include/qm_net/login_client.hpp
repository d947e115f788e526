// The client's one road to the login service: the QUIC connection trusting
// the pinned roots, and one length-prefixed JSON request and answer per
// bidirectional stream.
//
//   offset 0, 4 bytes   body length, unsigned, big-endian
//   offset 4            body: {"version":4,"request":{"op":...}} or the answer
//
// A body is at most 1 MiB each way; the service must end its side of the
// stream right after the answer.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "qm_net/client_config.hpp"
#include "qm_net/error.hpp"
#include "qm_net/no_ticket.hpp"
#include "qm_net/quic.hpp"
#include "qm_net/quic_config.hpp"
#include "qm_proto/login_request.hpp"
#include "qm_proto/login_response.hpp"

namespace qm_net::login_client {

struct Deadlines {
    std::chrono::milliseconds connect{15'000};    // the whole connect, resolving included
    std::chrono::milliseconds handshake{5'000};  // each address's handshake
    std::chrono::milliseconds request{5'000};    // one request, from its stream to its answer
};

using Addresses = Result<std::vector<asio::ip::udp::endpoint>>;
// Resolves a host and a port, both as texts, to addresses in the order to try.
using Resolver = std::function<asio::awaitable<Addresses>(std::string host, std::string port)>;

// "host:port", the host maybe an IPv6 address in brackets; none without a
// port. Both services' records name their server so.
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& server);

// The system's resolver.
asio::awaitable<Addresses> resolve_with_system(std::string host, std::string port);

struct Options {
    Deadlines deadlines{};
    Resolver resolver = resolve_with_system;
};

// An established login connection and the endpoint it owns. Dropping it
// drops the connection.
class LoginLink {
public:
    explicit LoginLink(Connection connection) : connection_(std::move(connection)) {}
    Connection& connection() { return connection_; }

private:
    Connection connection_;
};

// A fault of the configuration itself, found before anything is sent: the
// record's members, the pin files it names, the roots they hold. No service
// can mend it; `file` is the pin file at fault when one is.
struct ConfigurationFault {
    Error error;
    std::optional<std::filesystem::path> file;
};

// The steps of `connect` that need no network: the record's members, both
// pin files and the login configuration built from their roots.
std::expected<SharedQuicConfig, ConfigurationFault> pinned_configuration(const ClientConfig& config);

// Checks the record, reads both pin files, builds the login configuration
// and tries each resolved address in turn; the first established connection.
asio::awaitable<Result<LoginLink>> connect(ClientConfig config, Options options = {});

// One request on a new stream of the link and its decoded answer. A failed
// request leaves the link as it is.
asio::awaitable<Result<qm_proto::LoginResponse>> request(LoginLink& link, qm_proto::LoginRequest request,
                                                         Deadlines deadlines = {});

// Connects, asks once and closes: for the ticket provider. A rejection comes
// back as the NoTicket its reason stands for; any other answer as it is.
asio::awaitable<std::expected<qm_proto::LoginResponse, world_client::NoTicket>> exchange(
    ClientConfig config, qm_proto::LoginRequest request, Options options = {});

// The name of a rejection reason in its type-name form: "AccountConflict".
std::string_view reason_name(qm_proto::RejectReason reason);

}  // namespace qm_net::login_client
