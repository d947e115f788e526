// Strike marks of body clips, the world cursor for a pick, the kept pick's
// freshness and the per-entity look-ups.
#include <gtest/gtest.h>

#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/characters/blows.hpp"
#include "qm_client/walk/pick/body_marks.hpp"

namespace {

namespace walk = qm_client::walk;
namespace pick = qm_client::walk::pick;
using namespace std::chrono_literals;

qm_formats::character::Clip clip(std::string name, std::uint8_t rate,
                                 std::vector<qm_formats::character::ClipMark> marks) {
    qm_formats::character::Clip c;
    c.name = std::move(name);
    c.frame_rate = rate;
    c.marks = std::move(marks);
    return c;
}

// Body 0 the fallback, body 1 the boar's, body 2 a resident's.
qm_render::scene::Pack pack() {
    qm_render::scene::Pack p;
    p.bodies.resize(3);
    p.bodies[0].clips = {clip("attack", 30, {{"release", 6}, {"land", 9}}), clip("wave", 0, {{"release", 7}}),
                         clip("idle", 30, {})};
    p.bodies[1].clips = {clip("attack", 1, {{"land", 3}})};
    p.bodies[2].clips = {clip("attack", 20, {{"release", 4}})};
    p.creature_bodies[3] = 1;
    p.townsfolk_bodies[1] = 2;
    return p;
}

TEST(BlowMarkTime, FindsLandBeforeReleaseInTheBodyOfEachKindOfSubject) {
    const auto p = pack();
    std::map<std::uint64_t, walk::app_session::RemoteEntity> entities;
    entities[5].creature = 3;
    entities[6].resident = 1;
    entities[7].creature = 9;  // no body for this kind
    entities[8].body = 300;    // figure code: body code 1
    const pick::Appearance player{1, 1, 0};
    struct Case {
        const char* name;
        std::optional<std::uint64_t> entity;
        std::string_view clip;
        std::uint8_t status;
        double seconds;
    };
    const std::vector<Case> cases = {
        {"player, both marks", std::nullopt, "attack", 1, 9.0 / 30},
        {"player, frame rate 0", std::nullopt, "wave", 1, 7.0},
        {"player, no mark", std::nullopt, "idle", 0, 0},
        {"player, no clip", std::nullopt, "dance", 2, 0},
        {"creature, rate 1", 5, "attack", 1, 3.0},
        {"resident, release only", 6, "attack", 1, 4.0 / 20},
        {"creature without a body", 7, "attack", 2, 0},
        {"figure", 8, "attack", 1, 9.0 / 30},
        {"absent entity", 99, "attack", 2, 0},
    };
    for (const auto& c : cases) {
        const auto m = walk::blow_mark_time(&p, entities, player, c.entity, c.clip);
        EXPECT_EQ(m.status, c.status) << c.name;
        EXPECT_DOUBLE_EQ(m.seconds, c.seconds) << c.name;
    }
    EXPECT_EQ(walk::blow_mark_time(nullptr, entities, player, std::nullopt, "attack").status, 2);
}

TEST(BodyClipMark, InvalidFigureCodesSelectBodyZero) {
    auto p = pack();
    // Give body 1 to every player code so a valid figure code lands elsewhere.
    p.builds.push_back({.first = 1, .end = 2, .gear = {}});
    for (const std::uint16_t figure : {std::uint16_t{255}, std::uint16_t{3328}, std::uint16_t{0}}) {
        const auto m = walk::body_clip_mark(&p, figure, "attack");
        EXPECT_EQ(m.status, 1) << figure;
        EXPECT_EQ(m.frame, 9) << figure;
    }
    const auto valid = walk::body_clip_mark(&p, 256, "attack");
    EXPECT_EQ(valid.status, 1);
    EXPECT_EQ(valid.frame, 3);
    p.bodies.clear();
    EXPECT_EQ(walk::body_clip_mark(&p, 256, "attack").status, 2);
}

TEST(BodyForCode, CodesOutsideOneToTwelveTakeBodyZero) {
    auto p = pack();
    p.builds.push_back({.first = 1, .end = 2, .gear = {}});
    EXPECT_EQ(walk::body_for_code(p, 1, 0), &p.bodies[1]);
    EXPECT_EQ(walk::body_for_code(p, 7, 0), &p.bodies[1]);
    EXPECT_EQ(walk::body_for_code(p, 13, 0), &p.bodies[0]);
    EXPECT_EQ(walk::body_for_code(p, 0, 0), &p.bodies[0]);
    EXPECT_EQ(walk::body_code(3, 0), 3);
    EXPECT_EQ(walk::body_code(3, 2), 9);
    EXPECT_EQ(walk::body_code(250, 3), 255);
    p.bodies.clear();
    EXPECT_EQ(walk::body_for_code(p, 1, 0), nullptr);
}

TEST(PickCursor, EachTargetKindHasItsFormAndReach) {
    struct Case {
        const char* name;
        pick::UseTarget use;
        bool at_service;
        walk::PickCursor cursor;
    };
    const std::vector<Case> cases = {
        {"landmark near", {.target = pick::TreeHit{}, .near = true}, false, {2, 1}},
        {"tree site far", {.target = pick::TreeHit{pick::TreeTarget{1}}}, false, {1, 0}},
        {"selected door", {.target = pick::DoorTarget{4}, .selected = 1}, false, {5, 1}},
        {"selected door at a service", {.target = pick::DoorTarget{4}, .selected = 1}, true, {5, 0}},
        {"herb near", {.target = pick::HerbTarget{3}, .near = true}, false, {0, 1}},
        {"townsfolk not talking", {.target = pick::TownsfolkTarget{20, 1}, .near = true}, false, {3, 1}},
        {"townsfolk talking", {.target = pick::TownsfolkTarget{21, 1}}, false, {4, 0}},
        {"creature", {.target = pick::CreatureTarget{8}}, false, {std::nullopt, 2}},
        {"bank", {.target = pick::ServiceTarget{0}, .service_kind = pick::kServiceBank, .in_reach = true}, false, {6, 1}},
        {"flight point", {.target = pick::ServiceTarget{0}, .service_kind = pick::kServiceFlight}, false, {9, 0}},
        {"mailbox", {.target = pick::ServiceTarget{0}, .service_kind = pick::kServiceMailbox}, false, {7, 0}},
        {"auctioneer", {.target = pick::ServiceTarget{0}, .service_kind = pick::kServiceAuctioneer}, false, {8, 0}},
        {"shrine", {.target = pick::ServiceTarget{0}, .service_kind = pick::kServiceShrine}, false, {10, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(walk::pick_cursor(c.use, c.at_service, 21), c.cursor) << c.name;
    EXPECT_EQ(walk::pick_cursor(std::nullopt, false, std::nullopt), (walk::PickCursor{std::nullopt, 2}));
}

TEST(PickStillFresh, AtTheSamePointForLessThanATenthOfASecond) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
    EXPECT_TRUE(walk::pick_still_fresh({5, 5}, t0 + 99ms, {5, 5}, t0));
    EXPECT_TRUE(walk::pick_still_fresh({5, 5}, t0 + 99'999'999ns, {5, 5}, t0));
    EXPECT_FALSE(walk::pick_still_fresh({5, 5}, t0 + 100ms, {5, 5}, t0));
    EXPECT_FALSE(walk::pick_still_fresh({5, 5.5}, t0 + 1ms, {5, 5}, t0));
    EXPECT_TRUE(walk::pick_still_fresh({5, 5}, t0 - 1s, {5, 5}, t0)) << "a kept instant after now";
}

TEST(EntityLookups, StealthVaultsAndMatchingEntries) {
    const auto mark = [](std::uint8_t effect) {
        walk::blows::Mark m;
        m.effect = effect;
        return m;
    };
    std::map<std::uint64_t, std::vector<walk::blows::Mark>> effects{{1, {mark(3), mark(14)}}, {2, {mark(3)}}};
    EXPECT_TRUE(walk::in_stealth(effects, 1));
    EXPECT_FALSE(walk::in_stealth(effects, 2));
    EXPECT_FALSE(walk::in_stealth(effects, 3));
    std::map<std::uint64_t, walk::VaultBack> vaults{{4, {}}};
    EXPECT_TRUE(walk::vaulting_back(vaults, 4));
    EXPECT_FALSE(walk::vaulting_back(vaults, 5));
    struct Entry {
        std::uint64_t id = 0;
    };
    const std::optional<Entry> entry = Entry{7};
    EXPECT_EQ(walk::matching_entry(entry, 7), &*entry);
    EXPECT_EQ(walk::matching_entry(entry, 8), nullptr);
    EXPECT_EQ(walk::matching_entry(entry, std::nullopt), nullptr);
    EXPECT_EQ(walk::matching_entry(std::optional<Entry>{}, 7), nullptr);
}

}  // namespace
