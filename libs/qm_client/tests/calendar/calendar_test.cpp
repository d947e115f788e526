/*
 * Checks the calendar from its date arithmetic up to its drawn text, without rendering pixels.
 * Days are counted from 1 January 1970, and times are seconds on that same scale, so a day number
 * times 86400 is its midnight. A selection and an input give a layout; pointer presses are
 * resolved against the layout stored in the selection, while controller and keyboard controls
 * change the selection directly. The drawing tests read the text runs and panels left in a frame
 * and compare them with strings built from the same string table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qm_client/calendar.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::calendar {
namespace {

using qm_proto::settings::Control;

// A 1280 by 800 window with a margin of 28 on each side. The moons stay half lit and there are no
// festivals or events, so a test that wants a marked day has to add its own.
CalendarInput desktop() {
    CalendarInput in;
    in.width = 1280;
    in.height = 800;
    in.safe = {28, 28, 1224, 744};
    in.moons = [](double) { return std::array<double, 3>{0.5, 0.5, 0.5}; };
    return in;
}

// An open calendar showing the month of its selected day. Year and month are stored beside the day
// number, so the three have to be set together to agree.
Selection on(std::int64_t year, std::uint8_t month, std::uint8_t day) {
    Selection s;
    s.open = true;
    s.year = year;
    s.month = month;
    s.selected = days_from_civil(year, month, day);
    return s;
}

TEST(CalendarDates, CivilDaysAndWeekdays) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(weekday(0), 4);  // a Thursday
    // Thirty years of 365 days and 7 leap days give 10957 for 1 January 2000; the 31 days of
    // January and 29 of February bring it to 11017.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
    // Round trips at awkward places: 1 March of year 0, the day before the epoch, the epoch, 29
    // February of 2000 and of 2024, and 31 December 9999.
    for (const std::int64_t d : {-719468LL, -1LL, 0LL, 11016LL, 19782LL, 2932896LL}) {
        const CivilDate c = civil_from_days(d);
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
    }
    EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
}

TEST(CalendarDates, MonthLengths) {
    const struct {
        std::int64_t year;
        std::uint8_t month;
        std::uint8_t days;
    } cases[] = {{2024, 2, 29}, {2100, 2, 28}, {2000, 2, 29}, {2023, 12, 31}, {2023, 4, 30}};
    // 2100 divides by 100 but not by 400 and so has no 29 February, while 2000 has one. The month
    // is widened to int because a std::uint8_t would print as a character.
    for (const auto& c : cases) EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year << "-" << int{c.month};
}

TEST(CalendarClock, TwelveAndTwentyFourHours) {
    const struct {
        std::int64_t seconds;
        bool twelve;
        std::string text;
    } cases[] = {{43199, true, "11:59 " + strings::text("clock_am")},
                 {43200, true, "12:00 " + strings::text("clock_pm")},
                 {-1, true, "11:59 " + strings::text("clock_pm")},
                 {0, true, "12:00 " + strings::text("clock_am")},
                 {46800, true, "1:00 " + strings::text("clock_pm")},
                 {25500, false, "07:05"},
                 {86400, false, "00:00"}};
    // The clock wraps into one day: -1 is 23:59:59 of the day before and 86400 is midnight again.
    // Seconds are dropped, not rounded, so 43199 still reads 11:59. The 24-hour form pads the
    // hour, 07:05, and the 12-hour form does not, 1:00.
    for (const auto& c : cases) EXPECT_EQ(clock(c.seconds, c.twelve), c.text) << c.seconds;
}

TEST(CalendarLayout, SixRowsForASaturdayStartAndTheCellGrid) {
    // October 2022 begins on a Saturday and has 31 days.
    const Selection s = on(2022, 10, 15);
    const CalendarLayout l = CalendarLayout::make(s, desktop());
    // Stops here on a wrong count, since the lines below index up to 30.
    ASSERT_EQ(l.days.size(), 31u);
    EXPECT_EQ(l.days[0].day, days_from_civil(2022, 10, 1));
    const float row_step = l.days[1].rect.y - l.days[0].rect.y;  // Sunday the 2nd starts the second row
    EXPECT_GT(row_step, 0);
    // The 1st is alone in row 0, the 2nd to the 8th fill row 1, and so on to the 30th and 31st in
    // row 5, which is why the last day lies five steps down.
    EXPECT_FLOAT_EQ(l.days[30].rect.y, l.days[0].rect.y + 5 * row_step);
    EXPECT_FLOAT_EQ(l.days[1].rect.x, l.before.x);  // column 0 at the grid's left
    // Saturday is column 6. Columns are a cell's width plus a gap of 4 apart, so the 1st lies six
    // such steps right of Sunday the 2nd.
    EXPECT_FLOAT_EQ(l.days[0].rect.x, l.days[1].rect.x + 6 * (l.days[0].rect.w + 4));
    EXPECT_TRUE(l.wide);
    // Card 720 wide, centred; the side column right of the grid.
    EXPECT_FLOAT_EQ(l.panel.w, 720);
    // 28 + (1224 - 720) / 2 = 280: the card is centred in the safe area and not in the window.
    EXPECT_FLOAT_EQ(l.panel.x, 28 + (1224 - 720) / 2.0f);
    // The grid takes 0.5414 of the 696 units inside the card, about 376.8, and the side column
    // starts 16 after it.
    EXPECT_FLOAT_EQ(l.side.x, l.before.x + 0.5414f * 696 + 16);
}

TEST(CalendarLayout, HitTestOrderAndTheReadingLayout) {
    Selection s = on(2024, 2, 10);
    CalendarInput in = desktop();
    const CalendarLayout l = CalendarLayout::make(s, in);
    const auto centre = [](Rect r) { return std::array<float, 2>{r.x + r.w / 2, r.y + r.h / 2}; };
    EXPECT_EQ(l.hit(centre(l.close)).kind, CalendarHit::Kind::Close);
    EXPECT_EQ(l.hit(centre(l.before)).kind, CalendarHit::Kind::Before);
    EXPECT_EQ(l.hit(centre(l.after)).kind, CalendarHit::Kind::After);
    EXPECT_EQ(l.hit(centre(l.today)).kind, CalendarHit::Kind::Today);
    EXPECT_EQ(l.hit(centre(l.days[3].rect)), (CalendarHit{CalendarHit::Kind::Day, days_from_civil(2024, 2, 4)}));
    EXPECT_EQ(l.hit(centre(l.side)).kind, CalendarHit::Kind::Panel);
    // The safe area begins at 28, so the point 1, 1 can't lie on the card.
    EXPECT_EQ(l.hit({1, 1}).kind, CalendarHit::Kind::Outside);
    // While reading, the month is replaced by 42 placeholder cells with day 0. Close still
    // answers, but the month buttons and the cells report the plain panel, so a press there can't
    // pick day 0 as a date.
    in.reading = true;
    const CalendarLayout r = CalendarLayout::make(s, in);
    EXPECT_EQ(r.days.size(), 42u);
    EXPECT_TRUE(std::all_of(r.days.begin(), r.days.end(), [](const DayCell& c) { return c.day == 0; }));
    EXPECT_EQ(r.hit(centre(r.close)).kind, CalendarHit::Kind::Close);
    EXPECT_EQ(r.hit(centre(r.before)).kind, CalendarHit::Kind::Panel);
    EXPECT_EQ(r.hit(centre(r.days[10].rect)).kind, CalendarHit::Kind::Panel);
}

// Mode 1 moves by days, mode 2 by months and mode 0 closes. A month step keeps the day of the
// month where it exists and otherwise takes the month's last day: 31 January 2024 becomes 29
// February. Thirteen months back from January 2024 is twelve to January 2023 and one more to
// December 2022.
TEST(CalendarStep, MonthsClampTheDayAndDaysCarryTheMonth) {
    const struct {
        Selection from;
        std::uint8_t mode;
        std::int64_t amount;
        std::int64_t year;
        std::uint8_t month;
        std::uint8_t day;
    } cases[] = {
        {on(2024, 1, 31), 2, 1, 2024, 2, 29},
        {on(2023, 1, 31), 2, 1, 2023, 2, 28},
        {on(2023, 3, 31), 2, -1, 2023, 2, 28},
        {on(2024, 1, 1), 1, -1, 2023, 12, 31},
        {on(2023, 12, 20), 2, 1, 2024, 1, 20},
        {on(2024, 1, 15), 2, -13, 2022, 12, 15},
    };
    for (const auto& c : cases) {
        // Steps a copy, because step changes the selection in place and the table is const.
        Selection s = c.from;
        step(s, c.mode, c.amount, true);
        EXPECT_EQ(s.year, c.year);
        EXPECT_EQ(s.month, c.month);
        EXPECT_EQ(s.selected, days_from_civil(c.year, c.month, c.day)) << c.year << "-" << int{c.month};
    }
    // Without a world only closing works.
    Selection s = on(2024, 1, 31);
    step(s, 2, 1, false);
    EXPECT_EQ(s.month, 1);
    // A layout is put in so that the last check can show closing drops it. A closed calendar then
    // has nothing left for a later press to hit.
    s.layout = CalendarLayout{};
    step(s, 0, 0, false);
    EXPECT_FALSE(s.open);
    EXPECT_FALSE(s.layout);
}

TEST(CalendarInputHandling, PressesAndControls) {
    Selection s = on(2024, 2, 10);
    const CalendarInput in = desktop();
    // Presses are resolved against the layout kept in the selection, so before the first one is
    // stored even a press has nothing to land on and is reported as not taken.
    EXPECT_FALSE(press(s, {1, 1}, true, 0));  // no layout yet
    s.layout = CalendarLayout::make(s, in);
    const auto centre = [](Rect r) { return std::array<float, 2>{r.x + r.w / 2, r.y + r.h / 2}; };
    EXPECT_FALSE(press(s, {1, 1}, true, 0));
    EXPECT_TRUE(press(s, centre(s.layout->days[20].rect), true, 0));
    EXPECT_EQ(s.selected, days_from_civil(2024, 2, 21));
    const std::int64_t world = days_from_civil(2025, 7, 4) * 86400 + 3600;
    // Today comes from the world's time passed in, not from the input's own clock: 01:00 on 4 July
    // 2025 gives that day, and the shown month moves with it.
    EXPECT_TRUE(press(s, centre(s.layout->today), true, world));
    EXPECT_EQ(s.selected, days_from_civil(2025, 7, 4));
    EXPECT_EQ(s.month, 7);

    // The return value tells whether the calendar took the control. From 4 July a page down gives
    // 4 August, and the D-pad's seven days back then give 28 July, which carries the month back
    // too.
    EXPECT_TRUE(control(s, Control::kKeyboardPageDown, std::nullopt, true));
    EXPECT_EQ(s.month, 8);
    EXPECT_TRUE(control(s, Control::kGamepadDpadUp, std::nullopt, true));
    EXPECT_EQ(s.selected, days_from_civil(2025, 7, 28));
    EXPECT_TRUE(control(s, Control::kKeyboardQ, std::nullopt, true));                 // anything else is consumed
    EXPECT_FALSE(control(s, Control::kKeyboardW, std::uint32_t{21}, true));            // but walking goes on
    EXPECT_TRUE(control(s, Control::kKeyboardL, std::uint32_t{79}, true));             // the calendar action closes
    EXPECT_FALSE(s.open);
}

TEST(CalendarMarks, FestivalsWrapOverTheYearsEnd) {
    CalendarInput in = desktop();
    // The start is later in the year than the end, so the range runs over New Year. Both end days
    // belong to it: 30 December and 2 January are named, 29 December and 3 January are not.
    in.festivals = {{"Long Night", {12, 30}, {1, 2}, std::nullopt}};
    const struct {
        std::int64_t year;
        std::uint8_t month, day;
        bool named;
    } cases[] = {{2023, 12, 29, false}, {2023, 12, 30, true}, {2023, 12, 31, true}, {2024, 1, 1, true}, {2024, 1, 2, true}, {2024, 1, 3, false}};
    for (const auto& c : cases) EXPECT_EQ(named_day(in, days_from_civil(c.year, c.month, c.day)), c.named) << int{c.day};
    in.festivals.clear();
    // From 23:00 on 1 May to 01:00 on 2 May: two hours that touch two days, and both are marked.
    in.events = {{"Fair", "", "", days_from_civil(2024, 5, 1) * 86400 + 82800, days_from_civil(2024, 5, 2) * 86400 + 3600}};
    EXPECT_TRUE(named_day(in, days_from_civil(2024, 5, 1)));
    EXPECT_TRUE(named_day(in, days_from_civil(2024, 5, 2)));
    EXPECT_FALSE(named_day(in, days_from_civil(2024, 5, 3)));
}

TEST(CalendarMarks, FullMoonPeaksWithinTheDay) {
    const std::int64_t d = days_from_civil(2024, 6, 1);
    const double t0 = static_cast<double>(d) * 86400;
    // Rising to 0.98 by 21:00 and still rising at the next midnight: not this day.
    const Moons rising = [t0](double t) {
        // Climbs from 0.9 at midnight to 1.0 at the next one. A test on brightness alone would
        // accept this day; it is refused because the highest point isn't inside it.
        const double f = std::min(0.9 + (t - t0) / 86400 * 0.1, 1.0);
        return std::array<double, 3>{f, 0, 0};
    };
    EXPECT_FALSE(full_moon_day(rising, d));
    // Peaking at noon.
    const Moons peak = [t0](double t) {
        // 0.99 at noon, falling by 43200 / 864000 = 0.05 to 0.94 at both midnights. The next day
        // only falls further, so it has no peak. The peak is in the second moon, which shows that
        // the first isn't the only one looked at.
        const double f = 0.99 - std::abs(t - (t0 + 43200)) / 864000;
        return std::array<double, 3>{0, f, 0};
    };
    EXPECT_TRUE(full_moon_day(peak, d));
    EXPECT_FALSE(full_moon_day(peak, d + 1));
}

TEST(CalendarMarks, MoonPhases) {
    // The second argument is the lit part a little later, and comparing the two gives the
    // direction: 0.5 to 0.51 grows, 0.8 to 0.79 fades. Near dark and near full the phase is named
    // without a direction. The number returned beside the text is 0 for new, 3 for gibbous and 4
    // for full.
    EXPECT_EQ(moon_phase(0.01, 0.02), std::make_pair(strings::text("moon_new"), std::uint8_t{0}));
    EXPECT_EQ(moon_phase(0.98, 0.97), std::make_pair(strings::text("moon_full"), std::uint8_t{4}));
    EXPECT_EQ(moon_phase(0.5, 0.51).first, strings::format("moon_growing", {{"phase", strings::text("moon_half")}}));
    EXPECT_EQ(moon_phase(0.8, 0.79), std::make_pair(strings::format("moon_fading", {{"phase", strings::text("moon_gibbous")}}), std::uint8_t{3}));
}

// Compares whole text runs, so text drawn as part of a longer run is not found.
bool shows(const FrontFrame& f, const std::string& text) {
    return std::any_of(f.text_runs.begin(), f.text_runs.end(), [&](const auto& r) { return r.text == text; });
}

TEST(CalendarDraw, EventHoursAreClippedToTheDay) {
    CalendarInput in = desktop();
    const std::int64_t first = days_from_civil(2024, 5, 1);
    in.events = {{"Fair", "", "", first * 86400 + 82800, (first + 1) * 86400 + 3600}};
    Selection s = on(2024, 5, 1);
    FrontFrame f;
    draw(f, s, in);
    const auto line = [](const char* from, const char* to) {
        return strings::format("calendar_event", {{"name", "Fair"}, {"hours", strings::format("calendar_hours_utc", {{"from", from}, {"to", to}})}});
    };
    // The first day's part ends at midnight, which prints as 00:00; the second day's part starts
    // there and ends at 01:00.
    EXPECT_TRUE(shows(f, line("23:00", "00:00")));
    s.selected = first + 1;
    // A fresh frame, so text drawn for the first day can't satisfy the check for the second.
    FrontFrame g;
    draw(g, s, in);
    EXPECT_TRUE(shows(g, line("00:00", "01:00")));
}

TEST(CalendarDraw, ReadingShowsOnlyPlaceholders) {
    CalendarInput in = desktop();
    in.reading = true;
    FrontFrame f;
    const CalendarLayout l = draw(f, on(2024, 5, 1), in);
    EXPECT_TRUE(l.reading);
    EXPECT_TRUE(shows(f, strings::text("calendar_reading")));
    // A missing "1" stands for the missing day numbers: the cells are drawn, but without dates.
    EXPECT_FALSE(shows(f, "1"));
    std::size_t dashed = 0;
    for (const auto& p : f.panels) dashed += p.dash ? 1 : 0;
    EXPECT_EQ(dashed, 42u + 4u);  // the cells and the four buttons
}

TEST(CalendarInputHandling, EachDrawnButtonDoesItsJobWhenPressed) {
    const std::int64_t world = days_from_civil(2025, 7, 4) * 86400 + 3600;
    const auto centre = [](Rect r) { return std::array<float, 2>{r.x + r.w / 2, r.y + r.h / 2}; };
    // Starts from 31 March 2024 so that the month buttons also show the clamping: back gives 29
    // February and forward 30 April. The button is a pointer to a member, so one loop can take its
    // rectangle from whichever layout was drawn.
    const struct {
        const char* name;
        Rect CalendarLayout::*button;
        bool open;
        std::int64_t year;
        std::uint8_t month;
        std::int64_t selected;
    } cases[] = {
        {"close", &CalendarLayout::close, false, 2024, 3, days_from_civil(2024, 3, 31)},
        {"before", &CalendarLayout::before, true, 2024, 2, days_from_civil(2024, 2, 29)},
        {"after", &CalendarLayout::after, true, 2024, 4, days_from_civil(2024, 4, 30)},
        {"today", &CalendarLayout::today, true, 2025, 7, days_from_civil(2025, 7, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Selection s = on(2024, 3, 31);
        FrontFrame frame;
        // The layout returned by draw is the one stored and pressed, so a button drawn in one
        // place and tested in another would fail here.
        s.layout = draw(frame, s, desktop());
        EXPECT_TRUE(press(s, centre((*s.layout).*c.button), true, world));
        EXPECT_EQ(s.open, c.open);
        EXPECT_EQ(s.year, c.year);
        EXPECT_EQ(s.month, c.month);
        EXPECT_EQ(s.selected, c.selected);
    }
}

TEST(CalendarInputHandling, AControllerStepsClosesAndGoesToToday) {
    const std::int64_t world = days_from_civil(2025, 7, 4) * 86400 + 3600;
    const struct {
        Control control;
        std::int64_t days;  // how the selection moves; 0 when it closes
        bool closes;
    } cases[] = {
        {Control::kGamepadUp, -7, false},    {Control::kGamepadDown, 7, false},   {Control::kGamepadLeft, -1, false},
        {Control::kGamepadRight, 1, false},  {Control::kRemoteUp, -7, false},     {Control::kRemoteRight, 1, false},
        {Control::kGamepadDpadDown, 7, false}, {Control::kGamepadBack, 0, true},  {Control::kRemoteBack, 0, true},
    };
    for (const auto& c : cases) {
        Selection s = on(2024, 2, 10);
        const std::int64_t before = s.selected;
        // Moves and closes alike are reported as taken.
        EXPECT_TRUE(control(s, c.control, std::nullopt, true, world)) << int(c.control);
        EXPECT_EQ(s.open, !c.closes) << int(c.control);
        if (!c.closes) {
            EXPECT_EQ(s.selected - before, c.days) << int(c.control);
        }
    }
    // The shoulders page by months.
    Selection s = on(2024, 2, 10);
    EXPECT_TRUE(control(s, Control::kGamepadRightShoulder, std::nullopt, true, world));
    // One page forward from February gives March, and two back give January.
    EXPECT_EQ(s.month, 3);
    EXPECT_TRUE(control(s, Control::kGamepadLeftShoulder, std::nullopt, true, world));
    EXPECT_TRUE(control(s, Control::kGamepadLeftShoulder, std::nullopt, true, world));
    EXPECT_EQ(s.month, 1);
    // The top face button goes to the world's today, as the Today button.
    EXPECT_TRUE(control(s, Control::kGamepadFly, std::nullopt, true, world));
    EXPECT_EQ(s.selected, days_from_civil(2025, 7, 4));
    EXPECT_EQ(s.year, 2025);
    EXPECT_EQ(s.month, 7);
    // Without a world there is no today to go to.
    Selection idle = on(2024, 2, 10);
    // The control is still taken without a world, though the selection stays where it was.
    EXPECT_TRUE(control(idle, Control::kGamepadFly, std::nullopt, false, world));
    EXPECT_EQ(idle.selected, days_from_civil(2024, 2, 10));
    // Closing actions win over the control's own meaning.
    Selection bound = on(2024, 2, 10);
    // Stick up would otherwise move the selection a week back; bound to action 62 it closes the
    // calendar.
    EXPECT_TRUE(control(bound, Control::kGamepadUp, std::uint32_t{62}, true, world));
    EXPECT_FALSE(bound.open);
}

TEST(CalendarDraw, TheWorldsSpecialEventsMarkTheirDaysAndListTheirHours) {
    CalendarInput in = desktop();
    const std::int64_t fair = days_from_civil(2024, 5, 10);
    std::vector<qm_proto::wire::schema::SpecialEvent> world(1);
    world[0].name = "Lantern Fair";
    world[0].text = "Bring a lantern to the pier";
    world[0].place = "Boughreach";
    world[0].start = fair * 86400 + 18 * 3600;
    world[0].end = fair * 86400 + 21 * 3600;
    // Turns the wire's events into the calendar's own; the wire's text arrives as the detail.
    in.events = events_of(world);
    ASSERT_EQ(in.events.size(), 1u);
    EXPECT_EQ(in.events[0].detail, "Bring a lantern to the pier");

    const std::string legend = strings::text("calendar_key_named");
    // Counts the dots of one day by their shape: 6.4 wide, 5 below the cell's top and inside its
    // sides. The width and height are compared exactly, so a change of dot size or offset in the
    // drawing has to be made here too.
    const auto dots = [&](const FrontFrame& f, const CalendarLayout& l, std::int64_t day) {
        const auto cell = std::find_if(l.days.begin(), l.days.end(), [&](const DayCell& c) { return c.day == day; });
        EXPECT_NE(cell, l.days.end());
        const Rect r = cell->rect;
        const float D = 6.4f;
        return std::count_if(f.panels.begin(), f.panels.end(), [&](const auto& p) {
            return p.rect.w == D && p.rect.y == r.y + 5 && p.rect.x >= r.x && p.rect.right() <= r.right();
        });
    };
    // Runs with both clocks, since the event's hours and the game days' hours have to follow the
    // one setting.
    for (const bool twelve : {false, true}) {
        in.twelve_hour = twelve;
        FrontFrame f;
        const CalendarLayout l = draw(f, on(2024, 5, 10), in);
        EXPECT_EQ(dots(f, l, fair), 1) << "the named-day dot";
        EXPECT_EQ(dots(f, l, fair + 1), 0);
        EXPECT_TRUE(shows(f, legend));
        const std::string hours = strings::format(
            "calendar_hours_utc", {{"from", twelve ? "6:00 PM" : "18:00"}, {"to", twelve ? "9:00 PM" : "21:00"}});
        const std::string line = strings::format(
            "calendar_festival_at",
            {{"name", strings::format("calendar_event", {{"name", "Lantern Fair"}, {"hours", hours}})}, {"place", "Boughreach"}});
        EXPECT_TRUE(shows(f, line)) << line;
        EXPECT_TRUE(shows(f, "Bring a lantern to the pier"));
        // The game days' hours follow the same clock.
        const std::string first_half = strings::format(
            "calendar_hours_utc", {{"from", twelve ? "12:00 AM" : "00:00"}, {"to", twelve ? "12:00 PM" : "12:00"}});
        // These hours are part of a longer run, so this searches inside the text where shows would
        // need the whole run to match.
        EXPECT_TRUE(std::any_of(f.text_runs.begin(), f.text_runs.end(),
                                [&](const auto& r) { return r.text.find(first_half) != std::string::npos; }))
            << first_half;
    }
    // Without festivals or events the legend names only the full moon.
    in.events.clear();
    // With the event gone the legend entry for named days must go as well; a new frame keeps the
    // earlier text out of the check.
    FrontFrame plain;
    draw(plain, on(2024, 5, 10), in);
    EXPECT_FALSE(shows(plain, legend));
}

}  // namespace
}  // namespace qm_client::calendar
