/*
 * Lays out the front end's cards and screens from a hand-built State and checks the rectangles,
 * text runs, colours and focus values of the resulting frame. Some tests call one card's layout
 * function, which draws into a ScreenLayout whose frame base_frame has filled first. Others go
 * through lay_screen for a single pass or screen_layout for the finished result. Many expected
 * sizes are worked out from metrics() of the same State, so they follow window size and text scale
 * rather than fixed pixels.
 */
#include "qm_client/front/layout/screen.hpp"

#include "front/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/strings.hpp"

namespace qm_client::front::layout {
namespace {

using qm_render::front::TextRun;

// A fixed instant keeps timed parts of a layout the same on every run; the notice test also
// expects it back as the time of the last look.
const Instant kNow = Instant{} + std::chrono::hours(2);

// The window size feeds metrics(), so a test that needs a cramped layout passes its own. Checks
// that use a bare 720 rely on the default height here.
State app_on(Screen screen, float w = 1280, float h = 720) {
    State app;
    app.screen = screen;
    app.window = {w, h};
    return app;
}

// Compares the whole text of a run, not a part, and gives the first match or null. The pointer
// goes into the frame's own vector, so the frame has to outlive it unchanged.
const TextRun* run_with(const FrontFrame& f, const std::string& text) {
    for (const TextRun& r : f.text_runs) {
        if (r.text == text) return &r;
    }
    return nullptr;
}

TEST(FrontStartCard, EmptyCardHoldsOnlyTheBrand) {
    State app = app_on(Screen::Home);
    app.saved_screen.reset();
    const Metrics m = metrics(app, false);
    ScreenLayout out;
    out.frame = base_frame(app, m, palette(app));
    // An update check with no list: the start card keeps no actions.
    State held = app_on(Screen::Home);
    // The saved Home screen together with the requested check is what empties the action list,
    // which the card then finds no buttons in.
    held.saved_screen = Screen::Home;
    held.update_check_requested = true;
    ASSERT_TRUE(actions(held).empty());
    lay_start_card(out, held, m, palette(held), kNow);
    const float s = m.unit;
    const float iw = std::min(360 * s, m.content_width) - 40 * s;
    // Where the content is at least 360 units wide, iw is 320 units and k is the smaller of 1.07
    // and 0.76 units, so 0.76.
    const float k = std::min(iw / 300, 38 * s / 50);
    // The two terms are 50k and 45.22k, so the first decides: with k at 0.76 units, r is 38 units
    // and the card is 40 + 38 + 14 = 92 units high.
    const float r = std::max(50 * k, 238 * k * 57 / 300);
    ASSERT_TRUE(out.frame.label_bounds);
    EXPECT_FLOAT_EQ(out.frame.label_bounds->h, 40 * s + r + 14 * s);
    EXPECT_EQ(out.frame.brands.size(), 2u);
    EXPECT_TRUE(out.focus_rects.empty());
}

TEST(FrontStartCard, ButtonsFollowTheTitleAndGiveFocusRectangles) {
    State app = app_on(Screen::Home);
    app.signed_in = true;
    const ScreenLayout out = screen_layout(app, {kNow, nullptr});
    const auto list = actions(app);
    ASSERT_EQ(out.focus_rects.size(), list.size());
    EXPECT_EQ(out.frame.controls.size(), list.size());
    const TextRun* title = run_with(out.frame, strings::text("signed_in"));
    ASSERT_NE(title, nullptr);
    EXPECT_LT(title->rect.y, out.focus_rects[0].y);
    // Strictly greater, so neighbouring buttons may neither overlap nor touch.
    for (std::size_t i = 1; i < out.focus_rects.size(); ++i) {
        EXPECT_GT(out.focus_rects[i].y, out.focus_rects[i - 1].bottom());
    }
    ASSERT_TRUE(out.frame.focus);
    // The focus is given as a share of the window: the middle of the first button over the height
    // of 720. The State's focus is left as it starts, on the first action.
    EXPECT_FLOAT_EQ((*out.frame.focus)[1], (out.focus_rects[0].y + out.focus_rects[0].h / 2) / 720);
}

TEST(FrontStatusCard, LongBodyWidensTheCardUpToTheContentWidth) {
    State app = app_on(Screen::Progress, 700, 400);
    app.status_key = "world_stopped_maintenance";
    app.settings.text_scale = 2;
    // 19,000 characters at double text scale cannot fit a 700 by 400 window, so both limits bind:
    // the card takes the full content width and the full content height.
    for (int i = 0; i < 1000; ++i) app.world_stop_text += "closed for repairs ";
    const Metrics m = metrics(app, false);
    ScreenLayout out;
    out.frame = base_frame(app, m, palette(app));
    lay_status_card(out, app, m, palette(app), kNow);
    ASSERT_TRUE(out.frame.label_bounds);
    EXPECT_FLOAT_EQ(out.frame.label_bounds->w, m.content_width);
    EXPECT_FLOAT_EQ(out.frame.label_bounds->h, m.content_bottom - m.content_top);
    // The overlong body must not push the buttons out.
    EXPECT_EQ(out.focus_rects.size(), 2u);
}

TEST(FrontStatusCard, BarClampsButThePercentDoesNot) {
    State app = app_on(Screen::Progress);
    app.status_key = "loading_packs_download";
    app.progress = 1.4f;
    const Metrics m = metrics(app, false);
    ScreenLayout out;
    out.frame = base_frame(app, m, palette(app));
    lay_status_card(out, app, m, palette(app), kNow);
    // Progress 1.4 reads as 140 percent, while the fill panel below stops at the width of its
    // track.
    const TextRun* pct = run_with(out.frame, strings::format("loading_progress", {{"percent", "140"}}));
    ASSERT_NE(pct, nullptr);
    // card, track, fill
    ASSERT_EQ(out.frame.panels.size(), 3u);
    EXPECT_FLOAT_EQ(out.frame.panels[2].rect.w, out.frame.panels[1].rect.w);
    EXPECT_EQ(out.frame.hud_icons.at(0).color, palette(app)[12]);

    app.status_key = "world_failed";  // tone 4
    // A fresh layout keeps the first card's panels and icons out of the count. Progress is
    // unchanged, so the new icon colour can come from the status alone.
    ScreenLayout failed;
    failed.frame = base_frame(app, m, palette(app));
    lay_status_card(failed, app, m, palette(app), kNow);
    EXPECT_EQ(failed.frame.hud_icons.at(0).color, palette(app)[15]);
}

TEST(FrontStatusCard, MeasureCountsNoTrailingGapWithoutButtons) {
    State app = app_on(Screen::Progress);
    const Metrics m = metrics(app, false);
    StatusScreen status = StatusScreen::make("loading", "", StatusTone::Calm, kIconCheck, {});
    const StatusMeasure bare = measure_status(status, m, 400);
    // With no detail, no busy row and no buttons, the total is the heading plus 40 units of
    // padding, with no gap left over for parts that are absent.
    EXPECT_FLOAT_EQ(bare.total, 40 * m.unit + bare.heading);
    status.busy = true;
    const StatusMeasure busy = measure_status(status, m, 400);
    // At a unit and text scale of 1 the busy row adds 18 + 4 + 10 = 32. The 4 is a plain gap and
    // does not grow with the text scale.
    const float row = 18 * m.unit * m.text_scale + 4 * m.unit + 10 * m.unit * m.text_scale;
    EXPECT_FLOAT_EQ(busy.total, bare.total + row);
}

TEST(FrontScreens, NoticeOverTheStartCardGivesTheCompactLayout) {
    // Narrow enough that the card leaves no room for the heading beside it.
    State app = app_on(Screen::Home, 350, 600);
    notice::Shared notices;
    std::string body;
    // 2,000 characters make the heading tall in a window 350 wide.
    for (int i = 0; i < 80; ++i) body += "The world restarts soon. ";
    notices.state.notice = notice::CurrentNotice{qm_proto::NoticeSeverity::kWarning, body};
    const LayoutContext context{kNow, &notices};
    const ScreenLayout first = lay_screen(app, false, context);
    // The pass with compact off reports that it does not fit; screen_layout then runs the compact
    // pass, so its result no longer asks for another.
    ASSERT_TRUE(first.again);
    const ScreenLayout out = screen_layout(app, context);
    EXPECT_FALSE(out.again);
    ASSERT_TRUE(out.frame.label_bounds);
    // The heading is measured here with the compact metrics, the ones the finished layout must
    // have used, to find where the card may begin.
    const NoticeCard heading = fit_text(*entry_notice::lines(notices.state.notice, std::nullopt, false, kNow),
                                        NoticeInput{metrics(app, true).content_width, metrics(app, true).unit,
                                                    metrics(app, true).text_scale, metrics(app, true).margin_x,
                                                    std::nullopt, false, true},
                                        metrics(app, true).margin_y);
    EXPECT_GE(out.frame.label_bounds->y, heading.card.bottom());
    // Laying out has a side effect on the shared notices: it records when they were last looked
    // at.
    EXPECT_EQ(notices.state.last_looked, kNow);
}

TEST(FrontScreens, NoticeHeadingGivesWayOnlyToTheDetailTheStatusShows) {
    // The heading repeats the stop text; it is dropped only where the status
    // card shows that text itself as its detail.
    const std::string stop = "Back at noon with the harbour rebuilt.";
    notice::Shared notices;
    notices.state.notice = notice::CurrentNotice{qm_proto::NoticeSeverity::kInfo, stop};
    const LayoutContext context{kNow, &notices};
    const auto has_heading = [&](std::string_view status_key) {
        State app = app_on(Screen::Progress);
        app.status_key = std::string(status_key);
        app.status_final = true;
        app.world_stop_text = stop;
        // The status card's detail is a second run of the same words.
        const FrontFrame frame = screen_layout(app, context).frame;
        // One run left after taking away the status detail is the heading. A heading kept beside
        // the detail would give 2 - 1 = 1; with the heading dropped the sum is 1 - 1 = 0.
        return std::count_if(frame.text_runs.begin(), frame.text_runs.end(),
                             [&](const TextRun& r) { return r.text == stop; }) -
                   (status_screen(app).detail ? 1 : 0) ==
               1;
    };
    EXPECT_FALSE(has_heading("world_restarting"));  // its detail is the stop text
    EXPECT_TRUE(has_heading("world_left"));         // shows no detail
}

TEST(FrontScreens, ProgressLinesDuringAnUpdateCheckFromAnotherScreen) {
    State app = app_on(Screen::Progress);
    // A saved screen other than Home is what gives plain progress lines in place of a card, hence
    // no label bounds below.
    app.saved_screen = Screen::Settings;
    app.status_key = "update_checking";
    app.progress = 0.5f;
    const ScreenLayout out = lay_screen(app, false, {kNow, nullptr});
    EXPECT_FALSE(out.frame.label_bounds);
    EXPECT_NE(run_with(out.frame, strings::text("update_checking")), nullptr);
    EXPECT_NE(run_with(out.frame, strings::format("loading_progress", {{"percent", "50"}})), nullptr);
    EXPECT_TRUE(out.frame.controls.empty());
}

TEST(FrontScreens, LocalSceneRowOfButtons) {
    State app = app_on(Screen::LocalScene);
    const ScreenLayout out = lay_screen(app, false, {kNow, nullptr});
    ASSERT_EQ(out.frame.controls.size(), 2u);
    const Metrics m = metrics(app, false);
    EXPECT_FLOAT_EQ(out.focus_rects[0].x, m.margin_x);
    EXPECT_FLOAT_EQ(out.focus_rects[1].x, m.margin_x + out.focus_rects[0].w + m.gap);
    // The row runs rightwards from the left margin and stands on the bottom margin, measured up
    // from the window height of 720.
    EXPECT_FLOAT_EQ(out.focus_rects[0].bottom(), 720 - m.margin_y);
    EXPECT_NE(run_with(out.frame, strings::text("local_scene")), nullptr);
}

}  // namespace
}  // namespace qm_client::front::layout
