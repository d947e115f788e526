// The world session end to end: the session thread and the world link
// thread against the local development service (signed in by code, a world
// ticket, the hello and the welcome, world entry from the downloaded pack),
// against a hostile world, and offline across a tile edge. Each test starts
// and stops its own service on free ports; the session's report lines are
// read from standard output, where the session writes them.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "qm_client/walk/session/session.hpp"
#include "qm_formats/manifest.hpp"
#include "qm_local_service/service.hpp"
#include "qm_net/login_client.hpp"
#include "qm_net/testing/captured_output.hpp"
#include "qm_net/testing/pki.hpp"
#include "qm_net/testing/quic_server.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_proto/testing/json.hpp"
#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/frame.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "walk/session/state.hpp"

namespace qm_client::walk {
namespace {

using namespace std::chrono_literals;
namespace app = session::app;
namespace network = qm_net::walk::network;
namespace frame = qm_proto::wire::frame;
namespace schema = qm_proto::wire::schema;
using qm_net::testing::TempFolder;
using Bytes = std::vector<std::uint8_t>;
using Steady = std::chrono::steady_clock;

using qm_net::testing::CapturedOutput;

std::size_t count_starting(const std::vector<std::string>& lines, std::string_view start) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

// What the app side saw of one session.
struct Seen {
    std::uint32_t ticks = 0;
    std::optional<std::uint32_t> first_clock;
    std::uint32_t clock = 0;  // the world's latest tick
    std::uint32_t world_ticks() const { return first_clock ? clock - *first_clock : 0; }
    std::optional<app::Ended> ended;
    std::vector<LinkState> links;
    int rejoined = 0;
    int stopping = 0;
    int trunks = 0;
    std::vector<qm_core::TileKey> prepared;
    std::vector<Instant> views;  // the instants of the own views
    std::uint32_t ticks_at_resume = 0;

    void take(session::AppMessage& m) {
        std::visit(
            [&](auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, app::Clock>) {
                    if (!first_clock) first_clock = v.tick;
                    clock = v.tick;
                } else if constexpr (std::is_same_v<V, app::OwnView>) {
                    ticks = v.ticks_stepped;
                    views.push_back(v.at);
                } else if constexpr (std::is_same_v<V, app::Ended>) {
                    ended = v;
                } else if constexpr (std::is_same_v<V, app::Link>) {
                    if (v.state.kind == LinkKind::InWorld && !links.empty() &&
                        links.back().kind == LinkKind::Reconnecting) {
                        ticks_at_resume = ticks;
                    }
                    links.push_back(v.state);
                } else if constexpr (std::is_same_v<V, app::Rejoined>) {
                    ++rejoined;
                } else if constexpr (std::is_same_v<V, app::Stopping>) {
                    ++stopping;
                } else if constexpr (std::is_same_v<V, app::Trunks>) {
                    ++trunks;
                } else if constexpr (std::is_same_v<V, app::Prepared>) {
                    prepared.push_back(v.pack->centre);
                }
            },
            m.value);
    }
};

// The app's frames: every session drained about once a frame until the
// condition holds or the time is up.
bool drive(std::vector<std::pair<session::Running*, Seen*>> sessions, const std::function<bool()>& done,
           std::chrono::seconds limit) {
    const auto until = Steady::now() + limit;
    while (Steady::now() < until) {
        for (auto& [running, seen] : sessions) {
            while (auto m = running->messages().try_receive()) seen->take(*m);
        }
        if (done()) return true;
        std::this_thread::sleep_for(16ms);
    }
    return false;
}

// ---------------------------------------------------------------- against the local service

class SessionOnline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder_ / "pack"));
        qm_local_service::Options o;
        o.pack = folder_ / "pack";
        o.state = folder_ / "state";
        o.console = [](const std::string&) {};
        auto started = qm_local_service::LocalService::start(std::move(o));
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
    }

    qm_net::ClientConfig config(const std::filesystem::path& file) {
        auto c = qm_net::read_client_config(file);
        EXPECT_TRUE(c) << (c ? "" : c.error().text());
        return c ? *c : qm_net::ClientConfig{};
    }

    // Signs in by e-mail code; the session token.
    std::string sign_in(const std::string& address) {
        using qm_proto::LoginRequest;
        using qm_proto::LoginResponse;
        asio::io_context io;
        auto link = qm_net::testing::run(io, qm_net::login_client::connect(config(service_->signin_config())));
        EXPECT_TRUE(link) << (link ? "" : link.error().text());
        if (!link) return {};
        auto started = qm_net::testing::run(
            io, qm_net::login_client::request(
                    *link, LoginRequest{LoginRequest::Start{qm_proto::sign_in_value::kEmailCode, address}}));
        const auto* flow = started ? std::get_if<LoginResponse::Started>(&started->value) : nullptr;
        EXPECT_NE(flow, nullptr);
        if (flow == nullptr) return {};
        const auto code = service_->sign_in_code(address);
        EXPECT_TRUE(code);
        auto done = qm_net::testing::run(
            io, qm_net::login_client::request(
                    *link, LoginRequest{LoginRequest::Finish{flow->flow_id, {qm_proto::proof::Code{*code}}}}));
        const auto* in = done ? std::get_if<LoginResponse::Authenticated>(&done->value) : nullptr;
        EXPECT_NE(in, nullptr);
        return in != nullptr ? in->session_token : std::string();
    }

    // A session for the address, its pack downloaded into a folder of its own
    // by the ticket provider before the world says hello.
    session::Running enter(const std::string& address, std::optional<std::string> script = {}) {
        const std::string token = sign_in(address);
        EXPECT_FALSE(token.empty());
        const std::filesystem::path pack = folder_ / ("client-" + address);
        session::StartRecord record;
        record.pack_folder = pack;
        session::Online online;
        online.config = config(service_->world_config());
        online.tickets = qm_net::packs::entry_tickets(pack, token, config(service_->signin_config()), "local",
                                                      [](const qm_net::packs::EntryEvent&) {});
        record.link = std::move(online);
        if (script) record.script = script::builtin(*script);
        auto running = session::start(std::move(record));
        EXPECT_TRUE(running) << (running ? "" : running.error());
        return std::move(*running);
    }

    TempFolder folder_;
    std::unique_ptr<qm_local_service::LocalService> service_;
};

// 600 ticks of the door, lift and ferry scripts side by side: signed in, a
// ticket, hello and welcome, the sample pack loaded, the script's report
// lines, and predictions the world confirms without a mismatch. The roll
// scripts need their test tower, which this world does not have: the session
// ends with the script's own text.
TEST_F(SessionOnline, WalkTestScriptsRunTheSampleWorld) {
    CapturedOutput output(folder_ / "stdout.txt");
    const std::vector<std::string> names = {"door", "lift", "ferry", "roll"};
    std::vector<session::Running> sessions;
    std::vector<Seen> seen(names.size());
    for (const std::string& name : names) sessions.push_back(enter(name + "@example.com", name));
    std::vector<std::pair<session::Running*, Seen*>> driven;
    for (std::size_t i = 0; i < names.size(); ++i) driven.emplace_back(&sessions[i], &seen[i]);
    const bool reached = drive(
        driven,
        [&] {
            return seen[0].world_ticks() >= 600 && seen[1].world_ticks() >= 600 && seen[2].world_ticks() >= 600 &&
                   seen[3].ended.has_value();
        },
        120s);
    for (auto& s : sessions) s.stop();
    for (auto& s : sessions) s.join();
    const std::vector<std::string> lines = output.release();
    ASSERT_TRUE(reached) << "door " << seen[0].world_ticks() << " lift " << seen[1].world_ticks() << " ferry "
                         << seen[2].world_ticks() << " roll " << (seen[3].ended ? seen[3].ended->detail : "running");
    if (HasFailure()) return;

    EXPECT_EQ(count_starting(lines, "m4_handshake framing=1 schema=35 tick_hz=20 "), 4u);
    EXPECT_EQ(count_starting(lines, "app prediction mismatch"), 0u);
    for (const char* mark : {"start", "blocked_outside", "inside", "blocked_inside", "outside", "moved_out_of_doorway"}) {
        EXPECT_EQ(count_starting(lines, std::string("m3c_script name=door step=") + mark + " "), 1u) << mark;
    }
    EXPECT_EQ(count_starting(lines, "m3c_script name=lift step=start "), 1u);
    EXPECT_EQ(count_starting(lines, "m3c_script name=ferry step=start "), 1u);
    // Each session's normal end: the world link's slices, then the watch.
    EXPECT_EQ(count_starting(lines, "m4_slices applied="), 4u);
    EXPECT_EQ(count_starting(lines, "m4_watch tick="), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(seen[i].ended) << names[i] << ": " << seen[i].ended->detail;
        EXPECT_EQ(seen[i].rejoined, 1) << names[i];
        EXPECT_EQ(seen[i].trunks, 1) << names[i];  // one load of the world around the character
    }
    ASSERT_TRUE(seen[3].ended);
    EXPECT_EQ(seen[3].ended->key, "world_failed");
    EXPECT_EQ(seen[3].ended->detail, "roll scripts require the M5 tower spawn");
    if (HasFailure()) {
        for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    }
}

// The world closes the connection for a restart: the session reports the
// stop, the link resumes with its proof and the same session goes on.
TEST_F(SessionOnline, ADroppedConnectionIsResumedWithItsProof) {
    CapturedOutput output(folder_ / "stdout.txt");
    session::Running running = enter("ana@example.com");
    Seen seen;
    ASSERT_TRUE(drive({{&running, &seen}}, [&] { return seen.ticks >= 40; }, 60s)) << seen.ticks;
    service_->announce_stop(qm_proto::StopReason::kRestart, 0, "");
    const bool resumed = drive(
        {{&running, &seen}}, [&] { return seen.ticks_at_resume != 0 && seen.ticks >= seen.ticks_at_resume + 40; },
        60s);
    running.stop();
    running.join();
    const std::vector<std::string> lines = output.release();
    ASSERT_TRUE(resumed) << seen.ticks;

    EXPECT_EQ(seen.stopping, 1);
    EXPECT_EQ(seen.rejoined, 1);  // a resumed session is no new one
    EXPECT_FALSE(seen.ended);
    std::vector<LinkKind> kinds;
    for (const LinkState& l : seen.links) kinds.push_back(l.kind);
    EXPECT_EQ(kinds, (std::vector<LinkKind>{LinkKind::InWorld, LinkKind::Reconnecting, LinkKind::InWorld}));
    EXPECT_EQ(count_starting(lines, "walk reconnecting tick="), 1u);
    EXPECT_EQ(count_starting(lines, "m4_handshake "), 2u);
    const auto second = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) { return l.starts_with("m4_handshake "); });
    ASSERT_NE(second, lines.rend());
    EXPECT_TRUE(second->ends_with("resumed=true")) << *second;
    EXPECT_EQ(count_starting(lines, "m4_watch tick="), 1u);
}

// ---------------------------------------------------------------- a hostile world

constexpr char kHost[] = "world.test";

// A world service whose frames the test writes, trusted by the session
// through the test roots' digests.
struct HostileWorld {
    explicit HostileWorld(qm_net::testing::QuicTestServer::FrameHandler frames)
        : server({.identity = qm_net::testing::test_roots().active.issue(kHost),
                  .alpn = "quillmarn-world/1",
                  .on_frame = std::move(frames)}) {}

    session::Running enter(const std::filesystem::path& pack) {
        session::StartRecord record;
        record.pack_folder = pack;
        session::Online online;
        const auto& roots = qm_net::testing::test_roots();
        online.config = {server.server(), kHost, folder.write("active.pem", roots.active.pem()),
                         folder.write("backup.pem", roots.backup.pem()), std::nullopt};
        const auto digest = [](const qm_net::Certificate& der) {
            const auto d = qm_formats::manifest::sha256(der);
            network::Digest out{};
            std::copy(d.begin(), d.end(), out.begin());
            return out;
        };
        online.roots = {digest(roots.active.der()), digest(roots.backup.der())};
        online.tickets = []() -> asio::awaitable<qm_net::packs::TicketOutcome> {
            qm_net::packs::EntryTicket t;
            t.ticket.payload = {1, 2, 3};
            t.ticket.signature = {4, 5};
            co_return t;
        };
        record.link = std::move(online);
        auto running = session::start(std::move(record));
        EXPECT_TRUE(running) << (running ? "" : running.error());
        return std::move(*running);
    }

    TempFolder folder;
    qm_net::testing::QuicTestServer server;
};

Bytes written(const std::function<void(qm_proto::wire::bits::BitWriter&)>& write) {
    return qm_proto::testing::written(write);
}

TEST(SessionHostile, HostileWorldFramesEndTheSessionWithAReason) {
    const frame::ServerHello hello = qm_proto::testing::sample_hello(8);
    const std::string failed = "world_failed";
    struct Case {
        const char* name;
        std::function<void(qm_net::testing::WorldPeer&)> hostile;
        std::string key;
        std::string detail_part;
    };
    const std::vector<Case> cases = {
        {"an unknown event kind", [](qm_net::testing::WorldPeer& p) { p.send_frame(0x150, Bytes{}); }, failed,
         "unknown event kind in 0 bytes"},
        {"a list count past its frame",
         [](qm_net::testing::WorldPeer& p) {
             p.send_frame(0x102, written([](auto& w) {
                              w.write(1'000, 32);
                              w.write(0, 64);
                              w.write(0xFFFF'FFFF, 32);  // switch entries
                          }));
         },
         failed, "count exceeds frame in 16 bytes"},
        {"a slot past the table",
         [](qm_net::testing::WorldPeer& p) {
             p.send_frame(0x101, written([](auto& w) {
                              w.write(1'000, 32);
                              w.write(0, 8);
                              w.write(1, 8);
                              w.write(255, 8);  // 2^8 - 1 is never a slot
                              w.write(77, 64);
                              w.write(0, 8);
                              w.write(0, 16);
                          }));
         },
         failed, "the world named a slot out of range"},
        {"a frame length past its limit, then a protocol close",
         [](qm_net::testing::WorldPeer& p) { p.send_raw(std::string("\x03\x00\x00\x01\x00\x00", 6)); }, "world_protocol",
         ""},
        {"snapshots for an unknown slot and one past the table, then a protocol close",
         [](qm_net::testing::WorldPeer& p) {
             p.after(50ms, [](qm_net::testing::WorldPeer& q) {
                 const qm_proto::testing::SliceEntity unknown{5, qm_proto::testing::sample_entity_state(), std::nullopt};
                 q.send_datagram(qm_proto::testing::snapshot(qm_proto::testing::slice_header(1, 1'001), {},
                                                             std::span(&unknown, 1), 8));
             });
             p.after(100ms, [](qm_net::testing::WorldPeer& q) {
                 const qm_proto::testing::SliceEntity past{255, qm_proto::testing::sample_entity_state(), std::nullopt};
                 q.send_datagram(qm_proto::testing::snapshot(qm_proto::testing::slice_header(2, 1'002), {},
                                                             std::span(&past, 1), 8));
             });
             p.after(600ms, [](qm_net::testing::WorldPeer& q) { q.close(4, "hostile"); });
         },
         "world_protocol", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder scratch;
        HostileWorld world([&](qm_net::testing::WorldPeer& peer, std::uint16_t type, Bytes) {
            if (type != frame::types::kClientHello) return;
            peer.send_frame(frame::types::kServerHello, qm_proto::testing::server_hello(hello));
            if (peer.index() > 0) {  // the resumption after a frame the client dropped
                peer.after(100ms, [](qm_net::testing::WorldPeer& p) { p.close(4, "hostile"); });
                return;
            }
            c.hostile(peer);
        });
        CapturedOutput output(scratch / "stdout.txt");
        session::Running running = world.enter(scratch.path());
        Seen seen;
        const bool ended = drive({{&running, &seen}}, [&] { return seen.ended.has_value(); }, 60s);
        running.join();  // the session has ended on its own
        const std::vector<std::string> lines = output.release();
        ASSERT_TRUE(ended);
        EXPECT_EQ(seen.ended->key, c.key);
        EXPECT_NE(seen.ended->detail.find(c.detail_part), std::string::npos) << seen.ended->detail;
        EXPECT_GE(count_starting(lines, "m4_handshake framing=1 schema=35 "), 1u);
        EXPECT_EQ(count_starting(lines, "m4_slices applied="), 1u);
        EXPECT_EQ(count_starting(lines, "m4_watch"), 0u);  // no normal end
        if (std::string_view(c.name).starts_with("snapshots")) {
            EXPECT_EQ(count_starting(lines, "m4_slices applied=0 held=1 held_dropped=0 stale=0 duplicate=0 undecodable=1"),
                      1u);
        }
    }
}

// ---------------------------------------------------------------- offline, across a tile edge

// The opening an offline walk gives: the hello, the welcome at the point and
// the world's first confirmation of the state.
std::vector<network::LinkMessage> opening(const schema::Welcome& welcome, const frame::ServerHello& hello) {
    std::vector<network::LinkMessage> out;
    network::SessionSet set;
    set.hello = std::make_unique<frame::ServerHello>(hello);
    out.push_back({std::move(set)});
    out.push_back({network::Event{std::make_unique<schema::Event>(schema::Event{welcome})}});
    auto slice = std::make_unique<qm_proto::wire::replica::Slice>();
    slice->header = qm_proto::testing::slice_header(1, hello.clock_tick);
    slice->header.h5 = 4096;
    slice->own.value = schema::OwnMoveState{welcome.state, 0};
    out.push_back({network::SliceApplied{std::move(slice), Steady::now(), 0}});
    return out;
}

// Walking east over the edge of tile 0 streams tile 1 and the render pack
// around it in on the streaming thread, while the ticks go on at their rate.
TEST(SessionStreaming, CrossingATileEdgeStreamsTheNextTilesWithoutStallingTheTicks) {
    TempFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder / "pack"));
    schema::Welcome welcome = qm_proto::testing::sample_welcome();

    // A line east across x = 512 that no tree or wall of the sample world
    // stands on, found in the world the session will load.
    session::StreamRequest request;
    request.pack_folder = folder / "pack";
    request.radius = 1;
    auto world = session::load_client_pack(request);
    ASSERT_TRUE(world) << world.error();
    const qm_move::Parameters body = welcome.mover.body;
    auto ground = [&](float x, float z) {
        const auto support = world->world->landing_support({x, 1'000, z}, body);
        return support ? support->ground : std::numeric_limits<float>::quiet_NaN();
    };
    std::optional<float> clear_z;
    for (float z = 240; z < 320 && !clear_z; z += 2) {
        bool clear = true;
        for (float x = 495; x < 530 && clear; x += 0.25f) {
            const float y = ground(x, z);
            clear = std::isfinite(y) && !world->world->overlaps({x, y + 0.05f, z}, body);
        }
        if (clear) clear_z = z;
    }
    ASSERT_TRUE(clear_z);
    welcome.state = {};
    welcome.state.position = {498, ground(498, *clear_z) + 0.05f, *clear_z};
    welcome.state.mode = qm_move::Mode::Fall;
    welcome.heading = 0;  // east
    const frame::ServerHello hello = qm_proto::testing::sample_hello(8);

    session::StartRecord record;
    record.pack_folder = folder / "pack";
    record.link = session::Offline{opening(welcome, hello)};
    record.render = {true, false, 1, {}};
    auto started = session::start(std::move(record));
    ASSERT_TRUE(started) << started.error();
    session::Running& running = *started;
    {
        std::lock_guard guard(running.input().lock);
        running.input().forward = 127;
    }
    Seen seen;
    CapturedOutput output(folder / "stdout.txt");
    const bool crossed = drive({{&running, &seen}}, [&] { return seen.prepared.size() >= 2 && seen.ticks >= 200; }, 60s);
    running.stop();
    running.join();
    output.release();
    ASSERT_TRUE(crossed) << seen.prepared.size() << " loads, " << seen.ticks << " ticks";
    ASSERT_FALSE(seen.ended) << seen.ended->detail;
    EXPECT_EQ(seen.prepared[0], (qm_core::TileKey{0, 0}));
    EXPECT_EQ(seen.prepared[1], (qm_core::TileKey{1, 0}));
    // A tick every 50 ms; the loads never held the ticks up for long (the
    // bound leaves room for a machine busy with other tests: a run beside
    // the suite's GPU tests has seen 0.9 s), and the ticks kept their rate.
    std::chrono::nanoseconds widest{0};
    for (std::size_t i = 1; i < seen.views.size(); ++i) widest = std::max(widest, seen.views[i] - seen.views[i - 1]);
    EXPECT_LT(widest, 1500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(widest).count() << " ms";
    const double seconds = std::chrono::duration<double>(seen.views.back() - seen.views.front()).count();
    EXPECT_GT(static_cast<double>(seen.views.size()), 0.8 * 20 * seconds) << seen.views.size() << " in " << seconds;
}

}  // namespace
}  // namespace qm_client::walk
