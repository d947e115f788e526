// Whole HUD screens captured through the headless front renderer.
#include <gtest/gtest.h>

#include "capture.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/play/controller_notice.hpp"
#include "sample_hud.hpp"

namespace qm_client::hud::parts {
namespace {

using hud::testing::capture;
using hud::testing::near;
using hud::testing::overlay;
using hud::testing::pixel;
using hud::testing::world_layer;

// One row of the screen table. The name is used for the PNG as well as in failure messages, so two
// rows with the same name would overwrite each other's picture.
struct Screen {
    const char* name;
    layout::Size window;
    std::uint8_t screen;
    std::uint8_t input;
    bool day;
    float unit;
};

// Lets measure() put the sizes of the HUD's contents into the input before the layout is made. The
// same hud must then be drawn, or the rectangles won't fit what goes in them.
layout::Layout measured(layout::LayoutInput in, const HudState& hud) {
    return layout::Layout::make(measure(in, hud));
}

// Takes a full sample HUD through measuring, layout, drawing and rendering for a desktop with
// keyboard, a desktop with gamepad by day and a phone with touch.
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
        // Only the phone has insets; the desktop cases keep the default ones.
        if (s.screen == layout::kPhone) in.insets = {0, 62, 21, 62};
        const layout::Layout l = measured(in, hud);
        FrontFrame f;
        f.width = s.window.w;
        f.height = s.window.h;
        f.day = s.day;
        draw(f, l, hud);
        // World, HUD frame and picture share one size, so layout positions can be used directly as
        // pixel positions. The world comes first because layers are drawn in order.
        auto shot = capture(static_cast<std::uint32_t>(s.window.w), static_cast<std::uint32_t>(s.window.h),
                            {world_layer(s.window.w, s.window.h, s.day), overlay(f)}, s.name);
        ASSERT_TRUE(shot) << shot.error();
        // The dock is optional, and the sampling below reads through it.
        ASSERT_TRUE(l.dock) << s.name;
        // The bar's fill reaches the pixels at its middle between slots.
        const Rect bar = *l.dock;
        // Samples 6 in from the bar's left edge at half its height. near() leaves alpha out, so
        // the tolerance of 40 has to cover what blending with the world layer does to the fill.
        const auto px = pixel(*shot, static_cast<std::uint32_t>(bar.x + 6), static_cast<std::uint32_t>(bar.y + bar.h / 2));
        EXPECT_TRUE(near(px, hud_inks(s.day)[kBarFill], 40)) << s.name;
    }
}

// Each form is measured on its own to get its true size, then moved down and drawn into one common
// frame.
TEST(HudCapture, PromptForms) {
    // Five prompts stacked in one picture: plain, no key, busy with progress,
    // error and downed.
    const Prompt forms[] = {
        {"Harvest", "", "Sage", "Ripe for picking.", KeyCap{"G", 0}, std::nullopt, false, kPromptReady},
        {"Use", "", "Gate", "", KeyCap{"", 0}, std::nullopt, false, kPromptReady},
        {"", "Cutting wood", "", "", KeyCap{"G", 0}, 0.6f, false, kPromptBusy},
        {"", "", "", "Your bags are full.", std::nullopt, std::nullopt, false, kPromptError},
        {"Wake at the shrine", "", "", "You fell in battle.", std::nullopt, std::nullopt, true, kPromptReady},
    };
    FrontFrame f;
    f.width = 480;
    f.height = 620;
    float y = 16;
    for (const Prompt& prompt : forms) {
        HudState hud;
        hud.prompt = prompt;
        layout::LayoutInput in;
        in.window = {480, 620};
        in.prompt_shown = 1;
        const layout::Layout laid = layout::Layout::make(measure(in, hud));
        // The prompt's rectangle exists only when the layout has made room for it, and its size is
        // needed below.
        ASSERT_TRUE(laid.prompt);
        // Only the prompt of that layout, each form under the one before.
        layout::Layout l;
        l.safe = laid.safe;
        l.prompt_room = laid.prompt_room;
        // Keeps the measured x, width and height and replaces only y. The first form starts at 16,
        // and each next one 14 below the end of the last.
        l.prompt = Rect{laid.prompt->x, y, laid.prompt->w, laid.prompt->h};
        // Moves the compass far outside the 480 by 620 picture, so it can't cover the prompts.
        l.compass.origin = {-4000, -4000};
        draw(f, l, hud);
        y += l.prompt->h + 14;
    }
    auto shot = capture(480, 620, {world_layer(480, 620, false), overlay(f)}, "hud_prompt_forms");
    ASSERT_TRUE(shot) << shot.error();
    // The error form's notice fill reaches the pixels.
    bool notice = false;
    // Walks down the middle column, every second row, until a pixel matches. The exact y of the
    // error form depends on the heights of the three forms before it, so the test looks for the
    // colour rather than a fixed place.
    for (std::uint32_t py = 0; py < 620 && !notice; py += 2) {
        notice = near(pixel(*shot, 240, py), hud_inks(false)[kNoticeFill], 6);
    }
    EXPECT_TRUE(notice);
}

// With readouts_on_alert_layer set, the alert card comes back from alert_layer() as a frame of its
// own, which is laid over the finished HUD as a third layer.
TEST(HudCapture, AlertLayerOverTheHud) {
    layout::LayoutInput in;
    in.window = {800, 300};
    HudState hud;
    hud.readouts_on_alert_layer = true;
    hud.alerts = {Alert{"Maintenance", "The world restarts in five minutes for a short maintenance; please find a safe place to rest.", 1, 47}};
    const layout::Layout l = layout::Layout::make(measure(in, hud));
    FrontFrame base;
    base.width = 800;
    base.height = 300;
    draw(base, l, hud);
    // Runs after the base frame has been sized and drawn. The result is optional, and its x, y and
    // height say where the card lies in the picture.
    const auto layer = alert_layer(base, l, hud);
    ASSERT_TRUE(layer);
    auto shot = capture(800, 300, {world_layer(800, 300, false), overlay(base), overlay(layer->frame)}, "hud_alert_layer");
    ASSERT_TRUE(shot) << shot.error();
    // The urgent bar of the card, 3u in from its left edge.
    const auto px = pixel(*shot, static_cast<std::uint32_t>(layer->x + 5), static_cast<std::uint32_t>(layer->y + layer->height / 2));
    EXPECT_TRUE(near(px, kNightTheme.danger, 30));
}

TEST(HudCapture, ActionBarWithTheExtraSlotsAndATooltip) {
    layout::LayoutInput in;
    in.window = {1000, 600};
    // The grid of extra slots open; then, closed, a slot's tooltip.
    for (const bool grid_open : {true, false}) {
        HudState hud = hud::testing::sample_hud(layout::kKeyboardMouse);
        // The sample HUD's prompt and notice are removed because a notice is placed just above the
        // bar, where the grid or the tooltip has to be seen.
        hud.prompt.reset();
        hud.notice.reset();
        hud.more_open = grid_open;
        if (!grid_open) {
            // The tooltip's slot number counts from zero, so 2 is the third slot, the same one
            // whose middle is sampled below.
            hud.tooltip = Tooltip{2, "Shield slam", "Strikes with the shield and dazes the target.", {"Cooldown: 6 s", "Reach: 2.5 m"}};
        }
        const layout::Layout l = measured(in, hud);
        FrontFrame f;
        f.width = 1000;
        f.height = 600;
        draw(f, l, hud);
        auto shot = capture(1000, 600, {world_layer(1000, 600, false), overlay(f)},
                            grid_open ? "hud_action_bar_more" : "hud_action_bar_tooltip");
        ASSERT_TRUE(shot) << shot.error();
        if (grid_open) {
            // A filled grid slot shows its raised fill.
            const Rect g = more_slots(l)[10].rect;
            EXPECT_TRUE(near(pixel(*shot, static_cast<std::uint32_t>(g.x + 4), static_cast<std::uint32_t>(g.bottom() - 4)),
                             kNightTheme.raised, 12));
        } else {
            // The tooltip's raised card 8u above the bar, over slot 3.
            const Rect s = l.slots[2].rect;
            // The card ends 8 above the bar, so 12 above the bar is 4 inside the card. This holds
            // for a unit of 1.
            EXPECT_TRUE(near(pixel(*shot, static_cast<std::uint32_t>(s.x + s.w / 2), static_cast<std::uint32_t>(l.dock->y - 12)),
                             kNightTheme.raised, 12));
        }
    }
}

// Here the frame comes from the notice's own check() rather than from draw(). It is asked for at
// one second after the state's change time.
TEST(HudCapture, ControllerNotice) {
    play::controller_notice::NoticeState state;
    state.shown = true;
    state.layout.screen = layout::kTelevision;
    const auto frame = play::controller_notice::check(state, {1280, 720}, 0.8f, state.changed + std::chrono::seconds(1));
    ASSERT_TRUE(frame);
    auto shot = capture(1280, 720, {world_layer(1280, 720, false), overlay(*frame)}, "hud_controller_notice");
    ASSERT_TRUE(shot) << shot.error();
    // Laid out again with the same state, window and 0.8 unit as check() used; other values would
    // put the button somewhere else than in the picture. The sample lies near the button's upper
    // left corner.
    const auto laid = play::controller_notice::lay(state, {1280, 720}, 0.8f);
    // The OK button's light fill.
    EXPECT_TRUE(near(pixel(*shot, static_cast<std::uint32_t>(laid.button.x + 12), static_cast<std::uint32_t>(laid.button.y + 6)),
                     kNightTheme.text, 8));
}

}  // namespace
}  // namespace qm_client::hud::parts
