/*
 * Builds QUIC client configurations from two pinned test roots and checks which services they
 * accept, which limits they announce, how sending keeps to a small window and how long a closing
 * connection waits. handshake() makes one try against a server of its own and returns the client's
 * result with what the server saw. Tests that need the stream or the close code set up server and
 * connection themselves, since both are gone when handshake() returns. The client moves forward
 * while its io_context is run, so a test has to keep running it for as long as packets are still
 * due.
 */
#include "qm_net/quic_config.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "qm_net/quic.hpp"
#include "qm_net/testing/pki.hpp"
#include "qm_net/testing/quic_server.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_net/world.hpp"

namespace qm_net {
namespace {

using testing::Authority;
using testing::QuicTestServer;

const testing::TestRoots& roots() { return testing::test_roots(); }

// One handshake of a client built from the two pinned roots against a test
// service; the outcome and what the service saw.
struct Attempt {
    Result<void> outcome;
    std::vector<testing::SeenClient> seen;
};

// The connection goes to the loopback whatever server_name says; the name is what the service's
// certificate has to match.
Attempt handshake(const SharedQuicConfig& config, QuicTestServer::Options service, const std::string& server_name) {
    QuicTestServer server(std::move(service));
    asio::io_context io;
    auto connection = Connection::start(io.get_executor(), config,
                                        asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()),
                                        server_name);
    if (!connection) return {std::unexpected(connection.error()), {}};
    Result<void> outcome = testing::run(io, connection->handshake(Clock::now() + std::chrono::seconds(5)));
    // The client is done before its last handshake packet has gone out; the
    // runtime goes on until the service has it.
    for (int i = 0; i < 400 && outcome && server.clients().empty(); ++i) {
        // A context that has run out of work stays stopped, and run_for() would return at once
        // without this.
        io.restart();
        io.run_for(std::chrono::milliseconds(5));
    }
    return {std::move(outcome), server.clients()};
}

SharedQuicConfig login_config() {
    auto config = client_config(roots().active.der(), roots().backup.der());
    EXPECT_TRUE(config) << config.error().text();
    return *config;
}

TEST(ClientConfigBuild, RefusesTheSameRootTwice) {
    const auto config = client_config(roots().active.der(), roots().active.der());
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().text(), "active and backup roots must differ");
    // The doubled root is the backup this time, so both builders are covered and so are both
    // roots.
    const auto world_config = world::client_config(roots().backup.der(), roots().backup.der());
    ASSERT_FALSE(world_config);
    EXPECT_EQ(world_config.error().text(), "active and backup roots must differ");
}

TEST(ClientConfigBuild, RefusesARootThatIsNoCertificate) {
    // The backup is a proper certificate, so the refusal can only be due to the three bytes given
    // as the active root.
    const auto config = client_config(Certificate{1, 2, 3}, roots().backup.der());
    ASSERT_FALSE(config);
    EXPECT_FALSE(config.error().text().empty());
}

TEST(ClientConfigBuild, CarriesEachServicesAlpnAndTransport) {
    const auto login = client_config(roots().active.der(), roots().backup.der());
    const auto world = world::client_config(roots().active.der(), roots().backup.der());
    ASSERT_TRUE(login && world);
    EXPECT_EQ((*login)->alpn(), "quillmarn-login/3");
    EXPECT_EQ((*world)->alpn(), "quillmarn-world/1");
    EXPECT_EQ((*login)->transport().keep_alive_interval, std::chrono::seconds(3));
    EXPECT_EQ((*world)->transport().keep_alive_interval, std::chrono::milliseconds(1'500));
    // No receive buffer goes with the datagram frame size of 0 that the login client announces in
    // its handshake below.
    EXPECT_EQ((*login)->transport().datagram_receive_buffer, 0u);
    EXPECT_EQ((*world)->transport().datagram_receive_buffer, 262'144u);
}

TEST(PinnedHandshake, AcceptsAChainToEitherRoot) {
    // The configuration is the same in both rounds, so a chain to the backup must do without any
    // help from the active root.
    for (const Authority* signer : {&roots().active, &roots().backup}) {
        const Attempt a = handshake(login_config(), {.identity = signer->issue("login.test")}, "login.test");
        EXPECT_TRUE(a.outcome) << a.outcome.error().text();
    }
}

TEST(PinnedHandshake, RefusesAChainToNeitherRoot) {
    // The name is right and the protocol is the default one; the signing root is all that is
    // wrong.
    const Attempt a = handshake(login_config(), {.identity = roots().stranger.issue("login.test")}, "login.test");
    ASSERT_FALSE(a.outcome);
    EXPECT_TRUE(a.outcome.error().text().starts_with("the service's certificate was refused"))
        << a.outcome.error().text();
    // A client that refuses the certificate never sends its last handshake message, so the service
    // must not have counted it.
    EXPECT_TRUE(a.seen.empty());
}

TEST(PinnedHandshake, RefusesACertificateForAnotherName) {
    // The chain leads to a pinned root, so the name alone has to bring about the refusal.
    const Attempt a = handshake(login_config(), {.identity = roots().active.issue("other.test")}, "login.test");
    ASSERT_FALSE(a.outcome);
    EXPECT_TRUE(a.outcome.error().text().starts_with("the service's certificate was refused"))
        << a.outcome.error().text();
}

TEST(PinnedHandshake, RefusesAServiceOfTheOtherProtocol) {
    // Certificate and name are in order and the protocol differs. The failure is checked, not its
    // wording.
    const Attempt a = handshake(login_config(),
                                {.identity = roots().active.issue("login.test"), .alpn = "quillmarn-world/1"},
                                "login.test");
    EXPECT_FALSE(a.outcome);
}

// Both services must agree on the client's protocol; one that leaves the
// protocol out is refused with the crypto error of TLS alert 120.
TEST(PinnedHandshake, RefusesAServiceThatAgreesOnNoProtocol) {
    auto world_config = world::client_config(roots().active.der(), roots().backup.der());
    ASSERT_TRUE(world_config);
    for (const SharedQuicConfig& config : {login_config(), *world_config}) {
        SCOPED_TRACE(config->alpn());
        QuicTestServer server({.identity = roots().active.issue("peer.test"), .alpn = ""});
        asio::io_context io;
        auto connection = Connection::start(
            io.get_executor(), config, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()),
            "peer.test");
        ASSERT_TRUE(connection);
        const Result<void> outcome = testing::run(io, connection->handshake(Clock::now() + std::chrono::seconds(5)));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text(), "the service agreed on no application protocol");
        // The client is done; the service reads the close on its own thread.
        for (int i = 0; i < 2'000 && server.closes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(server.closes().size(), 1u);
        // QUIC reports a TLS alert as 0x100 plus the alert's number, so alert 120 arrives as
        // 0x178.
        EXPECT_EQ(server.closes()[0].code, 0x100u + 120);
        // Crypto errors travel in the transport's kind of close, not in the application's.
        EXPECT_FALSE(server.closes()[0].application);
    }
}

TEST(PinnedHandshake, LoginClientAnnouncesItsTransport) {
    const Attempt a = handshake(login_config(), {.identity = roots().active.issue("login.test")}, "login.test");
    ASSERT_TRUE(a.outcome) << a.outcome.error().text();
    ASSERT_EQ(a.seen.size(), 1u);
    const testing::SeenClient& c = a.seen.front();
    // Three keep-alives at the login client's 3 s interval fit into these 10 s, so a quiet
    // connection stays open.
    EXPECT_EQ(c.max_idle_timeout_ms, 10'000u);
    EXPECT_EQ(c.initial_max_streams_bidi, 8u);
    EXPECT_EQ(c.initial_max_streams_uni, 0u);
    EXPECT_EQ(c.initial_max_stream_data_bidi_local, 1'048'580u);
    // Eight times the stream limit above, 8 x 1'048'580, so all eight streams can be filled at
    // once without the connection's limit holding them back.
    EXPECT_EQ(c.initial_max_data, 8'388'640u);
    EXPECT_EQ(c.max_datagram_frame_size, 0u);  // no datagram is accepted
    // The same limit as the service's side applies it; it has to agree with the 8 announced.
    EXPECT_EQ(c.streams_the_service_may_open, 8u);
}

TEST(PinnedHandshake, WorldClientTakesDatagramsAndLetsThePeerOpenNoStream) {
    auto config = world::client_config(roots().active.der(), roots().backup.der());
    ASSERT_TRUE(config);
    const Attempt a = handshake(*config, {.identity = roots().backup.issue("world.test"), .alpn = "quillmarn-world/1"},
                                "world.test");
    ASSERT_TRUE(a.outcome) << a.outcome.error().text();
    ASSERT_EQ(a.seen.size(), 1u);
    const testing::SeenClient& c = a.seen.front();
    EXPECT_EQ(c.max_idle_timeout_ms, 15'000u);
    EXPECT_EQ(c.initial_max_streams_bidi, 0u);
    // This limit is for streams the client opens itself, so it matters even though the service may
    // open none.
    EXPECT_EQ(c.initial_max_stream_data_bidi_local, 16'777'222u);
    // Twice the stream limit above, 2 x 16'777'222.
    EXPECT_EQ(c.initial_max_data, 33'554'444u);
    // A value other than 0 is what permits the service to send datagrams at all.
    EXPECT_EQ(c.max_datagram_frame_size, 65'535u);
    EXPECT_EQ(c.streams_the_service_may_open, 0u);
}

TEST(SendWindow, BytesInFlightNeverExceedTheWindow) {
    TransportSettings small = kLoginTransport;
    // A quarter of the 6,000-byte body, so the message cannot go out in a single window.
    small.send_window = 1'500;
    auto config = build_client_config(roots().active.der(), roots().backup.der(), kLoginAlpn, small);
    ASSERT_TRUE(config);
    const std::string body(6'000, 'b');
    QuicTestServer server({.identity = roots().active.issue("login.test"),
                           .handler = [](const std::string&) { return testing::Answer{testing::framed("ok")}; }});
    asio::io_context io;
    auto connection = Connection::start(io.get_executor(), *config,
                                        asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()),
                                        "login.test");
    ASSERT_TRUE(connection);
    // One deadline for everything that follows: the handshake, the sending and the reading share
    // the five seconds.
    const Deadline deadline = Clock::now() + std::chrono::seconds(5);
    ASSERT_TRUE(testing::run(io, connection->handshake(deadline)));
    const auto stream = testing::run(io, connection->open_bidi_stream(deadline));
    ASSERT_TRUE(stream);
    const std::string message = testing::framed(body);
    // A view into message, which has to stay alive and unchanged until send_all() is done.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    // Only a window's worth is taken before acknowledgements come back ...
    const auto taken = testing::run(io, connection->write_some(*stream, bytes, deadline));
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 1'500u);
    // ... and the rest follows as they do.
    ASSERT_TRUE(testing::run(io, send_all(*connection, *stream, bytes.subspan(*taken), deadline)));
    // Ends the client's sending side; the stream can still be read for the answer.
    ASSERT_TRUE(connection->finish(*stream));
    std::array<std::uint8_t, 16> answer{};
    std::size_t got = 0;
    // Reads until 0, the end of the stream. The answer fills 6 of the 16 bytes, so the span passed
    // in is never empty and a 0 cannot come from a lack of room.
    for (;;) {
        const auto n = testing::run(io, connection->read_some(*stream, std::span(answer).subspan(got), deadline));
        ASSERT_TRUE(n) << n.error().text();
        if (*n == 0) break;
        got += *n;
    }
    // Two bytes of "ok" and the four that framed() puts with them.
    EXPECT_EQ(got, 6u);
    ASSERT_EQ(server.requests().size(), 1u);
    // The service must get the body whole and in order, although it was sent in pieces.
    EXPECT_EQ(server.requests()[0], body);
}

}  // namespace
}  // namespace qm_net

namespace qm_net {
namespace {

// A slow peer's probe time-out must not hold a stop for seconds: the closing
// wait is three probe time-outs, at most a second.
TEST(ClosingPeriod, IsThreeProbeTimeoutsAndASecondAtMost) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    // The cap starts to bite between 333 and 334 ms: three times 333 is 999, while three times 334
    // would be 1,002 and is cut to 1,000. Tripling the largest nanosecond count would overflow, so
    // the expected second there also demands that the cap is applied without such a product.
    const std::pair<nanoseconds, nanoseconds> cases[] = {
        {milliseconds(1), milliseconds(3)},
        {milliseconds(100), milliseconds(300)},
        {milliseconds(333), milliseconds(999)},
        {milliseconds(334), milliseconds(1'000)},
        {milliseconds(2'000), milliseconds(1'000)},
        {nanoseconds::max(), milliseconds(1'000)},
    };
    for (const auto& [pto, want] : cases) EXPECT_EQ(closing_period(pto), want) << pto.count();
}

}  // namespace
}  // namespace qm_net
