/*
 * Signs in over QUIC with one request and one answer. exchange connects, sends the request on a
 * stream of its own, closes the connection and turns a failure or a rejection into a NoTicket.
 * connect builds the pinned configuration, resolves the server and tries its addresses in turn
 * until one handshake succeeds, all under one deadline. request has a separate deadline, and both
 * directions of its stream carry a 4-byte length followed by the message.
 */
#include "qm_net/login_client.hpp"

#include <array>
#include <memory>
#include <optional>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "qm_net/certificates.hpp"
#include "qm_net/quic_config.hpp"

namespace qm_net {
namespace world_client {

std::ostream& operator<<(std::ostream& out, const NoTicket& no_ticket) {
    switch (no_ticket.kind()) {
        case NoTicket::Kind::kSignedOut: return out << "SignedOut";
        case NoTicket::Kind::kUnsettled: return out << "Unsettled";
        case NoTicket::Kind::kReason: return out << "Reason(" << no_ticket.text() << ")";
        case NoTicket::Kind::kRateLimited: return out << "RateLimited";
        case NoTicket::Kind::kOutdated: return out << "Outdated";
    }
    // Reached only by a value outside the enumerators; nothing is printed then.
    return out;
}

}  // namespace world_client

namespace login_client {

// "host:port", the host maybe an IPv6 address in brackets.
std::optional<std::pair<std::string, std::string>> split_host_port(const std::string& server) {
    // The last colon separates the port, so an IPv6 host needs its brackets: "[::1]:443" gives
    // "::1" and "443". A missing or empty port gives none; whether the port is a number is not
    // checked here.
    const std::size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon + 1 == server.size()) return std::nullopt;
    std::string host = server.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::pair{std::move(host), server.substr(colon + 1)};
}

namespace {

using world_client::NoTicket;

constexpr std::size_t kMaxServer = 512;
constexpr std::size_t kMaxServerName = 253;

Error timed_out_connecting() { return Error("sign-in connection timed out"); }

// Runs the resolver against the connect deadline. A resolver still busy at
// the deadline is cancelled and its answer, if one ever comes, dropped.
asio::awaitable<std::optional<Addresses>> resolve_before(const Resolver& resolver, std::string host, std::string port,
                                                         Deadline deadline) {
    // Shared by this coroutine and the completion handler, so a resolver that finishes after the
    // deadline still has a valid place to write to.
    struct Pending {
        explicit Pending(asio::any_io_executor executor) : done(std::move(executor)) {}
        std::optional<Addresses> addresses;
        Signal done;
        asio::cancellation_signal cancel;
    };
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    auto pending = std::make_shared<Pending>(executor);
    asio::co_spawn(executor, resolver(std::move(host), std::move(port)),
                   asio::bind_cancellation_slot(pending->cancel.slot(), [pending](std::exception_ptr e, Addresses a) {
                       // An exception thrown by the resolver becomes an ordinary failure, so it
                       // does not leave the handler.
                       pending->addresses = e ? Addresses(std::unexpected(Error("the resolver failed"))) : std::move(a);
                       pending->done.notify();
                   }));
    // The stored answer decides, not the signal: a resolver that finished before the wait began is
    // noticed here without any wake-up.
    while (!pending->addresses) {
        if (!co_await pending->done.wait(deadline)) {
            // A spawned coroutine reacts by default to terminal cancellation only, so a weaker
            // type would not reach the resolver.
            pending->cancel.emit(asio::cancellation_type::terminal);
            co_return std::nullopt;
        }
    }
    co_return std::move(pending->addresses);
}

// Reads exactly dest.size() bytes; an end before that is the transport's
// early-end failure.
asio::awaitable<Result<void>> read_exact(Connection& connection, StreamId stream, std::span<std::uint8_t> dest,
                                         Deadline deadline) {
    // One read may deliver fewer bytes than asked for, so the span shrinks until it is empty. An
    // empty span succeeds without reading, which is the case for an answer of length 0.
    while (!dest.empty()) {
        auto n = co_await connection.read_some(stream, dest, deadline);
        if (!n) co_return std::unexpected(std::move(n.error()));
        if (*n == 0) co_return std::unexpected(Error("the stream ended early"));
        dest = dest.subspan(*n);
    }
    co_return Result<void>{};
}

// Big-endian: a length of 258 becomes the bytes 0, 0, 1, 2.
std::array<std::uint8_t, 4> length_prefix(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

// The stream goes back to the connection however the request ends.
struct StreamLease {
    Connection& connection;
    StreamId id;
    ~StreamLease() { connection.release(id); }
};

asio::awaitable<Result<qm_proto::LoginResponse>> exchange_on_stream(Connection& connection, const std::string& body,
                                                                    Deadline deadline) {
    auto opened = co_await connection.open_bidi_stream(deadline);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    const StreamLease lease{connection, *opened};
    // Checked before the size is narrowed to 32 bits below. A body of exactly 1,048,576 bytes
    // still passes.
    if (body.size() > kMaxLoginMessage) co_return std::unexpected(Error("login message exceeds limit"));

    const auto prefix = length_prefix(static_cast<std::uint32_t>(body.size()));
    if (auto sent = co_await send_all(connection, lease.id, prefix, deadline); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    const std::span<const std::uint8_t> body_bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    if (auto sent = co_await send_all(connection, lease.id, body_bytes, deadline); !sent) {
        co_return std::unexpected(std::move(sent.error()));
    }
    // Ends the sending side only; the answer arrives on the same stream afterwards.
    if (auto finished = connection.finish(lease.id); !finished) co_return std::unexpected(std::move(finished.error()));

    std::array<std::uint8_t, 4> length_bytes{};
    if (auto read = co_await read_exact(connection, lease.id, length_bytes, deadline); !read) {
        co_return std::unexpected(std::move(read.error()));
    }
    // The inverse of length_prefix: the bytes 0, 0, 1, 2 give 258. Each byte is widened first, so
    // that the shift by 24 is done on an unsigned 32-bit value.
    const std::uint32_t length = std::uint32_t{length_bytes[0]} << 24 | std::uint32_t{length_bytes[1]} << 16 |
                                 std::uint32_t{length_bytes[2]} << 8 | std::uint32_t{length_bytes[3]};
    // Checked before anything is allocated for the body.
    if (length > kMaxLoginMessage) co_return std::unexpected(Error("login message exceeds limit"));
    std::vector<std::uint8_t> answer(length);
    if (auto read = co_await read_exact(connection, lease.id, answer, deadline); !read) {
        co_return std::unexpected(std::move(read.error()));
    }
    // The service ends its side right after the answer.
    std::array<std::uint8_t, 1> extra{};
    // A result of 0 is the expected end of the stream, and a single extra byte is enough to fail
    // the request. This read also waits for that end, so a service that answers but leaves its
    // side open runs the request into its deadline.
    auto after = co_await connection.read_some(lease.id, extra, deadline);
    if (!after) co_return std::unexpected(std::move(after.error()));
    if (*after != 0) co_return std::unexpected(Error("trailing login message bytes"));

    auto response = qm_proto::read_login_response(answer);
    if (!response) co_return std::unexpected(Error(std::string(response.error().text())));
    co_return std::move(*response);
}

// Sorts the service's reasons by what is reported to the ticket's user: three count as signed out,
// kBusy is treated like kRateLimited, and kOutdated stands alone. The others are passed on by name
// as text.
NoTicket rejection(qm_proto::RejectReason reason) {
    using R = qm_proto::RejectReason;
    switch (reason) {
        case R::kInvalidCredentials:
        case R::kBanned:
        case R::kExpired: return NoTicket::signed_out();
        case R::kRateLimited:
        case R::kBusy: return NoTicket::rate_limited();
        case R::kOutdated: return NoTicket::outdated();
        default: return NoTicket::reason(std::string(reason_name(reason)));
    }
}

}  // namespace

std::string_view reason_name(qm_proto::RejectReason reason) {
    using R = qm_proto::RejectReason;
    switch (reason) {
        case R::kInvalidRequest: return "InvalidRequest";
        case R::kInvalidCredentials: return "InvalidCredentials";
        case R::kAccountConflict: return "AccountConflict";
        case R::kMethodDisabled: return "MethodDisabled";
        case R::kRateLimited: return "RateLimited";
        case R::kBusy: return "Busy";
        case R::kUnavailable: return "Unavailable";
        case R::kBanned: return "Banned";
        case R::kExpired: return "Expired";
        case R::kOutdated: return "Outdated";
        case R::kPhoneRequired: return "PhoneRequired";
        case R::kPhoneNotMobile: return "PhoneNotMobile";
        case R::kPhoneAlreadyUsed: return "PhoneAlreadyUsed";
    }
    // A value outside the enumerators is reported under this name too, so the result is never
    // empty.
    return "InvalidRequest";
}

asio::awaitable<Addresses> resolve_with_system(std::string host, std::string port) {
    asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
    std::error_code ec;
    // The error goes into ec instead of being thrown, so a failed lookup returns a Result like the
    // other failures.
    const auto results = co_await resolver.async_resolve(host, port, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::unexpected(Error(ec.message()));
    std::vector<asio::ip::udp::endpoint> addresses;
    for (const auto& entry : results) addresses.push_back(entry.endpoint());
    co_return addresses;
}

// Checks the two text settings before touching the disk, then the active pin file before the
// backup. The first fault found is the one returned.
std::expected<SharedQuicConfig, ConfigurationFault> pinned_configuration(const ClientConfig& config) {
    // The file is given only when the fault lies in one pin file; faults of the settings, or of
    // the two roots taken together, carry none.
    const auto fault = [](Error error, std::optional<std::filesystem::path> file = std::nullopt) {
        return std::unexpected(ConfigurationFault{std::move(error), std::move(file)});
    };
    if (config.server.empty() || config.server.size() > kMaxServer) {
        return fault(Error("configure the login server host and port"));
    }
    if (config.server_name.empty() || config.server_name.size() > kMaxServerName) {
        return fault(Error("configure the login certificate hostname"));
    }
    auto active = load_certificates(config.active_root);
    if (!active) return fault(std::move(active.error()), config.active_root);
    auto backup = load_certificates(config.backup_root);
    if (!backup) return fault(std::move(backup.error()), config.backup_root);
    // load_certificates already fails on a file without certificates, so this catches files with
    // several. If both have several, the active one is named.
    if (active->size() != 1 || backup->size() != 1) {
        return fault(Error("each pin file must contain exactly one root certificate"),
                     active->size() != 1 ? config.active_root : config.backup_root);
    }
    auto quic = client_config(std::move(active->front()), std::move(backup->front()));
    if (!quic) return fault(std::move(quic.error()));
    return std::move(*quic);
}

asio::awaitable<Result<LoginLink>> connect(ClientConfig config, Options options) {
    // Taken before anything else, so that reading the pin files, the lookup and all handshakes
    // draw on the same time.
    const Deadline deadline = Clock::now() + options.deadlines.connect;
    auto quic = pinned_configuration(config);
    if (!quic) co_return std::unexpected(std::move(quic.error().error));

    const auto host_port = split_host_port(config.server);
    if (!host_port) co_return std::unexpected(Error("the server has no port").context("resolve configured login server"));
    auto resolved = co_await resolve_before(options.resolver, host_port->first, host_port->second, deadline);
    if (!resolved) co_return std::unexpected(timed_out_connecting());
    if (!*resolved) co_return std::unexpected(std::move(resolved->error()).context("resolve configured login server"));
    if ((*resolved)->empty()) co_return std::unexpected(Error("login server resolved to no addresses"));

    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::optional<Error> last;
    for (const asio::ip::udp::endpoint& address : **resolved) {
        // Checked before each address, so no attempt starts once the time is used up.
        if (Clock::now() >= deadline) co_return std::unexpected(timed_out_connecting());
        auto connection = Connection::start(executor, *quic, address, config.server_name);
        if (!connection) {
            // Failing to start on one address is not final; the error is kept in case no later
            // address works.
            last = std::move(connection.error());
            continue;
        }
        // An attempt gets its own limit but never more than what is left overall: with 2 seconds
        // left and 5 allowed per handshake, it gets 2.
        const Deadline handshake_deadline = std::min(deadline, Clock::now() + options.deadlines.handshake);
        auto established = co_await connection->handshake(handshake_deadline);
        if (established) co_return LoginLink(std::move(*connection));
        // A failure other than a timeout moves on to the next address. A timeout ends the whole
        // connect only if the overall deadline has passed too; otherwise just this address was too
        // slow.
        if (!established.error().timed_out()) {
            last = std::move(established.error());
        } else if (Clock::now() >= deadline) {
            co_return std::unexpected(timed_out_connecting());
        } else {
            last = Error("login TLS handshake timed out");
        }
    }
    // last is set here: the address list is not empty, and each pass that does not return stores
    // an error. Only the error of the last address tried is reported.
    co_return std::unexpected(std::move(*last).context("connect to the pinned login endpoint"));
}

asio::awaitable<Result<qm_proto::LoginResponse>> request(LoginLink& link, qm_proto::LoginRequest request,
                                                         Deadlines deadlines) {
    const std::string body = qm_proto::login_request_body(request);
    // Covers the whole exchange, from opening the stream to seeing its end.
    const Deadline deadline = Clock::now() + deadlines.request;
    auto answer = co_await exchange_on_stream(link.connection(), body, deadline);
    // Works because exchange_on_stream hands transport errors on without context, which would
    // clear their timeout mark. Other errors keep their own text.
    if (!answer && answer.error().timed_out()) co_return std::unexpected(Error("login request timed out"));
    co_return answer;
}

asio::awaitable<std::expected<qm_proto::LoginResponse, world_client::NoTicket>> exchange(
    ClientConfig config, qm_proto::LoginRequest login_request, Options options) {
    // options is copied, not moved, as its deadlines are needed again for the request.
    auto link = co_await connect(std::move(config), options);
    if (!link) co_return std::unexpected(NoTicket::reason(link.error().text()));
    auto answer = co_await request(*link, std::move(login_request), options.deadlines);
    // A failed request drops the link with its connection, without a close.
    if (!answer) co_return std::unexpected(NoTicket::reason(answer.error().text()));
    // Closed before the answer is examined, so a rejection ends the connection in the same orderly
    // way as an acceptance.
    co_await link->connection().close(0, "finished");
    if (const auto* rejected = std::get_if<qm_proto::LoginResponse::Rejected>(&answer->value)) {
        co_return std::unexpected(rejection(rejected->reason));
    }
    co_return std::move(*answer);
}

}  // namespace login_client
}  // namespace qm_net
