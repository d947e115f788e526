// The whole service, driven by the client's own network code: the login
// connection and exchange, the pack download with its ticket provider, and
// the world client task on a thread of its own, as on the world link thread.
#include "qm_local_service/service.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <bit>
#include <mutex>
#include <thread>

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "../src/pack.hpp"
#include "../src/world_load.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/login_client.hpp"
#include "qm_net/packs/storage.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_net/world_client.hpp"
#include "qm_net/world_link.hpp"
#include "qm_net/testing/http_server.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_net/testing/world_client_thread.hpp"
#include "qm_proto/wire/frame.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_local_service {
namespace {

using namespace std::chrono_literals;
using qm_net::testing::run;
using qm_net::testing::TempFolder;
using qm_proto::LoginRequest;
using qm_proto::LoginResponse;
namespace network = qm_net::walk::network;
namespace schema = qm_proto::wire::schema;

constexpr char kAddress[] = "ana@example.com";

class LocalServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder_ / "pack"));
        Options o;
        o.pack = folder_ / "pack";
        o.state = folder_ / "state";
        o.console = [this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
        auto started = LocalService::start(std::move(o));
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
    }

    qm_net::ClientConfig config(const std::filesystem::path& file) {
        auto c = qm_net::read_client_config(file);
        EXPECT_TRUE(c) << (c ? "" : c.error().text());
        return c ? *c : qm_net::ClientConfig{};
    }

    // Signs in by e-mail code on a fresh connection; the session token.
    std::string sign_in(const std::string& address = kAddress) {
        asio::io_context io;
        auto link = run(io, qm_net::login_client::connect(config(service_->signin_config())));
        EXPECT_TRUE(link) << (link ? "" : link.error().text());
        if (!link) return {};
        auto started = run(io, qm_net::login_client::request(
                                   *link, LoginRequest{LoginRequest::Start{qm_proto::sign_in_value::kEmailCode,
                                                                           address}}));
        const auto* flow = started ? std::get_if<LoginResponse::Started>(&started->value) : nullptr;
        EXPECT_NE(flow, nullptr);
        if (flow == nullptr) return {};
        const auto code = service_->sign_in_code(address);
        EXPECT_TRUE(code);
        auto done = run(io, qm_net::login_client::request(
                                *link, LoginRequest{LoginRequest::Finish{flow->flow_id, {qm_proto::proof::Code{*code}}}}));
        const auto* in = done ? std::get_if<LoginResponse::Authenticated>(&done->value) : nullptr;
        EXPECT_NE(in, nullptr);
        return in != nullptr ? in->session_token : std::string();
    }

    // Tickets into the world for a signed-in token, the client's pack kept
    // in `pack` below the test's folder.
    qm_net::packs::TicketProvider tickets_for(const std::string& token, const std::string& pack = "client-pack") {
        return qm_net::packs::entry_tickets(folder_ / pack, token, config(service_->signin_config()), "local",
                                            [](const qm_net::packs::EntryEvent&) {});
    }

    std::vector<std::string> lines() {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    TempFolder folder_;
    std::unique_ptr<LocalService> service_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(LocalServiceTest, WritesConfigurationsWhosePinsTheBuildTrusts) {
    const qm_net::ClientConfig signin = config(service_->signin_config());
    const qm_net::ClientConfig world = config(service_->world_config());
    EXPECT_EQ(signin.server, service_->login_server());
    EXPECT_EQ(signin.server_name, kLoginName);
    EXPECT_EQ(world.server, service_->world_server());
    EXPECT_EQ(world.server_name, kWorldName);
    EXPECT_EQ(world.world, "local");
    // The world link's own check: the pin files hold the roots this build
    // was configured with, Root A first.
    const auto pinned = network::check_pinned_roots(world, network::kOwnerRoots);
    EXPECT_TRUE(pinned) << (pinned ? "" : pinned.error().text());
}

TEST_F(LocalServiceTest, SignsInByCodeAndResumesWithTheDeviceToken) {
    asio::io_context io;
    auto link = run(io, qm_net::login_client::connect(config(service_->signin_config())));
    ASSERT_TRUE(link) << link.error().text();
    const auto ask = [&](LoginRequest r) { return run(io, qm_net::login_client::request(*link, std::move(r))); };

    auto started = ask({LoginRequest::Start{qm_proto::sign_in_value::kEmailCode, std::string(kAddress)}});
    ASSERT_TRUE(started);
    const auto& flow = std::get<LoginResponse::Started>(started->value);
    EXPECT_TRUE(std::holds_alternative<qm_proto::SignInChallenge::EmailCode>(flow.challenge.value));
    const auto code = service_->sign_in_code(kAddress);
    ASSERT_TRUE(code);
    const auto printed = lines();
    EXPECT_NE(std::find(printed.begin(), printed.end(), "sign-in code for ana@example.com (e-mail): " + *code),
              printed.end());

    auto wrong = ask({LoginRequest::Finish{flow.flow_id, {qm_proto::proof::Code{*code == "000000" ? "1" : "000000"}}}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(std::get<LoginResponse::Rejected>(wrong->value),
              (LoginResponse::Rejected{qm_proto::RejectReason::kInvalidCredentials, std::nullopt, 2}));

    auto in = ask({LoginRequest::Finish{flow.flow_id, {qm_proto::proof::Code{*code}}}});
    ASSERT_TRUE(in);
    const auto& authenticated = std::get<LoginResponse::Authenticated>(in->value);
    EXPECT_EQ(authenticated.identity.display_name, "ana");
    EXPECT_TRUE(authenticated.identity.created);
    EXPECT_EQ(authenticated.pack, service_->pack_offer());

    auto renewed = ask({LoginRequest::Device{authenticated.device_token}});
    ASSERT_TRUE(renewed);
    const auto& again = std::get<LoginResponse::Renewed>(renewed->value);
    EXPECT_EQ(again.account_id, authenticated.account_id);
    EXPECT_NE(again.session_token, authenticated.session_token);

    auto out = ask({LoginRequest::Logout{again.session_token, authenticated.device_token}});
    ASSERT_TRUE(out);
    EXPECT_TRUE(std::holds_alternative<LoginResponse::LoggedOut>(out->value));
    auto forgotten = ask({LoginRequest::Device{authenticated.device_token}});
    ASSERT_TRUE(forgotten);
    EXPECT_EQ(std::get<LoginResponse::Rejected>(forgotten->value).reason, qm_proto::RejectReason::kInvalidCredentials);
}

TEST_F(LocalServiceTest, DownloadsThePackAndGivesATicketForIt) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    const std::filesystem::path client_pack = folder_ / "client-pack";
    std::atomic<int> synced = 0;
    auto provider = qm_net::packs::entry_tickets(client_pack, token, config(service_->signin_config()), "local",
                                                 [&](const qm_net::packs::EntryEvent& e) {
                                                     if (std::holds_alternative<qm_net::packs::EntryEvent::Synced>(e.value)) {
                                                         ++synced;
                                                     }
                                                 });
    asio::io_context io;
    auto ticket = run(io, provider());
    ASSERT_TRUE(ticket) << ticket.error();
    EXPECT_EQ(synced.load(), 1);
    EXPECT_EQ(ticket->stamp, service_->pack_offer().content_stamp);
    EXPECT_FALSE(ticket->ticket.signature.empty());
    // The folder now holds the served release, manifest and all.
    const auto local = ServedPack::open(client_pack);
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(local->manifest_hash(), service_->pack_offer().manifest_hash);
    // The download log names each file the client fetched, once.
    const auto sent = [&](const std::string& path) {
        const auto all = lines();
        return std::count(all.begin(), all.end(), "pack file sent: " + path);
    };
    for (const qm_formats::manifest::PackChunk& chunk : local->manifest().chunks) {
        EXPECT_EQ(sent(chunk.path), qm_net::packs::server_only(chunk.path) ? 0 : 1) << chunk.path;
    }

    // A second ticket needs no download.
    auto second = run(io, provider());
    ASSERT_TRUE(second);
    EXPECT_EQ(synced.load(), 1);
    EXPECT_EQ(sent("tile_0_0.bin"), 1);
    EXPECT_NE(second->ticket, ticket->ticket);
}

// The world client on a thread of its own, the test in the session's place.
class WorldRig {
public:
    WorldRig(qm_net::ClientConfig config, qm_net::packs::TicketProvider tickets)
        : client_(std::move(config), std::move(tickets)) {}

    void send(qm_net::world_client::Command c) { client_.send(std::move(c)); }

    // The next message other than link statistics, within a generous wait.
    std::optional<network::LinkMessage> next() {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (auto m = client_.link().try_receive()) {
                if (std::holds_alternative<network::LinkStats>(m->value)) continue;
                if (const auto* end = std::get_if<network::Ended>(&m->value)) {
                    ADD_FAILURE() << "the link ended: " << end->reason.text();
                    return std::nullopt;
                }
                return m;
            }
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "no link message came";
        return std::nullopt;
    }
    // The next event of that kind, stepping over everything else.
    template <class T>
    std::optional<T> event() {
        while (auto m = next()) {
            const auto* e = std::get_if<network::Event>(&m->value);
            if (e == nullptr) continue;
            if (const auto* got = std::get_if<T>(&e->event->value)) return *got;
        }
        return std::nullopt;
    }
    // The next applied slice whose tick passes the test.
    std::optional<qm_proto::wire::replica::Slice> slice(const std::function<bool(std::uint32_t)>& wanted) {
        while (auto m = next()) {
            const auto* s = std::get_if<network::SliceApplied>(&m->value);
            if (s != nullptr && wanted(s->slice->header.tick)) return *s->slice;
        }
        return std::nullopt;
    }

private:
    qm_net::testing::WorldClientThread client_;
};

bool same_bits(const qm_move::State& a, const qm_move::State& b) {
    const auto f = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    return f(a.position.x) == f(b.position.x) && f(a.position.y) == f(b.position.y) &&
           f(a.position.z) == f(b.position.z) && f(a.vertical_speed) == f(b.vertical_speed) &&
           f(a.slide_velocity.x) == f(b.slide_velocity.x) && f(a.slide_velocity.z) == f(b.slide_velocity.z) &&
           a.grounded == b.grounded && a.mode == b.mode && a.platform == b.platform &&
           a.roll.ticks_left == b.roll.ticks_left && a.roll.direction == b.roll.direction &&
           a.roll.cooldown_left == b.roll.cooldown_left && a.roll.buffer_left == b.roll.buffer_left;
}

TEST_F(LocalServiceTest, WorldAnswersInputsWithSnapshotsOfTheSameStep) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));

    auto set = rig.next();
    ASSERT_TRUE(set);
    const auto* session = std::get_if<network::SessionSet>(&set->value);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->resumed);
    const std::uint16_t tick_hz = session->hello->tick_hz;
    EXPECT_EQ(tick_hz, 20);
    const auto welcome = rig.event<schema::Welcome>();
    ASSERT_TRUE(welcome);
    const auto dynamic = rig.event<schema::SwitchAndTreeStates>();
    ASSERT_TRUE(dynamic);
    const auto slots = rig.event<schema::SlotChanges>();
    ASSERT_TRUE(slots);
    // The sample pack's two residents, by their numbers in the townsfolk table.
    ASSERT_EQ(slots->assigned.size(), 2u);
    EXPECT_EQ(slots->assigned[0].kind, 2);
    EXPECT_EQ(slots->assigned[0].value, 1);
    EXPECT_EQ(slots->assigned[1].value, 2);

    // Before any input the character stands where it was welcomed.
    const auto first = rig.slice([](std::uint32_t) { return true; });
    ASSERT_TRUE(first);
    const auto* own = std::get_if<schema::OwnMoveState>(&first->own.value);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(same_bits(own->state, welcome->state));
    EXPECT_EQ(first->updates.size(), 2u);

    // Inputs for ticks well ahead of the world, as a client with its lead.
    const std::uint32_t start = first->header.tick + 10;
    constexpr std::uint32_t kSent = 20;
    qm_move::QuantizedInput walk;
    walk.yaw = 16'384;  // along +z, away from the gate
    walk.forward = 127;
    for (std::uint32_t t = start; t < start + kSent; ++t) rig.send({qm_net::world_client::Input{t, walk, 0}});

    // The same step here, in the client's order: switches and platforms of
    // the tick, then the character; the last input stands in for missing ones.
    const auto pack = ServedPack::open(folder_ / "pack");
    ASSERT_TRUE(pack);
    auto world = load_collision_world(*pack);
    ASSERT_TRUE(world) << world.error();
    const auto params = qm_move::StepParameters::derive(welcome->mover.body, welcome->mover.speeds,
                                                        1.0f / static_cast<float>(tick_hz), welcome->mover.roll,
                                                        welcome->mover.may_fly);
    std::map<std::uint32_t, qm_move::State> expected;
    qm_move::State state = welcome->state;
    for (std::uint32_t t = start; t < start + kSent + tick_hz; ++t) {
        const std::uint64_t previous = dynamic->time + 65'536ull * (t - 1 - dynamic->tick);
        (void)world->begin_tick_with_trunks({}, {});
        world->set_platform_time(previous, previous + 65'536);
        state = world->step(state, walk, params).state;
        expected[t] = state;
    }
    const auto answered = rig.slice([&](std::uint32_t t) { return t >= start + kSent - 1; });
    ASSERT_TRUE(answered);
    own = std::get_if<schema::OwnMoveState>(&answered->own.value);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(expected.contains(answered->header.tick));
    EXPECT_TRUE(same_bits(own->state, expected[answered->header.tick]))
        << "at tick " << answered->header.tick << " z " << own->state.position.z << " expected "
        << expected[answered->header.tick].position.z;
    EXPECT_GT(own->state.position.z, welcome->state.position.z + 1.0f);
}

TEST_F(LocalServiceTest, AResidentStandsStillForAPlayerWithinTalkingDistance) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    auto set = rig.next();
    ASSERT_TRUE(set);
    const auto* session = std::get_if<network::SessionSet>(&set->value);
    ASSERT_NE(session, nullptr);
    const std::uint32_t tick_hz = session->hello->tick_hz;
    const auto welcome = rig.event<schema::Welcome>();
    ASSERT_TRUE(welcome);
    const auto dynamic = rig.event<schema::SwitchAndTreeStates>();
    ASSERT_TRUE(dynamic);
    const auto first = rig.slice([](std::uint32_t) { return true; });
    ASSERT_TRUE(first);

    // The ferryman strolls along +x on a line 8 m north of the spawn, from
    // 6 m west of it to 2 m east. The player walks north until it stands a
    // little over 4 m short of that line: within talking distance (5 m) of
    // the stroll's middle, farther than 3.5 m from every point of it.
    constexpr std::uint64_t kFerryman = 500;
    const qm_move::State spawn = welcome->state;
    const auto pack = ServedPack::open(folder_ / "pack");
    ASSERT_TRUE(pack);
    auto world = load_collision_world(*pack);
    ASSERT_TRUE(world) << world.error();
    const auto params = qm_move::StepParameters::derive(welcome->mover.body, welcome->mover.speeds,
                                                        1.0f / static_cast<float>(tick_hz), welcome->mover.roll,
                                                        welcome->mover.may_fly);
    qm_move::QuantizedInput walk;
    walk.yaw = 16'384;  // along +z
    walk.forward = 40;
    const std::uint32_t start = first->header.tick + 10;
    std::uint32_t walked = 0;
    for (qm_move::State state = spawn; state.position.z < spawn.position.z + 3.8f && walked < 200; ++walked) {
        const std::uint64_t previous = dynamic->time + 65'536ull * (start + walked - 1 - dynamic->tick);
        (void)world->begin_tick_with_trunks({}, {});
        world->set_platform_time(previous, previous + 65'536);
        state = world->step(state, walk, params).state;
    }
    for (std::uint32_t t = start; t < start + walked; ++t) rig.send({qm_net::world_client::Input{t, walk, 0}});
    qm_move::QuantizedInput stand;
    stand.yaw = walk.yaw;
    rig.send({qm_net::world_client::Input{start + walked, stand, 0}});

    const auto stood = rig.slice([&](std::uint32_t t) { return t >= start + walked + tick_hz; });
    ASSERT_TRUE(stood);
    const auto* own = std::get_if<schema::OwnMoveState>(&stood->own.value);
    ASSERT_NE(own, nullptr);
    const auto player = own->state.position;
    const float short_of_line = spawn.position.z + 8.0f - player.z;
    ASSERT_GT(short_of_line, 3.6f);
    ASSERT_LT(short_of_line, 4.6f);

    // He comes to stand and stays longer than the 3 s he pauses at either
    // end of his stroll; a resident that walks on never does.
    std::optional<std::array<std::int32_t, 2>> at;
    std::uint32_t still_since = 0;
    bool still = false;
    const std::uint32_t watch_from = stood->header.tick;
    while (!still) {
        const auto s = rig.slice([](std::uint32_t) { return true; });
        ASSERT_TRUE(s);
        for (const auto& u : s->updates) {
            if (u.entity != kFerryman) continue;
            const std::array<std::int32_t, 2> here{u.state.x, u.state.z};
            if (at != here) still_since = s->header.tick;
            at = here;
        }
        still = at && s->header.tick - still_since >= 4 * tick_hz;
        if (s->header.tick - watch_from > 30 * tick_hz) break;
    }
    ASSERT_TRUE(still) << "the ferryman walked on past a player " << short_of_line << " m short of his line";
    const double dx = (*at)[0] / 64.0 - player.x, dz = (*at)[1] / 64.0 - player.z;
    EXPECT_LE(std::hypot(dx, dz), 5.0);
}

TEST_F(LocalServiceTest, UseOpensTheGateForEverySessionAndStopsAreAnnounced) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    const auto dynamic = rig.event<schema::SwitchAndTreeStates>();
    ASSERT_TRUE(dynamic);
    ASSERT_FALSE(dynamic->switches.empty());
    const schema::SwitchState gate = dynamic->switches.front();

    schema::Intent use;
    use.action = 33;
    use.number = 1;
    use.tick = dynamic->tick;
    rig.send({qm_net::world_client::Intent{use}});
    const auto door = rig.event<schema::SwitchChangeAt>();
    ASSERT_TRUE(door);
    ASSERT_TRUE(door->change);
    EXPECT_EQ(door->change->id, gate.id);
    EXPECT_EQ(door->change->on, !gate.on);
    // Far enough ahead that a client's prediction meets it in its schedule.
    EXPECT_GE(door->change->tick, door->tick + 2);

    service_->announce_stop(qm_proto::StopReason::kMaintenance, 300, "Back soon");
    const auto stop = rig.event<schema::Announcement>();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->kind, schema::Announcement::Kind::kCountdown);
    EXPECT_EQ(stop->reason, schema::Announcement::Reason::kMaintenance);
    EXPECT_GE(stop->seconds, 299u);
    EXPECT_EQ(stop->text, "Back soon");
    service_->cancel_stop();
    const auto cancelled = rig.event<schema::Announcement>();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->kind, schema::Announcement::Kind::kCancelled);
}

TEST_F(LocalServiceTest, AStopThatRunsOutMakesClientsResumeTheirSession) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    auto first = rig.next();
    ASSERT_TRUE(first);
    const auto* set = std::get_if<network::SessionSet>(&first->value);
    ASSERT_NE(set, nullptr);
    const std::uint64_t entity = set->hello->entity;
    ASSERT_TRUE(rig.slice([](std::uint32_t) { return true; }));

    service_->announce_stop(qm_proto::StopReason::kRestart, 0, "");
    std::optional<network::LinkMessage> m;
    while ((m = rig.next()) && !std::holds_alternative<network::Reconnecting>(m->value)) {
    }
    ASSERT_TRUE(m);
    EXPECT_TRUE(std::get<network::Reconnecting>(m->value).stopping);
    while ((m = rig.next()) && !std::holds_alternative<network::SessionSet>(m->value)) {
    }
    ASSERT_TRUE(m);
    const auto& resumed = std::get<network::SessionSet>(m->value);
    // The proof over the new connection's keying material held: the same
    // session and character, with a new secret for the next time.
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(resumed.hello->entity, entity);
    EXPECT_EQ(resumed.hello->session_id, set->hello->session_id);
    EXPECT_NE(resumed.hello->resume_secret, set->hello->resume_secret);
    EXPECT_TRUE(rig.slice([](std::uint32_t) { return true; }));
}

TEST_F(LocalServiceTest, ADroppedLinkTurnsClientsAwayForItsHoldThenTheyResume) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    auto first = rig.next();
    ASSERT_TRUE(first);
    const auto* set = std::get_if<network::SessionSet>(&first->value);
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(rig.slice([](std::uint32_t) { return true; }));

    const auto dropped = std::chrono::steady_clock::now();
    service_->drop_world_links(std::chrono::milliseconds(1500));
    std::optional<network::LinkMessage> m;
    while ((m = rig.next()) && !std::holds_alternative<network::Reconnecting>(m->value)) {
    }
    ASSERT_TRUE(m);
    // No stop: the client resumes as after a lost link.
    EXPECT_FALSE(std::get<network::Reconnecting>(m->value).stopping);
    while ((m = rig.next()) && !std::holds_alternative<network::SessionSet>(m->value)) {
    }
    ASSERT_TRUE(m);
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(1500));
    const auto& resumed = std::get<network::SessionSet>(m->value);
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(resumed.hello->session_id, set->hello->session_id);
    EXPECT_TRUE(rig.slice([](std::uint32_t) { return true; }));
}

TEST_F(LocalServiceTest, PlayersSeeAndHearOneAnother) {
    const auto enter = [&](const std::string& address) {
        const std::string token = sign_in(address);
        auto tickets = tickets_for(token, "pack-" + address);
        return std::make_unique<WorldRig>(config(service_->world_config()), tickets);
    };
    auto ana = enter("ana@example.com");
    ASSERT_TRUE(ana->event<schema::SlotChanges>());  // the townsfolk
    auto bo = enter("bo@example.com");
    auto bo_set = bo->next();
    ASSERT_TRUE(bo_set);
    const std::uint64_t bo_entity = std::get<network::SessionSet>(bo_set->value).hello->entity;

    // Ana learns of Bo: a slot for his character, and his name on it.
    const auto joined = ana->event<schema::SlotChanges>();
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->assigned.size(), 1u);
    EXPECT_EQ(joined->assigned[0].entity, bo_entity);
    const auto name = ana->event<schema::SlotName>();
    ASSERT_TRUE(name);
    EXPECT_EQ(name->slot, joined->assigned[0].slot);
    EXPECT_EQ(name->name, "bo");
    // ... and his character among the states of her snapshots.
    const auto seen = ana->slice([](std::uint32_t) { return true; });
    ASSERT_TRUE(seen);
    EXPECT_TRUE(std::ranges::any_of(seen->updates, [&](const auto& u) { return u.entity == bo_entity; }));

    auto say = std::make_unique<qm_proto::wire::schema::play::PlayRequest>();
    say->press = 9;
    say->action.value = qm_proto::wire::schema::play::action::Say{"hello there"};
    bo->send({qm_net::world_client::Play{std::move(say)}});
    const auto heard = [](WorldRig& rig) -> std::optional<qm_proto::wire::schema::play::ChatEvent> {
        while (auto m = rig.next()) {
            if (auto* chat = std::get_if<network::Chat>(&m->value)) return *chat->event;
        }
        return std::nullopt;
    };
    const auto at_ana = heard(*ana);
    ASSERT_TRUE(at_ana);
    EXPECT_EQ(at_ana->text, "hello there");
    EXPECT_EQ(at_ana->name, "bo");
    EXPECT_EQ(at_ana->character, static_cast<std::int64_t>(bo_entity));
    EXPECT_EQ(at_ana->press, 0u);
    // The speaker's own line carries his press number back.
    const auto at_bo = heard(*bo);
    ASSERT_TRUE(at_bo);
    EXPECT_EQ(at_bo->press, 9u);
}

// A world client whose every ticket is the one given.
std::optional<network::EndReason> end_with_ticket(const qm_net::ClientConfig& world,
                                                  const qm_net::packs::EntryTicket& ticket) {
    qm_net::testing::WorldClientThread client(world, [ticket]() -> asio::awaitable<qm_net::packs::TicketOutcome> {
        co_return ticket;
    });
    std::optional<network::EndReason> reason;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!reason && std::chrono::steady_clock::now() < until) {
        while (auto m = client.link().try_receive()) {
            if (std::holds_alternative<network::SessionSet>(m->value)) client.stop();
            if (auto* end = std::get_if<network::Ended>(&m->value)) reason = end->reason;
        }
        std::this_thread::sleep_for(1ms);
    }
    return reason;
}

TEST_F(LocalServiceTest, RefusesForgedAndReusedTickets) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    auto provider = tickets_for(token);
    asio::io_context io;
    const auto ticket = run(io, provider());
    ASSERT_TRUE(ticket);
    const qm_net::ClientConfig world = config(service_->world_config());
    using Code = network::EndReason::Code;
    using Kind = qm_proto::wire::frame::Refusal::Kind;

    auto forged = *ticket;
    forged.ticket.payload.back() ^= 1;
    const auto refused = end_with_ticket(world, forged);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), Code::kRejected);

    const auto used = end_with_ticket(world, *ticket);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->code(), Code::kStopped);
    const auto again = end_with_ticket(world, *ticket);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->code(), Code::kRefused);
    ASSERT_TRUE(again->refusal());
    EXPECT_EQ(again->refusal()->kind, Kind::kTicketUsed);
}

}  // namespace
}  // namespace qm_local_service

namespace qm_local_service {
namespace {

// The body of one plain HTTP GET on the loopback interface.
std::string http_get(const std::string& url) {
    const std::string answer = qm_net::testing::http_get(url);
    const std::size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

std::optional<qm_proto::ReleaseOffer> ask_release(const qm_net::ClientConfig& config, std::uint32_t own) {
    asio::io_context io;
    auto link = run(io, qm_net::login_client::connect(config));
    EXPECT_TRUE(link) << (link ? "" : link.error().text());
    if (!link) return std::nullopt;
    LoginRequest request;
    request.value = qm_proto::request::Release{qm_proto::ReleasePlatform::kMac, own};
    auto answer = run(io, qm_net::login_client::request(*link, std::move(request)));
    const auto* release = answer ? std::get_if<LoginResponse::Release>(&answer->value) : nullptr;
    EXPECT_NE(release, nullptr);
    return release != nullptr ? release->release : std::nullopt;
}

TEST(LocalServiceRelease, OffersItsArchiveToOlderReleasesOnlyAndServesIt) {
    TempFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder / "pack"));
    std::string archive(70'000, '\0');
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 131) >> 3);
    {
        std::ofstream out(folder / "release.zip", std::ios::binary);
        out << archive;
    }
    Options o;
    o.pack = folder / "pack";
    o.state = folder / "state";
    o.release = ReleaseFile{folder / "release.zip", 7};
    o.console = [](const std::string&) {};
    auto started = LocalService::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    const auto config = qm_net::read_client_config((*started)->signin_config());
    ASSERT_TRUE(config);

    const auto offered = ask_release(*config, 6);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered, (*started)->release_offer());
    EXPECT_EQ(offered->number, 7u);
    EXPECT_EQ(offered->bytes, archive.size());
    const auto digest = qm_formats::manifest::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), offered->sha256.begin()));
    EXPECT_EQ(http_get(offered->url), archive);

    for (const std::uint32_t own : {7u, 8u}) EXPECT_EQ(ask_release(*config, own), std::nullopt) << own;
}

TEST(LocalServiceRelease, RefusesAMissingOrEmptyArchive) {
    TempFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder / "pack"));
    std::ofstream(folder / "empty.zip").flush();
    for (const char* name : {"missing.zip", "empty.zip"}) {
        Options o;
        o.pack = folder / "pack";
        o.state = folder / "state";
        o.release = ReleaseFile{folder / name, 7};
        o.console = [](const std::string&) {};
        const auto started = LocalService::start(std::move(o));
        ASSERT_FALSE(started) << name;
        EXPECT_NE(started.error().find("release archive"), std::string::npos) << started.error();
    }
}

}  // namespace
}  // namespace qm_local_service
