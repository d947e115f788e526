/*
 * Runs the world client task on a thread of its own against a local QUIC server whose behaviour
 * each test scripts, and checks the link messages that come back. Frames from the script reach the
 * task, which turns them into messages on the link channel; the test reads those and sends
 * commands the other way. A run finishes with one Ended message that carries the reason and the
 * counters. The task's idea of time comes from a clock the test controls, while network deadlines
 * and the test's own polling use real time. Tickets, timings, server address and resolver have to
 * be set before the rig is started, and state that a script captures has to be declared before the
 * rig so that it outlives the callbacks.
 */
#include "qm_net/world_client.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "qm_net/testing/pki.hpp"
#include "qm_net/testing/quic_server.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/frame.hpp"

namespace qm_net::world_client {
namespace {

namespace frame = qm_proto::wire::frame;
namespace network = walk::network;
using network::EndReason;
using Code = EndReason::Code;
using testing::WorldPeer;
using namespace std::chrono_literals;

using Bytes = std::vector<std::uint8_t>;

// The server's certificate is issued for this name and the client is configured to expect it,
// although the connection goes to a local address.
constexpr char kHost[] = "world.test";

// The task's clock, moved by the test. With `jump` set every wait for a
// time passes at once (the time jumps to it), so a run of back-offs takes no
// real time; each wait's length is kept for the test to read.
class TestClock final : public TaskClock {
public:
    explicit TestClock(bool jump = false) : jump_(jump) {}

    Clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Coming back from this wait does not mean that the time was reached: the signal may have been
    // raised for another reason, and advance() wakes waiters without looking at their deadlines.
    // The caller has to read now() and decide again.
    asio::awaitable<void> wait(Signal& wake, Clock::time_point until) override {
        {
            std::lock_guard lock(mutex_);
            // A deadline of max means a wait for the signal alone, so it is neither recorded nor
            // jumped over. The length is taken before the clock moves, otherwise a jumping clock
            // would record zeros.
            if (until != Clock::time_point::max()) waits_.push_back(until - now_);
            if (jump_ && until != Clock::time_point::max()) {
                // The max keeps time from running backwards when the deadline has already passed.
                now_ = std::max(now_, until);
                co_return;
            }
            // Fetching this_coro::executor does not suspend the coroutine, so the lock is not held
            // across a suspension. The entry has to be in the list before the wait below, or
            // advance() could not find this waiter.
            waiting_.push_back({co_await asio::this_coro::executor, &wake});
        }
        // The real deadline is switched off, so just a notify ends this wait. The lock is already
        // released here; holding it would block advance() and now() on the other thread.
        co_await wake.wait(Deadline::max());
        std::lock_guard lock(mutex_);
        std::erase_if(waiting_, [&](const Waiter& w) { return w.wake == &wake; });
    }

    // From the test's thread: the time moves on and every waiter looks again.
    void advance(Clock::duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        for (const Waiter& w : waiting_) {
            // The notification is posted to the waiter's executor, so the signal is touched on the
            // task's thread and not on the test's. asio::post does not run the handler inline, so
            // taking the mutex again inside it cannot deadlock with the lock held here.
            asio::post(w.executor, [this, wake = w.wake] {
                std::lock_guard inner(mutex_);
                const bool still = std::any_of(waiting_.begin(), waiting_.end(),
                                               [&](const Waiter& x) { return x.wake == wake; });
                // Between the post and this handler the wait may have ended for another reason and
                // its signal may be gone. The pointer is used after it has been found in the list
                // again.
                if (still) wake->notify();
            });
        }
    }
    std::vector<Clock::duration> waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    struct Waiter {
        asio::any_io_executor executor;
        // Borrowed from the waiting coroutine and also used as the key that identifies the entry;
        // it is valid while the entry is in the list.
        Signal* wake;
    };
    const bool jump_;
    std::mutex mutex_;
    Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
    std::vector<Waiter> waiting_;
    std::vector<Clock::duration> waits_;
};

// What the world's hellos carry in these tests.
frame::ServerHello test_hello(std::uint8_t id) {
    frame::ServerHello hello = qm_proto::testing::sample_hello(4);
    hello.session_id.fill(id);
    hello.resume_secret.fill(static_cast<std::uint8_t>(id + 100));
    return hello;
}

void say_hello(WorldPeer& peer, const frame::ServerHello& hello) {
    peer.send_frame(frame::types::kServerHello, qm_proto::testing::server_hello(hello));
}

// Builds the payload as a little-endian code, 32 zero bytes for code 7, and the queue place as
// four little-endian bytes if there is one. For example, code 8 with place 3 becomes 08 00 03 00
// 00 00.
void refuse(WorldPeer& peer, std::uint16_t code, std::optional<std::uint32_t> place = {}) {
    Bytes payload{static_cast<std::uint8_t>(code & 0xff), static_cast<std::uint8_t>(code >> 8)};
    if (code == 7) payload.resize(2 + 32, 0);
    if (place) {
        for (int shift = 0; shift < 32; shift += 8) payload.push_back(static_cast<std::uint8_t>(*place >> shift));
    }
    peer.send_frame(frame::types::kRefusal, payload);
}

// The hello form byte and, for a resumption, the session id and proof.
struct SeenHello {
    std::uint8_t p1 = 0;
    std::uint16_t p2 = 0, p3 = 0;
    bool resume = false;
    frame::SessionId session{};
    frame::Proof proof{};
    std::array<std::uint8_t, 32> stamp{};
};
// Reads fixed offsets from a client hello. Byte 9 selects the form: 1 means a resumption, with the
// session id at 10 to 25 and the proof at 26 to 57; otherwise the stamp is at 10 to 41. The
// payload must be complete, at least 58 bytes for a resumption and 42 for a new session.
SeenHello read_hello(const Bytes& p) {
    SeenHello seen;
    seen.p1 = p[4];
    // Two-byte values have the low byte first, so 0x96 0x00 reads as 150.
    seen.p2 = static_cast<std::uint16_t>(p[5] | p[6] << 8);
    seen.p3 = static_cast<std::uint16_t>(p[7] | p[8] << 8);
    seen.resume = p[9] == 1;
    if (seen.resume) {
        std::copy_n(p.begin() + 10, 16, seen.session.begin());
        std::copy_n(p.begin() + 26, 32, seen.proof.begin());
    } else {
        std::copy_n(p.begin() + 10, 32, seen.stamp.begin());
    }
    return seen;
}

// The client on a thread of its own, as on the world link thread; the test
// is the session thread.
class Rig {
public:
    using Script = std::function<void(WorldPeer&, std::uint16_t, Bytes)>;

    // The task keeps its own timings; the test moves its clock.
    explicit Rig(Script script, std::shared_ptr<TestClock> clock = std::make_shared<TestClock>(),
                 testing::QuicTestServer::DatagramHandler datagrams = {})
        : server_({.identity = testing::test_roots().active.issue(kHost),
                   .alpn = "quillmarn-world/1",
                   .on_frame = std::move(script),
                   .on_datagram = std::move(datagrams)}),
          clock_(std::move(clock)) {
        // Both root certificates are written as files because the configuration takes paths. The
        // server's certificate is issued by the active root. The folder is a member of the rig, so
        // the files stay as long as the task can read them.
        config_ = {server_.server(), kHost, folder_.write("active.pem", testing::test_roots().active.pem()),
                   folder_.write("backup.pem", testing::test_roots().backup.pem()), std::nullopt};
    }
    // The command sender is dropped first, then the thread is joined. The join has to happen
    // before the members are destroyed, since the thread uses them through this, and destroying a
    // std::thread that is still joinable would terminate the program. A rig that was never started
    // has nothing to join.
    ~Rig() {
        commands_.reset();
        if (thread_.joinable()) thread_.join();
    }

    // The setters and references below take no lock, and the task's thread reads what they change,
    // so use them before start(). The ticket counter is atomic and may be read at any time.
    ClientConfig& config() { return config_; }
    Timing& timing() { return timing_; }
    TestClock& clock() { return *clock_; }
    std::atomic<int>& ticket_calls() { return *ticket_calls_; }
    void set_tickets(packs::TicketProvider provider) { tickets_ = std::move(provider); }
    void set_resolver(login_client::Resolver resolver) { resolver_ = std::move(resolver); }

    // Creates both channels and splits them: the link's sending end and the commands' receiving
    // end move into the thread, the other two stay with the test. send() and next() depend on the
    // ends kept here, so they may be used after this has run.
    void start() {
        auto [link, receiver] = network::make_link_channel();
        auto [sender, commands] = make_command_channel();
        link_.emplace(std::move(receiver));
        commands_.emplace(std::move(sender));
        if (!tickets_) {
            tickets_ = [calls = ticket_calls_]() -> asio::awaitable<packs::TicketOutcome> {
                ++*calls;
                packs::EntryTicket t;
                t.ticket.payload = {1, 2, 3};
                t.ticket.signature = {4, 5};
                t.stamp.bytes.fill(0x5a);
                co_return t;
            };
        }
        thread_ = std::thread([this, link = std::move(link), commands = std::move(commands)]() mutable {
            asio::io_context io(1);
            Options options;
            options.timing = timing_;
            options.clock = clock_.get();
            if (resolver_) options.resolver = resolver_;
            // This run is the world client's task; testing::run below merely drives it on the
            // io_context.
            auto task = run(std::move(link), config_, kDesktopHello, tickets_, std::move(commands), options);
            // The lambda is a temporary, but testing::run finishes the coroutine within the same
            // full expression, so the closure and the task it refers to are still alive whenever
            // it resumes.
            testing::run(io, [&]() -> asio::awaitable<bool> {
                co_await std::move(task);
                co_return true;
            }());
        });
    }

    void send(Command command) { commands_->send(std::move(command)); }
    void stop() { send({Stop{}}); }

    // The next message, or a failed test after a generous wait.
    network::LinkMessage next() {
        const auto until = Clock::now() + 20s;
        while (Clock::now() < until) {
            if (auto m = link_->try_receive()) return std::move(*m);
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "no link message came";
        return {network::Ended{EndReason::error("no message"), {}}};
    }
    // Messages up to and with the Ended one; LinkStats are left out.
    std::vector<network::LinkMessage> until_ended() {
        std::vector<network::LinkMessage> out;
        for (;;) {
            network::LinkMessage m = next();
            if (std::holds_alternative<network::LinkStats>(m.value)) continue;
            // Has to be worked out before the message is moved into the list.
            const bool ended = std::holds_alternative<network::Ended>(m.value);
            out.push_back(std::move(m));
            if (ended) return out;
        }
    }
    template <class T>
    T expect() {
        for (;;) {
            network::LinkMessage m = next();
            if (std::holds_alternative<network::LinkStats>(m.value) && !std::is_same_v<T, network::LinkStats>) continue;
            if (auto* got = std::get_if<T>(&m.value)) return std::move(*got);
            const auto* ended = std::get_if<network::Ended>(&m.value);
            ADD_FAILURE() << "another message came, index " << m.value.index() << " "
                          << (ended != nullptr ? ended->reason.text() : "");
            return T{};
        }
    }

    testing::QuicTestServer& server() { return server_; }

private:
    testing::TempFolder folder_;
    testing::QuicTestServer server_;
    std::shared_ptr<TestClock> clock_;
    Timing timing_;
    ClientConfig config_;
    std::shared_ptr<std::atomic<int>> ticket_calls_ = std::make_shared<std::atomic<int>>(0);
    packs::TicketProvider tickets_;
    login_client::Resolver resolver_;
    std::optional<network::LinkReceiver> link_;
    std::optional<CommandSender> commands_;
    std::thread thread_;
};

// A world that opens a new session for every hello.
Rig::Script welcoming(std::function<void(WorldPeer&)> then = {}) {
    return [then](WorldPeer& peer, std::uint16_t type, Bytes) {
        if (type != frame::types::kClientHello) return;
        say_hello(peer, test_hello(static_cast<std::uint8_t>(peer.index() + 1)));
        if (then) then(peer);
    };
}

// Needs a list that ends with Ended, as until_ended() returns it; std::get throws for any other
// last message.
Code ended_code(const std::vector<network::LinkMessage>& messages) {
    return std::get<network::Ended>(messages.back().value).reason.code();
}

TEST(WorldClient, SetsANewSessionAndClosesWithFinishedOnStop) {
    std::mutex mutex;
    std::vector<SeenHello> hellos;
    Rig rig([&](WorldPeer& peer, std::uint16_t type, Bytes payload) {
        if (type != frame::types::kClientHello) return;
        {
            std::lock_guard lock(mutex);
            hellos.push_back(read_hello(payload));
        }
        say_hello(peer, test_hello(1));
    });
    rig.start();
    network::SessionSet set = rig.expect<network::SessionSet>();
    EXPECT_FALSE(set.resumed);
    EXPECT_EQ(*set.hello, test_hello(1));
    EXPECT_EQ(set.stamp.bytes[0], 0x5a);  // the stamp of the ticket used
    // The statistics timer's first tick is due at once; the handshake and the
    // hello already went both ways.
    const LinkCounters stats = rig.expect<network::LinkStats>().counters;
    EXPECT_GT(stats.datagrams_received, 0u);
    EXPECT_GT(stats.bytes_received, stats.datagrams_received);
    EXPECT_GT(stats.datagrams_sent, 0u);
    EXPECT_GT(stats.bytes_sent, stats.datagrams_sent);
    rig.stop();
    const auto rest = rig.until_ended();
    // Exactly one message means that a stop leads to Ended without a Reconnecting or another
    // session before it.
    ASSERT_EQ(rest.size(), 1u);
    const auto& ended = std::get<network::Ended>(rest[0].value);
    EXPECT_EQ(ended.reason.code(), Code::kStopped);
    EXPECT_EQ(ended.counters, qm_proto::wire::replica::Counters{});

    std::lock_guard lock(mutex);
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_FALSE(hellos[0].resume);
    EXPECT_EQ(hellos[0].stamp[0], 0x5a);
    EXPECT_EQ((std::tuple{hellos[0].p1, hellos[0].p2, hellos[0].p3}), (std::tuple{0, 150, 160}));
    // The task can end before the server has seen the close, so the test polls for up to 200 times
    // 5 ms, about one second.
    for (int i = 0; i < 200 && rig.server().closes().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(rig.server().closes().size(), 1u);
    EXPECT_EQ(rig.server().closes()[0].code, 0u);
    EXPECT_EQ(rig.server().closes()[0].reason, "finished");
    EXPECT_TRUE(rig.server().closes()[0].application);
}

TEST(WorldClient, FramesBecomeLinkMessagesAndAnUndecodableOneEndsTheRun) {
    Rig rig(welcoming([](WorldPeer& peer) {
        const Bytes mail{1, 2, 3, 4, 5, 6, 7, 8};
        peer.send_frame(frame::types::kNewMail, mail);
        // One byte short of the eight that a mail notice holds. The first notice shows the byte
        // order: 1 to 8 on the wire read as 0x0807060504030201. A bad payload is an error that
        // ends the run, not a lost connection to resume.
        peer.send_frame(frame::types::kNewMail, Bytes(7, 0));
    }));
    rig.start();
    rig.expect<network::SessionSet>();
    EXPECT_EQ(rig.expect<network::NewMail>().value, 0x0807060504030201u);
    const auto rest = rig.until_ended();
    ASSERT_EQ(rest.size(), 1u);
    const auto& ended = std::get<network::Ended>(rest[0].value);
    EXPECT_EQ(ended.reason, EndReason::error("invalid new mail notice"));
}

TEST(WorldClient, AnUnreadableEventNamesItsKindInHexadecimal) {
    // An event frame without any payload. The message must print its type as 11f, not as the
    // decimal 287.
    Rig rig(welcoming([](WorldPeer& peer) { peer.send_frame(0x11f, Bytes{}); }));
    rig.start();
    rig.expect<network::SessionSet>();
    const auto rest = rig.until_ended();
    const std::string& text = std::get<network::Ended>(rest.back().value).reason.text();
    // rfind with position 0 can match at the start alone, so this is a prefix test; the middle of
    // the text is left open and its end is checked below.
    EXPECT_EQ(text.rfind("the world sent an unreadable event: kind 11f, wire: ", 0), 0u) << text;
    EXPECT_NE(text.find(" in 0 bytes"), std::string::npos) << text;
}

// The first connection breaks as the case says; the second must be a
// resumption with the proof over its own exported keying material.
TEST(WorldClient, ALostConnectionIsResumedWithAProofOfTheHeldSession) {
    struct Case {
        const char* name;
        std::function<void(WorldPeer&)> lose;
        // Expected in the Reconnecting message: true for the world's close code 1, false for the
        // other losses.
        bool stopping;
    };
    const Case cases[] = {
        {"frame length 1", [](WorldPeer& p) { p.send_raw(std::string("\x01\x00\x00\x00", 4)); }, false},
        {"frame length beyond the limit",
         [](WorldPeer& p) { p.send_raw(std::string("\x03\x00\x00\x01\x00\x00", 6)); }, false},
        {"stream ended inside a frame",
         [](WorldPeer& p) {
             // Announces 9 bytes but sends two before the stream is finished, so the reader is
             // left in the middle of a frame.
             p.send_raw(std::string("\x09\x00\x00\x00\x10\x01", 6));
             p.finish_stream();
         },
         false},
        {"close code 1", [](WorldPeer& p) { p.close(1, "restart"); }, true},
        {"close code 9", [](WorldPeer& p) { p.close(9, ""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        // Stays empty if no second hello arrives, and an empty optional does not equal true, so
        // the check at the end also catches a resumption that never came.
        std::optional<bool> proof_matched;
        Rig rig([&](WorldPeer& peer, std::uint16_t type, Bytes payload) {
            if (type != frame::types::kClientHello) return;
            if (peer.index() == 0) {
                say_hello(peer, test_hello(1));
                c.lose(peer);
                return;
            }
            const SeenHello seen = read_hello(payload);
            // The exported material belongs to this second connection and the secret to the first
            // session. A proof computed from the lost connection's material would differ, so a
            // match shows that the client bound it to the new one.
            const Bytes exported = peer.exported(frame::kResumeExporterLabel, 32);
            const frame::Proof want = frame::resume_proof(
                test_hello(1).resume_secret, std::span<const std::uint8_t, 32>(exported.data(), 32));
            {
                std::lock_guard lock(mutex);
                proof_matched = seen.resume && seen.session == test_hello(1).session_id && seen.proof == want;
            }
            say_hello(peer, test_hello(2));
        });
        // This rig's clock stands still and nobody advances it, so the first reconnect must not
        // depend on a timed wait.
        rig.start();
        EXPECT_FALSE(rig.expect<network::SessionSet>().resumed);
        EXPECT_EQ(rig.expect<network::Reconnecting>().stopping, c.stopping);
        network::SessionSet again = rig.expect<network::SessionSet>();
        EXPECT_TRUE(again.resumed);
        ASSERT_NE(again.hello, nullptr);
        // A resumed session takes the id from the new hello; the old id is replaced.
        EXPECT_EQ(again.hello->session_id, test_hello(2).session_id);
        rig.stop();
        EXPECT_EQ(ended_code(rig.until_ended()), Code::kStopped);
        std::lock_guard lock(mutex);
        EXPECT_EQ(proof_matched, true);
        EXPECT_EQ(rig.ticket_calls().load(), 1);  // a resumption needs no ticket
    }
}

// These codes end the run, in contrast to codes 1 and 9 above, which lead to a reconnect. No
// Reconnecting message may come before the end, though until_ended() would collect one without
// failing.
TEST(WorldClient, WorldCloseCodesEndTheRunWithTheirReason) {
    const std::pair<std::uint64_t, Code> cases[] = {
        {0, Code::kStopped}, {2, Code::kBanned}, {5, Code::kReplaced}, {7, Code::kSessionClosed}};
    for (const auto& [code, want] : cases) {
        SCOPED_TRACE(code);
        Rig rig(welcoming([code = code](WorldPeer& peer) { peer.close(code, "bye"); }));
        rig.start();
        rig.expect<network::SessionSet>();
        EXPECT_EQ(ended_code(rig.until_ended()), want);
    }
}

TEST(WorldClient, SilenceClosesWithSilentAndResumes) {
    Rig rig(welcoming());
    rig.start();
    rig.expect<network::SessionSet>();
    // Moving the test clock by 2.5 s is enough for the task to treat the quiet connection as dead;
    // no real time has to pass.
    rig.clock().advance(2'500ms);
    EXPECT_FALSE(rig.expect<network::Reconnecting>().stopping);
    EXPECT_TRUE(rig.expect<network::SessionSet>().resumed);
    rig.stop();
    rig.until_ended();
    const auto closes = rig.server().closes();
    // The stop adds a close of its own, which may or may not have arrived yet, so just the first
    // entry is checked.
    ASSERT_GE(closes.size(), 1u);
    // Here the client is the one closing. Code 5 from the world means something else: in the test
    // above it ends the run as replaced.
    EXPECT_EQ(closes[0].code, 5u);
    EXPECT_EQ(closes[0].reason, "silent");
}

TEST(WorldClient, AnInputDatagramCarriesTheConsecutiveTicksBeforeIt) {
    std::mutex mutex;
    std::vector<Bytes> datagrams;
    Rig rig(welcoming(), std::make_shared<TestClock>(), [&](WorldPeer&, Bytes d) {
        std::lock_guard lock(mutex);
        datagrams.push_back(std::move(d));
    });
    rig.start();
    rig.expect<network::SessionSet>();
    for (std::uint32_t tick : {10u, 11u, 13u, 14u, 15u}) {
        qm_move::QuantizedInput input;
        // The tick doubles as the input's value, which makes each input recognizable by itself.
        input.forward = static_cast<std::int8_t>(tick);
        rig.send({Input{tick, input, 0}});
    }
    // Waits up to 400 times 5 ms, about two seconds, for all five datagrams before the stop, since
    // closing the connection could cut off the last ones.
    for (int i = 0; i < 400; ++i) {
        {
            std::lock_guard lock(mutex);
            if (datagrams.size() == 5) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    rig.stop();
    rig.until_ended();
    std::lock_guard lock(mutex);
    ASSERT_EQ(datagrams.size(), 5u);
    const Bytes& last = datagrams.back();
    // Byte 22 is the highest one read below.
    ASSERT_GT(last.size(), 22u);
    EXPECT_EQ(last[0], qm_proto::wire::datagram::kInputs);
    // The tick is stored low byte first at offsets 18 to 21. The top byte is widened to an
    // unsigned type before the shift, because shifting a promoted int by 24 could reach its sign
    // bit.
    const std::uint32_t tick = last[18] | last[19] << 8 | last[20] << 16 | static_cast<std::uint32_t>(last[21]) << 24;
    EXPECT_EQ(tick, 15u);
    // The low three bits of byte 22 hold the number of inputs less one, so a list of three is
    // stored as 2.
    EXPECT_EQ((last[22] & 7) + 1, 3);  // 15, 14, 13: the gap before 13 ends the list
}

// A slice for a slot the world has not assigned yet waits; the assignment
// applies it, and it counts once as held and once as applied.
TEST(WorldClient, AHeldSliceAppliedAfterItsSlotAssignmentCountsOnce) {
    Rig rig(welcoming([](WorldPeer& peer) {
        // Slot numbers are packed with the width announced in the hello, so the slice and the
        // assignment both have to use this value.
        const std::uint8_t bits = test_hello(1).slot_bits;
        // The service's pacing may drop a datagram sent in the same breath as
        // the hello; a moment later it goes out.
        peer.after(50ms, [bits](WorldPeer& p) {
            // The slice names slot 3 and knows no entity; the link from slot 3 to entity 77
            // arrives later with the assignment.
            const qm_proto::testing::SliceEntity entity{3, qm_proto::testing::sample_entity_state(), std::nullopt};
            p.send_datagram(qm_proto::testing::snapshot(qm_proto::testing::slice_header(1, 50), {},
                                                        std::span(&entity, 1), bits));
        });
        // The assignment comes once the datagram is surely in and held.
        peer.after(400ms, [bits](WorldPeer& p) {
            // Fields are written in wire order with their exact widths. One wrong width shifts
            // every field after it.
            const Bytes assign = qm_proto::testing::written([&](qm_proto::wire::bits::BitWriter& w) {
                w.write(40, 32);  // tick
                w.write(0, 8);    // released
                w.write(1, 8);    // assigned
                w.write(3, bits);
                w.write(77, 64);  // entity
                w.write(0, 8);
                w.write(0, 16);
            });
            p.send_frame(0x101, assign);
        });
    }));
    rig.start();
    rig.expect<network::SessionSet>();
    // The assignment is delivered as an Event before the slice it releases, so whoever reads the
    // messages knows the entity when its update comes.
    rig.expect<network::Event>();
    const network::SliceApplied applied = rig.expect<network::SliceApplied>();
    EXPECT_EQ(applied.size, 0u);  // a held datagram applied later
    ASSERT_NE(applied.slice, nullptr);
    ASSERT_EQ(applied.slice->updates.size(), 1u);
    // The entity number comes from the assignment, which shows that the slice was resolved after
    // the slot was assigned.
    EXPECT_EQ(applied.slice->updates[0].entity, 77u);
    rig.stop();
    const auto rest = rig.until_ended();
    const auto& counters = std::get<network::Ended>(rest.back().value).counters;
    EXPECT_EQ(counters.held, 1u);
    EXPECT_EQ(counters.applied, 1u);
}

TEST(RecentInputs, StopAtTheFirstGapAndAtFive) {
    InputHistory history;
    auto input = [](std::int8_t f) {
        qm_move::QuantizedInput i;
        i.forward = f;
        return i;
    };
    for (std::uint32_t tick : {10u, 11u, 13u, 14u, 15u}) history.add(tick, input(static_cast<std::int8_t>(tick)));
    auto forwards = [](const std::vector<qm_move::QuantizedInput>& inputs) {
        std::vector<int> out;
        for (const auto& i : inputs) out.push_back(i.forward);
        return out;
    };
    // The list runs from the asked tick backwards while the ticks are consecutive: 15, 14, 13,
    // then 12 is missing and it stops.
    EXPECT_EQ(forwards(recent_inputs(history, 15)), (std::vector<int>{15, 14, 13}));
    EXPECT_EQ(forwards(recent_inputs(history, 11)), (std::vector<int>{11, 10}));
    // A tick that was not added gives an empty list, even though its neighbours are present.
    EXPECT_TRUE(recent_inputs(history, 12).empty());
    for (std::uint32_t tick = 16; tick <= 22; ++tick) history.add(tick, input(static_cast<std::int8_t>(tick)));
    EXPECT_EQ(forwards(recent_inputs(history, 22)), (std::vector<int>{22, 21, 20, 19, 18}));
    // Twelve inputs were added in all and the history keeps the latest five, 18 to 22, so it does
    // not grow during a long session.
    EXPECT_EQ(history.entries().size(), 5u);
}

qm_proto::settings::Request read_account(std::uint64_t number) {
    qm_proto::settings::Request request;
    request.request = number;
    request.operation.value = qm_proto::settings::operation::ReadAccount{};
    return request;
}

TEST(WorldClient, SettingsSlotsAreAnsweredByRateWhenFullOrRepeatedAndByUnavailableWhenLost) {
    std::atomic<int> written{0};
    Rig rig([&](WorldPeer& peer, std::uint16_t type, Bytes) {
        if (type == frame::types::kClientHello && peer.index() == 0) say_hello(peer, test_hello(1));
        // The world never answers; it ends the session a while after the last.
        if (type == frame::types::kSettingsRequest && ++written == 64) {
            peer.after(500ms, [](WorldPeer& p) { p.close(2, ""); });
        }
    });
    rig.start();
    rig.expect<network::SessionSet>();
    std::vector<ReplyReceiver<qm_proto::settings::Reply>> pending;
    for (std::uint64_t n = 1; n <= 64; ++n) {
        auto [reply, receiver] = make_reply_slot<qm_proto::settings::Reply>();
        rig.send({Settings{std::make_unique<qm_proto::settings::Request>(read_account(n)), std::move(reply)}});
        // The receivers are kept so that each of the 64 open slots can be checked after the run
        // has ended.
        pending.push_back(std::move(receiver));
    }
    // Sends one request and blocks for its reply. The world stays silent, so a reply at this point
    // has to come from the client itself.
    auto extra = [&](std::uint64_t n) {
        auto [reply, receiver] = make_reply_slot<qm_proto::settings::Reply>();
        rig.send({Settings{std::make_unique<qm_proto::settings::Request>(read_account(n)), std::move(reply)}});
        return receiver.wait();
    };
    const auto sixty_fifth = extra(65);
    ASSERT_TRUE(sixty_fifth);
    EXPECT_EQ(sixty_fifth->reason, qm_proto::settings::ReplyReason::kRate);
    // Number 3 is still waiting for its first answer, so using it again is refused by rate.
    const auto repeated = extra(3);
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->reason, qm_proto::settings::ReplyReason::kRate);
    EXPECT_EQ(ended_code(rig.until_ended()), Code::kBanned);
    // The count stays at 64: the two refused requests were not written to the world.
    EXPECT_EQ(written.load(), 64);
    // Losing the session has to answer every open slot; one left without an answer would block its
    // caller.
    for (auto& receiver : pending) {
        const auto reply = receiver.wait();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->reason, qm_proto::settings::ReplyReason::kUnavailable);
    }
}

TEST(WorldClient, RefusalsWithoutASessionEndOrRetryAsTheirCodeSays) {
    struct Case {
        const char* name;
        std::uint16_t code;
        Code want;
        int tickets;  // the provider's calls
    };
    const Case cases[] = {
        {"ticket", 4, Code::kRejected, 1},
        {"session ended", 10, Code::kRejected, 1},
        {"schema", 3, Code::kRefused, 1},
        {"resume unknown without a session", 9, Code::kRefused, 1},
        // Five retries 500 ms apart with new tickets, then the end.
        {"stamp six times", 7, Code::kRetriesExhausted, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(
            [code = c.code](WorldPeer& peer, std::uint16_t type, Bytes) {
                // Every connection is refused, so no session ever exists and the single message
                // must be Ended.
                if (type == frame::types::kClientHello) refuse(peer, code);
            },
            std::make_shared<TestClock>(true));
        rig.start();
        const auto messages = rig.until_ended();
        ASSERT_EQ(messages.size(), 1u);
        const auto& ended = std::get<network::Ended>(messages[0].value);
        EXPECT_EQ(ended.reason.code(), c.want);
        if (c.want == Code::kRefused) {
            ASSERT_TRUE(ended.reason.refusal());
            // Refusal kinds count from 0 and wire codes from 1: code 3 is kind 2, and code 9 is
            // kind 8.
            EXPECT_EQ(static_cast<int>(ended.reason.refusal()->kind) + 1, c.code);
        }
        EXPECT_EQ(rig.ticket_calls().load(), c.tickets);
        // One wait fewer than tickets: six tickets give five waits of 500 ms, one ticket gives an
        // empty list. Waits without a time limit are not recorded, so the lists can be compared
        // exactly.
        const std::vector<Clock::duration> retries(c.tickets - 1, 500ms);
        EXPECT_EQ(rig.clock().waits(), retries);
    }
}

TEST(WorldClient, AQueuePlaceIsReportedAndTheSameTicketTriedAgain) {
    std::atomic<int> plays{0};
    Rig rig([&](WorldPeer& peer, std::uint16_t type, Bytes) {
        if (type == frame::types::kPlayRequest) ++plays;
        if (type != frame::types::kClientHello) return;
        if (peer.index() == 0) {
            // Refusal code 8 carries the queue place, which the test expects back in Queued.
            refuse(peer, 8, 3);
        } else {
            say_hello(peer, test_hello(1));
        }
    });
    rig.start();
    EXPECT_EQ(rig.expect<network::Queued>().position, 3u);
    // A command sent while queued is dropped, not served later.
    auto request = std::make_unique<qm_proto::wire::schema::play::PlayRequest>();
    request->press = 1;
    request->action.value = qm_proto::wire::schema::play::action::Inventory{};
    rig.send({Play{std::move(request)}});
    // The clock does not jump in this rig, so the timed retry waits for this step, after the
    // command has been sent.
    rig.clock().advance(5s);
    EXPECT_FALSE(rig.expect<network::SessionSet>().resumed);
    // One ticket call for two connections: waiting in the queue does not use up the ticket.
    EXPECT_EQ(rig.ticket_calls().load(), 1);
    rig.stop();
    EXPECT_EQ(ended_code(rig.until_ended()), Code::kStopped);
    EXPECT_EQ(plays.load(), 0);
}

TEST(WorldClient, AStopWhileWaitingForATicketEndsAtOnceWithZeroCounters) {
    Rig rig(welcoming());
    rig.set_tickets([]() -> asio::awaitable<packs::TicketOutcome> {
        // A real timer of one hour stands for a provider that does not answer in time. The stop
        // has to abandon the wait instead of letting it finish.
        asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
        co_await forever.async_wait(asio::use_awaitable);
        co_return std::unexpected(NoTicket::signed_out());
    });
    rig.start();
    rig.stop();
    const auto messages = rig.until_ended();
    ASSERT_EQ(messages.size(), 1u);
    const auto& ended = std::get<network::Ended>(messages[0].value);
    EXPECT_EQ(ended.reason.code(), Code::kStopped);
    EXPECT_EQ(ended.counters, qm_proto::wire::replica::Counters{});
    // Without a ticket there is nothing to say to the world, so the server must not see a
    // handshake.
    EXPECT_EQ(rig.server().handshakes(), 0u);
}

TEST(WorldClient, TicketFailuresEndOrRetryAsTheirKindSays) {
    const std::pair<NoTicket, Code> cases[] = {
        {NoTicket::signed_out(), Code::kRejected},
        {NoTicket::unsettled(), Code::kRetriesExhausted},
        {NoTicket::outdated(), Code::kRefused},
    };
    for (const auto& [no, want] : cases) {
        SCOPED_TRACE(static_cast<int>(no.kind()));
        Rig rig(welcoming());
        rig.set_tickets([no = no]() -> asio::awaitable<packs::TicketOutcome> { co_return std::unexpected(no); });
        rig.start();
        const auto messages = rig.until_ended();
        ASSERT_EQ(messages.size(), 1u);
        const EndReason& reason = std::get<network::Ended>(messages[0].value).reason;
        EXPECT_EQ(reason.code(), want);
        if (want == Code::kRefused) {
            // An outdated client is reported in the form of a schema refusal, so the reader
            // handles it like one sent by a world.
            EXPECT_EQ(reason.refusal()->kind, frame::Refusal::Kind::kSchema);
        }
    }
}

// Between failed attempts the task waits 200 ms, doubling up to 3 s; the
// first failure more than 120 s into the streak ends the run with its text.
TEST(WorldClient, AnUnreachableWorldIsGivenUpWithTheLastFailure) {
    testing::SilentEndpoint silent;
    Rig rig(welcoming(), std::make_shared<TestClock>(true));
    // With the waits below there are 45 attempts, so a deadline of 20 ms keeps the whole test near
    // one second of real time.
    rig.timing().handshake = 20ms;  // the transport's own deadline, real time
    rig.config().server = "127.0.0.1:" + std::to_string(silent.port());
    rig.start();
    const auto messages = rig.until_ended();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::get<network::Ended>(messages[0].value).reason,
              EndReason::error("could not connect to the world server"));
    std::vector<Clock::duration> want = {200ms, 400ms, 800ms, 1'600ms};
    Clock::duration waited = 200ms + 400ms + 800ms + 1'600ms;
    // The four waits above add up to 3 s. Another 3 s wait follows at 3, 6 and so on up to exactly
    // 120 s, because the limit has to be exceeded and not just reached. That makes 40 more, 44
    // waits in all, and the failure at 123 s ends the run.
    while (waited <= 120s) {
        want.push_back(3s);
        waited += 3s;
    }
    EXPECT_EQ(rig.clock().waits(), want);
}

TEST(WorldClient, AnExceptionInTheTaskStillEndsTheRun) {
    Rig rig(welcoming());
    rig.set_resolver([](std::string, std::string) -> asio::awaitable<login_client::Addresses> {
        throw std::runtime_error("resolver broke");
        // Not reached, but co_return makes the lambda a coroutine. The exception is therefore
        // raised when the task awaits the resolver, not when it calls it.
        co_return login_client::Addresses{};
    });
    rig.start();
    const auto messages = rig.until_ended();
    ASSERT_EQ(messages.size(), 1u);
    // The exception's text is passed on in the reason. If it left the thread's function instead,
    // the program would be terminated and the test would have no Ended message to read.
    EXPECT_EQ(std::get<network::Ended>(messages[0].value).reason,
              EndReason::error("the world link failed: resolver broke"));
}

}  // namespace
}  // namespace qm_net::world_client
