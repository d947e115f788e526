/*
 * Pins down the geometry that layout computes for screens and dialogs, from the panel and its view
 * down to the items inside each spot. Each test builds a layer from parts, lays it out in the
 * fixture's 800 x 600 frame or a changed copy, and compares rects. With unit and text scale 1 the
 * expected sums can be read as plain distances. Sizes that depend on the font are measured with
 * the fixture's width, and the number of lines is derived from that.
 */
#include <gtest/gtest.h>

#include <string>

#include "pane_fixture.hpp"

namespace qm_client::pane {
namespace {

using namespace testing;
using qm_render::front::FontWeight;

Row row(std::string label) {
    Row r;
    r.label = std::move(label);
    return r;
}

// The panel is centred in the frame: 100 + (800 - 560) / 2 = 220. Above the view lie 14, the 40
// high title and 8, and below it 14, so the fixed height is 76 and the view gets 600 - 76 = 524.
TEST(PaneLayout, ScreenPanelTitleAndView) {
    const Layout<TestId> l = layout(screen({}), frame(), 0);
    EXPECT_EQ(l.panel, (Rect{220, 50, 560, 600}));
    EXPECT_EQ(l.title, (Rect{234, 64, 532, 40}));
    EXPECT_EQ(l.view, (Rect{220, 112, 560, 524}));
    EXPECT_EQ(l.content, 0);
    EXPECT_TRUE(l.spots.empty());
    EXPECT_FALSE(l.back.has_value());
}

TEST(PaneLayout, EmptyDialogIsItsChrome) {
    const Layout<TestId> l = layout(dialog({}), frame(), 0);
    // 14 above the title, one 22 title line, 8 under it and 14 under the content.
    EXPECT_EQ(l.panel, (Rect{320, 50 + (600 - 58) / 2.0f, 360, 58}));
    EXPECT_EQ(l.view.h, 0);

    // A frame lower than the 58 of chrome limits the panel to its own height.
    Frame low = frame();
    low.frame.h = 40;
    EXPECT_EQ(layout(dialog({}), low, 0).panel.h, 40);
}

TEST(PaneLayout, DialogTitleWrapsAndPhoneDialogsWiden) {
    const std::string title = "A title that is far too long to stand on one line of a dialog";
    // The title has 360 - 2 * 14 = 332 to itself. The assertion stops the test if the font ever
    // makes the title fit, since the 44 below stands for two lines of 22.
    const int expected = width(title, 17, FontWeight::SerifSemibold) > 332 ? 2 : 1;
    ASSERT_EQ(expected, 2);
    EXPECT_EQ(layout(dialog({}, title), frame(), 0).title.h, 44);

    Frame phone = frame();
    phone.screen_kind = kPhone;
    EXPECT_EQ(layout(dialog({}), phone, 0).panel.w, 520);
    // The window is now higher than wide, so the phone counts as upright and the dialog returns to
    // its normal 360.
    phone.window_width = 400;
    phone.window_height = 800;
    EXPECT_EQ(layout(dialog({}), phone, 0).panel.w, 360);
    // A screen on an upright phone takes the whole frame width and only the
    // height it needs.
    const Layout<TestId> upright = layout(screen({part(Heading{"Camera"})}), phone, 0);
    EXPECT_EQ(upright.panel.w, 800);
    EXPECT_EQ(upright.panel.h, 76 + 18);
}

// Only two neighbouring rows touch; any other pair here is 8 apart. Measured from y0 the tops are
// 0, 26, 66, 114 and 146.
TEST(PaneLayout, RowsTouchOtherPartsKeepTheirGap) {
    const Layout<TestId> l = layout(screen({part(Heading{"World"}), part(row("Interact"), id(1)),
                                            part(row("Next target"), id(2)), part(Heading{"Interface"}),
                                            part(Button{"Reset", false, false}, id(3))}),
                                    frame(), 0);
    ASSERT_EQ(l.spots.size(), 5u);
    const float y0 = l.view.y;
    EXPECT_EQ(l.spots[0].rect, (Rect{234, y0, 532, 18}));  // the first heading has no 6u above it
    EXPECT_EQ(l.spots[1].rect.y, y0 + 18 + 8);
    EXPECT_EQ(l.spots[1].rect.h, 40);  // a one-line row is the 40t minimum
    EXPECT_EQ(l.spots[2].rect.y, l.spots[1].rect.bottom());
    EXPECT_EQ(l.spots[3].rect.y, l.spots[2].rect.bottom() + 8);
    EXPECT_EQ(l.spots[3].rect.h, 24);  // 18t and the 6u above a later heading
    EXPECT_EQ(l.spots[4].rect.y, l.spots[3].rect.bottom() + 8);
    // The content ends with the last spot, with no gap after it. A trailing gap would let the pane
    // scroll too far.
    EXPECT_EQ(l.content, l.spots[4].rect.bottom() - y0);
    EXPECT_EQ(l.spots[1].id, id(1));
    EXPECT_EQ(l.spots[0].id, std::nullopt);
    EXPECT_EQ(l.spots[4].index, 4u);
}

TEST(PaneLayout, WordsWrapWholeNeverBroken) {
    // One word wider than the limit stands whole on its line; after other
    // words it starts a line of its own.
    const std::string word(80, 'w');
    // The word has to be wider than the column, or one line would prove nothing about it being
    // kept whole.
    ASSERT_GT(width(word, 13, FontWeight::Regular), 532);
    const Layout<TestId> l =
        layout(screen({part(Note{word}), part(Note{"a " + word}), part(Note{"  \t "}), part(Note{"a\u00a0b c"})}),
               frame(), 0);
    EXPECT_EQ(l.spots[0].rect.h, 18);
    EXPECT_EQ(l.spots[1].rect.h, 36);
    EXPECT_EQ(l.spots[2].rect.h, 18);  // no words is one line
    EXPECT_EQ(l.spots[3].rect.h, 18);
}

// The two rows differ only in their label, so the label alone decides whether the caps move to a
// line of their own.
TEST(PaneLayout, RowStacksWhenItsCapsLeaveTheLabelTooLittleRoom) {
    Row short_row = row("Jump");
    short_row.presses = {{Cap::key("Space")}};
    short_row.chevron = true;
    Row long_row = short_row;
    long_row.label = std::string(60, 'x');
    const Layout<TestId> l = layout(screen({part(short_row, id(1)), part(long_row, id(2))}), frame(), 0);
    EXPECT_FALSE(l.spots[0].stacked);
    EXPECT_EQ(l.spots[0].rect.h, 40);
    ASSERT_TRUE(l.spots[1].stacked);
    // Stacked: the label over the full width plus a line of caps.
    const int label_lines = width(long_row.label, 15, FontWeight::Regular) > 508 ? 2 : 1;
    // 16 of padding, 20 for each label line, 22 for the caps and 4 between them: 62 with one label
    // line, 82 with two.
    EXPECT_EQ(l.spots[1].rect.h, 16 + 20.0f * static_cast<float>(label_lines) + 22 + 4);
}

TEST(PaneLayout, MinimumTargetRaisesControlsAndTouchSquaresTheBackButton) {
    Frame touch = frame();
    touch.input_kind = kTouchInput;
    // Above the usual row height of 40, so the minimum decides the heights of the row, the button
    // and the tabs.
    touch.min_target = 44;
    Layer<TestId> layer = screen({part(row("Interact"), id(1)), part(Button{"Reset", false, false}, id(2)),
                                  part(Tabs{{"Keyboard and mouse", "Controller"}, 0}, id(3))});
    layer.back.emplace("Back", id(9));
    const Layout<TestId> l = layout(layer, touch, 0);
    EXPECT_EQ(l.spots[0].rect.h, 44);
    EXPECT_EQ(l.spots[1].rect.h, 44);
    // Two tabs share the 532 equally, 266 each.
    EXPECT_EQ(l.spots[2].items[1], (Rect{234 + 266, l.spots[2].rect.y, 266, 44}));
    ASSERT_TRUE(l.back.has_value());
    // The button ends 14 inside the panel, at 766, whatever its width. On touch it is a 44 square,
    // and with other input it is as wide as its label plus 24 and as high as the title.
    EXPECT_EQ(l.back->first, (Rect{220 + 560 - 14 - 44, 64, 44, 44}));
    EXPECT_EQ(l.back->second, id(9));

    const Layout<TestId> keys = layout(layer, frame(), 0);
    const float wb = 24 + width("Back", 15, FontWeight::Medium);
    EXPECT_EQ(keys.back->first, (Rect{220 + 560 - 14 - wb, 64, wb, 40}));
}

TEST(PaneLayout, ChoiceSitsRightStacksOrBecomesAList) {
    const Choice beside{"Invert", {"Off", "On"}, 0};
    Choice above = beside;
    // A single word is never broken, so this label takes one line of 20 however wide it is. That
    // keeps the stacked height fixed at 72.
    above.label = std::string(70, 'm');
    // Even on a line of their own these options are too wide side by side, so each gets a full
    // line of 32, the short "c" included.
    const Choice list{"Layout", {std::string(40, 'a'), std::string(40, 'b'), "c"}, 1};
    const Layout<TestId> l =
        layout(screen({part(beside, id(1)), part(above, id(2)), part(list, id(3))}), frame(), 0);

    const auto option = [](const std::string& s) { return std::max(24 + width(s, 15, FontWeight::Medium), 44.0f); };
    // The segments are placed from the right, 12 inside the row, so the last one ends at 754 and
    // the earlier ones go to its left.
    const float right = 234 + 532 - 12;
    ASSERT_EQ(l.spots[0].items.size(), 2u);
    EXPECT_FALSE(l.spots[0].stacked);
    EXPECT_EQ(l.spots[0].rect.h, 48);
    EXPECT_EQ(l.spots[0].items[1].right(), right);
    EXPECT_EQ(l.spots[0].items[1].w, option("On"));
    EXPECT_FLOAT_EQ(l.spots[0].items[0].x, right - option("On") - option("Off"));
    EXPECT_EQ(l.spots[0].items[0].y, l.spots[0].rect.y + 8);

    EXPECT_TRUE(l.spots[1].stacked);
    EXPECT_EQ(l.spots[1].rect.h, 20 + 20 + 32);
    EXPECT_EQ(l.spots[1].items[0].y, l.spots[1].rect.y + 12 + 20);

    ASSERT_EQ(l.spots[2].items.size(), 3u);
    EXPECT_EQ(l.spots[2].rect.h, 20 + 20 + 3 * 32);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(l.spots[2].items[k], (Rect{234 + 12, l.spots[2].rect.y + 32 + 32.0f * static_cast<float>(k), 508, 32}));
    }
}

TEST(PaneLayout, SliderTrackEndsBeforeItsValue) {
    const Slider wide{"Camera sensitivity", "", "100%", 0.5f, 0.27f};
    Slider narrow = wide;
    narrow.label = std::string(40, 's');
    narrow.note = "How far a stick moves before the game notices.";
    const Layout<TestId> l = layout(screen({part(wide, id(1)), part(narrow, id(2))}), frame(), 0);
    const Rect& track = l.spots[0].items.at(0);
    EXPECT_FALSE(l.spots[0].stacked);
    EXPECT_EQ(track.w, 168);
    // From the right edge come 12 of padding, 48 for the value and 8 of space, so the track ends
    // at 698 and starts at 530.
    EXPECT_EQ(track.right(), 234 + 532 - 12 - 48 - 8);
    EXPECT_EQ(track.h, 24);
    EXPECT_EQ(l.spots[0].rect.h, 48);
    EXPECT_EQ(track.y, l.spots[0].rect.y + 12);

    ASSERT_TRUE(l.spots[1].stacked);
    const Rect& t2 = l.spots[1].items.at(0);
    // Stacking does not stretch the track. It keeps its 168 and moves to the bottom of the row, 8
    // above the edge.
    EXPECT_EQ(t2.w, 168);
    const int note_lines = width(narrow.note, 13, FontWeight::Regular) > 508 ? 2 : 1;
    EXPECT_EQ(l.spots[1].rect.h, 24 + 4 + 16 + 18.0f * static_cast<float>(note_lines) + 20);
    EXPECT_EQ(t2.bottom(), l.spots[1].rect.bottom() - 8);
}

TEST(PaneLayout, SlotsFillColumnsAndKeepOneRowWhenEmpty) {
    Slots none;
    Slots eleven;
    for (int i = 0; i < 11; ++i) eleven.items.push_back({"slot", Emblem::of_icon(0), false});
    Frame narrow = frame();
    // Too narrow for even one whole column. The count must not fall to zero, so all eleven slots
    // stand below each other.
    narrow.frame.w = 60;
    const Layout<TestId> l = layout(screen({part(none, id(1)), part(eleven, id(2))}), frame(), 0);
    EXPECT_EQ(l.spots[0].rect.h, 48);
    // (532 + 8) / 56 = 9 columns: 11 items make two rows.
    EXPECT_EQ(l.spots[1].rect.h, 48 * 2 + 8);
    // The ninth slot closes the first row at 234 + 448 = 682. The tenth starts the next row 56
    // lower, a slot of 48 and a gap of 8.
    EXPECT_EQ(l.spots[1].items[8].x, 234 + 56 * 8);
    EXPECT_EQ(l.spots[1].items[9], (Rect{234, l.spots[1].rect.y + 56, 48, 48}));

    const Layout<TestId> one = layout(screen({part(eleven, id(2))}), narrow, 0);
    EXPECT_EQ(one.spots[0].items[1].x, one.spots[0].items[0].x);
    EXPECT_EQ(one.spots[0].rect.h, 48 * 11 + 8 * 10);
}

// A part can be given an id and still lose it in the layout. Only the notice with a button keeps
// its id here, so the others can neither be hit nor take the focus.
TEST(PaneLayout, NoticeButtonAndIdsOfDisabledParts) {
    const Layer<TestId> layer = screen({part(Notice{"Saved.", std::nullopt, false, Tone::Good}, id(1)),
                                        part(Notice{"Not saved.", "Try again", true, Tone::Danger}, id(2)),
                                        part(Button{"Clear", false, true}, id(3)),
                                        part(Capture{"Waiting", {}}, id(4)), part(Progress{0.5f}, id(5))});
    const Layout<TestId> l = layout(layer, frame(), 0);
    EXPECT_EQ(l.spots[0].id, std::nullopt);
    EXPECT_EQ(l.spots[1].id, id(2));
    EXPECT_EQ(l.spots[2].id, std::nullopt);
    EXPECT_EQ(l.spots[3].id, std::nullopt);
    EXPECT_EQ(l.spots[4].id, std::nullopt);
    EXPECT_EQ(l.spots[0].rect.h, 16 + 18);
    EXPECT_EQ(l.spots[1].items.at(0), (Rect{234 + 12, l.spots[1].rect.y + 34, 508, 32}));
    // 34 down to the button, its 32 and 8 under it make 74. Without a button the notice ends after
    // the 34.
    EXPECT_EQ(l.spots[1].rect.h, 34 + 8 + 32);
    EXPECT_EQ(l.spots[3].rect.h, 56);
    EXPECT_EQ(l.spots[4].rect.h, 4);
}

TEST(PaneLayout, ScrollIsClampedToTheContent) {
    std::vector<Part<TestId>> rows;
    for (std::uint32_t i = 0; i < 20; ++i) rows.push_back(part(row("Row"), id(i)));
    const Layer<TestId> tall = screen(std::move(rows));
    const float top = layout(tall, frame(), 0).spots[0].rect.y;
    // An absurdly large scroll must end at the largest valid one, 800 - 524 = 276.
    const Layout<TestId> end = layout(tall, frame(), 1e9f);
    const float extent = end.content - end.view.h;
    ASSERT_EQ(extent, 800 - 524);
    struct Case {
        float scroll;
        float shift;
    };
    for (const Case c : {Case{-50, 0}, Case{100, 100}, Case{1e9f, extent}}) {
        EXPECT_EQ(layout(tall, frame(), c.scroll).spots[0].rect.y, top - c.shift) << c.scroll;
    }
    // One row is shorter than the view, so there is nothing to scroll and 30 becomes 0.
    EXPECT_EQ(layout(screen({part(row("Row"), id(1))}), frame(), 30).spots[0].rect.y, top);
    // The title and the back button never move.
    EXPECT_EQ(end.title, layout(tall, frame(), 0).title);
}

TEST(PaneLayout, DesktopBandHoldsTheScreenPanel) {
    Frame band = frame();
    // The band gives the panel's top and bottom. One row needs 76 + 40 = 116 and stays below the
    // 300 available, while twenty rows fill the band and scroll inside it.
    band.band.emplace(200.0f, 500.0f);
    const Layer<TestId> short_layer = screen({part(row("Row"), id(1))});
    EXPECT_EQ(layout(short_layer, band, 0).panel, (Rect{220, 200, 560, 76 + 40}));
    std::vector<Part<TestId>> rows;
    for (std::uint32_t i = 0; i < 20; ++i) rows.push_back(part(row("Row"), id(i)));
    EXPECT_EQ(layout(screen(rows), band, 0).panel, (Rect{220, 200, 560, 300}));
    // A band of 10 is lower than the chrome. The panel then keeps 116, enough for one row, and
    // runs past the band's end.
    band.band.emplace(200.0f, 210.0f);
    EXPECT_EQ(layout(screen(rows), band, 0).panel.h, 76 + 40);
    // The band counts on the desktop only, so the television panel fills the height of the frame
    // again.
    band.screen_kind = kTelevision;
    EXPECT_EQ(layout(screen(rows), band, 0).panel, (Rect{220, 50, 560, 600}));
}

TEST(PaneMetrics, CapsWidthOfPressesAndPlaceholder) {
    // Two different scales show which sizes follow the text and which the unit: 39 is 13 * 3 and
    // the smallest cap 22 * 3 = 66, while the padding of 24 is 12 * 2.
    const Metrics k{2, 3, 0, 28};
    const Press shift_w = {Cap::key("Shift"), Cap::plus(), Cap::key("W")};
    const Press blank = {Cap::blank()};
    const std::vector<Press> presses = {shift_w, blank};
    const float key_shift = std::max(24 + width("Shift", 39, FontWeight::Medium), 66.0f);
    const float key_w = std::max(24 + width("W", 39, FontWeight::Medium), 66.0f);
    const float plus = width("+", 39, FontWeight::Regular);
    // Shift, plus and W stand 8 apart, and 24 separates this press from the next, whose blank cap
    // has the minimum width of 66.
    EXPECT_FLOAT_EQ(k.caps_width(presses, std::nullopt), key_shift + 8 + plus + 8 + key_w + 24 + 66);
    EXPECT_FLOAT_EQ(k.caps_width({}, std::string("Not set")), 48 + width("Not set", 39, FontWeight::Medium) + 40);
    EXPECT_EQ(k.caps_width({}, std::nullopt), 0);
}

}  // namespace
}  // namespace qm_client::pane
