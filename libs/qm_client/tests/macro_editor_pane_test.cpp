/*
 * Builds the layer of an editor page with page_layer() and checks its parts, without laying out or
 * drawing anything. State is set up by activating elements, by writing editor fields or by passing
 * inputs to follow(). Expected texts mostly come from the string table under the key the page
 * should use, so new wording leaves these tests alone while a wrong key or argument fails. A layer
 * is a snapshot: after the state changes, it has to be built again to see the effect.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "qm_client/macro_editor.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::macro_editor {
namespace {

namespace core = qm_core::macros;
using K = Id::Kind;

Macro named(std::string name) {
    Macro m;
    m.name = std::move(name);
    m.rules.emplace_back();
    m.rules.back().body.emplace<core::Step>(core::Step{core::Use{}, std::nullopt});
    return m;
}

// Returns the first part with this id, or nullptr, which is how tests check that an element is
// absent. The pointer leads into `layer`, so callers keep the layer in a local for as long as they
// use the part.
const pane::Part<Id>* find(const pane::Layer<Id>& layer, const Id& id) {
    for (const auto& p : layer.parts) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

bool has_note(const pane::Layer<Id>& layer, const std::string& text) {
    for (const auto& p : layer.parts) {
        if (const auto* n = std::get_if<pane::Note>(&p.body); n != nullptr && n->text == text) return true;
    }
    return false;
}

TEST(MacroPane, FullListsDisableBothNewButtons) {
    // A character's list is full at 60 macros and the other list at 120. The third case sits one
    // below its limit and must leave both buttons enabled.
    const struct {
        bool character;
        std::size_t count;
        std::size_t limit;
    } cases[] = {{true, 60, 60}, {false, 120, 120}, {false, 119, 120}};
    for (const auto& c : cases) {
        std::vector<ListEntry> list;
        for (std::uint32_t i = 0; i < c.count; ++i) {
            // Character macros carry kCharacterBit in their id, and the + 1 starts the numbering
            // at 1: the first is the bit plus 1, or plain 1 in the other list.
            list.push_back({named("m"), 1, (c.character ? kCharacterBit : 0u) + i + 1, 0});
        }
        Editor e = Editor::make(list, std::string("Tobin"));
        e.owner = c.character;
        const auto layer = e.page_layer();
        const bool full = c.count >= c.limit;
        EXPECT_EQ(std::get<pane::Button>(find(layer, Id::of(K::New))->body).disabled, full) << c.count;
        EXPECT_EQ(std::get<pane::Button>(find(layer, Id::of(K::NewOpener))->body).disabled, full) << c.count;
        EXPECT_EQ(has_note(layer, strings::text("macro_no_room_line")), full) << c.count;
        ASSERT_NE(find(layer, Id::of(K::Owner)), nullptr);
    }
}

TEST(MacroPane, ListWithoutACharacterHasNoOwnerChoice) {
    Editor e = Editor::make({{named("Greet"), 1, 4, 1}}, std::nullopt);
    e.bar = {{13, 4}};
    const auto layer = e.page_layer();
    EXPECT_EQ(find(layer, Id::of(K::Owner)), nullptr);
    EXPECT_TRUE(has_note(layer, strings::format("macro_list_count", {{"saved", strings::text("macro_saved_every")},
                                                                     {"count", macro_count(1, 120)}})));
    const auto& row = std::get<pane::Row>(find(layer, Id::of(K::Macro, 4))->body);
    EXPECT_EQ(row.label, "Greet");
    EXPECT_EQ(row.hint, strings::format("macro_row_detail", {{"rules", strings::text("macro_rule_one")}, {"place", place_text(13)}}));
    EXPECT_EQ(row.value, strings::text("macro_not_saved_yet"));
    EXPECT_EQ(row.emblem, pane::Emblem::of_text("Gr"));
    EXPECT_TRUE(row.chevron);
}

TEST(MacroPane, ConditionTextsOfARule) {
    Editor e = Editor::make({}, std::nullopt);
    e.modifier_labels = {"Shift", "Ctrl", "Alt"};
    e.activate(Activation::press(Id::of(K::New)));
    DraftRule plain;
    plain.steps = {{Do::use(), std::nullopt}};
    DraftRule conditional = plain;
    // For each modifier 0 leaves it out of the rule, 1 asks for it held and 2 for it not held, so
    // Shift doesn't appear in the text below. Of the four conditions only the third, climbing, is
    // on.
    conditional.held = {0, 1, 2};
    conditional.conditions = {0, 0, 1, 0};
    e.draft->rules = {conditional, plain};
    const auto layer = e.page_layer();
    const std::string glue = strings::text("macro_when_and");
    std::string climbing = strings::text("macro_climbing");
    // Inside the joined sentence the word appears in lower case. The cast to unsigned char is
    // needed because tolower is undefined for negative values, which bytes above 0x7F can be.
    for (char& ch : climbing) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string pieces = strings::format("macro_when_held", {{"name", "Ctrl"}}) + glue +
                               strings::format("macro_when_not_held", {{"name", "Alt"}}) + glue + climbing;
    const auto& first = std::get<pane::Row>(find(layer, Id::of(K::RuleRow, 0))->body);
    EXPECT_EQ(first.hint, strings::format("macro_when", {{"conditions", pieces}}));
    EXPECT_FALSE(first.value);  // not climbing now
    const auto& second = std::get<pane::Row>(find(layer, Id::of(K::RuleRow, 1))->body);
    EXPECT_EQ(second.hint, strings::text("macro_always"));
    EXPECT_EQ(second.value, strings::text("macro_fires_now"));
    EXPECT_EQ(std::get<pane::Field>(find(layer, Id::of(K::Name))->body).counter, macro_count(0, 32));
}

TEST(MacroPane, TheFramesInputsMoveTheFiringRuleAndTheBarPlaces) {
    // Rule 0 acts while mounted with modifier 1 held, rule 1 always.
    Macro m = named("Ride");
    // Goes in front of the rule that named() made, since order decides: only the first rule whose
    // conditions all hold is marked as firing.
    m.rules.emplace(m.rules.begin());
    m.rules.front().conditions = {core::Condition::kModifier0Held, core::Condition::kMounted};
    m.rules.front().body.emplace<core::Step>(core::Step{core::Mount{}, std::nullopt});
    Editor e = Editor::make({}, std::nullopt);
    const auto fires = [&](Inputs in) {
        // The cases leave the list empty and it is filled in here. The card is opened on the first
        // call only, so the later calls check that an open card follows new inputs.
        in.list = {{m, 1, 4, 0}, {named("Wave"), 1, 5, 0}};
        e.follow(std::move(in));
        if (!e.draft) e.activate(Activation::press(Id::of(K::Macro, 4)));
        const auto layer = e.page_layer();
        std::string marks;
        for (std::uint32_t r = 0; r < 2; ++r) {
            marks += std::get<pane::Row>(find(layer, Id::of(K::RuleRow, r))->body).value == strings::text("macro_fires_now") ? '1' : '0';
        }
        return marks;
    };
    struct Case {
        std::array<bool, 4> live;
        std::uint8_t held;
        const char* marks;
    };
    // The first flag of `live` is mounted and bit 0 of `held` is the first modifier. Rule 0 needs
    // both, so either alone gives "01". In the last case, with all flags set and held 7 (all three
    // bits), rule 1 would match too, but rule 0 comes first: "10".
    for (const Case& c : {Case{{false, false, false, false}, 0, "01"}, Case{{true, false, false, false}, 0, "01"},
                          Case{{false, false, false, false}, 1, "01"}, Case{{true, false, false, false}, 1, "10"},
                          Case{{true, true, true, true}, 7, "10"}}) {
        EXPECT_EQ(fires({{}, {}, {}, c.live, c.held}), c.marks) << int(c.held);
    }

    e.close_card();
    e.follow({{{m, 1, 4, 0}, {named("Wave"), 1, 5, 0}}, {}, {{17, 5}, {2, 4}}, {}, 0});
    ASSERT_EQ(e.bar.size(), 2u);
    EXPECT_EQ(e.bar[0].slot, 2);  // sorted by slot
    const auto layer = e.page_layer();
    const std::string rule_one = strings::text("macro_rule_one");
    EXPECT_EQ(std::get<pane::Row>(find(layer, Id::of(K::Macro, 4))->body).hint,
              strings::format("macro_row_detail", {{"rules", strings::format("macro_rules", {{"count", "2"}})}, {"place", place_text(2)}}));
    EXPECT_EQ(std::get<pane::Row>(find(layer, Id::of(K::Macro, 5))->body).hint,
              strings::format("macro_row_detail", {{"rules", rule_one}, {"place", place_text(17)}}));
}

TEST(MacroPane, LongWordsAreCountedInBytesAndBlockDone) {
    Editor e = Editor::make({}, std::nullopt);
    e.activate(Activation::press(Id::of(K::New)));
    e.activate(Activation::press(Id::of(K::AddRule)));
    e.activate(Activation::press(Id::of(K::ActionRow)));
    e.activate(Activation::press(Id::of(K::PickEntry, 1)));
    // The new words are one byte over the limit of 255. The field still takes them, so the player
    // sees 256 of 255 and by how much to cut, but Done stays off.
    e.text(std::string(256, 'w'));
    const auto layer = e.page_layer();
    const auto& field = std::get<pane::Field>(find(layer, Id::of(K::Words))->body);
    EXPECT_EQ(field.counter, macro_count(256, 255));
    EXPECT_TRUE(field.invalid);
    EXPECT_TRUE(has_note(layer, strings::format("macro_words_long", {{"count", "1"}})));
    EXPECT_TRUE(std::get<pane::Button>(find(layer, Id::of(K::Done))->body).disabled);
}

TEST(MacroPane, NameCounterCountsCharacters) {
    Editor e = Editor::make({}, std::nullopt);
    e.activate(Activation::press(Id::of(K::New)));
    std::string name;
    for (int i = 0; i < 20; ++i) name += "\xE2\x82\xAC";
    e.text(name);
    const auto layer = e.page_layer();
    EXPECT_EQ(std::get<pane::Field>(find(layer, Id::of(K::Name))->body).counter, macro_count(20, 32));
    EXPECT_EQ(layer.badge, strings::text("macro_badge_not_saved"));
    // Save is open to a named draft without any rules, but a macro has to be saved before it can
    // go on the bar.
    EXPECT_FALSE(std::get<pane::Button>(find(layer, Id::of(K::Save))->body).disabled);
    EXPECT_TRUE(std::get<pane::Button>(find(layer, Id::of(K::PutOnBar))->body).disabled);
}

TEST(MacroPane, PlacePageWithAnEmptyBar) {
    Editor e = Editor::make({{named("Greet"), 1, 4, 0}}, std::nullopt);
    e.activate(Activation::press(Id::of(K::Macro, 4)));
    e.activate(Activation::press(Id::of(K::PutOnBar)));
    ASSERT_EQ(e.page.kind, Page::Kind::Place);
    const auto layer = e.page_layer();
    const auto& slots = std::get<pane::Slots>(find(layer, Id::of(K::Key))->body);
    ASSERT_EQ(slots.items.size(), 8u);
    EXPECT_EQ(slots.items[4].label, strings::format("spoken_slot_empty", {{"n", "Q"}}));
    EXPECT_EQ(find(layer, Id::of(K::TakeOff)), nullptr);
    EXPECT_FALSE(std::get<pane::Button>(find(layer, Id::of(K::PutIn))->body).disabled);

    // Slot 1 is the first key of the first tier, where the page opened. With this macro already
    // there, putting it in again is disabled and taking it off is offered.
    e.bar = {{1, 4}};
    const auto placed = e.page_layer();
    EXPECT_TRUE(std::get<pane::Button>(find(placed, Id::of(K::PutIn))->body).disabled);
    EXPECT_NE(find(placed, Id::of(K::TakeOff)), nullptr);
    EXPECT_TRUE(has_note(placed, strings::format("macro_place_here", {{"name", "Greet"}})));
}

TEST(MacroPane, IconSlotsPutTheLettersFirst) {
    Editor e = Editor::make({}, std::nullopt);
    e.activate(Activation::press(Id::of(K::New)));
    e.activate(Activation::press(Id::of(K::IconRow)));
    const auto layer = e.page_layer();
    const auto& slots = std::get<pane::Slots>(find(layer, Id::of(K::IconChoice))->body);
    // Cell 0 stands for no icon, shown as the letters of the name, which are empty here because
    // nothing was typed. Cells follow the order of the icon list and not the icon numbers: cell 10
    // shows icon 17.
    ASSERT_EQ(slots.items.size(), 20u);
    EXPECT_EQ(slots.items[0].emblem, pane::Emblem::of_text(""));
    EXPECT_EQ(slots.items[0].label, strings::text("macro_icon_letters"));
    EXPECT_EQ(slots.items[10].emblem, pane::Emblem::of_icon(17));
    EXPECT_EQ(slots.items[10].label, strings::text("macro_icon_bank"));
}

TEST(MacroPane, EveryPageBuildsFromItsTexts) {
    // Walks each page once: every text key the pages use must be in the table.
    Editor e = Editor::make({{named("Greet"), 1, 4, 0}}, std::string("Tobin"));
    e.flight_points = {3, 9};
    e.page_layer();
    e.activate(Activation::press(Id::of(K::Macro, 4)));
    EXPECT_EQ(e.page_layer().title, strings::text("macro_card_title"));
    e.activate(Activation::press(Id::of(K::RuleRow, 0)));
    EXPECT_EQ(e.page_layer().title, strings::format("macro_rule_title", {{"n", "1"}, {"count", "1"}}));
    // Opens the destinations even though this rule's action is Use, so the walk can visit the page
    // without picking flight first.
    e.activate(Activation::press(Id::of(K::PointRow)));
    const auto points = e.page_layer();
    EXPECT_EQ(points.title, strings::text("flight_destinations"));
    EXPECT_NE(find(points, Id::of(K::Point, 9)), nullptr);
    e.activate(Activation::back());
    e.activate(Activation::press(Id::of(K::ActionRow)));
    EXPECT_EQ(e.page_layer().parts.size(), 9u);  // a heading and eight entries
    e.wide = true;
    EXPECT_FLOAT_EQ(e.page_layer().width, 720);
}

}  // namespace
}  // namespace qm_client::macro_editor
