// The world HUD record's readouts.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Holds what one readout pass takes, so a test changes a field and calls lay() again. The fields
// last for the whole test: a value set for one check is still there at the next. gtest builds a
// new fixture for each test, so nothing carries over between them.
struct WorldReadouts : ::testing::Test {
    Panel p;
    qm_core::macros::MacroDispatcher dispatcher;
    qm_render::settings::Settings settings;
    std::vector<qm_proto::settings::BarSlot> rows;

    // The pass runs at the fake clock's present time, so advancing p.clock before the call is what
    // ages notices and holds. Yaw is in radians. Results are read from p->world_hud; the returned
    // height is not checked here.
    float lay(double yaw = 0) { return world_hud::lay_readouts(*p, settings, false, dispatcher, rows, p.clock.now, yaw); }
};

TEST_F(WorldReadouts, PeriodsOfTheDay) {
    struct Case {
        float hour;
        const char* period;
    };
    // The pairs sit on the borders: 4.99 is still Night and 5.0 is Dawn, 20.99 is still Evening
    // and 21.0 is Night. So a period includes its first hour mark.
    for (const Case& c : {Case{4.99f, "Night"}, Case{5.0f, "Dawn"}, Case{20.99f, "Evening"}, Case{21.0f, "Night"},
                          Case{-1.0f, "Night"}, Case{12.0f, "Midday"}}) {
        SCOPED_TRACE(c.hour);
        settings.hour = c.hour;
        lay();
        EXPECT_TRUE(p->world_hud.time_readout.starts_with(c.period)) << p->world_hud.time_readout;
    }
    // An hour below zero wraps by a day, -1 + 24 = 23. Clamping to 0 would also read as Night, so
    // the period alone cannot tell the two apart and the full text is compared.
    settings.hour = -1;
    lay();
    EXPECT_EQ(p->world_hud.time_readout, "Night · 23:00");
}

TEST_F(WorldReadouts, HeadingAndWeather) {
    // acos(-1) is pi, so this yaw is 90 degrees. Both results fit 90 minus yaw, wrapped into a
    // full turn: 90 - 90 = 0 here, and 90 + 180 = 270 for the yaw of -pi below.
    lay(std::acos(-1.0) / 2);
    EXPECT_NEAR(p->world_hud.heading, 0, 1e-3);
    lay(-std::acos(-1.0));
    EXPECT_NEAR(p->world_hud.heading, 270, 1e-3);
    settings.rain = 0.5f;
    // Wind stays at 0.9 through both passes. With rain present the weather is 2, and once rain is
    // zero the same wind gives 4, so rain takes precedence over wind.
    settings.wind_strength = 0.9f;
    lay();
    EXPECT_EQ(p->world_hud.weather, 2);
    settings.rain = 0;
    lay();
    EXPECT_EQ(p->world_hud.weather, 4);
}

TEST_F(WorldReadouts, BarRowsOutsideTheBarAreIgnoredAndTheLaterWins) {
    qm_core::macros::MacroMap macros;
    macros[5].name = "Five";
    macros[6].name = "Six";
    dispatcher.set_macros(macros);
    // Row slots count from 1, so slot 3 lands at index 2. Slots 0 and 25 fall outside, slot 3 is
    // given twice and keeps macro 6, and slot 4 names macro 99, which is not in the map and leaves
    // index 3 empty.
    rows = {{0, 5}, {25, 5}, {3, 5}, {3, 6}, {4, 99}};
    lay();
    EXPECT_EQ(p->world_hud.bar_macros[2], 6u);
    EXPECT_FALSE(p->world_hud.bar_macros[3]);
    EXPECT_EQ(p->world_hud.slots[2].label, "Macro: Six");
    EXPECT_EQ(p->world_hud.slots[16].label, "Empty slot 17");
    // Hints repeat every eight slots, so indexes 0, 8 and 16 share one. The last check is needed
    // because three missing hints would also compare equal.
    EXPECT_EQ(p->world_hud.slots[0].key_hint, p->world_hud.slots[8].key_hint);
    EXPECT_EQ(p->world_hud.slots[0].key_hint, p->world_hud.slots[16].key_hint);
    EXPECT_TRUE(p->world_hud.slots[0].key_hint);
}

TEST_F(WorldReadouts, RollAndJumpLabelsFollowTheInput) {
    lay();
    EXPECT_TRUE(p->world_hud.roll_label.ends_with(" · Roll")) << p->world_hud.roll_label;
    EXPECT_TRUE(p->world_hud.jump_label.ends_with(" · Jump")) << p->world_hud.jump_label;
    // The labels are laid again on each pass, so switching the input must clear the text that the
    // first pass left behind.
    p->world_hud.layout_input.input = hud::layout::kRemote;
    lay();
    EXPECT_TRUE(p->world_hud.roll_label.empty());
    EXPECT_TRUE(p->world_hud.jump_label.empty());
}

TEST(TooltipNumbers, SecondsAndMetres) {
    EXPECT_EQ(world_hud::seconds_text(1500), "1.5");
    EXPECT_EQ(world_hud::seconds_text(2000), "2");
    // 1001 ms gives 1.1, so tenths of a second round up, while whole values lose their decimal:
    // 2000 ms is "2".
    EXPECT_EQ(world_hud::seconds_text(1001), "1.1");
    EXPECT_EQ(world_hud::seconds_text(60000), "60");
    // Metres round to the nearest tenth, not up: 5.02 becomes 5.0 and prints as "5".
    EXPECT_EQ(world_hud::metres_text(5.02f), "5");
    EXPECT_EQ(world_hud::metres_text(2.5f), "2.5");
    // Equal ends collapse to a single number instead of "4 to 4".
    EXPECT_EQ(range_text(4, 4), "4");
    EXPECT_EQ(range_text(4, 9), "4 to 9");
}

TEST_F(WorldReadouts, APressedSlotShowsItsTooltipAfterAHold) {
    wire::Combat kit;
    kit.abilities.resize(1);
    kit.abilities[0].name = "Strike";
    kit.abilities[0].cast_ms = 1500;
    kit.abilities[0].cooldown_ms = 60000;
    kit.abilities[0].range_m = 2.5f;
    p->world_hud.combat = world_hud::CombatCopy{kit, p.clock.now};
    p->world_hud.layout_input.input = hud::layout::kTouch;
    p->world_hud.hud.pressed = world_hud::HudTarget{hud::parts::kSlotPart, 1};
    // This pass at zero elapsed time lets the hold count from here. At 440 ms there is still no
    // tooltip, and at 450 ms it is up.
    lay();
    EXPECT_FALSE(p->world_hud.tooltip);
    p.clock.advance(milliseconds(440));
    lay();
    EXPECT_FALSE(p->world_hud.tooltip);
    p.clock.advance(milliseconds(10));
    lay();
    ASSERT_TRUE(p->world_hud.tooltip);
    EXPECT_EQ(p->world_hud.tooltip->title, "Strike");
    const auto& lines = p->world_hud.tooltip->lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cast: 1.5 s"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Cooldown: 60 s"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Reach: 2.5 m"), lines.end());
    // The other lines are looked up wherever they stand; this is the one line whose place, the
    // last, is fixed.
    EXPECT_EQ(lines.back(), "Off the global cooldown");
}

TEST_F(WorldReadouts, TheNoticeLastsTwoWholeSeconds) {
    p->world_hud.set_notice("Too far", p.clock.now);
    // At 2999 ms two whole seconds have passed and the notice stays; at 3000 ms the third is
    // complete and it goes.
    p.clock.advance(milliseconds(2999));
    lay();
    EXPECT_TRUE(p->world_hud.notice);
    p.clock.advance(milliseconds(1));
    lay();
    EXPECT_FALSE(p->world_hud.notice);
}

TEST_F(WorldReadouts, TheLevelBannerFadesInItsLastHalfSecond) {
    p->world_hud.level_up = world_hud::Banner{"Level 3", p.clock.now};
    // The strength fits (3000 - age) / 500, held to at most 1: full at 2400 ms, 250 / 500 = 0.5 at
    // 2750 ms, and no line at all at 3000 ms.
    p.clock.advance(milliseconds(2400));
    world_hud::level_banner(*p, p.clock.now);
    ASSERT_TRUE(p->world_hud.level_line);
    EXPECT_FLOAT_EQ(p->world_hud.level_line->second, 1);
    p.clock.advance(milliseconds(350));
    world_hud::level_banner(*p, p.clock.now);
    EXPECT_NEAR(p->world_hud.level_line->second, 0.5f, 1e-4);
    p.clock.advance(milliseconds(250));
    world_hud::level_banner(*p, p.clock.now);
    EXPECT_FALSE(p->world_hud.level_line);
}

TEST_F(WorldReadouts, AHealthDropLeavesAFadingGhost) {
    auto hero = character(1, "Ada");
    hero.hp = 80;
    // The first call sets the health that the next is compared with; the drop from 80 to 50 in the
    // second starts the ghost.
    p->world_hud.track_change(hero, p.clock.now);
    hero.hp = 50;
    const Instant hit = p.clock.now;
    p->world_hud.track_change(hero, hit);
    // The ghost stays at the old fraction, 0.8, and only its strength changes: 1 at 400 ms, 0.5 at
    // 800 ms and 0 at 1200 ms. The health fraction itself is already the new 0.5.
    auto status = p->world_hud.fades(hit + milliseconds(400));
    EXPECT_TRUE(status.ghost);
    EXPECT_FLOAT_EQ(status.ghost_fraction, 0.8f);
    EXPECT_FLOAT_EQ(status.ghost_strength, 1);
    status = p->world_hud.fades(hit + milliseconds(800));
    EXPECT_NEAR(status.ghost_strength, 0.5f, 1e-4);
    status = p->world_hud.fades(hit + milliseconds(1200));
    EXPECT_NEAR(status.ghost_strength, 0, 1e-4);
    EXPECT_FLOAT_EQ(status.health_fraction, 0.5f);
}

TEST(Bindings, DpadFindsTheStickRowAndHeldRowsAreSkipped) {
    Panel p;
    // These are the bindings of a new panel, so changing the defaults changes the numbers expected
    // below.
    const auto& rows = p->world_hud.walk_bindings;
    EXPECT_EQ(binding_for(rows, Control::kGamepadDpadLeft), 23u);
    EXPECT_EQ(binding_for(rows, Control::kKeyboardR), 69u);
    EXPECT_FALSE(binding_for(rows, Control::kKeyboardShift));
    EXPECT_FALSE(binding_for(rows, Control::kKeyboardZ));
}

}  // namespace
}  // namespace qm_client::play

namespace qm_client::play {
namespace {

using namespace testing;

TEST(WorldHudTooltips, AResourceKindTheClientDoesNotKnowNamesNothing) {
    Panel p;
    qm_core::macros::MacroDispatcher dispatcher;
    wire::Combat kit;
    kit.resource = wire::CombatResource{77, 10, 100, 0};
    kit.abilities.resize(1);
    kit.abilities[0].name = "Flare";
    kit.abilities[0].cost = 5;
    p->world_hud.combat = world_hud::CombatCopy{kit, p.clock.now};
    // A hovered slot shows its tooltip on the first pass, with no hold as a pressed one needs.
    p->world_hud.hud.hovered = world_hud::HudTarget{hud::parts::kSlotPart, 0};
    world_hud::lay_readouts(*p, {}, false, dispatcher, {}, p.clock.now, 0);
    ASSERT_TRUE(p->world_hud.tooltip);
    const auto& lines = p->world_hud.tooltip->lines;
    // The unknown kind 77 gives an empty name, so the cost line keeps its number and ends in the
    // space that would come before the name.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Costs 5 "), lines.end());
}

TEST(HarvestAnswers, SettleThePromptByPress) {
    Panel p;
    const auto hero = character(1, "Ada");
    p->apply(in_world(1, hero));
    p->world_hud.pending_harvest = 7;
    p->world_hud.harvest_state = 3;
    // Both answers carry the same error and differ only in their number. Answer 6 does not match
    // the pending 7 and leaves the state at 3; answer 7 clears the pending press, moves the state
    // to 2 and leaves a message.
    auto other = in_world(6, hero);
    other.error = 61030;
    p->apply(other);
    EXPECT_EQ(p->world_hud.harvest_state, 3);
    auto answer = in_world(7, hero);
    answer.error = 61030;
    p->apply(answer);
    EXPECT_FALSE(p->world_hud.pending_harvest);
    EXPECT_EQ(p->world_hud.harvest_state, 2);
    ASSERT_TRUE(p->world_hud.harvest_message);
    EXPECT_EQ(p->world_hud.harvest_message->text, "That action is not available.");
}

}  // namespace
}  // namespace qm_client::play
