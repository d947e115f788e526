// The app's side of the world session: scripted message sequences drained
// through a real app channel, with a recording stand-in for the renderer and
// a test panel layer on a clock the test moves.
#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/mirror/live_forest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <limits>

#include "../../play/fixture.hpp"
#include "qm_client/front/entry_notice.hpp"
#include "qm_core/macros.hpp"

namespace qm_client::walk::app_session {
namespace {

namespace app = session::app;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Messages = std::vector<session::AppMessage>;

// Records what the session asks of the renderer. Kicks go into a list of their own and not into
// calls, so a test can compare calls as a whole without counting the kick traffic that drains
// cause on the side.
struct FakeWorld final : WorldView {
    bool scene = true;
    // While this is set, apply_forest_chunk hands it back as the error and records nothing, so a
    // refused chunk leaves no trace in calls.
    std::optional<std::string> refuse_forest;
    std::vector<std::string> calls;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::vector<std::pair<qm_core::litter::CellKey, std::uint64_t>>>>
        kicks;

    std::expected<void, std::string> set_prepared(std::unique_ptr<qm_render::gpu::PreparedWorld>) override {
        calls.push_back("set_prepared");
        return {};
    }
    void reset_live_forest() override { calls.push_back("reset_live_forest"); }
    std::expected<void, std::string> apply_forest_chunk(const schema::ForestChunk& chunk, std::uint32_t tick,
                                                        std::uint32_t, float) override {
        if (refuse_forest) return std::unexpected(*refuse_forest);
        calls.push_back("forest " + std::to_string(chunk.tile_x) + "," + std::to_string(chunk.tile_z) + " at " +
                        std::to_string(tick));
        return {};
    }
    bool has_scene() const override { return scene; }
    void receive_kicks(std::uint32_t tick, std::uint32_t rate,
                       std::span<const std::pair<qm_core::litter::CellKey, std::uint64_t>> entries) override {
        // The span is a view of the caller's entries, so they are copied out here; the tests read
        // them after the drain has returned.
        kicks.emplace_back(tick, rate, std::vector(entries.begin(), entries.end()));
    }
};

// Holds the session together with everything its services point at. services() gives out raw
// pointers to members and lambdas that capture this, so a Rig has to stay where it is for as long
// as a drain runs. The services are built anew for each drain, so a test may move the clock or
// change a flag between two feeds and the next one sees it.
struct Rig {
    play::testing::Panel panel;
    FakeWorld world;
    qm_core::macros::MacroDispatcher macros;
    AppSession app;
    std::vector<std::pair<Stream, std::string>> trace;
    int releases = 0;
    std::vector<std::array<float, 2>> points;
    std::vector<MapLabel> labels;
    bool with_panel = true;
    bool with_world = true;
    std::uint32_t entry_stage = 2;

    Services services() {
        Services s;
        s.now = panel.clock.now;
        // Reckoned from the test clock at each call, so the origin lies 10 s back in every drain,
        // however far a test has advanced the clock.
        s.origin = panel.clock.now - seconds(10);
        s.panel = with_panel ? panel.ui.get() : nullptr;
        s.macros = &macros;
        s.renderer = with_world ? &world : nullptr;
        s.entry_stage = entry_stage;
        // An empty list goes in as a null pointer, so the tests that set no points also run the
        // session without a point table.
        s.service_points = points.empty() ? nullptr : &points;
        s.map_labels = labels;
        s.release_input = [this] { ++releases; };
        s.trace = [this](Stream stream, std::string_view line) { trace.emplace_back(stream, std::string(line)); };
        return s;
    }
    // Queues the whole list before the session reads any of it, so one drain sees all the
    // messages. The channel lives for this call alone: whatever an error leaves queued goes with
    // it. A test that looks at the remainder makes its own channel.
    std::expected<void, DrainError> drain(Messages messages) {
        auto [tx, rx] = session::AppChannel::make();
        for (auto& m : messages) tx.send(std::move(m));
        return app.drain(rx, services());
    }
    // For scripts that must drain without an error. The ASSERT needs a function returning void and
    // leaves just this helper when it fails; the test that called it runs on.
    void feed(Messages messages) {
        auto r = drain(std::move(messages));
        ASSERT_TRUE(r.has_value()) << r.error().detail;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& l : panel->world_hud.chat.lines) out.push_back(l.text);
        return out;
    }
};

// Takes its argument by value and moves it on, because some messages hold a unique_ptr and cannot
// be copied.
session::AppMessage msg(auto value) { return session::AppMessage{std::move(value)}; }

// A message list built in place: the messages own boxes, so no list of them copies.
template <class... M>
Messages script(M&&... messages) {
    // The comma fold appends from left to right, so the order of the arguments is the order in
    // which the session receives the messages.
    Messages out;
    (out.push_back(std::forward<M>(messages)), ...);
    return out;
}

schema::play::Character character(std::int64_t id, std::array<float, 3> position = {}) {
    schema::play::Character c;
    c.id = id;
    c.position = position;
    return c;
}

// Entity states count in 64ths of a metre: 40 m is stored as 2560, and position() gives back 40.0.
schema::EntityState state_at(std::int32_t x_m) {
    schema::EntityState s;
    s.x = x_m * 64;
    return s;
}

// A view whose displayed place and simulated state agree, with one tick for both counters. Tests
// in which the two places differ, or z matters, set state.position afterwards.
app::OwnView view_at(std::uint32_t tick, float x, Instant at = {}) {
    app::OwnView v;
    v.last_tick = tick;
    v.authoritative_tick = tick;
    v.displayed = {x, 0, 0};
    v.state.position = {x, 0, 0};
    v.at = at;
    return v;
}

// ---------------------------------------------------------------- drain

TEST(AppSessionDrain, AnEndBehindOtherMessagesAppliesThemAndLeavesTheRestQueued) {
    // Uses its own channel instead of the rig's drain, so that the receiver is still there at the
    // end to show the unread push.
    Rig rig;
    auto [tx, rx] = session::AppChannel::make();
    tx.send(msg(app::DoorPush{}));
    tx.send(msg(app::WalkDone{7}));
    tx.send(msg(app::Ended{"world_lost", "link closed"}));
    tx.send(msg(app::DoorPush{}));
    const auto r = rig.app.drain(rx, rig.services());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().ended);
    EXPECT_EQ(r.error().key, "world_lost");
    EXPECT_EQ(r.error().detail, "link closed");
    EXPECT_EQ(rig.app.cues, std::vector<std::string>{"door_push"});
    EXPECT_EQ(rig.app.walk_done, 7u);
    // The message behind the end waits for the next call.
    EXPECT_TRUE(rx.try_receive().has_value());
}

TEST(AppSessionDrain, AGoneSenderIsAnEmptyChannel) {
    Rig rig;
    auto [tx, rx] = session::AppChannel::make();
    tx.send(msg(app::DoorPush{}));
    { auto gone = std::move(tx); }
    // The first drain still gets the push queued before the sender went; the second finds nothing
    // queued and nobody to send more. Neither counts as an error, so losing the sender does not by
    // itself end a session: that takes an Ended message.
    EXPECT_TRUE(rig.app.drain(rx, rig.services()).has_value());
    EXPECT_TRUE(rig.app.drain(rx, rig.services()).has_value());
    EXPECT_EQ(rig.app.cues.size(), 1u);
}

TEST(AppSessionDrain, NineDoorPushesLeaveEightCues) {
    Rig rig;
    Messages nine;
    for (int i = 0; i < 9; ++i) nine.push_back(msg(app::DoorPush{}));
    // All nine arrive in one drain, so it is the session's limit of eight that shortens the list
    // and not a reader taking cues out between frames.
    rig.feed(std::move(nine));
    EXPECT_EQ(rig.app.cues, std::vector<std::string>(8, "door_push"));
}

TEST(AppSessionDrain, TraceLinesComeInTheOrderOfTheirMessages) {
    Rig rig;
    auto pack = std::make_unique<session::PreparedPack>();
    pack->centre = {3, -2};
    pack->tiles = 9;
    pack->background_ms = 12.5;
    auto event = std::make_unique<schema::play::PlayEvent>();
    // Tiles are 512 m wide and counted by rounding down: 1600 / 512 = 3.1 gives 3, and -700 / 512
    // = -1.4 gives -2. Rounding towards zero would give -1 for z, so the negative coordinate
    // guards that step.
    event->character = character(77, {1600, 4, -700});
    Messages script;
    script.push_back(msg(app::Link{{LinkKind::Queued, 3}}));
    script.push_back(msg(app::Prepared{std::move(pack)}));
    script.push_back(msg(app::Play{std::move(event)}));
    script.push_back(msg(app::Link{{LinkKind::InWorld, 0}}));
    rig.feed(std::move(script));
    ASSERT_EQ(rig.trace.size(), 4u);
    EXPECT_EQ(rig.trace[0], (std::pair{Stream::kOut, std::string("walk link=Queued(3)")}));
    EXPECT_EQ(rig.trace[1].first, Stream::kOut);
    // The activation time is measured while the test runs, so the comparison stops at its label
    // and leaves the number open.
    EXPECT_TRUE(rig.trace[1].second.starts_with(
        "m3b_stream_upload tile=TileKey { x: 3, z: -2 } resident_tiles=9 background_ms=12.500 activation_ms="))
        << rig.trace[1].second;
    // This line goes to the error stream, the others to the output stream. Its resident_tiles is 0
    // although the pack above reported 9, so the two figures do not come from the same place.
    EXPECT_EQ(rig.trace[2], (std::pair{Stream::kErr, std::string("entry_ground accepted tile=TileKey { x: 3, z: -2 } "
                                                                 "tile_resident=false resident_tiles=0 "
                                                                 "coarse=planet_and_continent")}));
    EXPECT_EQ(rig.trace[3], (std::pair{Stream::kOut, std::string("walk link=InWorld")}));
    // The entry lets go of input once; the change to InWorld after it adds no release.
    EXPECT_EQ(rig.releases, 1);
    ASSERT_TRUE(rig.app.entered);
    EXPECT_EQ(rig.app.entered->entity, 77u);
    EXPECT_TRUE(rig.app.entry_taken);
}

TEST(AppSessionDrain, AnEnteredCharacterOutsideStageTwoOnlyReachesThePanel) {
    Rig rig;
    // The stage is read from the services at each drain, so setting it before the feed is enough.
    // Outside stage two the panel still takes the character, but there is no entry line, no
    // release of input and no entered entity.
    rig.entry_stage = 1;
    auto event = std::make_unique<schema::play::PlayEvent>();
    event->character = character(77);
    rig.feed(script(msg(app::Play{std::move(event)})));
    EXPECT_TRUE(rig.trace.empty());
    EXPECT_EQ(rig.releases, 0);
    EXPECT_FALSE(rig.app.entered);
    EXPECT_TRUE(rig.panel->play_state.character.has_value());
}

TEST(AppSessionDrain, ACharacterIdThatIsNotPositiveEndsTheDrain) {
    // The lowest 64-bit value is in the list because it has no positive counterpart: code that
    // negated an id before testing it would overflow there.
    for (std::int64_t id : {std::int64_t{0}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
        Rig rig;
        auto event = std::make_unique<schema::play::PlayEvent>();
        event->character = character(id);
        const auto r = rig.drain(script(msg(app::Play{std::move(event)}), msg(app::DoorPush{})));
        ASSERT_FALSE(r.has_value()) << id;
        // An invalid id is a drain error and not the end the world announced, so ended stays false
        // and the detail says what was wrong.
        EXPECT_FALSE(r.error().ended);
        EXPECT_FALSE(r.error().detail.empty());
        EXPECT_TRUE(rig.app.cues.empty());
        // The panel must not have seen the event, so the id has to be checked before the event is
        // passed on. The push behind it is not applied either.
        EXPECT_FALSE(rig.panel->play_state.character.has_value());
    }
}

TEST(AppSessionDrain, LinkLinesOnlyForChanges) {
    struct Case {
        std::vector<LinkState> states;
        std::vector<std::string> lines;
    };
    // The number in the queue is part of the state: going from 5 to 4 is a change and gets a line,
    // a second 4 does not. Entering gives no line when it is the first state to arrive.
    const std::vector<Case> cases = {
        {{{LinkKind::Entering, 0}}, {}},
        {{{LinkKind::Queued, 5}, {LinkKind::Queued, 4}, {LinkKind::Queued, 4}},
         {"walk link=Queued(5)", "walk link=Queued(4)"}},
        {{{LinkKind::InWorld, 0}, {LinkKind::Reconnecting, 0}, {LinkKind::Reconnecting, 0}},
         {"walk link=InWorld", "walk link=Reconnecting"}},
    };
    for (const Case& c : cases) {
        Rig rig;
        Messages script;
        for (const LinkState& s : c.states) script.push_back(msg(app::Link{s}));
        rig.feed(std::move(script));
        std::vector<std::string> lines;
        for (const auto& [stream, line] : rig.trace) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(AppSessionDrain, TheStopStateLastsFromStoppingToBeingBackInTheWorld) {
    Rig rig;
    rig.feed(script(msg(app::Announcement{{schema::Announcement::Kind::kCountdown, schema::Announcement::Reason::kMaintenance,
                                     300, "new bridges"}}),
              msg(app::Stopping{}), msg(app::Link{{LinkKind::Reconnecting, 0}})));
    EXPECT_TRUE(rig.app.stopping);
    EXPECT_EQ(rig.app.stop_reason, 2);
    EXPECT_EQ(rig.app.stop_text, "new bridges");
    // By now the countdown has left the panel. Its reason and text live on in the session, which
    // is how link_status can still name maintenance while the link is down.
    EXPECT_FALSE(rig.panel->stop.has_value());
    EXPECT_EQ(rig.app.link_status(), "world_stopped_maintenance");
    rig.feed(script(msg(app::Link{{LinkKind::InWorld, 0}})));
    EXPECT_FALSE(rig.app.stopping);
    // 255 stands for no reason. Coming back into the world clears the flag and the reason
    // together, so a later loss of the link is not blamed on the old stop.
    EXPECT_EQ(rig.app.stop_reason, 255);
    EXPECT_EQ(rig.app.link_status(), "world_connecting");

    // Here the world stops without having announced it. The reason keeps its 255, and the status
    // falls back to the plain text without a reason.
    Rig bare;
    bare.feed(script(msg(app::Stopping{}), msg(app::Link{{LinkKind::Reconnecting, 0}})));
    EXPECT_EQ(bare.app.stop_reason, 255);
    EXPECT_EQ(bare.app.link_status(), "world_stopped");
}

TEST(AppSessionDrain, AReconnectWithACharacterInTheWorldLetsGoOfInput) {
    Rig rig;
    auto event = std::make_unique<schema::play::PlayEvent>();
    event->character = character(5);
    rig.feed(script(msg(app::Play{std::move(event)}), msg(app::Link{{LinkKind::Reconnecting, 0}})));
    // One release comes from the entry and one from the reconnect. The reconnect also clears
    // entered, and reconnected_in_world keeps the fact that a character was in the world when the
    // link went.
    EXPECT_EQ(rig.releases, 2);
    EXPECT_TRUE(rig.app.reconnected_in_world);
    EXPECT_FALSE(rig.app.entered);
}

// ---------------------------------------------------------------- world state

TEST(AppSessionWorld, FlightPointsAreKeptOnceAndNamedByTheNearestLabel) {
    Rig rig;
    // The id of a flight point is its index here: 5 is (100, 100) and 7 is (-50, 0). The table has
    // eight entries, so 400 has no place and gets no name, though it stays in the list of offered
    // ids.
    rig.points = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {100, 100}, {0, 0}, {-50, 0}};
    // Hidden lies exactly on point 5 but is flagged, so Mill, some 11 m off, names it. Ford and
    // Also Ford are both 10 m from point 7; on a tie the earlier label wins.
    rig.labels = {{"Far", 1000, 1000, false}, {"Hidden", 100, 100, true}, {"Mill", 90, 95, false},
                  {"Ford", -40, 0, false}, {"Also Ford", -60, 0, false}};
    rig.feed(script(msg(app::FlightPoints{{7}}), msg(app::FlightPoints{{5, 7, 5, 400}})));
    // Ids stay in the order of their first arrival: 7 came with the first message, so the second
    // adds 5 and 400 behind it and its repeats add nothing.
    EXPECT_EQ(rig.app.flight_points, (std::vector<std::uint16_t>{7, 5, 400}));
    const std::map<std::uint16_t, std::string> names = {{5, "Mill"}, {7, "Ford"}};
    EXPECT_EQ(rig.panel->flight_names, names);
}

TEST(AppSessionWorld, AHugeFlightPointOfferKeepsEachIdOnce) {
    Rig rig;
    rig.with_panel = false;
    app::FlightPoints offer;
    // Counts down from 65535 to 0 and starts over, so each id comes four or five times. Searching
    // the kept list for each of the 300,000 ids would take roughly ten thousand million
    // comparisons, so the size also guards against a slow way of finding repeats.
    for (std::uint32_t i = 0; i < 300'000; ++i) offer.ids.push_back(static_cast<std::uint16_t>(65535 - i % 65536));
    rig.feed(script(msg(app::FlightPoints{{9}}), msg(std::move(offer))));
    ASSERT_EQ(rig.app.flight_points.size(), 65536u);
    // 9 was held before the offer and keeps its place at the front. The rest follow in the order
    // of the first pass, which ends with 0.
    EXPECT_EQ(rig.app.flight_points[0], 9);
    EXPECT_EQ(rig.app.flight_points[1], 65535);
    EXPECT_EQ(rig.app.flight_points.back(), 0);
}

TEST(AppSessionWorld, DiscoveryCellsInsideTheGridOnly) {
    struct Case {
        std::uint16_t width, height;
        std::size_t bytes;
        std::vector<std::uint32_t> cells;
        std::vector<std::uint8_t> expected;
        bool changed;
    };
    // A cell is bit cell % 8 of byte cell / 8. Cell 9 is bit 1 of byte 1, so the bytes become {0,
    // 2}; cell 3 is bit 3 of byte 0, so 8. A 4 by 4 grid ends at cell 15, which puts 16, 17 and
    // the largest number outside it. A list with no cell inside leaves changed false.
    const std::vector<Case> cases = {
        {4, 4, 2, {17}, {0, 0}, false},
        {4, 4, 2, {9}, {0, 2}, true},
        {4, 4, 2, {0xFFFFFFFFu, 16, 3}, {8, 0}, true},
        // A grid whose buffer is shorter than its cells claim: bits past it are ignored.
        {100, 100, 1, {7, 8, 9999}, {0x80}, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        qm_proto::wire::discovery::Discovery grid;
        // The key has bits set in both its 32-bit halves, so a copy through a narrower type would
        // not compare equal below.
        grid.key = 0xFFFFFFF8'00000003u;
        grid.width = c.width;
        grid.height = c.height;
        grid.cells.assign(c.bytes, 0);
        rig.feed(script(msg(app::Discovery{{}, grid})));
        // The key places the grid on the map: it is kept with the cells.
        EXPECT_EQ(rig.app.discovery.key, grid.key);
        EXPECT_TRUE(rig.app.discovery.changed);
        // Receiving a grid sets the flag by itself. It is cleared here so that the check after the
        // next message speaks for the cells alone.
        rig.app.discovery.changed = false;
        rig.feed(script(msg(app::Discovery{c.cells, std::nullopt})));
        EXPECT_EQ(rig.app.discovery.bits, c.expected);
        EXPECT_EQ(rig.app.discovery.changed, c.changed);
    }
}

TEST(AppSessionWorld, TheClockAnchorFollowsSmallLagsAndResetsOnLargeOnes) {
    struct Case {
        milliseconds after;
        std::uint32_t tick;
        bool reset;
        double moved_s;
    };
    // The lag is the tick received less the tick foreseen from the anchor, which is tick 100 at r.
    // One second later 130 is foreseen, so 129 lags by -1 and 89 by -41; after 1.05 s it is 131.5,
    // so 132 is half a tick ahead. The small lag moves the anchor by a hundredth of itself: 0.01
    // ticks of 1/30 s, about 0.33 ms later. The large ones make the new clock message the anchor.
    const std::vector<Case> cases = {
        {milliseconds(1000), 129, false, 1.0 / 30 * 0.01},  // lag -1
        {milliseconds(1000), 130, false, 0},                // lag 0
        {milliseconds(1000), 89, true, 0},                  // lag -41
        {milliseconds(1000), 130, false, 0},
        {milliseconds(1050), 132, true, 0},  // lag +0.5
    };
    for (const Case& c : cases) {
        Rig rig;
        // The tick rate is what turns elapsed time into foreseen ticks. It is set by hand here
        // because no Welcome is sent.
        rig.app.tick_rate = 30;
        const Instant r = rig.panel.clock.now;
        rig.feed(script(msg(app::Clock{r, 100}), msg(app::Clock{r + c.after, c.tick})));
        ASSERT_TRUE(rig.app.anchor);
        if (c.reset) {
            EXPECT_EQ(rig.app.anchor->at, r + c.after);
            EXPECT_EQ(rig.app.anchor->tick, c.tick);
        } else {
            EXPECT_EQ(rig.app.anchor->tick, 100u);
            // The moved anchor is a clock time and so rounded to the clock's own step; the
            // tolerance leaves room for that.
            EXPECT_NEAR(std::chrono::duration<double>(rig.app.anchor->at - r).count(), c.moved_s, 1e-8);
        }
    }
}

TEST(AppSessionWorld, TheWelcomeSetsTheRateAndTheHeadingInRadians) {
    Rig rig;
    // A heading divides the full turn into 65536 steps, so 16384 is a quarter turn, or pi / 2.
    rig.feed(script(msg(app::Welcome{30, 16384, 12, 40})));
    EXPECT_EQ(rig.app.tick_rate, 30u);
    EXPECT_EQ(rig.app.roll_duration, 12);
    EXPECT_EQ(rig.app.roll_cooldown, 40);
    ASSERT_TRUE(rig.app.welcome_heading);
    EXPECT_DOUBLE_EQ(*rig.app.welcome_heading, std::numbers::pi / 2);
}

TEST(AppSessionWorld, TheEnvironmentKeepsWhetherOneCameBefore) {
    Rig rig;
    schema::Environment first;
    first.rain = 0.25f;
    schema::Environment second;
    second.rain = 0.5f;
    rig.feed(script(msg(app::Environment{first})));
    EXPECT_FALSE(rig.app.environment_had_previous);
    // Time moves between the two messages so that environment_at can be told apart: it has to be
    // the time of the second drain, not of the first.
    rig.panel.clock.advance(seconds(3));
    rig.feed(script(msg(app::Environment{second})));
    EXPECT_TRUE(rig.app.environment_had_previous);
    ASSERT_TRUE(rig.app.environment);
    EXPECT_EQ(rig.app.environment->rain, 0.5f);
    EXPECT_EQ(rig.app.environment_at, rig.panel.clock.now);
}

// Makes a chunk of plant sites of class 1, leaving its tile z and chunk number at their defaults.
// The tests find it in live_forest under ForestKey{x, 0, 0, 1}. An empty list of states makes a
// chunk that clears its key.
schema::ForestChunk sites_chunk(std::int32_t x, std::uint32_t tick, std::vector<std::uint8_t> states) {
    schema::ForestChunk chunk;
    chunk.tile_x = x;
    chunk.tick = tick;
    chunk.body = schema::PlantSites{1, std::move(states)};
    return chunk;
}

TEST(AppSessionWorld, ForestChunksWaitForTheirTickAcrossTheWrap) {
    Rig rig;
    rig.app.current_tick = 0xFFFFFFF0u;
    // Tick 5 is 21 ticks ahead of 0xFFFFFFF0: 16 up to the wrap and 5 beyond. A plain comparison
    // would take 5 for long past and apply the chunk at once. The second chunk carries the current
    // tick itself and is due, so it overtakes the first.
    rig.feed(script(msg(app::ForestChunk{sites_chunk(1, 5, {1})}), msg(app::ForestChunk{sites_chunk(2, 0xFFFFFFF0u, {1})})));
    EXPECT_EQ(rig.world.calls, std::vector<std::string>{"forest 2,0 at 4294967280"});
    EXPECT_EQ(rig.app.pending_forest.size(), 1u);
    rig.app.current_tick = 5;
    // No message is needed to release a waiting chunk: each drain looks through the pending ones,
    // even when its channel is empty.
    rig.feed(script());
    EXPECT_EQ(rig.world.calls.back(), "forest 1,0 at 5");
    EXPECT_TRUE(rig.app.pending_forest.empty());
    EXPECT_EQ(rig.app.live_forest.size(), 2u);
    // An empty sites chunk takes its key out after the renderer saw it.
    rig.feed(script(msg(app::ForestChunk{sites_chunk(1, 5, {})})));
    EXPECT_EQ(rig.world.calls.back(), "forest 1,0 at 5");
    EXPECT_EQ(rig.app.live_forest.size(), 1u);
    EXPECT_TRUE(rig.app.live_forest.contains(ForestKey{2, 0, 0, 1}));
}

TEST(AppSessionWorld, ARefusedForestChunkEndsTheDrainAndDropsTheRest) {
    Rig rig;
    rig.world.refuse_forest = "forest sites out of range";
    // Both chunks are due and the refusal of the first ends the work on them. The second is
    // neither tried again later nor kept, so pending_forest is empty afterwards.
    const auto r = rig.drain(script(msg(app::ForestChunk{sites_chunk(1, 0, {1})}), msg(app::ForestChunk{sites_chunk(2, 0, {1})})));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().detail, "forest sites out of range");
    EXPECT_TRUE(rig.app.pending_forest.empty());
    // The renderer is asked before a chunk is stored. A refused chunk therefore never enters
    // live_forest, from where it would be sent again to the next prepared world.
    EXPECT_TRUE(rig.app.live_forest.empty());
}

// A new world gets the live forest of its own tiles again; the chunks of
// tiles outside its window are let go, so the map stays as small as the
// window however far the character travels.
TEST(AppSessionWorld, APreparedWorldGetsTheLiveForestOfItsTilesAndTheKnownKicks) {
    Rig rig;
    rig.app.tick_rate = 30;
    rig.app.current_tick = 40;
    rig.feed(script(msg(app::ForestChunk{sites_chunk(4, 0, {1})}), msg(app::ForestChunk{sites_chunk(9, 0, {1})})));
    // Laid out as value() further down does it: tick 30 in the low 32 bits and strength 9 above
    // them. The shift binds tighter than the bitwise or.
    rig.app.kicks.cells[{{0, 0}, 1}] = 30 | std::uint64_t{9} << 32;
    rig.world.calls.clear();
    auto pack = std::make_unique<session::PreparedPack>();
    // These keys are the window of the new world. Tile 4 has a live chunk and is sent again; tile
    // 5 has none, so nothing is sent for it; tile 9 is not in the window, so its chunk is let go.
    pack->forest[{4, 0}] = session::ForestTile{};
    pack->forest[{5, 0}] = session::ForestTile{};
    rig.feed(script(msg(app::Prepared{std::move(pack)})));
    // The chunk goes out again with the current tick, 40, and not with the tick at which it first
    // arrived.
    EXPECT_EQ(rig.world.calls, (std::vector<std::string>{"forest 4,0 at 40"}));
    EXPECT_EQ(rig.app.live_forest.size(), 1u);
    EXPECT_TRUE(rig.app.live_forest.contains(ForestKey{4, 0, 0, 1}));
    EXPECT_EQ(rig.app.worlds_prepared, 1u);
    ASSERT_EQ(rig.world.kicks.size(), 1u);
    // The kicks held by the session go to the new world in one call, marked with the current tick.
    EXPECT_EQ(std::get<0>(rig.world.kicks[0]), 40u);
    EXPECT_EQ(std::get<2>(rig.world.kicks[0]).size(), 1u);
}

TEST(AppSessionWorld, ARejoinForgetsThePreviousSession) {
    Rig rig;
    rig.app.tick_rate = 30;
    // Leaves something behind in each container checked below. The chunk of tick 999 lies far
    // ahead of the session's tick, so it is still waiting when the rejoin comes; the exact list of
    // calls further down shows that it never reached the renderer.
    rig.feed(script(msg(app::DoorPush{}), msg(app::EntityName{"Ada", 9}), msg(app::ForestChunk{sites_chunk(1, 999, {1})}),
              msg(app::Clock{rig.panel.clock.now, 3}),
              msg(app::PredictedKick{1, 10, {{0, 0}, 1}, 400, 2}), msg(app::Blows{{session::Blow{}}})));
    rig.feed(script(msg(app::Rejoined{})));
    EXPECT_TRUE(rig.app.cues.empty());
    EXPECT_TRUE(rig.app.entities.empty());
    EXPECT_TRUE(rig.app.pending_forest.empty());
    EXPECT_TRUE(rig.app.kicks.predicted.empty());
    EXPECT_TRUE(rig.app.blows.empty());
    EXPECT_FALSE(rig.app.anchor);
    EXPECT_EQ(rig.world.calls, std::vector<std::string>{"reset_live_forest"});
    EXPECT_EQ(rig.app.rejoins, 1u);
}

// The ground-laid shapes the app keeps: the newest 32, oldest first.
TEST(AppSessionWorld, LaidShapesKeepTheNewestThirtyTwo) {
    Rig rig;
    std::vector<lay::Relief> arrived;
    for (int i = 0; i < 40; ++i) {
        // The x of the centre is the shape's number, so the ends of the list tell which ones were
        // dropped: 40 arrive, 0 to 7 go, 8 to 39 stay.
        blows::GroundShape shape;
        shape.centre = {static_cast<float>(i), 0, 0};
        shape.radius = 2;
        arrived.emplace_back(shape, std::make_shared<const lay::Lay>(lay::flat(shape)));
    }
    rig.feed(script(msg(app::GroundLays{arrived})));
    ASSERT_EQ(rig.app.lays.size(), 32u);
    EXPECT_EQ(rig.app.lays.front().first.centre[0], 8.0f);
    EXPECT_EQ(rig.app.lays.back().first.centre[0], 39.0f);
}

// ---------------------------------------------------------------- live forest

// Each forest method as it was called, with its arguments.
struct RecordingForest final : LiveForest {
    std::vector<std::string> calls;
    std::optional<std::string> refuse;

    void enable_live_forest() override { calls.push_back("enable"); }
    std::expected<void, std::string> set_forest_sites(std::int32_t x, std::int32_t z, std::uint8_t chunk,
                                                      std::uint8_t plant_class, std::span<const std::uint8_t> states,
                                                      float start) override {
        // The call is recorded before it is refused, unlike in FakeWorld, so a refused call still
        // shows that this method was reached.
        calls.push_back("sites " + place(x, z, chunk) + " class " + std::to_string(plant_class) + " of " +
                        std::to_string(states.size()) + " from " + std::to_string(start));
        if (refuse) return std::unexpected(*refuse);
        return {};
    }
    void set_forest_cover(std::int32_t x, std::int32_t z, std::uint8_t chunk, std::uint64_t cover) override {
        // Sixteen hex digits and the closing zero need 17 characters. The digits are padded with
        // zeros so that each byte of the cover keeps its place in the text.
        char hex[24];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(cover));
        calls.push_back("cover " + place(x, z, chunk) + " " + hex);
    }
    void set_overview_cover(std::int32_t x, std::int32_t z, std::span<const std::uint8_t> cover) override {
        // An overview belongs to a whole tile, so there is no chunk number to record and the text
        // has #0 in its place. The front is read only when there is one, since front() of an empty
        // span is undefined.
        calls.push_back("overview " + place(x, z, 0) + " of " + std::to_string(cover.size()) + " first " +
                        std::to_string(cover.empty() ? 0 : cover.front()));
    }
    std::expected<void, std::string> set_crown_history(std::int32_t x, std::int32_t z, std::uint8_t chunk,
                                                       std::span<const qm_render::gpu::CrownEntry> entries) override {
        std::string line = "crowns " + place(x, z, chunk);
        for (const auto& e : entries) {
            line += " " + std::to_string(e.tick) + "/" + std::to_string(e.site) + "/" + std::to_string(e.state);
        }
        calls.push_back(line);
        if (refuse) return std::unexpected(*refuse);
        return {};
    }

    static std::string place(std::int32_t x, std::int32_t z, std::uint8_t chunk) {
        return std::to_string(x) + "," + std::to_string(z) + "#" + std::to_string(chunk);
    }
};

// Gives all kinds of body the same address and tick, so a case differs from the others by its body
// alone. The tile x is negative so that a lost sign would show in the recorded text.
schema::ForestChunk chunk_of(decltype(schema::ForestChunk::body) body) {
    schema::ForestChunk chunk;
    chunk.tile_x = -1;
    chunk.tile_z = 2;
    chunk.chunk = 17;
    chunk.tick = 100;
    chunk.body = std::move(body);
    return chunk;
}

struct ForestCase {
    std::string name;
    schema::ForestChunk chunk;
    std::string call;  // what follows the switch to the live forest
};

// GoogleTest finds this overload by the type of its argument and prints the name of the case;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const ForestCase& c, std::ostream* out) { *out << c.name; }

class ForestChunkKinds : public ::testing::TestWithParam<ForestCase> {};

// At tick 160 and 30 ticks a second, with the app's clock at 10 s.
TEST_P(ForestChunkKinds, SwitchTheLiveForestOnThenReachTheirOwnMethod) {
    RecordingForest forest;
    ASSERT_TRUE(apply_forest_chunk(forest, GetParam().chunk, 160, 30, 10.0f));
    // The whole list is compared, so the switch has to come first, the chunk must reach one
    // method, and no other method may be called.
    EXPECT_EQ(forest.calls, (std::vector<std::string>{"enable", GetParam().call}));
}

schema::TileCover overview() {
    schema::TileCover cover;
    cover.cells.fill(9);
    return cover;
}

// The first cover byte is the lowest of the 64-bit number, so 1, 2, ... 0xfe reads backwards as
// fe07060504030201. Crown states are recorded in decimal: 0x42 is 66 and 0x12 is 18. The case
// names become part of the test names and must be unique and hold nothing but letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    LiveForest, ForestChunkKinds,
    ::testing::Values(
        // Sites changed two seconds before the tick the app is at.
        ForestCase{"SitesStampedWithWhenTheyChanged", chunk_of(schema::PlantSites{3, {0x41, 240}}),
                   "sites -1,2#17 class 3 of 2 from 8.000000"},
        ForestCase{"CoverBytesInKindOrder", chunk_of(schema::FixedRecord{{1, 2, 3, 4, 5, 6, 7, 0xfe}}),
                   "cover -1,2#17 fe07060504030201"},
        ForestCase{"OverviewWhole", chunk_of(overview()), "overview -1,2#0 of 256 first 9"},
        ForestCase{"CrownsInEntryOrder",
                   chunk_of(schema::CrownHistory{{{70, 4, 0x42}, {90, 4, 240}, {95, 0, 0x12}}}),
                   "crowns -1,2#17 70/4/66 90/4/240 95/0/18"}),
    [](const ::testing::TestParamInfo<ForestCase>& info) { return info.param.name; });

TEST(LiveForest, RefusalsComeBackAsTheyAreAndAClassPastFourIsUnknown) {
    RecordingForest forest;
    forest.refuse = "forest site count differs from client pack";
    const auto sites = apply_forest_chunk(forest, chunk_of(schema::PlantSites{0, {1}}), 100, 20, 1.0f);
    ASSERT_FALSE(sites);
    EXPECT_EQ(sites.error(), "forest site count differs from client pack");
    forest.refuse = "unknown crown site";
    const auto crowns = apply_forest_chunk(forest, chunk_of(schema::CrownHistory{{{1, 9, 0}}}), 100, 20, 1.0f);
    ASSERT_FALSE(crowns);
    EXPECT_EQ(crowns.error(), "unknown crown site");

    forest.calls.clear();
    // The live forest is switched on before the class is looked at, so enable is recorded here
    // too; the error comes before the sites are passed on. Class 0 above shows that the lowest
    // class is accepted.
    const auto unknown = apply_forest_chunk(forest, chunk_of(schema::PlantSites{5, {1}}), 100, 20, 1.0f);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "unknown plant class");
    EXPECT_EQ(forest.calls, std::vector<std::string>{"enable"}) << "no site method for a class the renderer has not";
}

TEST(LiveForest, AChangeHappenedItsAgeBeforeTheAppsClock) {
    struct Case {
        const char* name;
        std::uint32_t tick, chunk_tick, rate;
        float expected;
    };
    // The age is the tick less the chunk's tick, divided by the rate: 600 ticks at 20 a second are
    // 30 s, so 100 becomes 70. From 0xFFFFFFF5 to 9 is 20 ticks across the wrap, hence 99. A chunk
    // 10 ticks ahead counts as age 0, where an unsigned difference would make it thousands of
    // millions of ticks old. Rate 0 is handled as 1, which avoids dividing by zero.
    const Case cases[] = {
        {"an old change", 1000, 400, 20, 70.0f},
        {"a change of this tick", 1000, 1000, 20, 100.0f},
        {"a change ahead of the tick is now", 1000, 1010, 20, 100.0f},
        {"across the tick counter's wrap", 9, 0xFFFFFFF5u, 20, 99.0f},
        {"a rate of 1 counts a tick a second", 1000, 990, 1, 90.0f},
        {"no rate counts a tick a second", 1000, 990, 0, 90.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(change_time(100.0f, c.tick, c.chunk_tick, c.rate), c.expected) << c.name;
    }
}

// ---------------------------------------------------------------- lines

TEST(AppSessionLines, AFailedActionMarksTheFirstSlotHoldingItsMacro) {
    Rig rig;
    rig.panel->world_hud.bar_macros[5] = 44;
    rig.panel->world_hud.bar_macros[9] = 44;
    // The macro number leads back to the slot, and the first slot holding it is marked, so slot 9
    // stays as it was. The text of the notice is chosen by the result code.
    rig.feed(script(msg(app::ActionResult{44, 61033, false})));
    EXPECT_EQ(rig.panel->world_hud.slots[5].active, 2);
    EXPECT_EQ(rig.panel->world_hud.slots[9].active, 0);
    ASSERT_TRUE(rig.panel->world_hud.notice);
    EXPECT_EQ(rig.panel->world_hud.notice->text, "There is no free slot.");

    Rig done;
    done.panel->world_hud.bar_macros[5] = 44;
    // A successful result must touch neither the slot nor the notice, even though the macro is on
    // the bar.
    done.feed(script(msg(app::ActionResult{44, 0, true})));
    EXPECT_EQ(done.panel->world_hud.slots[5].active, 0);
    EXPECT_FALSE(done.panel->world_hud.notice);
}

TEST(AppSessionLines, CountdownsAddALineUnlessRepeated) {
    using A = schema::Announcement;
    Rig rig;
    const A update{A::Kind::kCountdown, A::Reason::kUpdate, 600, "Short break"};
    rig.feed(script(msg(app::Announcement{update})));
    ASSERT_EQ(rig.lines().size(), 1u);
    EXPECT_EQ(rig.lines()[0], "The world stops for an update in 10 minutes. Short break");
    ASSERT_TRUE(rig.panel->stop);
    EXPECT_FALSE(rig.panel->stop->one_minute_cue);
    // The same countdown 2 s after the first adds no line; the third message, 5 s after the first
    // and 3 s after the second, adds one again. The age of the earlier message thus counts as well
    // as its wording.
    rig.panel.clock.advance(seconds(2));
    rig.feed(script(msg(app::Announcement{A{A::Kind::kCountdown, A::Reason::kUpdate, 600, "Short break"}})));
    EXPECT_EQ(rig.lines().size(), 1u);
    rig.panel.clock.advance(seconds(3));
    rig.feed(script(msg(app::Announcement{update})));
    EXPECT_EQ(rig.lines().size(), 2u);

    Rig soon;
    // With 45 s left, the mark of the last minute has already gone by when the countdown arrives,
    // so its cue counts as given. The 600 s one above still has it ahead.
    soon.feed(script(msg(app::Announcement{A{A::Kind::kCountdown, A::Reason::kRestart, 45, ""}})));
    ASSERT_TRUE(soon.panel->stop);
    EXPECT_TRUE(soon.panel->stop->one_minute_cue);
}

TEST(AppSessionLines, ACancellationNearTheEndIsRemembered) {
    using A = schema::Announcement;
    struct Case {
        std::uint32_t left_when_cancelled;
        bool remembered;
    };
    for (const Case c : {Case{30, true}, Case{90, false}}) {
        Rig rig;
        rig.feed(script(msg(app::Announcement{A{A::Kind::kCountdown, A::Reason::kRestart, 120, ""}})));
        // Advances to the moment with the wanted time left: 90 s into the 120 for the case with 30
        // left, 30 s in for the one with 90. Only the first is late enough to be remembered; the
        // line, the cue and the end of the countdown are the same for both.
        rig.panel.clock.advance(seconds(120 - c.left_when_cancelled));
        rig.feed(script(msg(app::Announcement{A{A::Kind::kCancelled, A::Reason::kRestart, 0, ""}})));
        EXPECT_EQ(rig.lines().back(), "The restart is cancelled.");
        EXPECT_FALSE(rig.panel->stop);
        EXPECT_EQ(rig.panel->stop_cancelled_at.has_value(), c.remembered) << c.left_when_cancelled;
        EXPECT_EQ(rig.panel->world_hud.cues.back(), "countdown_cancelled");
    }
    // With no countdown running there is nothing to cancel, so the message adds no line to the
    // chat.
    Rig none;
    none.feed(script(msg(app::Announcement{A{A::Kind::kCancelled, A::Reason::kRestart, 0, ""}})));
    EXPECT_TRUE(none.lines().empty());
}

// The world's stop came while the link was down and its message with it: the
// new session's rejoin ends the countdown, so the alert layer shows neither
// the stop as due nor the world as down.
TEST(AppSessionLines, ANewSessionEndsTheOldSessionsCountdown) {
    using A = schema::Announcement;
    Rig rig;
    rig.feed(script(msg(app::Announcement{A{A::Kind::kCountdown, A::Reason::kRestart, 20, "quick one"}})));
    ASSERT_TRUE(rig.panel->stop);
    // The stop was due 10 s ago at this point, so a countdown that outlived the rejoin would show
    // up as overdue in the checks below.
    rig.panel.clock.advance(seconds(30));
    rig.feed(script(msg(app::Rejoined{})));
    EXPECT_FALSE(rig.panel->stop);
    rig.panel->tick_announcements(rig.panel.clock.now);
    EXPECT_FALSE(rig.panel->stop_notice());
    for (const auto& alert : rig.panel->world_hud.hud.alerts) EXPECT_EQ(alert.text.find("quick one"), std::string::npos);
}

TEST(AppSessionLines, ProgressFillsTheGainOrTheDiscoveryLine) {
    Rig rig;
    schema::Progress gain;
    gain.tail = schema::Progress::Tail{1234567, 0, 0, std::nullopt};
    rig.feed(script(msg(app::Progress{gain})));
    ASSERT_TRUE(rig.panel->world_hud.xp_gain);
    EXPECT_EQ(rig.panel->world_hud.xp_gain->text, "+1,234,567 XP");
    // Keeps the amount of the gain and adds a place and a new level. With a place given, the
    // amount goes into the discovery line and the gain line is left alone.
    schema::Progress place = gain;
    place.tail->place = "Old Mill";
    place.word = 1;
    place.value = 12;
    rig.panel.clock.advance(seconds(1));
    rig.feed(script(msg(app::Progress{place})));
    ASSERT_TRUE(rig.panel->world_hud.discovery);
    EXPECT_EQ(rig.panel->world_hud.discovery->text, "Discovered Old Mill · +1,234,567 XP");
    // The gain line still has the start time of the first message, one second back: the second one
    // did not restart it.
    EXPECT_EQ(rig.panel->world_hud.xp_gain->started, rig.panel.clock.now - seconds(1));
    EXPECT_EQ(rig.lines().back(), "You reached level 12.");
    ASSERT_TRUE(rig.panel->world_hud.level_up);
}

TEST(AppSessionLines, ChatBubblesLastWithTheLine) {
    struct Case {
        std::size_t chars;
        milliseconds shown;
    };
    // The times fit 70 ms a character, held between 1 s and 4 s: 10 characters make 700 ms and are
    // raised to 1000, 30 make 2100, 100 make 7000 and are cut to 4000. Counting bytes would turn
    // the 30 characters into 60 and give the middle case 4000 ms.
    for (const Case c : {Case{10, milliseconds(1000)}, Case{30, milliseconds(2100)}, Case{100, milliseconds(4000)}}) {
        Rig rig;
        rig.feed(script(msg(app::EntityName{"Ada", 4}), msg(app::EntityName{"Ada", 9})));
        auto event = std::make_unique<schema::play::ChatEvent>();
        event->name = "Ada";
        // Two-byte characters count once each.
        for (std::size_t i = 0; i < c.chars; ++i) event->text += "é";
        rig.feed(script(msg(app::Chat{std::move(event)})));
        ASSERT_TRUE(rig.app.entities[4].bubble_until);
        const auto shown = std::chrono::duration_cast<milliseconds>(*rig.app.entities[4].bubble_until - rig.panel.clock.now);
        EXPECT_NEAR(static_cast<double>(shown.count()), static_cast<double>(c.shown.count()), 1.0) << c.chars;
        // Both entities are called Ada. The line carries a name and no id, so one of them has to
        // be picked: the one with the lower id gets the bubble.
        EXPECT_FALSE(rig.app.entities[9].bubble_until);
    }
}

// ---------------------------------------------------------------- entities

TEST(AppSessionEntities, StatesKeepTheNewestThirtyTwoInTickOrder) {
    Rig rig;
    app::EntityStates states;
    // The position is the tick in metres, so a kept state can be told from the two strays at 999
    // m. Of ticks 1 to 40 the last 32 stay, 9 to 40.
    for (std::uint32_t t = 1; t <= 40; ++t) states.states.push_back({3, t, state_at(static_cast<std::int32_t>(t))});
    states.states.push_back({3, 40, state_at(999)});  // a repeat of the newest tick
    states.states.push_back({3, 12, state_at(999)});  // older
    rig.feed(script(msg(std::move(states))));
    const RemoteEntity& e = rig.app.entities.at(3);
    ASSERT_EQ(e.states.size(), 32u);
    EXPECT_EQ(e.states.front().first, 9u);
    EXPECT_EQ(e.states.back().first, 40u);
    // The repeat of tick 40 did not replace the state already held: the first one to arrive for a
    // tick stands.
    EXPECT_EQ(e.states.back().second.x, 40 * 64);
    ASSERT_TRUE(e.position());
    EXPECT_DOUBLE_EQ((*e.position())[0], 40.0);

    Rig wrap;
    // Tick 5 follows 4294967294 by seven ticks across the wrap. A plain comparison would take it
    // for older and drop it, leaving one state.
    wrap.feed(script(msg(app::EntityStates{{{3, 4294967294u, {}}, {3, 5, {}}}})));
    EXPECT_EQ(wrap.app.entities.at(3).states.size(), 2u);
}

TEST(AppSessionEntities, CodesLabelsAndServitors) {
    struct Case {
        std::uint8_t tint;
        std::uint8_t stored;
    };
    // A tint of 0 is stored as 1, and the other values tried are stored unchanged up to 255.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{255, 255}}) {
        Rig rig;
        rig.feed(script(msg(app::EntityServitor{8, 31, c.tint})));
        EXPECT_EQ(rig.app.entities.at(8).tint, c.stored);
        EXPECT_EQ(rig.app.entities.at(8).label, "Servitor");
        EXPECT_EQ(rig.app.entities.at(8).body, 31);
    }
    Rig rig;
    // Each of these messages fills in one field and makes the record if there is none yet, so they
    // may come in any order. A second name replaces the first.
    rig.feed(script(msg(app::EntityCreature{1, 3}), msg(app::EntityResident{1, 7}), msg(app::EntityPlateCode{1, 2}),
              msg(app::EntityBody{2, 5}), msg(app::EntityName{"Bo", 1}), msg(app::EntityName{"Bea", 1})));
    const RemoteEntity& one = rig.app.entities.at(1);
    EXPECT_EQ(std::tuple(one.creature, one.resident, one.plate, one.label), std::tuple(3, 7, 2, std::string("Bea")));
    EXPECT_EQ(rig.app.entities.at(2).body, 5);
}

TEST(AppSessionEntities, UnknownIdsAreIgnoredWhereNoRecordIsMade) {
    Rig rig;
    // Only the name makes a record. Probe results and departures look an id up and pass over it
    // when it is unknown; inserting on lookup would leave empty entities behind for 5 and the
    // largest id. The departures likewise must not disturb entity 4.
    rig.feed(script(msg(app::EntityName{"Ada", 4}),
              msg(app::ProbeResults{{{4, true}, {5, true}, {std::numeric_limits<std::uint64_t>::max(), true}}}),
              msg(app::EntitiesGone{{6, 0, std::numeric_limits<std::uint64_t>::max()}})));
    EXPECT_EQ(rig.app.entities.size(), 1u);
    EXPECT_TRUE(rig.app.entities.at(4).probe_clear);
    rig.feed(script(msg(app::EntitiesGone{{4}})));
    EXPECT_TRUE(rig.app.entities.empty());
}

TEST(AppSessionEntities, GearValuesComeFromTheItemTable) {
    Rig rig;
    rig.feed(script(msg(app::EntityGear{6, 0xABCD, {play::testing::kHat, 0, 65535, 0, 0, 0, 0}})));
    const auto& gear = rig.app.entities.at(6).gear;
    ASSERT_EQ(gear.size(), 1u);
    EXPECT_EQ(gear[0].value, 0xABCDu);
    // What is queued is the value from the panel's item table, not the item number that came in.
    // 65535 has no entry there and becomes 0.
    EXPECT_EQ(gear[0].items[0], rig.panel->definition(play::testing::kHat)->value_d);
    EXPECT_EQ(gear[0].items[2], 0u);

    Rig bare;
    // Without a panel there is no item table. The change is queued all the same, with 0 for its
    // items, so the count of changes does not depend on the panel.
    bare.with_panel = false;
    bare.feed(script(msg(app::EntityGear{6, 1, {play::testing::kHat, 0, 0, 0, 0, 0, 0}})));
    EXPECT_EQ(bare.app.entities.at(6).gear[0].items[0], 0u);
}

// An entity the world describes but never draws keeps only its newest gear
// changes, each of which says all the entity wears; an entity that goes
// takes its queue with it.
TEST(AppSessionEntities, TheGearQueueKeepsTheNewestChangesAndGoesWithItsEntity) {
    Rig rig;
    Messages changes;
    // The value of a change is its number, so the ends of the queue tell which ones are left: the
    // last kMaxGear of 1 to 100.
    for (std::uint32_t tick = 1; tick <= 100; ++tick) changes.push_back(msg(app::EntityGear{6, tick, {}}));
    rig.feed(std::move(changes));
    const auto& gear = rig.app.entities.at(6).gear;
    ASSERT_EQ(gear.size(), RemoteEntity::kMaxGear);
    EXPECT_EQ(gear.front().value, 100u - RemoteEntity::kMaxGear + 1);
    EXPECT_EQ(gear.back().value, 100u);

    rig.feed(script(msg(app::EntitiesGone{{6}})));
    EXPECT_FALSE(rig.app.entities.contains(6));
}

// ---------------------------------------------------------------- own view

TEST(AppSessionOwnView, AGapOfMoreThanEightTicksRestartsTheSamples) {
    Rig rig;
    // From 101 to 121 is a gap of 20 ticks, so the held samples are thrown away and 121 becomes
    // the new base. Sample times count in ticks from the base, so the one sample is at 0 and the
    // render time starts 1.15 ticks behind it.
    rig.feed(script(msg(view_at(100, 0)), msg(view_at(101, 1)), msg(view_at(121, 2))));
    ASSERT_EQ(rig.app.own.samples.size(), 1u);
    EXPECT_EQ(rig.app.own.samples[0].time, 0);
    EXPECT_EQ(rig.app.own.base_tick, 121u);
    EXPECT_DOUBLE_EQ(rig.app.own.render_time, -1.15);
    EXPECT_EQ(rig.app.current_tick, 121u);
}

TEST(AppSessionOwnView, AReplayOfAHeldTickShiftsOnlyWhenNear) {
    struct Case {
        float replay_x;
        std::vector<double> xs;  // held samples after the replay
    };
    // Both cases replay tick 12, held at x = 2. At 3.5 the difference of 1.5 is added to all held
    // samples, so the steps between them stay what they were. At 7 the older samples keep their
    // places and only the last one changes.
    const std::vector<Case> cases = {
        {3.5f, {1.5, 2.5, 3.5}},  // 1.5 m from the held 2: everything moves along
        {7.0f, {0, 1, 7}},        // 5 m away: only the sample is replaced
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.feed(script(msg(view_at(10, 0)), msg(view_at(11, 1)), msg(view_at(12, 2))));
        // The render time (0.85) trails the newest by 1.15: the sample just
        // before it stays.
        ASSERT_EQ(rig.app.own.samples.size(), 3u);
        rig.feed(script(msg(view_at(12, c.replay_x))));
        std::vector<double> xs;
        for (const auto& s : rig.app.own.samples) xs.push_back(s.x);
        EXPECT_EQ(xs, c.xs) << c.replay_x;
    }
}

TEST(AppSessionOwnView, TheOffsetKeepsSmallCorrectionsAndDropsJumps) {
    struct Case {
        float correction;
        bool kept;
    };
    for (const Case c : {Case{1, true}, Case{5, false}}) {
        Rig rig;
        rig.feed(script(msg(view_at(10, 0)), msg(view_at(11, 0)), msg(view_at(12, 0))));
        // Where the character was drawn before the correction, here x = 0. The offset is the
        // difference between this and the new place: for a correction of 1 it is -1, so the drawn
        // x stays 0. For 5 there is no offset and the drawn place jumps to 5.
        const auto drawn = rig.app.own.drawn();
        ASSERT_TRUE(drawn);
        // A view far past the window starts it again at the corrected place.
        rig.feed(script(msg(view_at(40, c.correction))));
        ASSERT_EQ(rig.app.own.samples.size(), 1u);
        const auto now_drawn = rig.app.own.drawn();
        ASSERT_TRUE(now_drawn);
        if (c.kept) {
            EXPECT_NEAR((*now_drawn)[0], (*drawn)[0], 1e-9);
            EXPECT_DOUBLE_EQ(rig.app.own.offset[0], -c.correction);
        } else {
            EXPECT_EQ(rig.app.own.offset, (std::array<double, 3>{0, 0, 0}));
            EXPECT_DOUBLE_EQ((*now_drawn)[0], c.correction);
        }
    }
}

TEST(AppSessionOwnView, AWalkIsDrawnAsItGoesAndACorrectionIsEasedIn) {
    Rig rig;
    // A steady walk, a quarter metre a tick: the drawn place follows it.
    for (std::uint32_t tick = 10; tick <= 20; ++tick) rig.feed(script(msg(view_at(tick, 0.25f * (tick - 10)))));
    auto drawn = rig.app.own.drawn();
    ASSERT_TRUE(drawn);
    // The newest sample is at time 10 and x = 2.5. Drawing runs 1.15 ticks behind it, at 8.85,
    // which is x = 2.2125.
    EXPECT_NEAR((*drawn)[0], 0.25 * (10 - 1.15), 1e-6);
    EXPECT_EQ(rig.app.own.offset, (std::array<double, 3>{0, 0, 0}));

    // A replay of the newest tick half a metre further on: the drawn place
    // keeps where it was, and the frames fade the difference out.
    const double before = (*drawn)[0];
    // Half a metre is near enough to shift the held samples along, which by itself would move the
    // drawn x from 2.2125 to 2.7125. A negative offset of the same half metre takes that back, so
    // nothing jumps on this frame.
    rig.feed(script(msg(view_at(20, 3.0f))));
    drawn = rig.app.own.drawn();
    ASSERT_TRUE(drawn);
    EXPECT_NEAR((*drawn)[0], before, 1e-6);
    EXPECT_LT(rig.app.own.offset[0], 0);
    for (int frame = 0; frame < 30; ++frame) rig.app.own.ease(0.1, 20, 1000);
    drawn = rig.app.own.drawn();
    ASSERT_TRUE(drawn);
    EXPECT_NEAR(rig.app.own.offset[0], 0, 1e-3);
    // Long after the newest view the render time has moved on to within
    // 0.15 ticks of it or past it: nearly the newest place.
    EXPECT_GE(rig.app.own.render_time, rig.app.own.samples.back().time - 0.15 - 1e-9);
    // The newest place is x = 3 and the walk covers 0.25 m a tick. Being 0.15 ticks short of it
    // costs less than 0.04 m, so 2.9 leaves room for that and for what is left of the offset.
    EXPECT_GT((*drawn)[0], 2.9);
}

TEST(AppSessionOwnView, SamplesCarryThePlatformPosesOfTheLatestTickView) {
    Rig rig;
    app::TickView ticks;
    ticks.platforms = {{31, 1, 2, 3, 900}, {32, -4, 5, 6, 0}};
    app::TickView later;
    later.platforms = {{33, 7, 8, 9, 1}};
    // The order matters: a sample copies the platforms of the tick view the session holds when the
    // own view arrives. A tick view that comes later replaces the session's copy but not the one
    // in an older sample.
    rig.feed(script(msg(std::move(ticks)), msg(view_at(10, 0)), msg(std::move(later)), msg(view_at(11, 0))));
    ASSERT_EQ(rig.app.own.samples.size(), 2u);
    const auto& first = rig.app.own.samples[0].platforms;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(std::tuple(first[1].id, first[1].x, first[1].y, first[1].z), std::tuple(32u, -4.0, 5.0, 6.0));
    ASSERT_EQ(rig.app.own.samples[1].platforms.size(), 1u);
    EXPECT_EQ(rig.app.own.samples[1].platforms[0].id, 33u);
    EXPECT_EQ(rig.app.tick_view.platforms.size(), 1u);
}

TEST(AppSessionOwnView, APositionThatIsNotANumberIsNotDrawn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        Rig rig;
        // A finite view goes first so that there is a held place to fall back on. The bad view is
        // then dropped whole: it adds no sample and does not move the tick on. Kept as a sample,
        // it would spoil each place blended from it.
        rig.feed(script(msg(view_at(10, 1))));
        auto v = view_at(11, bad);
        rig.feed(script(msg(std::move(v))));
        ASSERT_EQ(rig.app.own.samples.size(), 1u);
        EXPECT_EQ(rig.app.own.samples[0].x, 1);
        EXPECT_EQ(rig.app.current_tick, 10u);
        const auto drawn = rig.app.own.drawn();
        ASSERT_TRUE(drawn);
        EXPECT_TRUE(std::isfinite((*drawn)[0]));
    }
}

TEST(AppSessionOwnView, TheOwnSamplesArePlayedBackLikeOtherCharacters) {
    struct Case {
        const char* name;
        std::vector<double> xs;  // one sample a tick from time 0
        double time;
        double x;
    };
    // Past the newest sample the last step is repeated for one tick at most, so {0, 1} gives 2 at
    // time 5, the same as at time 2. A step of exactly 4 m is still blended; anything longer
    // counts as a teleport and shows the newer end at once, without a slide through the places
    // between.
    const std::vector<Case> cases = {
        {"one sample whatever the time", {3}, 7.5, 3},
        {"before the oldest: the oldest", {0, 1}, -2, 0},
        {"between two", {0, 2}, 0.25, 0.5},
        {"past the newest: one tick on at most", {0, 1}, 5, 2},
        {"half a tick past the newest", {0, 1}, 1.5, 1.5},
        {"the pair around the time of three", {0, 1, 3}, 1.5, 2},
        {"4 m apart: still a slide", {0, 4}, 0.5, 2},
        {"4.01 m apart: a jump to the newer", {0, 4.01}, 0.5, 4.01},
    };
    for (const Case& c : cases) {
        std::deque<OwnSample> samples;
        for (std::size_t i = 0; i < c.xs.size(); ++i) samples.push_back({.platforms = {}, .time = static_cast<double>(i), .x = c.xs[i]});
        const std::optional<OwnSample> at = interpolate(samples, c.time);
        ASSERT_TRUE(at) << c.name;
        EXPECT_NEAR(at->x, c.x, 1e-9) << c.name;
    }
    // With no samples there is no place to give, so the result is empty and callers have to check
    // it.
    EXPECT_FALSE(interpolate({}, 0));
}

TEST(AppSessionOwnView, ASampleKeepsTheRollItsViewShows) {
    Rig rig;
    app::OwnView rolling = view_at(10, 0);
    rolling.roll = app::DisplayedRoll{5, 49152};
    // Without the world's roll line, the predicted state's roll.
    app::OwnView predicted = view_at(11, 1);
    predicted.state.roll.ticks_left = 7;
    predicted.state.roll.direction = 16384;
    // The first view carries a displayed roll and that one is used. The second has none, so the
    // roll in its predicted state steps in. The third has neither, and its remaining ticks are 0.
    rig.feed(script(msg(std::move(rolling)), msg(std::move(predicted)), msg(view_at(12, 2))));
    ASSERT_EQ(rig.app.own.samples.size(), 3u);
    EXPECT_EQ(rig.app.own.samples[0].roll_left, 5);
    EXPECT_EQ(rig.app.own.samples[0].roll_heading, 49152);
    EXPECT_EQ(rig.app.own.samples[1].roll_left, 7);
    EXPECT_EQ(rig.app.own.samples[1].roll_heading, 16384);
    EXPECT_EQ(rig.app.own.samples[2].roll_left, 0);
}

// ---------------------------------------------------------------- kicks

CellValue value(std::uint32_t tick, std::uint32_t strength, std::uint32_t direction = 0) {
    // Packs a cell the way the session stores it: the tick in the low 32 bits, the strength from
    // bit 32 in a space of 8 bits, the direction from bit 40. Strength and direction are widened
    // before the shift, since shifting a 32-bit number by 32 or more is undefined.
    return std::uint64_t{tick} | std::uint64_t{strength} << 32 | std::uint64_t{direction} << 40;
}

TEST(AppSessionKicks, DecayAndExpiryAtThirtyTicksASecond) {
    // A kick lives 600 s, so 30 ticks a second make 18,000 ticks. The result has to fit in 32
    // bits: 7,158,278 * 600 = 4,294,966,800 still does, one tick a second more does not and gives
    // no lifetime, as does a rate of 0.
    EXPECT_EQ(kick_lifetime(30), 18000u);
    EXPECT_EQ(kick_grace(30), 335u);
    EXPECT_FALSE(kick_lifetime(0));
    EXPECT_FALSE(kick_lifetime(7'158'279));
    EXPECT_EQ(kick_lifetime(7'158'278), 4'294'966'800u);
    // The strength falls evenly to 0 over the lifetime: 9000 of 18,000 ticks on, 200 has become
    // 100. It is rounded down, so a strength of 1 is gone after a single tick.
    EXPECT_EQ(decayed_strength(value(1000, 200), 10000, 18000), 100u);
    EXPECT_EQ(decayed_strength(value(1000, 200), 999, 18000), 0u);  // from after the tick
    EXPECT_EQ(decayed_strength(value(1000, 1), 1000, 18000), 1u);
    EXPECT_EQ(decayed_strength(value(1000, 1), 1001, 18000), 0u);

    struct Case {
        std::uint32_t at;
        bool kept;
    };
    // A strength of 200 rounds down to 0 from 17,911 ticks after the kick. With the 335 ticks of
    // grace that makes 18,246, so a kick of tick 1000 is still held at 19,246 and dropped one tick
    // later.
    for (const Case c : {Case{19246, true}, Case{19247, false}}) {
        Rig rig;
        rig.app.tick_rate = 30;
        rig.app.kicks.cells[{{0, 0}, 5}] = value(1000, 200);
        rig.feed(script(msg(app::KickStates{{}, c.at})));
        EXPECT_EQ(rig.app.kicks.cells.size(), c.kept ? 1u : 0u) << c.at;
    }
}

TEST(AppSessionKicks, PredictedPushes) {
    struct Case {
        std::uint32_t speed;
        std::optional<CellValue> previous;  // stored for the cell
        std::uint32_t strength;
        std::uint32_t direction;
    };
    // The push is a quarter of the speed, from 1 up to 255: 3 gives 1, 2000 gives 255, 240 gives
    // 60 and 800 gives 200. It is added to what is left of the earlier kick, again up to 255. The
    // direction is that of the stronger part: 60 against 100 keeps 5, 200 against 100 turns to 2.
    const std::vector<Case> cases = {
        {3, std::nullopt, 1, 2},
        {2000, std::nullopt, 255, 2},
        {240, value(1000, 200, 5), 160, 5},  // decays to 100 at 10,000; push 60
        {800, value(1000, 200, 5), 255, 2},  // push 200 outweighs the 100 left
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.app.tick_rate = 30;
        const qm_core::litter::CellKey cell{{1, 1}, 300};
        if (c.previous) rig.app.kicks.cells[cell] = *c.previous;
        // The second push has the same tick as the first but another speed and direction.
        // Predictions are filed by tick, and the first one for a tick stays.
        rig.feed(script(msg(app::PredictedKick{11, 10000, cell, c.speed, 2}),
                  msg(app::PredictedKick{11, 10000, cell, 4000, 7})));
        ASSERT_EQ(rig.app.kicks.predicted.size(), 1u);
        const auto& p = rig.app.kicks.predicted.at(10000);
        EXPECT_EQ(p.after, value(10000, c.strength, c.direction)) << c.speed;
        // The value from before is kept as it was stored, not decayed to the tick of the push.
        EXPECT_EQ(p.before, c.previous.value_or(0));
        // The prediction is filed under tick 10,000 but carries a tick two later.
        EXPECT_EQ(p.tick, 10002u);
        EXPECT_EQ(p.entity, 11u);
    }
}

TEST(AppSessionKicks, AConfirmingKickRemovesItsPredictionAndAResyncTheLaterOnes) {
    Rig rig;
    rig.app.tick_rate = 30;
    const qm_core::litter::CellKey cell{{0, 0}, 1};
    Messages script;
    for (std::uint32_t t : {49u, 50u, 51u, 52u}) script.push_back(msg(app::PredictedKick{11, t, cell, 400, 1}));
    schema::LitterPush other;
    other.mover = 12;
    other.tick = 49;
    other.strength = 50;
    schema::LitterPush own = other;
    own.mover = 11 | schema::LitterPush::kMoverFlag;  // the mover flag is no part of the id
    own.tick = 50;
    script.push_back(msg(app::Kick{other, 0}));  // another mover at 49: the prediction stays
    script.push_back(msg(app::Kick{own, 0}));
    // The resync at 50 removes the predictions after that tick, 51 and 52. The one for 50 went
    // with the own kick just before, and 49 lies before the resync, so it is the one that stays.
    script.push_back(msg(app::KickResync{50}));
    rig.feed(std::move(script));
    std::vector<std::uint32_t> ticks;
    for (const auto& [t, p] : rig.app.kicks.predicted) ticks.push_back(t);
    EXPECT_EQ(ticks, std::vector<std::uint32_t>{49});
    // The two real kicks are recorded and each is passed to the renderer; neither the predictions
    // nor the resync add to these counts.
    EXPECT_EQ(rig.app.kicks.history.size(), 2u);
    EXPECT_EQ(rig.world.kicks.size(), 2u);
}

TEST(AppSessionKicks, ANeighbourhoodReachesIntoTheTilesBelowAndToTheLeft) {
    std::map<qm_core::litter::CellKey, CellValue> cells;
    // The low byte of a cell number is the column and the next byte the row. Column 255 and row
    // 255 of tile (-1, -1) therefore touch column 0 and row 0 of tile (0, 0).
    cells[{{-1, -1}, 255 | 255 << 8}] = value(0, 100, 3);  // the cell diagonally below-left
    cells[{{-1, 0}, 254}] = value(0, 10, 1);               // two columns left, same row
    cells[{{0, -1}, 255 << 8}] = value(0, 20, 6);          // one row below
    cells[{{0, 0}, 0}] = value(0, 50, 0);                  // the cell itself counts 0
    const auto around = neighbourhood(cells, {{0, 0}, 0}, 0, 18000);
    // The 25 entries are a 5 by 5 square read row by row from below left, so an index is (rows up
    // + 2) * 5 + (columns right + 2): one down and one left is 6, one down is 7, two left is 10.
    // An entry holds strength * 8 + direction. The middle, 12, stays 0 although its cell has a
    // strength of 50.
    std::array<std::uint16_t, 25> expected{};
    expected[6] = 100 * 8 + 3;
    expected[10] = 10 * 8 + 1;
    expected[7] = 20 * 8 + 6;
    EXPECT_EQ(around, expected);
}

TEST(AppSessionKicks, KickListsMoveCellsForwardOnlyAndNeedAValidRate) {
    // The packed form has the tile's x in the top 24 bits, its z in the 24 below and the cell in
    // the low 16. The tile numbers are signed, so 0xFFFFFF is -1 and not 16,777,215.
    const qm_core::litter::CellKey cell = unpack_cell(std::uint64_t{0xFFFFFF} << 40 | std::uint64_t{2} << 16 | 7);
    EXPECT_EQ(cell, (qm_core::litter::CellKey{{-1, 2}, 7}));
    const auto kick_cell = [](std::uint32_t time, std::uint16_t amount) {
        session::KickCell c;
        c.cell = std::uint64_t{0xFFFFFF} << 40 | std::uint64_t{2} << 16 | 7;
        c.amount = amount;
        c.kick = session::KickCell::Kick{time, 1, 3};
        return c;
    };
    Rig rig;
    rig.app.tick_rate = 30;
    rig.app.current_tick = 100;
    // The kick of time 80 is older than the 90 already stored and is passed over. The one of 95
    // replaces it, with its amount of 900 cut to 255.
    rig.feed(script(msg(app::Kicks{{kick_cell(90, 40), kick_cell(80, 60), kick_cell(95, 900)}})));
    EXPECT_EQ(rig.app.kicks.cells.at(cell), value(95, 255, 3));
    ASSERT_EQ(rig.app.kicks.history.size(), 1u);  // one key: (current tick, the cell's own source)
    const auto& record = rig.app.kicks.history.begin()->second;
    // Both accepted kicks have the same history key, so the later record stands, and its value
    // from before is what the first one had stored.
    EXPECT_EQ(record.before, value(90, 40, 3));
    EXPECT_EQ(record.entity, ~((std::uint64_t{1} << 32) + 7));
    ASSERT_EQ(rig.world.kicks.size(), 1u);
    // One call for the whole list, with one entry for each kick that was accepted.
    EXPECT_EQ(std::get<2>(rig.world.kicks[0]).size(), 2u);

    // Neither rate gives a lifetime, and without one a kick could not be aged. The list is then
    // ignored as a whole: nothing is stored and the renderer hears nothing.
    for (std::uint32_t rate : {0u, 7'158'279u}) {
        Rig bad;
        bad.app.tick_rate = rate;
        bad.feed(script(msg(app::Kicks{{kick_cell(90, 40)}})));
        EXPECT_TRUE(bad.app.kicks.cells.empty()) << rate;
        EXPECT_TRUE(bad.world.kicks.empty());
    }
}

TEST(AppSessionKicks, AnEventKickerIsTheNearestMoverWithItsIdByte) {
    Rig rig;
    rig.app.tick_rate = 30;
    // The own character at (10 m, 10 m) in tile (0, 0); cell 5 of that tile
    // is at (11 m, 1 m).
    auto view = view_at(200, 10);
    view.state.position = {10, 0, 10};
    view.own_entity = 0x105;
    // The own character and both others have ids ending in 05, the byte the kick names, so
    // distance decides. 0x205 at x = 11 m is beside the cell, the own character is about 9 m from
    // it, and 0x305 is hundreds of metres off.
    rig.feed(script(msg(std::move(view)), msg(app::EntityStates{{{0x205, 1, state_at(11)}, {0x305, 1, state_at(300)}}})));
    schema::SingleKick kick;
    kick.cell = 5;
    kick.amount = 90;
    kick.value = 4;
    kick.extra = 0x05;
    schema::SingleKick nobody = kick;
    nobody.extra = 0x07;
    rig.feed(script(msg(app::KickEvents{{kick, nobody}, 190})));
    ASSERT_EQ(rig.app.kicks.history.size(), 2u);
    std::vector<std::uint64_t> sources;
    for (const auto& [key, record] : rig.app.kicks.history) sources.push_back(key.second);
    // No mover has an id ending in 07, so the second kick gets a made-up source: the complement of
    // the byte plus the cell times 256. That number is huge and so cannot be taken for an ordinary
    // entity id, and it sorts behind 0x205.
    EXPECT_EQ(sources, (std::vector<std::uint64_t>{0x205, ~(std::uint64_t{7} + 5 * 256)}));
    EXPECT_EQ(rig.app.kicks.cells.at({{0, 0}, 5}), value(190, 90, 4));
}

TEST(AppSessionKicks, EventCellsLieInTheTileOfTheirParityNearestTheOwnCharacter) {
    struct Case {
        float own_x;      // metres; z stays 10 m in tile 0
        bool parity_x;
        bool full_tick;
        std::uint32_t tick;  // the event's own tick, or its delay
        std::int32_t tile_x;
        std::uint32_t value_tick;
    };
    // An event tells only whether the tile number is odd or even, and the nearest such tile is
    // meant. Tiles are 512 m wide: from x = 100 tile -1 is nearer than tile 1, from 300 it is the
    // other way round. Without a full tick the number is a delay taken off the message's tick, so
    // 200 and 30 give 170.
    const std::vector<Case> cases = {
        {10, false, true, 150, 0, 150},    // tile 0 has parity 0
        {100, true, false, 30, -1, 170},   // lower half of tile 0: the tile below
        {300, true, false, 0, 1, 200},     // upper half: the tile above
        {-10, true, true, 150, -1, 150},   // tile -1 is odd
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.app.tick_rate = 30;
        auto view = view_at(200, c.own_x);
        // Sets the simulated place, with z well inside tile 0, so that the x of the case alone
        // decides which tile is chosen.
        view.state.position = {c.own_x, 0, 10};
        rig.feed(script(msg(std::move(view))));
        schema::CountedKick kick;
        kick.flag_a = c.parity_x;
        kick.cell = 9;
        kick.amount = 70;
        kick.value = 6;
        kick.tick = c.tick;
        kick.full_tick = c.full_tick;
        rig.feed(script(msg(app::KickEvents{{kick}, 200})));
        const qm_core::litter::CellKey cell{{c.tile_x, 0}, 9};
        ASSERT_TRUE(rig.app.kicks.cells.contains(cell)) << c.own_x;
        EXPECT_EQ(rig.app.kicks.cells.at(cell), value(c.value_tick, 70, 6));
        EXPECT_TRUE(rig.app.kicks.history.empty());  // without its history flag
        ASSERT_EQ(rig.world.kicks.size(), 1u);
    }
    // Without an own character there is nothing to place the cell by.
    Rig bare;
    // A valid rate is set so that the lack of an own character is what keeps the kick out, and not
    // the lack of a lifetime.
    bare.app.tick_rate = 30;
    bare.feed(script(msg(app::KickEvents{{schema::CountedKick{}}, 200})));
    EXPECT_TRUE(bare.app.kicks.cells.empty());
}

}  // namespace
}  // namespace qm_client::walk::app_session
