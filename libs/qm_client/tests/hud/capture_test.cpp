// Whole HUD screens captured through the headless front renderer.
#include <gtest/gtest.h>

#include "capture.hpp"
#include "qm_client/hud/parts.hpp"
#include "sample_hud.hpp"

namespace qm_client::hud::parts {
namespace {

using hud::testing::capture;
using hud::testing::near;
using hud::testing::overlay;
using hud::testing::pixel;
using hud::testing::world_layer;

struct Screen {
    const char* name;
    layout::Size window;
    std::uint8_t screen;
    std::uint8_t input;
    bool day;
    float unit;
};

layout::Layout measured(layout::LayoutInput in, const HudState& hud) {
    return layout::Layout::make(measure(in, hud));
}

TEST(HudCapture, WholeHudOnEveryScreenKind) {
    const Screen screens[] = {
        {"hud_desktop_keyboard_night", {1280, 720}, layout::kDesktop, layout::kKeyboardMouse, false, 1},
        {"hud_desktop_gamepad_day", {1280, 720}, layout::kDesktop, layout::kGamepad, true, 1},
        {"hud_phone_touch_night", {874, 402}, layout::kPhone, layout::kTouch, false, 1},
    };
    for (const Screen& s : screens) {
        HudState hud = hud::testing::sample_hud(s.input);
        layout::LayoutInput in;
        in.window = s.window;
        in.screen = s.screen;
        in.input = s.input;
        in.unit = s.unit;
        in.prompt_shown = 1;
        if (s.screen == layout::kPhone) in.insets = {0, 62, 21, 62};
        const layout::Layout l = measured(in, hud);
        FrontFrame f;
        f.width = s.window.w;
        f.height = s.window.h;
        f.day = s.day;
        draw(f, l, hud);
        auto shot = capture(static_cast<std::uint32_t>(s.window.w), static_cast<std::uint32_t>(s.window.h),
                            {world_layer(s.window.w, s.window.h, s.day), overlay(f)}, s.name);
        ASSERT_TRUE(shot) << shot.error();
        ASSERT_TRUE(l.dock) << s.name;
        // The bar's fill reaches the pixels at its middle between slots.
        const Rect bar = *l.dock;
        const auto px = pixel(*shot, static_cast<std::uint32_t>(bar.x + 6), static_cast<std::uint32_t>(bar.y + bar.h / 2));
        EXPECT_TRUE(near(px, hud_inks(s.day)[kBarFill], 40)) << s.name;
    }
}

}  // namespace
}  // namespace qm_client::hud::parts
