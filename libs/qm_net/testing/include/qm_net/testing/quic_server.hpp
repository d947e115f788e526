// A QUIC service on the loopback interface for tests, on a thread of its own:
// it takes every request stream whole (up to the client's end of it), hands
// the body after the 4-byte length to the test's handler and sends back the
// bytes the handler chose, exactly as given.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qm_net/testing/pki.hpp"

namespace qm_net::testing {

// What the service writes on the request's stream.
struct Answer {
    std::string bytes;
    bool finish = true;  // end the stream after the bytes
    bool silent = false;  // write nothing at all, ever
};

// The u32 big-endian length and the body: one login message.
std::string framed(std::string_view body);

// The client's transport parameters, as the service saw them in the
// handshake, and what they let the service do.
struct SeenClient {
    std::uint64_t max_idle_timeout_ms = 0;
    std::uint64_t initial_max_streams_bidi = 0;
    std::uint64_t initial_max_streams_uni = 0;
    std::uint64_t initial_max_stream_data_bidi_local = 0;
    std::uint64_t initial_max_data = 0;
    std::uint64_t max_datagram_frame_size = 0;
    std::uint64_t streams_the_service_may_open = 0;
};

// A close the client sent.
struct SeenClose {
    std::uint64_t code = 0;
    std::string reason;
    bool application = false;
};

// One world connection as the service sees it, driven from the handlers on
// the service's thread.
class WorldPeer {
public:
    virtual ~WorldPeer() = default;
    // Which connection of the service this is, from 0 in handshake order.
    virtual std::size_t index() const = 0;
    // A frame (u32 little-endian length, u16 type, payload) on the stream the
    // client opened; raw bytes go as they are.
    virtual void send_frame(std::uint16_t type, std::span<const std::uint8_t> payload) = 0;
    virtual void send_raw(std::string_view bytes) = 0;
    virtual void finish_stream() = 0;
    virtual void send_datagram(std::span<const std::uint8_t> bytes) = 0;
    // An application close with the code and the reason, sent once what was
    // written before it is out; nothing written after it is sent.
    virtual void close(std::uint64_t code, std::string_view reason) = 0;
    // Keying material of the connection's TLS session under the label.
    virtual std::vector<std::uint8_t> exported(std::string_view label, std::size_t size) = 0;
    // Runs the action on the service's thread after the delay, while the
    // connection lives.
    virtual void after(std::chrono::milliseconds delay, std::function<void(WorldPeer&)> action) = 0;
    // The close the client sent, once it has; none while it sent none (a
    // connection that times out or fails ends without one).
    virtual std::optional<SeenClose> client_close() const = 0;
};

class QuicTestServer {
public:
    using Handler = std::function<Answer(const std::string& body)>;
    // World service mode: each frame the client writes, and each datagram.
    using FrameHandler = std::function<void(WorldPeer&, std::uint16_t type, std::vector<std::uint8_t> payload)>;
    using DatagramHandler = std::function<void(WorldPeer&, std::vector<std::uint8_t> datagram)>;
    // World service mode: a connection that has ended (closed by either side,
    // timed out or failed), once, before its peer goes away.
    using GoneHandler = std::function<void(WorldPeer&)>;

    struct Options {
        Identity identity{};
        // Empty: the service negotiates no application protocol at all.
        std::string alpn = "quillmarn-login/3";
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: one the system picks
        Handler handler{};
        // Instead of `handler`: also told which connection (numbered from 0
        // in handshake order) the request came on.
        std::function<Answer(std::size_t connection, const std::string& body)> on_request{};
        // When set, the service speaks the world's framing instead of
        // answering login requests.
        FrameHandler on_frame{};
        DatagramHandler on_datagram{};
        // Offer datagrams in login mode too (the world service always does);
        // a login service that takes them still never sends any.
        bool login_datagrams = false;
        GoneHandler on_gone{};
    };

    explicit QuicTestServer(Options options);
    ~QuicTestServer();
    QuicTestServer(const QuicTestServer&) = delete;
    QuicTestServer& operator=(const QuicTestServer&) = delete;

    std::uint16_t port() const;
    // "127.0.0.1:port", or "[::1]:port" on the IPv6 loopback.
    std::string server() const;

    // Every request body received, in order.
    std::vector<std::string> requests() const;
    std::vector<SeenClient> clients() const;
    std::vector<SeenClose> closes() const;
    // Connections whose handshake finished.
    std::size_t handshakes() const;

    // Runs the action on the service's thread every period, the first time
    // one period from now, until the service stops. Each run is timed from
    // the one before it was due, so the runs keep the period on average.
    void repeat(std::chrono::nanoseconds period, std::function<void()> action);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A UDP port on the loopback interface that takes datagrams and never
// answers: a service that never finishes a handshake.
class SilentEndpoint {
public:
    explicit SilentEndpoint(const std::string& address = "127.0.0.1");
    ~SilentEndpoint();
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace qm_net::testing
