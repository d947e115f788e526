// World entry: what the welcome reads from the pack, what it takes over and
// what the app hears, in order; and the failures that end the session.
#include <gtest/gtest.h>

#include "qm_proto/testing/json.hpp"
#include "rig.hpp"
#include "session_pack.hpp"

namespace qm_client::walk::testing {
namespace {

namespace schema = qm_proto::wire::schema;

// Starts from the sample message and replaces only what these tests rely on, standing the
// character at the given x and z with y at 0.
schema::Welcome welcome(float x = 100, float z = 100) {
    schema::Welcome w = qm_proto::testing::sample_welcome();
    w.mover.body = qm_move::testing::person();
    w.mover.speeds = {5, 3, 2, 1.5f, 10};
    w.mover.roll = {3.0f, 10, 20, 5};
    w.state = qm_move::testing::standing(x, 0, z);
    w.heading = 16'384;
    return w;
}

// Points the session at the pack's folder but writes nothing, so a test can alter the pack first
// and must call write() itself if the load is to succeed.
struct EntryRig : Rig {
    SessionPack pack;
    EntryRig() {
        s.pack_folder = pack.folder();
        s.tick_hz = 30;
    }
};

TEST(WorldEntry, TheWelcomeTakesOverTheWorldAndAsksForTheFirstLoad) {
    EntryRig rig;
    // Three routes but only two ids, since kPackRoute is listed with durations 30 and 50; the map
    // must end with two entries.
    rig.pack.flight_routes = "[" + SessionPack::route(kPackRoute, 30) + ", " + SessionPack::route(7, 10) + ", " +
                             SessionPack::route(kPackRoute, 50) + "]";
    rig.pack.write();
    ASSERT_TRUE(session::load_world(rig.s, welcome()).has_value());

    ASSERT_TRUE(rig.s.mover);
    ASSERT_TRUE(rig.s.active_parameters);
    // The step length comes from the rig's tick_hz of 30.
    EXPECT_EQ(rig.s.active_parameters->tick_seconds, 1.0f / 30);
    ASSERT_EQ(rig.s.flight_routes.size(), 2u);
    EXPECT_EQ(rig.s.flight_routes.at(kPackRoute)->duration(), 50u);  // the later route of an id is kept
    EXPECT_EQ(rig.s.mounts.mounts.size(), 1u);
    ASSERT_TRUE(rig.s.state);
    EXPECT_EQ(rig.s.state->position.x, 100.0f);
    EXPECT_TRUE(rig.s.stream_answer.has_value());  // the first load runs
    EXPECT_EQ(rig.s.shared->heading, 16'384);

    auto messages = rig.messages();
    ASSERT_EQ(messages.size(), 3u);
    // The order is part of the check: the record comes first, then the welcome, then the
    // character's own view.
    ASSERT_TRUE(std::holds_alternative<session::app::WelcomeRecord>(messages[0].value));
    EXPECT_EQ(*std::get<session::app::WelcomeRecord>(messages[0].value).sky, welcome().sky);
    const auto& told = std::get<session::app::Welcome>(messages[1].value);
    EXPECT_EQ(told.tick_hz, 30u);
    EXPECT_EQ(told.heading, 16'384);
    // Duration and cooldown are the second and third values of the roll set in welcome().
    EXPECT_EQ(told.roll_duration, 10);
    EXPECT_EQ(told.roll_cooldown, 20);
    EXPECT_TRUE(std::holds_alternative<session::app::OwnView>(messages[2].value));
}

TEST(WorldEntry, AnInvalidStateIsRefusedBeforeAnyFileIsRead) {
    EntryRig rig;  // nothing written: any read would fail otherwise
    schema::Welcome w = welcome();
    w.state.position.y = std::numeric_limits<float>::quiet_NaN();
    const auto result = session::load_world(rig.s, w);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "invalid authoritative movement state");
    // An unset mover and an empty queue show that the refusal left nothing half taken over.
    EXPECT_FALSE(rig.s.mover);
    EXPECT_TRUE(rig.messages().empty());
}

// A pack fault is local content that could not be loaded, told as such.
TEST(WorldEntry, PackFaultsEndTheWelcome) {
    const std::vector<std::uint8_t> broken{'Q', 'M', 'M', 'T'};
    // The expected text is taken from the decoder itself, so this case follows its wording. The
    // bytes must fail to decode for error() to be valid.
    const std::string broken_text(qm_formats::continent::MountTable::decode(broken).error().text());
    struct Case {
        const char* name;
        // Each case decides when, and whether, the pack is written; the order against write()
        // selects the fault.
        std::function<void(SessionPack&)> spoil;
        // Left empty where the expected text contains the pack's folder, which is known only once
        // the rig exists.
        std::string error;
    };
    const Case cases[] = {
        {"a route breaking a rule",
         [](SessionPack& p) {
             // The route's id of 0 breaks the rule, while the file itself still matches the
             // manifest.
             p.flight_routes = "[" + SessionPack::route(0, 30) + "]";
             p.write();
         },
         "invalid flight endpoints, id or prisms"},
        {"a route file that is not the listed one",
         [](SessionPack& p) {
             // The file is replaced after write(), so the manifest still holds the hash of the old
             // content and the load stops at the comparison.
             p.write();
             p.spoil("flight-routes.json", {'[', ']'});
         },
         "pack hash mismatch: flight-routes.json"},
        {"a mount table that does not decode",
         [&](SessionPack& p) {
             // Set before write(), so the hash matches and the load gets as far as decoding the
             // table.
             p.extra["mounts.bin"] = broken;
             p.write();
         },
         broken_text},
        {"no manifest", [](SessionPack&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryRig rig;
        c.spoil(rig.pack);
        const auto result = session::load_world(rig.s, welcome());
        ASSERT_FALSE(result);
        const std::string want =
            c.error.empty() ? (rig.pack.folder() / "manifest.bin").string() + ": No such file or directory" : c.error;
        // The reason is optional and is dereferenced below, so the test has to stop here without
        // it.
        ASSERT_TRUE(result.error().reason);
        EXPECT_EQ(result.error().reason->key, "loading_failed");
        EXPECT_EQ(result.error().reason->detail, want);
        EXPECT_FALSE(rig.s.state);  // nothing after the failure happened
        EXPECT_TRUE(rig.messages().empty());
    }
}

TEST(WorldEntry, APackWithoutRoutesOrMountsHasNone) {
    EntryRig rig;
    rig.pack.left_out = {"flight-routes.json", "mounts.bin"};
    rig.pack.write();
    // A leftover entry from before the load: it must be gone afterwards, which shows that a
    // missing table empties the mounts instead of keeping the old ones.
    rig.s.mounts.mounts[9] = {};
    ASSERT_TRUE(session::load_world(rig.s, welcome()).has_value());
    EXPECT_TRUE(rig.s.flight_routes.empty());
    EXPECT_TRUE(rig.s.mounts.mounts.empty());
}

TEST(WorldEntry, TheStartingTileIsTheFloorOfTheMetresOver512) {
    // Negative values tell floor from truncation: -0.5 / 512 is just below zero and gives -1,
    // where truncation would give 0. Exactly -512 is still tile -1, and -512.5 is already -2.
    const std::pair<float, std::int32_t> cases[] = {{-0.5f, -1}, {511.9f, 0}, {512.0f, 1}, {-512.0f, -1}, {-512.5f, -2}};
    for (const auto& [x, tile] : cases) EXPECT_EQ(session::tile_of(x, 0).x, tile) << x;
    // Converting an infinite or NaN float straight to an integer is undefined in C++, so these
    // inputs need fixed results: infinity gives the largest tile and NaN the smallest.
    EXPECT_EQ(session::tile_of(std::numeric_limits<float>::infinity(), 0).x, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(session::tile_of(std::numeric_limits<float>::quiet_NaN(), 0).x, std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace qm_client::walk::testing
