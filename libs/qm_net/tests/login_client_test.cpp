/*
 * Runs the login client against servers inside the test process. connect checks the configuration,
 * resolves the server and tries its addresses in turn; request then sends one envelope over the
 * resulting link and judges the framed answer. exchange does both, closes the connection and turns
 * rejections and failures into a NoTicket. LoginService answers through a callback, SilentEndpoint
 * lets handshakes time out, and testing::run drives each coroutine to its end on the fixture's
 * io_context.
 */
#include "qm_net/login_client.hpp"

#include <gtest/gtest.h>

#include "qm_net/testing/login_service.hpp"
#include "qm_net/testing/pki.hpp"

namespace qm_net::login_client {
namespace {

using qm_proto::LoginRequest;
using qm_proto::LoginResponse;
using testing::Answer;
using testing::LoginService;
using testing::SilentEndpoint;
using world_client::NoTicket;
using namespace std::chrono_literals;

// The token can be chosen because the rejection test uses it to tell the service which reason to
// answer with.
LoginRequest pack_request(std::string token = "token") {
    return {LoginRequest::Pack{std::move(token), std::nullopt, 35}};
}

// The hash and the stamp are filled with different values, so an answer that mixed them up would
// not compare equal.
LoginResponse pack_answer() {
    qm_proto::PackOffer offer;
    offer.manifest_url = "https://cdn.test/pack/manifest.bin";
    offer.manifest_hash.fill(7);
    offer.content_stamp.bytes.fill(9);
    return {LoginResponse::Pack{offer}};
}

LoginResponse rejected(qm_proto::RejectReason reason) { return {LoginResponse::Rejected{reason, std::nullopt, std::nullopt}}; }

// Deadlines short enough that a test waiting for one stays quick; only the
// step that is meant to time out gets a short one, so a busy machine does
// not fail the others.
constexpr Deadlines kShortHandshake{.handshake = 300ms};
// The designated initialiser sets one deadline and leaves the others at their defaults.
constexpr Deadlines kShortRequest{.request = 300ms};

// A resolver that hands out fixed addresses whatever it is asked.
Resolver fixed(std::vector<asio::ip::udp::endpoint> addresses) {
    // The captured list lives in the closure and not in the coroutine's frame, so the resolver has
    // to outlive the awaitable it returns.
    return [addresses](std::string, std::string) -> asio::awaitable<Addresses> { co_return addresses; };
}

asio::ip::udp::endpoint loopback(std::string_view address, std::uint16_t port) {
    return {asio::ip::make_address(address), port};
}

class LoginClientTest : public ::testing::Test {
protected:
    // Makes a fresh connection for a single request. A failed connect comes back in the same
    // Result as a failed request, so the caller tells them apart by their text.
    Result<LoginResponse> ask_once(const LoginService& service, LoginRequest req, Deadlines deadlines = {}) {
        auto link = testing::run(io, connect(service.config(), {.deadlines = deadlines}));
        if (!link) return std::unexpected(link.error());
        return testing::run(io, request(*link, std::move(req), deadlines));
    }

    // One context serves all runs of a test, since a link made in one run is used again in the
    // next.
    asio::io_context io;
};

TEST_F(LoginClientTest, SendsTheEnvelopeAndReadsTheAnswer) {
    const LoginService service([](const std::string&) { return Answer{testing::answer(pack_answer())}; });
    auto link = testing::run(io, connect(service.config()));
    ASSERT_TRUE(link) << link.error().text();
    // Two requests on one link, each on its own stream.
    for (int i = 0; i < 2; ++i) {
        const auto answer = testing::run(io, request(*link, pack_request()));
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(*answer, pack_answer());
    }
    const auto requests = service.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    // The whole text is compared, so the order of the members counts too. The empty optional in
    // the Pack request is left out, not written as null.
    EXPECT_EQ(requests[0], R"({"version":4,"request":{"op":"pack","session_token":"token","schema":35}})");
}

// A login service may offer datagrams although the login connection never
// uses them; the exchange goes on as without.
TEST_F(LoginClientTest, TalksToAServiceThatOffersDatagrams) {
    const LoginService service([](const std::string&) { return Answer{testing::answer(pack_answer())}; },
                               LoginService::Mode{.datagrams = true});
    auto link = testing::run(io, connect(service.config()));
    ASSERT_TRUE(link) << link.error().text();
    for (int i = 0; i < 2; ++i) {
        const auto answer = testing::run(io, request(*link, pack_request()));
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(*answer, pack_answer());
    }
    EXPECT_EQ(service.server().requests().size(), 2u);
    const auto clients = service.server().clients();
    // Two requests but one client: both went over the same connection.
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].max_datagram_frame_size, 0u);  // the client takes none itself
}

TEST_F(LoginClientTest, JudgesTheAnswerFraming) {
    const std::string json = qm_json::to_json(pack_answer());
    // Blanks after the JSON value bring the body to exactly kMaxLoginMessage bytes, so the value
    // still decodes and one more blank crosses the limit.
    const std::string at_limit = json + std::string(kMaxLoginMessage - json.size(), ' ');
    // An answer is a length of four bytes followed by that many bytes of JSON. The row over the
    // limit sends the length alone, so the refusal must come before any body is read. Cutting at
    // 10 bytes leaves the length and 6 bytes of body. A complete answer whose stream is never
    // ended still times out, because the client reads up to the end to find trailing bytes.
    const struct {
        std::string name;
        Answer answer;
        std::optional<std::string> error;  // none: the pack answer is read
        Deadlines deadlines = {};
    } cases[] = {
        {"exactly 1 MiB", {testing::framed(at_limit)}, std::nullopt},
        {"a line feed after the value", {testing::framed(json + "\n")}, std::nullopt},
        {"one byte over 1 MiB", {testing::framed(at_limit + " ").substr(0, 4)}, "login message exceeds limit"},
        {"one byte after the answer", {testing::framed(json) + "x"}, "trailing login message bytes"},
        {"three length bytes", {std::string(3, '\0')}, "the stream ended early"},
        {"a body cut short", {testing::framed(json).substr(0, 10)}, "the stream ended early"},
        {"not an answer", {testing::framed(R"({"status":"nonsense"})")}, "invalid login response"},
        {"text after the value", {testing::framed(json + " x")}, "invalid login response"},
        {"an answer never ended", {testing::framed(json), false}, "login request timed out", kShortRequest},
        {"no answer", {"", true, true}, "login request timed out", kShortRequest},
    };
    for (const auto& c : cases) {
        // The callback holds c by reference, which works because the service is gone before the
        // loop moves to the next case.
        const LoginService service([&](const std::string&) { return c.answer; });
        const auto answer = ask_once(service, pack_request(), c.deadlines);
        if (!c.error) {
            ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
            EXPECT_EQ(*answer, pack_answer()) << c.name;
        } else {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error().text(), *c.error) << c.name;
        }
    }
}

TEST_F(LoginClientTest, ChecksTheRecordBeforeConnecting) {
    const LoginService service([](const std::string&) { return Answer{}; });
    const ClientConfig good = service.config();
    const testing::TempFolder folder;
    // Two valid roots in one file, so the count is what gets it refused and not the contents.
    const auto both = folder.write("both.pem", testing::test_roots().active.pem() + testing::test_roots().backup.pem());
    // Each row spoils one field of a good record, which ties the expected text to that field. The
    // lengths 513 and 254 are one past the limits of 512 and 253. The same root is written to a
    // second file under another name, so the roots must be compared by certificate and not by
    // path. The missing port is noticed only when the server is resolved.
    const struct {
        std::string name;
        ClientConfig config;
        std::string error;
    } cases[] = {
        {"empty server", {"", good.server_name, good.active_root, good.backup_root, {}},
         "configure the login server host and port"},
        {"server over 512 bytes", {std::string(513, 'h'), good.server_name, good.active_root, good.backup_root, {}},
         "configure the login server host and port"},
        {"empty name", {good.server, "", good.active_root, good.backup_root, {}},
         "configure the login certificate hostname"},
        {"name over 253 bytes", {good.server, std::string(254, 'n'), good.active_root, good.backup_root, {}},
         "configure the login certificate hostname"},
        {"two roots in a pin file", {good.server, good.server_name, both, good.backup_root, {}},
         "each pin file must contain exactly one root certificate"},
        {"one root in both files", {good.server, good.server_name, good.active_root, folder.write("same.pem",
                                    testing::test_roots().active.pem()), {}},
         "active and backup roots must differ"},
        {"no pin file", {good.server, good.server_name, folder / "absent.pem", good.backup_root, {}},
         "read certificate file: No such file or directory"},
        {"no port", {"localhost", good.server_name, good.active_root, good.backup_root, {}},
         "resolve configured login server: the server has no port"},
    };
    for (const auto& c : cases) {
        const auto link = testing::run(io, connect(c.config));
        ASSERT_FALSE(link) << c.name;
        EXPECT_EQ(link.error().text(), c.error) << c.name;
    }
    // The service was up all the time, so a count of zero shows that each case failed before a
    // handshake.
    EXPECT_EQ(service.server().handshakes(), 0u);
}

// The faults of the configuration itself are told apart from the service's,
// each with the pin file it lies in when it lies in one.
TEST_F(LoginClientTest, NamesThePinFileOfAConfigurationFault) {
    const LoginService service([](const std::string&) { return Answer{}; });
    const ClientConfig good = service.config();
    const testing::TempFolder folder;
    // This file can be read but holds no PEM block, which gives a different error from a file that
    // is absent.
    const auto text = folder.write("text.pem", "not a certificate\n");
    const auto both = folder.write("both.pem", testing::test_roots().active.pem() + testing::test_roots().backup.pem());
    // file is none when the fault lies in the record itself, as with the empty server; otherwise
    // it is the path of the pin at fault, active or backup.
    const struct {
        std::string name;
        ClientConfig config;
        std::string error;
        std::optional<std::filesystem::path> file;
    } cases[] = {
        {"missing active pin", {good.server, good.server_name, folder / "absent.pem", good.backup_root, {}},
         "read certificate file: No such file or directory", folder / "absent.pem"},
        {"backup pin without a certificate", {good.server, good.server_name, good.active_root, text, {}},
         "certificate file has no PEM certificates", text},
        {"two roots in the backup pin", {good.server, good.server_name, good.active_root, both, {}},
         "each pin file must contain exactly one root certificate", both},
        {"empty server", {"", good.server_name, good.active_root, good.backup_root, {}},
         "configure the login server host and port", std::nullopt},
    };
    for (const auto& c : cases) {
        // No io_context is involved: the check is a plain call that reads the pin files and never
        // touches the network.
        const auto pinned = pinned_configuration(c.config);
        ASSERT_FALSE(pinned) << c.name;
        EXPECT_EQ(pinned.error().error.text(), c.error) << c.name;
        EXPECT_EQ(pinned.error().file, c.file) << c.name;
    }
    // The unspoiled record passes, so the failures above come from the one field changed in each.
    EXPECT_TRUE(pinned_configuration(good));
}

TEST_F(LoginClientTest, ResolvesAHostNameWithTheSystemResolver) {
    const LoginService service([](const std::string&) { return Answer{testing::answer(pack_answer())}; });
    ClientConfig config = service.config();
    // Only the host to dial changes. The certificate name stays as the service's record has it,
    // and no resolver is given, so the default one has to look up localhost.
    config.server = "localhost:" + std::to_string(service.server().port());
    const auto link = testing::run(io, connect(config));
    EXPECT_TRUE(link) << link.error().text();
}

TEST_F(LoginClientTest, TriesTheAddressesInOrderAndForgetsAnEarlierFailure) {
    const LoginService service([](const std::string&) { return Answer{testing::answer(pack_answer())}; });
    const SilentEndpoint silent_v6("::1");
    const Options options{.deadlines = {.handshake = 1'000ms},
                          .resolver = fixed({loopback("::1", silent_v6.port()),
                                             loopback("127.0.0.1", service.server().port())})};
    auto link = testing::run(io, connect(service.config(), options));
    ASSERT_TRUE(link) << link.error().text();
    const auto answer = testing::run(io, request(*link, pack_request()));
    EXPECT_TRUE(answer) << answer.error().text();
    // The client settled on the second address with a single handshake, and the time-out of the
    // first left no error behind.
    EXPECT_EQ(service.server().handshakes(), 1u);
}

TEST_F(LoginClientTest, EveryAddressTimingOutGivesTheLastError) {
    const LoginService service([](const std::string&) { return Answer{}; });
    const SilentEndpoint a("::1");
    const SilentEndpoint b("127.0.0.1");
    // Two addresses at 300 ms each take about 600 ms in all. The expected text names the TLS
    // handshake, so the deadline of the whole connect must not have ended the attempt.
    const Options options{.deadlines = kShortHandshake,
                          .resolver = fixed({loopback("::1", a.port()), loopback("127.0.0.1", b.port())})};
    const auto link = testing::run(io, connect(service.config(), options));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text(), "connect to the pinned login endpoint: login TLS handshake timed out");
}

TEST_F(LoginClientTest, AStrangeCertificateIsTheLastError) {
    // The certificate carries the expected name but comes from a root that is in neither pin file,
    // so the issuer alone is the ground for refusing it.
    testing::QuicTestServer stranger({.identity = testing::test_roots().stranger.issue(testing::kLoginName)});
    const LoginService service([](const std::string&) { return Answer{}; });
    ClientConfig config = service.config();
    config.server = stranger.server();
    const auto link = testing::run(io, connect(config));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message(), "connect to the pinned login endpoint");
    // The count is asserted first because the next line indexes the causes.
    ASSERT_EQ(link.error().causes().size(), 1u);
    EXPECT_TRUE(link.error().causes()[0].starts_with("the service's certificate was refused"));
}

TEST_F(LoginClientTest, ResolverOutcomes) {
    const LoginService service([](const std::string&) { return Answer{}; });
    const Resolver failing = [](std::string, std::string) -> asio::awaitable<Addresses> {
        co_return std::unexpected(Error("no such host"));
    };
    // Takes far longer than the whole connect may.
    const Resolver slow = [](std::string, std::string) -> asio::awaitable<Addresses> {
        // The deadline of the connect has to cut this sleep short; otherwise the run would last an
        // hour.
        co_await sleep_until(Clock::now() + 1h);
        co_return std::vector<asio::ip::udp::endpoint>{};
    };
    // An empty list is a success as far as the resolver is concerned. With no address tried there
    // is no last error to report, so connect gives this case a text of its own.
    const struct {
        std::string name;
        Resolver resolver;
        std::string error;
    } cases[] = {
        {"failure", failing, "resolve configured login server: no such host"},
        {"no address", fixed({}), "login server resolved to no addresses"},
        {"slower than the connect", slow, "sign-in connection timed out"},
    };
    for (const auto& c : cases) {
        // The 200 ms matter only to the slow resolver; the other two return at once.
        const Options options{.deadlines = {.connect = 200ms}, .resolver = c.resolver};
        const auto link = testing::run(io, connect(service.config(), options));
        ASSERT_FALSE(link) << c.name;
        EXPECT_EQ(link.error().text(), c.error) << c.name;
    }
}

TEST_F(LoginClientTest, TheWholeConnectHasItsOwnDeadline) {
    const SilentEndpoint silent;
    const LoginService service([](const std::string&) { return Answer{}; });
    // The handshake's own deadline lies far beyond the connect's: a connect
    // that waited for it would take a minute, however busy the machine.
    const Options options{.deadlines = {.connect = 200ms, .handshake = 60'000ms},
                          .resolver = fixed({loopback("127.0.0.1", silent.port())})};
    const auto started = Clock::now();
    const auto link = testing::run(io, connect(service.config(), options));
    ASSERT_FALSE(link);
    // This text belongs to the whole connect. A handshake that ran out of time would instead be
    // reported under "connect to the pinned login endpoint".
    EXPECT_EQ(link.error().text(), "sign-in connection timed out");
    // The bound is loose on purpose: far above 200 ms for a slow machine, yet only half the
    // handshake deadline of 60 s.
    EXPECT_LT(Clock::now() - started, 30s);
}

TEST_F(LoginClientTest, ExchangeClosesWithFinishedAndPassesOtherAnswersOn) {
    const LoginService service([](const std::string&) { return Answer{testing::answer(pack_answer())}; });
    const auto answer = testing::run(io, exchange(service.config(), pack_request()));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, pack_answer());
    const auto closes = service.server().closes();
    ASSERT_EQ(closes.size(), 1u);
    // An application close with code 0 is the orderly end. An exchange whose request fails leaves
    // no such entry, as the last test shows.
    EXPECT_TRUE(closes[0].application);
    EXPECT_EQ(closes[0].code, 0u);
    EXPECT_EQ(closes[0].reason, "finished");
}

TEST_F(LoginClientTest, ExchangeTurnsRejectionsIntoNoTicket) {
    using R = qm_proto::RejectReason;
    // The session token names the reason the service rejects with.
    const LoginService service([](const std::string& body) {
        // member_text gives the token without quotes, so they are put back to make it a JSON
        // string that reads as a reason. A name that does not read falls back to kInvalidRequest,
        // so a misspelt row fails its comparison below.
        const auto reason = qm_json::read<R>("\"" + testing::member_text(body, "session_token") + "\"");
        return Answer{testing::answer(rejected(reason.value_or(R::kInvalidRequest)))};
    });
    // Three reasons mean signed out, rate_limited and busy share one outcome, and outdated has its
    // own. The rest keep their name, but in the enumerator's spelling and not the wire's:
    // phone_required becomes "PhoneRequired".
    const struct {
        std::string reason;
        NoTicket expected;
    } cases[] = {
        {"invalid_credentials", NoTicket::signed_out()},
        {"banned", NoTicket::signed_out()},
        {"expired", NoTicket::signed_out()},
        {"rate_limited", NoTicket::rate_limited()},
        {"busy", NoTicket::rate_limited()},
        {"outdated", NoTicket::outdated()},
        {"invalid_request", NoTicket::reason("InvalidRequest")},
        {"account_conflict", NoTicket::reason("AccountConflict")},
        {"method_disabled", NoTicket::reason("MethodDisabled")},
        {"unavailable", NoTicket::reason("Unavailable")},
        {"phone_required", NoTicket::reason("PhoneRequired")},
        {"phone_not_mobile", NoTicket::reason("PhoneNotMobile")},
        {"phone_already_used", NoTicket::reason("PhoneAlreadyUsed")},
    };
    for (const auto& c : cases) {
        // Each case makes its own connection, since exchange closes the one it used.
        const auto answer = testing::run(io, exchange(service.config(), pack_request(c.reason)));
        ASSERT_FALSE(answer) << c.reason;
        EXPECT_EQ(answer.error(), c.expected) << c.reason;
    }
}

TEST_F(LoginClientTest, ExchangeFailuresBecomeOneText) {
    const SilentEndpoint silent;
    // The same answer as the "no answer" row above: the request is taken, but nothing comes back
    // before the deadline.
    const LoginService service([](const std::string&) { return Answer{"", true, true}; });
    // The resolver points away from the service, so this exchange fails in connect and no request
    // is sent.
    const Options unreachable{.deadlines = kShortHandshake, .resolver = fixed({loopback("127.0.0.1", silent.port())})};
    const auto connect_failed = testing::run(io, exchange(service.config(), pack_request(), unreachable));
    ASSERT_FALSE(connect_failed);
    // The reason carries the message and its cause joined on one line, as text() gives them.
    EXPECT_EQ(connect_failed.error(),
              NoTicket::reason("connect to the pinned login endpoint: login TLS handshake timed out"));

    // Here the connection succeeds and only the request runs out of time, so the text has no
    // connect context in front.
    const auto unanswered = testing::run(io, exchange(service.config(), pack_request(), {.deadlines = kShortRequest}));
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error(), NoTicket::reason("login request timed out"));
    // A failed request drops the connection without the orderly close.
    EXPECT_TRUE(service.server().closes().empty());
}

}  // namespace
}  // namespace qm_net::login_client
