// The sign-in, settings and on-screen keyboard cards.
#include <gtest/gtest.h>

#include <algorithm>

#include "front/state.hpp"
#include "qm_client/front/layout/screen.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

using qm_render::front::TextRun;
// Two hours past the clock's zero, so that an instant shortly before now, such as the start of the
// rate limit below, is still a positive time.
const Instant kNow = Instant{} + std::chrono::hours(2);

// Finds the first run whose text matches exactly, or null. The pointer leads into the frame passed
// in, so that frame has to outlive it.
const TextRun* run_with(const FrontFrame& f, const std::string& text) {
    for (const TextRun& r : f.text_runs) {
        if (r.text == text) return &r;
    }
    return nullptr;
}

ScreenLayout lay(const State& app) { return screen_layout(app, LayoutContext{kNow, nullptr}); }

// Gives the place of the first action of this kind. When there is none it gives the list's size,
// which is past the end, so callers use it for kinds they know are listed.
std::size_t index_of(const std::vector<Action>& list, ActionKind kind) {
    return static_cast<std::size_t>(
        std::find_if(list.begin(), list.end(), [&](const Action& a) { return a.kind == kind; }) - list.begin());
}

TEST(FrontSignInCard, FramedCardPutsBackInTheTitleLineAndTheMethodsBelowTheDivider) {
    State app;
    app.show_sign_in();
    const ScreenLayout out = lay(app);
    const std::vector<Action> list = actions(app);
    // Rectangles and actions are matched by index alone, so the counts have to agree before a
    // rectangle is looked up through the list.
    ASSERT_EQ(out.focus_rects.size(), list.size());
    ASSERT_TRUE(out.frame.label_bounds);
    const Box card = *out.frame.label_bounds;

    const TextRun* title = run_with(out.frame, strings::text("sign_in"));
    ASSERT_NE(title, nullptr);
    const Box back = out.focus_rects[index_of(list, ActionKind::Back)];
    EXPECT_EQ(back.y, title->rect.y);  // on the title's line
    // The button ends 20 units inside the card's right edge. The unit comes from the metrics, so
    // the distance scales with the window.
    EXPECT_NEAR(back.right(), card.right() - 20 * metrics(app, false).unit, 0.01f);

    const TextRun* divider = run_with(out.frame, strings::text("other_ways"));
    ASSERT_NE(divider, nullptr);
    // The field and submit come first, the methods under the divider, in
    // list order one under another on the framed card.
    EXPECT_LT(out.focus_rects[1].bottom(), divider->rect.y);
    EXPECT_GT(out.focus_rects[2].y, divider->rect.bottom());
    EXPECT_GT(out.focus_rects[3].y, out.focus_rects[2].bottom());
    EXPECT_EQ(out.focus_rects[2].w, out.focus_rects[0].w);
    // The small tolerance takes up float rounding where a rectangle touches the edge.
    for (const Box& r : out.focus_rects) EXPECT_TRUE(card.contains(r, 0.01f));
}

// Lays out one state at two steps of the sign-in. The second half clears the request code and sets
// a method, a wait and a count of attempts, so each block is tied to the data it needs.
TEST(FrontSignInCard, StatusNoticeAndStepBlocks) {
    State app;
    app.show_sign_in();
    app.step = Step::NotAllowed;
    app.status_text = strings::text("not_allowed");
    app.not_allowed_code = "QX-77";
    ScreenLayout out = lay(app);
    // The notice of the step replaces the status line.
    EXPECT_NE(run_with(out.frame, strings::text("not_allowed_title")), nullptr);
    EXPECT_NE(run_with(out.frame, strings::format("request_code", {{"code", "QX-77"}})), nullptr);
    EXPECT_NE(run_with(out.frame, strings::text("waiting_approval")), nullptr);

    app.step = Step::RateLimited;
    app.not_allowed_code.reset();
    app.requested_method = qm_proto::sign_in_value::kEmailCode;
    // The wait of 60 s began 15 s ago, so 45 s are left. Both the text and the bar below follow
    // from these numbers.
    app.rate_limit = RateLimit{kNow - std::chrono::seconds(15), 60};
    app.attempts_left = 3;
    out = lay(app);
    EXPECT_NE(run_with(out.frame, strings::format("retry_delay", {{"seconds", "45"}})), nullptr);
    EXPECT_NE(run_with(out.frame, strings::with_count("attempts_left", 3)), nullptr);
    // The bar's fill is the part of the wait still to run.
    const auto track = std::find_if(out.frame.panels.begin(), out.frame.panels.end(),
                                    [&](const qm_render::front::Panel& p) { return p.fill == palette(app)[13]; });
    ASSERT_NE(track, out.frame.panels.end());
    // The panel found by its colour is the fill, and the panel drawn just before it has the full
    // width. With 45 of 60 s left, the fill is 0.75 of that. Drawing another panel between the two
    // would break this lookup.
    const float iw = (track - 1)->rect.w;
    EXPECT_NEAR(track->rect.w, 0.75f * iw, 0.01f);
}

// What the renderer makes of a run: its lines, each within the run's width,
// and all of them within its height; a run that does not wrap is one line.
void expect_fits(const TextRun& run, const std::string& where) {
    namespace text = qm_render::front::text;
    // Uses the same wrapping as the renderer, with the run's own weight, size and spacing.
    // Measuring with other values could pass a text that is cut on screen.
    const std::vector<std::string> lines =
        run.wrap ? text::wrap_lines(run.text, run.rect.w, run.weight, run.size, run.spacing)
                 : std::vector<std::string>{run.text};
    for (const std::string& line : lines) {
        EXPECT_LE(text::text_width(line, run.weight, run.size, run.spacing), run.rect.w + 0.01f)
            << where << ": \"" << line << "\" is cut at the card's edge";
    }
    // A line takes 1.35 times the text size, so two lines at size 20 need a height of 54.
    EXPECT_LE(static_cast<float>(lines.size()) * 1.35f * run.size, run.rect.h + 0.01f) << where << ": " << run.text;
}

// A failure too long for one line wraps inside the card at every window
// size, in the status line and in a notice's lines alike.
TEST(FrontSignInCard, ALongFailureWrapsInsideTheCard) {
    const std::string failure = strings::text("unavailable");
    // Three windows and two steps make six layouts. A width that holds the text in one window may
    // be too narrow in another, so each is checked in full.
    for (const auto& [w, h] : {std::pair{640.0f, 480.0f}, std::pair{1280.0f, 720.0f}, std::pair{1920.0f, 1080.0f}}) {
        for (const Step step : {Step::Failed, Step::BrowserFailed}) {
            State app;
            app.window = {w, h};
            app.show_sign_in();
            app.step = step;
            app.status_text = failure;
            const ScreenLayout out = lay(app);
            const std::string where = std::to_string(static_cast<int>(w)) + "x" + std::to_string(static_cast<int>(h)) +
                                      " step " + std::to_string(static_cast<int>(step));
            const TextRun* shown = nullptr;
            for (const TextRun& r : out.frame.text_runs) {
                // Searches for the failure within the run instead of comparing the whole, so a run
                // that holds more words around it is found too. The last match is kept.
                if (r.text.find(failure) != std::string::npos) shown = &r;
            }
            ASSERT_NE(shown, nullptr) << where;
            ASSERT_TRUE(out.frame.label_bounds);
            EXPECT_LE(shown->rect.right(), out.frame.label_bounds->right()) << where;
            EXPECT_GT(qm_render::front::text::text_width(failure, shown->weight, shown->size, 0), shown->rect.w)
                << where << ": the case needs a text longer than a line";
            // Goes through each run of the card, not just the failure, since a longer text may
            // also squeeze what stands beside it.
            for (const TextRun& r : out.frame.text_runs) expect_fits(r, where);
        }
    }
}

TEST(FrontSettingsCard, FlatCardWithSizePairsSideBySide) {
    State app;
    app.screen = Screen::Settings;
    app.window = {1280, 900};
    const ScreenLayout out = lay(app);
    const std::vector<Action> list = actions(app);
    ASSERT_EQ(out.focus_rects.size(), list.size());
    const std::size_t smaller = index_of(list, ActionKind::TextSmaller);
    const Box a = out.focus_rects[smaller];
    // Takes the action listed right after TextSmaller as its partner, so the two have to stay
    // neighbours in the list.
    const Box b = out.focus_rects[smaller + 1];
    EXPECT_EQ(a.y, b.y);
    EXPECT_GT(b.x, a.right());
    // The line is put together from nested texts: the value is formatted first, then set beside
    // the setting's name. An untouched state has a text scale of 1, shown as 100 percent.
    const std::string label = strings::format(
        "setting_value", {{"setting", strings::text("text_size")},
                          {"value", strings::format("text_size_value", {{"percent", "100"}})}});
    const TextRun* size_line = run_with(out.frame, label);
    ASSERT_NE(size_line, nullptr);
    EXPECT_LT(size_line->rect.y, a.y);
    // Not framed: the card is the flat one.
    EXPECT_FALSE(out.frame.panels.at(0).rounded);
    EXPECT_NE(run_with(out.frame, strings::text("settings")), nullptr);
}

TEST(FrontKeyboardCard, KeysInRowsOfTheColumnCountAndTheTailBelow) {
    State app;
    app.show_sign_in();
    app.keyboard_target = kIdentityField;
    app.fields[kIdentityField].text = "ab";
    // A low window, so that the keyboard does not fit once it is scrolled and rows can leave the
    // band.
    app.window = {1280, 400};
    const ScreenLayout out = lay(app);
    const std::vector<Action> list = actions(app);
    ASSERT_EQ(out.focus_rects.size(), list.size());
    const std::size_t cols = keyboard_columns(app);
    // With the keys in rows of cols, index cols - 1 ends the first row and index cols starts the
    // second, under key 0.
    EXPECT_EQ(out.focus_rects[0].y, out.focus_rects[cols - 1].y);
    EXPECT_GT(out.focus_rects[cols].y, out.focus_rects[0].y);
    EXPECT_EQ(out.focus_rects[cols].x, out.focus_rects[0].x);
    // The edited field is drawn first, with its caret.
    ASSERT_FALSE(out.frame.controls.empty());
    EXPECT_EQ(out.frame.controls[0].label, "ab");
    // The text was set directly and not typed, so the caret is still at 0 and not after "ab".
    EXPECT_EQ(out.frame.controls[0].caret, 0u);
    // One more than the actions: the edited field is drawn as a control but is not an action of
    // the list.
    EXPECT_EQ(out.frame.controls.size(), list.size() + 1);

    // Scrolled, the top rows leave the band: they keep their rectangles.
    app.scroll = 2 * (out.focus_rects[cols].y - out.focus_rects[0].y);
    const ScreenLayout scrolled = lay(app);
    EXPECT_EQ(scrolled.focus_rects.size(), list.size());
    // Fewer controls are drawn, while the rectangles above keep their full count. Moving the focus
    // can therefore still reach a key that is out of sight.
    EXPECT_LT(scrolled.frame.controls.size(), list.size());
    EXPECT_LT(scrolled.focus_rects[0].y, out.focus_rects[0].y);
}

TEST(FrontCards, InksAndControlGroundsFollowTheCardsPaper) {
    struct Case {
        Screen screen;
        settings::Theme theme;
        bool light;
    };
    const Case cases[] = {
        {Screen::SignIn, settings::Theme::kNight, false},  // framed: the card is the theme's dark fill
        {Screen::SignIn, settings::Theme::kDay, true},
        {Screen::Settings, settings::Theme::kNight, true},  // flat: paper in both themes
    };
    for (const Case& c : cases) {
        State app;
        app.show_sign_in();
        // The settings are opened from the sign-in screen, so both kinds of card start from the
        // same state.
        if (c.screen == Screen::Settings) app.open_settings();
        app.settings.theme = c.theme;
        const ScreenLayout out = lay(app);
        ASSERT_FALSE(out.frame.controls.empty());
        // A control has to know the ground it stands on, and that follows the card and not the
        // theme: under the night theme the framed card is dark but the flat one is light.
        for (const auto& control : out.frame.controls) EXPECT_EQ(control.light_ground, c.light);
        const TextRun* title = run_with(out.frame, strings::text(c.screen == Screen::Settings ? "settings" : "sign_in"));
        ASSERT_NE(title, nullptr);
        // Dark ink on light paper, light ink on the dark card.
        const float luma = 0.299f * title->color.r + 0.587f * title->color.g + 0.114f * title->color.b;
        EXPECT_EQ(luma < 0.5f, c.light) << static_cast<int>(c.screen);
    }
}

}  // namespace
}  // namespace qm_client::front::layout
