// The world settings screen through the front end's entry points: the
// pointer picks a choice's segment, other controls are pressed as usual,
// the focus scrolls its row into view, and the frame carries the HUD
// preview.
#include <gtest/gtest.h>

#include <algorithm>

#include "front_rig.hpp"
#include "qm_client/front/layout/metrics.hpp"
#include "qm_client/front/layout/world_settings.hpp"

namespace qm_client::front {
namespace {

using qm_proto::settings::Control;
using K = ActionKind;
using testing::Rig;

// The settings screen as the world opens it.
void open_from_world(Rig& rig, float w, float h) {
    rig.app->set_view_size(w, h);
    rig.app->show_settings();
    rig.s().in_world_settings = true;
}

layout::Box rect_of(Rig& rig, const Action& action) {
    const std::vector<Action> list = actions(rig.s());
    const auto at = std::find(list.begin(), list.end(), action);
    EXPECT_NE(at, list.end());
    return world_settings::fit(rig.s()).layout.focus_rects.at(static_cast<std::size_t>(at - list.begin()));
}

// Moves the pointer to `fraction` across the action's control, halfway
// down, and presses there.
void click(Rig& rig, const Action& action, float fraction) {
    const layout::Box r = rect_of(rig, action);
    rig.input(Control::kPointerMove, DeviceInput::Point{r.x + fraction * r.w, r.y + r.h / 2});
    rig.input(Control::kPointerActivate);
}

void expect_box(const layout::Box& got, const layout::Box& want) {
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.w, want.w);
    EXPECT_FLOAT_EQ(got.h, want.h);
}

settings::Settings saved(Rig& rig) { return settings::Settings::load(rig.folder.path() / "front-settings.json"); }

TEST(WorldSettingsInput, APointerPressOnAChoicePicksTheSegmentUnderIt) {
    Rig rig;
    open_from_world(rig, 1280, 800);
    ASSERT_EQ(rig.s().settings.theme, settings::Theme::kSystem);

    // Stepping would go from system to day; the pointer takes night.
    click(rig, K::Theme, 0.5f);
    EXPECT_EQ(rig.s().settings.theme, settings::Theme::kNight);
    EXPECT_EQ(saved(rig).theme, settings::Theme::kNight);
    EXPECT_EQ(rig.s().focus, 0u);
    EXPECT_EQ(rig.s().hover, 0u);
    click(rig, K::Theme, 0.1f);
    EXPECT_EQ(rig.s().settings.theme, settings::Theme::kDay);

    click(rig, Action::toggle(5), 0.25f);
    EXPECT_TRUE(rig.s().settings.clock_12_hour);
    EXPECT_EQ(rig.s().focus, 1u);
    click(rig, Action::toggle(5), 0.75f);
    EXPECT_FALSE(rig.s().settings.clock_12_hour);

    click(rig, Action::toggle(6), 0.95f);
    EXPECT_EQ(rig.s().settings.chat_fade, settings::ChatFade::kNever);
    EXPECT_EQ(saved(rig).chat_fade, settings::ChatFade::kNever);

    // The keyboard still steps the focused choice.
    rig.s().focus = 0;
    rig.input(Control::kKeyboardEnter);
    EXPECT_EQ(rig.s().settings.theme, settings::Theme::kNight);
}

TEST(WorldSettingsInput, OtherControlsUnderThePointerArePressed) {
    Rig rig;
    open_from_world(rig, 1280, 800);
    rig.app->set_windowed(false);
    ASSERT_TRUE(rig.app->windowed().has_value());

    // The stepper's right button makes the text larger, whatever the fraction.
    click(rig, K::TextLarger, 0.1f);
    EXPECT_FLOAT_EQ(rig.s().settings.text_scale, 1.25f);
    click(rig, K::HudSmaller, 0.9f);
    EXPECT_FLOAT_EQ(rig.s().settings.hud_scale, 0.75f);
    // A switch row flips wherever it is pressed.
    click(rig, Action::toggle(0), 0.05f);
    EXPECT_TRUE(rig.s().settings.plate_own);
    EXPECT_TRUE(saved(rig).plate_own);
    click(rig, K::Windowed, 0.5f);
    EXPECT_EQ(rig.app->windowed(), true);

    // Back returns to where settings were opened from.
    click(rig, K::Back, 0.5f);
    EXPECT_EQ(rig.s().screen, Screen::Home);
    EXPECT_FALSE(rig.s().in_world_settings);
}

TEST(WorldSettingsInput, ThePointerMissesRowsScrolledOutOfTheBand) {
    Rig rig;
    open_from_world(rig, 560, 420);
    rig.s().settings.text_scale = 1.25f;
    rig.input(Control::kPointerScroll, 40.0f);
    const world_settings::Laid laid = world_settings::fit(rig.s());
    ASSERT_FLOAT_EQ(laid.offset, 40);
    // The theme control now lies above the band, under the header; its left
    // end is clear of the back button.
    const layout::Box theme = rect_of(rig, K::Theme);
    ASSERT_LT(theme.bottom(), laid.band.y);
    ASSERT_GT(theme.y, 0);
    rig.input(Control::kPointerMove, DeviceInput::Point{theme.x + 4, theme.y + theme.h / 2});
    EXPECT_FALSE(rig.s().hover);
    rig.input(Control::kPointerActivate);
    EXPECT_EQ(rig.s().settings.theme, settings::Theme::kSystem);
}

TEST(WorldSettingsInput, TheWheelStopsAtTheEndSoThatTheFirstTurnBackScrolls) {
    Rig rig;
    open_from_world(rig, 480, 420);  // one column that overflows
    rig.s().signed_in = true;
    const float overflow = world_settings::fit(rig.s()).overflow;
    ASSERT_GT(overflow, 40);
    for (int i = 0; i < 60; ++i) rig.input(Control::kPointerScroll, 20.0f);
    EXPECT_FLOAT_EQ(rig.s().scroll, overflow);
    EXPECT_FLOAT_EQ(world_settings::fit(rig.s()).offset, overflow);
    rig.input(Control::kPointerScroll, -20.0f);
    EXPECT_FLOAT_EQ(world_settings::fit(rig.s()).offset, overflow - 20);
    for (int i = 0; i < 60; ++i) rig.input(Control::kPointerScroll, -20.0f);
    EXPECT_FLOAT_EQ(rig.s().scroll, 0);
}

TEST(WorldSettingsInput, TheFocusBringsItsRowIntoTheBand) {
    Rig rig;
    open_from_world(rig, 480, 420);  // one column that overflows
    rig.s().signed_in = true;
    const std::size_t n = actions(rig.s()).size();
    float previous = 0;
    bool scrolled_down = false;
    for (std::size_t i = 1; i < n; ++i) {
        rig.input(Control::kKeyboardTab);
        ASSERT_EQ(rig.s().focus, i);
        const world_settings::Laid laid = world_settings::fit(rig.s());
        const layout::Box r = laid.layout.focus_rects.at(i);
        EXPECT_GE(rig.s().scroll, 0);
        EXPECT_LE(rig.s().scroll, laid.overflow);
        if (actions(rig.s())[i].kind == K::Back) {
            // The header's back button never moves the rows.
            EXPECT_FLOAT_EQ(rig.s().scroll, previous);
            continue;
        }
        EXPECT_GE(r.y, laid.band.y - 0.01f) << i;
        EXPECT_LE(r.bottom(), laid.band.bottom() + 0.01f) << i;
        scrolled_down = scrolled_down || rig.s().scroll > previous;
        previous = rig.s().scroll;
    }
    EXPECT_TRUE(scrolled_down);
    // Wrapping to the first row brings it back into the band.
    rig.input(Control::kKeyboardTab);
    EXPECT_EQ(rig.s().focus, 0u);
    const world_settings::Laid laid = world_settings::fit(rig.s());
    EXPECT_GE(laid.layout.focus_rects.at(0).y, laid.band.y);
}

TEST(WorldSettingsInput, TheSettingsFrameCarriesTheHudPreview) {
    Rig rig;
    rig.app->set_view_size(1280, 720);
    EXPECT_FALSE(rig.app->frame().hud_preview);  // the home screen

    rig.app->show_settings();
    const float u = 720.0f / 1080;
    auto f = rig.app->frame();
    ASSERT_TRUE(f.hud_preview);
    expect_box(*f.hud_preview, {28 * u, 28 * u, 1280 - 56 * u, 720 - 56 * u});

    rig.s().in_world_settings = true;
    FrontApp::Display tv;
    tv.television = true;
    rig.app->set_display(tv);
    f = rig.app->frame();
    ASSERT_TRUE(f.hud_preview);
    expect_box(*f.hud_preview, {80 * u, 60 * u, 1280 - 160 * u, 720 - 120 * u});
    // The world settings frame itself keeps no insets.
    EXPECT_EQ(f.insets, (std::array<float, 4>{}));

    // While an update check holds the screen there is no preview.
    rig.s().saved_screen = Screen::Settings;
    EXPECT_FALSE(rig.app->frame().hud_preview);
}

}  // namespace
}  // namespace qm_client::front
