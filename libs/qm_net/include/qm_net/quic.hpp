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
#include <span>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "qm_net/async.hpp"
#include "qm_net/error.hpp"
#include "qm_net/quic_config.hpp"

namespace qm_net {

using StreamId = std::int64_t;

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

    // The caller is done with the stream: the peer is asked to stop sending
    // when its side has not ended, and the stream's memory goes once the
    // transport is done with it.
    void release(StreamId stream);

    // Closes with the application's code and reason and waits out the closing
    // period, so the peer has heard of the close before the endpoint goes.
    asio::awaitable<void> close(std::uint64_t code, std::string_view reason);

    struct State;

private:
    explicit Connection(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// Writes the whole buffer, waiting as often as the stream asks; a write
// failure is the transport's.
asio::awaitable<Result<void>> send_all(Connection& connection, StreamId stream, std::span<const std::uint8_t> bytes,
                                       Deadline deadline);

}  // namespace qm_net
