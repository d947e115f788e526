/*
 * Drives the macro editor through numbered keys, pointer, pad controls and typed text, and checks
 * the resulting focus, page, draft, dialog and queued effects. The pointer and slot tests read
 * positions stored by the last show(), so a frame has to be shown after a page change before those
 * positions fit the page. Focus index 0 belongs to the page, index 1 to an open dialog. Key 0
 * moves the focus back, 1 forward, 3 raises a value, 4 confirms and 5 leaves the page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>

#include "pane_fixture.hpp"
#include "qm_client/macro_editor.hpp"

namespace qm_client::macro_editor {
namespace {

using K = Id::Kind;

// Opens the card of a new macro with no character. The draw list is thrown away; show() is called
// for the layout it leaves in the editor.
Editor shown_new_macro() {
    Editor e = Editor::make({}, std::nullopt);
    e.activate(Activation::press(Id::of(K::New)));
    qm_render::front::FrontFrame list;
    e.show(pane::testing::frame(), list, false);
    return e;
}

TEST(MacroInput, NextAndPreviousWalkTheFocusWithoutWrapping) {
    Editor e = shown_new_macro();
    ASSERT_EQ(e.pane.focus[0], Id::of(K::Name));
    e.key(1);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::IconRow));
    e.key(0);
    e.key(0);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::Name));  // the first element stays
    for (int i = 0; i < 20; ++i) e.key(1);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::Back));  // the back element comes last
    e.key(5);
    EXPECT_EQ(e.page.kind, Page::Kind::List);
}

TEST(MacroInput, ConfirmTogglesTwoOptionChoicesAndPressesButtons) {
    Editor e = shown_new_macro();
    e.activate(Activation::press(Id::of(K::AddRule)));
    e.pane.focus[0] = Id::of(K::Condition, 1);
    e.key(4);
    EXPECT_EQ(e.draft->rules[0].conditions[1], 1);
    e.key(4);
    EXPECT_EQ(e.draft->rules[0].conditions[1], 0);
    e.pane.focus[0] = Id::of(K::HeldChoice, 0);  // three options: confirm does nothing
    e.key(4);
    EXPECT_EQ(e.draft->rules[0].held[0], 0);
    // Three steps over three options: 0 to 1, 1 to 2, and the last one is held at 2 instead of
    // wrapping to 0.
    e.key(3);
    e.key(3);
    e.key(3);
    EXPECT_EQ(e.draft->rules[0].held[0], 2);
    e.pane.focus[0] = Id::of(K::Done);
    e.key(4);
    EXPECT_EQ(e.page.kind, Page::Kind::Card);
}

TEST(MacroInput, SlotsMoveByARowBeforeTheFocusMoves) {
    Editor e = shown_new_macro();
    e.activate(Activation::press(Id::of(K::IconRow)));
    qm_render::front::FrontFrame list;
    // The page has changed since the helper's frame, so a second one is needed before the layout
    // holds the icon slots.
    e.show(pane::testing::frame(), list, false);
    ASSERT_EQ(e.pane.focus[0], Id::of(K::IconChoice));
    const auto& spot = *std::find_if(e.pane.layers[0]->layout.spots.begin(), e.pane.layers[0]->layout.spots.end(),
                                     [](const auto& s) { return s.id == Id::of(K::IconChoice); });
    // Counts the slots that share the first slot's y, which is the number of columns. If 5 of the
    // 20 were in the top row, moving down from cell 0 would have to land on cell 5.
    std::size_t row = 0;
    for (const auto& r : spot.items) row += r.y == spot.items[0].y ? 1 : 0;
    // With one column a row move would look like a single step, and with all 20 in one row there
    // would be no second row to move to.
    ASSERT_GT(row, 1u);
    ASSERT_LT(row, 20u);
    e.key(1);
    EXPECT_EQ(e.page.cell, row);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::IconChoice));
    e.key(0);
    EXPECT_EQ(e.page.cell, 0);
    // No row above, and the slots are the page's first element: nothing moves.
    e.key(0);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::IconChoice));
    EXPECT_EQ(e.page.cell, 0);
    // Past the last row the focus moves on to the button.
    e.activate(Activation::set(Id::of(K::IconChoice), 19));
    // Cell 19 is the last of 0 to 19, so no row lies below; the focus leaves and the chosen cell
    // is kept.
    e.key(1);
    EXPECT_EQ(e.pane.focus[0], Id::of(K::UseIcon));
    EXPECT_EQ(e.page.cell, 19);
    e.pane.focus[0] = Id::of(K::IconChoice);
    e.activate(Activation::set(Id::of(K::IconChoice), 0));
    e.key(3);
    EXPECT_EQ(e.page.cell, 1);
}

TEST(MacroInput, ReleaseOverThePressedElementActivatesIt) {
    Editor e = shown_new_macro();
    const auto& spots = e.pane.layers[0]->layout.spots;
    const auto icon = std::find_if(spots.begin(), spots.end(), [](const auto& s) { return s.id == Id::of(K::IconRow); });
    ASSERT_NE(icon, spots.end());
    const pane::Point inside{icon->rect.x + 5, icon->rect.y + 5};
    e.press_at(inside);
    e.release({inside.x, inside.y + 1000});  // released elsewhere: nothing
    EXPECT_EQ(e.page.kind, Page::Kind::Card);
    e.press_at(inside);
    e.release(inside);
    EXPECT_EQ(e.page.kind, Page::Kind::Icon);
}

using C = qm_proto::settings::Control;

// One pad press, then the frame that shows its result.
void pad(Editor& e, C code) {
    e.control(code, true);
    e.control(code, false);
    qm_render::front::FrontFrame list;
    e.show(pane::testing::frame(), list, false);
}

// Moves the top layer's focus to `id` with the stick alone.
::testing::AssertionResult pad_to(Editor& e, Id id) {
    // Looks before it presses, so an element that already has the focus costs no press. The walk
    // only goes down and the focus doesn't wrap, so `id` has to lie at or below the current focus.
    // Forty looks bound the loop for an element that isn't on the page.
    for (int i = 0; i < 40; ++i) {
        if (e.pane.focus[e.dialog ? 1 : 0] == id) return ::testing::AssertionSuccess();
        pad(e, C::kGamepadDown);
    }
    return ::testing::AssertionFailure() << "the stick never reached element " << static_cast<int>(id.kind);
}

TEST(MacroPad, AControllerOnlyPlayerSavesACharacterFlightMacroAndLeaves) {
    Editor e = Editor::make({}, std::string("Tobin"));
    // The second member lists the flight destinations the player can pick, here 3 and 9; the rest
    // stays empty.
    e.follow({{}, {3, 9}, {}, {}, 0});
    qm_render::front::FrontFrame list;
    e.show(pane::testing::frame(), list, false);

    ASSERT_TRUE(pad_to(e, Id::of(K::Owner)));
    // The tab has to be switched before New is pressed, because the draft takes its owner from the
    // tab in view and the save below expects a character macro.
    pad(e, C::kGamepadDpadRight);
    EXPECT_TRUE(e.owner);  // the character's tab
    ASSERT_TRUE(pad_to(e, Id::of(K::New)));
    pad(e, C::kGamepadConfirm);
    ASSERT_EQ(e.page.kind, Page::Kind::Card);
    e.text("Fly");  // from the app's text entry
    ASSERT_TRUE(pad_to(e, Id::of(K::AddRule)));
    pad(e, C::kGamepadConfirm);
    ASSERT_EQ(e.page.kind, Page::Kind::Rule);
    ASSERT_TRUE(pad_to(e, Id::of(K::ActionRow)));
    pad(e, C::kRemoteConfirm);
    ASSERT_EQ(e.page.kind, Page::Kind::PickAction);
    ASSERT_TRUE(pad_to(e, Id::of(K::PickEntry, 2)));
    pad(e, C::kGamepadConfirm);
    ASSERT_TRUE(pad_to(e, Id::of(K::PointRow)));
    pad(e, C::kGamepadConfirm);
    ASSERT_EQ(e.page.kind, Page::Kind::PickPoint);
    ASSERT_TRUE(pad_to(e, Id::of(K::Point, 9)));
    pad(e, C::kGamepadConfirm);
    EXPECT_EQ(e.page.kind, Page::Kind::Rule);
    pad(e, C::kGamepadBack);
    ASSERT_EQ(e.page.kind, Page::Kind::Card);
    ASSERT_TRUE(pad_to(e, Id::of(K::Save)));
    pad(e, C::kGamepadConfirm);

    // Exactly one effect: saving queues no close and no bar change. The id is empty because the
    // macro is new, and decoding the record checks the encoded bytes and not just the draft.
    const auto effects = e.take_effects();
    ASSERT_EQ(effects.size(), 1u);
    const auto& saved = std::get<SaveMacro>(effects[0]);
    EXPECT_TRUE(saved.character);
    EXPECT_FALSE(saved.id);
    const auto macro = Macro::decode(saved.record);
    ASSERT_TRUE(macro);
    EXPECT_EQ(macro->name, "Fly");
    ASSERT_EQ(macro->rules.size(), 1u);
    EXPECT_EQ(std::get<qm_core::macros::Step>(macro->rules[0].body).action,
              qm_core::macros::Action(qm_core::macros::TakeFlight{9}));

    // The start button while the save is under way asks, as Back would.
    e.close();
    ASSERT_TRUE(e.draft);
    ASSERT_TRUE(e.dialog);
    EXPECT_EQ(e.dialog->kind, Dialog::Kind::LeaveAsk);
    EXPECT_TRUE(e.take_effects().empty());
}

// The start button on a card the player changed keeps the draft and asks
// whether to leave it, as Back does; with nothing changed it closes.
TEST(MacroPad, StartOnAChangedCardAsksAsBackDoes) {
    Macro kept;
    kept.name = "Hail";
    kept.rules.emplace_back();
    kept.rules.back().body.emplace<qm_core::macros::Step>(qm_core::macros::Step{qm_core::macros::Use{}, std::nullopt});
    Editor e = Editor::make({{kept, 3, 7, 0}}, std::nullopt);
    e.open(e.list[0]);
    e.text("!");
    ASSERT_EQ(e.draft->name, "Hail!");
    e.page.kind = Page::Kind::Rule;  // deeper in the draft than its card
    e.close();
    ASSERT_TRUE(e.draft);
    EXPECT_EQ(e.draft->name, "Hail!");
    EXPECT_EQ(e.page.kind, Page::Kind::Card);
    ASSERT_TRUE(e.dialog);
    EXPECT_EQ(e.dialog->kind, Dialog::Kind::LeaveAsk);
    EXPECT_TRUE(e.take_effects().empty());

    // Keep editing, take the change back: the start button closes.
    e.activate(Activation::press(Id::of(K::Cancel)));
    EXPECT_FALSE(e.dialog);
    // Changed is judged against the stored macro, not by whether anything was typed: with the name
    // back at "Hail" the draft is dropped and a single Close is queued.
    e.backspace();
    ASSERT_EQ(e.draft->name, "Hail");
    e.close();
    EXPECT_FALSE(e.draft);
    const auto closing = e.take_effects();
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Close>(closing[0]));
}

TEST(MacroPad, ShouldersPageTheListAndReleasesDoNothing) {
    std::vector<ListEntry> many;
    // Thirty rows are more than one view can hold, so the list has room to scroll. Ids start at 1,
    // which makes macro 1 the first row.
    for (std::uint32_t id = 1; id <= 30; ++id) {
        Macro m;
        m.name = "Macro " + std::to_string(id);
        m.rules.emplace_back();
        m.rules.back().body.emplace<qm_core::macros::Step>(qm_core::macros::Step{qm_core::macros::Use{}, std::nullopt});
        many.push_back({m, 1, id, 0});
    }
    Editor e = Editor::make(std::move(many), std::nullopt);
    qm_render::front::FrontFrame list;
    e.show(pane::testing::frame(), list, false);
    const auto focus = e.pane.focus[0];
    e.control(C::kGamepadDown, false);
    e.control(C::kGamepadRightShoulder, false);
    EXPECT_EQ(e.pane.focus[0], focus);
    EXPECT_FLOAT_EQ(e.pane.scroll[0], 0.0f);

    pad(e, C::kGamepadRightShoulder);
    const float paged = e.pane.scroll[0];
    EXPECT_GT(paged, 100.0f);
    ASSERT_TRUE(e.pane.focus[0]);
    const auto& layout = e.pane.layers[0]->layout;
    // Paging has to bring the focus along: the focused element is looked up in the new layout and
    // its top edge must lie within the view.
    const auto spot = std::find_if(layout.spots.begin(), layout.spots.end(), [&](const auto& s) { return s.id == e.pane.focus[0]; });
    ASSERT_NE(spot, layout.spots.end());
    EXPECT_GE(spot->rect.y, layout.view.y);  // the focus shows in the new view
    EXPECT_LT(spot->rect.y, layout.view.y + layout.view.h);

    pad(e, C::kKeyboardPageUp);
    EXPECT_FLOAT_EQ(e.pane.scroll[0], 0.0f);
    pad(e, C::kGamepadLeftShoulder);  // at the top already: the first element
    EXPECT_EQ(e.pane.focus[0], Id::of(K::Macro, 1));
    pad(e, C::kGamepadRightShoulder);
    EXPECT_FLOAT_EQ(e.pane.scroll[0], paged);
}

}  // namespace
}  // namespace qm_client::macro_editor
