// Sheet geometry and hit testing.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

// With no characters in the account the sheet is the creation form, and its scale comes back as
// passed in: 1.25 at a height of 300 and at 3000.
TEST(SheetScale, TheNewCharacterFormIgnoresTheWindowHeight) {
    Panel p;
    p->apply(list_answer(1, {}));
    ASSERT_TRUE(find_kind(*p, Act::People));
    EXPECT_EQ(sheet_scale(*p, 1280, 300, 1.25f), 1.25f);
    EXPECT_EQ(sheet_scale(*p, 1280, 3000, 1.25f), 1.25f);
}

TEST(SheetScale, KeyRowsCountTensOfKeys) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->open_chat("", true);
    // 48 keys make five key rows and the command row.
    const float with_keys = sheet_scale(*p, 1280, 200, 10);
    // Hiding the keys changes the widget list only through a rebuild, so build_sheet comes before
    // the second measurement.
    p->keyboard_shown = false;
    p->build_sheet();
    const float without = sheet_scale(*p, 1280, 200, 10);
    // No inset and no reserve on a desktop: 30 kept at the bottom only.
    const float available = 200 - 30;
    // The passed scale of 10 is far too large, so height decides. Without keys 170 / (165 + 134)
    // is about 0.569; six more rows of 44 give 170 / 563, about 0.302.
    EXPECT_NEAR(without, available / (44 * 3.75f + 134), 1e-4);
    EXPECT_NEAR(with_keys, available / (44 * (6 + 3.75f) + 134), 1e-4);
}

TEST(CharacterFrame, NarrowWindowsStackTheFigureAndTelevisionsWidenTheUnit) {
    Panel p;
    p->apply(list_answer(1, {character(1, "Ada")}));
    EXPECT_TRUE(p->character_frame(700, 800, 1).stacked);
    EXPECT_FALSE(p->character_frame(1600, 800, 1).stacked);
    const float desktop = p->character_frame(1920, 1080, 1).margin;
    // Window and scale stay as they were, so the 1.75 factor on the margin comes from the screen
    // kind alone.
    p->world_hud.layout_input.screen = hud::layout::kTelevision;
    EXPECT_FLOAT_EQ(p->character_frame(1920, 1080, 1).margin, desktop * 1.75f);
}

TEST(SheetHit, LeftAndTopEdgesHitRightAndBottomDoNot) {
    Panel p;
    p->set_window(1280, 720, 1);
    p->apply(in_world(1, character(1, "Ada")));
    p->show();
    const std::size_t i = *find_widget(*p, SheetAction::slot_at(0, 0));
    const ItemOrigin o = p->item_origin(1280, 720, 1);
    const Rect& r = p->widgets[i].place;
    // Widget places are in cells and the origin is in pixels, so a corner is the origin plus the
    // cell size times the place.
    const float x = o.x + o.cell * r.x;
    const float y = o.y + o.cell * r.y;
    EXPECT_EQ(p->sheet_hit({x, y}), i);
    // The right edge belongs to whatever lies beyond, perhaps nothing, hence the comparison with
    // an optional. The extra pixel on the other axis keeps the point off the top edge, so one edge
    // is tested at a time.
    EXPECT_NE(p->sheet_hit({x + o.cell * r.w, y + 1}), std::optional<std::size_t>(i));
    EXPECT_NE(p->sheet_hit({x + 1, y + o.cell * r.h}), std::optional<std::size_t>(i));
}

TEST(ChatLayout, AnEditedFieldKeepsTheLogShortAndBelowTheReserve) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->market.edited_field = market::kFieldTo;
    p->open_chat("", false);
    p->world_hud.alert_reserve = 200;
    const float s = sheet_scale(*p, 1280, 720, 1);
    const ChatLayout l = p->chat_layout(1280, 720, s);
    EXPECT_LE(l.log.h, 208 * s + 1e-3);
    // The reserve is compared in plain pixels, while the height limit of 208 grows with the sheet
    // scale.
    EXPECT_GE(l.log.y, 200);
}

TEST(DeleteLayout, AStageZeroDialogDrawsNothingAndALongNameScrollsTheBody) {
    Panel p;
    p->set_window(1280, 720, 1);
    const std::string name(40, 'W');
    p->apply(list_answer(1, {character(3, name)}));
    p->selected = 3;
    p->begin_delete(0);
    EXPECT_FALSE(p->delete_dialog_layout(1280, 720, 1));
    // The stage is set by hand in place of an answer from the world. The low window, the shown
    // keys and the 40-letter name together leave the body too tall for its space.
    p->delete_dialog->stage = 1;
    p->keyboard_shown = true;
    p->build_sheet();
    const auto small = p->delete_dialog_layout(1280, 400, 1.2f);
    ASSERT_TRUE(small);
    EXPECT_GT(small->overflow, 0);
    // A scroll far past the end is clamped to the overflow, so the laid out value equals it
    // exactly.
    p->delete_dialog->body_scroll = 1e6f;
    const auto scrolled = p->delete_dialog_layout(1280, 400, 1.2f);
    EXPECT_EQ(scrolled->scroll, scrolled->overflow);
    EXPECT_FALSE(scrolled->mark);
    // The buttons stay where they were.
    EXPECT_EQ(small->spots.back().second.y, scrolled->spots.back().second.y);
}

TEST(CharactersLayout, TheFocusedWidgetIsScrolledIntoView) {
    Panel p;
    p->set_window(1280, 500, 1);
    p->apply(list_answer(1, {character(1, "Ada"), character(2, "Bo")}));
    p->focus = *find_kind(*p, Act::Back);
    FrontFrame f;
    const float k = sheet_scale(*p, 1280, 500, 1);
    // Drawing is what moves the scroll to the focus; lay_sheet afterwards reads the result. Back
    // then ends at the region's bottom edge, and focus 0 brings the first spot to its top.
    p->draw_sheet(f, 1280, 500, k);
    const CharacterLayout l = p->lay_sheet(1280, 500, k);
    const auto back = std::find_if(l.spots.begin(), l.spots.end(), [&](const auto& s) { return s.first == p->focus; });
    ASSERT_NE(back, l.spots.end());
    EXPECT_NEAR(back->second.y + back->second.h, l.region.y + l.region.h, 0.01);
    p->focus = 0;
    p->draw_sheet(f, 1280, 500, k);
    const CharacterLayout up = p->lay_sheet(1280, 500, k);
    EXPECT_NEAR(up.spots.front().second.y, up.region.y, 0.01);
}

TEST(CharactersLayout, LevelZeroReadsOne) {
    Panel p;
    auto ada = character(1, "Ada");
    ada.level = 0;
    p->apply(list_answer(1, {ada}));
    FrontFrame f;
    p->draw_sheet(f, 1280, 720, sheet_scale(*p, 1280, 720, 1));
    EXPECT_TRUE(std::any_of(f.controls.begin(), f.controls.end(), [](const auto& c) { return c.label.ends_with("Ada · Level 1"); }));
}

}  // namespace
}  // namespace qm_client::play
