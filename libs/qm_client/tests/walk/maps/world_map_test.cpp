/*
 * Checks the rules behind the open world map on values made by hand, without an app, a window or a
 * world. The player's key rows and the preset are merged into the map's rows, and a pressed
 * control is looked up in these to give a command, a pan flag or nothing. Held flags and the stick
 * then become a direction, and a clock the seconds to pan for. The remaining tests cover places
 * found by cell, the input of a frame, the minimap's edges and the date of the sky's time. State
 * passes between calls only where a test hands it on, as with the pan's clock.
 */
#include "qm_client/walk/maps/world_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "qm_render/settings.hpp"

namespace qm_client::walk::world_map {
namespace {

using actions::BindingContext;
using actions::BindingTarget;
using C = Control;
using Kind = BindingTarget::Kind;

// A row that holds in any context. `held` names the modifier that must be down with the control,
// and 0 makes it a plain row.
Binding action_row(C control, std::uint32_t action, std::uint8_t held = 0) {
    return Binding{control, BindingTarget{Kind::kAction, action}, held, BindingContext::kAny};
}
// Makes the control itself a modifier: a row whose `held` is the same value then needs this
// control to be down.
Binding modifier_row(C control, std::uint32_t modifier) {
    return Binding{control, BindingTarget{Kind::kModifier, modifier}, 0, BindingContext::kAny};
}

// The function returns a value, so it cannot use ASSERT: a failed load is recorded and gives an
// empty list, and the caller goes on.
std::vector<Binding> preset() {
    auto rows = actions::walk_preset_rows();
    EXPECT_TRUE(rows) << (rows ? "" : rows.error());
    return rows ? *rows : std::vector<Binding>{};
}

// The first plain row decides. A control bound to something other than an action gives nothing,
// just like one with no plain row, and later rows are not looked at.
std::optional<std::uint32_t> plain_action(const std::vector<Binding>& rows, C control) {
    for (const Binding& r : rows) {
        if (r.control == control && r.held == 0 && r.context == BindingContext::kAny) {
            if (r.target.kind != Kind::kAction) return std::nullopt;
            return r.target.value;
        }
    }
    return std::nullopt;
}

TEST(WorldMapBindings, TheMapsKeysReplaceThePresetsButNotThePlayersOwnRows) {
    const std::vector<Binding> stock = preset();
    ASSERT_FALSE(stock.empty());
    // Covers the three ways a control can stand: C differs from the preset and keeps the player's
    // action 33, Tab is still as in the preset and gives way to the map's action, and minus and
    // equal have no row and gain one.
    std::vector<Binding> mine = stock;
    // The player moved C to another action; minus and equal stay unbound.
    std::erase_if(mine, [](const Binding& r) { return r.control == C::kKeyboardC; });
    mine.push_back(action_row(C::kKeyboardC, 33));
    std::erase_if(mine, [](const Binding& r) { return r.control == C::kKeyboardMinus || r.control == C::kKeyboardEqual; });

    const std::vector<Binding> rows = map_bindings(mine, stock);
    EXPECT_EQ(plain_action(rows, C::kKeyboardC), 33u);
    EXPECT_EQ(plain_action(rows, C::kKeyboardTab), kNext);
    EXPECT_EQ(plain_action(rows, C::kKeyboardMinus), kZoomOut);
    EXPECT_EQ(plain_action(rows, C::kKeyboardEqual), kZoomIn);
    // Nothing else changed: W still walks.
    EXPECT_EQ(plain_action(rows, C::kKeyboardW), plain_action(stock, C::kKeyboardW));
    // Only one plain row of Tab is left.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const Binding& r) { return r.control == C::kKeyboardTab && r.held == 0; }),
              1);
}

TEST(WorldMapBindings, AnUntouchedPresetCGetsTheCentreAction) {
    const std::vector<Binding> stock = preset();
    // The same rows as the player's and as the preset mean that nothing was changed, so C is free
    // for the map, unlike in the test above.
    const std::vector<Binding> rows = map_bindings(stock, stock);
    EXPECT_EQ(plain_action(rows, C::kKeyboardC), kCentre);
}

TEST(WorldMapKeys, EachControlDoesWhatTheOpenMapSays) {
    const std::vector<Binding> rows = map_bindings(preset(), preset());
    struct Case {
        const char* what;
        C control;
        bool selecting;
        bool taken;
        int command;  // variant index, -1 none
        bool backward = false;
    };
    // Being taken and giving a command are separate: W is left to the walk, while Enter without a
    // selection, a remote key and an arrow are kept from it although no command follows.
    const Case cases[] = {
        {"W walks on", C::kKeyboardW, false, false, -1},
        {"Tab selects the next marker", C::kKeyboardTab, false, true, 0},
        {"Shift+Tab the previous one", C::kKeyboardShiftTab, false, true, 0, true},
        {"Escape closes", C::kKeyboardEscape, false, true, 2},
        {"M closes", C::kKeyboardM, false, true, 2},
        {"Enter does nothing without a selection", C::kKeyboardEnter, false, true, -1},
        {"Enter closes while selecting", C::kKeyboardEnter, true, true, 2},
        {"C centres", C::kKeyboardC, false, true, 3},
        {"minus zooms", C::kKeyboardMinus, false, true, 4},
        {"the pad's back button closes", C::kGamepadBack, false, true, 2},
        {"the dpad steps", C::kGamepadDpadLeft, false, true, 1},
        {"a remote key is taken for nothing", C::kRemoteUp, false, true, -1},
        {"an arrow is taken for the pan", C::kKeyboardLeft, false, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeyOutcome out = map_key(rows, c.control, {}, c.selecting);
        EXPECT_EQ(out.taken, c.taken);
        ASSERT_EQ(out.command.has_value(), c.command >= 0);
        if (!out.command) continue;
        // The numbers in the table follow the order of the command's alternatives: 0 next, 1
        // direction, 2 close, 3 centre, 4 zoom. Reordering them means renumbering the table.
        EXPECT_EQ(static_cast<int>(out.command->index()), c.command);
        if (const auto* next = std::get_if<Next>(&*out.command)) {
            EXPECT_EQ(next->backward, c.backward);
        }
        // Minus is the only zoom in the table and the left dpad the only direction, so the
        // expected values can stand here and need no columns of their own.
        if (const auto* zoom = std::get_if<Zoom>(&*out.command)) {
            EXPECT_FALSE(zoom->in);
        }
        if (const auto* dir = std::get_if<Direction>(&*out.command)) {
            EXPECT_EQ(dir->dx, -1.0f);
            EXPECT_EQ(dir->dy, 0.0f);
        }
    }
    // The flag is the control's place in the array of held pan keys that `pan_direction` reads:
    // left is 0 and down is 3.
    EXPECT_EQ(map_key(rows, C::kKeyboardLeft, {}, false).pan_flag, 0u);
    EXPECT_EQ(map_key(rows, C::kKeyboardDown, {}, false).pan_flag, 3u);
}

TEST(WorldMapKeys, ShiftTabGoesBackOnlyWhileTabSelectsTheNextMarker) {
    std::vector<Binding> rows = map_bindings(preset(), preset());
    // Every row of Tab goes, those with a modifier too, so that 33 is all Tab does. Shift+Tab has
    // no meaning of its own and loses its command with it.
    std::erase_if(rows, [](const Binding& r) { return r.control == C::kKeyboardTab; });
    rows.push_back(action_row(C::kKeyboardTab, 33));
    const KeyOutcome out = map_key(rows, C::kKeyboardShiftTab, {}, false);
    EXPECT_FALSE(out.command.has_value());
}

TEST(WorldMapKeys, HeldModifiersPickTheRowBoundWithThemAndAModifierIsNotTaken) {
    // Shift is the modifier with value 1, and Z has two rows: a plain one for 33 and one for
    // centring that needs modifier 1.
    const std::vector<Binding> rows{modifier_row(C::kKeyboardShift, 1), action_row(C::kKeyboardZ, 33),
                                    action_row(C::kKeyboardZ, kCentre, 1)};
    EXPECT_FALSE(map_key(rows, C::kKeyboardShift, {}, false).taken);
    const C held[] = {C::kKeyboardShift};
    const KeyOutcome with = map_key(rows, C::kKeyboardZ, held, false);
    ASSERT_TRUE(with.command);
    EXPECT_TRUE(std::holds_alternative<Centre>(*with.command));
    const KeyOutcome without = map_key(rows, C::kKeyboardZ, {}, false);
    // Without Shift the plain row applies. Its action 33 is no command of the map, yet the key is
    // taken and does not go on to the walk.
    EXPECT_TRUE(without.taken);
    EXPECT_FALSE(without.command);
}

TEST(WorldMapPan, OpposedInputsCancelAndALongPauseStepsATenthOfASecond) {
    // The held left key gives +1 on x and a stick at 1.0 gives -1, which add up to 0. A stick
    // beyond its range is limited, so -3 gives 1 and not 3, and an axis that is not a number
    // counts as 0 without spoiling the other.
    EXPECT_EQ(pan_direction({true, false, false, false}, {1.0f, 0.0f}), (std::array<float, 2>{0.0f, 0.0f}));
    EXPECT_EQ(pan_direction({true, false, true, false}, {0.0f, 0.0f}), (std::array<float, 2>{1.0f, 1.0f}));
    EXPECT_EQ(pan_direction({false, false, false, false}, {-3.0f, 2.0f}), (std::array<float, 2>{1.0f, 1.0f}));
    EXPECT_EQ(pan_direction({false, false, false, false}, {std::numeric_limits<float>::quiet_NaN(), 0.5f}), (std::array<float, 2>{0.0f, 0.5f}));

    const Instant t0{std::chrono::seconds(100)};
    // Each call measures from the time the last one stored here, so the order of the calls
    // matters. The empty clock gives 0 and is set; the third call comes 1.96 seconds after the
    // second and is cut to 0.1.
    std::optional<Instant> clock;
    EXPECT_EQ(step_seconds(clock, t0), 0.0);
    EXPECT_DOUBLE_EQ(step_seconds(clock, t0 + std::chrono::milliseconds(40)), 0.04);
    EXPECT_DOUBLE_EQ(step_seconds(clock, t0 + std::chrono::seconds(2)), 0.1);
    // A clock that lies ahead gives no step and is taken back.
    EXPECT_EQ(step_seconds(clock, t0), 0.0);
    EXPECT_EQ(clock, t0);
}

TEST(WorldMapPlaces, TheFirstShownPlaceHoldingTheCellNamesIt) {
    // A run is a row, its first column and the column after its last, so {0, 2, 4} holds columns 2
    // and 3. Hidden and Wide both overlap Eastfold: the first must be passed over as not shown,
    // the second loses by coming later.
    const std::vector<Place> places{
        {"Hidden", false, {{0, 0, 10}}},
        {"Eastfold", true, {{-1, -2, 0}, {0, 2, 4}}},
        {"Wide", true, {{0, 0, 100}}},
    };
    struct Case {
        double x, z;
        std::optional<std::string> name;
    };
    // Cells are 8 wide and rounded down, also below zero: -0.1 falls in column -1, and -16.1 in
    // column -3, just outside the run that starts at -2. Values too large for a column or not a
    // number name no place.
    const Case cases[] = {
        {16.0, 0.0, "Eastfold"},   // column 2, row 0
        {31.9, 7.9, "Eastfold"},   // column 3
        {32.0, 0.0, "Wide"},       // column 4: the end is outside Eastfold's run
        {-0.1, -0.1, "Eastfold"},  // column -1, row -1
        {-16.1, -4.0, std::nullopt},
        {1e300, 0.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), 0.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.z);
        EXPECT_EQ(place_at(places, c.x, c.z), c.name);
    }
}

TEST(WorldMapPlaces, ThePacksPlacesBecomeTheListWithTheirRunsInOrder) {
    map::PlaceLabel mill;
    mill.name = "Millhouse";
    // Out of order on purpose: the runs are expected by row and then by first column, as {1, 0,
    // 2}, {1, 4, 9}, {3, 10, 12}. The run {2, 5, 5} ends where it starts, so it holds no cell.
    mill.cells = {{3, 10, 12}, {1, 4, 9}, {1, 0, 2}, {2, 5, 5}};
    map::PlaceLabel bare;
    bare.name = "Westwood";
    const std::vector<Place> places = places_of(std::vector<map::PlaceLabel>{mill, bare});
    ASSERT_EQ(places.size(), 2u);
    EXPECT_TRUE(places[0].shown);
    ASSERT_EQ(places[0].runs.size(), 3u) << "the empty run leaves";
    EXPECT_EQ(places[0].runs[0].first, 0);
    EXPECT_EQ(places[0].runs[1].first, 4);
    EXPECT_EQ(places[0].runs[2].row, 3);
    EXPECT_TRUE(places[1].runs.empty());
    // Column 4 of row 1 starts the run {1, 4, 9}; column 9 in the next check is its end and no
    // longer belongs to it.
    EXPECT_EQ(place_at(places, 8 * 4.5, 8 * 1.5), "Millhouse");
    EXPECT_EQ(place_at(places, 8 * 9.5, 8 * 1.5), std::nullopt);
}

TEST(WorldMapFrameInput, AClosedMapHasNoneAndAnOpenOneTakesTheLayoutsMargins) {
    WorldMap state;
    FrameContext ctx;
    ctx.width = 960;
    ctx.height = 540;
    ctx.player_x = 100;
    ctx.player_z = -40;
    EXPECT_FALSE(frame_input(state, ctx));

    state.map.screen = map::MapScreen::open(100, -40, map::kFar);
    hud::layout::Layout layout;
    layout.safe = {20, 10, 900, 500};
    layout.unit = 2;
    ctx.layout = layout;
    const auto in = frame_input(state, ctx);
    ASSERT_TRUE(in);
    // The order is top, right, bottom, left. The safe area ends at 20 + 900 = 920 and 10 + 500 =
    // 510, which leaves 40 on the right of the 960 and 30 below in the 540.
    EXPECT_EQ(in->margins, (std::array<float, 4>{10, 40, 30, 20}));
    EXPECT_EQ(in->unit, 2.0f);
    EXPECT_EQ(in->player_x, 100);
    EXPECT_EQ(in->player_y, -40);
    EXPECT_FALSE(in->hints.empty());
    EXPECT_TRUE(in->pointer_buttons);

    layout.screen = hud::layout::kTelevision;
    ctx.layout = layout;
    ctx.family = 2;
    const auto tv = frame_input(state, ctx);
    ASSERT_TRUE(tv);
    // On the television layout the unit of 2 is enlarged 1.75 times.
    EXPECT_FLOAT_EQ(tv->unit, 3.5f);
    EXPECT_TRUE(tv->hints.empty());
}

TEST(WorldMapMinimap, InsideHoldsTheLeftAndTopEdgesOnly) {
    // The right edge is at 10 + 30 = 40 and the bottom at 20 + 40 = 60. Both are outside, so two
    // rectangles that touch never claim the same point.
    const Rect r{10, 20, 30, 40};
    EXPECT_TRUE(inside(r, {10, 20}));
    EXPECT_TRUE(inside(r, {39.9f, 59.9f}));
    EXPECT_FALSE(inside(r, {40, 30}));
    EXPECT_FALSE(inside(r, {20, 60}));
}

TEST(WorldMapCalendar, TheSkyTimeNamesTheDayTheCalendarOpensOn) {
    using calendar::CivilDate;
    struct Case {
        double t;
        std::optional<CivilDate> date;
    };
    // Days are rounded down and not towards zero: half a second before 1970 is already 31 December
    // 1969, and -86,400 is the first moment of that same day. Times that are not finite or beyond
    // what a date can hold give none.
    const Case cases[] = {
        {0.0, CivilDate{1970, 1, 1}},
        {86'399.9, CivilDate{1970, 1, 1}},
        {-0.5, CivilDate{1969, 12, 31}},
        {-86'400.0, CivilDate{1969, 12, 31}},
        {-86'400.5, CivilDate{1969, 12, 30}},
        {951'782'400.0, CivilDate{2000, 2, 29}},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
        {1e300, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.t);
        EXPECT_EQ(sky_date(c.t), c.date);
    }
    // A season position beyond the year is taken round it.
    qm_render::settings::Settings wrapped;
    // The year has four seasons, so 5.5 is one whole round past 1.5 and must give the same day.
    wrapped.season = 5.5f;
    qm_render::settings::Settings plain = wrapped;
    plain.season = 1.5f;
    EXPECT_EQ(sky_date(wrapped.unix_seconds()), sky_date(plain.unix_seconds()));
}

}  // namespace
}  // namespace qm_client::walk::world_map
