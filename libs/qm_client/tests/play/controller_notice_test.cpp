/*
 * Pins down where lay() puts the controller notice's panel, texts and button, and what check()
 * draws of it at a given moment. Both work from a NoticeState and a window size, and check() also
 * takes the time, so fades are tested without waiting. Expected heights are measured with the
 * renderer's own text functions instead of being written as fixed numbers.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "qm_client/play/controller_notice.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play::controller_notice {
namespace {

using namespace std::chrono_literals;
using qm_render::front::FontWeight;
using qm_render::front::text::text_height;

constexpr float U = 1.75f;  // text scale 1, unit 1

NoticeState shown_state() {
    NoticeState s;
    s.shown = true;
    // Ten seconds past the clock's start, which leaves room for a test to ask about a time before
    // the change.
    s.changed = Clock::time_point{} + 10s;
    return s;
}

// Adds up the column from the top: 52 units, title, 12, body, 12, pairing hint, 12, the button's
// 44 and 16 below it. The last two explain the 60 units between the button's top and the panel's
// bottom in the tests. iw is the panel's width less 16 units on each side.
float content_height(float iw) {
    const float ht = text_height(strings::text("controller_notice_title"), iw, FontWeight::SemiBold, 20 * U, 0);
    const float hb = text_height(strings::text("controller_notice_body"), iw, FontWeight::Regular, 17 * U, 0);
    const float hp = text_height(strings::text("controller_notice_pair"), iw, FontWeight::Regular, 13 * U, 0);
    return 52 * U + ht + 12 * U + hb + 12 * U + hp + 12 * U + 44 * U + 16 * U;
}

TEST(ControllerNotice, CentredInTheSafeArea) {
    const Laid laid = lay(shown_state(), {1920, 1080}, 1);
    const float pw = 360 * U;
    const float c = content_height(pw - 32 * U);
    EXPECT_FLOAT_EQ(laid.unit, U);
    EXPECT_EQ(laid.margins, (std::array<float, 4>{28, 28, 28, 28}));
    EXPECT_FLOAT_EQ(laid.panel.w, pw);
    // The margins of 28 leave 1920 - 56 = 1864 across. The panel is 360 * 1.75 = 630 wide, so its
    // left edge is at 28 + 617 = 645.
    EXPECT_FLOAT_EQ(laid.panel.x, 28 + (1864 - pw) / 2);
    EXPECT_FLOAT_EQ(laid.panel.h, c);
    EXPECT_FLOAT_EQ(laid.panel.y, 28 + (1024 - c) / 2);
    EXPECT_EQ(laid.button, (Rect{laid.panel.x + 16 * U, laid.panel.y + c - 60 * U, pw - 32 * U, 44 * U}));
    EXPECT_FLOAT_EQ(laid.texts[0].rect.y, laid.panel.y + 52 * U);
    EXPECT_EQ(laid.texts[2].color, kNightTheme.text_soft);
    EXPECT_EQ(laid.texts[0].weight, FontWeight::SemiBold);
}

TEST(ControllerNotice, LowWindowScrollsTheTextBand) {
    NoticeState s = shown_state();
    s.scroll = 1e6f;  // more presses than needed: stops at the last line
    const Laid laid = lay(s, {1920, 300}, 1);
    const float c = content_height(360 * U - 32 * U);
    EXPECT_FLOAT_EQ(laid.panel.h, 300 - 56);
    // The scroll may go only as far as the content overruns the panel, so the excessive request
    // above ends at this value.
    const float s_max = c - laid.panel.h;
    EXPECT_FLOAT_EQ(laid.texts[0].rect.y, laid.panel.y + 52 * U - s_max);
    ASSERT_TRUE(laid.texts[1].clip);
    // The band gives up 52 units above and 12 + 44 + 16 = 72 below, 124 in all. That is 217 pixels
    // of the panel's 244, leaving 27 for the text. The max keeps an even lower panel from
    // producing a negative height.
    EXPECT_EQ(*laid.texts[1].clip, (Rect{laid.panel.x + 16 * U, laid.panel.y + 52 * U, 360 * U - 32 * U, std::max(laid.panel.h - 124 * U, 0.0f)}));
    // The button stays at the panel's bottom.
    EXPECT_FLOAT_EQ(laid.button.y, laid.panel.bottom() - 60 * U);
}

TEST(ControllerNotice, BesideTheCharacterListWhenThereIsRoom) {
    const struct {
        float width;
        bool sheet_open;
        float x;  // of the available area
    } cases[] = {
        {1920, false, 500 + 12 * U},  // room 1920 - 28 - 521 = 1371 >= 420
        {800, false, 28},             // room 251: the whole safe width
        {1920, true, 28},             // a sheet is open: no character list
    };
    for (const auto& c : cases) {
        NoticeState s = shown_state();
        s.list_right = 500;
        s.sheet_open = c.sheet_open;
        const Laid laid = lay(s, {c.width, 1080}, 1);
        // The first case has 1920 - 28 - 521 = 1371 to centre in, putting the panel at 521 + (1371
        // - 630) / 2 = 891.5. The others use the window less both margins.
        const float aw = c.x == 28 ? c.width - 56 : c.width - 28 - c.x;
        EXPECT_FLOAT_EQ(laid.panel.x, c.x + (aw - std::min(360 * U, aw)) / 2) << c.width;
    }
}

TEST(ControllerNotice, FadesOverEightyMilliseconds) {
    const struct {
        const char* name;
        bool shown;
        bool reduce;
        std::chrono::milliseconds since;
        std::optional<float> alpha;
    } cases[] = {
        {"appearing", true, false, 40ms, 0.875f},
        {"hiding", false, false, 40ms, 0.125f},
        {"hidden", false, false, 80ms, std::nullopt},
        {"clock before the change", true, false, -5ms, 0.0f},
        {"reduce motion shows at once", true, true, 0ms, 1.0f},
        {"reduce motion hides at once", false, true, 0ms, std::nullopt},
    };
    for (const auto& c : cases) {
        NoticeState s = shown_state();
        s.shown = c.shown;
        s.reduce_motion = c.reduce;
        const auto frame = check(s, {1920, 1080}, 1, s.changed + c.since);
        ASSERT_EQ(frame.has_value(), c.alpha.has_value()) << c.name;
        if (!frame) continue;
        // The fade multiplies the theme's own alpha, so a translucent panel colour keeps its
        // proportion.
        EXPECT_NEAR(frame->panels[0].fill.a, kNightTheme.panel.a * *c.alpha, 1e-5) << c.name;
        EXPECT_NEAR(frame->text_runs[0].color.a, kNightTheme.text.a * *c.alpha, 1e-5) << c.name;
        EXPECT_NEAR(frame->hud_icons[0].color.a, kNightTheme.caution.a * *c.alpha, 1e-5) << c.name;
    }
}

TEST(ControllerNotice, DrawsRingButtonAndLabel) {
    NoticeState s = shown_state();
    s.day = true;
    // One second is well past the fade, so the colours can be compared exactly.
    const auto frame = check(s, {1920, 1080}, 1, s.changed + 1s);
    ASSERT_TRUE(frame);
    const Laid laid = lay(s, {1920, 1080}, 1);
    // The order is the drawing order: the panel, then the focus ring 4 units outside the button,
    // then the button itself.
    ASSERT_EQ(frame->panels.size(), 3u);
    EXPECT_EQ(frame->panels[1].border, kDayTheme.accent);
    EXPECT_FLOAT_EQ(frame->panels[1].rect.x, laid.button.x - 4 * U);
    EXPECT_EQ(frame->panels[2].rect, laid.button);
    EXPECT_EQ(frame->panels[2].fill, kDayTheme.text);
    EXPECT_EQ(frame->hud_icons[0].kind, 42);
    const auto& ok = frame->text_runs.back();
    EXPECT_EQ(ok.text, strings::text("controller_notice_ok"));
    // The label takes the panel's colour because the button is filled with the text colour.
    EXPECT_EQ(ok.color, kDayTheme.panel);
    EXPECT_FLOAT_EQ(ok.rect.y, laid.button.y + 10.5f * U);
    EXPECT_TRUE(frame->day);
}

}  // namespace
}  // namespace qm_client::play::controller_notice
