// The pause menu on its own: its rows by layout, its ease in and out, the
// frame's rows and where the box sits, the keys that move over it, and the
// fading copy a closed menu leaves over the world.
#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/strings.hpp"
#include "qm_client/walk/hud_layer/frames.hpp"
#include "qm_client/walk/hud_layer/menu.hpp"

namespace qm_client::walk::menu {
namespace {

using namespace std::chrono_literals;
using C = Control;

// A fixed instant well past the clock's zero, so that tests can ask for moments before it, such as
// t0 - 1s. The functions under test take the time as an argument, so nothing here sleeps or
// depends on how fast the test runs.
const Instant t0 = Instant{} + 100s;

// The settings most of the frame tests start from. With reduced motion on, an open menu is at full
// progress at once, so a frame drawn at t0 has its final geometry; a test of the easing has to
// switch reduced off again. No HUD layout is set, which is why the box comes out centred unless a
// test supplies one.
Look desktop_look(float width = 1280, float height = 720) {
    Look look;
    look.layout.window = {width, height};
    look.in_play = true;
    look.reduced = true;
    look.character_name = "Ada";
    return look;
}

// Drawing fills State::hits as a side effect of pause_frame, so this lists what the last drawn
// frame offered to the pointer, in the order it was recorded.
std::vector<Row> hit_rows(const State& s) {
    std::vector<Row> out;
    for (const Hit& h : s.hits) out.push_back(h.row);
    return out;
}

TEST(PauseMenu, RowsFollowWhatTheLayoutAllows) {
    using enum Row;
    // Quit and map drop out independently, and the rows that remain keep their order. A menu
    // without the map goes straight from resume to settings.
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
    // The curve is a cubic ease out, 1 - (1 - t)^3. Halfway, at 40 of 80 ms, that gives 1 - 0.5^3
    // = 0.875 when opening, and closing mirrors it with 1 - 0.875 = 0.125. Reduced motion jumps to
    // the end value at age zero.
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
    // The closing ease is timed from this moment. Reduced motion has to be off as well, or
    // progress would be 0 at once and there would be no frame at 40 ms to find.
    s.changed = t0;
    look.in_play = true;
    look.reduced = false;
    EXPECT_TRUE(pause_frame(look, s, t0 + 40ms).has_value());
    EXPECT_FALSE(pause_frame(look, s, t0 + 80ms).has_value());
    // The hits of the frame drawn at 40 ms must not survive the closing, or the pointer could
    // still find rows of a menu that is gone.
    EXPECT_TRUE(s.hits.empty());
}

TEST(PauseMenu, TheFrameShowsEveryRowWithItsHitRectangle) {
    State s;
    s.open = true;
    const auto drawn = pause_frame(desktop_look(), s, t0);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_TRUE(drawn->centred);  // no HUD layout to fit between
    using enum Row;
    // The close button is recorded first although rows() does not list it. That is why the
    // stacking check further down begins at index 2: it compares map with resume, and leaves out
    // the close button, which is not part of the column.
    EXPECT_EQ(hit_rows(s), (std::vector<Row>{close, resume, map, settings, controls, macros, log_out, quit}));
    for (Row row : {resume, settings, controls, quit}) {
        const std::string text = row_text(row);
        EXPECT_TRUE(std::any_of(drawn->frame.text_runs.begin(), drawn->frame.text_runs.end(),
                                [&](const auto& r) { return r.text == text; }))
            << text;
    }
    // The box is centred in the window, and the rows stack downwards inside it.
    const Box& box = drawn->frame.panels.front().rect;
    // The centre of a 1280 by 720 window is 640, 360. The half unit of tolerance leaves room for a
    // box placed on whole units.
    EXPECT_NEAR(box.x + box.w / 2, 640, 0.5);
    EXPECT_NEAR(box.y + box.h / 2, 360, 0.5);
    for (std::size_t i = 2; i < s.hits.size(); ++i) EXPECT_GT(s.hits[i].rect.y, s.hits[i - 1].rect.y);
    // Every hit lies where row_at finds it.
    for (const Hit& h : s.hits) {
        // The probe lies one unit inside the corner, clear of the edge a row may share with its
        // neighbour. The row is compared as a byte because row_at answers with a byte, which can
        // also hold kNoRow.
        EXPECT_EQ(row_at(s, {h.rect.x + 1, h.rect.y + 1}), static_cast<std::uint8_t>(h.row));
    }
    EXPECT_EQ(row_at(s, {1, 1}), kNoRow);
}

TEST(PauseMenu, OnTheDesktopTheBoxSitsBetweenTheHudsUpperAndLowerParts) {
    State s;
    s.open = true;
    Look look = desktop_look(1280, 1000);
    hud::layout::Layout hud;
    // The compass reaches down to 20 + 80 = 100 and the vital box to 20 + 60 = 80, so the compass
    // sets the upper limit and the menu's box starts at 108. At the other end the tabs begin at
    // 870, above the slots at 900, so the box has to end by 862.
    hud.compass_box = {560, 20, 160, 80};
    hud.vital = {20, 20, 200, 60};
    // The column the HUD lays its middle parts in, the action bar at its foot
    // with the bank tabs above the slots.
    hud.band = {300, 0, 680, 1000};
    hud.corners.height = 1000;
    hud.slots = {{.rect = {400, 900, 60, 60}, .slot = 0}};
    hud.tier_tabs = {{400, 870, 60, 20}};
    look.hud = hud;
    const auto drawn = pause_frame(look, s, t0);
    ASSERT_TRUE(drawn.has_value());
    EXPECT_FALSE(drawn->centred);
    const Box& box = drawn->frame.panels.front().rect;
    EXPECT_FLOAT_EQ(box.y, 100 + 8);
    EXPECT_LE(box.y + box.h, 870 - 8);
    // Too little room between them: centred instead.
    hud.slots = {{.rect = {400, 200, 60, 60}, .slot = 0}};
    // With the tabs gone the slots at 200 are the lower limit. Between 108 and 192 that leaves 84
    // units, too few for the box.
    hud.tier_tabs.clear();
    look.hud = hud;
    EXPECT_TRUE(pause_frame(look, s, t0)->centred);
}

TEST(PauseMenu, TheConfirmationReplacesTheHitsWithItsTwoButtons) {
    State s;
    s.open = true;
    s.confirm = true;
    const auto drawn = pause_frame(desktop_look(), s, t0);
    ASSERT_TRUE(drawn.has_value());
    // The menu's own rows must not be among the hits while the question is up, or a click could
    // pick a row that the confirmation covers.
    EXPECT_EQ(hit_rows(s), (std::vector<Row>{Row::confirm_log_out, Row::cancel}));
    const std::string message = strings::format("pause_logout_message", {{"name", "Ada"}});
    EXPECT_TRUE(std::any_of(drawn->frame.text_runs.begin(), drawn->frame.text_runs.end(),
                            [&](const auto& r) { return r.text == message; }));
}

// Returns the first run whose text matches exactly, or null. The pointer leads into the frame's
// own vector, so it is valid while that frame lives and its runs are not changed.
const qm_render::front::TextRun* run_with(const FrontFrame& f, const std::string& text) {
    const auto it = std::find_if(f.text_runs.begin(), f.text_runs.end(), [&](const auto& r) { return r.text == text; });
    return it == f.text_runs.end() ? nullptr : &*it;
}

// The pointer leads into State::hits, which the next pause_frame on the same state refills. Copy
// the rectangle if it is needed after another draw.
const Box* hit_of(const State& s, Row row) {
    for (const Hit& h : s.hits) {
        if (h.row == row) return &h.rect;
    }
    return nullptr;
}

TEST(PauseMenu, TheSheetNamesTheCharacterItsLevelAndItsExperience) {
    // The three numbers are the experience gained, the amount the level needs and the rested
    // amount. Rested is named when it is above zero. A need of zero marks the highest level, where
    // the rested 500 is left out too. Without experience there is no line at all, rather than an
    // empty one.
    const struct {
        const char* name;
        std::optional<Experience> experience;
        std::optional<std::string> line;
    } cases[] = {
        {"on the way", Experience{1340, 4000, 0}, "1,340 / 4,000 XP"},
        {"rested", Experience{1340, 4000, 1'500'000}, "1,340 / 4,000 XP \u00b7 1,500,000 rested"},
        {"at the top", Experience{0, 0, 500}, "Level 7, the highest level"},
        {"not told yet", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const SheetLines sheet{.name = "Ada", .level = 7, .experience = c.experience};
        EXPECT_EQ(sheet_title(sheet), "Ada \u00b7 Level 7") << c.name;
        EXPECT_EQ(experience_line(sheet), c.line) << c.name;
    }
}

TEST(PauseMenu, TheSheetStandsUnderTheNoteAndTheRowsMakeRoomForIt) {
    State bare;
    bare.open = true;
    const auto without = pause_frame(desktop_look(), bare, t0);
    ASSERT_TRUE(without.has_value());
    ASSERT_TRUE(hit_of(bare, Row::resume));
    // Kept as a baseline: the test compares the layout with a sheet against this one without.
    const float bare_resume = hit_of(bare, Row::resume)->y;
    EXPECT_FALSE(run_with(without->frame, "Ada \u00b7 Level 3"));

    State s;
    s.open = true;
    Look look = desktop_look();
    look.sheet = SheetLines{.name = "Ada", .level = 3, .experience = Experience{1340, 4000, 500}};
    const auto drawn = pause_frame(look, s, t0);
    ASSERT_TRUE(drawn.has_value());
    const auto* title = run_with(drawn->frame, "Ada \u00b7 Level 3");
    const auto* xp = run_with(drawn->frame, "1,340 / 4,000 XP \u00b7 500 rested");
    const auto* note = run_with(drawn->frame, strings::text("pause_note"));
    ASSERT_TRUE(title && xp && note);
    // Under the note, a gap first; the experience line under the title.
    EXPECT_NEAR(title->rect.y, note->rect.y + note->rect.h + 8, 1e-3);
    EXPECT_FLOAT_EQ(title->rect.h, 20);
    EXPECT_FLOAT_EQ(title->size, 15);
    EXPECT_EQ(title->weight, qm_render::front::FontWeight::Medium);
    EXPECT_FLOAT_EQ(xp->rect.y, title->rect.y + 20);
    EXPECT_FLOAT_EQ(xp->size, 13);
    EXPECT_NE(xp->color, title->color) << "the experience line is in the secondary colour";
    // The rows start under the sheet, the box grows by its block, centred still.
    const Box* resume = hit_of(s, Row::resume);
    ASSERT_TRUE(resume);
    EXPECT_GE(resume->y, xp->rect.y + xp->rect.h);
    const Box& box = drawn->frame.panels.front().rect;
    const Box& bare_box = without->frame.panels.front().rect;
    // The sheet's block is a gap of 8, then two lines of 20 units, so 48 in all.
    EXPECT_NEAR(box.h - bare_box.h, 8 + 40, 1e-3);
    EXPECT_NEAR(box.y + box.h / 2, 360, 0.5);
    // Both positions are taken from the top of their own box, because a centred box that grows by
    // 48 also starts about 24 higher. Measured in the window the row would seem to move by half of
    // the block.
    EXPECT_NEAR((resume->y - box.y) - (bare_resume - bare_box.y), 8 + 40, 1e-3);

    // Before the world has said where the character stands: the title alone.
    look.sheet->experience.reset();
    State untold;
    untold.open = true;
    const auto titled = pause_frame(look, untold, t0);
    ASSERT_TRUE(titled.has_value());
    EXPECT_TRUE(run_with(titled->frame, "Ada \u00b7 Level 3"));
    // Without the experience line the block is the gap and one line, 28 units, so no empty space
    // is kept for the line that is missing.
    EXPECT_NEAR(titled->frame.panels.front().rect.h - bare_box.h, 8 + 20, 1e-3);
}

TEST(PauseMenu, APlannedStopStandsAtTheFootOfTheBoxUnderTheRows) {
    State s;
    s.open = true;
    Look look = desktop_look();
    look.announcement = "Planned restart in 20 min";
    const auto drawn = pause_frame(look, s, t0);
    ASSERT_TRUE(drawn.has_value());
    const auto* line = run_with(drawn->frame, "Planned restart in 20 min");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->wrap);
    const Box& box = drawn->frame.panels.front().rect;
    // Its panel: the box's inner width, a warning border, at the box's foot.
    const auto notice = std::find_if(drawn->frame.panels.begin(), drawn->frame.panels.end(), [&](const auto& p) {
        // Panels carry no name, so the notice is picked out by its border of about 1.2 units. The
        // range stands in for an exact comparison of floats.
        return p.border_width > 1.19f && p.border_width < 1.21f;
    });
    ASSERT_NE(notice, drawn->frame.panels.end());
    EXPECT_FLOAT_EQ(notice->rect.x, box.x + 12);
    // The box has an inner margin of 12 on either side, hence 24 less in width; the same 12
    // separates the notice from the box's foot.
    EXPECT_FLOAT_EQ(notice->rect.w, box.w - 24);
    EXPECT_NEAR(notice->rect.y + notice->rect.h, box.y + box.h - 12, 1e-3);
    EXPECT_EQ(notice->border, qm_render::front::rgb8(240, 182, 115));
    EXPECT_GT(line->rect.x, notice->rect.x + 15);
    const auto icon = std::find_if(drawn->frame.hud_icons.begin(), drawn->frame.hud_icons.end(),
                                   [](const auto& i) { return i.kind == 47; });
    ASSERT_NE(icon, drawn->frame.hud_icons.end());
    EXPECT_FLOAT_EQ(icon->x, notice->rect.x + 10);
    // Every row lies above it.
    for (const Hit& h : s.hits) EXPECT_LE(h.rect.y + h.rect.h, notice->rect.y) << static_cast<int>(h.row);
}

TEST(PauseMenu, TheBoxKeepsBelowTheMinimapCardItWouldCover) {
    State s;
    s.open = true;
    Look look = desktop_look(960, 900);
    const auto free = pause_frame(look, s, t0);
    ASSERT_TRUE(free.has_value());
    // A copy, as the frames drawn below are compared with it.
    const Box centred = free->frame.panels.front().rect;
    // A card clear of the box changes nothing.
    look.glance = Box{760, 20, 180, 180};
    EXPECT_EQ(pause_frame(look, s, t0)->frame.panels.front().rect, centred);
    // A card under the box's top corner moves it below the card.
    look.glance = Box{centred.x + centred.w - 40, centred.y - 150, 180, 300};
    const auto moved = pause_frame(look, s, t0);
    ASSERT_TRUE(moved.has_value());
    const Box& box = moved->frame.panels.front().rect;
    // The card starts 150 above the centred top and is 300 high, so it ends 150 below that top,
    // and the box begins 8 under it. In the last case of this test the card ends 300 below
    // instead, which leaves too little of the window.
    EXPECT_FLOAT_EQ(box.y, centred.y + 150 + 8);
    EXPECT_FLOAT_EQ(box.x, centred.x);
    EXPECT_FLOAT_EQ(box.h, centred.h) << "the whole box, no row scrolled away";
    EXPECT_GE(hit_of(s, Row::resume)->y, box.y);
    // A card reaching too low for the box to fit under it: the box stays.
    look.glance = Box{centred.x + centred.w - 40, centred.y - 100, 180, 400};
    EXPECT_EQ(pause_frame(look, s, t0)->frame.panels.front().rect, centred);
}

TEST(PauseMenu, TheCursorShowsTheHoverFormOverWhatTheMenuDrew) {
    State s;
    s.open = true;
    const auto drawn = pause_frame(desktop_look(), s, t0);
    ASSERT_TRUE(drawn.has_value());
    const Box resume = *hit_of(s, Row::resume);
    // A default guard holds nothing back, so in the cases below the menu's hits decide the form.
    const PointerGuard free{};
    const std::array<double, 2> on_edge{resume.x + resume.w, resume.y + resume.h};
    const struct {
        const char* name;
        std::optional<std::array<double, 2>> at;
        bool pointer_mode;
        std::uint8_t form;
    } cases[] = {
        {"over a row", std::array<double, 2>{resume.x + 4, resume.y + 4}, true, 3},
        {"on its far corner, edges counted", on_edge, true, 3},
        {"beside the box", std::array<double, 2>{2, 2}, true, 2},
        {"looking around", std::array<double, 2>{resume.x + 4, resume.y + 4}, false, 2},
        {"no pointer", std::nullopt, true, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(menu_cursor(free, s, drawn->frame, c.at, c.pointer_mode, t0), c.form) << c.name;

    // While the panel layer holds the pointer, or it settled a moment ago,
    // the frame's controls decide: the arrow over the menu's own rows.
    FrontFrame with_field = drawn->frame;
    // The field lies exactly over the resume row, so one point tells which list was asked: 6 comes
    // from the frame's controls, 3 from the menu's hits, and 2 from a frame that has no control
    // there.
    qm_render::front::Control field;
    field.kind = qm_render::front::ControlKind::TextField;
    field.rect = resume;
    with_field.controls.push_back(field);
    const std::array<double, 2> inside{resume.x + 4, resume.y + 4};
    const PointerGuard held{.panel_layer = true, .hold = true, .reduced = false, .settle = std::nullopt};
    EXPECT_EQ(menu_cursor(held, s, with_field, inside, true, t0), 6);
    EXPECT_EQ(menu_cursor(held, s, drawn->frame, inside, true, t0), 2);
    // At t0 the panel layer let go 50 ms ago, which is still inside the wait of 80 ms. Another 30
    // ms reaches it exactly, and the menu's rows count again.
    const PointerGuard settling{.panel_layer = true, .hold = false, .reduced = false, .settle = t0 - 50ms};
    EXPECT_EQ(menu_cursor(settling, s, drawn->frame, inside, true, t0), 2);
    EXPECT_EQ(menu_cursor(settling, s, drawn->frame, inside, true, t0 + 30ms), 3) << "settled after 80 ms";
    const PointerGuard still{.panel_layer = true, .hold = false, .reduced = true, .settle = t0};
    EXPECT_EQ(menu_cursor(still, s, drawn->frame, inside, true, t0), 3) << "reduced motion does not wait";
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
    // Ten moves on a list of seven rows end on the last one, index 6. Two moves up from there give
    // index 4, macros, which Enter then reports.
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
    // The confirmation has its own two places, 0 for logging out and 1 for cancel, whatever list
    // is passed in.
    s.selected = 1;
    EXPECT_EQ(key(s, list, C::kKeyboardEscape, {true, 62}).act, Row::cancel);
    // Escape has just reported cancel, yet Enter still answers for the confirmation. So key()
    // reports the row to act on and leaves it to its caller to change the menu.
    EXPECT_EQ(key(s, list, C::kKeyboardEnter, none).act, Row::cancel);
    key(s, list, C::kKeyboardLeft, none);
    EXPECT_EQ(key(s, list, C::kKeyboardEnter, none).act, Row::confirm_log_out);
    // A key of no meaning here is left to others.
    EXPECT_FALSE(key(s, list, C::kKeyboardG, none).taken);
}

TEST(FadingMenuFrame, FadesOverFourTenthsOfASecond) {
    qm_render::front::FrontFrame kept;
    // The kept frame gets a cursor so that the test can see the fading copy drop it. The opacity
    // falls evenly with age: 100 of 400 ms leaves 1 - 0.25 = 0.75.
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
    // The two bad values take different ways out. A NaN fails every ordered comparison, so limits
    // alone would not settle it, and the scale becomes 1. The value 40 is finite and is brought
    // down to the top of its range. A window of zero size becomes 1 by 1.
    s.hud_scale = 40;
    const hud::layout::LayoutInput bad = hud_layout_input(s, 0, 0, 0);
    EXPECT_FLOAT_EQ(bad.text_scale, 1.0f);
    EXPECT_FLOAT_EQ(bad.hud_scale, qm_proto::settings::kHudScaleRange.high);
    EXPECT_EQ(bad.window, (hud::layout::Size{1, 1}));
}

}  // namespace
}  // namespace qm_client::walk::menu
