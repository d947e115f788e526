/*
 * Checks how pane_frame turns a finished HUD layout, its input and the state of the moment into
 * the frame that panes are laid out in. The result holds the column for panes, an optional
 * vertical band between the HUD's top parts and its bar, the unit, the smallest target size and
 * the pointer state. Expected edges are worked out from the layout's own rectangles, so the tests
 * follow the layout when its sizes change. The last test passes such a frame to a real editor to
 * see that its panel respects the band.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/hud/pane_frame.hpp"
#include "qm_client/macro_editor.hpp"

namespace qm_client::hud {
namespace {

// The screen and input kinds keep their defaults, which the tests here rely on as a desktop with a
// pointer.
layout::LayoutInput desktop(float w, float h, float hud_scale = 1) {
    layout::LayoutInput in;
    in.window = {w, h};
    in.hud_scale = hud_scale;
    return in;
}

// The HUD scale enlarges the HUD parts but not the panes: the unit stays 1 at scale 1.5, and so do
// the gaps of 8, while the band's edges move with the larger parts.
TEST(PaneFrame, TheDesktopBandRunsBetweenTheTopPartsAndTheBar) {
    for (const float hud_scale : {1.0f, 1.5f}) {
        const layout::LayoutInput in = desktop(1280, 800, hud_scale);
        const layout::Layout laid = layout::Layout::make(in);
        const pane::Frame f = pane_frame(laid, in, {});
        const float b = 1;  // the layout unit without the HUD scale
        EXPECT_FLOAT_EQ(f.unit, b) << hud_scale;
        EXPECT_EQ(f.frame, laid.band);
        ASSERT_TRUE(f.band);
        const layout::Rect compass = laid.compass.instrument_rect();
        // These two checks guard the rest of the test. If the compass had no height or sat lower
        // on the screen, the expected top edge would no longer describe the top parts.
        ASSERT_GT(compass.h, 0);
        ASSERT_LT(compass.y, 100);  // at the top of the screen
        float top = laid.vital.y + laid.vital.h;
        for (const layout::Rect& r : {compass, laid.compass.lobe_rect()}) {
            // A rectangle without area stands for a part that is not shown. Its position must not
            // push the band down.
            if (r.w > 0 && r.h > 0) top = std::max(top, r.y + r.h);
        }
        top += 8 * b;
        // The search starts at the column's bottom edge, so the result is still defined if the
        // layout has neither slots nor tabs. Tabs may stand higher than the slots, and the highest
        // edge wins.
        float bar = laid.band.y + laid.band.h;
        for (const auto& s : laid.slots) bar = std::min(bar, s.rect.y);
        for (const auto& t : laid.tier_tabs) bar = std::min(bar, t.y);
        EXPECT_FLOAT_EQ(f.band->first, top);
        EXPECT_FLOAT_EQ(f.band->second, bar - 8 * b);
        EXPECT_LT(f.band->first, f.band->second);
        EXPECT_FLOAT_EQ(f.min_target, 0);
    }
}

TEST(PaneFrame, AnOpenSheetShortensTheColumn) {
    const layout::LayoutInput in = desktop(1280, 800);
    const layout::Layout laid = layout::Layout::make(in);
    const struct {
        float sheet;
        // A sheet of 300 in a window of 800 leaves 800 - 300 - 8 = 492. The sheet of 5000 would
        // make the height negative, so the column keeps its top and a height of 1.
        float bottom;
    } cases[] = {
        {0, laid.band.y + laid.band.h},  // no sheet: the column as laid out
        {300, 800 - 300 - 8},
        {5000, laid.band.y + 1},  // never shorter than 1
    };
    for (const auto& c : cases) {
        PaneFrameInput now;
        now.sheet_height = c.sheet;
        const pane::Frame f = pane_frame(laid, in, now);
        EXPECT_FLOAT_EQ(f.frame.y, laid.band.y) << c.sheet;
        // The smaller edge is expected because a low sheet may end below the column, and a sheet
        // must not lengthen it.
        EXPECT_FLOAT_EQ(f.frame.y + f.frame.h, std::min(c.bottom, laid.band.y + laid.band.h)) << c.sheet;
    }
}

TEST(PaneFrame, AGlanceCardPushesTheColumnDownOnlyOffTheDesktop) {
    for (const std::uint8_t screen : {layout::kDesktop, layout::kTelevision}) {
        layout::LayoutInput in = desktop(1920, 1080);
        in.screen = screen;
        const layout::Layout laid = layout::Layout::make(in);
        PaneFrameInput now;
        // The card lies across the top of the column. Off the desktop the column starts 120 + 8
        // units further down and keeps its bottom edge, so it becomes shorter and does not slide.
        // On the desktop the column ignores the card.
        now.glance = layout::Rect{laid.band.x + 10, laid.band.y, 200, 120};
        const pane::Frame f = pane_frame(laid, in, now);
        const float b = laid.unit;  // HUD scale 1
        if (screen == layout::kDesktop) {
            EXPECT_EQ(f.frame, laid.band);
            EXPECT_TRUE(f.band);
        } else {
            EXPECT_FLOAT_EQ(f.frame.y, laid.band.y + 120 + 8 * b);
            EXPECT_FLOAT_EQ(f.frame.y + f.frame.h, laid.band.y + laid.band.h);
            EXPECT_FALSE(f.band);
        }
        EXPECT_EQ(f.screen_kind, screen);
    }
}

// Mode 3 is touch, where targets must measure at least 44 x 1.5 = 66 at this app scale. The other
// modes report 0, which means no minimum. The pointer, the pressed state and day are handed on as
// they are.
TEST(PaneFrame, PointerModeSetsTheMinimumTargetAndTheInputsPassThrough) {
    const layout::LayoutInput in = desktop(1280, 800);
    const layout::Layout laid = layout::Layout::make(in);
    for (const std::uint8_t mode : {0, 1, 2, 3}) {
        PaneFrameInput now;
        now.pointer = pane::Point{40, 50};
        now.pressed = true;
        now.day = true;
        now.device_mode = mode;
        now.app_scale = 1.5f;
        const pane::Frame f = pane_frame(laid, in, now);
        EXPECT_EQ(f.input_kind, mode);
        EXPECT_FLOAT_EQ(f.min_target, mode == 3 ? 66 : 0) << int(mode);
        EXPECT_EQ(f.touch(), mode == 3);
        ASSERT_TRUE(f.pointer);
        EXPECT_FLOAT_EQ(f.pointer->y, 50);
        EXPECT_TRUE(f.pressed);
        EXPECT_TRUE(f.day);
    }
}

TEST(PaneFrame, AnEditorPanelKeepsInsideTheBand) {
    const layout::LayoutInput in = desktop(1280, 800);
    const layout::Layout laid = layout::Layout::make(in);
    const pane::Frame f = pane_frame(laid, in, {});
    ASSERT_TRUE(f.band);
    std::vector<macro_editor::ListEntry> many;
    // Forty macros, each with one rule of one step, make a list long enough for the panel's height
    // to be put under pressure by the band.
    for (std::uint32_t id = 1; id <= 40; ++id) {
        qm_core::macros::Macro m;
        m.name = "Macro";
        m.rules.emplace_back();
        m.rules.back().body.emplace<qm_core::macros::Step>(qm_core::macros::Step{qm_core::macros::Use{}, std::nullopt});
        many.push_back({m, 1, id, 0});
    }
    macro_editor::Editor e = macro_editor::Editor::make(std::move(many), std::nullopt);
    qm_render::front::FrontFrame list;
    e.show(f, list, false);
    // The panel's rectangle is read from the editor's first layer after show(), which was given
    // the frame. The small tolerance below covers float sums in the panel's height.
    const pane::Rect panel = e.pane.layers[0]->layout.panel;
    EXPECT_FLOAT_EQ(panel.y, f.band->first);
    EXPECT_LE(panel.y + panel.h, f.band->second + 0.01f);
}

}  // namespace
}  // namespace qm_client::hud
