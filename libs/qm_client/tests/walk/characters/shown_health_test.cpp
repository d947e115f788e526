// Who the combat lines show down, and when: the health override of the
// entities that blow results and amounts name, set from the moment the blow
// lands rather than when its line arrives and held a second; otherwise the
// health byte of the entity's newest received state.
#include "qm_client/walk/characters/shown_health.hpp"

#include <gtest/gtest.h>

namespace qm_client::walk {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kBoar = 7'000;
constexpr std::uint64_t kPlayer = 77;
const blows::Instant t0 = blows::Instant{} + 1000s;
// While the blows of a batch presented at t0 (without swings) are held.
const blows::Instant kHeld = t0 + 500ms;
// Long after every blow of a batch presented at t0 has landed and its hold
// has run out.
const blows::Instant kLater = t0 + 5s;
// The boar's health byte as the world's states report it.
constexpr std::uint8_t kFull = 255;

session::Blow result(std::uint8_t line_kind, std::uint8_t health, std::uint64_t target = kBoar) {
    session::Blow b;
    b.kind = 1;
    b.line_kind = line_kind;
    b.source = kPlayer;
    b.target = target;
    b.bytes[0] = health;
    return b;
}

session::Blow swing(std::uint64_t target = kBoar) {
    session::Blow b;
    b.kind = 0;
    b.source = kPlayer;
    b.target = target;
    b.bytes[0] = 6;  // wind-up ticks
    return b;
}

// The player and a boar standing in the world.
struct Fight {
    blows::State state;
    std::map<std::uint64_t, app_session::RemoteEntity> entities;
    blows::View view;

    Fight() {
        view.player = kPlayer;
        report(kFull);
    }
    // A newer state of the boar with this health byte.
    void report(std::uint8_t health) {
        qm_proto::wire::schema::EntityState state;
        state.linked_a = health;
        auto& states = entities[kBoar].states;
        states.emplace_back(states.empty() ? 1 : states.back().first + 1, state);
    }
    void lines(std::vector<session::Blow> batch, blows::Instant at) {
        std::vector<blows::Line> read;
        for (const session::Blow& b : batch) read.push_back(blows::line_of(b, 20));
        blows::Out out;
        blows::present(state, read, view, at, out);
    }
    std::optional<std::uint8_t> shown(blows::Instant at) {
        show_health(entities, state, at);
        return entities.at(kBoar).health_override;
    }
};

TEST(ShownHealth, TheLinesSetTheTargetsHealthInTheirOrder) {
    session::Blow healed = result(1, 255);
    healed.flags[1] = true;
    session::Blow heal_amount;
    heal_amount.kind = 5;
    heal_amount.target = kBoar;
    heal_amount.flags[0] = true;
    heal_amount.bytes[0] = 255;
    session::Blow hurt_amount = heal_amount;
    hurt_amount.flags[0] = false;
    hurt_amount.bytes[0] = 90;
    struct Case {
        const char* name;
        std::vector<session::Blow> lines;
        std::optional<std::uint8_t> shown;
    };
    const Case cases[] = {
        {"a hit shows what it left", {result(1, 128)}, 128},
        // The world's killing line need not carry the byte.
        {"a killing line leaves it down", {result(1, 128), result(3, 0)}, kDownHealth},
        {"a result after the fall stands it up", {result(3, 0), result(1, 40)}, 40},
        {"a result without a byte leaves what was shown", {result(1, 128), result(1, 0)}, 128},
        {"a healed result is the amount's to tell", {result(3, 0), healed}, kDownHealth},
        {"a healing amount changes nothing", {heal_amount}, kFull},
        {"a damage amount shows what it left", {hurt_amount}, 90},
        {"a swing shows nothing", {swing()}, kFull},
    };
    for (const Case& c : cases) {
        Fight fight;
        fight.lines(c.lines, t0);
        EXPECT_EQ(fight.shown(kHeld), c.shown) << c.name;
        // Once the hold is over the world's own word stands, whatever the
        // last blow said.
        EXPECT_EQ(fight.shown(kLater), kFull) << c.name;
    }
}

// Before any fight a creature shows the health its states report, and a
// fall or a rise the world reports (another player's blow, the world raising
// it) shows as it comes.
TEST(ShownHealth, WithoutBlowsTheReportedHealthIsShown) {
    Fight fight;
    EXPECT_EQ(fight.shown(t0), std::optional<std::uint8_t>{kFull});
    fight.report(kDownHealth);
    EXPECT_EQ(fight.shown(t0 + 1s), std::optional<std::uint8_t>{kDownHealth});
    fight.report(kFull);
    EXPECT_EQ(fight.shown(t0 + 2s), std::optional<std::uint8_t>{kFull});
}

// A blow's byte is held a second even while the world already reports
// another, then the reported byte stands; a hold the world agrees with ends
// at once.
TEST(ShownHealth, AHoldGivesWayToTheReportedHealth) {
    Fight fight;
    fight.lines({result(1, 128)}, t0);
    fight.report(200);
    EXPECT_EQ(fight.shown(t0 + 999ms), std::optional<std::uint8_t>{128});
    EXPECT_EQ(fight.shown(t0 + 1s), std::optional<std::uint8_t>{200});
    fight.lines({result(1, 90)}, t0 + 2s);
    fight.report(90);
    EXPECT_EQ(fight.shown(t0 + 2s), std::optional<std::uint8_t>{90});
    fight.report(150);
    EXPECT_EQ(fight.shown(t0 + 2s + 100ms), std::optional<std::uint8_t>{150});
}

TEST(ShownHealth, LinesAboutOthersTouchNoEntity) {
    Fight fight;
    session::Blow own = result(3, 0);
    own.target = kPlayer;
    fight.lines({own, result(3, 0, kBoar + 1)}, t0);
    EXPECT_EQ(fight.shown(kHeld), std::optional<std::uint8_t>{kFull});
    EXPECT_EQ(fight.entities.size(), 1u);  // no record made for an unknown target
    // An entity the world has sent no state of shows nothing.
    fight.entities[kBoar].states.clear();
    fight.lines({result(3, 0)}, t0);
    EXPECT_FALSE(fight.shown(kLater));
}

TEST(ShownHealth, TheBoarFallsWhenTheKillingBlowLandsNotWhenItsLineArrives) {
    Fight fight;
    fight.lines({result(1, 128)}, t0);
    fight.report(128);
    ASSERT_EQ(fight.shown(t0 + 2s), std::optional<std::uint8_t>{128});
    // The killing swing: its line now, its result 50 ms later, long before
    // the swing's clip reaches its strike.
    const blows::Instant swung = t0 + 3s;
    fight.lines({swing()}, swung);
    ASSERT_EQ(fight.state.swings.size(), 1u);
    const blows::Instant impact = fight.state.swings.front().impact;
    ASSERT_GT(impact, swung + 100ms);
    fight.lines({result(3, 0)}, swung + 50ms);
    fight.report(kDownHealth);  // the world's states tell it at once
    EXPECT_EQ(fight.shown(swung + 50ms), std::optional<std::uint8_t>{128});
    EXPECT_EQ(fight.shown(impact - 1ns), std::optional<std::uint8_t>{128});
    EXPECT_EQ(fight.shown(impact), std::optional<std::uint8_t>{kDownHealth});
    EXPECT_EQ(fight.shown(impact + 2s), std::optional<std::uint8_t>{kDownHealth});
}

}  // namespace
}  // namespace qm_client::walk
