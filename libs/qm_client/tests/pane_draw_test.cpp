/*
 * Checks what the pane code puts into the draw list, without rendering anything. Each test builds
 * a layer of parts, lays it out to learn the rectangles, draws it into an empty list, and then
 * searches that list for panels, text runs and icons. Panels are recognised by their look, such as
 * fill, border or radius, so a new element with the same colours can upset a count elsewhere.
 * Layout and drawing must be given the same frame and scroll, or the rectangles will not match.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "pane_fixture.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"

namespace qm_client::pane {
namespace {

using namespace testing;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;

// Stands for no fill or no border when panels are matched by colour.
constexpr Color kClear{0, 0, 0, 0};
const Theme& night = kNightTheme;

// Lays the layer out and draws it alone into a new list.
FrontFrame drawn(const Layer<TestId>& layer, const Frame& f, std::optional<TestId> focus = std::nullopt,
                 std::optional<Rect> cover = std::nullopt, float scroll = 0) {
    // The layout is worked out afresh here; a test that calls layout with the same layer, frame
    // and scroll gets the rectangles used for this drawing.
    FrontFrame list;
    draw(list, layer, layout(layer, f, scroll), f, focus, cover);
    return list;
}

// Finds the first run with exactly this text, or null if there is none. The pointer leads into the
// list, so it is good only as long as the list lives.
const TextRun* run(const FrontFrame& list, std::string_view text) {
    for (const TextRun& r : list.text_runs) {
        if (r.text == text) return &r;
    }
    return nullptr;
}

// Both colours must match exactly; a panel with the right fill and another border is not counted.
std::size_t panels_with(const FrontFrame& list, Color fill, Color border) {
    return static_cast<std::size_t>(std::count_if(list.panels.begin(), list.panels.end(), [&](const Panel& p) {
        return p.fill == fill && p.border == border;
    }));
}

// The ring is told from other accent panels by its empty fill, since a switch track has an accent
// border and an accent fill. It compares with the night accent, so it suits night frames only.
bool has_focus_ring(const FrontFrame& list) {
    return std::any_of(list.panels.begin(), list.panels.end(),
                       [](const Panel& p) { return p.border == night.accent && p.fill == kClear; });
}

// One press of three caps, Shift, plus and W, followed by a chevron that takes its own space at
// the right end.
Row bound_row(std::string label) {
    Row r;
    r.label = std::move(label);
    r.presses = {{Cap::key("Shift"), Cap::plus(), Cap::key("W")}};
    r.chevron = true;
    return r;
}

TEST(PaneDraw, PanelAndTitlesOfScreensAndDialogs) {
    Frame f = frame(1.5f);
    Layer<TestId> layer = screen({});
    layer.badge = "Not saved";
    FrontFrame list = drawn(layer, f);
    const Layout<TestId> l = layout(layer, f, 0);
    ASSERT_FALSE(list.panels.empty());
    // The background is the first panel in the list, so what follows is drawn over it.
    const Panel& panel = list.panels.front();
    EXPECT_EQ(panel.rect, l.panel);
    EXPECT_EQ(panel.radius, 14);
    EXPECT_EQ(panel.fill, night.panel);
    EXPECT_EQ(panel.border, night.panel_edge);
    ASSERT_TRUE(panel.shadow.has_value());
    EXPECT_EQ(panel.shadow->blur, 18);
    const TextRun* title = run(list, "Controls");
    ASSERT_NE(title, nullptr);
    // Always 26t on a 32t line, single line, centred on the title rectangle.
    EXPECT_FLOAT_EQ(title->size, 26 * 1.5f);
    EXPECT_FLOAT_EQ(*title->line_height, 32 * 1.5f);
    EXPECT_FALSE(title->wrap);
    EXPECT_EQ(title->weight, FontWeight::SerifSemibold);
    // The centres are compared, so the test does not depend on the title rectangle being as high
    // as the 48 pixel line.
    EXPECT_FLOAT_EQ(title->rect.y + title->rect.h / 2, l.title.y + l.title.h / 2);
    const TextRun* badge = run(list, "Not saved");
    ASSERT_NE(badge, nullptr);
    EXPECT_FLOAT_EQ(badge->size, 12 * 1.5f);
    EXPECT_EQ(panels_with(list, night.sunken, night.edge), 1u);  // the chip

    // A dialog title is smaller, 28.5 on a 36 line at this scale, and may wrap, while a screen
    // title stays on one line.
    Layer<TestId> ask = dialog({}, "Change Jump");
    FrontFrame d = drawn(ask, f);
    EXPECT_EQ(d.panels.front().border, night.edge);
    const TextRun* dt = run(d, "Change Jump");
    ASSERT_NE(dt, nullptr);
    EXPECT_FLOAT_EQ(dt->size, 19 * 1.5f);
    EXPECT_FLOAT_EQ(*dt->line_height, 24 * 1.5f);
    EXPECT_TRUE(dt->wrap);

    Frame day = f;
    day.day = true;
    EXPECT_EQ(drawn(layer, day).panels.front().fill, kDayTheme.panel);
}

TEST(PaneDraw, CoverHidesPartsUnderTheDialogAndAllHoverAndFocus) {
    Frame f = frame();
    const Layer<TestId> layer = screen({part(bound_row("Jump"), id(1)), part(bound_row("Roll"), id(2))});
    const Layout<TestId> l = layout(layer, f, 0);
    // The pointer is just inside the first row, which also has the focus, so the hover fill and
    // the ring are both there to be lost once a cover is given.
    f.pointer = Point{l.spots[0].rect.x + 2, l.spots[0].rect.y + 2};
    const FrontFrame open = drawn(layer, f, id(1));
    EXPECT_TRUE(has_focus_ring(open));
    EXPECT_EQ(panels_with(open, night.raised, kClear), 1u);  // the hovered row

    // The cover starts 5 below the second row's top, so it overlaps that row only in part, yet the
    // row's text goes entirely. The first row is not touched and keeps its text, losing just hover
    // and focus.
    const Rect cover{l.spots[1].rect.x, l.spots[1].rect.y + 5, 50, 50};
    const FrontFrame covered = drawn(layer, f, id(1), cover);
    EXPECT_FALSE(has_focus_ring(covered));
    EXPECT_EQ(panels_with(covered, night.raised, kClear), 0u);
    EXPECT_NE(run(covered, "Jump"), nullptr);
    EXPECT_EQ(run(covered, "Roll"), nullptr);
    EXPECT_NE(run(covered, "Controls"), nullptr);
    EXPECT_EQ(covered.panels.front().rect, l.panel);

    // The cover reaches 8 beyond the dialog at the left, top and right and 20 below it: 300 + 16 =
    // 316 wide and 150 + 8 + 20 = 178 high.
    EXPECT_EQ(dialog_cover({100, 200, 300, 150}), (Rect{92, 192, 316, 178}));
}

TEST(PaneDraw, PartlyScrolledPartsKeepClippedBackgroundsOnly) {
    std::vector<Part<TestId>> rows;
    for (std::uint32_t i = 0; i < 20; ++i) rows.push_back(part(bound_row("Row " + std::to_string(i)), id(i)));
    const Layer<TestId> layer = screen(rows);
    Frame f = frame();
    const float scroll = 20;  // row 0 is half out of the view
    const Layout<TestId> l = layout(layer, f, scroll);
    // The height is taken from the view, because the top of row 0 is scrolled out of it and a
    // pointer there would hover nothing visible.
    f.pointer = Point{l.spots[0].rect.x + 2, l.view.y + 2};
    const FrontFrame list = drawn(layer, f, std::nullopt, std::nullopt, scroll);
    const auto hover = std::find_if(list.panels.begin(), list.panels.end(),
                                    [](const Panel& p) { return p.fill == night.raised && p.border == kClear; });
    ASSERT_NE(hover, list.panels.end());
    // The background is cut to the 20 that remain in view, since panels carry their final
    // rectangle.
    EXPECT_EQ(hover->rect, (Rect{l.spots[0].rect.x, l.view.y, l.spots[0].rect.w, 20}));
    const TextRun* label = run(list, "Row 0");
    ASSERT_NE(label, nullptr);
    // Text is not cut to size or left out; it keeps its place and is clipped to the view instead.
    EXPECT_EQ(*label->clip, l.view);
    // The key caps of row 0 are gone (only whole caps are drawn), those of
    // rows wholly in view are there.
    std::size_t caps = 0;
    for (const Panel& p : list.panels) {
        // Key caps are known by this mix of fill, border and radius. The count after the loop
        // makes sure the check did not pass merely because no cap was found.
        if (p.fill == night.panel && p.border == night.edge && p.radius == 4) {
            EXPECT_GE(p.rect.y, l.view.y);
            ++caps;
        }
    }
    EXPECT_GT(caps, 0u);
    for (const auto& icon : list.hud_icons) EXPECT_GE(icon.y, l.view.y - 0.5f);
}

TEST(PaneDraw, OnlyTheOffAndOnTextsMakeASwitch) {
    const std::string off = strings::text("controls_off");
    const std::string on = strings::text("controls_on");
    // Both choices have their second option selected, so the texts alone decide between a switch
    // and segments.
    const Layer<TestId> layer =
        screen({part(Choice{"Invert", {off, on}, 1}, id(1)), part(Choice{"Other", {"No", "Yes"}, 1}, id(2))});
    const Layout<TestId> l = layout(layer, frame(), 0);
    const FrontFrame list = drawn(layer, frame());
    // The switch: an accent track and an on-accent knob at the right end.
    const float e = l.spots[0].items[1].right();
    const auto knob = std::find_if(list.panels.begin(), list.panels.end(),
                                   [](const Panel& p) { return p.fill == night.on_accent; });
    ASSERT_NE(knob, list.panels.end());
    EXPECT_EQ(knob->rect.x, e - 23);
    EXPECT_EQ(knob->border_width, 0);
    // Exactly one accent track: the No/Yes choice must not add a second.
    EXPECT_EQ(panels_with(list, night.accent, night.accent), 1u);
    const TextRun* state = run(list, on);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->align, 2);
    // Any other pair is drawn as segments: the selected one filled with text ink.
    EXPECT_EQ(panels_with(list, night.text, night.edge), 1u);
    EXPECT_NE(run(list, "No"), nullptr);
    // The selected segment is inverted, with text colour as its fill and panel colour as its ink.
    EXPECT_EQ(run(list, "Yes")->color, night.panel);
}

TEST(PaneDraw, NoticeIconColumnStaysReserved) {
    const Layer<TestId> layer = screen({part(Notice{"Plain notice", std::nullopt, false, Tone::Plain}),
                                        part(Notice{"Good notice", std::nullopt, false, Tone::Good}),
                                        part(Notice{"Alert", std::nullopt, true, Tone::Danger})});
    const Layout<TestId> l = layout(layer, frame(), 0);
    const FrontFrame list = drawn(layer, frame());
    // The plain notice has no icon, so the first icon belongs to the second part.
    ASSERT_EQ(list.hud_icons.size(), 2u);
    EXPECT_EQ(list.hud_icons[0].kind, 26);
    EXPECT_EQ(list.hud_icons[0].x, l.spots[1].rect.x + 12);
    EXPECT_EQ(list.hud_icons[0].y, l.spots[1].rect.y + 9);
    EXPECT_EQ(list.hud_icons[0].color, night.good);
    EXPECT_EQ(list.hud_icons[1].kind, 43);
    // The text starts 36 in whether or not an icon stands at 12, so notices of different tones
    // line up.
    EXPECT_EQ(run(list, "Plain notice")->rect.x, l.spots[0].rect.x + 36);
    EXPECT_EQ(run(list, "Good notice")->rect.x, l.spots[1].rect.x + 36);
    const auto alert = std::find_if(list.panels.begin(), list.panels.end(), [&](const Panel& p) {
        return p.rect == l.spots[2].rect;
    });
    ASSERT_NE(alert, list.panels.end());
    EXPECT_EQ(alert->border, night.danger);
    EXPECT_EQ(alert->border_width, 2);
}

TEST(PaneDraw, ProgressAndSliderFractionsAreClamped) {
    // The values lie at or beyond both ends: progress 2 is drawn as full, the slider value -1 as 0
    // and its default 3 as 1.
    const Layer<TestId> layer = screen({part(Progress{0.0f}), part(Progress{2.0f}),
                                        part(Slider{"Dead zone", "", "15%", -1.0f, 3.0f}, id(1))});
    const Layout<TestId> l = layout(layer, frame(), 0);
    const FrontFrame list = drawn(layer, frame());
    const auto at = [&](const Rect& r, Color fill) {
        return std::count_if(list.panels.begin(), list.panels.end(),
                             [&](const Panel& p) { return p.rect == r && p.fill == fill; });
    };
    EXPECT_EQ(at(l.spots[0].rect, night.hairline), 1);
    // Zero progress adds no fill panel at all, rather than one of zero width.
    EXPECT_EQ(std::count_if(list.panels.begin(), list.panels.end(),
                            [&](const Panel& p) { return p.fill == night.text && p.rect.y == l.spots[0].rect.y; }),
              0);
    // The fill covers exactly the whole track and does not run to twice its width.
    EXPECT_EQ(at(l.spots[1].rect, night.text), 1);
    const Rect track = l.spots[2].items[0];
    // The default mark at the clamped far end, the thumb at the start.
    const auto mark = std::find_if(list.panels.begin(), list.panels.end(), [&](const Panel& p) {
        return !p.rounded && p.fill == night.edge && p.rect.h == 5;
    });
    ASSERT_NE(mark, list.panels.end());
    EXPECT_EQ(mark->rect.x, track.right() - 1);
    const auto thumb = std::find_if(list.panels.begin(), list.panels.end(),
                                    [&](const Panel& p) { return p.radius == 10 && p.border == night.text; });
    ASSERT_NE(thumb, list.panels.end());
    // At the start of the track the thumb's centre is on the track's left edge, so with a radius
    // of 10 it begins 10 before it.
    EXPECT_EQ(thumb->rect.x, track.x - 10);
}

TEST(PaneDraw, TouchDrawsNoFocusAndACrossForBack) {
    Frame touch = frame();
    touch.input_kind = kTouchInput;
    Layer<TestId> layer = screen({part(bound_row("Jump"), id(1)), part(Button{"Reset", false, false}, id(2))});
    layer.back.emplace("Back", id(9));
    // The focus is passed in on purpose: the touch input kind must suppress the ring even so.
    const FrontFrame list = drawn(layer, touch, id(2));
    EXPECT_FALSE(has_focus_ring(list));
    // On touch the label gives way to an icon; with keys, below, the label is there and can carry
    // the ring.
    EXPECT_EQ(run(list, "Back"), nullptr);
    ASSERT_FALSE(list.hud_icons.empty());
    EXPECT_TRUE(std::any_of(list.hud_icons.begin(), list.hud_icons.end(), [](const auto& i) { return i.kind == 25; }));

    const FrontFrame keys = drawn(layer, frame(), id(9));
    EXPECT_NE(run(keys, "Back"), nullptr);
    EXPECT_TRUE(has_focus_ring(keys));
}

TEST(PaneDraw, ButtonLooks) {
    Frame f = frame();
    // The first flag gives the accent look and the second disables the button.
    const Layer<TestId> layer = screen({part(Button{"Change", true, false}, id(1)), part(Button{"Clear", false, true}, id(2)),
                                        part(Button{"Done", false, false}, id(3))});
    const Layout<TestId> l = layout(layer, f, 0);
    const FrontFrame idle = drawn(layer, f);
    EXPECT_EQ(run(idle, "Change")->color, night.on_accent);
    EXPECT_EQ(panels_with(idle, night.accent, night.edge), 1u);
    EXPECT_EQ(run(idle, "Clear")->color, night.text_off);
    // The disabled button is found by its rectangle, as its look is what is being checked: a
    // dashed outline on a sunken fill.
    const auto disabled = std::find_if(idle.panels.begin(), idle.panels.end(),
                                       [&](const Panel& p) { return p.rect == l.spots[1].rect; });
    ASSERT_NE(disabled, idle.panels.end());
    EXPECT_TRUE(disabled->dash.has_value());
    EXPECT_EQ(disabled->fill, night.sunken);

    // The pressed look needs the pointer on the button as well as the pressed flag.
    f.pointer = Point{l.spots[2].rect.x + 3, l.spots[2].rect.y + 3};
    f.pressed = true;
    const FrontFrame pressed = drawn(layer, f, id(3));
    EXPECT_EQ(run(pressed, "Done")->color, night.panel);
    EXPECT_EQ(panels_with(pressed, night.pressed, night.edge), 1u);
    const auto ring = std::find_if(pressed.panels.begin(), pressed.panels.end(),
                                   [](const Panel& p) { return p.border == night.accent && p.radius == 10; });
    ASSERT_NE(ring, pressed.panels.end());
    // The ring lies 2 outside the button on each side, so it is 4 wider and 4 higher.
    EXPECT_EQ(ring->rect, (Rect{l.spots[2].rect.x - 2, l.spots[2].rect.y - 2, l.spots[2].rect.w + 4, l.spots[2].rect.h + 4}));
    // A disabled button never reacts to the pointer.
    f.pointer = Point{l.spots[1].rect.x + 3, l.spots[1].rect.y + 3};
    // The pressed flag is still set here, so this covers pressing as well as hovering. The
    // temporary list lives to the end of the statement, which keeps the pointer from run good.
    EXPECT_EQ(run(drawn(layer, f), "Clear")->color, night.text_off);
}

TEST(PaneDraw, RowValueCapsPlaceholderAndConflict) {
    // This row has no presses, so the placeholder text is shown where the caps would be.
    Row conflict;
    conflict.label = "Roll";
    conflict.empty_caps = "Not set";
    conflict.conflict = true;
    Row valued;
    valued.label = "Opener";
    valued.value = "Not saved yet";
    valued.value_tone = Tone::Caution;
    valued.emblem = Emblem::of_text("Op");
    const Layer<TestId> layer = screen({part(bound_row("Jump"), id(1)), part(conflict, id(2)), part(valued, id(3))});
    const Layout<TestId> l = layout(layer, frame(), 0);
    const FrontFrame list = drawn(layer, frame());
    // Caps end where the chevron's 16u begins.
    const TextRun* w = run(list, "W");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->rect.right(), l.spots[0].rect.right() - 12 - 16);
    // The conflict is marked by a square-cornered danger bar, 3 wide and as high as the row.
    const auto bar = std::find_if(list.panels.begin(), list.panels.end(), [&](const Panel& p) {
        return !p.rounded && p.fill == night.danger && p.rect.w == 3;
    });
    ASSERT_NE(bar, list.panels.end());
    EXPECT_EQ(bar->rect.h, l.spots[1].rect.h);
    // The placeholder's box is dashed with an empty fill, unlike a disabled button, which is
    // dashed on a sunken fill.
    const auto dashed = std::find_if(list.panels.begin(), list.panels.end(),
                                     [](const Panel& p) { return p.dash.has_value() && p.fill == kClear; });
    ASSERT_NE(dashed, list.panels.end());
    EXPECT_EQ(run(list, "Not saved yet")->color, night.caution);
    EXPECT_NE(run(list, "Op"), nullptr);
    // The separator of every row on its bottom edge.
    EXPECT_EQ(std::count_if(list.panels.begin(), list.panels.end(),
                            [](const Panel& p) { return !p.rounded && p.fill == night.hairline; }),
              3);
}

}  // namespace
}  // namespace qm_client::pane
