/*
 * Checks the measures that the front screens are laid out from and the helpers that place things
 * with them. app_of makes a State with a window and a screen, and metrics turns it into sizes; the
 * base frame, version line, card fit and notice heading take those sizes, so their expected values
 * are written in terms of m. The palette, brand, keyboard column and scroll helpers are checked
 * directly against worked numbers. A layout starts from base_frame or an empty ScreenLayout, and
 * the helpers then add to it or move what it holds.
 */
#include "qm_client/front/layout/metrics.hpp"

#include "front/state.hpp"

#include <gtest/gtest.h>

#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

State app_of(float w, float h, Screen screen = Screen::Home) {
    State app;
    app.window = {w, h};
    app.screen = screen;
    return app;
}

TEST(FrontMetrics, FramedStartScreenFollowsTheWindowHeight) {
    const Metrics m = metrics(app_of(1280, 720), false);
    // A framed screen scales with the window height against 1080: here 720 / 1080 is two thirds,
    // so a body size of 17 becomes 11.33.
    const float s = 720.0f / 1080;
    EXPECT_TRUE(m.framed);
    EXPECT_FLOAT_EQ(m.unit, s);
    EXPECT_FLOAT_EQ(m.body, 17 * s);
    EXPECT_FLOAT_EQ(m.gap, 8 * s);
    EXPECT_FLOAT_EQ(m.margin_x, 28 * s);
    EXPECT_FLOAT_EQ(m.margin_y, 28 * s);
    EXPECT_FLOAT_EQ(m.content_width, 1280 - 56 * s);
    // Below the content lie the margin (18.67), a strip of 24 units (16) and a gap (5.33), 40 in
    // all, so the content ends at 680.
    EXPECT_FLOAT_EQ(m.content_bottom, 720 - 28 * s - s * 24 - 8 * s);
}

TEST(FrontMetrics, SettingsScreenIsNotFramedAndScalesItsText) {
    State app = app_of(1600, 900, Screen::Settings);
    app.settings.text_scale = 2.0f;
    const Metrics m = metrics(app, false);
    EXPECT_FALSE(m.framed);
    EXPECT_FLOAT_EQ(m.unit, 1);
    EXPECT_FLOAT_EQ(m.body, 33);
    EXPECT_FLOAT_EQ(m.line, 44.55f);
    EXPECT_FLOAT_EQ(m.button_height, 1.35f * 33 + 12);
    EXPECT_FLOAT_EQ(m.margin_x, 32);

    app.television = true;
    const Metrics tv = metrics(app, false);
    // Television multiplies the user's own scale instead of replacing it, giving 2.56. Its margin
    // follows the window height, 86 * 900 / 1080 = 71.67, where it was a fixed 32.
    EXPECT_FLOAT_EQ(tv.text_scale, 2.0f * 1.28f);
    EXPECT_FLOAT_EQ(tv.margin_x, 86 * 900.0f / 1080);

    State held = app_of(1600, 900, Screen::Home);
    held.saved_screen = Screen::Home;  // an update check holds the screen
    EXPECT_FALSE(metrics(held, false).framed);
    held.update_check_requested = true;
    EXPECT_TRUE(metrics(held, false).framed);
}

TEST(FrontPalette, NightUnlessDayOrSystemLight) {
    State app;
    EXPECT_FALSE(palette(app).day);  // system, dark appearance
    app.dark_appearance = false;
    EXPECT_TRUE(palette(app).day);
    // The appearance is still light here, so this shows that an explicit theme wins over it.
    app.settings.theme = settings::Theme::kNight;
    EXPECT_FALSE(palette(app).day);
    EXPECT_EQ(palette(app)[5], (Color{245 / 255.0f, 237 / 255.0f, 227 / 255.0f, 1}));
}

TEST(FrontFrameFields, BaseFrameCopiesTheAppAndTheSky) {
    State app = app_of(1280, 720);
    app.single_pass = true;
    app.progress = 0.25f;
    const Metrics m = metrics(app, false);
    const FrontFrame f = base_frame(app, m, palette(app));
    EXPECT_EQ(f.insets, (std::array{m.inset_v, m.inset_h, m.inset_v, m.inset_h}));
    EXPECT_TRUE(f.single_pass);
    EXPECT_FLOAT_EQ(f.progress, 0.25f);
    EXPECT_DOUBLE_EQ(f.sky.axial_tilt_deg, 23.44);
    EXPECT_DOUBLE_EQ(f.sky.moons[2].albedo, 0.45);
    EXPECT_EQ(f.planet_label, strings::text("planet"));
    // A base frame brings no panels of its own, which lets the version line test count exactly the
    // one it pushes.
    EXPECT_TRUE(f.panels.empty());
}

TEST(FrontVersionLine, PanelWhenFramedRightAlignedOtherwise) {
    const std::string line = strings::format("release_version", {{"name", "26.12.04"}});
    State framed = app_of(1280, 720);
    Metrics m = metrics(framed, false);
    FrontFrame f = base_frame(framed, m, palette(framed));
    push_version_line(f, m, palette(framed));
    ASSERT_EQ(f.panels.size(), 1u);
    ASSERT_EQ(f.text_runs.size(), 1u);
    EXPECT_EQ(f.text_runs[0].text, line);
    // The panel is as wide as its text plus 16 units of padding, which is 10.67 at this window
    // height.
    const float w = 16 * m.unit + qm_render::front::text::text_width(line, qm_render::front::FontWeight::Regular,
                                                                     m.small, 0);
    EXPECT_FLOAT_EQ(f.panels[0].rect.w, w);

    State flat = app_of(1280, 720, Screen::Settings);
    m = metrics(flat, false);
    // Started afresh, so the panel pushed for the framed screen is not carried over into this
    // check.
    f = base_frame(flat, m, palette(flat));
    push_version_line(f, m, palette(flat));
    EXPECT_TRUE(f.panels.empty());
    EXPECT_EQ(f.text_runs[0].align, 2);
    EXPECT_FLOAT_EQ(f.text_runs[0].rect.right(), 1280 - m.margin_x);
}

TEST(FrontBrand, LockupScalesAndCentres) {
    std::vector<Brand> brands;
    // At k = 2 the first part is 96 wide, the gap 28 and the second part 476. Together they fill
    // the 600 exactly, so centring adds no offset.
    push_brand(brands, true, {100, 10, 600, 200});
    ASSERT_EQ(brands.size(), 2u);
    // k = min(600 / 300, 200 / 50) = 2; row height max(100, 90.44).
    EXPECT_EQ(brands[0].rect, (Box{100 + (600 - 600) / 2.0f, 10, 96, 100}));
    EXPECT_FLOAT_EQ(brands[1].rect.x, 100 + 96 + 28);
    EXPECT_FLOAT_EQ(brands[1].rect.w, 476);
    // The second part is 476 * 57 / 300 = 90.44 high, so centring it in the row of 100 adds 4.78,
    // and 4 more puts it at 18.78.
    EXPECT_FLOAT_EQ(brands[1].rect.y, 10 + 4 + (100 - 476 * 57.0f / 300) / 2);
}

TEST(FrontKeyboard, ColumnsStayWithinFourToTen) {
    EXPECT_EQ(keyboard_columns(app_of(1280, 900)), 10u);
    EXPECT_EQ(keyboard_columns(app_of(200, 900)), 4u);
    // Larger text widens the keys. The division worked out below gives 7.67, which is cut to 7
    // because a part of a column does not fit.
    State big = app_of(1280, 900);
    big.settings.text_scale = 2.0f;
    // (12 + 820 - 56) / (12 + 2 * 22 * 1.3 + 32) = 776 / 101.2
    EXPECT_EQ(keyboard_columns(big), 7u);
}

TEST(FrontScroll, FollowBringsTheFocusIntoTheBand) {
    // The box is given as seen at the current scroll, and the band runs from 60 to 400. A top at
    // 50 is 10 too high, so 100 becomes 90; a bottom at 410 is 10 too low, so 0 becomes 10.
    EXPECT_FLOAT_EQ(follow(100, {0, 50, 10, 20}, 60, 400), 90);
    EXPECT_FLOAT_EQ(follow(5, {0, 50, 10, 20}, 60, 400), 0);    // never below 0
    EXPECT_FLOAT_EQ(follow(0, {0, 390, 10, 20}, 60, 400), 10);
    EXPECT_FLOAT_EQ(follow(0, {0, 100, 10, 20}, 60, 400), 0);
    // Taller than the band: the top is brought in (scroll 80, now 60..460),
    // then the bottom's excess of 60 wins.
    EXPECT_FLOAT_EQ(follow(100, {0, 40, 10, 400}, 60, 400), 140);
}

TEST(FrontCardFit, ShortCardIsCentredAndShrunk) {
    State app = app_of(1280, 720, Screen::SignIn);
    const Metrics m = metrics(app, false);
    ScreenLayout out;
    // Taken before anything is pushed, so everything added afterwards counts as part of the card
    // and moves with it.
    const CardMarks from = marks(out);
    qm_render::front::Panel card;
    card.rect = {10, m.content_top, 400, m.content_height};
    out.frame.panels.push_back(card);
    qm_render::front::TextRun run;
    run.rect = {20, m.content_top + 10, 100, 20};
    run.clip = Box{10, m.content_top, 400, m.content_height};
    out.frame.text_runs.push_back(run);
    out.focus_rects.push_back({20, m.content_top + 40, 100, 30});
    // The pointer finds a control by its hit spot, so the spot moves with it.
    out.spots.push_back({Action(ActionKind::Submit), {20, m.content_top + 40, 100, 30}});
    fit_card_vertically(out, from, 0, 100, m, 0);
    // The distance that centres a card of height 100 between content_top and content_bottom.
    // Panel, text, focus rectangle and hit spot must all move by it, or the pointer would miss
    // what is drawn.
    const float dy = (m.content_top + m.content_bottom - 100) / 2 - m.content_top;
    EXPECT_FLOAT_EQ(out.frame.panels[0].rect.h, 100);
    EXPECT_FLOAT_EQ(out.frame.panels[0].rect.y, m.content_top + dy);
    EXPECT_FLOAT_EQ(out.frame.text_runs[0].rect.y, m.content_top + 10 + dy);
    EXPECT_FLOAT_EQ(out.frame.text_runs[0].clip->h, 100);
    EXPECT_FLOAT_EQ(out.focus_rects[0].y, m.content_top + 40 + dy);
    EXPECT_FLOAT_EQ(out.spots[0].rect.y, m.content_top + 40 + dy);

    ScreenLayout scrolled;
    scrolled.frame.panels.push_back(card);
    // With a last argument of 3 instead of 0, the card keeps its full height.
    fit_card_vertically(scrolled, CardMarks{}, 0, 100, m, 3);
    EXPECT_FLOAT_EQ(scrolled.frame.panels[0].rect.h, m.content_height);
}

TEST(FrontHeading, HeadingOverTheCardAsksForTheCompactPass) {
    State app = app_of(1280, 720);
    const entry_notice::Line line{"Warning", "The world restarts tonight.", false, 1, kIconWarning};
    const Metrics m = metrics(app, false);
    ScreenLayout out;
    // These bounds start at the top margin, where the heading goes, so the two collide. The second
    // layout's bounds start at 600 and leave room, so no compact pass is asked for.
    out.frame.label_bounds = Box{m.margin_x, m.margin_y, 600, 300};
    EXPECT_TRUE(push_notice_heading(out, app, m, line));
    ScreenLayout clear;
    clear.frame.label_bounds = Box{m.margin_x, 600, 600, 50};
    EXPECT_FALSE(push_notice_heading(clear, app, m, line));

    // In the compact pass the plan keeps the line and reserves height for it.
    const Metrics c = metrics(app, true);
    const HeadingPlan plan = plan_heading(app, c, line);
    ASSERT_TRUE(plan.line);
    EXPECT_GT(plan.reserved, 0);

    app.screen = Screen::Progress;
    app.status_key = "world_restarting";
    app.world_stop_text = line.body;
    EXPECT_FALSE(plan_heading(app, c, line).line);  // the detail already says it
}

TEST(FrontLabel, TwoLineLabel) {
    // The optional part goes on the second line; without it there is no trailing line break.
    EXPECT_EQ(two_line_label(std::string("b"), "a"), "a\nb");
    EXPECT_EQ(two_line_label(std::nullopt, "a"), "a");
}

}  // namespace
}  // namespace qm_client::front::layout
