#include <gtest/gtest.h>

#include "pane_fixture.hpp"
#include "qm_client/macro_editor.hpp"

namespace qm_client::macro_editor {
namespace {

using K = Id::Kind;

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
    e.show(pane::testing::frame(), list, false);
    ASSERT_EQ(e.pane.focus[0], Id::of(K::IconChoice));
    const auto& spot = *std::find_if(e.pane.layers[0]->layout.spots.begin(), e.pane.layers[0]->layout.spots.end(),
                                     [](const auto& s) { return s.id == Id::of(K::IconChoice); });
    std::size_t row = 0;
    for (const auto& r : spot.items) row += r.y == spot.items[0].y ? 1 : 0;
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

}  // namespace
}  // namespace qm_client::macro_editor
