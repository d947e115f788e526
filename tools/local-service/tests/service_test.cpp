// The whole service, driven by the client's own network code: the login
// connection and exchange, the pack download with its ticket provider, and
// the world client task on a thread of its own, as on the world link thread.
#include "qm_local_service/service.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <bit>
#include <mutex>
#include <numeric>
#include <set>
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
#include "qm_core/litter.hpp"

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

// Starts a real LocalService on a sample pack in a temporary folder and gives the tests what a
// client would need: its configuration files, a sign-in, and tickets into the world. The service's
// options can be changed by starting it anew; pack and state folder stay the same. What it prints
// is collected for the tests to read.
class LocalServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pack has to exist before the service starts, as start() opens it from this folder.
        // It is written once and also serves every later start() in the same test.
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder_ / "pack"));
        start();
    }

    // Starts the service anew, after `adjust` has changed its options.
    void start(const std::function<void(Options&)>& adjust = {}) {
        // The running service goes first, so that two of them never share the state folder.
        service_.reset();
        Options o;
        o.pack = folder_ / "pack";
        o.state = folder_ / "state";
        // May be called from a thread of the service while the test reads, hence the lock that
        // lines() takes as well.
        o.console = [this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
        // Runs after the defaults are set, so a test can replace any of them.
        if (adjust) adjust(o);
        auto started = LocalService::start(std::move(o));
        // Leaves only this function. In a test that calls start() itself, the service pointer is
        // then null.
        ASSERT_TRUE(started) << started.error();
        service_ = std::move(*started);
    }

    // Reads the file the service wrote, as a client would. On a failure the test is marked failed
    // and gets an empty configuration, since a function with a result cannot use ASSERT.
    qm_net::ClientConfig config(const std::filesystem::path& file) {
        auto c = qm_net::read_client_config(file);
        EXPECT_TRUE(c) << (c ? "" : c.error().text());
        return c ? *c : qm_net::ClientConfig{};
    }

    // Signs in by e-mail code on a fresh connection; the session token.
    std::string sign_in(const std::string& address = kAddress) {
        // Each call has its own context and link, and run() drives the coroutine on the calling
        // thread until it is done, so the sign-in is over when this returns.
        asio::io_context io;
        auto link = run(io, qm_net::login_client::connect(config(service_->signin_config())));
        // Any failure on the way ends in an empty token, which the tests check with
        // ASSERT_FALSE(token.empty()) before they go on to the world.
        EXPECT_TRUE(link) << (link ? "" : link.error().text());
        if (!link) return {};
        auto started = run(io, qm_net::login_client::request(
                                   *link, LoginRequest{LoginRequest::Start{qm_proto::sign_in_value::kEmailCode,
                                                                           address}}));
        const auto* flow = started ? std::get_if<LoginResponse::Started>(&started->value) : nullptr;
        EXPECT_NE(flow, nullptr);
        if (flow == nullptr) return {};
        // Asks the service for the code instead of searching the printed lines for it; the sign-in
        // test below checks that both agree.
        const auto code = service_->sign_in_code(address);
        EXPECT_TRUE(code);
        // Finish goes over the same link as Start and names the flow by its id.
        auto done = run(io, qm_net::login_client::request(
                                *link, LoginRequest{LoginRequest::Finish{flow->flow_id, {qm_proto::proof::Code{*code}}}}));
        const auto* in = done ? std::get_if<LoginResponse::Authenticated>(&done->value) : nullptr;
        EXPECT_NE(in, nullptr);
        return in != nullptr ? in->session_token : std::string();
    }

    // Tickets into the world for a signed-in token, the client's pack kept
    // in `pack` below the test's folder.
    qm_net::packs::TicketProvider tickets_for(const std::string& token, const std::string& pack = "client-pack") {
        // The provider is a callable that yields a new ticket at each call, and downloads the pack
        // into the folder first if it is not there yet. Two clients in one test need two folder
        // names, or the second would find the first one's pack.
        return qm_net::packs::entry_tickets(folder_ / pack, token, config(service_->signin_config()), "local",
                                            [](const qm_net::packs::EntryEvent&) {});
    }

    // Returns a copy made under the lock, so the caller can search it while the service goes on
    // printing.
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
    // The file must name the address the running service reports, since clients find it through
    // nothing else.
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
    // All requests of this test share one link: sign-in, renewal, logout and the last refused try.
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

    // If the real code happens to be "000000", "1" is sent instead, so the guess is wrong whatever
    // code was drawn.
    auto wrong = ask({LoginRequest::Finish{flow.flow_id, {qm_proto::proof::Code{*code == "000000" ? "1" : "000000"}}}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(std::get<LoginResponse::Rejected>(wrong->value),
              (LoginResponse::Rejected{qm_proto::RejectReason::kInvalidCredentials, std::nullopt, 2}));

    // The flow survived the wrong code: the same flow id with the right one signs in. A passkey
    // flow is different and ends at its first proof.
    auto in = ask({LoginRequest::Finish{flow.flow_id, {qm_proto::proof::Code{*code}}}});
    ASSERT_TRUE(in);
    const auto& authenticated = std::get<LoginResponse::Authenticated>(in->value);
    EXPECT_EQ(authenticated.identity.display_name, "ana");
    EXPECT_TRUE(authenticated.identity.created);
    // The sign-in already carries the offer of the pack, so a client knows what to download
    // without a further request.
    EXPECT_EQ(authenticated.pack, service_->pack_offer());

    auto renewed = ask({LoginRequest::Device{authenticated.device_token}});
    ASSERT_TRUE(renewed);
    const auto& again = std::get<LoginResponse::Renewed>(renewed->value);
    // The device token stands for the account and not for a session: renewing leads to the same
    // account with another session token.
    EXPECT_EQ(again.account_id, authenticated.account_id);
    EXPECT_NE(again.session_token, authenticated.session_token);

    // Logs out the renewed session and hands in the device token with it. The next request shows
    // that this token is forgotten too, although the link it comes over is still open.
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
    // Counts from inside the event callback; atomic so that it does not matter which thread the
    // callback runs on.
    std::atomic<int> synced = 0;
    // Made directly and not through tickets_for(), whose event callback does nothing, as this test
    // has to count the downloads.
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
    // The ticket is stamped with the content the client now holds, which is how pack and ticket
    // are tied to each other.
    EXPECT_EQ(ticket->stamp, service_->pack_offer().content_stamp);
    EXPECT_FALSE(ticket->ticket.signature.empty());
    // The folder now holds the served release, manifest and all.
    const auto local = ServedPack::open(client_pack);
    // Opens the client's folder with the service's own reader, so the download has to be a
    // complete pack and not just a set of files.
    ASSERT_TRUE(local) << local.error();
    EXPECT_EQ(local->manifest_hash(), service_->pack_offer().manifest_hash);
    // The download log names each file the client fetched, once.
    const auto sent = [&](const std::string& path) {
        // Counts exact lines, so a file fetched twice shows up as 2 and one never sent as 0.
        const auto all = lines();
        return std::count(all.begin(), all.end(), "pack file sent: " + path);
    };
    for (const qm_formats::manifest::PackChunk& chunk : local->manifest().chunks) {
        // Files marked server_only are in the manifest but must never leave the service; the
        // others go out exactly once.
        EXPECT_EQ(sent(chunk.path), qm_net::packs::server_only(chunk.path) ? 0 : 1) << chunk.path;
    }

    // A second ticket needs no download.
    auto second = run(io, provider());
    ASSERT_TRUE(second);
    // The pack is current, so the count of downloads and the line for the tile stay at 1, while
    // the ticket itself differs from the first. It has to, since the world takes each ticket only
    // once.
    EXPECT_EQ(synced.load(), 1);
    EXPECT_EQ(sent("tile_0_0.bin"), 1);
    EXPECT_NE(second->ticket, ticket->ticket);
}

// The world client on a thread of its own, the test in the session's place.
class WorldRig {
public:
    WorldRig(qm_net::ClientConfig config, qm_net::packs::TicketProvider tickets)
        : client_(std::move(config), std::move(tickets)) {}

    // Hands the command to the client's thread and returns; its effect shows up later among the
    // messages.
    void send(qm_net::world_client::Command c) { client_.send(std::move(c)); }

    // The next message other than link statistics, within a generous wait.
    std::optional<network::LinkMessage> next() {
        // The time limit starts afresh with each call, so it bounds the wait for a single message
        // and not a whole test.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (auto m = client_.link().try_receive()) {
                // Statistics come at any time and say nothing about the game, so no test has to
                // allow for them.
                if (std::holds_alternative<network::LinkStats>(m->value)) continue;
                // An ended link is a failure in every test that uses the rig. Tests that expect an
                // end use end_with_ticket() instead.
                if (const auto* end = std::get_if<network::Ended>(&m->value)) {
                    ADD_FAILURE() << "the link ended: " << end->reason.text();
                    return std::nullopt;
                }
                return m;
            }
            // The link is polled, so a short sleep keeps the wait from taking a whole core.
            std::this_thread::sleep_for(1ms);
        }
        ADD_FAILURE() << "no link message came";
        return std::nullopt;
    }
    // The next event of that kind, stepping over everything else.
    template <class T>
    std::optional<T> event() {
        // Messages that are stepped over are gone. Tests must therefore ask for events in the
        // order the world sends them: asking for SlotChanges before Welcome would lose the
        // Welcome. An empty result means next() has already recorded the failure.
        while (auto m = next()) {
            const auto* e = std::get_if<network::Event>(&m->value);
            if (e == nullptr) continue;
            if (const auto* got = std::get_if<T>(&e->event->value)) return *got;
        }
        return std::nullopt;
    }
    // The next applied slice whose tick passes the test.
    std::optional<qm_proto::wire::replica::Slice> slice(const std::function<bool(std::uint32_t)>& wanted) {
        // Steps over events in the same way, so events a test still needs must be read before it
        // asks for a slice.
        while (auto m = next()) {
            const auto* s = std::get_if<network::SliceApplied>(&m->value);
            if (s != nullptr && wanted(s->slice->header.tick)) return *s->slice;
        }
        return std::nullopt;
    }

private:
    qm_net::testing::WorldClientThread client_;
};

// Compares floats by their bits, as client and server have to reach the very same state and not a
// close one. 0.0 and -0.0 count as different here, though == would call them equal.
bool same_bits(const qm_move::State& a, const qm_move::State& b) {
    const auto f = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    return f(a.position.x) == f(b.position.x) && f(a.position.y) == f(b.position.y) &&
           f(a.position.z) == f(b.position.z) && f(a.vertical_speed) == f(b.vertical_speed) &&
           f(a.slide_velocity.x) == f(b.slide_velocity.x) && f(a.slide_velocity.z) == f(b.slide_velocity.z) &&
           a.grounded == b.grounded && a.mode == b.mode && a.platform == b.platform &&
           a.roll.ticks_left == b.roll.ticks_left && a.roll.direction == b.roll.direction &&
           a.roll.cooldown_left == b.roll.cooldown_left && a.roll.buffer_left == b.roll.buffer_left;
}

// Every event up to and with the first of kind T.
template <class T>
std::vector<schema::Event> events_until(WorldRig& rig) {
    // If the link ends first, the list comes back without a T at its end, so callers look at
    // back() before they rely on it.
    std::vector<schema::Event> out;
    while (auto m = rig.next()) {
        const auto* e = std::get_if<network::Event>(&m->value);
        if (e == nullptr) continue;
        out.push_back(*e->event);
        if (std::holds_alternative<T>(e->event->value)) break;
    }
    return out;
}

// Keeps the order of arrival and returns copies, so the result may outlive the list it was taken
// from.
template <class T>
std::vector<T> of_kind(const std::vector<schema::Event>& events) {
    std::vector<T> out;
    for (const schema::Event& e : events) {
        if (const auto* v = std::get_if<T>(&e.value)) out.push_back(*v);
    }
    return out;
}

// The first applied slice whose own state passes the test, within `ticks`
// slices.
std::optional<schema::OwnMoveState> own_until(WorldRig& rig, int ticks,
                                              const std::function<bool(const schema::OwnMoveState&)>& wanted) {
    // The limit counts slices and not time. A slice without a state of the character's own uses up
    // one of them as well.
    for (int i = 0; i < ticks; ++i) {
        const auto slice = rig.slice([](std::uint32_t) { return true; });
        if (!slice) return std::nullopt;
        const auto* own = std::get_if<schema::OwnMoveState>(&slice->own.value);
        if (own != nullptr && wanted(*own)) return *own;
    }
    return std::nullopt;
}

TEST_F(LocalServiceTest, WorldAnswersInputsWithSnapshotsOfTheSameStep) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));

    // The first message has to be the session itself; whatever the world tells about its contents
    // comes after it.
    auto set = rig.next();
    ASSERT_TRUE(set);
    const auto* session = std::get_if<network::SessionSet>(&set->value);
    ASSERT_NE(session, nullptr);
    EXPECT_FALSE(session->resumed);
    const std::uint16_t tick_hz = session->hello->tick_hz;
    EXPECT_EQ(tick_hz, 20);
    // Welcome, the switch states and the slots are read in the order they arrive, because event()
    // drops what it passes.
    const auto welcome = rig.event<schema::Welcome>();
    ASSERT_TRUE(welcome);
    const auto dynamic = rig.event<schema::SwitchAndTreeStates>();
    ASSERT_TRUE(dynamic);
    const auto slots = rig.event<schema::SlotChanges>();
    ASSERT_TRUE(slots);
    // The sample pack's four residents, by their numbers in the townsfolk table.
    ASSERT_EQ(slots->assigned.size(), 4u);
    EXPECT_EQ(slots->assigned[0].kind, 2);
    EXPECT_EQ(slots->assigned[0].value, 1);
    EXPECT_EQ(slots->assigned[1].value, 2);

    // Before any input the character stands where it was welcomed.
    const auto first = rig.slice([](std::uint32_t) { return true; });
    ASSERT_TRUE(first);
    const auto* own = std::get_if<schema::OwnMoveState>(&first->own.value);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(same_bits(own->state, welcome->state));
    // The updates hold the four residents only. The player's own character travels apart from
    // them, in `own`.
    EXPECT_EQ(first->updates.size(), 4u);

    // Inputs for ticks well ahead of the world, as a client with its lead.
    const std::uint32_t start = first->header.tick + 10;
    constexpr std::uint32_t kSent = 20;
    qm_move::QuantizedInput walk;
    // Yaw divides a full turn into 65,536 parts, so 16,384 is a quarter turn. 127 is full speed
    // ahead.
    walk.yaw = 16'384;  // along +z, away from the gate
    walk.forward = 127;
    // The first input is for ten ticks after the last slice seen, half a second at 20 Hz, so all
    // of them reach the world before it steps those ticks.
    for (std::uint32_t t = start; t < start + kSent; ++t) rig.send({qm_net::world_client::Input{t, walk, 0}});

    // The same step here, in the client's order: switches and platforms of
    // the tick, then the character; the last input stands in for missing ones.
    const auto pack = ServedPack::open(folder_ / "pack");
    ASSERT_TRUE(pack);
    // A second collision world, loaded from the same pack but apart from the service's, so the
    // prediction shares no state with what it is compared to.
    auto world = load_collision_world(*pack);
    ASSERT_TRUE(world) << world.error();
    // Body, speeds and roll come from the Welcome, and the step is one tick long: 1 / 20 Hz = 0.05
    // s. Any other value here would give other bits.
    const auto params = qm_move::StepParameters::derive(welcome->mover.body, welcome->mover.speeds,
                                                        1.0f / static_cast<float>(tick_hz), welcome->mover.roll,
                                                        welcome->mover.may_fly);
    std::map<std::uint32_t, qm_move::State> expected;
    qm_move::State state = welcome->state;
    // Runs one second, 20 ticks, past the last input sent, because the slice that is compared may
    // be somewhat later than that input. The states from start to start + 39 are kept by tick.
    for (std::uint32_t t = start; t < start + kSent + tick_hz; ++t) {
        // World time counts 65,536 units per tick, starting from the time and tick the switch
        // states were sent with. For the tick right after that one, the platforms move from `time`
        // to `time` + 65,536.
        const std::uint64_t previous = dynamic->time + 65'536ull * (t - 1 - dynamic->tick);
        (void)world->begin_tick_with_trunks({}, {});
        // The platforms must be set to this tick's span before the character steps; otherwise it
        // would be carried by the movement of another tick.
        world->set_platform_time(previous, previous + 65'536);
        state = world->step(state, walk, params).state;
        expected[t] = state;
    }
    const auto answered = rig.slice([&](std::uint32_t t) { return t >= start + kSent - 1; });
    ASSERT_TRUE(answered);
    own = std::get_if<schema::OwnMoveState>(&answered->own.value);
    ASSERT_NE(own, nullptr);
    // Checked first because operator[] on the map would add a default state for an unknown tick
    // and compare against that.
    ASSERT_TRUE(expected.contains(answered->header.tick));
    EXPECT_TRUE(same_bits(own->state, expected[answered->header.tick]))
        << "at tick " << answered->header.tick << " z " << own->state.position.z << " expected "
        << expected[answered->header.tick].position.z;
    // Makes sure the character has really walked; two characters that both stood still would agree
    // as well.
    EXPECT_GT(own->state.position.z, welcome->state.position.z + 1.0f);
}

// The test predicts how many ticks the walk needs, sends exactly that many inputs, makes sure the
// player ended up in the narrow band where the distance decides, and then watches the ferryman's
// positions for a stand longer than his usual pause.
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
    // Used only to find the number of ticks; the walk that counts is the one the service computes
    // from the inputs.
    auto world = load_collision_world(*pack);
    ASSERT_TRUE(world) << world.error();
    const auto params = qm_move::StepParameters::derive(welcome->mover.body, welcome->mover.speeds,
                                                        1.0f / static_cast<float>(tick_hz), welcome->mover.roll,
                                                        welcome->mover.may_fly);
    qm_move::QuantizedInput walk;
    walk.yaw = 16'384;  // along +z
    // Less than a third of full speed, so that one tick more or less changes the end point only a
    // little.
    walk.forward = 40;
    const std::uint32_t start = first->header.tick + 10;
    std::uint32_t walked = 0;
    // Stops at the first tick 3.8 m or more north of the spawn, which leaves about 4.2 m to the
    // line at 8 m. The limit of 200 ticks ends the loop if something blocks the way; the range
    // check below then fails.
    for (qm_move::State state = spawn; state.position.z < spawn.position.z + 3.8f && walked < 200; ++walked) {
        const std::uint64_t previous = dynamic->time + 65'536ull * (start + walked - 1 - dynamic->tick);
        (void)world->begin_tick_with_trunks({}, {});
        world->set_platform_time(previous, previous + 65'536);
        state = world->step(state, walk, params).state;
    }
    for (std::uint32_t t = start; t < start + walked; ++t) rig.send({qm_net::world_client::Input{t, walk, 0}});
    qm_move::QuantizedInput stand;
    stand.yaw = walk.yaw;
    // An input that stands still, for the tick after the last step. Without it the world would go
    // on using the last walking input, and the player would walk past the band.
    rig.send({qm_net::world_client::Input{start + walked, stand, 0}});

    // One second after the standing input, so the position read here is where the player stays for
    // the rest of the test.
    const auto stood = rig.slice([&](std::uint32_t t) { return t >= start + walked + tick_hz; });
    ASSERT_TRUE(stood);
    const auto* own = std::get_if<schema::OwnMoveState>(&stood->own.value);
    ASSERT_NE(own, nullptr);
    const auto player = own->state.position;
    const float short_of_line = spawn.position.z + 8.0f - player.z;
    // The band keeps clear of both limits: at 3.6 m or more the player is farther than 3.5 m from
    // every point of the line, and below 4.6 m the middle of it is well within 5 m.
    ASSERT_GT(short_of_line, 3.6f);
    ASSERT_LT(short_of_line, 4.6f);

    // He comes to stand and stays longer than the 3 s he pauses at either
    // end of his stroll; a resident that walks on never does.
    std::optional<std::array<std::int32_t, 2>> at;
    // The tick of the last change of position. The first sighting counts as a change too, as `at`
    // is still empty then.
    std::uint32_t still_since = 0;
    bool still = false;
    const std::uint32_t watch_from = stood->header.tick;
    while (!still) {
        const auto s = rig.slice([](std::uint32_t) { return true; });
        ASSERT_TRUE(s);
        for (const auto& u : s->updates) {
            if (u.entity != kFerryman) continue;
            const std::array<std::int32_t, 2> here{u.state.x, u.state.z};
            // Positions are compared as the integers that were sent, so no tolerance is needed. A
            // slice without an update for him leaves both values alone and counts as standing.
            if (at != here) still_since = s->header.tick;
            at = here;
        }
        // Four seconds, 80 ticks at 20 Hz, against the 60 ticks of his pause at either end: an
        // ordinary pause cannot pass for a stop.
        still = at && s->header.tick - still_since >= 4 * tick_hz;
        // Gives up after 30 seconds of world time, so that a ferryman who never stops fails the
        // assertion below and does not hang the test.
        if (s->header.tick - watch_from > 30 * tick_hz) break;
    }
    ASSERT_TRUE(still) << "the ferryman walked on past a player " << short_of_line << " m short of his line";
    // Positions in updates are in 1/64 m: 640 is 10 m. The player's own state is in metres
    // already.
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
    // A copy of the gate as it was before the use; the change must name the same id and the
    // opposite state.
    const schema::SwitchState gate = dynamic->switches.front();

    schema::Intent use;
    use.action = 33;
    use.number = 1;
    // The tick of the switch states just received, the latest one this client knows of.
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
    // 299 and not 300, because a second may pass between the announcement and its sending.
    EXPECT_GE(stop->seconds, 299u);
    EXPECT_EQ(stop->text, "Back soon");
    // A cancelled stop is announced to those in the world as well, as the same kind of event with
    // another `kind`.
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
    // Points into `first`, which is kept to the end of the test. Later messages go into a variable
    // of their own, so the old hello stays there to be compared with.
    const auto* set = std::get_if<network::SessionSet>(&first->value);
    ASSERT_NE(set, nullptr);
    const std::uint64_t entity = set->hello->entity;
    // Waits for a slice, so that the session is running when the stop comes.
    ASSERT_TRUE(rig.slice([](std::uint32_t) { return true; }));

    // With 0 seconds there is no countdown: the stop takes effect at once, and the client is told
    // to come back.
    service_->announce_stop(qm_proto::StopReason::kRestart, 0, "");
    std::optional<network::LinkMessage> m;
    // Skips everything until the client reports that it reconnects. If the link ends or falls
    // silent, `m` comes out empty and the assertion behind the loop fails.
    while ((m = rig.next()) && !std::holds_alternative<network::Reconnecting>(m->value)) {
    }
    ASSERT_TRUE(m);
    // This flag is what tells a planned stop from a lost link; the test of a dropped link expects
    // false at the same point.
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

    // Taken before the call, so the time measured below can only be longer than the hold and never
    // shorter by chance.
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
    // The client tries again during the hold and is turned away, so it cannot have a session
    // before the 1.5 s are over.
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(1500));
    const auto& resumed = std::get<network::SessionSet>(m->value);
    EXPECT_TRUE(resumed.resumed);
    EXPECT_EQ(resumed.hello->session_id, set->hello->session_id);
    // What changed while it was away: the switch changes still to come and
    // the leaves kicked since it left.
    const auto caught_up = events_until<schema::LitterListSecond>(rig);
    // The list is checked by its last element: events_until() also returns when the link ends, and
    // then without the litter list that closes the catching up.
    ASSERT_FALSE(caught_up.empty());
    EXPECT_TRUE(std::holds_alternative<schema::LitterListSecond>(caught_up.back().value));
    // Sent exactly once on a resume, and before the leaves. Without it the client would miss
    // switch changes scheduled while it was away.
    EXPECT_EQ(of_kind<schema::SwitchChanges>(caught_up).size(), 1u);
    EXPECT_TRUE(rig.slice([](std::uint32_t) { return true; }));
}

TEST_F(LocalServiceTest, DroppedSessionsComeBackAsNewOnesWithTheWorldsForestAfresh) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    auto first = rig.next();
    ASSERT_TRUE(first);
    const auto* set = std::get_if<network::SessionSet>(&first->value);
    ASSERT_NE(set, nullptr);
    // Copied, so the comparison below does not depend on the first message.
    const auto session = set->hello->session_id;
    ASSERT_TRUE(rig.slice([](std::uint32_t) { return true; }));

    // Forgets the sessions and not just the links. The client holds a resume secret as in the test
    // above, but nothing is left on the other side that it could resume.
    service_->drop_world_sessions(std::chrono::milliseconds(1500));
    std::optional<network::LinkMessage> m;
    while ((m = rig.next()) && !std::holds_alternative<network::Reconnecting>(m->value)) {
    }
    ASSERT_TRUE(m);
    EXPECT_FALSE(std::get<network::Reconnecting>(m->value).stopping);
    while ((m = rig.next()) && !std::holds_alternative<network::SessionSet>(m->value)) {
    }
    ASSERT_TRUE(m);
    const auto& again = std::get<network::SessionSet>(m->value);
    // The client comes back by itself with a new ticket: a new session id and not an error the
    // player would see.
    EXPECT_FALSE(again.resumed);
    EXPECT_NE(again.hello->session_id, session);
    // A new session is told the forest's cover again.
    bool cover = false;
    while (auto chunk = rig.event<schema::ForestChunk>()) {
        // The assignment is meant: `cover` keeps whether a chunk with a fixed record came, and the
        // loop ends at the first one.
        if ((cover = std::holds_alternative<schema::FixedRecord>(chunk->body))) break;
    }
    EXPECT_TRUE(cover);
}

TEST_F(LocalServiceTest, PlayersSeeAndHearOneAnother) {
    // Signs in and enters as the given address, each with a pack folder of its own. The two
    // clients then share nothing on disk and see each other only through the world.
    const auto enter = [&](const std::string& address) {
        const std::string token = sign_in(address);
        auto tickets = tickets_for(token, "pack-" + address);
        return std::make_unique<WorldRig>(config(service_->world_config()), tickets);
    };
    auto ana = enter("ana@example.com");
    // Read before Bo enters, so that the next SlotChanges Ana gets can only be about him.
    ASSERT_TRUE(ana->event<schema::SlotChanges>());  // the townsfolk
    auto bo = enter("bo@example.com");
    // Read to learn Bo's entity number, by which all that Ana is told about him is checked.
    auto bo_set = bo->next();
    ASSERT_TRUE(bo_set);
    const std::uint64_t bo_entity = std::get<network::SessionSet>(bo_set->value).hello->entity;

    // Ana learns of Bo: a slot for his character, and his name on it.
    const auto joined = ana->event<schema::SlotChanges>();
    ASSERT_TRUE(joined);
    ASSERT_EQ(joined->assigned.size(), 1u);
    EXPECT_EQ(joined->assigned[0].entity, bo_entity);
    // Name, gear and level come as events of their own, in this order, and each names the slot
    // that was just assigned. Asking for them in another order would skip some.
    const auto name = ana->event<schema::SlotName>();
    ASSERT_TRUE(name);
    EXPECT_EQ(name->slot, joined->assigned[0].slot);
    EXPECT_EQ(name->name, "bo");
    // ... what he wears (his felt hat on his head) and his level.
    const auto gear = ana->event<schema::SlotWords>();
    ASSERT_TRUE(gear);
    EXPECT_EQ(gear->slot, joined->assigned[0].slot);
    EXPECT_EQ(gear->words, (std::array<std::uint16_t, 7>{0, 13, 0, 0, 0, 0, 0}));
    const auto plate = ana->event<schema::SlotValue>();
    ASSERT_TRUE(plate);
    EXPECT_EQ(plate->slot, joined->assigned[0].slot);
    EXPECT_EQ(plate->value, 3);
    // ... and his character among the states of her snapshots.
    const auto seen = ana->slice([](std::uint32_t) { return true; });
    ASSERT_TRUE(seen);
    // Being announced is not enough: his character also has to be among the entities of the next
    // slice.
    EXPECT_TRUE(std::ranges::any_of(seen->updates, [&](const auto& u) { return u.entity == bo_entity; }));

    auto say = std::make_unique<qm_proto::wire::schema::play::PlayRequest>();
    // Not zero, so that the number Bo gets back can be told from the 0 in the line that Ana hears.
    say->press = 9;
    say->action.value = qm_proto::wire::schema::play::action::Say{"hello there"};
    bo->send({qm_net::world_client::Play{std::move(say)}});
    // Chat comes as a message kind of its own and not as an Event, so event() cannot find it.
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

TEST_F(LocalServiceTest, AComerIsToldTheForestTheLeavesTheFlightPointsAndItsMap) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    auto set = rig.next();
    ASSERT_TRUE(set);
    const auto& hello = *std::get<network::SessionSet>(set->value).hello;
    // Collects all that a comer is told up to the slots of the townsfolk. The checks below take
    // from this one list by kind, so they do not depend on the order within it.
    const auto events = events_until<schema::SlotChanges>(rig);
    ASSERT_TRUE(!events.empty() && std::holds_alternative<schema::SlotChanges>(events.back().value));

    // The leaves' clock started at world tick 0, in the world's own time;
    // some wind blows.
    const auto environments = of_kind<schema::Environment>(events);
    ASSERT_EQ(environments.size(), 1u);
    const auto& environment = environments[0];
    // The time since the leaves' epoch has to match the world's clock: at tick 200 and 20 Hz both
    // say 10 s. The two seconds of tolerance allow for whole seconds and for the time the messages
    // take.
    const double since_epoch = static_cast<double>(environment.unix_seconds - environment.litter_epoch_unix);
    EXPECT_NEAR(since_epoch, static_cast<double>(hello.clock_tick) / hello.tick_hz, 2.0);
    EXPECT_GE(environment.wind_strength, 0.1f);
    EXPECT_LE(environment.wind_strength, 0.6f);
    // The pack's festivals, each at its next days, to end after now.
    const auto festivals = of_kind<schema::SpecialEvents>(events);
    ASSERT_EQ(festivals.size(), 1u);
    ASSERT_EQ(festivals[0].events.size(), 3u);
    EXPECT_EQ(festivals[0].events[0].name, "Lake Fair");
    EXPECT_EQ(festivals[0].events[0].place, "Lakeside");
    for (const schema::SpecialEvent& e : festivals[0].events) {
        SCOPED_TRACE(e.name);
        // Divisible by 86,400, the seconds of a day, so a festival starts at midnight UTC and
        // lasts whole days.
        EXPECT_EQ(e.start % 86'400, 0);
        EXPECT_EQ((e.end - e.start) % 86'400, 0);
        EXPECT_GT(e.end, environment.unix_seconds);
        // 366 days, so that a festival whose turn has just passed may be a whole leap year away.
        EXPECT_LE(e.start, environment.unix_seconds + 366 * 86'400);
    }
    EXPECT_EQ(festivals[0].events[1].end - festivals[0].events[1].start, 86'400) << "one day";
    EXPECT_EQ(festivals[0].events[2].end - festivals[0].events[2].start, 4 * 86'400) << "over the year's turn";

    // How much of each 32 m chunk its standing trees cover, chunk by chunk
    // and for each whole tile, agreeing with one another; the forest west
    // of the village has trees in every chunk, most of them crowned.
    std::map<std::pair<std::int32_t, std::int32_t>, schema::TileCover> tiles;
    const auto chunks = of_kind<schema::ForestChunk>(events);
    for (const schema::ForestChunk& c : chunks) {
        // Whole-tile covers and single chunks come in the same event type, so the tiles are
        // gathered first; the loop below needs all of them to compare with.
        if (const auto* tile = std::get_if<schema::TileCover>(&c.body)) tiles[{c.tile_x, c.tile_z}] = *tile;
    }
    // One cover for every tile of the pack, those without trees included.
    EXPECT_EQ(tiles.size(), static_cast<std::size_t>(qm_sample_pack::kTilesPerSide * qm_sample_pack::kTilesPerSide));
    std::size_t fixed = 0, in_forest = 0;
    for (const schema::ForestChunk& c : chunks) {
        const auto* record = std::get_if<schema::FixedRecord>(&c.body);
        if (record == nullptr) continue;
        ++fixed;
        if (c.tile_x == -1 && c.tile_z == 0) ++in_forest;
        ASSERT_TRUE(tiles.contains({c.tile_x, c.tile_z}));
        // The chunk's values are summed and cut off at 255, the largest value a tile's cell can
        // hold: a sum of 300 must show as 255 there, a sum of 90 as 90.
        unsigned total = 0;
        for (std::uint8_t v : record->values) total += v;
        const auto& tile = tiles[std::pair{c.tile_x, c.tile_z}];
        EXPECT_EQ(tile.cells[c.chunk], std::min(total, 255u)) << c.tile_x << " " << c.tile_z;
    }
    // More than the 256 chunks of a single tile, so trees are reported outside the forest tile as
    // well.
    EXPECT_GT(fixed, 256u);
    EXPECT_GT(in_forest, 230u);  // of its 256 chunks
    const auto& forest = tiles[std::pair{-1, 0}];
    // The mean over the 256 chunks of the forest tile, on a scale that ends at 255.
    EXPECT_GT(std::accumulate(forest.cells.begin(), forest.cells.end(), 0.0) / 256.0, 150.0);
    EXPECT_FALSE(of_kind<schema::LitterListFirst>(events).empty());
    // The flight points, by their places in "services.bin".
    const auto points = of_kind<schema::Words>(events);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].values, (std::vector<std::uint16_t>{qm_sample_pack::kFlightPoints[0], qm_sample_pack::kFlightPoints[1]}));
    // The map's discovery: 64 m cells over the world from its south-west
    // corner (-512, -512), cell (-8, -8), those round the spawn already found.
    const auto grids = of_kind<schema::DiscoveryGrid>(events);
    ASSERT_EQ(grids.size(), 1u);
    const auto& grid = grids[0].grid;
    // The corner cell's two coordinates in one number, x in the lower 32 bits and z in the upper.
    // -8 as a 32-bit two's complement is 0xFFFFFFF8, for both.
    EXPECT_EQ(grid.key, std::uint64_t{0xFFFFFFF8} | std::uint64_t{0xFFFFFFF8} << 32);
    EXPECT_EQ(grid.width, 24);
    EXPECT_EQ(grid.height, 24);
    // One bit per cell, row by row from the south-west corner, lowest bit first. (200, 217) is
    // column 712 / 64 = 11 and row 729 / 64 = 11, so cell 11 + 24 * 11 = 275, bit 3 of byte 34. x
    // = 300 falls into column 12, the next cell, which is not found yet.
    const auto found = [&](double x, double z) {
        const std::uint32_t cell = static_cast<std::uint32_t>((x + 512.0) / 64.0) + 24 * static_cast<std::uint32_t>((z + 512.0) / 64.0);
        return (grid.cells[cell / 8] >> (cell % 8) & 1) != 0;
    };
    EXPECT_TRUE(found(200.0, 217.0));
    EXPECT_TRUE(found(230.0, 217.0));
    EXPECT_FALSE(found(300.0, 217.0));
    EXPECT_FALSE(found(-500.0, -500.0));

    // The townsfolk at full health; the weaver sits at her work.
    const auto slice = rig.slice([](std::uint32_t) { return true; });
    ASSERT_TRUE(slice);
    ASSERT_EQ(slice->updates.size(), 4u);
    for (const auto& u : slice->updates) {
        SCOPED_TRACE(u.entity);
        EXPECT_EQ(u.state.linked_a, 255);
        // Entity 502 is the weaver; her value differs from that of the other three because she
        // sits.
        EXPECT_EQ(u.state.linked_b, u.entity == 502 ? 2 : 0);
    }
}

TEST_F(LocalServiceTest, AWalkerKicksLeavesForEveryoneAndFindsMoreOfTheMap) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    auto set = rig.next();
    ASSERT_TRUE(set);
    const std::uint64_t entity = std::get<network::SessionSet>(set->value).hello->entity;
    const auto first = rig.slice([](std::uint32_t) { return true; });
    ASSERT_TRUE(first);
    // Eight seconds north from the spawn, 40 m.
    qm_move::QuantizedInput walk;
    walk.yaw = 16'384;
    walk.forward = 127;
    const std::uint32_t start = first->header.tick + 10;
    // 160 ticks are eight seconds at 20 Hz. All inputs are sent at once, ahead of time, and the
    // world uses each at its own tick.
    for (std::uint32_t t = start; t < start + 160; ++t) rig.send({qm_net::world_client::Input{t, walk, 0}});

    std::optional<schema::LitterPush> pushed;
    std::vector<std::uint32_t> discovered;
    // Kicks and discoveries may come in either order and between other messages, so a single loop
    // watches for both and ends when each has been seen.
    while (!pushed || discovered.empty()) {
        const auto m = rig.next();
        ASSERT_TRUE(m);
        const auto* e = std::get_if<network::Event>(&m->value);
        if (e == nullptr) continue;
        if (const auto* kicks = std::get_if<schema::LitterKicks>(&e->event->value)) {
            for (const schema::KickEntry& k : kicks->entries) {
                const auto* push = std::get_if<schema::LitterPush>(&k);
                // Other movers kick leaves too. The mover field carries a flag besides the entity
                // number, which has to be set for the comparison; only the first push of this
                // walker is kept.
                if (push != nullptr && push->mover == (entity | schema::LitterPush::kMoverFlag) && !pushed) pushed = *push;
            }
        }
        if (const auto* cells = std::get_if<schema::DiscoveredCells>(&e->event->value)) {
            discovered.insert(discovered.end(), cells->cells.begin(), cells->cells.end());
        }
    }
    // The walker's first push: a quarter of 5 m/s in cm/s, northwards, for
    // the first cell walked into.
    EXPECT_EQ(pushed->strength, 125);
    EXPECT_EQ(pushed->h, qm_core::litter::kPlusZ);
    EXPECT_EQ(pushed->tick_after, pushed->tick + 2);
    // Every newly found cell lies north of where the walk began.
    for (std::uint32_t cell : discovered) EXPECT_GT(cell / 24, (217u + 512u) / 64u);
}

TEST_F(LocalServiceTest, MountingIsAnnouncedAndTheRiderMovesAsItsMount) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    auto set = rig.next();
    ASSERT_TRUE(set);
    const std::uint64_t entity = std::get<network::SessionSet>(set->value).hello->entity;
    const auto dynamic = rig.event<schema::SwitchAndTreeStates>();
    ASSERT_TRUE(dynamic);
    // Standing still, as a client sends every tick.
    for (std::uint32_t t = dynamic->tick + 1; t < dynamic->tick + 400; ++t) {
        // 400 inputs, 20 seconds at 20 Hz, cover the whole test, so that any change in the
        // character's state comes from the mount and not from movement.
        rig.send({qm_net::world_client::Input{t, qm_move::QuantizedInput{}, 0}});
    }
    schema::Intent mount;
    mount.action = 54;
    mount.number = 1;
    mount.tick = dynamic->tick;
    rig.send({qm_net::world_client::Intent{mount}});
    // The announcement comes ahead of the tick it is meant for, so the state is checked
    // separately, by waiting until the character's own state shows the mount.
    const auto change = rig.event<schema::Timed109>();
    ASSERT_TRUE(change);
    EXPECT_EQ(change->entity, entity);
    EXPECT_EQ(change->mount, 1);
    // Far enough ahead that the rider's own prediction meets it.
    EXPECT_GE(change->tick, dynamic->tick + 2);
    const auto riding = own_until(rig, 100, [](const schema::OwnMoveState& own) { return own.mount == 1; });
    ASSERT_TRUE(riding);
    // The same key again gets down.
    mount.number = 2;
    // The same action as before; only the number is new, which marks it as a second press. What it
    // does depends on the state: mounted, the character gets down.
    rig.send({qm_net::world_client::Intent{mount}});
    const auto down = rig.event<schema::Timed109>();
    ASSERT_TRUE(down);
    EXPECT_EQ(down->mount, 0);
    // Compared with the tick of mounting, so the two changes cannot fall on the same tick or in
    // reverse.
    EXPECT_GT(down->tick, change->tick);
    EXPECT_TRUE(own_until(rig, 100, [](const schema::OwnMoveState& own) { return own.mount == 0; }));
}

TEST_F(LocalServiceTest, AUseAtAFlightPointOffersTheFlightPointsByTheirIds) {
    // Restarts the service with the character one metre from the flight point at (250, 250). This
    // has to happen before the sign-in, so that the token and the configurations belong to the
    // service that is running.
    start([](Options& o) { o.spawn = std::array<float, 2>{250.0f, 251.0f}; });
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    const std::vector<std::uint16_t> ids{qm_sample_pack::kFlightPoints[0], qm_sample_pack::kFlightPoints[1]};
    // The list every comer gets. It has to be taken off the link first, or it would pass for the
    // answer to the use further down, which has the same type and the same values.
    const auto known = rig.event<schema::Words>();
    ASSERT_TRUE(known);
    EXPECT_EQ(known->values, ids);
    schema::Intent use;
    use.action = 33;
    use.number = 1;
    rig.send({qm_net::world_client::Intent{use}});
    // The second Words event, and so the answer to the use.
    const auto offer = rig.event<schema::Words>();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->values, ids);
}

TEST_F(LocalServiceTest, TakingFlightAtAFlightPointCarriesTheCharacterAlongTheRoute) {
    // The first flight point stands at (250, 250); the second far to the south-west.
    start([](Options& o) { o.spawn = std::array<float, 2>{250.0f, 251.0f}; });
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    auto set = rig.next();
    ASSERT_TRUE(set);
    const std::uint64_t entity = std::get<network::SessionSet>(set->value).hello->entity;
    const auto first = rig.slice([](std::uint32_t) { return true; });
    ASSERT_TRUE(first);
    // Standing still, as a client sends every tick.
    for (std::uint32_t t = first->header.tick + 1; t < first->header.tick + 400; ++t) {
        // Enough standing inputs for 20 seconds, so the movement seen below is the flight's alone.
        rig.send({qm_net::world_client::Input{t, qm_move::QuantizedInput{}, 0}});
    }
    auto fly = std::make_unique<qm_proto::wire::schema::play::PlayRequest>();
    fly->press = 4;
    // Names the destination by its id; the starting point is not sent and follows from where the
    // character stands.
    fly->action.value = qm_proto::wire::schema::play::action::TakeFlight{qm_sample_pack::kFlightPoints[1]};
    rig.send({qm_net::world_client::Play{std::move(fly)}});
    const auto flight = rig.event<schema::Timed10B>();
    ASSERT_TRUE(flight);
    EXPECT_EQ(flight->entity, entity);
    EXPECT_EQ(flight->value, 900u);  // the route's path
    EXPECT_FALSE(flight->flag);      // flown forwards, from its first point
    // Two seconds in, well on the way south-west.
    const auto away = own_until(rig, 200, [&](const schema::OwnMoveState& own) {
        // From (250, 251) this is over 10 m on each axis, too far for anything but the flight, as
        // all inputs stand still.
        return own.state.position.x < 240.0f && own.state.position.z < 240.0f;
    });
    ASSERT_TRUE(away);
}

TEST_F(LocalServiceTest, AFlightIsRefusedAwayFromAFlightPoint) {
    const std::string token = sign_in();
    ASSERT_FALSE(token.empty());
    WorldRig rig(config(service_->world_config()), tickets_for(token));
    auto fly = std::make_unique<qm_proto::wire::schema::play::PlayRequest>();
    fly->press = 4;
    // The same request as in the test above; only the spawn differs, which is left at its default
    // here.
    fly->action.value = qm_proto::wire::schema::play::action::TakeFlight{qm_sample_pack::kFlightPoints[1]};
    rig.send({qm_net::world_client::Play{std::move(fly)}});
    std::optional<qm_proto::wire::schema::play::PlayEvent> answer;
    while (!answer) {
        const auto m = rig.next();
        ASSERT_TRUE(m);
        // Checked for every message up to the answer, so a flight that began in spite of the
        // refusal would fail the test.
        ASSERT_FALSE(std::holds_alternative<network::Event>(m->value) &&
                     std::holds_alternative<schema::Timed10B>(std::get<network::Event>(m->value).event->value));
        // Other play events may come in between; the press number picks out the answer to this
        // request.
        if (const auto* play = std::get_if<network::Play>(&m->value); play != nullptr && play->event->press == 4) {
            answer = *play->event;
        }
    }
    EXPECT_NE(answer->error, 0u);
}

TEST_F(LocalServiceTest, TheShrineShowsItsSkillsAndTeachesThoseTheCharacterMayLearn) {
    // Service replies do not come through the link's messages: the request takes the sending half
    // of a reply slot with it, and wait() blocks on the other half. The messages waiting in the
    // rig are left untouched.
    const auto ask = [](WorldRig& rig, std::uint32_t number, qm_proto::wire::schema::play::ServiceAction action) {
        auto [sender, receiver] = qm_net::world_client::make_reply_slot<qm_proto::wire::schema::play::MarketReply>();
        auto request = std::make_unique<qm_proto::wire::schema::play::ServiceRequest>();
        request->request = number;
        request->action = std::move(action);
        rig.send({qm_net::world_client::Service{std::move(request), std::move(sender)}});
        return receiver.wait();
    };
    namespace service = qm_proto::wire::schema::play::service;
    {
        // Away from the shrine the folio is not shown.
        const std::string token = sign_in();
        // Lives in a block of its own, so this client is gone before the service is restarted
        // below.
        WorldRig rig(config(service_->world_config()), tickets_for(token));
        // Waits until the character is in the world, since the answer depends on where it stands.
        ASSERT_TRUE(rig.event<schema::Welcome>());
        const auto far = ask(rig, 1, {service::ShrineFolio{}});
        ASSERT_TRUE(far);
        EXPECT_EQ(far->error, "far");
        EXPECT_FALSE(far->shrine);
    }
    start([](Options& o) {
        // One metre south of the shrine, near enough to be served.
        o.spawn = std::array<float, 2>{static_cast<float>(qm_sample_pack::kShrine[0]),
                                       static_cast<float>(qm_sample_pack::kShrine[1]) - 1.0f};
    });
    // Another account with its own pack folder, so nothing from the first half carries over.
    const std::string token = sign_in("bo@example.com");
    WorldRig rig(config(service_->world_config()), tickets_for(token, "pack-bo"));
    ASSERT_TRUE(rig.event<schema::Welcome>());
    const auto shown = ask(rig, 1, {service::ShrineFolio{}});
    ASSERT_TRUE(shown && shown->shrine);
    const auto& folio = *shown->shrine;
    ASSERT_EQ(folio.skills.size(), 5u);
    // Learned from the start, to learn now (level 2, the character is 3),
    // not yet (level 8), and another faith's.
    std::vector<std::uint8_t> states;
    for (const auto& skill : folio.skills) states.push_back(skill.state);
    // One value for each case, in the folio's order: 0 is learned, 1 can be learned now, 2 needs a
    // higher level, 3 belongs to another faith.
    EXPECT_EQ(states, (std::vector<std::uint8_t>{0, 0, 1, 2, 3}));
    // The skill at place 2, the only one with state 1. The reply brings the folio back as it is
    // after learning, so the change can be read from it without asking again.
    const auto learned = ask(rig, 2, {service::ShrineLearn{2}});
    ASSERT_TRUE(learned && learned->shrine);
    EXPECT_FALSE(learned->error);
    EXPECT_EQ(learned->shrine->learned, std::optional<std::uint8_t>(2));
    EXPECT_EQ(learned->shrine->skills[2].state, 0);
    // The skill at place 3, whose level the character has not reached. The folio showed that
    // already, and the service decides it anew when it is asked.
    const auto refused = ask(rig, 3, {service::ShrineLearn{3}});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error, "refused");
}

// A world client whose every ticket is the one given.
std::optional<network::EndReason> end_with_ticket(const qm_net::ClientConfig& world,
                                                  const qm_net::packs::EntryTicket& ticket) {
    // Hands out the same ticket at every try, which a real provider never does. That is what lets
    // the caller present a forged or an already used one.
    qm_net::testing::WorldClientThread client(world, [ticket]() -> asio::awaitable<qm_net::packs::TicketOutcome> {
        co_return ticket;
    });
    std::optional<network::EndReason> reason;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!reason && std::chrono::steady_clock::now() < until) {
        while (auto m = client.link().try_receive()) {
            // An accepted ticket would keep the client running, so it is stopped as soon as the
            // session stands and then ends with kStopped. A refused one ends by itself with its
            // own reason. If neither happens within 20 seconds, the result is empty.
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
    // Flips one bit of the payload and leaves the signature as it was, so the two no longer fit.
    forged.ticket.payload.back() ^= 1;
    const auto refused = end_with_ticket(world, forged);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code(), Code::kRejected);

    // The real ticket still works after the forged copy was turned away: only a ticket that was
    // accepted is used up.
    const auto used = end_with_ticket(world, *ticket);
    ASSERT_TRUE(used);
    EXPECT_EQ(used->code(), Code::kStopped);
    const auto again = end_with_ticket(world, *ticket);
    ASSERT_TRUE(again);
    // The code says only that the world refused; the refusal's kind says why. Here the ticket is
    // genuine and has been used, where the forged one was rejected without such a kind.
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
    // The body starts behind the blank line, four characters after the position found. An answer
    // without one gives an empty string, which cannot equal the archive.
    return body == std::string::npos ? std::string() : answer.substr(body + 4);
}

// Asks as a client of the given release number and returns the offer. An empty result can mean
// that there is nothing newer or that the exchange failed; in the second case a failure has been
// recorded as well.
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
    // A fixed pattern over all byte values, zeros and line ends included, so that a transfer which
    // treated the archive as text would change it. Byte 8, for example, is 1048 >> 3 = 131.
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>((i * 131) >> 3);
    {
        // The block closes the file, and so writes out what is still buffered, before the service
        // opens it.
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
    // Hashes the bytes in memory and not the file, so the digest is checked against what the test
    // meant to publish.
    const auto digest = qm_formats::manifest::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), offered->sha256.begin()));
    // Fetches the archive from the address in the offer, which therefore has to be usable as it
    // stands.
    EXPECT_EQ(http_get(offered->url), archive);

    // An equal number gets no offer, and neither does a higher one: a client is never led back to
    // an older release.
    for (const std::uint32_t own : {7u, 8u}) EXPECT_EQ(ask_release(*config, own), std::nullopt) << own;
}

TEST(LocalServiceRelease, RefusesAMissingOrEmptyArchive) {
    TempFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder / "pack"));
    // Creates the file and leaves it empty; the temporary stream closes it at the end of the
    // statement.
    std::ofstream(folder / "empty.zip").flush();
    for (const char* name : {"missing.zip", "empty.zip"}) {
        Options o;
        o.pack = folder / "pack";
        o.state = folder / "state";
        o.release = ReleaseFile{folder / name, 7};
        o.console = [](const std::string&) {};
        const auto started = LocalService::start(std::move(o));
        // A bad archive stops the service from starting at all, so the mistake shows at once and
        // not when the first client asks for the release.
        ASSERT_FALSE(started) << name;
        EXPECT_NE(started.error().find("release archive"), std::string::npos) << started.error();
    }
}

}  // namespace
}  // namespace qm_local_service
