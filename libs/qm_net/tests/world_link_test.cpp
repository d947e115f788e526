/*
 * Runs the network thread body through `Network::start` on the calling thread and reads the
 * messages it left in the link channel. The start cases move through the stages in turn: root
 * files checked against pinned digests, the runtime built, then the task asking for a ticket. How
 * far a run came shows in the end reason and in the number of ticket calls. The last test goes on
 * to a local QUIC server and inspects the hello bytes that arrive there.
 */
#include "qm_net/world_link.hpp"

#include <mutex>
#include <new>
#include <system_error>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "qm_net/testing/pki.hpp"
#include "qm_net/testing/quic_server.hpp"
#include "qm_net/testing/run.hpp"

namespace qm_net::walk::network {
namespace {

// SHA-256 over the certificate's whole DER encoding, so a pin names one exact certificate and not
// just its key.
Digest digest_of(const Certificate& der) {
    Digest out{};
    SHA256(der.data(), der.size(), out.data());
    return out;
}

// The order matters: active first, backup second. The same two files given the other way round are
// refused in the pin file test below.
PinnedRoots test_pins() {
    return {digest_of(testing::test_roots().active.der()), digest_of(testing::test_roots().backup.der())};
}

struct Started {
    std::vector<LinkMessage> messages;
    int ticket_calls = 0;
};

// Runs the thread body to its end with the two files and collects what it said.
Started start_with(const std::filesystem::path& active, const std::filesystem::path& backup,
                   RuntimeBuilder build_runtime = single_thread_runtime) {
    // Both ends of each channel stay in this scope until the function returns, so the command
    // sender is still alive while the thread body runs.
    auto [link, receiver] = make_link_channel();
    auto [commands_sender, commands] = world_client::make_command_channel();
    // Shared, because the closure that counts is moved away with the record while the count is
    // read here after the run.
    auto calls = std::make_shared<int>(0);
    StartRecord record{std::move(link),
                       ClientConfig{"127.0.0.1:9", "world.test", active, backup, std::nullopt},
                       [calls]() -> asio::awaitable<packs::TicketOutcome> {
                           // An asio awaitable starts suspended, so this counts tickets that were
                           // really awaited, not just a call that made the coroutine.
                           ++*calls;
                           co_return std::unexpected(world_client::NoTicket::signed_out());
                       },
                       std::move(commands),
                       true,
                       {},
                       test_pins(),
                       build_runtime};
    // Returns only when the run is over. The loop below relies on that: `try_receive` does not
    // wait, so a start that returned early would look like one with no messages.
    Network::start(std::move(record));
    Started out;
    while (auto m = receiver.try_receive()) out.messages.push_back(std::move(*m));
    out.ticket_calls = *calls;
    return out;
}

TEST(WorldLinkThread, AStartThatFailsOnThePinFilesSaysSoOnceWithZeroCounters) {
    const testing::TempFolder folder;
    const auto& roots = testing::test_roots();
    const auto active = folder.write("active.pem", roots.active.pem());
    const auto backup = folder.write("backup.pem", roots.backup.pem());
    const auto both = folder.write("both.pem", roots.active.pem() + roots.backup.pem());
    const auto missing = folder / "missing.pem";
    // The same text covers two faults: the right roots in swapped places, and a root that is not
    // pinned at all. The stranger case has a correct active file, so it shows that the backup is
    // checked too.
    const std::string swapped = "world client trusts only the owner's pinned Root A and Root B";
    const std::string one_each = "each root file must contain exactly one certificate";
    const struct {
        std::filesystem::path active, backup;
        std::string text;
    } cases[] = {
        {both, backup, one_each},
        {active, both, one_each},
        {backup, active, swapped},
        {active, folder.write("stranger.pem", roots.stranger.pem()), swapped},
        {missing, backup, ""},  // the loader's own text
        {active, missing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active.filename().string() + " " + c.backup.filename().string());
        const Started started = start_with(c.active, c.backup);
        // Exactly one message: a failed start sends its end and nothing before or after it.
        ASSERT_EQ(started.messages.size(), 1u);
        const auto& ended = std::get<Ended>(started.messages[0].value);
        EXPECT_EQ(ended.reason.code(), EndReason::Code::kError);
        if (c.text.empty()) {
            // `rfind` with position 0 can match only at the start, so this is a prefix test. The
            // rest of the text depends on the path and the system and is not compared.
            EXPECT_EQ(ended.reason.text().rfind("read certificate file", 0), 0u) << ended.reason.text();
        } else {
            EXPECT_EQ(ended.reason.text(), c.text);
        }
        EXPECT_EQ(ended.counters, qm_proto::wire::replica::Counters{});
        // The root files are judged before a ticket is asked for, so bad files cost no ticket.
        EXPECT_EQ(started.ticket_calls, 0);
    }
}

// A runtime the system will not build ends the start, before the task runs
// and asks for a ticket, with one end that carries the system's own words.
TEST(WorldLinkThread, ARuntimeThatCannotBeBuiltEndsTheStartOnceWithTheSystemsText) {
    const testing::TempFolder folder;
    // The root files are good here, so the failure can only come from the runtime builder.
    const auto active = folder.write("a.pem", testing::test_roots().active.pem());
    const auto backup = folder.write("b.pem", testing::test_roots().backup.pem());
    const struct {
        const char* name;
        RuntimeBuilder build;
        std::string text;
    } cases[] = {
        {"no descriptor left",
         []() -> std::unique_ptr<asio::io_context> { throw std::system_error(EMFILE, std::system_category(), "epoll"); },
         std::system_category().message(EMFILE)},
        {"no memory", []() -> std::unique_ptr<asio::io_context> { throw std::bad_alloc(); }, std::bad_alloc().what()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Started started = start_with(active, backup, c.build);
        ASSERT_EQ(started.messages.size(), 1u);
        const auto& ended = std::get<Ended>(started.messages[0].value);
        EXPECT_EQ(ended.reason.code(), EndReason::Code::kError);
        // For the system error this is the bare message of the code. `what()` would also carry the
        // "epoll" prefix given to the constructor, so the end must not be built from it.
        EXPECT_EQ(ended.reason.text(), c.text);
        EXPECT_EQ(ended.counters, qm_proto::wire::replica::Counters{});
        EXPECT_EQ(started.ticket_calls, 0);
    }
}

// The counterpart of the failing starts: matching files let the task run, which awaits one ticket.
// The ticket source answers signed out, and that ends the run as `kRejected`, where a failed start
// gives `kError`.
TEST(WorldLinkThread, PinnedRootsRunTheTaskToItsOneEnd) {
    const testing::TempFolder folder;
    const Started started = start_with(folder.write("a.pem", testing::test_roots().active.pem()),
                                       folder.write("b.pem", testing::test_roots().backup.pem()));
    ASSERT_EQ(started.messages.size(), 1u);
    EXPECT_EQ(std::get<Ended>(started.messages[0].value).reason.code(), EndReason::Code::kRejected);
    EXPECT_EQ(started.ticket_calls, 1);
}

TEST(WorldLinkThread, TheTierChoosesTheHelloValues) {
    for (const bool desktop : {true, false}) {
        SCOPED_TRACE(desktop);
        // Declared before the server, which holds references to both through its callback: locals
        // are destroyed in reverse order, so the server goes first. The mutex covers `hello`
        // between the callback and the checks below.
        std::mutex mutex;
        std::vector<std::uint8_t> hello;
        // The server's certificate is issued by the same active root that the client gets as a
        // file and as a pin, for the name in its `ClientConfig`.
        testing::QuicTestServer server({.identity = testing::test_roots().active.issue("world.test"),
                                        .alpn = "quillmarn-world/1",
                                        .on_frame = [&](testing::WorldPeer& peer, std::uint16_t, std::vector<std::uint8_t> p) {
                                            {
                                                std::lock_guard lock(mutex);
                                                hello = std::move(p);
                                            }
                                            // A refused ticket ends the run.
                                            const std::vector<std::uint8_t> refusal{4, 0};
                                            peer.send_frame(3, refusal);
                                        }});
        const testing::TempFolder folder;
        auto [link, receiver] = make_link_channel();
        auto [commands_sender, commands] = world_client::make_command_channel();
        // No runtime builder is named, so the record's own default is used. The ticket source
        // succeeds this time, which lets the run get as far as sending its hello.
        StartRecord record{std::move(link),
                           ClientConfig{server.server(), "world.test",
                                        folder.write("a.pem", testing::test_roots().active.pem()),
                                        folder.write("b.pem", testing::test_roots().backup.pem()), std::nullopt},
                           []() -> asio::awaitable<packs::TicketOutcome> { co_return packs::EntryTicket{}; },
                           std::move(commands),
                           desktop,
                           {},
                           test_pins()};
        Network::start(std::move(record));
        auto message = receiver.try_receive();
        ASSERT_TRUE(message);
        // The refusal came from the server here, yet it ends with the same code as a missing
        // ticket.
        EXPECT_EQ(std::get<Ended>(message->value).reason.code(), EndReason::Code::kRejected);
        std::lock_guard lock(mutex);
        // The comparison below reads five bytes from offset 4, so it needs at least 4 + 5 = 9.
        ASSERT_GE(hello.size(), 9u);
        // The tiers differ in the first, second and fourth of these bytes: 0, 150 and 160 for
        // desktop, 1, 60 and 120 otherwise.
        const std::array<std::uint8_t, 5> want = desktop ? std::array<std::uint8_t, 5>{0, 150, 0, 160, 0}
                                                         : std::array<std::uint8_t, 5>{1, 60, 0, 120, 0};
        EXPECT_TRUE(std::equal(want.begin(), want.end(), hello.begin() + 4));
    }
}

}  // namespace
}  // namespace qm_net::walk::network
