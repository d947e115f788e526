// The QUIC client configurations of the two services: TLS 1.3 that trusts the
// two pinned roots and nothing else, one ALPN identifier, and the transport
// settings of each service. Building one opens no connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qm_net/certificates.hpp"
#include "qm_net/error.hpp"

namespace qm_net {

// The transport values the client sets on a connection.
struct TransportSettings {
    std::chrono::nanoseconds max_idle_timeout{};
    std::chrono::nanoseconds keep_alive_interval{};
    std::uint64_t peer_bidi_streams = 0;  // streams the peer may open
    std::uint64_t peer_uni_streams = 0;
    std::uint64_t stream_receive_window = 0;
    std::uint64_t receive_window = 0;  // per connection
    // Stream bytes sent and not yet acknowledged, over all streams.
    std::uint64_t send_window = 0;
    // Received datagrams kept until read; 0: datagrams are not accepted.
    std::uint64_t datagram_receive_buffer = 0;
    std::uint64_t datagram_send_buffer = 0;
    std::chrono::nanoseconds initial_rtt = std::chrono::milliseconds(333);
    // Path MTU discovery climbs from the 1,200 bytes every QUIC path carries
    // to this UDP payload size.
    std::size_t max_udp_payload = 1'452;
};

// A login message is at most 1 MiB; its stream window holds one whole message
// with its 4-byte length prefix, and the connection window eight of them.
inline constexpr std::uint64_t kMaxLoginMessage = 1'048'576;

inline constexpr TransportSettings kLoginTransport{
    .max_idle_timeout = std::chrono::milliseconds(10'000),
    .keep_alive_interval = std::chrono::seconds(3),
    .peer_bidi_streams = 8,
    .peer_uni_streams = 0,
    .stream_receive_window = kMaxLoginMessage + 4,
    .receive_window = 8 * (kMaxLoginMessage + 4),
    .send_window = 10'000'000,
    .datagram_receive_buffer = 0,
    .datagram_send_buffer = 1'048'576,
};

// A world frame is at most 16 MiB of payload behind its 6-byte header; the
// world answers only on the stream the client opens.
inline constexpr std::uint64_t kMaxWorldFrame = 16'777'216 + 6;

inline constexpr TransportSettings kWorldTransport{
    .max_idle_timeout = std::chrono::milliseconds(15'000),
    .keep_alive_interval = std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000),
    .peer_bidi_streams = 0,
    .peer_uni_streams = 0,
    .stream_receive_window = kMaxWorldFrame,
    .receive_window = 2 * kMaxWorldFrame,
    .send_window = 33'554'432,
    .datagram_receive_buffer = 262'144,
    .datagram_send_buffer = 8'800,
};

inline constexpr std::string_view kLoginAlpn = "quillmarn-login/3";
inline constexpr std::string_view kWorldAlpn = "quillmarn-world/1";

// An immutable client configuration, shared by every connection built on it.
class QuicClientConfig {
public:
    struct Tls;  // the TLS library's credentials and priorities

    QuicClientConfig(std::string alpn, TransportSettings transport, std::unique_ptr<Tls> tls);
    ~QuicClientConfig();
    QuicClientConfig(const QuicClientConfig&) = delete;
    QuicClientConfig& operator=(const QuicClientConfig&) = delete;

    const std::string& alpn() const { return alpn_; }
    const TransportSettings& transport() const { return transport_; }
    const Tls& tls() const { return *tls_; }

private:
    std::string alpn_;
    TransportSettings transport_;
    std::unique_ptr<Tls> tls_;
};

using SharedQuicConfig = std::shared_ptr<const QuicClientConfig>;

// The login service's configuration (ALPN "quillmarn-login/3") from the
// active and the backup root, which must differ: "active and backup roots must
// differ". A root the TLS library cannot take as a trust anchor fails with
// that library's text.
Result<SharedQuicConfig> client_config(Certificate active, Certificate backup);

// Both services' configurations are built the same way; this one is the
// shared builder behind client_config and world::client_config.
Result<SharedQuicConfig> build_client_config(Certificate active, Certificate backup, std::string_view alpn,
                                             const TransportSettings& transport);

}  // namespace qm_net
