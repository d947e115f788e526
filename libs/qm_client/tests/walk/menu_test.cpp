// The pause menu on its own: its rows by layout, its ease in and out, the
// frame's rows and where the box sits, the keys that move over it, and the
// fading copy a closed menu leaves over the world.
#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/strings.hpp"
#include "qm_client/walk/app_hud.hpp"
#include "qm_client/walk/menu.hpp"

namespace qm_client::walk::menu {
namespace {

using namespace std::chrono_literals;
using C = Control;

const Instant t0 = Instant{} + 100s;

Look desktop_look(float width = 1280, float height = 720) {
    Look look;
    look.layout.window = {width, height};
    look.in_play = true;
    look.reduced = true;
    look.character_name = "Ada";
    return look;
}

std::vector<Row> hit_rows(const State& s) {
    std::vector<Row> out;
    for (const Hit& h : s.hits) out.push_back(h.row);
    return out;
}

TEST(PauseMenu, RowsFollowWhatTheLayoutAllows) {
    using enum Row;
    const struct {
        bool quit, map;
        std::vector<Row> rows;
    } cases[] = {
        {true, true, {resume, map, settings, controls, macros, log_out, quit}},
        {false, true, {resume, map, settings, controls, macros, log_out}},
        {true, false, {resume, settings, controls, macros, log_out, quit}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows(c.quit, c.map), c.rows) << c.quit << c.map;
    EXPECT_EQ(row_text(Row::resume), strings::text("pause_resume"));
    EXPECT_EQ(row_text(Row::log_out), strings::game(61023));
}

TEST(PauseMenu, EasesInAndOutOverEightyMilliseconds) {
    const struct {
        bool open;
        std::chrono::milliseconds age;
        bool reduced;
        float progress;
    } cases[] = {
        {true, 0ms, false, 0},       {true, 40ms, false, 0.875f}, {true, 80ms, false, 1},
        {false, 40ms, false, 0.125f}, {false, 80ms, false, 0},    {true, 0ms, true, 1},
        {false, 0ms, true, 0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(progress(c.open, t0, t0 + c.age, c.reduced), c.progress, 1e-6)
            << c.open << " " << c.age.count() << " " << c.reduced;
    }
    // Never animated: fully there or fully gone.
    EXPECT_EQ(progress(true, std::nullopt, t0, false), 1);
    // A clock that went back counts as no time.
    EXPECT_EQ(progress(true, t0, t0 - 1s, false), 0);
}

TEST(PauseMenu, NoFrameWithoutACharacterOrOnceClosed) {
    State s;
    s.open = true;
    Look look = desktop_look();
    look.in_play = false;
    EXPECT_FALSE(pause_frame(look, s, t0).has_value());
    s.open = false;
    s.changed = t0;
    look.in_play = true;
    look.reduced = false;
    EXPECT_TRUE(pause_frame(look, s, t0 + 40ms).has_value());
    EXPECT_FALSE(pause_frame(look, s, t0 + 80ms).has_value());
    EXPECT_TRUE(s.hits.empty());
}

TEST(PauseMenu, TheFrameShowsEveryRowWithItsHitRectangle) {
    State s;
    s.open = true;
    const auto drawn = pause_frame(desktop_look(), s, t0);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_TRUE(drawn->centred);  // no HUD layout to fit between
    using enum Row;
    EXPECT_EQ(hit_rows(s), (std::vector<Row>{close, resume, map, settings, controls, macros, log_out, quit}));
    for (Row row : {resume, settings, controls, quit}) {
        const std::string text = row_text(row);
        EXPECT_TRUE(std::any_of(drawn->frame.text_runs.begin(), drawn->frame.text_runs.end(),
                                [&](const auto& r) { return r.text == text; }))
            << text;
    }
    // The box is centred in the window, and the rows stack downwards inside it.
    const Box& box = drawn->frame.panels.front().rect;
    EXPECT_NEAR(box.x + box.w / 2, 640, 0.5);
    EXPECT_NEAR(box.y + box.h / 2, 360, 0.5);
    for (std::size_t i = 2; i < s.hits.size(); ++i) EXPECT_GT(s.hits[i].rect.y, s.hits[i - 1].rect.y);
    // Every hit lies where row_at finds it.
    for (const Hit& h : s.hits) {
        EXPECT_EQ(row_at(s, {h.rect.x + 1, h.rect.y + 1}), static_cast<std::uint8_t>(h.row));
    }
    EXPECT_EQ(row_at(s, {1, 1}), kNoRow);
}

TEST(PauseMenu, OnTheDesktopTheBoxSitsBetweenTheHudsUpperAndLowerParts) {
    State s;
    s.open = true;
    Look look = desktop_look(1280, 1000);
    hud::layout::Layout hud;
    hud.compass_box = {560, 20, 160, 80};
    hud.vital = {20, 20, 200, 60};
    hud.band = {300, 900, 680, 80};
    look.hud = hud;
    const auto drawn = pause_frame(look, s, t0);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_FALSE(drawn->centred);
    const Box& box = drawn->frame.panels.front().rect;
    EXPECT_FLOAT_EQ(box.y, 100 + 8);
    EXPECT_LE(box.y + box.h, 900 - 8);
    // Too little room between them: centred instead.
    hud.band = {300, 200, 680, 80};
    look.hud = hud;
    EXPECT_TRUE(pause_frame(look, s, t0)->centred);
}

TEST(PauseMenu, TheConfirmationReplacesTheHitsWithItsTwoButtons) {
    State s;
    s.open = true;
    s.confirm = true;
    const auto drawn = pause_frame(desktop_look(), s, t0);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(hit_rows(s), (std::vector<Row>{Row::confirm_log_out, Row::cancel}));
    const std::string message = strings::format("pause_logout_message", {{"name", "Ada"}});
    EXPECT_TRUE(std::any_of(drawn->frame.text_runs.begin(), drawn->frame.text_runs.end(),
                            [&](const auto& r) { return r.text == message; }));
}

TEST(PauseMenu, KeysMoveTheSelectionAndActOnTheSelectedRow) {
    const std::vector<Row> list = rows(true, true);
    const actions::Resolved none{};
    State s;
    // The first move selects the first row; moves stop at the ends.
    EXPECT_TRUE(key(s, list, C::kKeyboardDown, none).taken);
    EXPECT_EQ(s.selected, 0u);
    key(s, list, C::kKeyboardUp, none);
    EXPECT_EQ(s.selected, 0u);
    for (int i = 0; i < 10; ++i) key(s, list, C::kKeyboardDown, none);
    EXPECT_EQ(s.selected, list.size() - 1);
    key(s, list, C::kKeyboardUp, none);
    key(s, list, C::kKeyboardUp, none);
    const KeyResult chosen = key(s, list, C::kKeyboardEnter, none);
    EXPECT_TRUE(chosen.taken);
    EXPECT_EQ(chosen.act, Row::macros);
    // Move forward and backward (W and S in the walk bindings) move too.
    key(s, list, C::kKeyboardW, {true, 21});
    EXPECT_EQ(s.selected, 3u);
    key(s, list, C::kKeyboardS, {true, 22});
    EXPECT_EQ(s.selected, 4u);
    // Back closes; on the confirmation it goes back to the menu.
    EXPECT_EQ(key(s, list, C::kKeyboardEscape, {true, 62}).act, Row::close);
    s.confirm = true;
    s.selected = 1;
    EXPECT_EQ(key(s, list, C::kKeyboardEscape, {true, 62}).act, Row::cancel);
    EXPECT_EQ(key(s, list, C::kKeyboardEnter, none).act, Row::cancel);
    key(s, list, C::kKeyboardLeft, none);
    EXPECT_EQ(key(s, list, C::kKeyboardEnter, none).act, Row::confirm_log_out);
    // A key of no meaning here is left to others.
    EXPECT_FALSE(key(s, list, C::kKeyboardG, none).taken);
}

TEST(FadingMenuFrame, FadesOverFourTenthsOfASecond) {
    qm_render::front::FrontFrame kept;
    kept.cursor = qm_render::front::FrameCursor{};
    const auto at = fading_menu_frame(t0 + 100ms, kept, t0);
    ASSERT_TRUE(at.has_value());
    EXPECT_FLOAT_EQ(at->interface_opacity, 0.75f);
    EXPECT_FLOAT_EQ(at->backdrop_opacity, 0.75f);
    EXPECT_TRUE(at->overlay);
    EXPECT_FALSE(at->cursor.has_value());
    EXPECT_FALSE(fading_menu_frame(t0 + 400ms, kept, t0).has_value());
    EXPECT_FALSE(fading_menu_frame(t0, std::nullopt, t0).has_value());
    // Kept "in the future": no age yet, full strength.
    EXPECT_FLOAT_EQ(fading_menu_frame(t0, kept, t0 + 1s)->interface_opacity, 1.0f);
}

TEST(HudLayoutInput, TakesTheScalesAndThemeFamilyFromTheSettings) {
    settings::Settings s;
    s.text_scale = 1.5f;
    s.hud_scale = 1.25f;
    s.dock_stacked = true;
    const hud::layout::LayoutInput in = hud_layout_input(s, 1280, 720, 1);
    EXPECT_FLOAT_EQ(in.text_scale, 1.5f);
    EXPECT_FLOAT_EQ(in.hud_scale, 1.25f);
    EXPECT_EQ(in.dock_stacked, 1);
    EXPECT_EQ(in.input, hud::layout::kGamepad);
    EXPECT_EQ(in.window, (hud::layout::Size{1280, 720}));
    // Scales from a hostile file: not finite or out of range.
    s.text_scale = std::numeric_limits<float>::quiet_NaN();
    s.hud_scale = 40;
    const hud::layout::LayoutInput bad = hud_layout_input(s, 0, 0, 0);
    EXPECT_FLOAT_EQ(bad.text_scale, 1.0f);
    EXPECT_FLOAT_EQ(bad.hud_scale, qm_proto::settings::kHudScaleRange.high);
    EXPECT_EQ(bad.window, (hud::layout::Size{1, 1}));
}

}  // namespace
}  // namespace qm_client::walk::menu
