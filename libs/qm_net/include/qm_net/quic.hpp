// One QUIC client connection on its own UDP endpoint, driven on the caller's
// single-threaded async runtime: the handshake against the pinned roots,
// bidirectional streams with their flow control, and an orderly close.
//
// Every wait takes a deadline and fails with Error::timeout() when it passes;
// a connection that ended answers every later call with the failure that
// ended it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "qm_net/async.hpp"
#include "qm_net/error.hpp"
#include "qm_net/quic_config.hpp"

namespace qm_net {

using StreamId = std::int64_t;

// What the connection's endpoint sent and received, counted in UDP datagrams
// and their bytes since it opened.
struct LinkCounters {
    std::uint64_t bytes_received = 0;
    std::uint64_t datagrams_received = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t datagrams_sent = 0;
    friend bool operator==(const LinkCounters&, const LinkCounters&) = default;
};

class Connection {
public:
    // Binds a fresh endpoint ("[::]:0" for an IPv6 address, "0.0.0.0:0"
    // otherwise) and sends the first handshake packet to the address. The
    // server name is what the certificate must carry.
    static Result<Connection> start(asio::any_io_executor executor, SharedQuicConfig config,
                                    asio::ip::udp::endpoint address, std::string server_name);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    // Dropping a connection abandons it at once: the endpoint is closed and
    // the peer learns of it by its idle time-out.
    ~Connection();

    // Until the handshake has finished and the peer's certificate was proven.
    asio::awaitable<Result<void>> handshake(Deadline deadline);

    // A new bidirectional stream, waiting while the peer allows no more.
    asio::awaitable<Result<StreamId>> open_bidi_stream(Deadline deadline);

    // Takes as many of the bytes as the send window has room for, waiting
    // until there is room for at least one; the count taken.
    asio::awaitable<Result<std::size_t>> write_some(StreamId stream, std::span<const std::uint8_t> bytes,
                                                    Deadline deadline);
    // Ends the sending side after the bytes already written.
    Result<void> finish(StreamId stream);

    // Up to dest.size() received bytes, waiting for at least one; 0 when the
    // peer ended its side and every byte was read. A reset by the peer is a
    // failure.
    asio::awaitable<Result<std::size_t>> read_some(StreamId stream, std::span<std::uint8_t> dest,
                                                   Deadline deadline);

    // read_some without waiting: none when no byte is there yet.
    Result<std::optional<std::size_t>> try_read(StreamId stream, std::span<std::uint8_t> dest);

    // Unreliable datagrams (the configuration's datagram buffer must allow
    // them). Received ones wait, oldest first, until read; a send that the
    // transport cannot take now is a failure, never a wait.
    std::optional<std::vector<std::uint8_t>> try_receive_datagram();
    Result<void> send_datagram(std::span<const std::uint8_t> bytes);

    // Keying material exported from the established TLS session under the
    // label with an empty context; "TLS exporter unavailable" otherwise.
    Result<std::vector<std::uint8_t>> export_keying_material(std::string_view label, std::size_t size);

    LinkCounters counters() const;
    // The code of the peer's application close, once the peer closed so.
    std::optional<std::uint64_t> peer_application_code() const;
    // The connection is over, for whatever reason.
    bool closed() const;
    // The signal is also notified at every change the connection sees (bytes,
    // datagrams, its end) until the connection goes; null stops that.
    void watch(Signal* watcher);

    // The caller is done with the stream: the peer is asked to stop sending
    // when its side has not ended, and the stream's memory goes once the
    // transport is done with it.
    void release(StreamId stream);

    // Closes with the application's code and reason and waits out the closing
    // period, so the peer has heard of the close before the endpoint goes.
    // The wait is the closing period and never longer.
    asio::awaitable<void> close(std::uint64_t code, std::string_view reason);

    struct State;

private:
    explicit Connection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// The closing period after an application close: three probe time-outs let
// the peer's last packets arrive and be answered with the close again, but a
// stop never waits more than kMaxClosingPeriod for an idle endpoint.
inline constexpr std::chrono::milliseconds kMaxClosingPeriod{1'000};
std::chrono::nanoseconds closing_period(std::chrono::nanoseconds probe_timeout);

// Writes the whole buffer, waiting as often as the stream asks; a write
// failure is the transport's.
asio::awaitable<Result<void>> send_all(Connection& connection, StreamId stream, std::span<const std::uint8_t> bytes,
                                       Deadline deadline);

}  // namespace qm_net
