// The world settings screen drawn by the front renderer, by day and at night
// and in a narrow scrolled window. The captures are left in the tests'
// output folder to be looked at.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "front/state.hpp"
#include "qm_client/front/layout/screen.hpp"
#include "qm_client/front/layout/world_settings.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/testing/captures.hpp"

namespace qm_client::front::world_settings {
namespace {

namespace gpu = qm_render::front::gpu;
using qm_render::testing::average;
using qm_render::testing::Rgb;
using qm_render::front::Panel;

void expect_near(const Rgb& got, const qm_render::front::Color& want, const char* what) {
    EXPECT_NEAR(got.r, want.r * 255, 6) << what;
    EXPECT_NEAR(got.g, want.g * 255, 6) << what;
    EXPECT_NEAR(got.b, want.b * 255, 6) << what;
}

void save(const gpu::RgbaCapture& capture, const std::string& name) {
    const auto written = qm_render::testing::save_png(capture, "world-settings", name);
    EXPECT_TRUE(written) << written.error();
}

State screen(float w, float h, settings::Theme theme) {
    State app;
    app.screen = Screen::Settings;
    app.in_world_settings = true;
    app.window = {w, h};
    app.settings.theme = theme;
    app.signed_in = true;
    app.display_name = "Tobin";
    app.windowed = true;
    app.settings.plate_own = true;
    app.settings.hud_scale = 1.25f;
    return app;
}

gpu::RgbaCapture capture(gpu::FrontRenderer& renderer, const FrontFrame& frame, const std::string& name) {
    auto shot = renderer.capture_layers_rgba({frame});
    EXPECT_TRUE(shot) << shot.error();
    if (!shot) return {};
    save(*shot, name);
    return std::move(*shot);
}

// The first panel of the frame filled with `fill` inside `within`.
const Panel* panel_in(const FrontFrame& f, const Box& within, const qm_render::front::Color& fill) {
    for (const Panel& p : f.panels) {
        if (p.fill == fill && within.contains(p.rect)) return &p;
    }
    return nullptr;
}

TEST(WorldSettingsOnScreen, TheCardItsChoicesAndSwitchesShowInBothThemes) {
    constexpr std::uint32_t kWidth = 1280;
    constexpr std::uint32_t kHeight = 800;
    auto renderer = gpu::FrontRenderer::headless(kWidth, kHeight);
    ASSERT_TRUE(renderer) << renderer.error();
    for (const bool day : {true, false}) {
        State app = screen(kWidth, kHeight, day ? settings::Theme::kDay : settings::Theme::kNight);
        const Laid laid = fit(app);
        const FrontFrame& f = laid.layout.frame;
        const gpu::RgbaCapture shot = capture(*renderer, f, day ? "day" : "night");
        ASSERT_EQ(shot.width, kWidth);
        const Palette p = palette(day);

        expect_near(average(shot, 6, 6, 2), qm_render::front::rgb8(27, 36, 31), "window shade");
        const Box card = f.panels.at(1).rect;
        expect_near(average(shot, card.x + 8, card.y + card.h / 2, 2), p[0], "card");

        // The theme's selected segment, its pill left of the option text.
        const Box theme = laid.layout.focus_rects.at(0);
        const Panel* pill = panel_in(f, theme, p[10]);
        ASSERT_NE(pill, nullptr);
        expect_near(average(shot, pill->rect.x + pill->rect.h / 2, pill->rect.y + pill->rect.h / 2, 1), p[10],
                    "selected segment");
        // An unselected segment, at the far end from the pill, keeps the
        // control's fill.
        const bool pill_left = pill->rect.x < theme.x + theme.w / 3;
        const float other_x = pill_left ? theme.right() - 3 * laid.unit - 6 : theme.x + 3 * laid.unit + 6;
        expect_near(average(shot, other_x, theme.y + theme.h / 2, 1), p[0], "other segment");

        // Windowed is on: its track is the accent; reduce flashing is off.
        const std::vector<Action> list = actions(app);
        const auto rect_of = [&](const Action& a) {
            return laid.layout.focus_rects.at(static_cast<std::size_t>(std::find(list.begin(), list.end(), a) - list.begin()));
        };
        const Box windowed = rect_of(Action(ActionKind::Windowed));
        const Panel* on = panel_in(f, windowed, p[10]);
        ASSERT_NE(on, nullptr);
        expect_near(average(shot, on->rect.x + 5 * laid.unit, on->rect.y + on->rect.h / 2, 1), p[10], "switch on");
        const Box flashing = rect_of(Action(ActionKind::ReduceFlashing));
        const Panel* off = panel_in(f, flashing, p[2]);
        ASSERT_NE(off, nullptr);
        expect_near(average(shot, off->rect.right() - 6 * laid.unit, off->rect.y + off->rect.h / 2, 1), p[2],
                    "switch off");
    }
}

TEST(WorldSettingsOnScreen, ANarrowWindowScrollsOneColumn) {
    constexpr std::uint32_t kWidth = 560;
    constexpr std::uint32_t kHeight = 420;
    auto renderer = gpu::FrontRenderer::headless(kWidth, kHeight);
    ASSERT_TRUE(renderer) << renderer.error();
    State app = screen(kWidth, kHeight, settings::Theme::kNight);
    app.settings.text_scale = 1.25f;
    app.scroll = 150;
    const Laid laid = fit(app);
    ASSERT_GT(laid.overflow, 150);
    // One column: the second group's rows sit under the first group's.
    const std::vector<Action> list = actions(app);
    EXPECT_EQ(laid.layout.focus_rects.at(0).right(), laid.layout.focus_rects.at(7).right());
    const gpu::RgbaCapture shot = capture(*renderer, laid.layout.frame, "narrow_scrolled");
    const Palette p = palette(false);
    // Nothing scrolled in is drawn over the header: the band's top edge
    // shows the card's fill right under the header rule.
    expect_near(average(shot, laid.band.x + laid.band.w / 2, laid.band.y - 6 * laid.unit, 1), p[0], "header");
    // The scroll bar lies at the card's right, inside the band.
    const Panel& bar = laid.layout.frame.panels.back();
    EXPECT_EQ(bar.fill, p[9]);
    EXPECT_GE(bar.rect.y, laid.band.y);
    EXPECT_LE(bar.rect.bottom(), laid.band.bottom() + 0.01f);
}

}  // namespace
}  // namespace qm_client::front::world_settings
