// The world settings screen's layout: row heights, the row painter, the
// groups, the columns, the account block, the focus rectangles, the scroll
// and the shrinking unit, and the pointer's pick of a choice segment.
#include "qm_client/front/layout/world_settings.hpp"

#include "front/state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"
#include "temp_folder.hpp"

namespace qm_client::front::world_settings {
namespace {

using qm_render::front::ControlKind;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;
namespace text = qm_render::front::text;
namespace sv = qm_proto::sign_in_value;
using K = ActionKind;

// Fields not set here keep their defaults: signed out, no changeable window, no television, the
// system theme and both scales at 100%. A test that needs one of these sets it on the returned
// state before laying the screen out.
State world_settings_app(float w = 1280, float h = 800) {
    State app;
    app.screen = Screen::Settings;
    app.in_world_settings = true;
    app.window = {w, h};
    return app;
}

// The tests below take the width of "Option 0" as the widest option's, so the labels differ by one
// digit alone and should stay equally wide.
Row choice_row(std::size_t options, std::size_t selected) {
    Choice c;
    for (std::size_t i = 0; i < options; ++i) c.options.push_back("Option " + std::to_string(i));
    c.selected = selected;
    return Row{"Theme", c, K::Theme, K::Theme};
}
// The first action belongs to the left button and the second to the right one. Swapping them would
// make the painter's smaller button enlarge the text.
Row stepper_row(std::string value) { return Row{"Text size", ValueText{std::move(value)}, K::TextSmaller, K::TextLarger}; }
// A switch has one control, so both action slots hold the same action. Give a second switch in the
// same list its own action, or its spot cannot be told from the first one's.
Row switch_row(bool on, Action a = Action::toggle(0)) { return Row{"Show my own name", Toggle{on}, a, a}; }

// One painter over a column at x 100, 400 wide, with its own frame and spots.
struct Painted {
    // The painter appends to the frame and the spots through its input, while the bottom is what
    // it returns: the y at which a following block could start.
    FrontFrame frame;
    std::vector<layout::HitSpot> spots;
    float bottom = 0;
};

// With the default empty list no row is focused or hovered, whatever the state says, because both
// are looked up by the action's place in the list. At the default width the column ends at x 500,
// the edge from which the tests measure right-aligned controls.
Painted paint(const State& app, const Sizes& s, std::span<const Row> rows, float top, Box band,
              std::span<const Action> list = {}, float width = 400) {
    Painted out;
    const Palette p = palette(true);
    // The input is tied to the result's own frame and spots, so the result has to exist before it
    // and whatever is painted ends up in the returned value.
    const PaintInput in{s, 100, width, band, p, list, app, out.frame, out.spots};
    out.bottom = paint_rows(in, top, rows);
    return out;
}

bool is_rule(const Panel& p, const Palette& pal) {
    // A divider has no marker of its own in the frame, so it is told from tracks, pills and
    // outlines by what it lacks: rounding, ornament, the panel's rule flag and a border width. The
    // fill has to match as well.
    return !p.rounded && !p.rule && !p.ornate && p.fill == pal[8] && p.border_width == 0;
}

std::size_t rules(const FrontFrame& f) {
    // This is the palette that paint uses. A frame laid out by fit may carry the other theme's
    // colours, so this count is meant for painted rows.
    const Palette pal = palette(true);
    return static_cast<std::size_t>(std::count_if(f.panels.begin(), f.panels.end(), [&](const Panel& p) { return is_rule(p, pal); }));
}

// Returns the first run in paint order whose whole text matches, or null. The pointer goes into
// the frame's own list, so it must not outlive the frame, and callers check it for null before
// reading it.
const TextRun* run_with(const FrontFrame& f, const std::string& text) {
    for (const TextRun& r : f.text_runs) {
        if (r.text == text) return &r;
    }
    return nullptr;
}

// Large enough that no row of the tests using it reaches past the edge, so the band's cut does not
// affect their counts.
const Box kWideBand{0, 0, 2000, 2000};

// The sum of label and value widths is the exact limit: at that width the row is one line, and
// half a pixel less moves the control to a second line. At unit 1 the height then goes from 40 to
// 40 + 28 + 4 = 72.
TEST(WorldSettingsRows, ARowIsOneLineExactlyWhenLabelAndValueFit) {
    const Sizes s = sizes(1, 1, false);
    const float label = text::text_width("Theme", FontWeight::Regular, s.label, 0) + 16;
    const float widest = text::text_width("Option 0", FontWeight::Medium, s.control_text, 0);
    // The expected width is that of "200%", the upper end of the text scale, although the row
    // below shows "100%". Room is set aside for a full three-digit value.
    const float pct = text::text_width("200%", FontWeight::Medium, s.label, 0);
    const struct {
        Row row;
        float value;
    } cases[] = {
        {choice_row(3, 0), 3 * (widest + 20) + 6},
        {Row{"Theme", ValueText{"100%"}, K::TextSmaller, K::TextLarger}, 2 * s.control_height + pct + 24},
        {Row{"Theme", Toggle{true}, K::Windowed, K::Windowed}, 80},
    };
    for (const auto& c : cases) {
        const float need = label + c.value;
        EXPECT_FLOAT_EQ(row_height(s, c.row, need), s.row_height);
        EXPECT_FLOAT_EQ(row_height(s, c.row, need - 0.5f), s.row_height + s.control_height + 4);
        // The width a column asks for is the same sum, so a column given its wish keeps the row on
        // one line. If the two formulas drifted apart, rows would break in columns sized to hold
        // them.
        EXPECT_FLOAT_EQ(column_width(std::span(&c.row, 1), s), need);
    }
}

TEST(WorldSettingsRows, SizesFollowTheUnitTheTextScaleAndTheTelevision) {
    const Sizes desk = sizes(1, 1, false);
    EXPECT_FLOAT_EQ(desk.label, 15);
    EXPECT_FLOAT_EQ(desk.row_height, 40);  // 1.35 x 15 + 16 = 36.25 is less
    // The text would need 1.35 x 15 + 6 = 26.25, less than the fixed 28, so the fixed height wins
    // here as well.
    EXPECT_FLOAT_EQ(desk.control_height, 28);
    EXPECT_FLOAT_EQ(sizes(1, 1, true).row_height, 46);
    // Large text outgrows the fixed heights.
    const Sizes big = sizes(1, 2, false);
    // At double text the label is 30 high, so the row needs 40.5 + 16 = 56.5 against the fixed 40,
    // and the control 40.5 + 6 = 46.5 against 28.
    EXPECT_FLOAT_EQ(big.row_height, 1.35f * 30 + 16);
    EXPECT_FLOAT_EQ(big.control_height, 1.35f * 30 + 6);
    EXPECT_FLOAT_EQ(big.small, 24);
}

TEST(WorldSettingsRows, RulesGoBetweenRowsOnly) {
    const State app = world_settings_app();
    const Sizes s = sizes(1, 1, false);
    const std::vector<Row> one{switch_row(true)};
    EXPECT_EQ(rules(paint(app, s, one, 10, kWideBand).frame), 0u);
    const std::vector<Row> three{switch_row(true), stepper_row("100%"), choice_row(2, 0)};
    const Painted p = paint(app, s, three, 10, kWideBand);
    EXPECT_EQ(rules(p.frame), 2u);
    // Rules take no height of their own: three rows of 40 starting at 10 end at exactly 130.
    EXPECT_FLOAT_EQ(p.bottom, 10 + 3 * s.row_height);
    // The first rule closes the first row, one unit high.
    const auto rule = std::find_if(p.frame.panels.begin(), p.frame.panels.end(),
                                   [&](const Panel& x) { return is_rule(x, palette(true)); });
    // The rule lies inside the row it closes, from y 49 to 50, and spans the column's full 400.
    EXPECT_EQ(rule->rect, (Box{100, 10 + s.row_height - 1, 400, 1}));
    EXPECT_EQ(rule->border, kBorderGold);
}

TEST(WorldSettingsRows, ARowPastTheBandIsNotDrawnButKeepsItsHitSpot) {
    const State app = world_settings_app();
    const Sizes s = sizes(1, 1, false);
    const std::vector<Row> rows{switch_row(true), switch_row(false, Action::toggle(1))};
    // The second row ends 0.6 px past the band; at 0.5 it is still drawn.
    for (const float past : {0.6f, 0.5f}) {
        // Two rows of 40 end at 80. With 0.6 the band ends at 79.4 and the second row is left out;
        // with 0.5 it ends at 79.5 and the row is still painted. The tolerance keeps rounding from
        // hiding a row that just fits.
        const Box band{0, 0, 2000, 2 * s.row_height - past};
        const Painted p = paint(app, s, rows, 0, band);
        // The painter reports a spot for a row it did not draw, so the row's place stays known.
        // Keeping the pointer off such rows is settled later, in the finished screen's list of
        // spots.
        ASSERT_EQ(p.spots.size(), 2u);
        EXPECT_EQ(p.spots[1].action, Action::toggle(1));
        const bool drawn = past < 0.55f;
        EXPECT_EQ(p.frame.controls.size(), drawn ? 2u : 1u) << past;
        const auto labels = std::count_if(p.frame.text_runs.begin(), p.frame.text_runs.end(),
                                          [](const TextRun& r) { return r.text == "Show my own name"; });
        EXPECT_EQ(labels, drawn ? 2 : 1) << past;
        // The runs carry the band as their clip, so a row that reaches slightly past the edge has
        // its text cut there.
        for (const TextRun& r : p.frame.text_runs) EXPECT_EQ(r.clip, band);
    }
}

TEST(WorldSettingsRows, ATwoLineSwitchSitsOnItsControlBandWhileHoverAndSpotTakeTheRow) {
    State app = world_settings_app();
    const Sizes s = sizes(1.2f, 1, false);
    const float u = s.unit;
    const std::vector<Action> list{Action::toggle(0)};
    // Hover is ignored outside pointer mode, so without this line the first of the four panels
    // would be missing and the indices below would shift.
    app.pointer_mode = true;
    app.hover = 0;
    app.focus = 0;
    const std::vector<Row> rows{switch_row(true)};
    const float width = 60;  // too narrow for label and switch on one line
    const Painted p = paint(app, s, rows, 50, kWideBand, list, width);
    // The second line adds the control's height and 4 units to the row's own height.
    const float h = s.row_height + s.control_height + 4 * u;
    ASSERT_EQ(p.spots.size(), 1u);
    EXPECT_EQ(p.spots[0].rect, (Box{100, 50, width, h}));
    // hover, focus outline, track, knob
    ASSERT_EQ(p.frame.panels.size(), 4u);
    // Hover and focus share one rectangle, 6 units wider than the row on either side and 2 units
    // shorter at top and bottom. With a unit of 1.2 it starts at x 92.8 and is 74.4 wide.
    const Box around{100 - 6 * u, 50 + 2 * u, width + 12 * u, h - 4 * u};
    EXPECT_EQ(p.frame.panels[0].rect, around);
    EXPECT_EQ(p.frame.panels[0].fill, palette(true)[1]);
    EXPECT_EQ(p.frame.panels[1].rect, around);
    // The outline has a transparent fill because it is painted over the hover panel, whose colour
    // must stay visible.
    EXPECT_EQ(p.frame.panels[1].fill.a, 0);
    EXPECT_EQ(p.frame.panels[1].border, palette(true)[10]);
    EXPECT_FLOAT_EQ(p.frame.panels[1].border_width, 2 * u);
    // The control's line starts 4 units above the end of the first line, so 8 units stay free
    // below it. The track is 26 units high around this centre.
    const float centre = 50 + s.row_height - 4 * u + s.control_height / 2;
    EXPECT_FLOAT_EQ(p.frame.panels[2].rect.y, centre - 13 * u);
    EXPECT_FLOAT_EQ(p.frame.panels[2].rect.x, 100 + width - 46 * u);
    EXPECT_EQ(p.frame.panels[2].fill, palette(true)[10]);
    // The on position lies 23 units from the right end and the off position 43, so the knob
    // travels 20 units. Here the track starts at 160 - 55.2 = 104.8 and the knob at 160 - 27.6 =
    // 132.4.
    EXPECT_FLOAT_EQ(p.frame.panels[3].rect.x, 100 + width - 23 * u);  // on: the knob on the right
    // The control spans the whole row just as the spot does, though the switch itself is drawn in
    // a small part of it.
    EXPECT_EQ(p.frame.controls.at(0).rect, p.spots[0].rect);
    EXPECT_EQ(p.frame.controls.at(0).kind, ControlKind::Link);
    const TextRun* word = run_with(p.frame, strings::text("controls_on"));
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->align, 2);
}

TEST(WorldSettingsRows, BelowOneUnitTheThinLinesStayOnePixel) {
    const State app = world_settings_app();
    const Sizes s = sizes(0.8f, 1, false);
    const std::vector<Row> rows{switch_row(false), switch_row(false, Action::toggle(1))};
    const Painted p = paint(app, s, rows, 0, kWideBand);
    // rule, then track and knob of each row
    ASSERT_EQ(p.frame.panels.size(), 5u);
    // At 0.8 the scaled line would be thinner than a pixel, so its height is held at 1.
    EXPECT_FLOAT_EQ(p.frame.panels[0].rect.h, 1);  // the rule after the first row
    // The position still follows the unit while the height does not: the rule starts 0.8 above the
    // row's end and reaches 0.2 into the next row.
    EXPECT_FLOAT_EQ(p.frame.panels[0].rect.y, s.row_height - 0.8f);
    for (const std::size_t i : {1u, 2u}) EXPECT_FLOAT_EQ(p.frame.panels[i].border_width, 1) << i;
    EXPECT_EQ(p.frame.panels[1].fill, palette(true)[2]);  // an off track
    // The track starts at 500 - 36.8 = 463.2 and the knob at 465.6, which leaves 3 scaled units
    // between them.
    EXPECT_FLOAT_EQ(p.frame.panels[2].rect.x, 100 + 400 - 43 * 0.8f);  // off: the knob on the left
}

TEST(WorldSettingsRows, TheSelectedSegmentGetsThePillAndTheSemiBoldFace) {
    const State app = world_settings_app();
    const Sizes s = sizes(1, 1, false);
    const std::vector<Row> rows{choice_row(3, 2)};
    const Painted p = paint(app, s, rows, 0, kWideBand);
    // Segments are measured in the medium face although the selected one is drawn in semi-bold, so
    // selecting another option does not change the control's width. The 20 added per segment
    // leaves room for the bolder text.
    const float widest = text::text_width("Option 0", FontWeight::Medium, s.control_text, 0);
    const float w = 6 + 3 * (widest + 20);
    const float l = 500 - w;
    ASSERT_EQ(p.spots.size(), 1u);
    // A choice's spot is the control alone, centred at y 6 to 34 in a row of 40, and not the whole
    // row. A press is read as a fraction of this rectangle, so a wider spot would pick the wrong
    // segment.
    EXPECT_EQ(p.spots[0].rect, (Box{l, (s.row_height - s.control_height) / 2, w, s.control_height}));
    ASSERT_EQ(p.frame.panels.size(), 2u);  // the control and the pill
    EXPECT_FLOAT_EQ(p.frame.panels[0].radius, s.control_height / 2);
    EXPECT_EQ(p.frame.panels[0].border, palette(true)[9]);
    // Taking off the 3 units of margin at either end leaves equal segments, each as wide as the
    // widest option plus 20.
    const float seg = (w - 6) / 3;
    EXPECT_FLOAT_EQ(p.frame.panels[1].rect.x, l + 3 + 2 * seg);
    EXPECT_FLOAT_EQ(p.frame.panels[1].rect.w, seg);
    EXPECT_EQ(p.frame.panels[1].fill, palette(true)[10]);
    for (std::size_t i = 0; i < 3; ++i) {
        const TextRun* r = run_with(p.frame, "Option " + std::to_string(i));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->weight, i == 2 ? FontWeight::SemiBold : FontWeight::Medium);
        EXPECT_EQ(r->color, palette(true)[i == 2 ? 11 : 5]);
        EXPECT_FLOAT_EQ(r->rect.x, l + 3 + static_cast<float>(i) * seg);
    }
}

TEST(WorldSettingsRows, AFocusedOrHoveredChoiceShowsIt) {
    State app = world_settings_app();
    const Sizes s = sizes(1, 1, false);
    const std::vector<Row> rows{choice_row(2, 0)};
    // Focus and hover are places in this list and not row numbers. Back comes first so that index
    // 1 means the theme row, although that is row 0 of the painted rows.
    const std::vector<Action> list{K::Back, K::Theme};
    app.focus = 1;
    app.hover = 1;
    Painted p = paint(app, s, rows, 0, kWideBand, list);
    // Hover counts only in pointer mode.
    EXPECT_EQ(p.frame.panels[0].fill, palette(true)[0]);
    EXPECT_EQ(p.frame.panels[0].border, palette(true)[10]);
    EXPECT_FLOAT_EQ(p.frame.panels[0].border_width, 2);
    app.pointer_mode = true;
    // Focus moves to back, which is not painted here, so the theme control has hover alone: the
    // fill changes and the border returns to its plain colour.
    app.focus = 0;
    p = paint(app, s, rows, 0, kWideBand, list);
    EXPECT_EQ(p.frame.panels[0].fill, palette(true)[1]);
    EXPECT_EQ(p.frame.panels[0].border, palette(true)[9]);
    // An action the list does not hold is neither.
    EXPECT_FALSE(is_focused(list, app, Action::toggle(3)));
    EXPECT_FALSE(is_hovered(app, list, Action::toggle(3)));
}

TEST(WorldSettingsRows, TheStepperShowsItsValueBetweenSmallerOnTheLeftAndLargerOnTheRight) {
    State app = world_settings_app();
    // The state's scale decides the text shown, while the sizes get theirs as an argument. Both
    // have to be 2 for the row to be measured at the scale it displays.
    app.settings.text_scale = 2;
    const Sizes s = sizes(1, 2, false);
    const std::vector<Row> rows = first_group(app);
    const Row& text_size = rows.at(3);
    ASSERT_EQ(std::get<ValueText>(text_size.value).text, "200%");
    const std::vector<Row> one{text_size};
    const Painted p = paint(app, s, one, 0, kWideBand, {}, 700);
    const float H = s.control_height;
    ASSERT_EQ(p.spots.size(), 2u);
    EXPECT_EQ(p.spots[0].action, Action(K::TextSmaller));
    EXPECT_EQ(p.spots[1].action, Action(K::TextLarger));
    EXPECT_LT(p.spots[0].rect.x, p.spots[1].rect.x);
    EXPECT_FLOAT_EQ(p.spots[1].rect.x, 800 - H);
    EXPECT_FLOAT_EQ(p.spots[0].rect.w, H);
    // The row sets aside two buttons, the value's width and 24, but the stepper starts 12 further
    // right. The value's box between the buttons is therefore its text width plus 12, and the
    // other 12 stays free towards the label.
    const float l = 800 - (2 * H + text::text_width("200%", FontWeight::Medium, s.label, 0) + 24) + 12;
    EXPECT_FLOAT_EQ(p.spots[0].rect.x, l);
    ASSERT_EQ(p.frame.hud_icons.size(), 2u);
    EXPECT_EQ(p.frame.hud_icons[0].kind, 24);  // minus on the smaller button
    EXPECT_EQ(p.frame.hud_icons[1].kind, 23);
    // The icon is half the button's side, here 46.5 / 2 = 23.25, and is not allowed below 8.
    EXPECT_FLOAT_EQ(p.frame.hud_icons[0].size, std::max(H / 2, 8.0f));
    const TextRun* value = run_with(p.frame, "200%");
    ASSERT_NE(value, nullptr);
    EXPECT_FLOAT_EQ(value->rect.x, l + H);
    EXPECT_FLOAT_EQ(value->rect.right(), 800 - H);
    EXPECT_EQ(p.frame.controls.at(0).kind, ControlKind::Button);
    EXPECT_FLOAT_EQ(p.frame.controls.at(0).size, 0);
}

TEST(WorldSettingsRows, AnEmptyGroupPaintsNothing) {
    const State app = world_settings_app();
    const Painted p = paint(app, sizes(1, 1, false), {}, 123, kWideBand);
    // The top comes back unchanged, so an empty group adds neither height nor a closing rule.
    EXPECT_FLOAT_EQ(p.bottom, 123);
    EXPECT_TRUE(p.frame.panels.empty());
    EXPECT_TRUE(p.frame.text_runs.empty());
    EXPECT_TRUE(p.spots.empty());
}

TEST(WorldSettingsGroups, RowsShowTheSettings) {
    State app = world_settings_app();
    app.settings.theme = settings::Theme::kNight;
    app.settings.clock_12_hour = true;
    app.settings.chat_fade = settings::ChatFade::kNever;
    app.settings.text_scale = 0.75f;
    app.settings.hud_scale = 1.1f;
    const std::vector<Row> first = first_group(app);
    ASSERT_EQ(first.size(), 5u);
    // The selected index follows the order of the segments on screen: day, night, system for the
    // theme; 12 hours before 24 for the clock; fifteen, thirty, never for the chat fade. Picking
    // by pointer relies on the same order.
    EXPECT_EQ(std::get<Choice>(first[0].value).selected, 1u);
    EXPECT_EQ(std::get<Choice>(first[0].value).options.at(2), strings::text("theme_system"));
    EXPECT_EQ(std::get<Choice>(first[1].value).selected, 0u);
    EXPECT_EQ(first[1].main, Action::toggle(5));
    EXPECT_EQ(std::get<Choice>(first[2].value).selected, 2u);
    EXPECT_EQ(std::get<ValueText>(first[3].value).text, "75%");
    EXPECT_EQ(std::get<ValueText>(first[4].value).text, "110%");
    EXPECT_EQ(first[4].second, Action(K::HudLarger));

    // Without a changeable window the second group starts with reduce flashing.
    std::vector<Row> second = second_group(app);
    ASSERT_EQ(second.size(), 9u);
    EXPECT_EQ(second[0].label, strings::text("reduce_flashing"));
    // Having a value at all is what adds the window row, and the value itself sets the switch. The
    // row goes in front, so the other rows of this group move down by one.
    app.windowed = true;
    second = second_group(app);
    ASSERT_EQ(second.size(), 10u);
    EXPECT_EQ(second[0].main, Action(K::Windowed));
    EXPECT_TRUE(std::get<Toggle>(second[0].value).on);
    EXPECT_EQ(second.back().main, Action::toggle(9));
}

// The account's interface section comes from the service and is taken as
// read: the screen lays out and shows scales kept within their ranges.
TEST(WorldSettingsGroups, ScalesFromOutsideTheirRangesAreShownAndLaidOutKept) {
    // A number that is not a number fails both comparisons of a plain clamp and would pass through
    // it, so it needs a case of its own: it becomes 100%, while other values go to the nearer end.
    // The ranges are 0.75 to 2 for text and 0.75 to 1.5 for the HUD.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float text, hud;
        float kept_text, kept_hud;
    } cases[] = {
        {40, 9, 2, 1.5f},
        {-3, -1, 0.75f, 0.75f},
        {nan, nan, 1, 1},
        {1e30f, 0, 2, 0.75f},
    };
    for (const auto& c : cases) {
        State odd = world_settings_app(1280, 800);
        odd.settings.text_scale = c.text;
        odd.settings.hud_scale = c.hud;
        State kept = world_settings_app(1280, 800);
        kept.settings.text_scale = c.kept_text;
        kept.settings.hud_scale = c.kept_hud;
        const std::vector<Row> rows = first_group(odd);
        const std::vector<Row> want = first_group(kept);
        EXPECT_EQ(std::get<ValueText>(rows[3].value).text, std::get<ValueText>(want[3].value).text) << c.text;
        EXPECT_EQ(std::get<ValueText>(rows[4].value).text, std::get<ValueText>(want[4].value).text) << c.hud;
        const Laid a = fit(odd);
        const Laid b = fit(kept);
        EXPECT_FLOAT_EQ(a.unit, b.unit) << c.text;
        // The rectangles are compared exactly: once the scales are kept, both states feed the same
        // numbers into the layout, so even a rounding difference would mean the raw value was used
        // somewhere.
        EXPECT_EQ(a.layout.focus_rects, b.layout.focus_rects) << c.text;
    }
}

// The focus rectangle of `action` in the screen's list order.
Box focus_rect(const Laid& laid, const State& app, const Action& action) {
    // Focus rectangles carry no action, so the place in this list is the link between the two.
    // Pass the state that was laid out: signing in or gaining a window row in between changes the
    // list, and the index would point at another control.
    const std::vector<Action> list = actions(app);
    const auto at = std::find(list.begin(), list.end(), action);
    EXPECT_NE(at, list.end());
    return laid.layout.focus_rects.at(static_cast<std::size_t>(at - list.begin()));
}

TEST(WorldSettingsScreen, AWideWindowTakesTwoColumnsAndANarrowOneOne) {
    const State wide = world_settings_app(1600, 1000);
    const Laid two = fit(wide);
    const float u = two.unit;
    const Sizes s = sizes(u, 1, false);
    const float wider = std::max(column_width(first_group(wide), s), column_width(second_group(wide), s));
    // The card's margins and padding take 72 units off the window's width. Two columns need the
    // 28-unit gap plus twice the wider group's width; at a unit of 1000 / 900 = 1.111 the inner
    // width is 1520 and the gap about 31.
    const float inner = 1600 - 72 * u;
    ASSERT_GE(inner, 28 * u + 2 * wider);
    // Columns share one width: at least 330 units or what the wider group needs, but no more than
    // half of what the gap leaves.
    const float col = std::min((inner - 28 * u) / 2, std::max(wider, 330 * u));
    const Box theme = focus_rect(two, wide, K::Theme);
    const Box reduce = focus_rect(two, wide, K::ReduceFlashing);
    // Both groups start on the same line; the switch row spans its column.
    EXPECT_FLOAT_EQ(reduce.w, col);
    // The theme control is right-aligned, so its right edge less the column width gives the first
    // column's left edge. The switch row fills its column, so its x is the second column's left
    // edge, one column and one gap further on.
    EXPECT_NEAR(reduce.x - (theme.right() - col), col + 28 * u, 1e-3);
    // The theme rectangle is the control centred in its row. Half the difference in height leads
    // back to the row's top, which is where the switch row's rectangle starts.
    EXPECT_FLOAT_EQ(reduce.y, theme.y - (s.row_height - s.control_height) / 2);

    const State narrow = world_settings_app(600, 1000);
    const Laid one = fit(narrow);
    const Box n_theme = focus_rect(one, narrow, K::Theme);
    const Box n_reduce = focus_rect(one, narrow, K::ReduceFlashing);
    EXPECT_GT(n_reduce.y, n_theme.bottom());
    EXPECT_FLOAT_EQ(n_reduce.right(), n_theme.right());
}

TEST(WorldSettingsScreen, LargeTextWidensTheSingleColumnWithinTheInnerWidth) {
    State app = world_settings_app(1200, 900);
    app.settings.text_scale = 2;
    // Lays the rows out at a fixed unit, because fit might shrink it and the numbers below are
    // worked out for a unit of 1.
    const Laid laid = rows(app, 1);  // u = 900 / 900
    const Box reduce = focus_rect(laid, app, K::ReduceFlashing);
    const float inner = 1200 - 72;
    const Sizes s = sizes(1, 2, false);
    const float wider = std::max(column_width(first_group(app), s), column_width(second_group(app), s));
    // The inner width is 1128. A need of 600 would give the minimum of 720, 900 would give 900 and
    // 1100 would stop at 1040; the inner width caps the result in a narrower window.
    EXPECT_FLOAT_EQ(reduce.w, std::min(inner, std::clamp(wider, 720.0f, 1040.0f)));
    EXPECT_GE(reduce.w, std::min(inner, 720.0f));
}

TEST(WorldSettingsScreen, FocusRectanglesFollowTheListAndMatchTheControls) {
    State app = world_settings_app(1280, 1400);
    app.signed_in = true;
    app.windowed = false;
    const Laid laid = fit(app);
    const std::vector<Action> list = actions(app);
    ASSERT_EQ(laid.layout.focus_rects.size(), list.size());
    // Back is last in the list, so tabbing reaches it after the rows although it is drawn at the
    // top. Code that takes the list's order for top to bottom has to make an exception for it.
    ASSERT_EQ(list.back(), Action(K::Back));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Box& r = laid.layout.focus_rects[i];
        EXPECT_GT(r.w, 0) << i;
        // Every control is drawn at this height, so each rectangle is a spot's.
        const auto spot = std::find_if(laid.layout.spots.begin(), laid.layout.spots.end(),
                                       [&](const layout::HitSpot& s) { return s.action == list[i]; });
        ASSERT_NE(spot, laid.layout.spots.end()) << i;
        EXPECT_EQ(spot->rect, r) << i;
    }
    // The back button sits at the top right, above everything else.
    const Box& back = laid.layout.focus_rects.back();
    for (std::size_t i = 0; i + 1 < list.size(); ++i) EXPECT_LT(back.bottom(), laid.layout.focus_rects[i].y) << i;
    // The choices come in screen order down the first column.
    EXPECT_LT(focus_rect(laid, app, K::Theme).y, focus_rect(laid, app, Action::toggle(5)).y);
    EXPECT_LT(focus_rect(laid, app, Action::toggle(5)).y, focus_rect(laid, app, Action::toggle(6)).y);
    EXPECT_TRUE(laid.layout.frame.hud_controls);
    EXPECT_EQ(laid.layout.frame.insets, (std::array<float, 4>{}));
}

TEST(WorldSettingsScreen, SignedOutThereIsNoAccountBlock) {
    State app = world_settings_app();
    const Laid out = fit(app);
    EXPECT_TRUE(account_rows(app).empty());
    EXPECT_EQ(run_with(out.layout.frame, strings::text("settings_account")), nullptr);
    // The kind is compared and not the whole action, since an add-method action also names its
    // method and one check has to cover them all.
    for (const layout::HitSpot& s : out.layout.spots) EXPECT_NE(s.action.kind, K::AddMethod);
}

TEST(WorldSettingsScreen, SignedInTheAccountBlockOffersTheMethodsInOrder) {
    State app = world_settings_app(1280, 1400);
    app.signed_in = true;
    app.native_apple = false;
    EXPECT_EQ(account_rows(app),
              (std::vector<std::pair<std::string, Action>>{
                  {strings::text("settings_add_email"), Action::add_method(sv::kEmailCode)},
                  {strings::text("settings_add_phone"), Action::add_method(sv::kTextCode)},
                  {strings::text("settings_add_passkey"), Action::add_method(sv::kPasskeyCreate)}}));
    app.native_apple = true;
    app.display_name = "Tobin";
    const Laid laid = fit(app);
    const FrontFrame& f = laid.layout.frame;
    const TextRun* line = run_with(f, strings::format("settings_account_named", {{"name", "Tobin"}}));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->wrap);
    const auto add = account_rows(app);
    ASSERT_EQ(add.size(), 4u);
    EXPECT_EQ(add[3].first, strings::text("settings_add_apple"));
    // Flowed left to right on one line below the account text, above the rows.
    float x = 0;
    for (const auto& [label, action] : add) {
        const auto c = std::find_if(f.controls.begin(), f.controls.end(), [&](const auto& c) { return c.label == label; });
        ASSERT_NE(c, f.controls.end()) << label;
        EXPECT_GT(c->rect.x, x);
        EXPECT_GE(c->rect.y, line->rect.bottom());
        EXPECT_LT(c->rect.bottom(), focus_rect(laid, app, K::Theme).y);
        EXPECT_EQ(c->rect, focus_rect(laid, app, action));
        x = c->rect.x;
    }
    // Waiting for a login request, the buttons are disabled; back is not.
    app.pending_request = 3;
    // A layout is a snapshot of the state, so the screen has to be laid out again before the
    // pending request shows in its controls.
    const Laid busy = fit(app);
    for (const auto& c : busy.layout.frame.controls) {
        if (c.label == add[0].first) {
            EXPECT_TRUE(c.disabled);
        } else if (c.label == strings::text("back")) {
            EXPECT_FALSE(c.disabled);
        }
    }
}

TEST(WorldSettingsScreen, AShortWindowScrollsWithABarAndShrinksTheUnitByAFifthAtMost) {
    State app = world_settings_app(500, 300);
    app.signed_in = true;
    // A height of 300 gives 0.333, which is raised to 0.8. The content is still too tall, so the
    // unit falls to its floor of 0.8 x 0.8 = 0.64 and the rest has to scroll.
    const float first = std::clamp(300.0f / 900, 0.8f, 1.5f);
    const Laid laid = fit(app);
    EXPECT_LT(laid.fit, 1);
    EXPECT_FLOAT_EQ(laid.unit, 0.8f * first);
    EXPECT_GT(laid.overflow, 0);
    const Palette p = palette(false);
    // The bar has no label or kind to search for, so its colour and its width of 3 units identify
    // it. The exact comparison works because both sides multiply by the same unit.
    const auto bar = std::find_if(laid.layout.frame.panels.begin(), laid.layout.frame.panels.end(),
                                  [&](const Panel& x) { return x.fill == p[9] && x.rect.w == 3 * laid.unit; });
    ASSERT_NE(bar, laid.layout.frame.panels.end());
    EXPECT_FLOAT_EQ(bar->rect.y, laid.band.y);  // at the top while unscrolled
    // However long the content, the bar keeps a height of 24 units, 15.36 at this size, so that it
    // stays visible.
    EXPECT_GE(bar->rect.h, 24 * laid.unit);

    // Scrolled past the end the offset stops at the overflow, and the bar at
    // the band's bottom.
    app.scroll = 1e6f;
    const Laid end = fit(app);
    // The limit is applied to the layout's offset and not to the state, which still holds the huge
    // scroll value after the call.
    EXPECT_FLOAT_EQ(end.offset, end.overflow);
    const auto end_bar = std::find_if(end.layout.frame.panels.begin(), end.layout.frame.panels.end(),
                                      [&](const Panel& x) { return x.fill == p[9] && x.rect.w == 3 * end.unit; });
    ASSERT_NE(end_bar, end.layout.frame.panels.end());
    EXPECT_NEAR(end_bar->rect.bottom(), end.band.bottom(), 1e-3);
    // The theme row has scrolled above the band: it keeps its rectangle for
    // the focus, but takes no pointer.
    EXPECT_EQ(end.layout.focus_rects.size(), actions(app).size());
    const Box theme = focus_rect(end, app, K::Theme);
    EXPECT_GT(theme.w, 0);
    EXPECT_LT(theme.y, end.band.y);
    for (const layout::HitSpot& s : end.layout.spots) EXPECT_NE(s.action, Action(K::Theme));
    for (const layout::HitSpot& s : end.layout.spots) {
        // A spot without a control drawn at the same rectangle would let the pointer press
        // something that cannot be seen.
        const bool drawn = std::any_of(end.layout.frame.controls.begin(), end.layout.frame.controls.end(),
                                       [&](const auto& c) { return c.rect == s.rect; });
        EXPECT_TRUE(drawn);
    }

    // A window with room to spare keeps the first unit and draws no bar.
    const Laid roomy = fit(world_settings_app(1600, 1200));
    EXPECT_GE(roomy.fit, 1);
    // 1200 / 900 = 1.333 lies below the upper limit of 1.5, so the unit follows the height
    // directly.
    EXPECT_FLOAT_EQ(roomy.unit, 1200.0f / 900);
    EXPECT_FLOAT_EQ(roomy.overflow, 0);
}

// The unit the screen settles on, retry by retry: each layout that does
// not fit shrinks the unit by its fit ratio (and 2 % more), never below four
// fifths of the first unit, at most three times.
float settled_unit(const State& app) {
    // A window 900 high has unit 1; 720 or less gives 0.8, and 1350 or more gives 1.5. The
    // television's factor comes after the clamp, so its unit can go up to 2.1.
    const float first = std::clamp(app.window[1] / 900, 0.8f, 1.5f) * (app.television ? 1.4f : 1.0f);
    float u = first;
    // The counter stands for layouts already made. Three passes can each shrink the unit, and the
    // fourth layout is taken as it is, whether it fits or not.
    for (int layouts = 1; layouts < 4; ++layouts) {
        const float ratio = rows(app, u).fit;
        // At the floor another pass would give the same unit again, so the loop ends there even
        // when the content does not fit.
        if (ratio >= 1 || u <= 0.8f * first) break;
        // From a first unit of 1, a ratio of 0.9 gives 0.882. A ratio of 0.7 would give 0.686 and
        // is held at 0.8. The extra 2% keeps the next layout from missing by a hair.
        u = std::max(u * ratio * 0.98f, 0.8f * first);
    }
    return u;
}

TEST(WorldSettingsScreen, TheUnitShrinksByTheFitRatioUntilTheContentFits) {
    const struct {
        float w, h;
        bool signed_in, television;
        const char* what;
    } cases[] = {
        {1280, 720, true, false, "fits at once"},
        {1280, 720, true, true, "a television's larger first unit"},
        {640, 540, false, false, "one retry, between the first unit and the floor"},
        {1280, 480, true, false, "a wide short window, one retry"},
        {480, 420, true, false, "down to the floor, still scrolling"},
    };
    // Records whether some case settles strictly between the two limits. Without one, code that
    // jumped straight to the floor would pass the bounds checks here.
    bool between = false;
    for (const auto& c : cases) {
        State app = world_settings_app(c.w, c.h);
        app.signed_in = c.signed_in;
        app.television = c.television;
        // For these heights the first unit is 0.8, since 720 gives exactly that and the lower ones
        // are raised to it. The television case starts at 0.8 x 1.4 = 1.12, with its floor at
        // 0.896.
        const float first = std::clamp(c.h / 900, 0.8f, 1.5f) * (c.television ? 1.4f : 1.0f);
        const Laid laid = fit(app);
        const float u = settled_unit(app);
        EXPECT_FLOAT_EQ(laid.unit, u) << c.what;
        EXPECT_GE(laid.unit, 0.8f * first - 1e-6f) << c.what;
        EXPECT_LE(laid.unit, first) << c.what;
        // The screen is the last layout's.
        EXPECT_FLOAT_EQ(laid.fit, rows(app, u).fit) << c.what;
        const float first_fit = rows(app, first).fit;
        if (first_fit >= 1) {
            EXPECT_FLOAT_EQ(laid.unit, first) << c.what;
        } else {
            // The first retry alone brings the unit down to this value and later ones can only
            // lower it, so it is an upper bound however many retries followed.
            EXPECT_LE(laid.unit, std::max(first * first_fit * 0.98f, 0.8f * first) + 1e-5f) << c.what;
        }
        between = between || (laid.unit > 0.8f * first + 1e-4f && laid.unit < first - 1e-4f);
    }
    EXPECT_TRUE(between) << "no case stopped between the first unit and the floor";
}

TEST(WorldSettingsScreen, ACardThatFitsDrawsNoScrollBar) {
    const struct {
        float w, h;
        bool signed_in;
    } cases[] = {{1280, 720, true}, {1280, 480, true}, {640, 480, true}, {960, 540, false}, {1600, 1200, true}};
    for (const auto& c : cases) {
        State app = world_settings_app(c.w, c.h);
        app.signed_in = c.signed_in;
        // With no overflow the offset has to be 0 whatever the state remembers. Otherwise a card
        // that fits would be drawn shifted by 50, with no bar to show why.
        app.scroll = 50;  // left over from a taller screen
        const Laid laid = fit(app);
        // The ratio belongs to the final unit, so a case may have shrunk before it fitted.
        ASSERT_GE(laid.fit, 1) << c.w << "x" << c.h;
        EXPECT_EQ(laid.overflow, 0) << c.w << "x" << c.h;
        EXPECT_EQ(laid.offset, 0) << c.w << "x" << c.h;
        const Palette p = palette(laid.layout.frame.day);
        const auto bar = std::find_if(laid.layout.frame.panels.begin(), laid.layout.frame.panels.end(),
                                      [&](const Panel& x) { return x.fill == p[9] && x.rect.w == 3 * laid.unit; });
        EXPECT_EQ(bar, laid.layout.frame.panels.end()) << c.w << "x" << c.h;
    }
}

TEST(WorldSettingsScreen, ALongLabelTakesTwoLinesInItsColumnAndPushesTheRowsBelow) {
    // Large text in a narrow window: the column is the inner width, too
    // narrow for the longer switch labels beside their switches.
    State app = world_settings_app(640, 2400);
    app.settings.text_scale = 2;
    // Calling fit would start from a unit of 1.5 in a window this tall; the fixed unit keeps the
    // column at 640 - 72 = 568.
    const Laid laid = rows(app, 1);
    ASSERT_FLOAT_EQ(laid.overflow, 0);
    const Sizes s = sizes(1, 2, false);
    const std::vector<Row> second = second_group(app);
    const float col = 640 - 72;
    ASSERT_FLOAT_EQ(focus_rect(laid, app, K::ReduceFlashing).w, col);
    std::size_t one_line = 0;
    std::size_t two_lines = 0;
    float y = focus_rect(laid, app, second.front().main).y;
    for (const Row& row : second) {
        const Box r = focus_rect(laid, app, row.main);
        // The label gets a gap of 16 and the switch takes 80, so labels up to 568 - 96 = 472 wide
        // stay on one line of 56.5. Longer ones make a row of 56.5 + 46.5 + 4 = 107.
        const bool fits = text::text_width(row.label, FontWeight::Regular, s.label, 0) + 16 + 80 <= col;
        EXPECT_FLOAT_EQ(r.h, fits ? s.row_height : s.row_height + s.control_height + 4) << row.label;
        EXPECT_FLOAT_EQ(r.y, y) << row.label;  // no gap between rows
        y = r.bottom();
        (fits ? one_line : two_lines) += 1;
    }
    // Both kinds have to occur, or one of the two expected heights above would go untested after a
    // change of wording or font.
    EXPECT_GT(one_line, 0u);
    EXPECT_GT(two_lines, 0u);
    // A two-line row's label keeps the first line; its switch sits below it.
    const Row& longest = *std::max_element(second.begin(), second.end(), [](const Row& a, const Row& b) {
        return text::text_width(a.label, FontWeight::Regular, 30, 0) < text::text_width(b.label, FontWeight::Regular, 30, 0);
    });
    const Box r = focus_rect(laid, app, longest.main);
    ASSERT_GT(r.h, s.row_height);
    const TextRun* label = run_with(laid.layout.frame, longest.label);
    ASSERT_NE(label, nullptr);
    // The label is centred in the first line and not in the whole row: its 40.5 of height in 56.5
    // leaves 8 above it.
    EXPECT_FLOAT_EQ(label->rect.y, r.y + (s.row_height - 1.35f * s.label) / 2);
    // The two lines are the label and the switch; the label's own text is not wrapped.
    EXPECT_FALSE(label->wrap);
    const Palette p = palette(laid.layout.frame.day);
    const auto track = std::find_if(laid.layout.frame.panels.begin(), laid.layout.frame.panels.end(), [&](const Panel& x) {
        // The track may have either the off or the on colour, so the search does not depend on
        // this setting's default. The limits on y keep it from finding a neighbouring row's
        // switch.
        return x.rect.w == 46 && x.rect.y > r.y && x.rect.bottom() < r.bottom() && (x.fill == p[2] || x.fill == p[10]);
    });
    ASSERT_NE(track, laid.layout.frame.panels.end());
    EXPECT_FLOAT_EQ(track->rect.y, r.y + s.row_height - 4 + s.control_height / 2 - 13);
}

TEST(WorldSettingsScreen, TheAccountBlockWrapsItsLineAndFlowsItsButtonsInANarrowColumn) {
    State app = world_settings_app(360, 1400);
    app.signed_in = true;
    app.native_apple = true;
    app.display_name = "Tobin Ashgrove of the Lower Marsh Reach";
    app.settings.text_scale = 1.5f;
    const Laid laid = fit(app);
    // The unit is read back from the layout because it may have shrunk from the first 1.5. The
    // widths and gaps below have to be worked out with the unit that was used.
    const float u = laid.unit;
    const Sizes s = sizes(u, 1.5f, false);
    const FrontFrame& f = laid.layout.frame;
    const std::string text = strings::format("settings_account_named", {{"name", *app.display_name}});
    const TextRun* line = run_with(f, text);
    ASSERT_NE(line, nullptr);
    const float col = line->rect.w;
    EXPECT_FLOAT_EQ(line->rect.h, text::text_height(text, col, FontWeight::Regular, s.control_text, 0));
    // More than one and a half times the height of a single letter's line means at least two
    // lines, without fixing the exact number.
    EXPECT_GT(line->rect.h, 1.5f * text::text_height("A", col, FontWeight::Regular, s.control_text, 0))
        << "the long line wraps";
    const auto add = account_rows(app);
    ASSERT_EQ(add.size(), 4u);
    std::vector<Box> boxes;
    for (const auto& [label, action] : add) boxes.push_back(focus_rect(laid, app, action));
    EXPECT_FLOAT_EQ(boxes[0].x, line->rect.x);
    EXPECT_FLOAT_EQ(boxes[0].y, line->rect.bottom() + 8 * u);
    std::size_t lines = 1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // A button is as wide as its text plus 30 and 16 units, but no wider than the column, so a
        // very long label cannot push it out.
        const float want = std::min(text::text_width(add[i].first, FontWeight::Medium, s.control_text, 0) + 30 + 16 * u, col);
        EXPECT_FLOAT_EQ(boxes[i].w, want) << add[i].first;
        EXPECT_FLOAT_EQ(boxes[i].h, s.control_height);
        EXPECT_LE(boxes[i].right(), line->rect.x + col + 1e-3f) << add[i].first;
        if (i == 0) continue;
        const Box& prev = boxes[i - 1];
        // A button stays on the line while the previous one's right edge, a gap of 8 units and its
        // own width end within the column. Otherwise it starts at the left edge, one control
        // height and one gap lower.
        if (prev.right() + 8 * u + boxes[i].w <= line->rect.x + col) {
            EXPECT_FLOAT_EQ(boxes[i].y, prev.y) << add[i].first;
            EXPECT_FLOAT_EQ(boxes[i].x, prev.right() + 8 * u) << add[i].first;
        } else {
            lines += 1;
            EXPECT_FLOAT_EQ(boxes[i].x, line->rect.x) << add[i].first;
            EXPECT_FLOAT_EQ(boxes[i].y, prev.y + s.control_height + 8 * u) << add[i].first;
        }
    }
    EXPECT_GT(lines, 1u) << "the buttons did not need a second line";
    // The rows start below the last button line.
    EXPECT_GT(focus_rect(laid, app, K::Theme).y, boxes.back().bottom());
}

TEST(WorldSettingsScreen, TheCardAndItsHeaderFollowTheTheme) {
    for (const bool day : {true, false}) {
        State app = world_settings_app();
        app.settings.theme = day ? settings::Theme::kDay : settings::Theme::kNight;
        const FrontFrame f = fit(app).layout.frame;
        const Palette p = palette(day);
        ASSERT_GE(f.panels.size(), 2u);
        EXPECT_EQ(f.panels[0].rect, (Box{0, 0, 1280, 800}));
        // The backdrop behind the card has one fixed colour in both themes, unlike the card's own
        // fill and border.
        EXPECT_EQ(f.panels[0].fill, qm_render::front::rgb8(27, 36, 31));
        const Panel& card = f.panels[1];
        EXPECT_TRUE(card.rounded);
        EXPECT_EQ(card.fill, p[0]);
        EXPECT_EQ(card.border, p[8]);
        ASSERT_TRUE(card.shadow);
        // The shadow is not scaled: the unit here is at most 800 / 900 = 0.889, yet the offset is
        // a full 3 or 5.
        EXPECT_FLOAT_EQ(card.shadow->dy, day ? 3 : 5);
        EXPECT_FLOAT_EQ(card.shadow->blur, day ? 12 : 18);
        EXPECT_EQ(f.day, day);
        const TextRun* overline = run_with(f, "PREFERENCES & ACCOUNT");
        ASSERT_NE(overline, nullptr);
        EXPECT_EQ(overline->color, p[6]);
        const TextRun* title = run_with(f, strings::text("settings"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->weight, FontWeight::SerifSemibold);
        EXPECT_EQ(title->color, p[5]);
    }
}

TEST(WorldSettingsPick, ThePointerPicksTheSegmentUnderIt) {
    qm_client::testing::TempFolder folder;
    State app = world_settings_app();
    // A pick writes the settings to disk, so the state needs a path of its own inside the
    // temporary folder, which has to exist until the last case has run.
    app.settings_path = folder.path() / "front-settings.json";
    // The fraction times the number of segments, rounded down and held within the ends, is the
    // index. For three segments 0.34 gives 1.02 and so the second, and 1.0 gives 3, held at the
    // third. For two, 0.49 gives 0.98 and stays on the first, while 0.5 is already the second.
    const struct {
        Action action;
        float fraction;
        settings::Theme theme;
        bool clock_12_hour;
        settings::ChatFade fade;
    } cases[] = {
        {K::Theme, 0.0f, settings::Theme::kDay, false, settings::ChatFade::kFifteen},
        {K::Theme, 1.0f, settings::Theme::kSystem, false, settings::ChatFade::kFifteen},
        {K::Theme, 0.34f, settings::Theme::kNight, false, settings::ChatFade::kFifteen},
        {K::Theme, 0.5f, settings::Theme::kNight, false, settings::ChatFade::kFifteen},
        // Past either end counts as that end.
        {K::Theme, 7.0f, settings::Theme::kSystem, false, settings::ChatFade::kFifteen},
        {Action::toggle(5), 0.49f, settings::Theme::kSystem, true, settings::ChatFade::kFifteen},
        {Action::toggle(5), 0.5f, settings::Theme::kSystem, false, settings::ChatFade::kFifteen},
        {Action::toggle(6), 0.7f, settings::Theme::kSystem, false, settings::ChatFade::kNever},
        {Action::toggle(6), 0.4f, settings::Theme::kSystem, false, settings::ChatFade::kThirty},
        {Action::toggle(6), -3.0f, settings::Theme::kSystem, false, settings::ChatFade::kFifteen},
    };
    // The cases share one state and build on each other, so their order matters: the theme left by
    // the last theme case is what the clock and chat cases expect to find unchanged.
    for (const auto& c : cases) {
        EXPECT_TRUE(pick(app, c.action, c.fraction));
        EXPECT_EQ(app.settings.theme, c.theme) << c.fraction;
        EXPECT_EQ(app.settings.clock_12_hour, c.clock_12_hour) << c.fraction;
        EXPECT_EQ(app.settings.chat_fade, c.fade) << c.fraction;
        // Loading the file after each pick shows that the choice is saved at once, together with
        // the settings picked before it.
        EXPECT_EQ(settings::Settings::load(app.settings_path), app.settings);
    }
    const settings::Settings before = app.settings;
    for (const Action& other : {Action(K::TextLarger), Action::toggle(0), Action(K::Back), Action(K::ReduceFlashing)}) {
        // False means the action has no segments and nothing was changed, which leaves the caller
        // free to press the control in the usual way.
        EXPECT_FALSE(pick(app, other, 0.9f));
    }
    EXPECT_EQ(app.settings, before);
}

}  // namespace
}  // namespace qm_client::front::world_settings
