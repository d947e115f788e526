/*
 * Checks the editor's rules without a frame: activations, typed text and bar changes go in, and
 * the tests read the draft, page, focus, dialog and effects that come out. Opening an entry turns
 * its stored macro into a draft, which edits then change; to_macro() and encode() turn a draft
 * back into a record. Effects pile up in the editor until take_effects() hands them over and
 * empties the queue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qm_client/macro_editor.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/actions.hpp"

namespace qm_client::macro_editor {
namespace {

namespace core = qm_core::macros;
using K = Id::Kind;
using qm_proto::settings::BarSlot;

// The version is fixed at 7, which the test of Back relies on. The member order is macro, version,
// id, pending, unlike the parameters.
ListEntry entry(std::uint32_t id, Macro macro, std::uint8_t pending = 0) { return {std::move(macro), 7, id, pending}; }

Macro simple(std::string name) {
    Macro m;
    m.name = std::move(name);
    m.rules.push_back({{}, core::Step{core::Use{}, std::nullopt}});
    return m;
}

// An editor on the Rule page of a new macro's first rule.
Editor on_new_rule() {
    Editor e = Editor::make({}, std::nullopt);
    e.activate(Activation::press(Id::of(K::New)));
    e.activate(Activation::press(Id::of(K::AddRule)));
    return e;
}

TEST(MacroEditor, NameStopsAtThirtyTwoCharacters) {
    Editor e = Editor::make({}, std::nullopt);
    e.activate(Activation::press(Id::of(K::New)));
    ASSERT_EQ(e.pane.focus[0], Id::of(K::Name));
    std::string typed;
    for (int i = 0; i < 40; ++i) typed += "\xC3\xA9";  // two bytes, one character each
    // All 80 bytes arrive in one call; the text is cut to 32 characters, 64 bytes, rather than
    // refused.
    e.text(typed);
    EXPECT_EQ(e.draft->name.size(), 64u);
    e.text("x");
    EXPECT_EQ(e.draft->name.size(), 64u);
    EXPECT_EQ(e.draft->state, DraftState::Changed);
    e.backspace();
    EXPECT_EQ(e.draft->name.size(), 62u);
    // The 62 bytes left are 31 characters, so `a` takes the last place and `b` is refused by the
    // limit, not as a control character. The literal is split before `b` because a hex escape
    // would otherwise swallow it as another digit.
    e.text("a\x07\x7F\xC2\x85" "b");  // control characters are dropped
    EXPECT_EQ(e.draft->name.substr(62), "a");
    EXPECT_EQ(e.field_value(false), e.draft->name);
}

TEST(MacroEditor, WordsAreCutAtACharacterBoundaryAndReadinessByBytes) {
    Editor e = on_new_rule();
    e.activate(Activation::press(Id::of(K::ActionRow)));
    e.activate(Activation::press(Id::of(K::PickEntry, 1)));  // Say
    ASSERT_EQ(e.page.kind, Page::Kind::Rule);
    ASSERT_EQ(e.pane.focus[0], Id::of(K::Words));
    e.text(std::string(1019, 'a'));
    // The stored text stops at 1,020 bytes. A character that would cross that is dropped whole, so
    // 1,019 bytes stay and the one-byte `b` still fits.
    e.text("\xE2\x82\xAC");  // three bytes would end at 1,022
    EXPECT_EQ(e.field_value(true), std::string(1019, 'a'));
    e.text("b");
    EXPECT_EQ(e.field_value(true).size(), 1020u);

    // Typing may go up to 1,020 bytes while a step is ready only up to 255, so the player can
    // enter long words and then shorten them. Blank words and destination 0 count as missing.
    EXPECT_EQ(step_ready({Do::say(std::string(255, 'w')), std::nullopt}), Readiness::Ready);
    EXPECT_EQ(step_ready({Do::say(std::string(256, 'w')), std::nullopt}), Readiness::TooLong);
    EXPECT_EQ(step_ready({Do::say(" \t "), std::nullopt}), Readiness::Missing);
    EXPECT_EQ(step_ready({Do::flight(0), std::nullopt}), Readiness::Missing);
    EXPECT_EQ(step_ready({Do::flight(4), std::nullopt}), Readiness::Ready);
}

TEST(MacroEditor, SequenceOffAsksToKeepTheFirstOfSeveralSteps) {
    Editor e = on_new_rule();
    for (int i = 0; i < 3; ++i) {
        e.activate(Activation::press(Id::of(K::AddStep)));
        e.activate(Activation::press(Id::of(K::PickEntry, 3)));  // Attack
    }
    ASSERT_EQ(e.draft->rules[0].steps.size(), 3u);
    e.activate(Activation::set(Id::of(K::Sequence), 1));
    EXPECT_TRUE(e.draft->rules[0].sequence);
    // Turning the sequence off would lose two of the three steps, so nothing changes until the
    // player answers, and the focus starts on Cancel.
    e.activate(Activation::set(Id::of(K::Sequence), 0));
    ASSERT_TRUE(e.dialog);
    EXPECT_EQ(e.dialog->kind, Dialog::Kind::KeepFirst);
    EXPECT_EQ(e.pane.focus[1], Id::of(K::Cancel));
    EXPECT_TRUE(e.draft->rules[0].sequence);

    // With a single step there is nothing to lose, so the switch takes effect without a question.
    Editor one = on_new_rule();
    one.activate(Activation::press(Id::of(K::AddStep)));
    one.activate(Activation::press(Id::of(K::PickEntry, 0)));
    one.activate(Activation::step(Id::of(K::Sequence), 1));
    one.activate(Activation::step(Id::of(K::Sequence), -1));
    EXPECT_FALSE(one.dialog);
    EXPECT_FALSE(one.draft->rules[0].sequence);
}

TEST(MacroEditor, SetPlaceKeepsOneRowPerMacroAndPerSlot) {
    Editor e = Editor::make({}, std::nullopt);
    e.bar = {{5, 900}, {12, 42}, {20, 7}};
    // Macro 42 leaves slot 12, and macro 900 loses slot 5 to it: a slot holds one macro and a
    // macro sits in one slot.
    e.set_place(42, true, 5);
    const std::vector<BarSlot> placed{{5, 42}, {20, 7}};
    EXPECT_EQ(e.bar, placed);
    // Taking off goes by macro id: the slot passed is 0, yet the row at slot 20 goes.
    e.set_place(7, false, 0);
    const std::vector<BarSlot> taken{{5, 42}};
    EXPECT_EQ(e.bar, taken);
    const auto effects = e.take_effects();
    ASSERT_EQ(effects.size(), 2u);
    // Each effect holds the full bar as it stood after its own change, so the first still lists
    // macro 7.
    EXPECT_EQ(std::get<SaveBar>(effects[0]).rows, placed);
    EXPECT_EQ(std::get<SaveBar>(effects[1]).rows, taken);
    EXPECT_TRUE(e.effects.empty());
}

TEST(MacroEditor, FirstFreeSlotAndThePlacePage) {
    std::vector<ListEntry> list{entry(1, simple("a")), entry(2, simple("b"))};
    // Slot 1 names a deleted macro: free.
    EXPECT_EQ(first_free_slot({{1, 99}, {2, 1}}, list), 1);
    EXPECT_EQ(first_free_slot({{1, 1}, {2, 2}}, list), 3);
    std::vector<BarSlot> full;
    // Odd slots get macro 2 and even slots macro 1, both listed, so none of the 24 counts as free.
    for (std::uint8_t s = 1; s <= 24; ++s) full.push_back({s, static_cast<std::uint32_t>(1 + s % 2)});
    EXPECT_EQ(first_free_slot(full, list), std::nullopt);

    Editor e = Editor::make(list, std::nullopt);
    e.activate(Activation::press(Id::of(K::Macro, 3)));  // not listed: nothing
    EXPECT_EQ(e.page.kind, Page::Kind::List);
    e.activate(Activation::press(Id::of(K::Macro, 2)));
    // Every slot holds the other listed macro, and this one is on none.
    e.bar = full;
    for (auto& r : e.bar) r.macro_id = 1;
    // With no free slot to suggest and no place of its own, the page starts at the first key of
    // the first tier.
    e.activate(Activation::press(Id::of(K::PutOnBar)));
    ASSERT_EQ(e.page.kind, Page::Kind::Place);
    EXPECT_EQ(e.page.tier, 0);
    EXPECT_EQ(e.page.key, 0);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::Key));

    // Tier 9 is cut to the last tier, 2. Slot 23 belonged to macro 1 until now, and placing
    // replaces that row.
    e.activate(Activation::set(Id::of(K::Tier), 9));
    e.activate(Activation::step(Id::of(K::Key), 6));
    e.activate(Activation::press(Id::of(K::Key)));  // pressed as PutIn: slot 2 x 8 + 6 + 1 = 23
    EXPECT_EQ(e.page.kind, Page::Kind::Card);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::PutOnBar));
    EXPECT_NE(std::find(e.bar.begin(), e.bar.end(), BarSlot{23, 2}), e.bar.end());
    ASSERT_TRUE(e.draft->status);
    EXPECT_EQ(e.draft->status->text, strings::format("macro_placed", {{"name", "b"}, {"place", place_text(23)}}));
    EXPECT_EQ(e.draft->status->tone, pane::Tone::Good);
    // Backwards from 23: 22 / 8 is tier 2 and 22 % 8 is key 6, which is R.
    EXPECT_EQ(place_text(23), strings::format("macro_place", {{"set", strings::text("bar_tier_ctrl")}, {"slot", "R"}}));
}

TEST(MacroEditor, UnshownConditionsAndRegistryActionsSurviveAnEdit) {
    // A stored class-0 action that the pick list never offers.
    std::uint32_t front_action = 0;
    // Looked up in the registry instead of written as a fixed number, so the test holds when ids
    // change. Use is skipped because it has a step form of its own.
    for (const auto& a : qm_core::actions::registry()) {
        if (a.protection == qm_core::actions::Protection::kFront && a.id != qm_core::actions::kUse) {
            front_action = a.id;
            break;
        }
    }
    ASSERT_NE(front_action, 0u);
    Macro stored;
    stored.name = "keep";
    // Mixes conditions the editor has controls for (second modifier, indoors) with three it has
    // none for. Those three are carried in other_conditions, so an edit elsewhere can't drop them.
    stored.rules.push_back({{core::Condition::kNever6, core::Condition::kModifier1Held, core::Condition::kFlying,
                             core::Condition::kNever9, core::Condition::kIndoors},
                            core::Step{core::RegistryAction{front_action}, std::uint8_t{2}}});
    stored.rules.push_back({{core::Condition::kModifier0NotHeld},
                            core::Sequence{{core::Say{"hi"}, std::nullopt}, {core::Ability{3}, std::nullopt}}});
    const auto record = stored.encode();
    ASSERT_TRUE(record);
    const auto decoded = Macro::decode(*record);
    ASSERT_TRUE(decoded);

    Editor e = Editor::make({entry(5, *decoded)}, std::nullopt);
    e.activate(Activation::press(Id::of(K::Macro, 5)));
    ASSERT_TRUE(e.draft);
    const DraftRule& first = e.draft->rules[0];
    // Per modifier: 0 no condition, 1 held, 2 not held.
    EXPECT_EQ(first.held, (std::array<std::uint8_t, 3>{0, 1, 0}));
    EXPECT_EQ(first.conditions, (std::array<std::uint8_t, 4>{0, 0, 0, 1}));
    EXPECT_EQ(first.other_conditions, (std::vector<std::uint8_t>{6, 9, 12}));
    EXPECT_EQ(step_label(first.steps[0].action), strings::text(qm_core::actions::find(front_action)->text_id));
    EXPECT_EQ(e.draft->rules[1].held[0], 2);
    EXPECT_TRUE(e.draft->rules[1].sequence);

    // Edit the name and back again: the record is what was stored.
    e.text("!");
    e.backspace();
    // The state comes from comparing with what was opened, so undoing an edit by hand clears it.
    EXPECT_EQ(e.draft->state, DraftState::Unchanged);
    const auto saved = to_macro(e.draft->name, e.draft->icon, e.draft->rules).encode();
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, *record);
}

TEST(MacroEditor, BackLeavesAnUnchangedCardAndAsksAboutAChangedOne) {
    Editor e = Editor::make({entry(3, simple("old"), 1)}, std::string("Tobin"));
    e.activate(Activation::press(Id::of(K::Macro, 3)));
    // A pending entry opens as Kept, and Back treats it like an unchanged one: no question.
    EXPECT_EQ(e.draft->state, DraftState::Kept);
    EXPECT_EQ(e.draft->version, 7u);
    e.activate(Activation::back());
    EXPECT_EQ(e.page.kind, Page::Kind::List);
    EXPECT_FALSE(e.draft);

    e.activate(Activation::press(Id::of(K::Macro, 3)));
    e.text("er");
    e.activate(Activation::back());
    ASSERT_TRUE(e.dialog);
    EXPECT_EQ(e.dialog->kind, Dialog::Kind::LeaveAsk);
    EXPECT_EQ(e.pane.focus[1], Id::of(K::Confirm));
    e.activate(Activation::back());  // closes the dialog
    EXPECT_FALSE(e.dialog);
    EXPECT_EQ(e.page.kind, Page::Kind::Card);

    Editor list = Editor::make({}, std::nullopt);
    list.activate(Activation::back());
    ASSERT_EQ(list.effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Close>(list.effects[0]));
}

TEST(MacroEditor, OpenerAndStepPagesBuildRules) {
    Editor e = Editor::make({}, std::nullopt);
    e.owner = true;
    e.activate(Activation::press(Id::of(K::NewOpener)));
    ASSERT_TRUE(e.draft);
    EXPECT_TRUE(e.draft->character);
    EXPECT_EQ(e.draft->name, strings::text("macro_opener_name"));
    ASSERT_EQ(e.draft->rules.size(), 1u);
    const std::vector<DraftStep> opener{{Do::ability(0), std::nullopt}, {Do::attack(), std::nullopt}, {Do::ability(0), std::nullopt}};
    EXPECT_EQ(e.draft->rules[0].steps, opener);
    EXPECT_TRUE(e.draft->rules[0].sequence);

    // A new step that needs input goes through the Step page.
    e.activate(Activation::press(Id::of(K::RuleRow, 0)));
    e.activate(Activation::press(Id::of(K::AddStep)));
    e.activate(Activation::press(Id::of(K::PickEntry, 2)));  // take flight
    ASSERT_EQ(e.page.kind, Page::Kind::Step);
    // The opener's three steps are 0 to 2, so the new one is step 3. Destination 0 means none
    // chosen, and Done does nothing until one is picked.
    EXPECT_EQ(e.page.step, 3u);
    e.activate(Activation::press(Id::of(K::Done)));  // not ready without a destination
    EXPECT_EQ(e.page.kind, Page::Kind::Step);
    e.activate(Activation::press(Id::of(K::PointRow)));
    ASSERT_EQ(e.page.kind, Page::Kind::PickPoint);
    e.activate(Activation::press(Id::of(K::Point, 12)));
    ASSERT_EQ(e.page.kind, Page::Kind::Step);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::PointRow));
    e.activate(Activation::press(Id::of(K::Done)));
    ASSERT_EQ(e.page.kind, Page::Kind::Rule);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::StepRow, 3));
    EXPECT_EQ(e.draft->rules[0].steps.back().action, Do::flight(12));

    e.activate(Activation::press(Id::of(K::StepRow, 1)));
    ASSERT_TRUE(e.dialog);
    EXPECT_EQ(e.dialog->kind, Dialog::Kind::StepMenu);
    EXPECT_EQ(e.dialog->step, 1u);
}

TEST(MacroEditor, RuleMovesAndIconChoice) {
    Editor e = on_new_rule();
    e.activate(Activation::press(Id::of(K::Done)));
    e.activate(Activation::press(Id::of(K::AddRule)));
    e.activate(Activation::step(Id::of(K::HeldChoice, 2), 5));
    EXPECT_EQ(e.draft->rules[1].held[2], 2);
    // The page follows the rule it shows: the rule moves from 1 to 0 and page.rule with it, so
    // Remove below deletes this rule and not its neighbour.
    e.activate(Activation::press(Id::of(K::MoveUp)));
    EXPECT_EQ(e.page.rule, 0u);
    EXPECT_EQ(e.draft->rules[0].held[2], 2);
    e.activate(Activation::press(Id::of(K::Remove)));
    EXPECT_EQ(e.draft->rules.size(), 1u);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::AddRule));

    e.activate(Activation::press(Id::of(K::IconRow)));
    ASSERT_EQ(e.page.kind, Page::Kind::Icon);
    EXPECT_EQ(e.page.cell, 0);
    e.activate(Activation::step(Id::of(K::IconChoice), -1));  // would leave 0..19
    EXPECT_EQ(e.page.cell, 0);
    e.activate(Activation::set(Id::of(K::IconChoice), 10));
    // Pressing the slots uses the chosen icon. The draft stores its name, and opening the page
    // again finds cell 10 from that name.
    e.activate(Activation::press(Id::of(K::IconChoice)));
    EXPECT_EQ(e.draft->icon, "bank");
    EXPECT_EQ(e.pane.focus[0], Id::of(K::IconRow));
    e.activate(Activation::press(Id::of(K::IconRow)));
    EXPECT_EQ(e.page.cell, 10);
}

TEST(MacroEditor, StepLabels) {
    // Abilities count from 0 inside and from 1 on screen.
    EXPECT_EQ(step_label(Do::ability(2)), strings::format("macro_ability", {{"n", "3"}}));
    EXPECT_EQ(step_label(Do::attack()), strings::text("hud_attack"));
    // An id with no registry entry falls back to the label of Use.
    EXPECT_EQ(step_label({Do::Kind::Action, {}, 0xFFFF}), strings::text("action_use"));
    EXPECT_EQ(pick_list().size(), 8u);
    EXPECT_EQ(pick_list()[2].hint, "macro_pick_destination");
}

}  // namespace
}  // namespace qm_client::macro_editor
